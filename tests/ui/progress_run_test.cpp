// The one way engine work runs under a progress window: the throttled poster that brings a
// worker's reports to the interface thread, and RunUnderProgress around the work.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/base/dialog_base.h"
#include "ui/base/progress_run.h"

namespace {

using ui::CProgressPoster;

// What a window would show: a counter the worker moves, and every value shown, with its time.
struct Shown {
  // Atomic because the worker stores it while the interface thread loads it; the two vectors have
  // no lock and rely on being touched on the interface thread alone.
  std::atomic<int> state{0};
  std::vector<int> values;
  std::vector<qint64> times;
  QElapsedTimer clock;
  Shown() { clock.start(); }
  // The returned call holds this, so a Shown must outlive the poster that calls it; the tests
  // declare it first for that reason.
  std::function<void()> Show() {
    return [this] {
      EXPECT_EQ(QThread::currentThread(), qApp->thread()) << "shown on the interface thread only";
      values.push_back(state.load());
      times.push_back(clock.elapsed());
    };
  }
};

TEST(ProgressPoster, AWorkersBurstIsOneShowOfItsLastState) {
  Shown shown;
  CProgressPoster poster(shown.Show());
  std::thread worker([&] {
    for (int i = 1; i <= 100000; ++i) {
      shown.state.store(i);
      poster.Report();
    }
  });
  // No events are processed before the join, so whatever the worker posted is still waiting in the
  // queue at the next check.
  worker.join();
  EXPECT_TRUE(shown.values.empty()) << "nothing shown from the worker";
  QCoreApplication::processEvents();
  // The show loads state when it runs, not when it was posted, so 100000 reports leave the single
  // value 100000.
  EXPECT_EQ(shown.values, std::vector<int>{100000}) << "one posted call, showing the last report";
}

TEST(ProgressPoster, OnTheInterfaceThreadAReportIsShownAtOnce) {
  Shown shown;
  CProgressPoster poster(shown.Show());
  // The test body itself is on the interface thread, so no event processing is needed and the
  // interval does not hold back or merge these three.
  for (int i = 1; i <= 3; ++i) {
    shown.state.store(i);
    poster.Report();
  }
  EXPECT_EQ(shown.values, (std::vector<int>{1, 2, 3}));
}

TEST(ProgressPoster, PostedShowsComeAtMostEveryIntervalAndTheLastChangeIsAlwaysShown) {
  Shown shown;
  CProgressPoster poster(shown.Show());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    QElapsedTimer running;
    running.start();
    int i = 0;
    while (running.elapsed() < 400) {
      shown.state.store(++i);
      poster.Report();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Set after the last report, so the event loop below cannot stop while the worker still has
    // something to post.
    done.store(true);
  });
  while (!done.load()) QCoreApplication::processEvents();
  worker.join();
  // The worker has been joined, so state no longer changes and this is the value the final show
  // must bring.
  const int last = shown.state.load();
  // No flush: the show still on its way brings the last change.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.values.empty() && shown.values.back() == last; }, 2000));
  ASSERT_GE(shown.values.size(), 2u) << "the bar moved while the worker ran";
  // Times are whole milliseconds, so a gap one short of the interval is accepted.
  for (size_t i = 1; i < shown.times.size(); ++i)
    EXPECT_GE(shown.times[i] - shown.times[i - 1], CProgressPoster::kIntervalMs - 1) << "show " << i;
  // The worker only counts up, so strictly rising values mean that no state was shown twice or out
  // of order.
  for (size_t i = 1; i < shown.values.size(); ++i) EXPECT_GT(shown.values[i], shown.values[i - 1]);
}

TEST(ProgressPoster, FlushShowsTheLatestAndDropsTheShowOnItsWay) {
  Shown shown;
  CProgressPoster poster(shown.Show());
  // The thread is joined at once, so its show is posted but cannot run before Flush is called.
  std::thread([&] {
    shown.state.store(7);
    poster.Report();
  }).join();
  poster.Flush();
  EXPECT_EQ(shown.values, std::vector<int>{7});
  // Two intervals of event processing give a leftover show time to arrive; it would add a second
  // 7.
  QTest::qWait(2 * CProgressPoster::kIntervalMs);
  EXPECT_EQ(shown.values, std::vector<int>{7}) << "the posted call was dropped";

  // A report after the flush is posted again.
  std::thread([&] {
    shown.state.store(8);
    poster.Report();
  }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown.values.size() == 2; }, 2000));
  EXPECT_EQ(shown.values.back(), 8);
}

TEST(ProgressPoster, APosterGoneWithAShowOnItsWayShowsNothing) {
  Shown shown;
  auto poster = std::make_unique<CProgressPoster>(shown.Show());
  std::thread([&] {
    shown.state.store(1);
    poster->Report();
  }).join();
  // The poster goes while its call is still queued. Events run only afterwards, so a call that
  // outlived it would push a 1 into values.
  poster.reset();
  QTest::qWait(2 * CProgressPoster::kIntervalMs);
  EXPECT_TRUE(shown.values.empty());
}

TEST(RunUnderProgress, ShowsTheWindowRunsTheWorkOnAWorkerShowsTheLastReportAndHidesIt) {
  ui::InstallInterfacePump();
  QDialog window;
  std::atomic<int> state{0};
  std::vector<int> values;
  bool hiddenAtAShow = false;
  CProgressPoster poster([&] {
    values.push_back(state.load());
    // Once true it stays true, so a single show in a hidden window is enough to fail the test.
    hiddenAtAShow = hiddenAtAShow || !window.isVisible();
  });
  QThread* workThread = nullptr;
  bool shownBeforeHide = false;
  // Reports start at 1, so -1 can only mean that nothing had been shown.
  int lastBeforeHide = -1;
  const platform::WorkerOutcome outcome = ui::RunUnderProgress(
      &window, poster, "test work",
      [&] {
        workThread = QThread::currentThread();
        for (int i = 1; i <= 1000; ++i) {
          state.store(i);
          poster.Report();
        }
      },
      [&] {
        // This second callback runs after the work and before the window is hidden, so it sees
        // both the last value shown and a window still visible.
        shownBeforeHide = window.isVisible();
        lastBeforeHide = values.empty() ? -1 : values.back();
      });
  EXPECT_EQ(outcome, platform::WorkerOutcome::kFinished);
  EXPECT_NE(workThread, qApp->thread()) << "the work ran on a worker";
  EXPECT_FALSE(hiddenAtAShow) << "every report was shown in the window shown";
  EXPECT_TRUE(shownBeforeHide) << "the result may be said over the window";
  EXPECT_EQ(lastBeforeHide, 1000) << "the last report is shown before the end";
  EXPECT_FALSE(window.isVisible());
}

TEST(RunUnderProgress, AWindowShownBeforeAndAPageStayAsTheyWere) {
  ui::InstallInterfacePump();
  Shown shown;
  CProgressPoster poster(shown.Show());
  QDialog window;
  window.show();
  ui::RunUnderProgress(&window, poster, "test work", [] {});
  EXPECT_TRUE(window.isVisible()) << "not the runner's to hide";

  // Declared after its parent, the page is destroyed first and leaves the parent's child list; the
  // other way round the window would delete an object on the stack.
  QWidget page(&window);
  page.hide();
  ui::RunUnderProgress(&page, poster, "test work", [] {});
  EXPECT_FALSE(page.isVisible()) << "a page is the wizard's to show";
}

TEST(RunUnderProgress, WorkThatThrowsEndsTheRunWithTheWindowHidden) {
  ui::InstallInterfacePump();
  QDialog window;
  Shown shown;
  CProgressPoster poster(shown.Show());
  bool beforeHide = false;
  // The exception stays inside the run and comes back as an outcome; the callback before hiding is
  // still called, as after work that finished.
  const platform::WorkerOutcome outcome = ui::RunUnderProgress(
      &window, poster, "test work", [] { throw std::runtime_error("damaged"); }, [&] { beforeHide = true; });
  EXPECT_EQ(outcome, platform::WorkerOutcome::kThrew);
  EXPECT_TRUE(beforeHide);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
