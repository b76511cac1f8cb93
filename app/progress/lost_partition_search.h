// The quick search for lost partitions under a progress dialog. The search probes candidate
// sectors on its worker and reports each one to the dialog, which counts them in atomics; the
// dialog's poster moves the bar on the interface thread and its own timer the times, so the
// worker never touches a widget and a disk of a million candidates costs no million posted
// events.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "partitions/partition_search.h"
#include "ui/base/progress_run.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// What the dialog keeps of a found partition: its place, type and label. The device stays with
// the search's own list.
struct FoundPartitionCopy {
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  int fileSystemType = FS_NONE;
  std::string label;
};

class CLostPartitionSearchingDialog : public QDialog, public IPartitionSearchCallback {
 public:
  // The bar ignores the candidates of the first half second after the first one.
  static constexpr int64_t kStepGateMs = 500;
  static constexpr int kTimerMs = 300;
  // The remaining time is estimated only after this much of the search.
  static constexpr int64_t kEstimateAfterMs = 5000;

  explicit CLostPartitionSearchingDialog(QWidget* owner = nullptr);
  ~CLostPartitionSearchingDialog() override;

  // IPartitionSearchCallback, called on the search's worker.
  void PumpMessages() override {}
  void StepIt() override;
  BOOL IsCancelled() override { return m_bCancelled.load(std::memory_order_acquire) ? TRUE : FALSE; }
  void SetStep(int step) override { m_nStep.store(step); }
  void DeltaPos() override;
  void SetRange(uint64_t first, uint64_t last) override;
  void SetPos(int pos) override;
  void OnPartitionFound(FoundPartitionInfo* record) override;

  // Read on the interface thread once the search returned.
  const std::vector<FoundPartitionCopy>& Found() const { return m_found; }
  uint64_t Done() const { return m_done.load(); }
  uint64_t Total() const { return m_total.load(); }
  QString ElapsedText() const { return m_strElapsed; }
  QString RemainingText() const { return m_strRemaining; }

  // The timer's work, also for tests: the times from `elapsedMs`, the bar from the counters.
  void Refresh(int64_t elapsedMs);
  // "hh:mm:ss".
  static QString FormatTime(uint64_t seconds);
  // The remaining-time text after `elapsedMs` with `done` of `total` candidates.
  static QString RemainingTextFor(uint64_t total, uint64_t done, int64_t elapsedMs);

  QProgressBar* ProgressBar() const { return m_pBar; }
  QPushButton* CancelButton() const { return m_pCancel; }
  ui::CProgressPoster& Poster() { return m_poster; }
  const std::atomic<bool>& CancelFlag() const { return m_bCancelled; }

 protected:
  // Escape and the close box ask, as Cancel does.
  void reject() override;

 private:
  void OnCancel();
  void OnTimer();
  // The range once it came, then the bar and the times.
  void Show();

  QProgressBar* m_pBar;
  QLabel* m_pElapsedLabel;
  QLabel* m_pElapsed;
  QLabel* m_pRemainingLabel;
  QLabel* m_pRemaining;
  QPushButton* m_pCancel;
  QTimer* m_pTimer;
  QElapsedTimer m_clock;  // started with the range's first show, interface thread only
  bool m_bStarted = false;  // interface thread
  std::atomic<bool> m_bRangeNew{false};
  std::atomic<bool> m_bCancelled{false};
  bool m_bPromptOpen = false;
  std::vector<FoundPartitionCopy> m_found;  // written by the worker, read after it ended
  QString m_strElapsed;
  QString m_strRemaining;
  std::atomic<uint64_t> m_total{0};
  std::atomic<uint64_t> m_done{0};
  std::atomic<int64_t> m_nBarPos{0};
  std::atomic<int> m_nStep{1};
  std::atomic<int64_t> m_firstStepMs{-1};  // on the worker's steady clock
  ui::CProgressPoster m_poster{[this] { Show(); }};
};

// Searches `disk` (with the geometry's `heads`) for partitions under the dialog and appends to
// `out` every one whose start the disk's partition table does not list, with its device. A
// cancelled search gives what it found until then; `*cancelled` tells whether it was. Cancel
// closes the dialog at once: a search still in a read is left to end on its own, reading `disk`
// until it sees the Cancel, so `disk` is freed only after ui::AwaitLeftWork.
void RunLostPartitionSearch(IStorageDevice* disk, unsigned heads, FoundPartitionList& out, bool* cancelled = nullptr);

}  // namespace app
