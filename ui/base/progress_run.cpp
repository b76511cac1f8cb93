#include "ui/base/progress_run.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "ui/base/dialog_base.h"

namespace ui {

CProgressPoster::CProgressPoster(std::function<void()> show)
    : m_show(std::move(show)), m_pReceiver(std::make_unique<QObject>()) {
  m_pDelay = new QTimer(m_pReceiver.get());
  m_pDelay->setSingleShot(true);
  m_pDelay->setTimerType(Qt::PreciseTimer);  // a coarse one may fire a few ms early
  QObject::connect(m_pDelay, &QTimer::timeout, m_pReceiver.get(), [this] {
    // On a loaded machine a timer can fire before its time (the event loop's clock is read
    // once per round): the interval holds all the same.
    const qint64 since = m_sincePosted.elapsed();
    if (since < kIntervalMs) {
      m_pDelay->start(static_cast<int>(kIntervalMs - since));
      return;
    }
    ShowPosted();
  });
}

CProgressPoster::~CProgressPoster() = default;

void CProgressPoster::Report() {
  if (QThread::currentThread() == m_pReceiver->thread()) {
    m_show();
    return;
  }
  // The show on its way reads the state when it runs: this change is in it.
  if (m_bOnItsWay.exchange(true)) return;
  QMetaObject::invokeMethod(
      m_pReceiver.get(),
      [this] {
        const qint64 since = m_sincePosted.isValid() ? m_sincePosted.elapsed() : kIntervalMs;
        if (since >= kIntervalMs)
          ShowPosted();
        else
          m_pDelay->start(static_cast<int>(kIntervalMs - since));
      },
      Qt::QueuedConnection);
}

void CProgressPoster::ShowPosted() {
  // Cleared before the state is read: a change after the read posts a show of its own.
  m_bOnItsWay.store(false);
  m_sincePosted.start();
  m_show();
}

void CProgressPoster::Flush() {
  m_pDelay->stop();
  QCoreApplication::removePostedEvents(m_pReceiver.get(), QEvent::MetaCall);
  m_bOnItsWay.store(false);
  m_show();
}

void CLatestText::Set(QString text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_text = std::move(text);
  m_bNew = true;
}

bool CLatestText::Take(QString* text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bNew) return false;
  m_bNew = false;
  *text = m_text;
  return true;
}

namespace {

// The works that borrow what the pages own and have not ended. Never destroyed: a left work
// may end after the statics are gone.
struct Borrowers {
  std::mutex lock;
  std::condition_variable ended;
  unsigned running = 0;
};
Borrowers& Borrowing() {
  static Borrowers* borrowers = new Borrowers;
  return *borrowers;
}

// Counts one borrowing work from its start on the interface thread until the work, and with it
// this token, is freed: on the worker once it ends, or here when it never started.
struct BorrowToken {
  BorrowToken() {
    std::lock_guard<std::mutex> held(Borrowing().lock);
    ++Borrowing().running;
  }
  ~BorrowToken() {
    std::lock_guard<std::mutex> held(Borrowing().lock);
    --Borrowing().running;
    Borrowing().ended.notify_all();
  }
  BorrowToken(const BorrowToken&) = delete;
  BorrowToken& operator=(const BorrowToken&) = delete;
};

bool BorrowersEnded(std::chrono::milliseconds limit) {
  Borrowers& b = Borrowing();
  std::unique_lock<std::mutex> held(b.lock);
  return b.ended.wait_for(held, limit, [&] { return b.running == 0; });
}

}  // namespace

void AwaitLeftWork() {
  if (BorrowersEnded(std::chrono::milliseconds(0))) return;
  // A left work stops at its next look at its cancel flag, which is set: the wait is the read
  // it is in. User input must wait too, or a click could free what that read still uses.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  while (!BorrowersEnded(std::chrono::milliseconds(10))) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QApplication::restoreOverrideCursor();
}

namespace {

platform::WorkerOutcome ShowWhile(QWidget* progress, CProgressPoster& poster,
                                  const std::function<platform::WorkerOutcome()>& run,
                                  const std::function<void()>& beforeHide) {
  const bool showHere = progress != nullptr && progress->isWindow() && !progress->isVisible();
  if (showHere) progress->show();
  PumpDialogMessages(nullptr);  // shown before the work's first report
  const platform::WorkerOutcome outcome = run();
  poster.Flush();
  // No pump before this: a timer of the window's must not act on work that has ended.
  if (beforeHide) beforeHide();
  if (showHere) progress->hide();
  return outcome;
}

}  // namespace

platform::WorkerOutcome RunUnderProgress(QWidget* progress, CProgressPoster& poster, const char* what,
                                         const std::function<void()>& work, const std::function<void()>& beforeHide) {
  AwaitLeftWork();
  return ShowWhile(
      progress, poster,
      [&] {
        std::atomic<bool> done{false};
        return platform::RunWorker(what, work, done);
      },
      beforeHide);
}

platform::WorkerOutcome RunUnderProgressOrLeave(QWidget* progress, CProgressPoster& poster, const char* what,
                                                std::function<void()> work, const std::atomic<bool>& cancel,
                                                LeftWork left) {
  if (left == LeftWork::kBorrows) {
    AwaitLeftWork();
    work = [token = std::make_shared<BorrowToken>(), borrowed = std::move(work)] { borrowed(); };
  }
  return ShowWhile(
      progress, poster, [&] { return platform::RunLeavableWorker(what, std::move(work), cancel); }, {});
}

}  // namespace ui
