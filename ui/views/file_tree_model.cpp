/*
 * Serves a tree of engine nodes to Qt views, reading a folder's children only when something asks
 * for them. FoldersOf does the reading and fills two caches: m_Listed holds a folder's subfolders
 * in display order, and m_Row holds a subfolder's place in that order. index and rowCount go down
 * the tree through FoldersOf, while parent goes up through m_Row and lists nothing. Cached lists
 * stay as they are until SetRoot clears them, so a change to the nodes' structure shows only after
 * that.
 */
#include "ui/views/file_tree_model.h"

#include <algorithm>
#include <string>
#include <utility>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ui/views/name_order.h"
#include "ui/views/view_pictures.h"

namespace ui {
namespace {

// A null node or one without properties counts as no folder, so it gets no row.
bool IsFolder(CFileNode* node) {
  IFileProperties* p = node != nullptr ? node->GetProperties() : nullptr;
  return p != nullptr && (p->GetAttributes() & kFileAttributeDirectory) != 0;
}

WORD StateOf(CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  return p != nullptr ? p->GetFileState() : 0;
}

}  // namespace

CFileTreeModel::CFileTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Indexes carry raw node pointers and both caches are keyed by node address, so the reset must
// enclose the swap: views drop their old indexes, and no entry of the former tree can match a new
// node.
void CFileTreeModel::SetRoot(CFileSystemNode* root) {
  beginResetModel();
  m_pRoot = root;
  m_Listed.clear();
  m_Row.clear();
  endResetModel();
}

CFileNode* CFileTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<CFileNode*>(index.internalPointer()) : nullptr;
}

int CFileTreeModel::ImageOf(CFileNode* node) { return ImageOfState(StateOf(node), node->IsFileSystemNode()); }

// The order of the tests decides when several apply: a deleted file-system root gets the deleted
// picture, not the drive.
int CFileTreeModel::ImageOfState(WORD state, bool fileSystemNode) {
  if (state & kFileStateTemp) return kImageTempFolder;
  if (state & kStateCarvedFolder) return kImageUnknownFolder;
  if (state & kFileStateDeleted) return kImageDeletedFolder;
  if (fileSystemNode) return kImageDrive;
  return kImageFolder;
}

QString CFileTreeModel::TextOf(CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  QString text = p != nullptr ? QString::fromUtf8(p->GetName()) : QString();
  if (node->IsFileSystemNode()) {
    const char* own = static_cast<CFileSystemNode*>(node)->GetName();
    // A folder named "Volume" whose file system is called "Data" reads "Volume (Data)"; without an
    // own name it stays "Volume".
    if (own != nullptr && *own != '\0') text += QStringLiteral(" (") + QString::fromUtf8(own) + QLatin1Char(')');
  }
  return text;
}

// The node must not be null. The returned reference survives later insertions, because an
// unordered_map does not move its elements when it grows; only SetRoot ends it.
const CFileTreeModel::Folders& CFileTreeModel::FoldersOf(CFileNode* node) const {
  if (auto found = m_Listed.find(node); found != m_Listed.end()) return found->second;

  // The lists above come first (a view asks top-down anyway): whether this list is
  // sorted depends on them. Iterative, so no depth of tree can exhaust the stack.
  std::vector<CFileNode*> above;
  // Stops at the first listed folder, since its own ancestors were listed before it. For root > A
  // > B with nothing listed, asking for B collects A, then the root.
  for (CFileNode* a = node != m_pRoot ? node->GetParent() : nullptr; a != nullptr && !m_Listed.count(a);
       a = a != m_pRoot ? a->GetParent() : nullptr)
    above.push_back(a);
  // Going from the top down, each call finds its parent listed already, so the recursion is one
  // level deep.
  for (auto it = above.rbegin(); it != above.rend(); ++it) FoldersOf(*it);

  bool sorted = false;  // the top level keeps the root's order
  if (node != m_pRoot) {
    CFileNode* parent = node->GetParent();
    auto listed = parent != nullptr ? m_Listed.find(parent) : m_Listed.end();
    sorted = listed != m_Listed.end() && listed->second.sortedBelow;
  }

  Folders folders;
  // The root's own list is unsorted but the lists below it are sorted. A carved folder on the
  // first level is still sorted itself, yet passes false on, and everything deeper inherits that.
  folders.sortedBelow = node == m_pRoot || (sorted && !(StateOf(node) & kStateCarvedFolder));
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (IsFolder(c)) folders.children.push_back(c);
  if (sorted && folders.children.size() > 1) {
    // The keys are views into either texts or folded, so both must outlive the sort, and texts
    // must be complete before the first key is taken.
    CFoldedNames folded;
    std::vector<std::pair<std::string, CFileNode*>> texts;
    texts.reserve(folders.children.size());
    for (CFileNode* c : folders.children) texts.emplace_back(TextOf(c).toStdString(), c);
    std::vector<std::pair<std::string_view, CFileNode*>> keyed;
    keyed.reserve(texts.size());
    for (const auto& [text, c] : texts) keyed.emplace_back(folded.Key(text), c);
    // Stable, so that names equal after folding, such as "Docs" and "docs", keep their sibling
    // order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return CompareFolded(a.first, b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) folders.children[i] = keyed[i].second;
  }
  // Rows are recorded after sorting, because a row number is a place in the display order.
  for (size_t i = 0; i < folders.children.size(); ++i) m_Row[folders.children[i]] = static_cast<int>(i);
  return m_Listed.emplace(node, std::move(folders)).first->second;
}

// Lists nothing itself. That is enough for parent(), because FoldersOf lists a folder's ancestors
// before the folder, so the parent of an indexed node has its row already.
QModelIndex CFileTreeModel::IndexOfKnown(CFileNode* node) const {
  if (node == nullptr || node == m_pRoot) return {};
  auto row = m_Row.find(node);
  return row != m_Row.end() ? createIndex(row->second, 0, node) : QModelIndex();
}

QModelIndex CFileTreeModel::IndexOf(CFileNode* node) const {
  if (m_pRoot == nullptr || node == nullptr || node == m_pRoot) return {};
  std::vector<CFileNode*> path;
  CFileNode* n = node;
  for (; n != nullptr && n != m_pRoot; n = n->GetParent()) {
    if (!IsFolder(n)) return {};
    path.push_back(n);
  }
  // The climb ended at null instead of the root: the node belongs to another tree. Nothing has
  // been listed up to here.
  if (n != m_pRoot) return {};
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    CFileNode* parent = (*it)->GetParent();
    // Called for its side effect of filling m_Row.
    FoldersOf(parent);
    // A node whose parent link is not matched by the parent's children is not shown.
    if (!m_Row.count(*it)) return {};
  }
  return IndexOfKnown(node);
}

QModelIndex CFileTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (m_pRoot == nullptr || column != 0 || row < 0) return {};
  CFileNode* node = parent.isValid() ? NodeOf(parent) : m_pRoot;
  const Folders& folders = FoldersOf(node);
  if (static_cast<size_t>(row) >= folders.children.size()) return {};
  return createIndex(row, 0, folders.children[static_cast<size_t>(row)]);
}

QModelIndex CFileTreeModel::parent(const QModelIndex& child) const {
  CFileNode* node = NodeOf(child);
  return node != nullptr ? IndexOfKnown(node->GetParent()) : QModelIndex();
}

int CFileTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children. The invalid index has column -1 and so passes
  // on to the root.
  if (m_pRoot == nullptr || parent.column() > 0) return 0;
  return static_cast<int>(FoldersOf(parent.isValid() ? NodeOf(parent) : m_pRoot).children.size());
}

int CFileTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool CFileTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant CFileTreeModel::data(const QModelIndex& index, int role) const {
  CFileNode* node = NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return TextOf(node);
    case Qt::DecorationRole:
      return FolderStateIcon(ImageOf(node));
    case Qt::CheckStateRole: {
      // Unread while a worker writes them; nothing paints then.
      if (m_bChecksFrozen) return Qt::Unchecked;
      // The properties are not tested for null here, because an index is made only for nodes that
      // passed IsFolder, which requires them.
      const BYTE state = node->GetProperties()->GetCheckState();
      return state == kCheckChecked ? Qt::Checked : state == kCheckPartial ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    default:
      return {};
  }
}

Qt::ItemFlags CFileTreeModel::flags(const QModelIndex& index) const {
  // Not user-checkable: a tick goes through the tree control's toggle, never through
  // the delegate.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Visits listed folders only: a folder never listed has given out no child indexes that could need
// repainting. An invalid index starts at the root.
void CFileTreeModel::RefreshSubtree(const QModelIndex& index) {
  const QList<int> roles{Qt::CheckStateRole};
  if (index.isValid()) emit dataChanged(index, index, roles);
  std::vector<CFileNode*> pending{index.isValid() ? NodeOf(index) : m_pRoot};
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    auto listed = m_Listed.find(node);
    if (listed == m_Listed.end() || listed->second.children.empty()) continue;
    const QModelIndex parent = IndexOfKnown(node);
    const int last = static_cast<int>(listed->second.children.size()) - 1;
    // One signal covers all rows of a folder, as siblings form one unbroken range.
    emit dataChanged(this->index(0, 0, parent), this->index(last, 0, parent), roles);
    for (CFileNode* c : listed->second.children)
      if (m_Listed.count(c)) pending.push_back(c);
  }
}

void CFileTreeModel::RefreshAncestors(const QModelIndex& index) {
  const QList<int> roles{Qt::CheckStateRole};
  // Ends after the top-level folder, whose parent index is invalid.
  for (QModelIndex i = index; i.isValid(); i = i.parent()) emit dataChanged(i, i, roles);
}

void CFileTreeModel::RefreshAll() { RefreshSubtree({}); }

}  // namespace ui
