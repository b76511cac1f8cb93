/*
 * Runs a recovery under a modal progress dialog, either for the ticked roots of a file tree or for
 * one file, and puts into words what failed and why. Each dialog's Run hands its job to
 * ui::RunUnderProgress. While the job works, the On... functions add to shared counters and tell
 * the poster, whose Show then draws the counters into the widgets. Cancel and Abort only set a
 * flag that the job looks at, so the job ends a while after the click. The functions before the
 * dialogs turn sizes, times and failure reasons into text and hold no state.
 */
#include "app/progress/recovering.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/progress/build_loss_text.h"
#include "app/wizard/wizard.h"
#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "platform/log.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_look.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kKiB = uint64_t{1} << 10;

// Template 134 (CRecoveringDlg) and 356 (CRBClickRecoverFileDlg).
constexpr unsigned kTextRecovering = ui::kTemplateText + 1340;
// The row number is added to this id, so the seven texts must stay consecutive and in the order of
// ValueRow: row 6 loads 1347, right before the id of the details box.
constexpr unsigned kTextFirstLabel = ui::kTemplateText + 1341;  // seven labels
constexpr unsigned kTextDetails = ui::kTemplateText + 1348;
constexpr unsigned kTextCancel = ui::kTemplateText + 1349;
constexpr unsigned kTextOneFileTitle = ui::kTemplateText + 3560;
constexpr unsigned kTextOneFileRemaining = ui::kTemplateText + 3561;
constexpr unsigned kTextOneFileProcess = ui::kTemplateText + 3562;
constexpr unsigned kTextAbort = ui::kTemplateText + 3563;

// The reason a file was not recovered whole is kTextReasons + its RecoverFailure value: a new
// reason needs only its text in the tables.
constexpr unsigned kTextReasons = 110120;
// Reasons whose words lie outside that block.
constexpr unsigned kTextReusedSpaceSkipped = 110360;
// Also the end of the block of reasons: RecoverFailureReason takes the distance from kTextReasons,
// 60, as the first code without a text there.
constexpr unsigned kTextFailedHeader = 110180;
constexpr unsigned kTextBadClusterMarked = 110303;
constexpr unsigned kTextFailedMore = 110182;
constexpr unsigned kTextListedIn = 110183;
constexpr unsigned kTextListName = 110184;
constexpr unsigned kTextStopped = 110185;
constexpr unsigned kTextListNotWritten = 110220;
constexpr unsigned kTextNeitherWritten = 110442;
constexpr unsigned kTextUnreadMapForm = 110320;
constexpr unsigned kTextStaleInode = 110470;
constexpr unsigned kTextSourceStopped = 509110, kTextOnMissingMember = 509111, kTextSourceStoppedSaving = 509112;
// The forms for a single file of the texts that count files.
constexpr unsigned kTextFailedHeaderOne = 509103, kTextListedInOne = 509104;
constexpr unsigned kTextClearedAtDeletion = 110530;
constexpr unsigned kTextSizeCleared = 110531;

// Indexes m_labels and m_values and gives the grid row. A value added or moved here needs the
// label texts in the same order and the loops over seven rows changed with it.
enum ValueRow { kRowRecovered, kRowSelected, kRowRecoveredSize, kRowTotalSize, kRowRemaining, kRowElapsed, kRowFile };

// The steady clock does not jump when the system time is set, so the elapsed time cannot run
// backwards.
int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The dialog's progress bar, empty, added to `layout`.
QProgressBar* AddProgressBar(QDialog* dialog, QVBoxLayout* layout, int maximum) {
  QProgressBar* bar = ui::NewProgressBar(dialog, maximum);
  layout->addWidget(bar);
  return bar;
}

// The dialog's one button (Cancel, Abort), centred on a row of its own at the end of `layout`.
// Enter does not press it.
QPushButton* AddCentredButton(QDialog* dialog, QVBoxLayout* layout, const QString& text) {
  auto* button = new QPushButton(text, dialog);
  button->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button);
  buttons->addStretch();
  layout->addLayout(buttons);
  return button;
}

}  // namespace

// The unit is the largest one that fits, by powers of 1024: 1536 gives "1.50 KB" and 1023 gives
// "1023 Byte". Rounding comes after the choice, so 1048575 still reads "1024.00 KB". The plural s
// follows the caller's flag, not the number.
QString FormatRecoverySize(uint64_t bytes, bool plural) {
  const char* suffix = plural ? "s" : "";
  if (bytes >= kGiB) return QString::asprintf("%.2f GB%s", static_cast<double>(bytes) / kGiB, suffix);
  if (bytes >= kMiB) return QString::asprintf("%.2f MB%s", static_cast<double>(bytes) / kMiB, suffix);
  if (bytes >= kKiB) return QString::asprintf("%.2f KB%s", static_cast<double>(bytes) / kKiB, suffix);
  return QString::asprintf("%llu Byte%s", static_cast<unsigned long long>(bytes), suffix);
}

// 3725 gives "01:02:05". Hours do not wrap into days, so 360000 gives "100:00:00", and a negative
// time reads as zero.
QString FormatRecoveryTime(int64_t seconds) {
  seconds = std::max<int64_t>(seconds, 0);
  return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                           static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

// The bar counts in int, so a total from 1 GiB up is measured in MiB and a smaller one in bytes: 3
// GiB gives 3072. An empty total gives 1 because QProgressBar shows a range of 0 to 0 as a busy
// bar without an end.
int RecoveryProgressRange(uint64_t totalBytes) {
  if (totalBytes == 0) return 1;
  if (totalBytes >= kGiB) return static_cast<int>(std::min<uint64_t>(totalBytes >> 20, INT32_MAX));
  return static_cast<int>(totalBytes);
}

// The unit is picked by the total, not by what is done, to match RecoveryProgressRange: 512 MiB of
// 3 GiB is 512 of 3072. More bytes than the total count as the total, and an empty total gives 1
// of 1, a full bar.
int RecoveryProgressPosition(uint64_t doneBytes, uint64_t totalBytes) {
  if (totalBytes == 0) return 1;
  doneBytes = std::min(doneBytes, totalBytes);
  if (totalBytes >= kGiB) return static_cast<int>(std::min<uint64_t>(doneBytes >> 20, INT32_MAX));
  return static_cast<int>(doneBytes);
}

QString RecoverFailureReason(const FailedFile& file) { return RecoverFailureReason(file.reason, file.member); }

QString SourceStoppedText(uint64_t sector) {
  return ui::LoadString(kTextSourceStoppedSaving).arg(static_cast<qulonglong>(sector));
}

// `member` matters for kOnMissingMember alone, whose text names the disk. The reasons returned one
// by one come before the range check, so their numeric values need not fit the block.
QString RecoverFailureReason(RecoverFailure reason, int member) {
  // Reasons added after the table's block was full keep their texts elsewhere.
  if (reason == RecoverFailure::kUnreadMapForm) return ui::LoadString(kTextUnreadMapForm);
  if (reason == RecoverFailure::kStaleInode) return ui::LoadString(kTextStaleInode);
  if (reason == RecoverFailure::kSourceStopped) return ui::LoadString(kTextSourceStopped);
  if (reason == RecoverFailure::kOnMissingMember) return ui::LoadString(kTextOnMissingMember).arg(member);
  if (reason == RecoverFailure::kClearedAtDeletion) return ui::LoadString(kTextClearedAtDeletion);
  if (reason == RecoverFailure::kSizeCleared) return ui::LoadString(kTextSizeCleared);
  const int code = static_cast<int>(reason);
  // Codes 1 to 59 have a place in the block, code 5 loading 110125. From 60 on the sum would reach
  // the header and the other texts after it, so such a code gives an empty string, as zero and
  // negative ones do.
  if (code <= 0 || code >= static_cast<int>(kTextFailedHeader - kTextReasons)) return {};
  // Reasons whose text lies outside the block above.
  unsigned id = kTextReasons + static_cast<unsigned>(code);
  if (reason == RecoverFailure::kReusedSpaceSkipped) id = kTextReusedSpaceSkipped;
  if (reason == RecoverFailure::kBadClusterMarked) id = kTextBadClusterMarked;
  const QString text = ui::LoadString(id);
  // A reason without a text in the tables still says something: the wording that also goes to the
  // log.
  return !text.isEmpty() ? text : QString::fromUtf8(RecoverFailureText(reason));
}

// Empty when nothing stopped the recovery, so a caller can tell the two cases apart by the text
// alone.
QString RecoveryStopText(RecoverFailure stopReason) {
  if (stopReason == RecoverFailure::kNone) return {};
  // The full destination has the program's own words, which say what to do.
  if (stopReason == RecoverFailure::kNoSpace) return ui::LoadString(ui::kStrNoFreeSpace);
  return ui::LoadString(kTextStopped).replace(QStringLiteral("%s"), RecoverFailureReason(stopReason));
}

QString IncompleteListName() { return ui::LoadString(kTextListName); }

QString DestinationErrorText(int error) {
  // Zero is no system error, and strerror would describe it as success, so the general write error
  // is named instead.
  if (error == 0) return RecoverFailureReason(RecoverFailure::kWriteError);
  return QString::fromLocal8Bit(std::strerror(error));
}

QString FailedFilesMessage(const std::vector<FailedFile>& failures, RecoverFailure stopReason,
                           const IncompleteListing& listing, size_t shown, std::optional<uint64_t> sourceStoppedAt) {
  // Up to three blocks, parted by a blank line: the source that stopped, the reason the run
  // stopped, and the files with the place where they are listed. Without any of them the result is
  // empty.
  QStringList parts;
  // The disk that stopped explains the files that follow: it comes first.
  if (sourceStoppedAt) parts << SourceStoppedText(*sourceStoppedAt);
  if (stopReason != RecoverFailure::kNone) parts << RecoveryStopText(stopReason);
  if (!failures.empty()) {
    const bool one = failures.size() == 1;
    QString list = ui::LoadString(one ? kTextFailedHeaderOne : kTextFailedHeader)
                       .replace(QStringLiteral("%d"), QString::number(failures.size()));
    // With 20 failures and `shown` at 15, fifteen lines are followed by one that counts the other
    // 5; with exactly 15 that line is left out. Path and reason go into a single arg call, so a
    // "%2" inside a file name is not taken for a placeholder.
    for (size_t i = 0; i < failures.size() && i < shown; ++i)
      list += QStringLiteral("\n%1: %2").arg(QString::fromStdString(failures[i].path), RecoverFailureReason(failures[i]));
    // The sizes are unsigned: without the test, fewer failures than `shown` would wrap round to a
    // huge number.
    const QString more = QString::number(failures.size() > shown ? failures.size() - shown : 0);
    if (failures.size() > shown) list += QLatin1Char('\n') + ui::LoadString(kTextFailedMore).replace(QStringLiteral("%d"), more);
    list += QStringLiteral("\n\n");
    // The written list is named first, the log only when there is no list, and the error behind
    // the missing list when there is neither. Each placeholder is filled before the text is
    // appended, so a "%s" in a file name above stays as it is.
    if (!listing.listPath.isEmpty())
      list += ui::LoadString(one ? kTextListedInOne : kTextListedIn).replace(QStringLiteral("%s"), listing.listPath);
    else if (!listing.logPath.isEmpty())
      list += ui::LoadString(kTextListNotWritten).replace(QStringLiteral("%s"), listing.logPath);
    else
      list += ui::LoadString(kTextNeitherWritten).arg(DestinationErrorText(listing.listError));
    parts << list;
  }
  return parts.join(QStringLiteral("\n\n"));
}

// ---------------------------------------------------------------------------------------------
// Recovering the ticked roots

CRecoveringDlg::CRecoveringDlg(CFileNode* root, IStorageDevice* device, const QString& destination, QWidget* parent,
                               const TreeBuildLoss& treeLoss)
    : QDialog(parent), m_pRoot(root), m_pDevice(device), m_strDestination(destination), m_treeLoss(treeLoss) {
  setWindowTitle(ui::LoadString(kTextRecovering));
  setWindowModality(Qt::ApplicationModal);
  ui::WhiteBackground(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  for (int row = 0; row < 7; ++row) {
    m_labels[row] = new QLabel(ui::LoadString(kTextFirstLabel + row), this);
    m_values[row] = new QLabel(this);
    // Room for ten digits from the start, so the columns do not shift as the numbers grow.
    m_values[row]->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    grid->addWidget(m_labels[row], row, 0);
    grid->addWidget(m_values[row], row, 1);
  }
  m_values[kRowFile]->setWordWrap(true);
  m_values[kRowFile]->setMinimumWidth(280);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  // The estimate of the remaining time is too unreliable to show; it is still kept current.
  for (int row : {kRowRemaining, kRowElapsed}) m_labels[row]->hide(), m_values[row]->hide();
  m_pDetails = new QCheckBox(ui::LoadString(kTextDetails), this);
  m_pDetails->setChecked(true);
  connect(m_pDetails, &QCheckBox::toggled, this, &CRecoveringDlg::SetDetailsShown);
  layout->addWidget(m_pDetails);
  // A provisional range: Run sets the real one once it knows the size of the ticked files.
  m_pBar = AddProgressBar(this, layout, 1);
  m_pCancel = AddCentredButton(this, layout, ui::LoadString(kTextCancel));
  connect(m_pCancel, &QPushButton::clicked, this, &CRecoveringDlg::OnCancel);
  m_pTimer = new QTimer(this);
  // Reports from the job redraw the dialog by themselves. This tick steps in when the last redraw
  // is more than a second old, as during a long read, so the times go on.
  connect(m_pTimer, &QTimer::timeout, this, [this] {
    if (ElapsedMs() - m_i64LastUpdateMs.load() > 1000) FullUpdate();
  });
  setMinimumWidth(460);
}

CRecoveringDlg::~CRecoveringDlg() = default;

int64_t CRecoveringDlg::ElapsedMs() const { return MsSince(m_start); }

void CRecoveringDlg::SetDetailsShown(bool shown) {
  m_bDetails = shown;
  for (int row = 0; row < 7; ++row) {
    // These two rows stay hidden whatever the box says; without the skip, ticking it would bring
    // them out.
    if (row == kRowRemaining || row == kRowElapsed) continue;
    m_labels[row]->setVisible(shown);
    m_values[row]->setVisible(shown);
  }
  // Keeps the box in step when the call did not come from it. Changing it emits toggled and enters
  // this function once more, and there the states agree, so it ends.
  if (m_pDetails->isChecked() != shown) m_pDetails->setChecked(shown);
  adjustSize();
}

void CRecoveringDlg::SetCurrentFileText(const QString& name) { m_values[kRowFile]->setText(name); }

// Draws the counters into the widgets, so it belongs on the interface thread. The byte count is
// read once, which makes the bar, the estimate and the size text agree even while the job goes on
// adding.
void CRecoveringDlg::FullUpdate() {
  const uint64_t done = m_u64RecoveredBytes.load();
  const int64_t elapsed = ElapsedMs();
  m_i64LastUpdateMs.store(elapsed);
  // QProgressBar ignores a value outside its range, so the position is brought inside it rather
  // than lost.
  m_pBar->setValue(std::clamp(RecoveryProgressPosition(done, m_u64TotalBytes), 0, m_pBar->maximum()));
  m_values[kRowElapsed]->setText(FormatRecoveryTime(elapsed / 1000));
  // The estimate assumes the speed so far: 25 of 100 bytes after 10 seconds leaves 75 * 10 / 25 =
  // 30 seconds, shown as 31 with the one added for rounding. It waits five seconds for a steadier
  // speed. A count above the total is kept out because the unsigned difference would wrap.
  if (elapsed > 4999 && done > 0 && done <= m_u64TotalBytes) {
    const double remaining = static_cast<double>(m_u64TotalBytes - done) * static_cast<double>(elapsed) /
                             static_cast<double>(done) / 1000.0;
    m_values[kRowRemaining]->setText(FormatRecoveryTime(static_cast<int64_t>(remaining) + 1));
  } else {
    m_values[kRowRemaining]->setText(ui::LoadString(ui::kStrCalculating));
  }
  m_values[kRowRecovered]->setText(QString::number(m_nRecoveredFiles.load()));
  m_values[kRowSelected]->setText(QString::number(m_nSelectedFiles));
  m_values[kRowRecoveredSize]->setText(FormatRecoverySize(done));
  m_values[kRowTotalSize]->setText(FormatRecoverySize(m_u64TotalBytes));
}

void CRecoveringDlg::keyPressEvent(QKeyEvent* event) {
  // Enter does not end a recovery; Escape asks, through reject(), as Cancel does.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

// The base class is not called, so Escape does not close the dialog over a running job; it asks
// the same question as the button.
void CRecoveringDlg::reject() { OnCancel(); }

// The list is written before the message is put together, because the message names its path or
// the error that prevented it. A run without failures or a stop reason passes through without a
// message.
void CRecoveringDlg::ReportFailures() {
  if (!m_failures.empty()) {
    // Beside the folders made, never inside one: the list is not a recovered file.
    const std::string root = m_strDestination.toStdString();
    const std::string list = WriteIncompleteFilesList(root, IncompleteListName().toStdString(), m_failures,
                                                      [](const FailedFile& f) { return RecoverFailureReason(f).toStdString(); },
                                                      &m_iListError);
    m_strListPath = QString::fromStdString(list);
    if (!list.empty()) {
      LogInfo("Incomplete files listed in %s", list.c_str());
    } else {
      LogError("The %zu incomplete file(s) are not listed at the destination: %s", m_failures.size(),
               std::strerror(m_iListError));
      // The writer logged each of them as it failed: the log names them all only when it took
      // every message since the recovery began. The limit that refused the list (a full disk,
      // a file-size limit) may have refused the log too.
      const char* log = platform::LogPath();
      // Run noted the count of failed log writes at its start. If it has grown since, some failure
      // may be missing from the log, so the path stays empty and the message does not send the
      // user there.
      if (log != nullptr && *log != '\0' && platform::LogFailedWrites() == m_u64LogFailuresAtStart)
        m_strLogPath = QString::fromUtf8(log);
    }
  }
  // Where the source stopped answering is said once files were left unsaved for it.
  const bool leftForStop = std::any_of(m_failures.begin(), m_failures.end(), [](const FailedFile& f) {
    return f.reason == RecoverFailure::kSourceStopped;
  });
  if (leftForStop && m_pDevice != nullptr) m_sourceStoppedAt = m_pDevice->StoppedAnsweringAt();
  if (m_failures.empty() && m_eStopReason == RecoverFailure::kNone) return;
  // The files the tree never held are no failures of this run, but the user counting what came
  // back is to know of them here too; without failures the result page says it alone.
  QString message = FailedFilesMessage(m_failures, m_eStopReason, {m_strListPath, m_iListError, m_strLogPath}, 15,
                                       m_sourceStoppedAt);
  if (m_treeLoss.Any()) message += QStringLiteral("\n\n") + TreeBuildLossLine(m_treeLoss);
  ui::ShowMessage(this, message, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
}

// Complete only after Run has returned, since the job fills the failures and the stop reason while
// it works.
RecoveryOutcome CRecoveringDlg::Outcome() const {
  return {m_bEndedByCancel, m_eStopReason, m_failures, m_strListPath, m_iListError, m_strLogPath, m_treeLoss,
          m_sourceStoppedAt};
}

void CRecoveringDlg::OnCancel() {
  // The question runs its own event loop, so another Escape or click could arrive while it is
  // open; m_bAsking keeps it from being asked twice. The recovery goes on behind the question
  // until the answer is yes.
  if (m_bAsking || IsCancelled()) return;
  m_bAsking = true;
  const int answer = ui::ShowMessageId(this, ui::kStrQuitRecovering, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  m_bAsking = false;
  if (answer != ui::kIdYes) return;
  // The job sees this at its next check. The button is then disabled and the title changed to show
  // that the click was taken while the current work winds up.
  m_bCancelled.store(true, std::memory_order_release);
  setWindowTitle(ui::LoadString(ui::kStrCancelling));
  m_pCancel->setEnabled(false);
}

int CRecoveringDlg::Run() {
  // The window flags are passed along because setParent without them would turn the dialog into a
  // plain child widget inside the main window.
  if (parentWidget() == nullptr) setParent(MainWindow(nullptr), windowFlags());
  m_start = std::chrono::steady_clock::now();
  // Must be taken before the first file is tried: ReportFailures compares against it to judge
  // whether the log holds every failure of this run.
  m_u64LogFailuresAtStart = platform::LogFailedWrites();
  // Zeroed so that a missing root, or one that is no file system node, gives a run of no files and
  // no bytes instead of random totals.
  FileTreeStatistics stats{};
  if (m_pRoot != nullptr && m_pRoot->IsFileSystemNode()) static_cast<CFileSystemNode*>(m_pRoot)->GetStatistics(&stats);
  m_pBar->setRange(0, RecoveryProgressRange(stats.u64CheckedSize));
  CFileRecoverCallback callback(this);
  // The totals cover the ticked files of the whole tree and are set before the first root, so the
  // bar runs once across all roots rather than once for each.
  callback.Begin(static_cast<int>(stats.dwCheckedFiles), stats.u64CheckedSize);
  m_pTimer->start(1000);
  ui::RunUnderProgress(this, m_poster, "recovery", [&] { RecoverTickedRoots(&callback); }, [this] {
    // The timer stops first, so its ticks no longer redraw the dialog while the failure message is
    // open.
    m_pTimer->stop();
    ReportFailures();
  });
  // Accepted even after a cancel or failures: how the run ended is told by Outcome(), not by this
  // value.
  setResult(QDialog::Accepted);
  return QDialog::Accepted;
}

// The job of Run, on the runner's worker. It gives each direct child of the root a task of its
// own, and all of them share one callback, so the counters add up across roots.
void CRecoveringDlg::RecoverTickedRoots(IFileRecoverCallback* callback) {
  const std::string destination = m_strDestination.toStdString();
  for (CFileNode* child = m_pRoot != nullptr ? m_pRoot->GetFirstChild() : nullptr; child != nullptr;
       child = child->GetNextSibling()) {
    // Only a fully unticked child is passed over; one that is ticked in part goes to its task.
    if (!child->IsFileSystemNode() || child->GetProperties() == nullptr ||
        child->GetProperties()->GetCheckState() == kCheckUnchecked)
      continue;
    // Looked at after the unticked children are skipped, so a cancel that comes when no ticked
    // root is left does not mark the run as ended by it.
    if (IsCancelled()) {
      m_bEndedByCancel = true;
      break;
    }
    CRecoverFolderTask task;
    char created[520] = {};
    const BOOL made = task.Run(callback, m_pDevice, child, destination.c_str(), created, sizeof created);
    // The buffer is used only when the task reports a folder made; otherwise the log line names
    // the destination instead.
    if (made) m_createdFolders.append(QString::fromUtf8(created));
    m_nFailedFiles += task.GetFailedCount();
    const RecoverFailure stop = task.GetStopReason();
    // A task may end as cancelled because something stopped it. With a stop reason set it counts
    // as stopped, and the user is not said to have cancelled.
    const bool cancelled = task.GetResult() == kRecoverCancelled && stop == RecoverFailure::kNone;
    LogInfo("Recovery into %s: %d files recovered, %d failed%s%s", made ? created : destination.c_str(),
            task.GetRecoveredCount(), task.GetFailedCount(), stop != RecoverFailure::kNone ? ", stopped: " : "",
            stop != RecoverFailure::kNone ? RecoverFailureText(stop) : cancelled ? ", cancelled" : "");
    // The writer has logged each of them with its reason as it failed.
    m_failures.insert(m_failures.end(), task.GetFailedFiles().begin(), task.GetFailedFiles().end());
    if (cancelled) m_bEndedByCancel = true;
    // Every later root would meet the same destination.
    if (stop != RecoverFailure::kNone) {
      m_eStopReason = stop;
      break;
    }
    // Leaves the loop only here, after the failures of the cancelled root were collected, so the
    // report still includes them.
    if (cancelled) break;
  }
}

CFileRecoverCallback::CFileRecoverCallback(CRecoveringDlg* dialog) : CRecoverProgressCallback(dialog, Job::kFiles) {}

void CRecoveringDlg::OnRecoverBegin(int fileCount, uint64_t totalBytes) {
  // The two totals are set, not added to, unlike the counters of files and bytes below.
  m_nSelectedFiles = fileCount;
  m_u64TotalBytes = totalBytes;
  m_poster.Report();
}

void CRecoveringDlg::OnFilesDone(int count) {
  // `count` is what has been finished since the last call, so it is added, not stored.
  m_nRecoveredFiles.fetch_add(count);
  m_poster.Report();
}

void CRecoveringDlg::OnBytesAdded(uint64_t bytes) {
  m_u64RecoveredBytes.fetch_add(bytes);
  m_poster.Report();
}

void CRecoveringDlg::OnBytesSubtracted(uint32_t bytes) {
  // Takes back bytes counted earlier, so the bar and the size can go down as well as up.
  ui::SubtractDoneBytes(m_u64RecoveredBytes, bytes);
  m_poster.Report();
}

void CRecoveringDlg::OnCurrentFile(const char* name) {
  // The name is only handed over here; the label is a widget and is changed in Show, on the
  // interface thread. A null name becomes an empty one.
  m_currentFile.Set(QString::fromUtf8(name != nullptr ? name : ""));
  m_poster.Report();
}

void CRecoveringDlg::Show() {
  FullUpdate();
  // Take gives a name only when there is one to show; otherwise the label keeps its text.
  if (QString name; m_currentFile.Take(&name)) SetCurrentFileText(name);
}

// ---------------------------------------------------------------------------------------------
// One file

CRBClickRecoverFileDlg::CRBClickRecoverFileDlg(IStorageDevice* device, CFileNode* node, const QString& path,
                                               QWidget* parent)
    : QDialog(parent), m_pDevice(device), m_pNode(node), m_strPath(path) {
  setWindowTitle(ui::LoadString(kTextOneFileTitle));
  setWindowModality(Qt::ApplicationModal);
  ui::WhiteBackground(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  // A general text until Run knows the name of the file.
  m_pFileName = new QLabel(ui::LoadString(ui::kStrRecover), this);
  m_pFileName->setWordWrap(true);
  layout->addWidget(m_pFileName);
  auto* grid = new QGridLayout;
  m_pRemaining = new QLabel(this);
  m_pPercent = new QLabel(this);
  grid->addWidget(new QLabel(ui::LoadString(kTextOneFileRemaining), this), 0, 0);
  grid->addWidget(m_pRemaining, 0, 1);
  grid->addWidget(new QLabel(ui::LoadString(kTextOneFileProcess), this), 1, 0);
  grid->addWidget(m_pPercent, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  // This bar counts in percent, so it needs no range fitted to the file's size.
  m_pBar = AddProgressBar(this, layout, 100);
  m_pAbort = AddCentredButton(this, layout, ui::LoadString(kTextAbort));
  connect(m_pAbort, &QPushButton::clicked, this, &CRBClickRecoverFileDlg::OnAbort);
  setMinimumWidth(380);
}

void CRBClickRecoverFileDlg::reject() { OnAbort(); }

void CRBClickRecoverFileDlg::OnAbort() {
  // Abort asks nothing, unlike Cancel in the other dialog. A second click or Escape changes
  // nothing.
  if (IsCancelled()) return;
  m_bCancelled.store(true, std::memory_order_release);
  setWindowTitle(ui::LoadString(ui::kStrCancelling));
  m_pAbort->setEnabled(false);
}

void CRBClickRecoverFileDlg::SetFileNameText(const QString& name) { m_pFileName->setText(name); }

void CRBClickRecoverFileDlg::Update() {
  const int64_t elapsed = MsSince(m_start);
  const uint64_t total = m_u64Total.load(), done = std::min(m_u64Recovered.load(), m_u64Total.load());
  // With 50 of 200 bytes after 2 seconds, 150 * 2 / 50 = 6 seconds remain and 7 are shown. Half a
  // second is enough wait here. If nothing was copied by then, there is no speed to divide by and
  // the time reads 00:00:00.
  if (elapsed > 499 && done > 0) {
    const double remaining =
        static_cast<double>(total - done) * static_cast<double>(elapsed) / static_cast<double>(done) / 1000.0;
    m_pRemaining->setText(FormatRecoveryTime(static_cast<int64_t>(remaining) + 1));
  } else if (elapsed > 499) {
    m_pRemaining->setText(FormatRecoveryTime(0));
  } else {
    m_pRemaining->setText(ui::LoadString(ui::kStrCalculating));
  }
  // An empty file counts as finished, which also avoids dividing by zero. The division rounds
  // down, so 199 of 200 bytes shows 99.
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  m_pPercent->setText(QStringLiteral("%1%").arg(percent));
  m_pBar->setValue(percent);
}

int CRBClickRecoverFileDlg::Run() {
  if (parentWidget() == nullptr) setParent(MainWindow(nullptr), windowFlags());
  m_start = std::chrono::steady_clock::now();
  CRBClickRecoverFileCallback callback(this);
  IFileProperties* properties = m_pNode != nullptr ? m_pNode->GetProperties() : nullptr;
  // A node without properties still gets a total, zero, so Update can draw a defined state before
  // the task reports its failure.
  callback.Begin(1, properties != nullptr ? properties->GetSize() : 0);
  if (properties != nullptr && properties->GetName() != nullptr)
    m_pFileName->setText(QString::fromUtf8(properties->GetName()));
  Update();
  // The task, the path, the callback and `ok` are used by the job through references, so they must
  // live until RunUnderProgress has returned. `ok` holds the answer only from then on.
  CRecoverFileTask task;
  const std::string path = m_strPath.toStdString();
  BOOL ok = FALSE;
  // Already on the runner's worker: the task starts none of its own.
  ui::RunUnderProgress(this, m_poster, "file recovery",
                       [&] { ok = task.Run(&callback, m_pDevice, m_pNode, path.c_str(), 0); });
  m_nResult = ok ? kRecoverOK : task.GetResult();
  if (ok) {
    // A success fills the bar even when the counted bytes fell short of the size.
    m_pBar->setValue(100);
    setResult(QDialog::Accepted);
    return QDialog::Accepted;
  }
  // A cancelled run skips this block: the user knows of it, so it ends as rejected without a
  // message.
  if (m_nResult == kRecoverFailed) {
    m_eFailure = task.GetFailure();
    LogError("Failed to recover %s to %s (%s)",
             properties != nullptr && properties->GetName() ? properties->GetName() : "?", path.c_str(),
             RecoverFailureText(m_eFailure));
    QString text = ui::LoadString(ui::kStrFileNotRecovered);
    const QString reason = RecoverFailureReason(m_eFailure, task.GetFailedMember());
    // Some reasons have no text; the line break is left out with them.
    if (!reason.isEmpty()) text += QStringLiteral("\n") + reason;
    ui::ShowMessage(parentWidget(), text, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
  }
  setResult(QDialog::Rejected);
  return QDialog::Rejected;
}

CRBClickRecoverFileCallback::CRBClickRecoverFileCallback(CRBClickRecoverFileDlg* dialog)
    : CRecoverProgressCallback(dialog, Job::kOneFile) {}

void CRBClickRecoverFileDlg::OnRecoverBegin(int, uint64_t totalBytes) {
  // Starts the counters afresh. The poster is not told, because Run calls Update itself after
  // Begin.
  m_u64Total.store(totalBytes);
  m_u64Recovered.store(0);
  m_bFilesDone.store(false);
}

void CRBClickRecoverFileDlg::OnFilesDone(int) {
  // Set before the report, so the redraw it causes already finds the file finished.
  m_bFilesDone.store(true);
  m_poster.Report();
}

void CRBClickRecoverFileDlg::OnBytesAdded(uint64_t bytes) {
  m_u64Recovered.fetch_add(bytes);
  m_poster.Report();
}

void CRBClickRecoverFileDlg::OnBytesSubtracted(uint32_t bytes) {
  ui::SubtractDoneBytes(m_u64Recovered, bytes);
  m_poster.Report();
}

void CRBClickRecoverFileDlg::OnCurrentFile(const char* name) {
  m_currentFile.Set(QString::fromUtf8(name != nullptr ? name : ""));
  m_poster.Report();
}

void CRBClickRecoverFileDlg::Show() {
  // Comes first because it writes the percentage from the byte count, which would otherwise
  // overwrite the 100 set below.
  Update();
  // The file is whole once the writer says so, whatever the byte count came to.
  if (m_bFilesDone.load()) {
    m_pPercent->setText(QStringLiteral("100%"));
    m_pBar->setValue(100);
  }
  if (QString name; m_currentFile.Take(&name)) SetFileNameText(name);
}

}  // namespace app
