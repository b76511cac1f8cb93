#include "platform/worker.h"

#include <sched.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/pump.h"

namespace platform {
namespace {

const char* NameOf(const char* what) { return what != nullptr && *what != '\0' ? what : "worker"; }

}  // namespace

WorkerOutcome RunWorker(const char* what, const std::function<void()>& work, const std::atomic<bool>& cancel,
                        std::atomic<bool>& done) {
  done.store(false, std::memory_order_release);
  if (cancel.load(std::memory_order_acquire) || !work) {
    done.store(true, std::memory_order_release);
    return WorkerOutcome::kNotStarted;
  }
  // Written by the worker before it sets `done`, read here only after the join.
  WorkerOutcome outcome = WorkerOutcome::kFinished;
  // The worker wakes the waiting caller as it ends; both outlive it (it is joined below).
  std::mutex lock;
  std::condition_variable wake;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        work();
      } catch (const std::exception& e) {
        outcome = WorkerOutcome::kThrew;
        LogError("%s failed: %s", NameOf(what), e.what());
      } catch (...) {
        outcome = WorkerOutcome::kThrew;
        LogError("%s failed", NameOf(what));
      }
      done.store(true, std::memory_order_release);
      std::lock_guard<std::mutex> held(lock);
      wake.notify_all();
    });
  } catch (const std::system_error& e) {
    LogError("%s: cannot start the worker: %s", NameOf(what), e.what());
    done.store(true, std::memory_order_release);
    return WorkerOutcome::kNotStarted;
  }
  PumpMessagesUntil(done, lock, wake);
  worker.join();
  return outcome;
}

WorkerOutcome RunWorker(const char* what, const std::function<void()>& work, std::atomic<bool>& done) {
  const std::atomic<bool> never{false};
  return RunWorker(what, work, never, done);
}

WorkerOutcome RunWorker(const char* what, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  return RunWorker(what, work, done);
}

unsigned UsableCores() {
  // std::thread::hardware_concurrency counts the machine's cores, also for a process
  // pinned to two of them: threads that count on a core each would then share two.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace platform
