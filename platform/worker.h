// The one way engine work leaves the calling thread: the work runs on a worker thread
// while the caller keeps the user interface alive through the pump hook (see pump.h).
//
// No exception escapes a worker: what the work throws is caught and logged, and the
// done flag is set however the work ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace platform {

enum class WorkerOutcome {
  kFinished,    // the work returned
  kThrew,       // the work threw; the log says what
  kNotStarted,  // cancelled before it began, or no thread could be started
  kLeft,        // cancelled while it ran and left to end on its own (RunLeavableWorker)
};

// Runs `work` on a new thread and pumps interface events (PumpMessagesUntil) until it
// ends, then joins the thread. `done` is cleared before the work starts and always set
// when it ends, also when it throws or never starts. `cancel` is the stop request the
// work polls (through its callbacks or by capturing it); the runner only reads it: when
// it is already set, the work is not started. `what` names the work in the log.
WorkerOutcome RunWorker(const char* what, const std::function<void()>& work, const std::atomic<bool>& cancel,
                        std::atomic<bool>& done);

// The same for work that is stopped through its own callbacks rather than a flag.
WorkerOutcome RunWorker(const char* what, const std::function<void()>& work, std::atomic<bool>& done);
// The same for work that has neither a stop flag nor a done flag of its own.
WorkerOutcome RunWorker(const char* what, const std::function<void()>& work);

// For work that may hang in a read the user cannot wait for (a disk retrying a bad sector for
// minutes): as RunWorker, but once `cancel` is set the caller stops waiting and gets kLeft while
// the work ends on its own thread. The work is owned by that thread and freed there when it ends,
// so what it touches must be owned by it (captured by value, shared pointers): nothing on the
// caller's stack, nothing the caller frees, and nothing it makes is taken by anyone. Work that
// ends before the cancel is seen is joined as RunWorker's is.
WorkerOutcome RunLeavableWorker(const char* what, std::function<void()> work, const std::atomic<bool>& cancel);

// Work left by RunLeavableWorker that has not ended yet.
unsigned LeftWorkersRunning();
// Waits up to `limit` for every left work to end (and free what it owned); true when none runs.
// At exit: while one still runs, the statics it may touch must not be destroyed under it, so the
// process ends without running their destructors.
bool WaitForLeftWorkers(std::chrono::milliseconds limit);

// The cores this process may run on: those of its affinity mask (`taskset`, a container's
// CPU set), which may be far fewer than the machine has. At least 1.
unsigned UsableCores();

}  // namespace platform
