/*
 * Shows the progress of a long scan in a modal dialog while a worker runs it. The worker first
 * gives a range, then positions and counter snapshots; each report stores its figures in atomics
 * or under the mutex and asks the poster for a repaint. On the interface thread Show turns the
 * latest figures into a bar value, counter texts and a time estimate, so reports that arrive
 * between two repaints simply replace each other. Cancel only sets a flag that the worker polls,
 * and nothing here closes the dialog.
 */
#include "app/progress/intelligent_search.h"

#include <QGridLayout>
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

#include "ui/base/progress_look.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr unsigned kTextTitle = ui::kTemplateText + 129;  // "Intelligent Searching"
constexpr unsigned kStringStopSearching = 239;
// The label controls of the eight counters, in counter order.
constexpr unsigned kTextPartitionTables = ui::kTemplateText + 1196;
constexpr unsigned kTextFatBootRecords = ui::kTemplateText + 1197;
constexpr unsigned kTextFatFolders = ui::kTemplateText + 1198;
constexpr unsigned kTextFatFolderParts = ui::kTemplateText + 1199;
constexpr unsigned kTextNtfsBootRecords = ui::kTemplateText + 1200;
constexpr unsigned kTextNtfsFileRecords = ui::kTemplateText + 1201;
constexpr unsigned kTextFilesIdentified = ui::kTemplateText + 1202;
constexpr unsigned kTextTotalFilesFound = ui::kTemplateText + 1203;
// Runs parallel to the array in CounterOf: entry i labels the value that CounterOf returns for i,
// so both must be reordered together.
constexpr unsigned kCounterLabels[CIntelligentSearchingDialog::kShownCounters] = {
    kTextPartitionTables, kTextFatBootRecords,  kTextFatFolders,      kTextFatFolderParts,
    kTextNtfsBootRecords, kTextNtfsFileRecords, kTextFilesIdentified, kTextTotalFilesFound};

// The steady clock keeps elapsed times right when the system time is changed during a scan.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The reference points into `s` and is valid only as long as `s` is; `index` must be below
// kShownCounters.
const uint64_t& CounterOf(const CSearchStatistics& s, int index) {
  const uint64_t* first[] = {&s.i64PartitionTables, &s.i64FATBootRecords, &s.i64FATFolders,
                             &s.i64FATFolderParts,  &s.i64NTFSBootRecords, &s.i64NTFSFileRecords,
                             &s.i64FilesIdentified, &s.i64TotalFilesFound};
  return *first[index];
}

}  // namespace

uint64_t ComputeProgressScale(uint64_t first, uint64_t last) {
  // The first test also keeps the unsigned subtraction from wrapping; a reversed range gets scale
  // 1.
  if (last < first || last - first <= 1000) return 1;
  const uint64_t span = last - first;
  // For a span of 25,000, scale 10 would leave 2,500 steps, so it grows to 100 and the bar gets
  // 250.
  uint64_t scale = 10;
  while (span / scale > 1000) scale *= 10;
  return scale;
}

QString FormatClock(uint64_t seconds) {
  return QString::asprintf("%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                           static_cast<unsigned long long>(seconds / 60 % 60),
                           static_cast<unsigned long long>(seconds % 60));
}

QString FormatRemainingTime(int64_t total, int64_t position, uint64_t elapsedMs, bool* timeShown) {
  if (position <= 0) return {};
  // A position past the total counts as nothing left; a negative value would turn huge in the
  // unsigned cast below.
  const int64_t left = std::max<int64_t>(total - position, 0);
  // Reckons in tenths of a second: total 250, position 50 and 20,000 ms elapsed give 200 * 200 /
  // 50 = 800 tenths, 80,000 ms, shown as 00:01:20.
  const uint64_t remainingMs = 100 * (static_cast<uint64_t>(left) * (elapsedMs / 100) / static_cast<uint64_t>(position));
  const uint64_t seconds = remainingMs / 1000;
  // Zero seconds early on means there is no usable estimate yet; once a real time was shown, zero
  // is shown as 00:00:00.
  if (seconds == 0 && !*timeShown) return ui::LoadString(ui::kStrCalculating);
  *timeShown = true;
  return FormatClock(seconds);
}

CIntelligentSearchingDialog::CIntelligentSearchingDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(ui::LoadString(kTextTitle));
  setWindowModality(Qt::ApplicationModal);
  ui::WhiteBackground(this);

  // Two columns of four counters: the partition and FAT evidence, then NTFS and the files.
  auto* counters = new QGridLayout;
  counters->setHorizontalSpacing(10);
  counters->setVerticalSpacing(6);
  for (int i = 0; i < kShownCounters; ++i) {
    auto* label = new QLabel(ui::LoadString(kCounterLabels[i]), this);
    auto* value = new QLabel(QStringLiteral("0"), this);
    // Room for ten digits, so the columns keep their width as the counts grow.
    value->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setBuddy(value);
    // Each group takes a label and a value column, with column 2 as the gap: counter 5 has its
    // label in row 1, column 3 and its value in column 4.
    const int row = i % 4, column = i / 4 * 3;
    counters->addWidget(label, row, column);
    counters->addWidget(value, row, column + 1);
    m_values[static_cast<size_t>(i)] = value;
  }
  counters->setColumnMinimumWidth(2, 24);
  counters->setColumnStretch(1, 1);
  counters->setColumnStretch(4, 1);

  m_pBar = ui::NewProgressBar(this, 1);

  m_pCancel = new QPushButton(ui::LoadString(ui::kStrCancel), this);
  m_pCancel->setDefault(true);
  connect(m_pCancel, &QPushButton::clicked, this, &CIntelligentSearchingDialog::OnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->setSpacing(12);
  layout->addLayout(counters);
  layout->addWidget(m_pBar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pCancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  setMinimumWidth(520);

  m_strElapsed = FormatClock(0);
  m_strRemaining = ui::LoadString(ui::kStrCalculating);
  m_i64StartMs.store(SteadyMs());

  m_pTimer = new QTimer(this);
  m_pTimer->setInterval(1000);
  connect(m_pTimer, &QTimer::timeout, this, &CIntelligentSearchingDialog::AdvanceClock);
  m_pTimer->start();
  m_pCancel->setFocus();
}

CIntelligentSearchingDialog::~CIntelligentSearchingDialog() = default;

// ---- The callback, on the worker ----

void CIntelligentSearchingDialog::SetRange(uint64_t first, uint64_t last) {
  const uint64_t scale = ComputeProgressScale(first, last);
  m_nScale.store(scale);
  // The scale leaves at most 1,000 steps, so the cast to int cannot overflow.
  m_nTotal.store(static_cast<int>(last >= first ? (last - first) / scale : 0));
  m_nUnit.store(0);
  // Until the next SetPos, Show keeps the bar empty and makes no estimate.
  m_bPositioned.store(false);
  m_i64StartMs.store(SteadyMs());
  m_poster.Report();
}

void CIntelligentSearchingDialog::SetPos(uint64_t unit) {
  m_nUnit.store(unit);
  // Set after the unit, so that a Show which sees the flag also finds a reported position.
  m_bPositioned.store(true);
  m_poster.Report();
}

void CIntelligentSearchingDialog::GetStatistics(CSearchStatistics* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(m_statisticsMutex);
  *out = m_statistics;
}

void CIntelligentSearchingDialog::SetStatistics(const CSearchStatistics* in) {
  if (in == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    m_statistics = *in;
    for (int i = 0; i < kShownCounters; ++i) m_shown[static_cast<size_t>(i)] = CounterOf(*in, i);
  }
  m_poster.Report();
}

// ---- The interface thread ----

void CIntelligentSearchingDialog::Show() {
  const int total = m_nTotal.load();
  // An empty source shows an empty bar, not Qt's busy animation of a 0..0 range.
  m_pBar->setRange(0, std::max(total, 1));
  if (!m_bPositioned.load()) {
    m_pBar->setValue(0);
  } else {
    // The scale is never 0: it starts at 1 and ComputeProgressScale returns at least 1.
    const int position = static_cast<int>(std::min<uint64_t>(m_nUnit.load() / m_nScale.load(), INT_MAX));
    m_pBar->setValue(std::clamp(position, m_pBar->minimum(), m_pBar->maximum()));
    const int64_t elapsed = std::max<int64_t>(SteadyMs() - m_i64StartMs.load(), 0);
    const QString remaining = FormatRemainingTime(total, position, static_cast<uint64_t>(elapsed), &m_bTimeShown);
    if (!remaining.isEmpty()) m_strRemaining = remaining;
  }
  RefreshTexts();
}

void CIntelligentSearchingDialog::RefreshTexts() {
  std::array<uint64_t, kShownCounters> shown;
  {
    // Only the copy is made under the lock, so the worker is not held up while the labels are set.
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    shown = m_shown;
  }
  for (int i = 0; i < kShownCounters; ++i)
    m_values[static_cast<size_t>(i)]->setText(QString::number(shown[static_cast<size_t>(i)]));
}

void CIntelligentSearchingDialog::AdvanceClock() {
  // Counts timer ticks since the dialog was built; the remaining time rests on m_i64StartMs
  // instead, which SetRange restarts.
  ++m_nClockSeconds;
  m_strElapsed = FormatClock(m_nClockSeconds);
  RefreshTexts();
}

// QDialog::reject is not called, so Escape cannot hide the dialog while the worker still reports
// to it.
void CIntelligentSearchingDialog::reject() { OnCancel(); }

void CIntelligentSearchingDialog::OnCancel() {
  // Cancel or Escape can come in again while the question is open; this keeps a second question
  // from appearing, also after a Yes.
  if (m_bAsking || m_bCancelled.load()) return;
  m_bAsking = true;
  const int answer = ui::ShowMessageId(this, kStringStopSearching, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  m_bAsking = false;
  if (answer != ui::kIdYes) return;
  // The search stops before its next chunk; the dialog stays until it has returned.
  m_bCancelled.store(true, std::memory_order_release);
  m_pCancel->setEnabled(false);
  setWindowTitle(ui::LoadString(ui::kStrCancelling));
}

}  // namespace app
