/*
 * Runs work on a second thread through RunWorker and RunLeavableWorker and checks the reported
 * outcome, the cancel and done flags, the log and the caller's pumping meanwhile. CountingPump
 * records its calls in globals that PumpInstalled resets, and ScopedLog gives a test a log of its
 * own. The threads meet by polling atomics, which fixes the order of events however slowly a
 * thread starts. Work left behind by a cancel is released and waited for within its test, since a
 * later one expects a count of zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/log.h"
#include "platform/pump.h"
#include "platform/worker.h"
#include "support/temp_dir.h"

namespace {

using platform::RunWorker;
using platform::WorkerOutcome;

std::atomic<int> g_pumps{0};
std::atomic<std::thread::id> g_pumpThread{};
void CountingPump() {
  ++g_pumps;
  g_pumpThread.store(std::this_thread::get_id());
}

struct PumpInstalled {
  PumpInstalled() {
    // Zeroed before the hook goes in, so pumps of an earlier test don't count.
    g_pumps = 0;
    platform::SetPumpHook(&CountingPump);
  }
  ~PumpInstalled() { platform::SetPumpHook(nullptr); }
};

// Logs into a private file for the life of the object.
struct ScopedLog {
  testsupport::TempDir dir;
  // Initialised from dir, so it has to be declared after it. On destruction the log is closed
  // first, then the members go, and the directory with them.
  std::string path = dir / "worker.log";
  ScopedLog() { InitLog(path.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE); }
  ~ScopedLog() { CloseLog(); }
  std::string Text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(Worker, RunsTheWorkOnAnotherThreadWhileTheCallerPumps) {
  PumpInstalled pump;
  std::atomic<bool> cancel{false}, done{true};
  std::thread::id workThread;
  const auto outcome = RunWorker(
      "test work",
      [&] {
        workThread = std::this_thread::get_id();
        // Holds until the caller has pumped at least once: the caller must not just block.
        while (g_pumps.load() == 0) std::this_thread::yield();
      },
      cancel, done);
  EXPECT_EQ(outcome, WorkerOutcome::kFinished);
  EXPECT_TRUE(done.load());
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_GT(g_pumps.load(), 0);
  EXPECT_EQ(g_pumpThread.load(), std::this_thread::get_id());
}

TEST(Worker, WhatTheWorkThrowsIsLoggedAndDoneIsStillSet) {
  ScopedLog log;
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* logged;
  };
  const Case cases[] = {
      {"std exception", [] { throw std::runtime_error("damaged record"); }, "tree build failed: damaged record"},
      {"anything else", [] { throw 42; }, "tree build failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false}, done{false};
    // An exception of either kind becomes an outcome instead of reaching the caller; for a
    // std::exception the log line also carries its what() text.
    EXPECT_EQ(RunWorker("tree build", c.work, cancel, done), WorkerOutcome::kThrew);
    EXPECT_TRUE(done.load());
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
  }
}

TEST(Worker, AnAlreadyCancelledWorkNeverStartsButIsDone) {
  std::atomic<bool> cancel{true}, done{false};
  bool ran = false;
  // done is set even though nothing ran, so code waiting for it is not left hanging.
  EXPECT_EQ(RunWorker("cancelled", [&] { ran = true; }, cancel, done), WorkerOutcome::kNotStarted);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(cancel.load()) << "the runner never clears the stop request";
}

TEST(Worker, TheWorkSeesTheStopRequestSetWhileItRuns) {
  std::atomic<bool> cancel{false}, done{false}, running{false};
  // The request comes once the work runs, however late a loaded machine starts it.
  std::thread canceller([&] {
    while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel = true;
  });
  int rounds = 0;
  const auto outcome = RunWorker(
      "long work",
      [&] {
        while (!cancel.load()) {
          // Counted before running is set: the canceller waits for running, so at least one round
          // is certain when cancel arrives.
          ++rounds;
          running = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      cancel, done);
  canceller.join();
  EXPECT_EQ(outcome, WorkerOutcome::kFinished);
  EXPECT_TRUE(done.load());
  EXPECT_GT(rounds, 0);
}

TEST(Worker, WorkWithoutFlagsOfItsOwn) {
  int value = 0;
  EXPECT_EQ(RunWorker("plain", [&] { value = 7; }), WorkerOutcome::kFinished);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(RunWorker("plain", [] { throw std::logic_error("x"); }), WorkerOutcome::kThrew);
}

// Work hung in a read the user cannot wait for: Cancel leaves it, and it ends on its own later,
// freeing what it owns on its own thread.
TEST(Worker, LeavableWorkIsLeftOnCancelAndEndsOnItsOwn) {
  PumpInstalled pump;
  std::atomic<bool> cancel{false};
  // Shared and captured by value, since the work goes on polling it after RunLeavableWorker has
  // returned.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_shared<int>(5);
  // The closure takes over the only strong reference, so this one expires once the closure is
  // destroyed.
  std::weak_ptr<int> watch = owned;
  std::atomic<bool> entered{false};
  std::thread canceller([&] {
    while (!entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel = true;
  });
  const auto outcome = platform::RunLeavableWorker(
      "hung read",
      [gate, owned = std::move(owned), &entered] {
        // Captured by reference, which holds because the work touches it only here, and cancel is
        // not raised until it is set.
        entered = true;
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      cancel);
  canceller.join();
  EXPECT_EQ(outcome, WorkerOutcome::kLeft);
  EXPECT_EQ(platform::LeftWorkersRunning(), 1u);
  EXPECT_FALSE(watch.expired()) << "the hung work still owns what it touches";
  // The gate is still shut, so this wait runs out its 20 ms and reports false.
  EXPECT_FALSE(platform::WaitForLeftWorkers(std::chrono::milliseconds(20)));
  gate->store(true);
  EXPECT_TRUE(platform::WaitForLeftWorkers(std::chrono::seconds(10)));
  EXPECT_EQ(platform::LeftWorkersRunning(), 0u);
  // Checked without a further wait: the worker has to destroy the closure before it lowers the
  // count, or the int could still be alive here.
  EXPECT_TRUE(watch.expired()) << "freed by the work's thread before it counted itself out";
}

TEST(Worker, LeavableWorkThatEndsIsJoinedAsAnyOther) {
  PumpInstalled pump;
  ScopedLog log;
  struct Case {
    const char* name;
    bool cancelled;
    std::function<void()> work;
    WorkerOutcome outcome;
  };
  // Cancel is set up front or not at all, so none of these is left running and the count is 0
  // after each.
  const Case cases[] = {
      {"returns", false, [] {}, WorkerOutcome::kFinished},
      {"throws", false, [] { throw std::runtime_error("bad sector"); }, WorkerOutcome::kThrew},
      {"cancelled before it began", true, [] { ADD_FAILURE() << "never started"; }, WorkerOutcome::kNotStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{c.cancelled};
    EXPECT_EQ(platform::RunLeavableWorker("probe", c.work, cancel), c.outcome);
    EXPECT_EQ(platform::LeftWorkersRunning(), 0u);
  }
  EXPECT_NE(log.Text().find("probe failed: bad sector"), std::string::npos) << log.Text();
}

}  // namespace
