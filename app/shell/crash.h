// What happens when the program crashes or runs out of memory.
#pragma once

#include <chrono>
#include <string>

namespace app {

// From now on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes VTdump<N>.txt
// in the home folder (signal, address, backtrace) from a handler on its own stack, then the
// process ends as the signal would end it. N counts the reports of this process from 0 and
// skips the numbers whose files exist, so an earlier run's report is kept.
// The home folder is taken now: the handler cannot safely look it up.
void InstallCrashHandler();

// The path of the report with number `n` in the home folder.
std::string CrashReportPath(unsigned n);

// The memory message for the present settings: RAW recovery on asks to untick it, otherwise the
// general memory message.
unsigned MemoryMessageId();

// From now on running out of memory writes a report as a crash does (when the crash handler is
// installed), shows the memory message, logs, and ends with exit code 3. On a worker thread the
// message is shown by the interface thread; when that thread does not begin showing it within
// `interfaceWait`, the program ends without the box.
void InstallOutOfMemoryHandler(std::chrono::milliseconds interfaceWait = std::chrono::seconds(10));

}  // namespace app
