// The progress of the intelligent search, the full scan of a source in chunks of 1,000 sectors:
// one bar for the whole scan, the found-item counters and Cancel. The dialog is the search's
// IIntelligentSearchCallback: the worker reports to it after every chunk, keeping the figures in
// atomics and under a lock, and the dialog's poster shows them on the interface thread, so the
// worker never waits.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "filetree/build_callbacks.h"
#include "filetree/search_controller.h"
#include "ui/base/progress_run.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// The divisor from chunks to bar steps: 1 for a span of at most 1,000 chunks, else the first
// power of ten that brings the span to at most 1,000 steps.
uint64_t ComputeProgressScale(uint64_t first, uint64_t last);

// The remaining time of a scan at bar position `position` of `total`, `elapsedMs` after it
// began: "hh:mm:ss", or "Calculating..." until a time other than 00:00:00 was shown once
// (`*timeShown` remembers that). A position of 0 or less gives an empty string: the estimate
// keeps what it showed.
QString FormatRemainingTime(int64_t total, int64_t position, uint64_t elapsedMs, bool* timeShown);
// "hh:mm:ss" of a clock in seconds; the hours do not wrap.
QString FormatClock(uint64_t seconds);

class CIntelligentSearchingDialog : public QDialog, public IIntelligentSearchCallback {
 public:
  static constexpr int kShownCounters = 8;

  explicit CIntelligentSearchingDialog(QWidget* owner = nullptr);
  ~CIntelligentSearchingDialog() override;

  // IIntelligentSearchCallback: called on the search's worker.
  void SetPos(uint64_t unit) override;
  void SetRange(uint64_t first, uint64_t last) override;
  BOOL IsCancelled() override { return m_bCancelled.load(std::memory_order_acquire) ? TRUE : FALSE; }
  void OnUnitDone() override {}
  void GetStatistics(CSearchStatistics* out) override;
  void SetStatistics(const CSearchStatistics* in) override;

  QProgressBar* ProgressBar() const { return m_pBar; }
  QPushButton* CancelButton() const { return m_pCancel; }
  // The value text of shown counter `index` (0 partition tables ... 7 total files found).
  QLabel* CounterValue(int index) const { return m_values.at(static_cast<size_t>(index)); }
  // The elapsed and remaining times are kept current but not shown.
  QString ElapsedText() const { return m_strElapsed; }
  QString RemainingText() const { return m_strRemaining; }
  uint64_t Scale() const { return m_nScale.load(); }
  ui::CProgressPoster& Poster() { return m_poster; }

  // One tick of the elapsed clock (the dialog's timer calls it every second).
  void AdvanceClock();

 protected:
  // Escape and the window's close box ask, as Cancel does.
  void reject() override;

 private:
  void OnCancel();
  // Shows the bar, the counters and the times as the worker left them.
  void Show();
  // Shows the counters and the times as they stand.
  void RefreshTexts();

  QProgressBar* m_pBar;
  QPushButton* m_pCancel;
  QTimer* m_pTimer;
  std::array<QLabel*, kShownCounters> m_values{};

  std::atomic<bool> m_bCancelled{false};
  bool m_bAsking = false;

  // Written by the worker, read by both threads.
  std::mutex m_statisticsMutex;
  CSearchStatistics m_statistics;
  std::array<uint64_t, kShownCounters> m_shown{};
  std::atomic<uint64_t> m_nScale{1};
  std::atomic<int> m_nTotal{0};  // bar steps
  std::atomic<uint64_t> m_nUnit{0};
  std::atomic<bool> m_bPositioned{false};  // a position came after the range
  std::atomic<int64_t> m_i64StartMs{0};    // on the steady clock, set with the range

  // Interface thread only.
  bool m_bTimeShown = false;
  uint64_t m_nClockSeconds = 0;
  QString m_strElapsed;
  QString m_strRemaining;
  ui::CProgressPoster m_poster{[this] { Show(); }};
};

}  // namespace app
