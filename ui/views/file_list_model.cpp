/*
 * Holds the files of one folder as a flat Qt model and answers a view's questions about them.
 * ShowFiles fills m_Rows with node pointers; from then on a model index is just a row and a
 * column, NodeAt turns the row into a node, and data() reads the node's properties afresh for the
 * role asked. Sort has m_Order rearrange m_Rows in place and then moves the persistent indexes, so
 * that a selection stays with its files. The keys in m_Order hold node pointers too, so they must
 * be dropped whenever the rows are.
 */
#include "ui/views/file_list_model.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "platform/memory.h"
#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/name_order.h"
#include "ui/views/view_pictures.h"

namespace ui {
namespace {

constexpr unsigned kColumnCaption[CFileListModel::kColumnCount] = {
    kStrColumnFileName, kStrColumnFileSize, kStrColumnFileType, kStrColumnModified, kStrColumnCreated, kStrColumnAccessed};
// Type shares the name's bit because its text is cut from the name.
constexpr int kColumnMask[CFileListModel::kColumnCount] = {
    kValidName, kValidSize, kValidName, kValidModificationTime, kValidCreationTime, kValidLastAccessTime};

bool IsFolder(IFileProperties* p) { return (p->GetAttributes() & kFileAttributeDirectory) != 0; }

uint64_t TimeOf(IFileProperties* p, int column) {
  FILETIME time{};
  if (column == CFileListModel::kModified)
    p->GetModificationTime(&time);
  else if (column == CFileListModel::kCreated)
    p->GetCreationTime(&time);
  else
    p->GetLastAccessTime(&time);
  return platform::FileTimeToU64(time);
}

}  // namespace

CFileListModel::CFileListModel(QObject* parent) : QAbstractItemModel(parent) { m_Rows.reserve(kReservedRows); }

int CFileListModel::MaskOf(int column) { return column >= 0 && column < kColumnCount ? kColumnMask[column] : 0; }

void CFileListModel::ShowFiles(CFileNode* folder) {
  beginResetModel();
  m_Rows.clear();
  // m_Order reuses its records when the column and the number of rows match the last sort. Without
  // this call, going from one folder of 200 files to another of 200 and sorting by the same column
  // would write the old folder's nodes into m_Rows.
  m_Order.Reset();
  if (folder != nullptr) {
    // Room for every child at once: growing step by step would copy the rows over and
    // over, each time into memory that faults in page by page.
    size_t children = 0;
    // Subfolders are counted too, so the number is an upper bound and the push_back calls below
    // never reallocate.
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) ++children;
    // clear() left the capacity alone: 2000 children fit in the 3000 slots reserved at the start,
    // while 5000 bring a new buffer and the old one is freed with `room`.
    if (children > m_Rows.capacity()) {
      std::vector<CFileNode*> room;
      room.reserve(children);
      platform::MapInPages(room.data(), children * sizeof(CFileNode*));
      m_Rows.swap(room);
    }
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      // Only nodes with properties get in, which is why data(), IconOf and TypeIcon use
      // GetProperties() without a null test.
      if (p != nullptr && !IsFolder(p)) m_Rows.push_back(c);
    }
  }
  endResetModel();
}

void CFileListModel::Clear() {
  beginResetModel();
  m_Rows.clear();
  m_Rows.reserve(kReservedRows);
  m_Order.Release();
  endResetModel();
}

CFileNode* CFileListModel::NodeAt(int row) const {
  return row >= 0 && static_cast<size_t>(row) < m_Rows.size() ? m_Rows[static_cast<size_t>(row)] : nullptr;
}

int CFileListModel::RowOf(CFileNode* node) const {
  if (node == nullptr) return -1;
  auto found = std::find(m_Rows.begin(), m_Rows.end(), node);
  return found != m_Rows.end() ? static_cast<int>(found - m_Rows.begin()) : -1;
}

QString CFileListModel::CellText(CFileNode* node, int column) {
  IFileProperties* p = node->GetProperties();
  if (p == nullptr || !(p->GetValidMask() & MaskOf(column))) return {};
  switch (column) {
    case kName:
      return QString::fromUtf8(p->GetName());
    case kSize:
      return QString::fromStdString(FormatByteSize(static_cast<int64_t>(p->GetSize())));
    case kType: {
      const std::string_view extension = FileExtension(p->GetName());
      return QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    }
    case kModified:
    case kCreated:
    case kAccessed:
      return QString::fromStdString(FormatFileTime(platform::U64ToFileTime(TimeOf(p, column))));
    default:
      return {};
  }
}

void CFileListModel::Sort(int column, bool descending) {
  if (column < 0 || column >= kColumnCount) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Taken after layoutAboutToBeChanged, since a listener may create persistent indexes in answer
  // to it, and before the sort, while a row number still leads to its old node.
  const QModelIndexList persistent = persistentIndexList();
  std::vector<CFileNode*> kept;
  kept.reserve(static_cast<size_t>(persistent.size()));
  for (const QModelIndex& i : persistent) kept.push_back(NodeAt(i.row()));

  m_Order.Sort(m_Rows, column, descending, MaskOf(column));

  if (!persistent.isEmpty()) {
    // Views hold a handful of rows (current, selected, pressed): a scan of the rows for
    // each is quicker than a table that every row is looked up in.
    constexpr qsizetype kScannedNodes = 32;
    std::unordered_map<CFileNode*, int> rowOf;
    if (persistent.size() <= kScannedNodes) {
      for (CFileNode* n : kept) rowOf.emplace(n, RowOf(n));
    } else {
      // Indexes of several columns in one row share a node, and emplace keeps a single entry for
      // it. The -1 is replaced in the one pass over m_Rows that follows.
      for (CFileNode* n : kept) rowOf.emplace(n, -1);
      for (size_t r = 0; r < m_Rows.size(); ++r)
        if (auto found = rowOf.find(m_Rows[r]); found != rowOf.end()) found->second = static_cast<int>(r);
    }
    // Built in the order of `persistent`, as changePersistentIndexList pairs the two lists by
    // position. A file that went from row 7 to row 2 turns index (7, 0) into (2, 0).
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i)
      moved.push_back(index(rowOf[kept[static_cast<size_t>(i)]], persistent[i].column()));
    changePersistentIndexList(persistent, moved);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Only the name column carries a check box, so one signal for that column, from row 0 to the last,
// covers every box.
void CFileListModel::RefreshChecks() {
  if (!m_Rows.empty())
    emit dataChanged(index(0, kName), index(static_cast<int>(m_Rows.size()) - 1, kName), {Qt::CheckStateRole});
}

void CFileListModel::RefreshRow(int row) {
  if (NodeAt(row) != nullptr) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

QModelIndex CFileListModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || static_cast<size_t>(row) >= m_Rows.size() || column < 0 || column >= kColumnCount)
    return {};
  // The index carries no pointer, just the position, so after Sort an index that is not persistent
  // names whichever file now stands in its row.
  return createIndex(row, column);
}

QModelIndex CFileListModel::parent(const QModelIndex&) const { return {}; }

int CFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QIcon CFileListModel::TypeIcon(CFileNode* node) const {
  IFileProperties* p = node->GetProperties();
  // The desktop's icon for the type, by extension only: nothing on disk is looked at.
  const std::string_view tail = FileExtension(p->GetName());
  const QString extension = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size())).toLower();
  // The first file of an extension pays for the shell query and later ones take the cached icon.
  // Lower case lets "A.JPG" and "b.jpg" share one entry, asked for as "file.jpg".
  auto plain = m_Icons.find(extension);
  if (plain == m_Icons.end()) {
    const QString probe = extension.isEmpty() ? QStringLiteral("file") : QStringLiteral("file.") + extension;
    plain = m_Icons.insert(extension, QueryShellFileInfo(probe, false).icon);
  }
  return *plain;
}

QIcon CFileListModel::IconOf(CFileNode* node) const {
  IFileProperties* p = node->GetProperties();
  if (!(p->GetFileState() & kFileStateDeleted)) return TypeIcon(node);
  const std::string_view tail = FileExtension(p->GetName());
  const QString extension = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size())).toLower();
  auto marked = m_MarkedIcons.find(extension);
  if (marked == m_MarkedIcons.end()) marked = m_MarkedIcons.insert(extension, WithDeletedMark(TypeIcon(node)));
  return *marked;
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const {
  CFileNode* node = NodeAt(index.row());
  if (node == nullptr || !index.isValid()) return {};
  IFileProperties* p = node->GetProperties();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(node, index.column());
    case Qt::ToolTipRole:
      // A name longer than its column is read whole here.
      return index.column() == kName ? QVariant(CellText(node, kName)) : QVariant();
    case Qt::CheckStateRole:
      if (index.column() != kName) return {};
      // Unread while a worker writes them; nothing paints then.
      if (m_bChecksFrozen) return Qt::Unchecked;
      // Any state other than kCheckUnchecked shows as a full tick; the list has no third state.
      return p->GetCheckState() != kCheckUnchecked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
      return index.column() == kName ? QVariant(IconOf(node)) : QVariant();
    case Qt::ForegroundRole: {
      // The column is not tested, so a coloured file has its whole row coloured. An invalid colour
      // returns nothing and leaves the view's own.
      const QColor colour = NameColour(p->GetAttributes());
      return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    default:
      return {};
  }
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return LoadString(kColumnCaption[section]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const {
  // Not user-checkable: a tick goes through the list control's toggle.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace ui
