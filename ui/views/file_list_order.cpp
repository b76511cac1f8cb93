#include "ui/views/file_list_order.h"

#include <algorithm>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "platform/memory.h"

namespace ui {
namespace {

enum : int { kName = 0, kSize, kType, kModified, kCreated, kAccessed, kColumnCount };

bool IsText(int column) { return column == kName || column == kType; }

uint64_t NumberOf(IFileProperties* p, int column) {
  if (column == kSize) return p->GetSize();
  FILETIME time{};
  if (column == kModified)
    p->GetModificationTime(&time);
  else if (column == kCreated)
    p->GetCreationTime(&time);
  else
    p->GetLastAccessTime(&time);
  return platform::FileTimeToU64(time);
}

}  // namespace

void CFileListOrder::Reset() {
  m_Records.clear();
  m_Without.clear();
  m_LongKeys.clear();
  m_Folded = CFoldedNames();
  m_iColumn = -1;
}

void CFileListOrder::Release() { *this = CFileListOrder(); }

void CFileListOrder::Read(const std::vector<CFileNode*>& rows, int column, int mask) {
  Reset();
  if (m_Records.capacity() < rows.size()) {
    std::vector<Record> room;
    room.reserve(rows.size());
    platform::MapInPages(room.data(), rows.size() * sizeof(Record));
    m_Records.swap(room);
  }
  // The nodes and their properties lie all over the heap: the ones a few rows ahead are
  // asked for early, so that their cache misses overlap instead of coming one by one.
  constexpr size_t kNodesAhead = 16;
  constexpr size_t kPropertiesAhead = 8;
  const size_t n = rows.size();
  for (size_t r = 0; r < n; ++r) {
    if (r + kNodesAhead < n) __builtin_prefetch(rows[r + kNodesAhead]);
    if (r + kPropertiesAhead < n) __builtin_prefetch(rows[r + kPropertiesAhead]->GetProperties());
    CFileNode* node = rows[r];
    IFileProperties* p = node->GetProperties();
    if (p == nullptr || !(p->GetValidMask() & mask)) {
      m_Without.push_back(node);
      continue;
    }
    Record record{0, 0, node, static_cast<uint32_t>(r), 0};
    if (IsText(column)) {
      const char* name = p->GetName();
      const std::string_view key = m_Folded.Key(column == kName ? std::string_view(name) : FileExtension(name));
      record.first = FoldedPrefix(key);
      record.second = key.size() > 8 ? FoldedPrefix(key.substr(8)) : 0;
      if (key.size() > 16) {
        m_LongKeys.push_back(key.substr(16));
        record.longKey = static_cast<uint32_t>(m_LongKeys.size());
      }
    } else {
      record.first = NumberOf(p, column);
    }
    m_Records.push_back(record);
  }
  m_iColumn = column;
}

void CFileListOrder::Sort(std::vector<CFileNode*>& rows, int column, bool descending, int mask) {
  if (column < 0 || column >= kColumnCount || rows.empty()) return;
  // The records are in the order shown when this column was sorted last, with the rows
  // without a value after them: then only the rows need numbering again.
  if (column == m_iColumn && m_Records.size() + m_Without.size() == rows.size()) {
    for (size_t r = 0; r < m_Records.size(); ++r) m_Records[r].row = static_cast<uint32_t>(r);
  } else {
    Read(rows, column, mask);
  }

  if (IsText(column)) {
    // Pairs alike in their first sixteen bytes: two keys that end there are equal (a key
    // holds no zero byte, so both have the same length), a key that ends there sorts
    // before a longer one, and two longer ones by the rest.
    auto rest = [this](const Record& a, const Record& b) {
      if (a.longKey == 0 || b.longKey == 0) return static_cast<int>(a.longKey != 0) - static_cast<int>(b.longKey != 0);
      return CompareFolded(m_LongKeys[a.longKey - 1], m_LongKeys[b.longKey - 1]);
    };
    if (descending)
      std::sort(m_Records.begin(), m_Records.end(), [&rest](const Record& a, const Record& b) {
        if (a.first != b.first) return a.first > b.first;
        if (a.second != b.second) return a.second > b.second;
        const int c = rest(a, b);
        return c != 0 ? c > 0 : a.row < b.row;
      });
    else
      std::sort(m_Records.begin(), m_Records.end(), [&rest](const Record& a, const Record& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        const int c = rest(a, b);
        return c != 0 ? c < 0 : a.row < b.row;
      });
  } else if (descending) {
    std::sort(m_Records.begin(), m_Records.end(), [](const Record& a, const Record& b) {
      return a.first != b.first ? a.first > b.first : a.row < b.row;
    });
  } else {
    std::sort(m_Records.begin(), m_Records.end(), [](const Record& a, const Record& b) {
      return a.first != b.first ? a.first < b.first : a.row < b.row;
    });
  }

  size_t next = 0;
  for (const Record& record : m_Records) rows[next++] = record.node;
  for (CFileNode* node : m_Without) rows[next++] = node;
}

}  // namespace ui
