#include "platform/worker.h"

#include <sched.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/pump.h"
#include "platform/raw_file.h"

namespace platform {
namespace {

const char* NameOf(const char* what) { return what != nullptr && *what != '\0' ? what : "worker"; }

// Runs the work, logging what it throws.
WorkerOutcome RunCaught(const char* what, const std::function<void()>& work) {
  try {
    work();
    return WorkerOutcome::kFinished;
  } catch (const std::exception& e) {
    LogError("%s failed: %s", NameOf(what), e.what());
  } catch (...) {
    LogError("%s failed", NameOf(what));
  }
  return WorkerOutcome::kThrew;
}

// The count of left work. Never destroyed: a left thread may end after the statics are gone.
struct LeftWorkers {
  std::mutex lock;
  std::condition_variable ended;
  unsigned running = 0;
};
LeftWorkers& Left() {
  static LeftWorkers* left = new LeftWorkers;
  return *left;
}

// What a leavable work's thread and its caller share; the last of them frees it.
struct LeavableRun {
  std::string what;
  std::function<void()> work;
  WorkerOutcome outcome = WorkerOutcome::kFinished;
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;  // under lock
  bool left = false;  // under lock: the caller no longer waits, the work counts in Left()
};

void RunLeavable(std::shared_ptr<LeavableRun> run) {
  const WorkerOutcome outcome = RunCaught(run->what.c_str(), run->work);
  // What the work owns is freed here, on its own thread, before it counts itself out.
  run->work = nullptr;
  bool left = false;
  {
    std::lock_guard<std::mutex> held(run->lock);
    run->outcome = outcome;
    run->done = true;
    left = run->left;
    run->wake.notify_all();
  }
  run.reset();
  if (!left) return;
  LeftWorkers& counted = Left();
  std::lock_guard<std::mutex> held(counted.lock);
  --counted.running;
  counted.ended.notify_all();
}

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
  // The work's reads stop when its caller's would: a cancelled read scope reaches into the
  // threads its work starts.
  const std::function<bool()> readCancelled = ReadCancelCheck();
  try {
    worker = std::thread([&] {
      const ReadCancelScope cancellable(readCancelled);
      outcome = RunCaught(what, work);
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

WorkerOutcome RunLeavableWorker(const char* what, std::function<void()> work, const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_acquire) || !work) return WorkerOutcome::kNotStarted;
  auto run = std::make_shared<LeavableRun>();
  run->what = NameOf(what);
  run->work = std::move(work);
  std::thread worker;
  try {
    worker = std::thread(RunLeavable, run);
  } catch (const std::system_error& e) {
    LogError("%s: cannot start the worker: %s", run->what.c_str(), e.what());
    return WorkerOutcome::kNotStarted;
  }
  const auto stop = [&] { return run->done || cancel.load(std::memory_order_acquire); };
  std::unique_lock<std::mutex> held(run->lock);
  while (!stop()) {
    held.unlock();
    PumpMessages();
    held.lock();
    // The cancel is set on the interface thread, mostly inside the pump, and wakes nobody.
    run->wake.wait_for(held, std::chrono::milliseconds(1), stop);
  }
  if (run->done) {
    held.unlock();
    worker.join();
    return run->outcome;
  }
  {
    LeftWorkers& counted = Left();
    std::lock_guard<std::mutex> count(counted.lock);
    ++counted.running;
  }
  run->left = true;
  held.unlock();
  worker.detach();
  LogInfo("%s cancelled: left to end on its own", run->what.c_str());
  return WorkerOutcome::kLeft;
}

unsigned LeftWorkersRunning() {
  LeftWorkers& counted = Left();
  std::lock_guard<std::mutex> held(counted.lock);
  return counted.running;
}

bool WaitForLeftWorkers(std::chrono::milliseconds limit) {
  LeftWorkers& counted = Left();
  std::unique_lock<std::mutex> held(counted.lock);
  return counted.ended.wait_for(held, limit, [&] { return counted.running == 0; });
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
