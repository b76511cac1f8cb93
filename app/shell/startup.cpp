/*
 * Brings the process from its start to a shown main window, and takes it down again.
 * CreateApplicationOrExit comes first, because InitInstance needs the application object; Run then
 * holds the event loop and ExitInstance undoes the start. Within InitInstance the language
 * precedes the lock, whose messages are already translated, and the lock precedes the log, so a
 * second copy leaves without opening it. The lock object stays with the application until
 * ExitInstance releases it.
 */
#include "app/shell/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStyle>
#include <QTranslator>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/shell/crash.h"
#include "app/shell/main_frame.h"
#include "platform/home.h"
#include "ui/base/dialog_base.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// What Qt says while the application object is made: kept back, so that a missing display
// yields one line of ours instead of Qt's advice, and shown as usual otherwise.
std::vector<std::string>* g_startMessages = nullptr;

// Runs while the application object is being built, before InitInstance has chosen a language, so
// the language is asked from the platform. A fatal message ends the process here with code 1;
// others are collected for later printing. _Exit runs no exit handlers, hence the explicit flush.
void StartMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    const ui::Language language = platform::IsGermanLanguage() ? ui::kGerman : ui::kEnglish;
    std::fprintf(stderr, "vemorant: %s\n", ui::LoadString(ui::kStrNoDisplay, language).toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_startMessages != nullptr) g_startMessages->push_back(message.toStdString());
}

// The casts matter: tolower is undefined for negative char values, which bytes above 127 can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::unique_ptr<QApplication> CreateApplicationOrExit(int& argc, char** argv) {
  std::vector<std::string> messages;
  g_startMessages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(StartMessageHandler);
  auto application = std::make_unique<QApplication>(argc, argv);
  // The former handler returns before the pointer is cleared and the local list dies, so no later
  // message can reach that list.
  qInstallMessageHandler(previous);
  g_startMessages = nullptr;
  for (const std::string& message : messages) std::fprintf(stderr, "%s\n", message.c_str());
  return application;
}

void LoadQtTranslations(int language) {
  // Remembers the installed translator between calls, so that a language change removes the old
  // one first. Only language 1 loads a file; otherwise Qt keeps its built-in English texts.
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (language != 1 || QCoreApplication::instance() == nullptr) return;
  auto translator = std::make_unique<QTranslator>();
  // Ownership passes to the static pointer only when both loading and installing succeed;
  // otherwise the translator is freed on return.
  if (translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    installed = translator.release();
}

LOGLEVEL LogLevelFromArguments(const std::vector<std::string>& arguments) {
  // Index 0 is the program name. "/Trace" loses its first character and matches, while "--trace"
  // leaves "-trace" and does not.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (!a.empty() && (a[0] == '-' || a[0] == '/') && EqualsNoCase(std::string_view(a).substr(1), "trace"))
      return LOG_LEVEL_TRACE;
  }
  return LOG_LEVEL_NORMAL;
}

CInstanceLock::~CInstanceLock() { Release(); }

// The lock belongs to the open descriptor, not to the file's existence: a file left by an earlier
// run blocks nothing, and the kernel drops the lock when the process dies. A repeated call while
// holding it succeeds at once.
CInstanceLock::Result CInstanceLock::Acquire() {
  if (m_fd >= 0) return kAcquired;
  if (!platform::EnsureHomeFolder()) return kUnavailable;
  const std::string path = (platform::HomeFolder() / "vemorant.lock").string();
  // Close-on-exec gives the lock up when RestartProgram replaces the process, so the restarted
  // program can take it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno. EWOULDBLOCK means that another open descriptor
    // holds the lock; other errors say nothing about a second copy.
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? kHeldByAnother : kUnavailable;
  }
  m_fd = fd;
  return kAcquired;
}

// Harmless without a lock, so ExitInstance and the destructor may both call it. The file itself
// stays on disk.
void CInstanceLock::Release() {
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  m_fd = -1;
}

// An unavailable lock counts as first too, so an unusable home folder does not keep the program
// from starting.
bool IsFirstInstance(CInstanceLock::Result result) {
  if (result != CInstanceLock::kHeldByAnother) return true;
  ui::ShowMessageId(nullptr, ui::kStrAlreadyRunning, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
  return false;
}


void RestartProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers refer into the caller's strings, which outlive the call; execv needs the list to
  // end with a null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The program itself, by its absolute path: never looked up through the search path.
  ::execv("/proc/self/exe", argv.data());
  LogError("restart failed: errno %d", errno);
  ui::ShowMessageId(nullptr, ui::kStrRestartManually, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
}

CVMRApp::CVMRApp() = default;

CVMRApp::~CVMRApp() { ExitInstance(); }

bool CVMRApp::InitInstance(const std::vector<std::string>& arguments) {
  // 1. The language of every text.
  m_nLanguage = GetLanguageIndex();
  ui::SetLanguage(m_nLanguage == 1 ? ui::kGerman : ui::kEnglish);
  LoadQtTranslations(m_nLanguage);

  // 2. One running copy. A home folder that cannot be used does not stop the program, but the
  //    user learns that it runs without its log and without this guard.
  const CInstanceLock::Result lock = m_lock.Acquire();
  if (!IsFirstInstance(lock)) return false;
  if (lock == CInstanceLock::kUnavailable) {
    const QString home = QString::fromStdString(platform::HomeFolder().string());
    ui::ShowMessage(nullptr, ui::LoadString(ui::kStrHomeUnusable).replace(QStringLiteral("%s"), home),
                    ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
    LogError("home folder %s unusable", home.toUtf8().constData());
  }

  // 3. The log.
  const LOGLEVEL level = LogLevelFromArguments(arguments);
  InitLog(nullptr, level, LOG_TYPE_STANDALONE);
  LogInfo("Vemorant started, language %d, log level %d", m_nLanguage, static_cast<int>(level));

  // 4. Running out of memory ends the program with the memory message; engine waits pump Qt.
  InstallOutOfMemoryHandler();
  ui::InstallInterfacePump();

  // 5. The main window, which builds the wizard.
  m_pMainFrame = std::make_unique<CMainFrame>();
  m_pMainFrame->setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
  m_pMainFrame->show();
  return true;
}

int CVMRApp::Run() { return QApplication::exec(); }

// The window goes before the log closes, so its destructor can still write there. The destructor
// of this class calls this again after an explicit call; with the window gone, the log part is
// then skipped.
int CVMRApp::ExitInstance() {
  if (m_pMainFrame) {
    m_pMainFrame.reset();
    LogInfo("Vemorant ended");
    CloseLog();
  }
  m_lock.Release();
  return 0;
}

}  // namespace app
