// Start-up and shutdown of the application: language, single instance, log, main window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/wizard/language.h"
#include "platform/log.h"

class QApplication;

namespace app {

class CMainFrame;

// The application object. Without a display to open (Qt would abort with its own advice to
// reinstall), prints one line that says so and ends the process with exit code 1.
std::unique_ptr<QApplication> CreateApplicationOrExit(int& argc, char** argv);

// Qt's own texts (standard buttons, file choosers, edit menus) in the program's language, from
// Qt's translations when they are installed.
void LoadQtTranslations(int language);

// Level 1 (trace) when an argument after the program name is "-trace" or "/trace", the word in
// any case; level 2 otherwise.
LOGLEVEL LogLevelFromArguments(const std::vector<std::string>& arguments);

// One running copy per home folder: an exclusive lock on "vemorant.lock" there.
class CInstanceLock {
 public:
  enum Result { kAcquired, kHeldByAnother, kUnavailable };
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  Result Acquire();
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// Shows "Vemorant has been running!" and returns false when another copy holds the lock.
bool IsFirstInstance(CInstanceLock::Result result);

// Starts this program again in place of the process with `arguments` (the program's own, as
// main received them); returns only when that fails, after telling the user to restart by hand.
void RestartProgram(const std::vector<std::string>& arguments);

class CVMRApp {
 public:
  CVMRApp();
  ~CVMRApp();

  // The start-up sequence; false ends the process without an event loop. Needs a QApplication.
  bool InitInstance(const std::vector<std::string>& arguments);
  int Run();
  int ExitInstance();

  CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
  int Language() const { return m_nLanguage; }

 private:
  CInstanceLock m_lock;
  std::unique_ptr<CMainFrame> m_pMainFrame;
  int m_nLanguage = 0;
};

}  // namespace app
