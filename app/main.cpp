// Vemorant: recovers deleted and lost files.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/crash.h"
#include "app/shell/startup.h"
#include "platform/signals.h"
#include "platform/worker.h"

int main(int argc, char** argv) {
  // Under a file-size limit a recovered file that does not fit fails with its reason; the
  // signal would end the program with the recovery half done and nothing said.
  platform::IgnoreFileSizeLimitSignal();
  const std::vector<std::string> arguments(argv, argv + argc);
  int exitCode = 0;
  {
    // Without a display this says so in one line and ends with exit code 1; that is no crash to
    // report, so the crash handler comes right after.
    std::unique_ptr<QApplication> application = app::CreateApplicationOrExit(argc, argv);
    app::InstallCrashHandler();
    app::CVMRApp program;
    if (!program.InitInstance(arguments)) return 0;
    exitCode = program.Run();
    program.ExitInstance();  // closes the log and releases the single-instance lock
    // After a language change the program starts again in place of this process, with the
    // arguments as given (the application object takes out those it understood); the interface
    // still exists here so that a failed restart can be reported.
    if (app::RestartRequested()) app::RestartProgram(arguments);
  }
  // A device listing cancelled while a disk held its read may still be in that read. The
  // statics it may touch must not be destroyed under it, so the process ends without them.
  if (!platform::WaitForLeftWorkers(std::chrono::seconds(1))) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}
