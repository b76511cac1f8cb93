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
#include "ui/base/format.h"
#include "ui/base/strings.h"
#include "ui/views/name_order.h"
#include "ui/views/view_pictures.h"

namespace ui {
namespace {

constexpr unsigned kColumnCaption[CFileListModel::kColumnCount] = {323, 324, 325, 326, 327, 328};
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
  if (folder != nullptr) {
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (p != nullptr && !IsFolder(p)) m_Rows.push_back(c);
    }
  }
  endResetModel();
}

void CFileListModel::Clear() {
  beginResetModel();
  m_Rows.clear();
  m_Rows.reserve(kReservedRows);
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
  const int mask = MaskOf(column);
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList persistent = persistentIndexList();
  std::vector<CFileNode*> kept;
  kept.reserve(static_cast<size_t>(persistent.size()));
  for (const QModelIndex& i : persistent) kept.push_back(NodeAt(i.row()));

  // Rows without the value keep their order after all the others.
  std::vector<CFileNode*> without;
  auto has = [mask](CFileNode* n) { return (n->GetProperties()->GetValidMask() & mask) != 0; };
  size_t next = 0;
  if (column == kName || column == kType) {
    // The first sixteen folded bytes, compared as two numbers, decide most pairs without
    // reaching into the names again; names no longer than that are decided by them alone.
    struct Keyed {
      uint64_t head;
      uint64_t next;
      std::string_view key;
      CFileNode* node;
    };
    CFoldedNames folded;
    std::vector<Keyed> keyed;
    keyed.reserve(m_Rows.size());
    for (CFileNode* n : m_Rows) {
      if (!has(n)) {
        without.push_back(n);
        continue;
      }
      const char* name = n->GetProperties()->GetName();
      const std::string_view key = folded.Key(column == kName ? std::string_view(name) : FileExtension(name));
      keyed.push_back({FoldedPrefix(key), key.size() > 8 ? FoldedPrefix(key.substr(8)) : 0, key, n});
    }
    auto less = [](const Keyed& a, const Keyed& b) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
      if (a.key.size() <= 16 || b.key.size() <= 16) return a.key.size() < b.key.size();
      return CompareFolded(a.key.substr(16), b.key.substr(16)) < 0;
    };
    if (descending)
      std::stable_sort(keyed.begin(), keyed.end(), [&less](const Keyed& a, const Keyed& b) { return less(b, a); });
    else
      std::stable_sort(keyed.begin(), keyed.end(), less);
    for (const Keyed& k : keyed) m_Rows[next++] = k.node;
  } else {
    std::vector<std::pair<uint64_t, CFileNode*>> keyed;
    keyed.reserve(m_Rows.size());
    for (CFileNode* n : m_Rows) {
      if (!has(n)) {
        without.push_back(n);
        continue;
      }
      IFileProperties* p = n->GetProperties();
      keyed.emplace_back(column == kSize ? p->GetSize() : TimeOf(p, column), n);
    }
    if (descending)
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    else
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keyed) m_Rows[next++] = k.second;
  }
  for (CFileNode* n : without) m_Rows[next++] = n;

  if (!persistent.isEmpty()) {
    std::unordered_map<CFileNode*, int> rowOf;
    for (CFileNode* n : kept) rowOf.emplace(n, -1);
    for (size_t r = 0; r < m_Rows.size(); ++r)
      if (auto found = rowOf.find(m_Rows[r]); found != rowOf.end()) found->second = static_cast<int>(r);
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i)
      moved.push_back(index(rowOf[kept[static_cast<size_t>(i)]], persistent[i].column()));
    changePersistentIndexList(persistent, moved);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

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
      return p->GetCheckState() != kCheckUnchecked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
      return index.column() == kName ? QVariant(IconOf(node)) : QVariant();
    case Qt::ForegroundRole: {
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
