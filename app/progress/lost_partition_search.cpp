#include "app/progress/lost_partition_search.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "app/wizard/wizard.h"
#include "partitions/partition_table.h"
#include "platform/raw_file.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_look.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr unsigned kTextCaption = ui::kTemplateText + 222;
constexpr unsigned kTextElapsed = ui::kTemplateText + 1346;
constexpr unsigned kTextRemaining = ui::kTemplateText + 1345;
constexpr unsigned kTextStopQuestion = 241;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CLostPartitionSearchingDialog::CLostPartitionSearchingDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(ui::LoadString(kTextCaption));
  setWindowModality(Qt::ApplicationModal);
  ui::WhiteBackground(this);

  m_pBar = ui::NewProgressBar(this, 1);

  // The times are kept current but stay hidden: the bar alone tells how far the search is.
  m_pElapsedLabel = new QLabel(ui::LoadString(kTextElapsed), this);
  m_pElapsed = new QLabel(QStringLiteral("00:00:00"), this);
  m_pRemainingLabel = new QLabel(ui::LoadString(kTextRemaining), this);
  m_pRemaining = new QLabel(QStringLiteral("00:00:00"), this);
  for (QLabel* label : {m_pElapsedLabel, m_pElapsed, m_pRemainingLabel, m_pRemaining}) label->hide();

  m_pCancel = new QPushButton(ui::LoadString(ui::kStrCancel), this);
  m_pCancel->setDefault(true);
  connect(m_pCancel, &QPushButton::clicked, this, &CLostPartitionSearchingDialog::OnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 14);
  layout->setSpacing(12);
  layout->addWidget(m_pBar);
  auto* times = new QHBoxLayout;
  times->addWidget(m_pElapsedLabel);
  times->addWidget(m_pElapsed);
  times->addStretch();
  times->addWidget(m_pRemainingLabel);
  times->addWidget(m_pRemaining);
  layout->addLayout(times);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pCancel);
  layout->addLayout(buttons);
  setMinimumWidth(400);

  m_pTimer = new QTimer(this);
  connect(m_pTimer, &QTimer::timeout, this, &CLostPartitionSearchingDialog::OnTimer);
  m_pTimer->start(kTimerMs);
}

CLostPartitionSearchingDialog::~CLostPartitionSearchingDialog() = default;

void CLostPartitionSearchingDialog::StepIt() {
  ++m_done;
  const int64_t now = SteadyMs();
  int64_t first = m_firstStepMs.load();
  if (first < 0) {
    m_firstStepMs.store(now);
  } else if (now - first > kStepGateMs) {
    m_nBarPos += m_nStep.load();
  }
  m_poster.Report();
}

void CLostPartitionSearchingDialog::DeltaPos() {
  ++m_done;
  ++m_nBarPos;
  m_poster.Report();
}

void CLostPartitionSearchingDialog::SetPos(int pos) {
  m_nBarPos.store(pos);
  m_poster.Report();
}

void CLostPartitionSearchingDialog::SetRange(uint64_t /*first*/, uint64_t last) {
  m_total.store(last);
  m_bRangeNew.store(true);
  m_poster.Report();
}

void CLostPartitionSearchingDialog::Show() {
  // The bar and the clock belong to the interface thread.
  if (m_bRangeNew.exchange(false)) {
    m_pBar->setRange(0, static_cast<int>(std::clamp<uint64_t>(m_total.load(), 1, INT_MAX)));
    m_pBar->setValue(0);
    m_clock.start();
    m_bStarted = true;
  }
  if (m_bStarted) Refresh(m_clock.elapsed());
}

void CLostPartitionSearchingDialog::OnPartitionFound(FoundPartitionInfo* record) {
  if (record == nullptr) return;
  FoundPartitionCopy copy;
  copy.startSector = record->startSector;
  copy.sectorCount = record->sectorCount;
  copy.fileSystemType = record->fileSystemType;
  copy.label.assign(record->label, strnlen(record->label, sizeof record->label));
  m_found.push_back(std::move(copy));
}

QString CLostPartitionSearchingDialog::FormatTime(uint64_t seconds) {
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                           static_cast<int>(seconds % 60));
}

QString CLostPartitionSearchingDialog::RemainingTextFor(uint64_t total, uint64_t done, int64_t elapsedMs) {
  if (elapsedMs < kEstimateAfterMs || done == 0) return ui::LoadString(ui::kStrCalculating);
  const uint64_t left = total > done ? total - done : 0;
  const uint64_t seconds = left * static_cast<uint64_t>(elapsedMs) / done / 1000;
  return FormatTime(seconds + 1);
}

void CLostPartitionSearchingDialog::Refresh(int64_t elapsedMs) {
  m_strElapsed = FormatTime(static_cast<uint64_t>(std::max<int64_t>(elapsedMs, 0)) / 1000);
  // While the question is open, and after Cancel, the estimate keeps its last value.
  if (elapsedMs < kEstimateAfterMs)
    m_strRemaining = ui::LoadString(ui::kStrCalculating);
  else if (!m_bPromptOpen && !IsCancelled())
    m_strRemaining = RemainingTextFor(m_total.load(), m_done.load(), elapsedMs);
  m_pElapsed->setText(m_strElapsed);
  m_pRemaining->setText(m_strRemaining);
  m_pBar->setValue(static_cast<int>(std::clamp<int64_t>(m_nBarPos.load(), 0, m_pBar->maximum())));
}

void CLostPartitionSearchingDialog::OnTimer() {
  if (m_bStarted) Refresh(m_clock.elapsed());
}

void CLostPartitionSearchingDialog::reject() { OnCancel(); }

void CLostPartitionSearchingDialog::OnCancel() {
  if (m_bPromptOpen || IsCancelled()) return;
  m_bPromptOpen = true;
  const int answer = ui::ShowMessageId(this, kTextStopQuestion, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  if (answer != ui::kIdYes) {
    m_bPromptOpen = false;
    return;
  }
  // The worker stops before its next candidate; the dialog stays until the search returns.
  m_bCancelled.store(true, std::memory_order_release);
  m_pCancel->setEnabled(false);
  setWindowTitle(ui::LoadString(ui::kStrCancelling));
}

namespace {

// What a quick search's work and its runner share; the last of them frees it. The work reports
// to the dialog only through here, and the link is cut before the dialog goes: a search that
// Cancel left in a read ends on its own and keeps what it finds after that to itself.
class LostSearchRun final : public IPartitionSearchCallback {
 public:
  explicit LostSearchRun(CLostPartitionSearchingDialog* dialog) : m_pDialog(dialog) {}

  void PumpMessages() override {}
  void StepIt() override {
    Forward([](CLostPartitionSearchingDialog& d) { d.StepIt(); });
  }
  BOOL IsCancelled() override {
    std::lock_guard<std::mutex> held(m_lock);
    return m_pDialog == nullptr || m_pDialog->IsCancelled() ? TRUE : FALSE;
  }
  void SetStep(int step) override {
    Forward([step](CLostPartitionSearchingDialog& d) { d.SetStep(step); });
  }
  void DeltaPos() override {
    Forward([](CLostPartitionSearchingDialog& d) { d.DeltaPos(); });
  }
  void SetRange(uint64_t first, uint64_t last) override {
    Forward([first, last](CLostPartitionSearchingDialog& d) { d.SetRange(first, last); });
  }
  void SetPos(int pos) override {
    Forward([pos](CLostPartitionSearchingDialog& d) { d.SetPos(pos); });
  }
  void OnPartitionFound(FoundPartitionInfo* record) override {
    if (record == nullptr) return;
    std::unique_ptr<FoundPartitionInfo> copy = TakeFoundPartition(record);
    std::lock_guard<std::mutex> held(m_lock);
    if (m_pDialog == nullptr) return;  // cut: nobody takes it, it goes with its device
    m_pDialog->OnPartitionFound(copy.get());
    m_found.push_back(std::move(copy));
  }

  // The disk's table, read before the search: what was found is judged against it also when
  // Cancel left the search.
  void SetTable(BasicPartitionList table) {
    std::lock_guard<std::mutex> held(m_lock);
    m_table = std::move(table);
  }
  // Cuts the link and takes what was found until then, with the table to judge it by.
  void CutAndTake(FoundPartitionList& found, BasicPartitionList& table) {
    std::lock_guard<std::mutex> held(m_lock);
    m_pDialog = nullptr;
    found.splice(found.end(), m_found);
    table.swap(m_table);
  }

 private:
  template <typename Report>
  void Forward(Report report) {
    std::lock_guard<std::mutex> held(m_lock);
    if (m_pDialog != nullptr) report(*m_pDialog);
  }

  std::mutex m_lock;
  CLostPartitionSearchingDialog* m_pDialog;  // under m_lock; null once cut
  FoundPartitionList m_found;                // under m_lock
  BasicPartitionList m_table;                // under m_lock
};

}  // namespace

void RunLostPartitionSearch(IStorageDevice* disk, unsigned heads, FoundPartitionList& out, bool* cancelled) {
  CLostPartitionSearchingDialog dialog(MainWindow());
  auto run = std::make_shared<LostSearchRun>(&dialog);
  // The disk belongs to the page, which frees it only after a search left by Cancel has ended.
  ui::RunUnderProgressOrLeave(&dialog, dialog.Poster(), "lost-partition search", [run, disk, heads] {
    // Once Cancel is answered, a read in flight (the table's, a probe's) asks the disk for no
    // further piece, and no new read begins.
    platform::ReadCancelScope cancellable([run] { return run->IsCancelled() != FALSE; });
    BasicPartitionList table;
    AnalyzePartitionTable(disk, table);
    AnalyzeForeignSectorPartitionTable(disk, table);
    run->SetTable(std::move(table));
    if (run->IsCancelled()) return;
    SearchDiskForPartitions(disk, heads, run.get());
  }, dialog.CancelFlag(), ui::LeftWork::kBorrows);
  FoundPartitionList found;
  BasicPartitionList table;
  run->CutAndTake(found, table);
  DropKnownPartitions(found, table, out);
  if (cancelled != nullptr) *cancelled = dialog.IsCancelled() != FALSE;
}

}  // namespace app
