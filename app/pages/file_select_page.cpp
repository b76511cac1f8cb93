/*
 * Holds the tree of found files, lets the user tick them and leads on to saving. The controller
 * owns the tree while the page and its views only borrow it, so the page is made to let go before
 * a tree is deleted. A tree arrives through SetFileTree, directly or from a saved state by way of
 * LoadState and ShowLoadedState, and Show then reports once what is missing from it. Ticks live in
 * the tree itself, and the totals are counted from it again after a change. Next lends the tree to
 * the save page, while single-file recovery and export start from the page's own commands.
 */
#include "app/pages/file_select_page.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/progress/member_notes.h"
#include "app/pages/destination_check.h"
#include "app/pages/save_file_page.h"
#include "app/progress/build_loss_text.h"
#include "app/progress/recovering.h"
#include "devices/storage_device.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "output/file_tree_section.h"
#include "output/rs_package.h"
#include "partitions/device_collection.h"
#include "platform/log.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_properties.h"
#include "ui/base/file_dialog.h"
#include "ui/base/format.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/tab_ctrl_plus.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/properties_dlg.h"
#include "ui/dialogs/search_criteria.h"
#include "ui/dialogs/search_file_dlg.h"
#include "ui/preview/file_preview.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"

namespace app {

// Makes a folder that no scan found: its properties are filled from an invented carved-file record
// of size 0 and then marked as a directory. The name is stored both in the properties and in the
// node. The caller owns the result, which is null when the node or its properties cannot be made.
CFileSystemNode* NewNamedFolder(const char* name) {
  CFileSystemNode* node = NewFileSystemNode();
  if (node == nullptr) return nullptr;
  CRAWFileProperties* properties = CreateRAWFileProperties();
  if (properties == nullptr) {
    DeleteFileSystemNode(node);
    return nullptr;
  }
  CRawFileInfo record;
  record.SetStartPosition(~uint64_t{0});
  record.SetFileSize(0);
  record.SetFileTypeId(0xFFFF);
  properties->SetFromRawFileInfo(&record);
  // Attribute and name are set after the record is applied, so the values given here are the ones
  // that remain.
  properties->SetAttributes(kFileAttributeDirectory);
  properties->SetName(name);
  node->SetProperties(properties);
  node->SetName(name);
  return node;
}

CFileSystemNode* CreateRootNode() { return NewNamedFolder("Root"); }
namespace {

constexpr unsigned kStrQuitSearching = 138, kStrSelectFiles = 139, kStrNothingSelected = 272,
                   kStrSelectFileToRecover = 274, kStrSameDrive = 275, kStrNoSpace = 276, kStrTotal = 385,
                   kStrSelected = 386, kStrFilesTab = 397, kStrExported = 61237,
                   kStrExportFailed = 61238, kStrAllFiles = 400007;

// The forms of kStrTotal and kStrSelected for one file.
constexpr unsigned kStrTotalOne = 509101, kStrSelectedOne = 509102;
constexpr unsigned kStrNoFilesFound = 509113;

// A printf-style table text with one size and one count.
QString SizeAndCount(unsigned id, uint64_t bytes, uint32_t count) {
  // Exactly one file takes the singular text, while 0 and 2 keep the general one. Every id but
  // kStrTotal is treated as the selected text, so only these two ids may be passed.
  if (count == 1) id = id == kStrTotal ? kStrTotalOne : kStrSelectedOne;
  QString text = ui::LoadString(id);
  // The placeholders are replaced by kind, not by position, so a translated text may name the
  // count before the size.
  text.replace(QStringLiteral("%s"), QString::fromStdString(ui::FormatByteSize(static_cast<int64_t>(bytes))));
  text.replace(QStringLiteral("%d"), QString::number(count));
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The controller

CFileSelectController& CFileSelectController::GetInstance() {
  static CFileSelectController controller;
  return controller;
}

CFileSelectController::~CFileSelectController() {
  // A page that still exists points into the tree, so it lets go before the tree is deleted. A
  // page destroyed earlier has already cleared m_pPage.
  if (m_pPage != nullptr) m_pPage->SetFileTree(nullptr);
  DeleteFileTree(m_pRoot);
  m_pRoot = nullptr;
}

void CFileSelectController::Show() {
  if (m_pRoot == nullptr) return;
  CWizardPageControllerBase::Show();
  // Said once, over the tree it concerns: coming back to the page does not say it again. A
  // volume that lacks member disks says so first: the loss comes from there.
  QStringList said;
  // The flag falls even when no member disk is missing, so the question is put once for each tree
  // set.
  if (std::exchange(m_bSourceUnsaid, false))
    if (const QString missing = MissingMembersParagraph(GetSourceDevice()); !missing.isEmpty()) said << missing;
  // The loss is emptied before the box opens. The copy in m_treeLoss stays for the save page.
  if (m_unsaidLoss.Any()) said << TreeBuildLossText(std::exchange(m_unsaidLoss, {}));
  if (!said.isEmpty())
    ui::ShowMessage(m_pPage, said.join(QStringLiteral("\n\n")), ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
}

void CFileSelectController::Home() {
  // Unlike Back, this drops the tree without asking, then passes the request down the chain of
  // earlier pages.
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Home();
}

void CFileSelectController::Back() {
  // Any answer but Yes, closing the box included, keeps the tree and the page.
  if (ui::ShowMessageId(m_pPage, kStrQuitSearching, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion) !=
      ui::kIdYes)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Show();
  QApplication::restoreOverrideCursor();
}

bool CFileSelectController::Next() {
  FileTreeStatistics stats{};
  if (m_pRoot != nullptr) m_pRoot->GetStatistics(&stats);
  if (stats.dwCheckedFiles > 0) {
    CSaveFileController& destination = CSaveFileController::GetInstance();
    // The save page gets the tree on loan: m_pRoot stays set and is still deleted here, so the
    // pointer handed over is good only until the next Reset or the next different tree. The loss
    // comes from m_treeLoss because Show has emptied the other record by now.
    destination.SetDestinationTree(m_pRoot, m_treeLoss);
    destination.SetPrevious(this);
    destination.Show();
    return true;
  }
  // An empty tree that the page explains: its words, not a request to tick what is not there.
  if (m_pPage != nullptr && stats.dwFiles == 0 && !m_pPage->EmptyNote()->isHidden()) {
    ui::ShowMessage(m_pPage, m_pPage->EmptyNote()->text(), ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return false;
  }
  ui::ShowMessageId(m_pPage, kStrSelectFiles, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
  return false;
}

namespace {

// Carries a tree from LoadState to ShowLoadedState. Until the second step releases it the smart
// pointer owns it, so a restore given up in between leaks nothing.
struct LoadedFileTree : CLoadedState {
  FileSystemTreePtr tree;
};

}  // namespace

std::unique_ptr<CLoadedState> CFileSelectController::LoadState(IRSData* reader, IDIRBuildCallback* progress,
                                                                std::unique_ptr<CLoadedState>, RestoreLoad&) {
  auto loaded = std::make_unique<LoadedFileTree>();
  loaded->tree.reset(LoadFileTreeSection(reader, progress));
  if (loaded->tree == nullptr) return nullptr;
  // The loaded root wears the properties of a new root node.
  CFileSystemNode* fresh = CreateRootNode();
  // The old properties are freed by hand before the pointer to them is overwritten.
  delete loaded->tree->GetProperties();
  loaded->tree->SetProperties(fresh->GetProperties());
  // The loaded root holds these properties now. Without this line two nodes would point to them,
  // and deleting the spare node could take them from the loaded one.
  fresh->SetProperties(nullptr);
  DeleteFileSystemNode(fresh);
  return loaded;
}

bool CFileSelectController::ShowLoadedState(CLoadedState& loaded) {
  auto& files = static_cast<LoadedFileTree&>(loaded);
  // Ownership passes to the controller. SetFileTree also raises m_bSourceUnsaid, so a restored
  // tree has its missing member disks reported like a new one.
  SetFileTree(files.tree.release());
  return true;
}

BOOL CFileSelectController::SaveState(IRSData* writer, IDIRBuildCallback* progress) {
  return SaveFileTreeSection(m_pRoot, writer, progress);
}

WizardSelection CFileSelectController::GetSelection() {
  // This page makes no choice of source itself; the answer comes from the page before it.
  // GetSourceDevice depends on this, so the previous controller must be set before a tree is
  // shown.
  return m_pPrevious != nullptr ? m_pPrevious->GetSelection() : WizardSelection();
}

void CFileSelectController::Reset() {
  // The order matters: if the tree were deleted first, the views would be left with pointers to
  // freed nodes.
  if (m_pPage != nullptr) m_pPage->SetFileTree(nullptr);
  DeleteFileTree(m_pRoot);
  m_pRoot = nullptr;
  m_unsaidLoss = {};
  m_treeLoss = {};
  m_bSourceUnsaid = false;
}

void CFileSelectController::SetFileTree(CFileSystemNode* root, const TreeBuildLoss& loss) {
  m_unsaidLoss = root != nullptr ? loss : TreeBuildLoss{};
  // Two records of the same loss: m_unsaidLoss is used up by the first Show, m_treeLoss lasts as
  // long as the tree and goes along with it in Next.
  m_treeLoss = m_unsaidLoss;
  m_bSourceUnsaid = root != nullptr;
  // The same root set again only refreshes the page. Going on would delete the very tree that is
  // to be shown.
  if (root == m_pRoot) {
    if (m_pPage != nullptr) m_pPage->SetFileTree(root);
    return;
  }
  if (m_pPage != nullptr) m_pPage->SetFileTree(nullptr);
  DeleteFileTree(m_pRoot);
  m_pRoot = root;
  if (m_pPage != nullptr) m_pPage->SetFileTree(root);
}

IStorageDevice* CFileSelectController::GetSourceDevice() { return SelectedDevice(GetSelection()); }

// ---------------------------------------------------------------------------------------------
// The page

CFileSelectPage::CFileSelectPage(QWidget* parent) : CWizardPage(parent) {
  m_pTabs = new ui::CTabCtrlPlus(this);
  m_pContainer = new ui::CFileSelectCtrlContainer(m_pTabs);
  m_pTabs->AddPageWindow(m_pContainer);
  m_pTabs->AddTab(ui::LoadString(kStrFilesTab), 0);
  m_pTabs->SetActiveTab(0);

  // Each button keeps its own command number and sends it to OnCommand, and the same number added
  // to ui::kTemplateText finds its caption.
  auto makeButton = [this](int command, unsigned textId) {
    auto* button = new ui::CButtonPlus(command, this);
    button->LoadFittedTextBitmaps(ui::LoadString(textId), QSize(88, 24), 32);
    connect(button, &QAbstractButton::clicked, this, [this, command] { OnCommand(command); });
    return button;
  };
  m_pFind = makeButton(kCmdFind, ui::kTemplateText + kCmdFind);
  m_pSearch = makeButton(kCmdSearch, ui::kTemplateText + kCmdSearch);
  m_pProperties = makeButton(kCmdProperties, ui::kTemplateText + kCmdProperties);
  m_pExport = makeButton(kCmdExport, ui::kTemplateText + kCmdExport);
  m_pTotals = new QLabel(this);
  m_pTotals->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_pTotals->setTextInteractionFlags(Qt::TextSelectableByMouse);

  m_pEmptyNote = new QLabel(this);
  m_pEmptyNote->setWordWrap(true);
  m_pEmptyNote->setContentsMargins(0, 4, 0, 0);
  m_pEmptyNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_pEmptyNote->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 0, 20, 4);
  layout->setSpacing(4);
  layout->addWidget(m_pEmptyNote);
  layout->addWidget(m_pTabs, 1);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(m_pFind);
  row->addWidget(m_pSearch);
  row->addWidget(m_pProperties);
  row->addWidget(m_pExport);
  row->addStretch();
  row->addWidget(m_pTotals);
  layout->addLayout(row);

  ui::CFileTreeCtrl* tree = m_pContainer->Tree();
  ui::CFileListCtrl* list = m_pContainer->List();
  // Ticks can change in the tree or in the list, and either one triggers a fresh count over the
  // whole tree.
  connect(tree, &ui::CFileTreeCtrl::CheckStatesChanged, this, [this] { UpdateStatus(); });
  connect(list, &ui::CFileListCtrl::CheckStatesChanged, this, [this] { UpdateStatus(); });
  connect(list, &ui::CFileListCtrl::CommandRequested, this, [this](int command, CFileNode*) { OnCommand(command); });
  connect(m_pTabs, &ui::CTabCtrlPlus::TabsChanged, this, [this] {
    UpdateStatus();
    m_pContainer->Tree()->RefreshCheckImages();
  });
  // The tree's own menu: the properties of the folder under the mouse.
  tree->Tree()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree->Tree(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    ui::CTreeCtrlPlus* view = m_pContainer->Tree()->Tree();
    const QModelIndex item = view->indexAt(pos);
    if (!item.isValid()) return;
    // kCmdTreeProperties reads the tree's current item, so the folder under the mouse must become
    // current first; otherwise the properties of the folder chosen before would appear.
    view->setCurrentIndex(item);
    QMenu menu(this);
    QAction* properties = menu.addAction(ui::LoadString(ui::kStrProperties));
    // exec returns null when the menu is dismissed, which does not match the action, so nothing
    // happens then.
    if (menu.exec(view->viewport()->mapToGlobal(pos)) == properties) OnCommand(kCmdTreeProperties);
  });

  setFocusProxy(list);
  CFileSelectController::GetInstance().SetPage(this);
  SetFileTree(nullptr);
}

CFileSelectPage::~CFileSelectPage() {
  CFileSelectController& controller = CFileSelectController::GetInstance();
  // Only the page still registered may clear the pointer; a newer page stays connected.
  if (controller.Page() == this) controller.SetPage(nullptr);
}

ui::CButtonPlus* CFileSelectPage::Button(int command) const {
  switch (command) {
    case kCmdFind: return m_pFind;
    case kCmdSearch: return m_pSearch;
    case kCmdProperties: return m_pProperties;
    case kCmdExport: return m_pExport;
    default: return nullptr;
  }
}

// The controller calls this with null before it deletes a tree and with the new root afterwards.
// Null is a full state of its own: no device, totals of zero and no note.
void CFileSelectPage::SetFileTree(CFileSystemNode* root) {
  ui::CFileListCtrl* list = m_pContainer->List();
  list->ResetItems();
  m_pRoot = root;
  list->SetDevice(root != nullptr ? CFileSelectController::GetInstance().GetSourceDevice() : nullptr);
  list->SetRootNode(root);
  m_pContainer->Tree()->SetRootNode(root);
  FileTreeStatistics stats{};
  if (root != nullptr) root->GetStatistics(&stats);
  m_strTotal = SizeAndCount(kStrTotal, stats.u64TotalSize, stats.dwFiles);
  m_strSelected = ui::LoadString(kStrNothingSelected);
  m_pTotals->setText(m_strTotal + QStringLiteral("\n") + m_strSelected);
  // A volume that lacks member disks may lack every file: the page says why it is empty for as
  // long as it is, not only in the box that comes when it is shown.
  const QString missing =
      root != nullptr && stats.dwFiles == 0 ? MissingMembersParagraph(CFileSelectController::GetInstance().GetSourceDevice())
                                            : QString();
  m_pEmptyNote->setText(missing.isEmpty() ? QString() : ui::LoadString(kStrNoFilesFound) + QLatin1Char(' ') + missing);
  // Next tells by this visibility whether the page explains its emptiness. It asks isHidden, which
  // reports the note's own state even while the page around it is not shown. A tree empty for
  // another reason has no note, and Next then gives its general request.
  m_pEmptyNote->setVisible(!missing.isEmpty());
  UpdateCommandButtons();
}

void CFileSelectPage::UpdateCommandButtons() {
  // Only the full scans keep a recovery state to pack.
  m_pExport->setVisible(KeepsWizardState(CFileSelectController::GetInstance().GetMode()));
}

void CFileSelectPage::showEvent(QShowEvent* event) {
  // The mode can differ from the one in force when the tree was set, so the export button is
  // decided again each time the page appears.
  UpdateCommandButtons();
  CWizardPage::showEvent(event);
}

void CFileSelectPage::UpdateStatus() {
  FileTreeStatistics stats{};
  if (m_pRoot != nullptr) m_pRoot->GetStatistics(&stats);
  m_strTotal = SizeAndCount(kStrTotal, stats.u64TotalSize, stats.dwFiles);
  m_strSelected = SizeAndCount(kStrSelected, stats.u64CheckedSize, stats.dwCheckedFiles);
  m_pTotals->setText(m_strTotal + QStringLiteral("\n") + m_strSelected);
  update();
}

CFileNode* CFileSelectPage::ChosenRow() const {
  // The grid of the Thumbnail mode selects as the list does: the selected file in both, so
  // that Recovery never takes another file than the one the user chose.
  return m_pContainer->List()->SelectedNode();
}

// The one place where commands arrive, from the buttons, the list and the tree's menu alike.
// Unknown numbers are ignored. The two properties commands differ in their subject: one takes the
// tree's current folder, the other the row selected in the list.
void CFileSelectPage::OnCommand(int command) {
  ui::CFileListCtrl* list = m_pContainer->List();
  ui::CFileTreeCtrl* tree = m_pContainer->Tree();
  switch (command) {
    case kCmdFind: {
      if (m_pRoot == nullptr) return;
      ui::CFindFileDlg find(m_pRoot, list, window());
      find.exec();
      break;
    }
    case kCmdSearch: Search(); break;
    case kCmdOpen:
    case kCmdPreview:
      ui::PreviewFile(window(), list->SelectedNode(), CFileSelectController::GetInstance().GetSourceDevice());
      break;
    case kCmdExport: Export(); break;
    case kCmdTreeProperties: {
      CFileNode* node = tree->Model()->NodeOf(tree->Tree()->currentIndex());
      if (node != nullptr) ui::CPropertiesDlg::ShowFor(node, window());
      break;
    }
    case kCmdProperties: {
      CFileNode* node = ChosenRow();
      if (node != nullptr) ui::CPropertiesDlg::ShowFor(node, window());
      break;
    }
    case kCmdRecover: QuickRecover(); break;
    default: break;
  }
}

void CFileSelectPage::Search() {
  if (m_pRoot == nullptr) return;
  ui::CFileListCtrl* list = m_pContainer->List();
  ui::CFileTreeCtrl* tree = m_pContainer->Tree();
  // The search begins in the folder the list is showing, or at the root when the list has none.
  CFileNode* start = tree->Model()->NodeOf(list->FolderItem());
  if (start == nullptr) start = m_pRoot;
  // The results live only as long as this call; what outlasts the dialog is the ticks it set in
  // the nodes.
  ui::SearchResultList results;
  ui::CSearchFileDlg search(start, m_pRoot, &results, window());
  search.exec();
  // A search may have ticked what it found.
  tree->RefreshCheckImages();
  list->RefreshChecks();
  UpdateStatus();
}

// Recovers the one selected row, whatever is ticked. The checks run in order: a target path, the
// question about the source drive, then the free space; nothing is written until all have passed.
void CFileSelectPage::QuickRecover() {
  CFileNode* node = ChosenRow();
  IFileProperties* props = node != nullptr ? node->GetProperties() : nullptr;
  if (props == nullptr) {
    ui::ShowMessageId(this, kStrSelectFileToRecover, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return;
  }
  const QString name = QString::fromUtf8(props->GetName() != nullptr ? props->GetName() : "");
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A name without a dot is its own "extension", as the filter has always shown it.
  const QString extension = dot >= 0 ? name.mid(dot) : name;
  // For "photo.jpg" the dot is at 5, the extension is ".jpg" and the filter begins "JPG (*.jpg)";
  // for "README" it begins "README (*README)". All three texts go into a single arg call, so a
  // "%1" inside a file name is not taken for a placeholder.
  const QString filter = QStringLiteral("%1 (*%2);;%3 (*)")
                             .arg(extension.mid(dot >= 0 ? 1 : 0).toUpper(), extension, ui::LoadString(kStrAllFiles));
  const QString path = ui::AskForPath({nullptr, ui::FileDialogKind::kSaveFile, QString(),
                                       QDir::home().filePath(name), filter});
  if (path.isEmpty()) return;
  const QByteArray target = path.toUtf8();
  // The check also answers TRUE when it cannot tell where the target lies, so the question appears
  // then too. Writing to the source can overwrite data that is still to be recovered.
  if (IsDestinationOnSource(target.constData()) &&
      ui::ShowMessageId(nullptr, kStrSameDrive, ui::MessageButtons::kYesNo, ui::MessageIcon::kExclamation) !=
          ui::kIdYes)
    return;
  // Encrypted files become their backup stream on any file system: no target type is refused.
  IStorageDevice* device = CFileSelectController::GetInstance().GetSourceDevice();
  // The source's size caps the estimate, since a damaged record may claim any length: 2048 sectors
  // allow 1048576 bytes. Without a device there is no cap.
  const uint64_t sourceBytes = device != nullptr ? device->GetSectorCount() * 512 : UINT64_MAX;
  const uint64_t needed = FileDataBytes(node, sourceBytes);
  // Unknown free space comes back as 0, so a file that needs any bytes is refused, while one that
  // needs none goes through. A file that fits exactly passes as well.
  const uint64_t free = DestinationFreeSpace(QFileInfo(path).absolutePath());
  if (needed > free) {
    ui::ShowMessageId(this, kStrNoSpace, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
    return;
  }
  CRBClickRecoverFileDlg dialog(device, node, path, window());
  dialog.Run();
  // A cancelled file is only a piece of it: it goes. A failed one keeps every byte it got.
  if (dialog.IsCancelled()) QFile::remove(path);
}

QString DefaultExportName(RecoveryMode mode) {
  // Date and time come from one reading of the clock, so they cannot fall on either side of
  // midnight.
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  // At 9:07 the name ends in "_09_07_VMR_CR.rsf" for kComplete and in "_09_07_VMR_PR.rsf" for any
  // other mode. The padded fields, year first, make the names of one mode sort by time; two
  // exports within a minute are offered the same name.
  return QString::asprintf("%04d-%02d-%02d_%02d_%02d_VMR%s.rsf", d.year(), d.month(), d.day(), t.hour(),
                           t.minute(), mode == RecoveryMode::kComplete ? "_CR" : "_PR");
}

QString ExportPathWithExtension(const QString& path) {
  // The match is exact and needs something before the extension: "state" becomes "state.rsf",
  // "state.RSF" becomes "state.RSF.rsf", and a path of just ".rsf" gets a second one.
  if (path.size() > 4 && path.endsWith(QStringLiteral(".rsf"), Qt::CaseSensitive)) return path;
  return path + QStringLiteral(".rsf");
}

void CFileSelectPage::Export() {
  const RecoveryMode mode = CFileSelectController::GetInstance().GetMode();
  // The button is hidden in these modes; this stops the command if it comes by another way.
  if (!KeepsWizardState(mode)) return;
  QString filter = ui::LoadString(ui::kStrStateFileFilter);
  // Only the part before the first bar is used as the filter. A text without a bar is kept whole,
  // because left returns the entire string for -1.
  filter = filter.left(filter.indexOf(QLatin1Char('|')));
  // A new name is what an export is for: the chooser does not ask for an existing file.
  const QString chosen = ui::AskForPath({this, ui::FileDialogKind::kSaveFile, QString(),
                                         QDir::home().filePath(DefaultExportName(mode)), filter});
  if (chosen.isEmpty()) return;
  const QByteArray path = ExportPathWithExtension(chosen).toUtf8();
  BOOL packed = FALSE;
  try {
    // The callback shows the package's messages over this page. It holds `this`, which is sound
    // because the package does not outlive the try block.
    CRecoveryStatePackage package(TRUE, [this](const char* text) {
      ui::ShowMessage(this, QString::fromUtf8(text), ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    });
    packed = package.Pack(path.constData());
  } catch (const std::exception& e) {
    // An exception ends up as the same failure message that a FALSE from Pack gives; its reason
    // goes to the log alone.
    LogError("Export of the recovery state failed: %s", e.what());
    packed = FALSE;
  }
  ui::ShowMessageId(this, packed ? kStrExported : kStrExportFailed, ui::MessageButtons::kOk,
                    ui::MessageIcon::kInformation);
}

}  // namespace app
