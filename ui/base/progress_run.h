// Engine work under a progress window: the work runs on the engine's worker runner while the
// interface thread pumps, and the worker's reports reach the window through one throttled poster.
//
// A progress window keeps what it is to show (counts, texts) in atomics or under its own lock;
// the worker's callback changes that state and calls Report(); the poster runs the window's
// `show` on the interface thread, at most once per kIntervalMs, and always once more after the
// last change. `show` reads the state as it stands then, so no report is lost and a worker that
// reports a million times costs no million posted events.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/worker.h"

class QObject;
class QTimer;
class QWidget;

namespace ui {

class CProgressPoster {
 public:
  // The shortest time between two shows posted from a worker.
  static constexpr int kIntervalMs = 50;

  // Made on the interface thread, whose `show` it calls.
  explicit CProgressPoster(std::function<void()> show);
  ~CProgressPoster();
  CProgressPoster(const CProgressPoster&) = delete;
  CProgressPoster& operator=(const CProgressPoster&) = delete;

  // Called after each change of the state. On the interface thread the change is shown at once.
  // From any other thread the show is posted: at once when the last posted show is kIntervalMs
  // old, else when it will be; while one is on its way, nothing more is posted (it shows the
  // latest state when it runs). Never waits for the interface thread.
  void Report();
  // Interface thread: shows the state now and drops the show on its way. The drain after the
  // work, so that the window ends showing the worker's last report.
  void Flush();

 private:
  void ShowPosted();

  std::function<void()> m_show;
  // The interface thread's object that the posted calls and the timer run in; gone with the
  // poster, and with it every call still on its way.
  std::unique_ptr<QObject> m_pReceiver;
  QTimer* m_pDelay;
  QElapsedTimer m_sincePosted;  // interface thread
  std::atomic<bool> m_bOnItsWay{false};
};

// A text a worker hands to its window's show: the latest one set, taken once.
class CLatestText {
 public:
  void Set(QString text);
  // True, with the text, when one was set since the last take.
  bool Take(QString* text);

 private:
  std::mutex m_lock;
  QString m_text;
  bool m_bNew = false;
};

// Runs `work` on the engine's worker runner under `progress`: shows it (when it is a window that
// is not shown yet) and lets it paint, runs the work while the pump keeps the interface alive,
// shows the last reports through `poster`, calls `beforeHide` (a message about the result, say,
// over the window still shown), and hides the window when it showed it. The window's Cancel sets
// the flag the work's callback answers; the runner returns when the work has.
platform::WorkerOutcome RunUnderProgress(QWidget* progress, CProgressPoster& poster, const char* what,
                                         const std::function<void()>& work,
                                         const std::function<void()>& beforeHide = {});

// The same for work that may hang in a read: once `cancel` is set the window goes at once and
// the work is left to end on its own (platform::RunLeavableWorker says what it may touch; it
// reports to the window only through something the caller cuts before the window goes).
//
// Work that owns all it touches leaves nothing behind. Work that `borrows` raw pointers to what
// the pages own (their devices, search controllers and results) is counted until it ends, and
// AwaitLeftWork waits for it.
enum class LeftWork { kOwnsAll, kBorrows };
platform::WorkerOutcome RunUnderProgressOrLeave(QWidget* progress, CProgressPoster& poster, const char* what,
                                                std::function<void()> work, const std::atomic<bool>& cancel,
                                                LeftWork left = LeftWork::kOwnsAll);

// Waits, with the interface painting but taking no input, until every work that borrows what
// the pages own has ended; after a Cancel that is the read it is in. Whatever may free what such
// work borrowed, or read the same device beside it, calls this first: the wizard's and the
// pages' commands, RunUnderProgress, and RunUnderProgressOrLeave for borrowing work.
void AwaitLeftWork();

}  // namespace ui
