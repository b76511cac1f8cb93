// The one way engine work leaves the calling thread: the work runs on a worker thread
// while the caller keeps the user interface alive through the pump hook (see pump.h).
//
// No exception escapes a worker: what the work throws is caught and logged, and the
// done flag is set however the work ends.
#pragma once

#include <atomic>
#include <functional>

namespace platform {

enum class WorkerOutcome {
  kFinished,    // the work returned
  kThrew,       // the work threw; the log says what
  kNotStarted,  // cancelled before it began, or no thread could be started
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

// The cores this process may run on: those of its affinity mask (`taskset`, a container's
// CPU set), which may be far fewer than the machine has. At least 1.
unsigned UsableCores();

}  // namespace platform
