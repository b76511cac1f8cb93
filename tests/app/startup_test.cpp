/*
 * Checks how the program starts, refuses a second start, picks its language, restarts, and ends
 * when memory runs out or it crashes. Ordinary starts drive app::CVMRApp inside the test process,
 * with the home folder in a temporary place. Cases that may end the process run in a forked child
 * through RunChild, or as the built program through RunProgram; the parent reads a pipe to its
 * end, collects the wait status and checks both. The message handler, the language and the
 * advanced settings belong to the whole process, so what one test leaves in them reaches the next.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QAbstractButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/crash.h"
#include "app/shell/main_frame.h"
#include "app/shell/startup.h"
#include "filetree/advance_settings.h"
#include "platform/home.h"
#include "platform/memory.h"
#include "support/temp_dir.h"
#include "ui/controls/button_plus.h"
#include "ui/base/message_box.h"
#include "support/ui_services.h"
#include "ui/base/strings.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing log or report fails the
// caller's search for text instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testsupport::ScriptedMessages;

// The word matches in either case and at any place after the first argument, which is the
// program's name: {"-trace"} alone stays at the normal level, {"vemorant", "x", "-trace"} does
// not. The whole argument must match, so "--trace" and "-traces" change nothing.
TEST(StartUp, TraceLevelOnlyForADashOrSlashAndTheWord) {
  const struct {
    std::vector<std::string> args;
    LOGLEVEL level;
  } kCases[] = {
      {{"vemorant", "/TRACE"}, LOG_LEVEL_TRACE}, {{"vemorant", "-Trace"}, LOG_LEVEL_TRACE},
      {{"vemorant", "x", "-trace"}, LOG_LEVEL_TRACE}, {{"vemorant", "trace"}, LOG_LEVEL_NORMAL},
      {{"vemorant", "--trace"}, LOG_LEVEL_NORMAL}, {{"-trace"}, LOG_LEVEL_NORMAL},
      {{"vemorant", "-traces"}, LOG_LEVEL_NORMAL}, {{"vemorant"}, LOG_LEVEL_NORMAL},
  };
  for (const auto& c : kCases) EXPECT_EQ(app::LogLevelFromArguments(c.args), c.level) << c.args.back();
}

TEST(StartUp, LanguageIndexIsGermanOnlyForDeutschExactly) {
  testsupport::ScopedHome home;
  EXPECT_EQ(app::GetLanguageIndex(), 0);
  const struct {
    const char* value;
    int index;
  } kCases[] = {{"Deutsch", 1}, {"deutsch", 0}, {"English", 0}, {"Klingon", 0}};
  for (const auto& c : kCases) {
    ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, c.value));
    EXPECT_EQ(app::GetLanguageIndex(), c.index) << c.value;
  }
}

TEST(StartUp, OneInstanceWithItsLogAndASecondOneRefused) {
  testsupport::ScopedHome home;
  ScriptedMessages messages(ui::kIdOk);
  {
    app::CVMRApp first;
    ASSERT_TRUE(first.InitInstance({"vemorant"}));
    ASSERT_NE(first.MainFrame(), nullptr);
    EXPECT_TRUE(first.MainFrame()->isVisible());
    EXPECT_TRUE(std::filesystem::exists(home.path() / "vemorant.lock"));
    EXPECT_NE(ReadFile(home.path() / "Vemorant.log").find("Vemorant started"), std::string::npos);

    app::CVMRApp second;
    // Both objects live in one process, so the lock must hold between instances and not just
    // between processes. The refused one makes no main frame and tells the user once.
    EXPECT_FALSE(second.InitInstance({"vemorant"}));
    EXPECT_EQ(second.MainFrame(), nullptr);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Vemorant has been running!"));

    first.MainFrame()->CloseWithoutAsking();
    first.ExitInstance();
    EXPECT_NE(ReadFile(home.path() / "Vemorant.log").find("Vemorant ended"), std::string::npos);
  }
  app::CVMRApp again;
  EXPECT_TRUE(again.InitInstance({"vemorant"})) << "the lock is released at exit";
  again.ExitInstance();
}

TEST(StartUp, LanguageComesFromTheSettings) {
  testsupport::ScopedHome home;
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "Deutsch"));
  {
    app::CVMRApp program;
    ASSERT_TRUE(program.InitInstance({"vemorant"}));
    EXPECT_EQ(ui::CurrentLanguage(), ui::kGerman);
    EXPECT_EQ(program.MainFrame()->Sheet()->Button(app::kCmdHome)->text(), QStringLiteral("&Start"));
    program.ExitInstance();
  }
  // The second start follows a German one in the same process, so any German text or state left
  // behind by the first would show in the checks below.
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "English"));
  app::CVMRApp program;
  ASSERT_TRUE(program.InitInstance({"vemorant"}));
  EXPECT_EQ(ui::CurrentLanguage(), ui::kEnglish);
  EXPECT_EQ(program.MainFrame()->Sheet()->Button(app::kCmdHome)->text(), QStringLiteral("&Home"));
}

TEST(OutOfMemory, TheMessageDependsOnRawRecovery) {
  CAdvanceSettings* settings = GetAdvanceSettings();
  const BOOL saved = settings->bRecoverRawFiles;
  settings->bRecoverRawFiles = TRUE;
  EXPECT_EQ(app::MemoryMessageId(), 61240u);
  settings->bRecoverRawFiles = FALSE;
  EXPECT_EQ(app::MemoryMessageId(), 307u);
  settings->bRecoverRawFiles = saved;
}

// Runs `body` in a child process and returns its wait status; what the child writes to the
// pipe comes back in `output`.
template <typename Body>
int RunChild(Body body, std::string* output) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  // The child gets a copy of the memory: settings made before the fork reach it, while handlers,
  // environment and settings changed in the body never reach the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A body that returns ends the child with status 0 through _exit, which skips the exit
    // handlers and static destructors copied from the test program. Tests whose body must not
    // return therefore look for status 3 or a signal.
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The read loop ends when no write end is open any more, hence the parent closes its own first.
  // Waiting comes after reading, since a child with more output than the pipe holds would block
  // and never end.
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(OutOfMemory, ShowsTheMemoryMessageLeavesAReportAndEnds) {
  testsupport::TempDir home;
  const std::string homePath = home.path().string();
  GetAdvanceSettings()->bRecoverRawFiles = FALSE;
  std::string shown;
  const int status = RunChild(
      [&homePath](int fd) {
        ::setenv("VEMORANT_HOME", homePath.c_str(), 1);
        ui::SetMessageHandler([fd](const ui::MessageRequest& r) {
          const QByteArray text = r.text.toUtf8();
          ssize_t ignored = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
          (void)ignored;
          return ui::kIdOk;
        });
        app::InstallCrashHandler();
        app::InstallOutOfMemoryHandler();
        // The failure is armed last, so that installing the handlers does not use it up. The
        // volatile sink keeps the compiler from dropping an allocation whose result is otherwise
        // unused.
        platform::InjectAllocationFailure(1);
        static void* volatile sink;
        sink = ::operator new(16);
        (void)sink;
      },
      &shown);
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(QString::fromStdString(shown), ui::LoadString(307));
  const std::string report = ReadFile(home.path() / "VTdump0.txt");
  EXPECT_NE(report.find("ran out of memory"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace:"), std::string::npos);
}

TEST(OutOfMemory, OnAWorkerTheInterfaceShowsTheMessageOrTheProgramEndsWithoutIt) {
  CAdvanceSettings* settings = GetAdvanceSettings();
  const BOOL saved = settings->bRecoverRawFiles;
  settings->bRecoverRawFiles = FALSE;
  // First round: the interface thread handles events, so the worker's request gets through and the
  // text comes back marked "interface: ". Second round: that thread blocks in join, the wait of
  // 200 ms runs out, and the process ends with 3 and no text.
  for (bool interfaceTakesRequests : {true, false}) {
    std::string shown;
    const int status = RunChild(
        [interfaceTakesRequests](int fd) {
          ui::SetMessageHandler([fd](const ui::MessageRequest& r) {
            const bool onInterface = QThread::currentThread() == QCoreApplication::instance()->thread();
            const QByteArray text = (onInterface ? "interface: " : "worker: ") + r.text.toUtf8();
            ssize_t ignored = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
            (void)ignored;
            return ui::kIdOk;
          });
          app::InstallOutOfMemoryHandler(std::chrono::milliseconds(200));
          std::atomic<bool> done{false};
          std::thread worker([&done] {
            platform::InjectAllocationFailure(1);
            static void* volatile sink;
            sink = ::operator new(16);
            (void)sink;
            // Reached if the allocation succeeds after all: the loop below then stops and the
            // child ends with 0, which fails the check for 3 instead of hanging the test.
            done = true;
          });
          // Otherwise the interface thread waits for the worker without taking requests.
          while (interfaceTakesRequests && !done) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          worker.join();
        },
        &shown);
    ASSERT_TRUE(WIFEXITED(status)) << interfaceTakesRequests;
    EXPECT_EQ(WEXITSTATUS(status), 3) << interfaceTakesRequests;
    EXPECT_EQ(QString::fromStdString(shown),
              interfaceTakesRequests ? QStringLiteral("interface: ") + ui::LoadString(307) : QString());
  }
  settings->bRecoverRawFiles = saved;
}

TEST(Crash, ACrashLeavesItsReportInTheHomeFolderBesideEarlierOnes) {
  testsupport::TempDir top;
  // A long path as well: the report still lands inside the home folder.
  const std::filesystem::path home = top.path() / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
  std::filesystem::create_directories(home);
  const std::string homePath = home.string();
  // Report number 0 is taken before the crash, so the new one must go to VTdump1.txt and leave
  // this one untouched. The temporary stream closes at the end of the statement, so the text is
  // written before the fork.
  std::ofstream(home / "VTdump0.txt") << "an earlier run";
  std::string ignored;
  const int status = RunChild(
      [&homePath](int) {
        ::setenv("VEMORANT_HOME", homePath.c_str(), 1);
        app::InstallCrashHandler();
        ::raise(SIGSEGV);
      },
      &ignored);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the process still ends by its signal";
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(ReadFile(home / "VTdump0.txt"), "an earlier run");
  const std::string report = ReadFile(home / "VTdump1.txt");
  EXPECT_NE(report.find("signal 11 (SEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace:"), std::string::npos);
}

TEST(Restart, StartsTheProgramItselfAgainWithItsArguments) {
  std::string output;
  // The program that restarts is this test binary. Listing runs no tests, so the new run cannot
  // restart in turn, and its list goes to standard output, which is the pipe here.
  const int status = RunChild(
      [](int fd) {
        ::dup2(fd, STDOUT_FILENO);
        ui::SetMessageHandler([](const ui::MessageRequest&) { return ui::kIdOk; });  // a failed restart
        app::RestartProgram({"vemorant", "--gtest_list_tests", "--gtest_filter=Restart.*"});
      },
      &output);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("StartsTheProgramItselfAgainWithItsArguments"), std::string::npos) << output;
  EXPECT_EQ(output.find("StartUp."), std::string::npos) << "the arguments came along";
}

// Runs the program with `environment` added ("NAME=value"; "NAME=" removes it) and returns its
// exit status; what it prints on stderr goes to `errors`.
int RunProgram(const std::vector<std::string>& environment, std::string* errors) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  // The child becomes the program. execl returns only on failure, and 127 then differs from the
  // exit code 1 that the caller expects.
  if (child == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    // "DISPLAY=" has its sign at 7 and size 8, so nothing follows and the variable is removed;
    // "QT_QPA_PLATFORM=xcb" is set to xcb. The tests' own environment stays as it was.
    for (const std::string& e : environment) {
      const size_t eq = e.find('=');
      if (eq + 1 == e.size())
        ::unsetenv(e.substr(0, eq).c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    ::execl(VEMORANT_PROGRAM, "vemorant", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  errors->clear();
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) errors->append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(StartUp, WithoutADisplayOneClearLineAndExitCodeOne) {
  testsupport::ScopedHome home;
  for (const char* language : {"English", "Deutsch"}) {
    ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, language));
    std::string errors;
    const int status = RunProgram({"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="}, &errors);
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), 1) << errors;
    // The setting is for the started program and does not switch the language of this process, so
    // the expected text is loaded by an explicit language.
    const ui::Language lang = std::string(language) == "Deutsch" ? ui::kGerman : ui::kEnglish;
    EXPECT_EQ(errors, "vemorant: " + ui::LoadString(ui::kTemplateText + 1392, lang).toStdString() + "\n");
  }
}

TEST(StartUp, AnUnusableHomeFolderIsToldAndTheProgramGoesOn) {
  testsupport::TempDir dir;
  // No folder can be made below a regular file, whatever the user's rights, so this also fails for
  // root, whom a write-protected folder would not stop.
  std::ofstream(dir / "file") << "a regular file";
  ::setenv("VEMORANT_HOME", (dir / "file/vemorant").c_str(), 1);
  {
    ScriptedMessages messages(ui::kIdOk);
    app::CVMRApp program;
    ASSERT_TRUE(program.InitInstance({"vemorant"}));
    ASSERT_NE(program.MainFrame(), nullptr);
    EXPECT_TRUE(program.MainFrame()->isVisible());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].indexOf(QString::fromStdString(dir / "file/vemorant")), -1) << messages.texts[0].toStdString();
    EXPECT_NE(messages.texts[0].indexOf(QStringLiteral("log")), -1);
    program.MainFrame()->CloseWithoutAsking();
    program.ExitInstance();
  }
  ::unsetenv("VEMORANT_HOME");
}

TEST(StartUp, MessageBoxButtonsSpeakTheProgramsLanguage) {
  const struct {
    ui::Language language;
    QStringList words;
  } kCases[] = {{ui::kEnglish, {"Yes", "No"}}, {ui::kGerman, {"Ja", "Nein"}}};
  // The real box, which this test answers itself.
  const ui::MessageHandler unscripted = ui::SetMessageHandler({});
  for (const auto& c : kCases) {
    ui::SetLanguage(c.language);
    QStringList seen;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        reader.stop();
        for (QAbstractButton* b : box->buttons()) seen << b->text();
        box->button(QMessageBox::No)->click();
      }
    });
    // ShowMessageId blocks until the box is answered, so the timer must be started before it. It
    // looks every 10 ms for the active modal box, stops itself, reads the words and clicks No,
    // which comes back as kIdNo.
    reader.start(10);
    EXPECT_EQ(ui::ShowMessageId(nullptr, 242, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion), ui::kIdNo);
    // The order of the buttons depends on the platform's style, so both lists are sorted before
    // they are compared.
    seen.sort();
    QStringList expected = c.words;
    expected.sort();
    EXPECT_EQ(seen, expected);
  }
  ui::SetLanguage(ui::kEnglish);
  ui::SetMessageHandler(unscripted);
}

TEST(StartUp, QtsOwnTextsFollowTheLanguage) {
  app::LoadQtTranslations(1);
  // Kept for the check at the end, since index 0 is loaded again first: neither the skip nor a
  // failed check leaves German loaded for later tests.
  const QString german = QCoreApplication::translate("QPlatformTheme", "Cancel");
  app::LoadQtTranslations(0);
  // With no translation, translate returns its source text. This holds whether or not qtbase_de.qm
  // is installed, so it is checked before the skip.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
    GTEST_SKIP() << "Qt's translations are not installed";
  EXPECT_EQ(german, QStringLiteral("Abbrechen"));
}

}  // namespace
