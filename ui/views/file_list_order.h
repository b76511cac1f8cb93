// The order of one folder's files by a column of the file list. In a folder of half a
// million files most of a sort's time went to reaching into every node for its value (a
// cache miss or two a file) and to fresh memory for the keys (a page fault every few
// thousand rows); so the nodes are read a few steps ahead, the keys go to one buffer that
// is kept from sort to sort, and sorting the same column again reuses its keys.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/views/name_order.h"

class CFileNode;

namespace ui {

class CFileListOrder {
 public:
  // Forgets the keys: another folder is shown. The buffers are kept for it.
  void Reset();
  // Forgets the keys and frees the buffers.
  void Release();

  // Reorders `rows`, the folder's files in the order shown now, by a column (name, size,
  // type, then the modification, creation and access times) whose value a node has when
  // its valid mask holds `mask`. Names and types compare with case (and accents) folded.
  // Rows that compare equal keep their order, and rows without the value come after all
  // others in the order they had, in either direction.
  void Sort(std::vector<CFileNode*>& rows, int column, bool descending, int mask);

 private:
  // What a sort moves: a name's or type's first sixteen folded bytes as two numbers (a
  // size or time in the first), the file, its row before the sort (which settles ties,
  // so that any sort gives the one stable order), and for a key longer than sixteen
  // bytes where the whole of it is kept.
  struct Record {
    uint64_t first;
    uint64_t second;
    CFileNode* node;
    uint32_t row;
    uint32_t longKey;  // 0 for a short key, else 1 + its index in m_LongKeys
  };

  // Reads the column's keys of the rows into m_Records and the rows without a value
  // into m_Without.
  void Read(const std::vector<CFileNode*>& rows, int column, int mask);

  std::vector<Record> m_Records;  // the rows with a value, in the order shown
  std::vector<CFileNode*> m_Without;
  std::vector<std::string_view> m_LongKeys;
  CFoldedNames m_Folded;  // the keys of names beyond ASCII
  int m_iColumn = -1;     // whose keys the records hold; -1 for none
};

}  // namespace ui
