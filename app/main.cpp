// Vemorant: recovers deleted and lost files.
#include <QApplication>

#include <string>
#include <vector>

#include "app/crash.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  app::InstallCrashHandler();
  const std::vector<std::string> arguments(argv, argv + argc);
  int exitCode = 0;
  {
    QApplication application(argc, argv);
    app::CVMRApp program;
    if (!program.InitInstance(arguments)) return 0;
    exitCode = program.Run();
    program.ExitInstance();  // closes the log and releases the single-instance lock
    if (!app::RestartRequested()) return exitCode;
  }
  app::RestartProgram(argv);
  return exitCode;
}
