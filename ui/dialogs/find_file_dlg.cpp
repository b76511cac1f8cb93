/*
 * Each press of Find Next runs a single search step from the current selection and leaves its
 * position in the list and tree selections, so the next press continues from there. OnFindNext
 * turns the boxes into a matcher, and FindNext tries the rows below the selection, then the other
 * folders in tree order, then the list from its top. m_pStartNode marks where a round ends, while
 * m_bSearched tells a round that has had a hit from one that has had none. Both a finished round
 * and a failed one show a message and close the dialog.
 */
#include "ui/dialogs/find_file_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <string>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/wildcard.h"
#include "ui/base/message_box.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/dialogs/disk_image_banner.h"
#include "ui/dialogs/search_criteria.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_tree_ctrl.h"

namespace ui {
namespace {

constexpr unsigned kTxtFindByName = 162;
constexpr unsigned kTxtNoMoreFiles = 61217;
constexpr unsigned kTxtNoFiles = 61218;
constexpr unsigned kTxtFindName = kTemplateText + 2500;
constexpr unsigned kTxtMatchCase = kTemplateText + 2501;
constexpr unsigned kTxtWholeWord = kTemplateText + 2502;
constexpr unsigned kTxtFindNext = kTemplateText + 2503;
constexpr unsigned kTxtClose = kTemplateText + 2504;
constexpr int kMaxMaskCharacters = 256;

// A node without properties counts as no file, so callers may pass null or an unfilled node.
// Folders are left out here, which means a folder whose name fits the mask is never a hit.
bool IsFile(CFileNode* node) {
  IFileProperties* properties = node != nullptr ? node->GetProperties() : nullptr;
  return properties != nullptr && !(properties->GetAttributes() & kFileAttributeDirectory);
}

}  // namespace

CFindFileDlg::CFindFileDlg(CFileSystemNode* root, CFileListCtrl* fileList, QWidget* parent)
    : CSearchSuperDlg(parent), m_pRoot(root), m_pFileList(fileList) {
  setWindowTitle(LoadString(kTxtFindByName));
  auto* label = new QLabel(LoadString(kTxtFindName), this);
  m_pMask = new QLineEdit(this);
  m_pMask->setObjectName(QStringLiteral("1100"));
  m_pMask->setMaxLength(kMaxMaskCharacters);
  m_pMask->setMinimumWidth(m_pMask->fontMetrics().averageCharWidth() * 28);
  label->setBuddy(m_pMask);
  m_pMatchCase = new QCheckBox(LoadString(kTxtMatchCase), this);
  m_pMatchCase->setObjectName(QStringLiteral("1101"));
  m_pWholeWord = new QCheckBox(LoadString(kTxtWholeWord), this);
  m_pWholeWord->setObjectName(QStringLiteral("1102"));
  const QString findNext = LoadString(kTxtFindNext);
  const QString close = LoadString(kTxtClose);
  QFont bold = font();
  bold.setBold(true);
  // Both captions are measured in bold and the wider one sets the width passed for both buttons,
  // so neither is cut when drawn bold.
  const int width =
      std::max(QFontMetrics(bold).horizontalAdvance(findNext), QFontMetrics(bold).horizontalAdvance(close));
  m_pFindNext = MakeWizardButton(1103, findNext, this, width);
  m_pClose = MakeWizardButton(2, close, this, width);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setHorizontalSpacing(8);
  layout->setVerticalSpacing(8);
  layout->addWidget(label, 0, 0);
  layout->addWidget(m_pMask, 0, 1, 1, 2);
  layout->addWidget(m_pFindNext, 0, 3);
  layout->addWidget(m_pMatchCase, 1, 1);
  layout->addWidget(m_pWholeWord, 1, 2);
  layout->addWidget(m_pClose, 1, 3);
  layout->setColumnStretch(2, 1);
  // The dialog is held at the size its layout asks for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_pFindNext, &QAbstractButton::clicked, this, [this] { OnFindNext(); });
  connect(m_pClose, &QAbstractButton::clicked, this, [this] { reject(); });
  m_pMask->setFocus();
}

void CFindFileDlg::OnFindNext() {
  // An empty box searches for every file. The mask is therefore never empty below, which the
  // comparison with m_strLastMask relies on.
  const QString mask = m_pMask->text().isEmpty() ? QStringLiteral("*") : m_pMask->text();
  const std::string pattern = mask.toStdString();
  // A mask with a character that no name may hold, such as "a:b", cannot match, so it ends like a
  // search without hits and the tree is not walked.
  if (!IsValidSearchName(pattern, true)) {
    ShowMessageId(this, kTxtNoFiles, MessageButtons::kOk, MessageIcon::kInformation);
    reject();
    return;
  }
  const bool matchCase = m_pMatchCase->isChecked();
  const bool wholeWord = m_pWholeWord->isChecked();
  const CFileNameMatcher matcher(pattern, matchCase, wholeWord, CFileNameMatcher::kFindName);
  const int result = FindNext(matcher);
  // Only kFound goes on past this point. The other two results differ just in the message: one
  // says there are no more files, the other that there are none.
  if (result == kRoundDone || result == kNotFound) {
    ShowMessageId(this, result == kRoundDone ? kTxtNoMoreFiles : kTxtNoFiles, MessageButtons::kOk,
                  MessageIcon::kInformation);
    reject();
    return;
  }
  if (m_pStartNode == nullptr) m_pStartNode = CurrentListNode();
  // A new mask or new options begin a new round at the file just found.
  if (mask != m_strLastMask || matchCase != m_bLastMatchCase || wholeWord != m_bLastWholeWord) {
    // m_strLastMask starts empty and the mask never is, so the first hit always comes through here
    // and makes itself the start of the round.
    m_strLastMask = mask;
    m_bLastMatchCase = matchCase;
    m_bLastWholeWord = wholeWord;
    m_pStartNode = CurrentListNode();
  }
  // Set only after a hit. From now on, meeting the start file again means the round is complete
  // rather than that nothing was found.
  m_bSearched = true;
}

int CFindFileDlg::SelectedRow() const {
  if (m_pFileList == nullptr) return -1;
  const QModelIndexList rows = m_pFileList->List()->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

CFileNode* CFindFileDlg::CurrentListNode() const {
  if (m_pFileList == nullptr || m_pFileList->Model()->rowCount() == 0) return nullptr;
  // With nothing selected the first row stands in, so a list with rows always gives a node to
  // begin a round at.
  return m_pFileList->Model()->NodeAt(std::max(SelectedRow(), 0));
}

int CFindFileDlg::FindInFileList(const CFileNameMatcher& matcher, bool fromNext) {
  if (m_pFileList == nullptr) return kNotFound;
  CFileListModel* rows = m_pFileList->Model();
  const int count = rows->rowCount();
  if (count == 0) return kNotFound;
  int row = SelectedRow();
  // With row 2 selected the search begins at row 3, or at row 2 without fromNext. With no
  // selection SelectedRow gives -1, so both ways begin at row 0.
  if (fromNext) ++row;
  row = std::max(row, 0);
  for (; row < count; ++row) {
    CFileNode* node = rows->NodeAt(row);
    if (IsFile(node) && MatchNodeName(node, matcher)) {
      m_pFileList->LocateNode(node);
      // The start file is selected even when it closes the round. Before the first hit it still
      // counts as found, because a first search that wraps round may have the start file as its
      // only match.
      return node == m_pStartNode && m_bSearched ? kRoundDone : kFound;
    }
    // The round also ends at a start file that does not match; otherwise the search would run past
    // it and go over the same rows again.
    if (node == m_pStartNode) return kRoundDone;
  }
  return kNotFound;
}

int CFindFileDlg::FindNext(const CFileNameMatcher& matcher) {
  const int inList = FindInFileList(matcher, true);
  if (inList != kNotFound) return inList;
  // This must be taken before the tree walk, which changes the folder the list shows. It gives a
  // first search a place to stop when it wraps round.
  if (m_pStartNode == nullptr) m_pStartNode = CurrentListNode();

  CFileTreeCtrl* tree = m_pFileList != nullptr ? m_pFileList->Tree() : nullptr;
  if (tree != nullptr) {
    // Persistent indexes are used because selecting a folder may change the model, and a plain
    // QModelIndex does not survive that. The walk ends when it comes back to this item.
    const QPersistentModelIndex begin = tree->Tree()->currentIndex();
    CFileTreeModel* model = tree->Model();
    for (QModelIndex item = begin.isValid() ? NextTreeItem(begin) : QModelIndex(); item.isValid() && item != begin;
         item = NextTreeItem(item)) {
      // The folder's children are checked in the node tree first, so the view only moves to
      // folders that hold a match and does not flicker through the rest.
      CFileNode* folder = model->NodeOf(item);
      CFileNode* match = nullptr;
      for (CFileNode* child = folder != nullptr ? folder->GetFirstChild() : nullptr; child != nullptr && !match;
           child = child->GetNextSibling())
        if (IsFile(child) && MatchNodeName(child, matcher)) match = child;
      if (match == nullptr) continue;
      const QPersistentModelIndex kept = item;
      SelectTreeItem(item);
      const int result = FindInFileList(matcher, false);
      // Back at the round's first file: the list's own first rows are left.
      if (result == kRoundDone) break;
      if (result != kNotFound) return result;
      // The plain index may be stale after the selection, so the walk goes on from the persistent
      // copy.
      item = kept;
    }
  }
  // If no other folder had a match, the list still shows the folder where the search began, and
  // its upper rows come last. With row 3 of 5 selected, the first pass covered row 4 and this one
  // starts at row 0.
  if (m_pFileList != nullptr && m_pFileList->Model()->rowCount() > 0) {
    m_pFileList->LocateNode(m_pFileList->Model()->NodeAt(0));
    const int result = FindInFileList(matcher, false);
    if (result != kNotFound && result != kRoundDone) return result;
  }
  return m_bSearched ? kRoundDone : kNotFound;
}

QModelIndex CFindFileDlg::NextTreeItem(const QModelIndex& item) const {
  CFileTreeModel* model = m_pFileList->Tree()->Model();
  // Children come first, then the next sibling of the item or of its nearest ancestor that has
  // one. For A with child A1, followed by B, the order is A, A1, B and then A again.
  if (model->rowCount(item) > 0) return model->index(0, 0, item);
  for (QModelIndex above = item; above.isValid(); above = above.parent()) {
    const QModelIndex parent = above.parent();
    if (above.row() + 1 < model->rowCount(parent)) return model->index(above.row() + 1, 0, parent);
  }
  const QModelIndex first = model->index(0, 0);
  // A lone item without children would be its own successor. An invalid index is returned instead,
  // which ends the caller's loop.
  if (!first.isValid() || first == item) return {};
  if (model->rowCount(first) == 0 && model->rowCount() < 2) return {};
  return first;
}

// FindNext searches the file list right after this call, so it relies on the list showing the
// newly selected folder by then.
void CFindFileDlg::SelectTreeItem(const QModelIndex& item) {
  CTreeCtrlPlus* view = m_pFileList->Tree()->Tree();
  // A folder too deep to be opened in the view is still selected, without scrolling.
  if (!view->SelectNode(m_pFileList->Tree()->Model()->NodeOf(item))) view->setCurrentIndex(item);
}

void CFindFileDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused push button, and Find Next everywhere else (the name box too).
  if (!HandleSearchDialogKey(this, event, [this] { OnFindNext(); }, kHelpTopic)) CSearchSuperDlg::keyPressEvent(event);
}

}  // namespace ui
