/*
 * Lets the user pick the folder for the recovered files, runs the recovery into it and reports how
 * it went. The destination page only gathers a path; its controller checks that path, runs the
 * recovery dialog and keeps the figures. The result controller later reads those figures from the
 * destination controller and pushes them into the result page, whose inner widget turns them into
 * texts through the free functions here. Each page registers itself with its controller when built
 * and takes itself out when destroyed, so the controllers test their page pointer before calling
 * through it.
 */
#include "app/pages/save_file_page.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_loss_text.h"
#include "app/progress/recovering.h"
#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "platform/log.h"
#include "ui/base/format.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/hyperlink.h"
#include "ui/controls/shell_tree.h"

namespace app {
namespace {

// Ids of the interface strings. 222, 223 and 224 are the three pieces that ResultCountsText sets
// around its two numbers, so they only make sense in that order. 210 serves both as the first text
// of the result title and as the title of a recovery that ran to its end.
constexpr unsigned kStrSameDrive = 147, kStrPath = 205, kStrReport = 209, kStrCompleted = 210,
                   kStrNoneRecovered = 220, kStrSomeRecovered = 221, kStrNeedToRecover = 222,
                   kStrTotalRecovered = 223, kStrFullStop = 224, kStrAllRecovered = 285;
// A recovery that ended early, and the files it left incomplete.
constexpr unsigned kStrCancelledTitle = 110186, kStrStoppedTitle = 110187, kStrCancelled = 110188,
                   kStrIncomplete = 110189, kStrListedIn = 110190;
// The list could not be written: the log names the files, or nothing does.
constexpr unsigned kStrListInLog = 110443, kStrListNowhere = 110444;
// The forms for one incomplete file.
constexpr unsigned kStrIncompleteOne = 509105, kStrListedInOne = 509106;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The destination controller

CSaveFileController& CSaveFileController::GetInstance() {
  // Built on the first call and kept for the rest of the program, so the figures of the last
  // recovery outlive the pages that show them.
  static CSaveFileController controller;
  return controller;
}

CSaveFileController::~CSaveFileController() = default;

// Both the space check and the recovery read the tree through this pointer, so it must stay alive
// until another tree is set. The figures and the destination of the last recovery are left as they
// are; only the page's own path is cleared.
void CSaveFileController::SetDestinationTree(CFileSystemNode* root, const TreeBuildLoss& loss) {
  m_pRoot = root;
  m_treeLoss = loss;
  if (m_pPage != nullptr) m_pPage->ResetDestination();
}

// Compares in two steps, the cheap one first. If the ticked files claim 3 TB, 500 GB are free and
// their runs hold only 20 GB, the first test fails and the second lets the destination through. A
// message appears only when both fail.
bool CSaveFileController::CheckFreeSpace(const QString& path) {
  if (m_pPage != nullptr) m_pPage->RefreshFreeSpace();
  const uint64_t free = DestinationFreeSpace(path);
  FileTreeStatistics stats{};
  // Without a tree the size stays 0, which fits any free space, so the counting of runs below is
  // never reached with a null root.
  if (m_pRoot != nullptr) m_pRoot->GetStatistics(&stats);
  // The sizes the files claim are an upper bound of what they hold; only when those do not fit
  // are the files' own runs counted, so one damaged size cannot refuse every destination.
  if (stats.u64CheckedSize <= free) return true;
  // The size of the source goes along as a limit for the count: 1,000,000 sectors give 512,000,000
  // bytes. With no device the limit is the largest 64-bit value, which in effect sets none.
  IStorageDevice* device = CFileSelectController::GetInstance().GetSourceDevice();
  const uint64_t sourceBytes = device != nullptr ? device->GetSectorCount() * 512 : UINT64_MAX;
  const uint64_t needed = CheckedDataBytes(m_pRoot, sourceBytes);
  if (needed <= free) return true;
  LogInfo("Destination %s: %llu bytes free, %llu needed", path.toUtf8().constData(),
          static_cast<unsigned long long>(free), static_cast<unsigned long long>(needed));
  ui::ShowMessageId(m_pPage, ui::kStrNoFreeSpace, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
  return false;
}

// The checks run from the path itself to the space it offers, and the first that fails keeps the
// user on the page. Nothing is stored before the recovery has run, so a refused path leaves the
// last results untouched.
bool CSaveFileController::Next() {
  if (m_pRoot == nullptr) return false;
  // Without a page the destination of the previous recovery is used again; before any recovery
  // that is empty.
  const QString path = m_pPage != nullptr ? m_pPage->GetDestinationPath() : m_strDestination;
  const int code = CheckDestinationPath(path);
  if (code != kDestinationOk) {
    ShowDestinationError(code, m_pPage);
    return false;
  }
  const QByteArray bytes = path.toUtf8();
  // The question is asked only when the destination lies on the source. Any answer but Yes,
  // closing the box included, stays on the page.
  if (IsDestinationOnSource(bytes.constData()) &&
      ui::ShowMessageId(m_pPage, kStrSameDrive, ui::MessageButtons::kYesNo, ui::MessageIcon::kExclamation) !=
          ui::kIdYes)
    return false;
  // Encrypted files are kept as their backup streams on any file system: nothing to refuse.
  if (!CheckFreeSpace(path)) return false;

  IStorageDevice* device = CFileSelectController::GetInstance().GetSourceDevice();
  CRecoveringDlg dialog(m_pRoot, device, path, DialogOwner(m_pPage), m_treeLoss);
  dialog.Run();
  // The dialog is a local object, so its results are copied out before it goes. They must be in
  // place before the move to the result page, because CSaveResultController::Show reads them from
  // here.
  m_nTotal = dialog.SelectedFiles();
  m_nRecovered = dialog.RecoveredFiles();
  m_folders = dialog.CreatedFolders();
  m_outcome = dialog.Outcome();
  m_strDestination = path;
  // A cancelled or stopped recovery also goes on to the result page; m_outcome tells it which of
  // these happened.
  return GoTo(kPageResult);
}

// ---------------------------------------------------------------------------------------------
// The result controller

CSaveResultController& CSaveResultController::GetInstance() {
  static CSaveResultController controller;
  return controller;
}

// The page is filled before the base class shows it, so that it does not come up with the figures
// of an earlier recovery.
void CSaveResultController::Show() {
  if (m_pPage != nullptr) {
    const CSaveFileController& saved = CSaveFileController::GetInstance();
    QStringList folders;
    for (int i = 0; i < saved.GetRecoveredFolderCount(); ++i) folders.append(saved.GetRecoveredFolder(i));
    m_pPage->ShowResults(saved.GetTotalFileCount(), saved.GetRecoveredFileCount(), saved.GetDestination(), folders,
                         saved.GetOutcome());
  }
  CWizardPageControllerBase::Show();
}

// ---------------------------------------------------------------------------------------------
// The destination page

CSaveFilePage::CSaveFilePage(QWidget* parent) : CWizardPage(parent) {
  auto* pathLabel = new QLabel(ui::LoadString(kStrPath), this);
  m_pPath = new QLineEdit(this);
  m_pPath->setObjectName(QStringLiteral("destinationPath"));
  pathLabel->setBuddy(m_pPath);
  m_pFolders = new ui::CShellTreeCtrl(this);
  // The callback holds the bare page pointer. The tree is a child widget of the page, so it does
  // not outlive the page it calls.
  m_pFolders->SetSelectionCallback([this](const QString& path) { OnFolderSelected(path); });

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(30, 10, 40, 8);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(8);
  layout->addWidget(pathLabel, 0, 0);
  layout->addWidget(m_pPath, 0, 1);
  layout->addWidget(m_pFolders, 1, 1);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(1, 1);
  // textEdited fires for typing but not for setText or clear, so OnFolderSelected and
  // ResetDestination refresh the free space themselves.
  connect(m_pPath, &QLineEdit::textEdited, this, [this] { RefreshFreeSpace(); });
  setFocusProxy(m_pPath);
  CSaveFileController::GetInstance().SetPage(this);
}

// The pointer is cleared only if it still names this page. If a newer page has registered in the
// meantime, destroying the old one must not cut the new one off.
CSaveFilePage::~CSaveFilePage() {
  CSaveFileController& controller = CSaveFileController::GetInstance();
  if (controller.Page() == this) controller.SetPage(nullptr);
}

// Only the end is trimmed: leading and inner spaces stay part of the path. Text of nothing but
// white space comes back empty, which RefreshFreeSpace takes as no path.
QString CSaveFilePage::GetDestinationPath() const {
  QString text = m_pPath->text();
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

// The path is cleared after the tree is reloaded, so a selection reported during the reload cannot
// leave its folder in the edit box.
void CSaveFilePage::ResetDestination() {
  m_pFolders->Reload();
  m_pFolders->ExpandComputerFolder();
  // Reloading selects nothing the user chose: the path stays empty until a folder is picked.
  m_pPath->clear();
  RefreshFreeSpace();
  update();
}

void CSaveFilePage::OnFolderSelected(const QString& path) {
  m_pPath->setText(path);
  RefreshFreeSpace();
  update();
}

// An empty path counts as 0 bytes and the disk is not asked. The figure is only what FreeSpace()
// hands out; CheckFreeSpace asks again for itself before a recovery.
void CSaveFilePage::RefreshFreeSpace() {
  const QString path = GetDestinationPath();
  m_u64Free = path.isEmpty() ? 0 : DestinationFreeSpace(path);
}

// ---------------------------------------------------------------------------------------------
// The result

unsigned ResultStatusTextId(int total, int recovered, bool treeLossAny) {
  // Zero is tested first, so 0 of 0 reads as nothing recovered rather than everything. 3 of 5
  // gives the partial text, and only equal counts such as 5 of 5 go on to ask about the tree's
  // losses.
  if (recovered == 0) return kStrNoneRecovered;
  if (recovered != total) return kStrSomeRecovered;
  return treeLossAny ? AllOfTheTreeRecoveredTextId() : kStrAllRecovered;
}

// The most specific cause wins: a source that stopped, then another stop reason, then the cancel.
// An outcome that is both cancelled and stopped therefore names the stop, and ResultTitleText
// keeps the same order.
QString ResultEndedEarlyText(const RecoveryOutcome& outcome) {
  if (outcome.sourceStoppedAt) return SourceStoppedText(*outcome.sourceStoppedAt);
  if (outcome.stopReason != RecoverFailure::kNone) return RecoveryStopText(outcome.stopReason);
  return outcome.cancelled ? ui::LoadString(kStrCancelled) : QString();
}

QString ResultTitleText(const RecoveryOutcome& outcome) {
  // A recovery that ended early is no completion.
  if (outcome.stopReason != RecoverFailure::kNone || outcome.sourceStoppedAt) return ui::LoadString(kStrStoppedTitle);
  return ui::LoadString(outcome.cancelled ? kStrCancelledTitle : kStrCompleted);
}

QString ResultIncompleteText(const std::vector<FailedFile>& incomplete, size_t named) {
  if (incomplete.empty()) return {};
  QStringList names;
  for (size_t i = 0; i < incomplete.size() && i < named; ++i)
    names << QString::fromStdString(std::filesystem::path(incomplete[i].path).filename().string());
  // The number goes in before the names, so a file name that contains "%d" is shown as it is. With
  // five files and `named` at 3, the text says 5 and lists the first three.
  return ui::LoadString(incomplete.size() == 1 ? kStrIncompleteOne : kStrIncomplete)
      .replace(QStringLiteral("%d"), QString::number(incomplete.size()))
      .replace(QStringLiteral("%s"), names.join(QStringLiteral(", ")));
}

QString ResultCountsText(int total, int recovered) {
  return ui::LoadString(kStrNeedToRecover) + QString::number(total) + ui::LoadString(kStrTotalRecovered) +
         QString::number(recovered) + ui::LoadString(kStrFullStop);
}

// Lengths are in UTF-16 units. A path of 41 units keeps its first 40, or 39 when the fortieth is
// the first half of a surrogate pair.
QString ShortDestinationText(const QString& destination) {
  if (destination.size() <= 40) return destination;
  QString head = destination.left(40);
  // Never half a character.
  if (head.back().isHighSurrogate()) head.chop(1);
  return head + QStringLiteral(". . .");
}

CFileSaveDlg::CFileSaveDlg(QWidget* parent) : QWidget(parent) {
  m_pStatus = new QLabel(this);
  m_pCounts = new QLabel(this);
  m_pTreeLoss = new QLabel(this);
  m_pIncomplete = new QLabel(this);
  m_pListedIn = new QLabel(ui::LoadString(kStrListedIn), this);
  m_pListLink = new ui::CHyperLink(false, this);
  m_pSavedIn = new QLabel(ui::LoadString(ui::kStrFilesSavedIn), this);
  m_pLink = new ui::CHyperLink(true, this);
  for (QLabel* label : {m_pStatus, m_pCounts, m_pTreeLoss, m_pIncomplete, m_pListedIn}) label->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(m_pStatus);
  layout->addWidget(m_pCounts);
  layout->addWidget(m_pTreeLoss);
  layout->addWidget(m_pIncomplete);
  // Each link under its caption: a German caption and a long path side by side would not fit.
  auto addLink = [layout](QLabel* caption, QLabel* link) {
    layout->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->addSpacing(16);
    row->addWidget(link, 1);
    layout->addLayout(row);
  };
  addLink(m_pListedIn, m_pListLink);
  addLink(m_pSavedIn, m_pLink);
  // These lines depend on the outcome, so they stay hidden until ShowResults finds something for
  // them to say.
  for (QWidget* w : {static_cast<QWidget*>(m_pTreeLoss), static_cast<QWidget*>(m_pIncomplete),
                     static_cast<QWidget*>(m_pListedIn),
                     static_cast<QWidget*>(m_pListLink)})
    w->hide();
}

// Sets each text and each changing visibility on every call, whether or not it applies, so a
// second recovery leaves no line of the first behind.
void CFileSaveDlg::ShowResults(int total, int recovered, const QString& destination, const QStringList& folders,
                               const RecoveryOutcome& outcome) {
  // The reason for an early end takes the place of the usual status line; the counts below are
  // shown either way.
  const QString early = ResultEndedEarlyText(outcome);
  m_pStatus->setText(!early.isEmpty() ? early
                                       : ui::LoadString(ResultStatusTextId(total, recovered, outcome.treeLoss.Any())));
  m_pCounts->setText(ResultCountsText(total, recovered));
  // The counts are only of what the tree held: what it lacked is said below them.
  m_pTreeLoss->setText(TreeBuildLossLine(outcome.treeLoss));
  m_pTreeLoss->setVisible(outcome.treeLoss.Any());
  m_pIncomplete->setText(ResultIncompleteText(outcome.incomplete));
  m_pIncomplete->setVisible(!outcome.incomplete.empty());
  // The list lies in the destination shown below: its name says enough, the tip gives the path.
  m_pListLink->setText(QFileInfo(outcome.listPath).fileName());
  m_pListLink->setToolTip(outcome.listPath);
  m_pListLink->SetTargetUrl(outcome.listPath);
  // Files left incomplete and no list: the destination did not take it (full, read-only, gone).
  const bool listFailed = outcome.listPath.isEmpty() && !outcome.incomplete.empty();
  // Two incomplete files and an empty listPath show this error in the caption and hide the link.
  // No incomplete files and no list hide both.
  const QString error = DestinationErrorText(outcome.listError);
  const unsigned listedIn = outcome.incomplete.size() == 1 ? kStrListedInOne : kStrListedIn;
  // Passing both values in one arg call fills the markers in a single pass, so a percent sign in
  // the error text cannot swallow the log path.
  m_pListedIn->setText(!listFailed                    ? ui::LoadString(listedIn)
                       : !outcome.logPath.isEmpty() ? ui::LoadString(kStrListInLog).arg(error, outcome.logPath)
                                                    : ui::LoadString(kStrListNowhere).arg(error));
  m_pListedIn->setVisible(!outcome.listPath.isEmpty() || listFailed);
  m_pListLink->setVisible(!outcome.listPath.isEmpty());
  // Only the visible text is shortened; the tip and the target keep the full path.
  m_pLink->setText(ShortDestinationText(destination));
  m_pLink->setToolTip(destination);
  m_pLink->RevealList().assign(folders.begin(), folders.end());
  m_pLink->SetTargetUrl(destination);
}

CSaveResultPage::CSaveResultPage(QWidget* parent) : CWizardPage(parent) {
  m_pTitle = new QLabel(ui::LoadString(kStrReport), this);
  m_pTitle->setAlignment(Qt::AlignCenter);
  m_pDone = new QLabel(ui::LoadString(kStrCompleted), this);
  m_pDone->setAlignment(Qt::AlignCenter);
  QFont large = m_pDone->font();
  large.setBold(true);
  large.setPointSizeF(large.pointSizeF() * 1.4);
  m_pDone->setFont(large);
  m_pDialog = new CFileSaveDlg(this);
  m_pFiles = new ui::CButtonPlus(kCmdFiles, this);
  // The button's text id is found by adding its command id to a base, so changing kCmdFiles
  // changes which string is loaded.
  m_pFiles->LoadFittedTextBitmaps(ui::LoadString(ui::kTemplateText + kCmdFiles), QSize(120, 26), 32);
  connect(m_pFiles, &QAbstractButton::clicked, this, [] { CFileSelectController::GetInstance().Show(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 6, 60, 10);
  layout->setSpacing(10);
  layout->addWidget(m_pTitle);
  layout->addSpacing(16);
  layout->addWidget(m_pDone);
  auto* middle = new QHBoxLayout;
  // Stretches of 1, 6 and 1 give the results about three quarters of the row and keep them
  // centred.
  middle->addStretch(1);
  middle->addWidget(m_pDialog, 6);
  middle->addStretch(1);
  layout->addLayout(middle);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pFiles);
  buttons->addStretch();
  layout->addSpacing(12);
  layout->addLayout(buttons);
  layout->addStretch(1);
  setFocusProxy(m_pFiles);
  CSaveResultController::GetInstance().SetPage(this);
}

CSaveResultPage::~CSaveResultPage() {
  CSaveResultController& controller = CSaveResultController::GetInstance();
  if (controller.Page() == this) controller.SetPage(nullptr);
}

void CSaveResultPage::Draw(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xF3, 0xF8, 0xFC));
  // The panel is inset by 43 on each side, hence 86 off the width: a page 800 wide gets a panel of
  // 714. Below 86 the width is held at 0 instead of turning negative.
  painter.drawRoundedRect(QRect(43, 0, std::max(0, width() - 86), height()), 10, 10);
  painter.setPen(QColor(172, 217, 239));
  const int middle = width() / 2;
  // The rule hangs 4 pixels below the title wherever the layout has put it, 360 wide and centred:
  // from 220 to 580 on a page 800 wide.
  const int y = m_pTitle->geometry().bottom() + 4;
  painter.drawLine(middle - 180, y, middle + 180, y);
}

void CSaveResultPage::ShowResults(int total, int recovered, const QString& destination, const QStringList& folders,
                                  const RecoveryOutcome& outcome) {
  // Title and status line are both derived from the same outcome, so they cannot disagree about
  // whether the recovery ended early.
  m_pDone->setText(ResultTitleText(outcome));
  m_pDialog->ShowResults(total, recovered, destination, folders, outcome);
}

}  // namespace app
