// The Name/Value rows a properties list shows for a node of a rebuilt tree or for a
// found partition. Each file system describes its own rows; the interface only turns
// the string ids into its texts. Labels and fixed values are ids of the interface's
// string table (the engine holds no interface texts); names and numbers are text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

class CFileNode;
class CSearchedPartitionInfo;
class IDataRunList;
class IFileProperties;

// A label or value: the string table's text of `id`, or `text` itself when id is 0.
struct PropertyText {
  int id = 0;
  std::string text;  // UTF-8
  bool operator==(const PropertyText&) const = default;
};

struct PropertyEntry {
  PropertyText label;
  PropertyText value;
  bool operator==(const PropertyEntry&) const = default;
};

// Ids of the interface's string table that rows of more than one kind use.
inline constexpr int kPropertyStartSector = 352;
inline constexpr int kPropertySectorsPerCluster = 354;
inline constexpr int kPropertyName = 355;
inline constexpr int kPropertyYes = 366;
inline constexpr int kPropertyNo = 367;
inline constexpr int kPropertyLayout = 368;

inline PropertyText TextValue(std::string text) { return {0, std::move(text)}; }
inline PropertyText DecimalValue(int64_t v) { return TextValue(std::to_string(v)); }
inline PropertyText DecimalValue(uint64_t v) { return TextValue(std::to_string(v)); }
inline PropertyText DecimalValue(int v) { return TextValue(std::to_string(v)); }
inline PropertyText DecimalValue(uint32_t v) { return TextValue(std::to_string(v)); }
inline PropertyText YesNoValue(bool set) { return {set ? kPropertyYes : kPropertyNo, {}}; }
// Evidence rows: "Yes" when the scan saw it, a dash when it did not.
inline PropertyText YesDashValue(bool set) { return set ? PropertyText{kPropertyYes, {}} : TextValue("-"); }

class CPropertyRows {
 public:
  void Add(int labelId, PropertyText value) { m_rows.push_back({{labelId, {}}, std::move(value)}); }
  // A label that is not in the string table: shown as it stands in every language.
  void AddLiteral(std::string label, PropertyText value) {
    m_rows.push_back({TextValue(std::move(label)), std::move(value)});
  }
  void Prepend(int labelId, PropertyText value) {
    m_rows.insert(m_rows.begin(), PropertyEntry{{labelId, {}}, std::move(value)});
  }
  // "Deleted", "Lost", "Cross Link" and "Temp" from the file-state bits.
  void AddFileStateRows(WORD state);
  // "Lay out" with the file's runs moved by `startOffset`; nothing when it has none.
  void AddRunLayout(IFileProperties* properties, int64_t startOffset);

  const std::vector<PropertyEntry>& Rows() const { return m_rows; }

 private:
  std::vector<PropertyEntry> m_rows;
};

// "start: length" per run, joined by " - " and ended by "."; every start moved by
// `startOffset` except a sparse run's (-1), which has no place to move. Null gives ".".
std::string FormatRunLayout(IDataRunList* runs, int64_t startOffset);

// The rows of a node in the order shown: its properties' own, below the geometry of a
// file-system root. Empty for a null node or one without properties.
CPropertyRows DescribeFileNode(CFileNode* node);
// The rows of a candidate, or without one of the range {start sector, sector count};
// empty with neither.
CPropertyRows DescribePartition(const CSearchedPartitionInfo* candidate, const uint64_t* range);
