/*
 * Recovers one file to a temporary path while a modal dialog shows the progress, then hands that
 * path to the first viewer that takes it. PreviewFile drives the sequence: refusal checks,
 * temporary name, loading dialog, viewer. During recovery the writer's reports reach the dialog
 * through the callback on a worker thread, where they change only atomics and post a refresh. The
 * labels and the bar are then updated from those atomics on the interface thread. Cancelling works
 * the other way round: the button sets a flag, and the callback's next answer carries it to the
 * writer.
 */
#include "ui/preview/file_preview.h"

#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_look.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/preview/office_viewer.h"
#include "ui/preview/preview_dialog.h"
#include "ui/preview/rtf_preview.h"
#include "ui/preview/temp_path.h"
#include "ui/preview/text_hex_panes.h"

namespace ui {
namespace {

constexpr unsigned kStrLoadingFile = 244;
constexpr unsigned kTxtLoading = kTemplateText + 3030;
constexpr unsigned kTxtCancelling = kTemplateText + 3031;
constexpr unsigned kTxtRemaining = kTemplateText + 3032;
constexpr unsigned kTxtProcess = kTemplateText + 3033;
constexpr unsigned kTxtCancel = kTemplateText + 3034;
constexpr unsigned kTxtSelectFile = kTemplateText + 3035;
constexpr unsigned kTxtCannotDirectory = kTemplateText + 3037;
constexpr unsigned kTxtCannotEncrypted = kTemplateText + 3038;
constexpr unsigned kTxtTooBig = kTemplateText + 3039;

int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The hook lives in a function-local static, so it is built on first use and starts empty, which
// means exec().
PreviewViewerHook& ViewerHook() {
  static PreviewViewerHook hook;
  return hook;
}

// With a hook set, the dialog is only shown, so the hook can drive it without a nested modal loop.
// Without one, exec() blocks until the user closes the dialog.
void RunViewer(QDialog& viewer) {
  if (ViewerHook()) {
    viewer.show();
    ViewerHook()(viewer);
    viewer.close();
    return;
  }
  viewer.exec();
}

// Deletes the temporary files when the preview ends, however it ends.
struct TempFilesGuard {
  ~TempFilesGuard() { CTempPathNameSignle::GetInstance().DeleteTempFiles(); }
};

}  // namespace

// Returns the previous hook, so a caller can put it back afterwards.
PreviewViewerHook SetPreviewViewerHook(PreviewViewerHook hook) { return std::exchange(ViewerHook(), std::move(hook)); }

// ---- the callbacks (worker thread) ----

int CRecoverProgressCallback::Begin(int fileCount, uint64_t totalBytes) {
  m_pDialog->OnRecoverBegin(fileCount, totalBytes);
  return Answer();
}
int CRecoverProgressCallback::FilesDone(int count) {
  m_pDialog->OnFilesDone(count);
  // The dialog is told first, then the answer is fixed at 1 for a one-file job, whatever the
  // cancel flag says.
  return m_eJob == Job::kOneFile ? 1 : Answer();
}
int CRecoverProgressCallback::AddBytes(uint64_t bytes) {
  // Bytes are counted before the flag is read, so the report that brings back -1 is still included
  // in the figures.
  m_pDialog->OnBytesAdded(bytes);
  return Answer();
}
int CRecoverProgressCallback::SubtractBytes(uint32_t bytes) {
  m_pDialog->OnBytesSubtracted(bytes);
  return Answer();
}
int CRecoverProgressCallback::SetCurrentFile(const char* name) {
  m_pDialog->OnCurrentFile(name);
  return Answer();
}
int CRecoverProgressCallback::Poll() { return Answer(); }

// Lock-free subtraction that stops at 0: with 100 done, taking off 150 gives 0 rather than
// wrapping to a huge unsigned value. When another thread changes the count in between, the failed
// exchange reloads `now` and the result is worked out again.
void SubtractDoneBytes(std::atomic<uint64_t>& done, uint64_t bytes) {
  uint64_t now = done.load();
  while (!done.compare_exchange_weak(now, now >= bytes ? now - bytes : 0)) {
  }
}

CFilePreViewLoadingCallback::CFilePreViewLoadingCallback(CPreviewLoadingDlg* dialog)
    : CRecoverProgressCallback(dialog, Job::kOneFile) {}

// ---- the loading dialog ----

CPreviewLoadingDlg::CPreviewLoadingDlg(IStorageDevice* device, CFileNode* node, std::string targetPath, QWidget* parent)
    : QDialog(parent), m_pDevice(device), m_pNode(node), m_strTarget(std::move(targetPath)) {
  setWindowTitle(LoadString(kTxtLoading));
  // Application modality keeps user input from the other windows while the worker uses the node
  // and the device.
  setWindowModality(Qt::ApplicationModal);
  WhiteBackground(this);

  m_pStatus = new QLabel(LoadString(kStrLoadingFile), this);
  m_pPercent = new QLabel(this);
  m_pTime = new QLabel(this);
  m_pProgress = NewProgressBar(this, 100);
  m_pCancel = new QPushButton(LoadString(kTxtCancel), this);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(LoadString(kTxtProcess), this), 0, 0);
  grid->addWidget(m_pStatus, 0, 1);
  grid->addWidget(m_pPercent, 0, 2, Qt::AlignRight);
  grid->addWidget(m_pProgress, 1, 0, 1, 3);
  grid->addWidget(new QLabel(LoadString(kTxtRemaining), this), 2, 0);
  grid->addWidget(m_pTime, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_pCancel);
  column->addLayout(buttons);
  setMinimumWidth(360);
  connect(m_pCancel, &QPushButton::clicked, this, &CPreviewLoadingDlg::Cancel);
}

// Only raises the flag and changes the look. The worker is not interrupted: it learns of the
// cancel from the answer to its next report.
void CPreviewLoadingDlg::Cancel() {
  // The dialog stays until the writer has stopped at its next check.
  m_bCancel.store(true);
  setWindowTitle(LoadString(kTxtCancelling));
  m_pCancel->setEnabled(false);
}

// Runs twice in a recovery: Run calls it with the size from the node's properties, then the
// writer's Begin replaces that total and restarts the clock. The done count is not reset here.
void CPreviewLoadingDlg::Start(uint64_t total) {
  m_u64Total.store(total);
  m_i64StartMs.store(NowMs());
  // Equal start and last times make the elapsed time 0, so TimeText shows the calculating text
  // until later reports arrive.
  m_i64LastMs.store(m_i64StartMs.load());
  m_poster.Report();
}

void CPreviewLoadingDlg::Added(uint64_t bytes) {
  m_u64Done.fetch_add(bytes);
  Touch();
}

void CPreviewLoadingDlg::Subtracted(uint32_t bytes) {
  SubtractDoneBytes(m_u64Done, bytes);
  Touch();
}

void CPreviewLoadingDlg::Touch() {
  m_i64LastMs.store(NowMs());
  m_poster.Report();
}

void CPreviewLoadingDlg::Finished() {
  m_bFinished.store(true);
  m_poster.Report();
}

// 50 bytes done of 200 give 25%. A total of 0 counts as complete, which also avoids dividing by
// zero, and the cap keeps the text at 100% when more bytes are reported than were announced.
QString CPreviewLoadingDlg::PercentText() const {
  if (m_bFinished.load()) return QStringLiteral("100%");
  const uint64_t total = m_u64Total.load();
  const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(100, m_u64Done.load() * 100 / total);
  return QStringLiteral("%1%").arg(percent);
}

QString CPreviewLoadingDlg::TimeText() const {
  // Elapsed time runs to the latest report, not to now, so the estimate stands still between
  // reports. Below half a second the speed is too uncertain to show.
  const int64_t elapsed = m_i64LastMs.load() - m_i64StartMs.load();
  if (elapsed <= 499) return LoadString(kStrCalculating);
  const uint64_t done = m_u64Done.load(), total = m_u64Total.load();
  // Remaining bytes times the milliseconds spent per done byte, turned into seconds and raised by
  // one. With 250 of 1000 bytes done in 2000 ms: 750 * 2000 / 250 / 1000 + 1 = 7, shown as
  // 00:00:07. Nothing done yet gives 0, and a count past the total leaves 1 second.
  const uint64_t seconds = done == 0 ? 0 : (total > done ? total - done : 0) * static_cast<uint64_t>(elapsed) / done / 1000 + 1;
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                           static_cast<int>(seconds % 60));
}

void CPreviewLoadingDlg::RefreshTexts() {
  const QString percent = PercentText();
  m_pPercent->setText(percent);
  // The bar takes its value from the text without the percent sign, so the two cannot disagree.
  m_pProgress->setValue(percent.chopped(1).toInt());
  m_pTime->setText(TimeText());
}

// Both lambdas use locals of this function by reference, and `recovered` is read right after the
// call, so RunUnderProgress must not return before they are done with them.
int CPreviewLoadingDlg::Run() {
  IFileProperties* properties = m_pNode->GetProperties();
  Start(properties != nullptr ? properties->GetSize() : 0);

  CFilePreViewLoadingCallback callback(this);
  CRecoverFileTask task;
  BOOL recovered = FALSE;
  RunUnderProgress(this, m_poster, "preview recovery",
                   [&] { recovered = task.Run(&callback, m_pDevice, m_pNode, m_strTarget.c_str(), 0); }, [&] {
                     // Success is tested before the cancel flag: a cancel that came too late to
                     // stop the writer still ends in kIdOk.
                     if (recovered) {
                       m_bFinished.store(true);
                       RefreshTexts();
                       return;
                     }
                     // A cancel may show in the dialog's flag or in the task's result. Either one
                     // suppresses the message, since the user asked for the stop.
                     const bool cancelled = m_bCancel.load() || task.GetResult() == kRecoverCancelled;
                     if (!cancelled) ShowMessageId(this, kStrCannotPreview, MessageButtons::kOk, MessageIcon::kInformation);
                   });
  return recovered ? kIdOk : kIdCancel;
}

// ---- the preview sequence ----

unsigned CheckPreviewable(CFileNode* node) {
  if (node == nullptr) return kTxtSelectFile;
  IFileProperties* p = node->GetProperties();
  if (p == nullptr || p->GetSize() == 0) return kStrCannotPreview;
  const int mask = p->GetValidMask();
  if (!(mask & kValidAttributes)) return 0;
  if (p->GetAttributes() & kFileAttributeDirectory) return kTxtCannotDirectory;
  if (p->GetAttributes() & kFileAttributeEncrypted) return kTxtCannotEncrypted;
  if ((mask & kValidSize) && p->GetSize() > kPreviewMaxFileSize) return kTxtTooBig;
  return 0;
}

void PreviewFile(QWidget* owner, CFileNode* node, IStorageDevice* device) {
  if (const unsigned refusal = CheckPreviewable(node)) {
    ShowMessageId(owner, refusal, MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  CTempPathNameSignle& temp = CTempPathNameSignle::GetInstance();
  const std::string path = temp.CreateTempFileName();
  if (path.empty()) {
    ShowMessageId(owner, kStrCannotPreview, MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  // Declared before the dialogs so that it is destroyed after them: the temporary file outlives
  // every viewer opened below. It also covers the early returns.
  TempFilesGuard guard;
  {
    CPreviewLoadingDlg loading(device, node, path, owner);
    // Run has already told the user about a failure, so nothing is shown here. The inner block
    // removes the loading dialog before a viewer opens.
    if (loading.Run() != kIdOk) return;
  }
  // The properties are not tested again, since CheckPreviewable refuses a node without them. The
  // name is tested because it may be null.
  const char* name = node->GetProperties()->GetName();
  const QString displayName = QString::fromUtf8(name != nullptr ? name : "");
  if (CRtfPreviewerDlg::IsRtfFile(path)) {
    CRtfPreviewerDlg viewer(path, displayName, owner);
    RunViewer(viewer);
    return;
  }
  // True means the document has been dealt with, even if no program could open it. On false the
  // general preview dialog takes the file.
  if (PreviewOfficeDocument(owner, path, displayName)) return;
  CFilePreViewDlg viewer(path, displayName, owner);
  RunViewer(viewer);
}

}  // namespace ui
