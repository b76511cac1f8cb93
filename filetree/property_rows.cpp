/*
 * Turns file nodes and partition candidates into property rows for display. The two Describe
 * functions start from an empty row set, let the described object append its own rows, then add
 * what only the caller's context knows. Null input yields an empty set rather than an error.
 */
#include "filetree/property_rows.h"

#include <memory>

#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"

namespace {

constexpr int kPropertyDeleted = 360, kPropertyLost = 361, kPropertyCrossLink = 362, kPropertyTemp = 363;

}  // namespace

void CPropertyRows::AddFileStateRows(WORD state) {
  Add(kPropertyDeleted, YesNoValue(state & kFileStateDeleted));
  Add(kPropertyLost, YesNoValue(state & kFileStateLost));
  Add(kPropertyCrossLink, YesNoValue(state & kFileStateCrossLink));
  Add(kPropertyTemp, YesNoValue(state & kFileStateTemp));
}

// The run list is created for this call and freed on return; without one the layout row is left
// out.
void CPropertyRows::AddRunLayout(IFileProperties* properties, int64_t startOffset) {
  std::unique_ptr<IDataRunList> runs(properties->CreateDataRunList());
  if (runs) Add(kPropertyLayout, TextValue(FormatRunLayout(runs.get(), startOffset)));
}

std::string FormatRunLayout(IDataRunList* runs, int64_t startOffset) {
  std::string text;
  for (size_t i = 0; runs != nullptr && i < runs->GetRunCount(); ++i) {
    const DataRun& run = runs->RunAt(i);
    if (i != 0) text += " - ";
    // A negative start marks a sparse run and must not be shifted into a plausible sector: with
    // startOffset 63, runs (100, 8) and (-1, 4) give "163: 8 - -1: 4."
    const int64_t start = run.start < 0 ? run.start : run.start + startOffset;
    text += std::to_string(start) + ": " + std::to_string(run.length);
  }
  // A null or empty list still yields ".".
  return text + '.';
}

CPropertyRows DescribeFileNode(CFileNode* node) {
  CPropertyRows rows;
  IFileProperties* properties = node != nullptr ? node->GetProperties() : nullptr;
  if (properties == nullptr) return rows;
  properties->AppendPropertyRows(node, rows);
  if (node->IsFileSystemNode()) {
    uint64_t base = 0;
    int sectorsPerCluster = 0;
    node->GetClusterGeometry(&base, &sectorsPerCluster);
    // Prepended one after the other, so sectors per cluster ends up ahead of the start sector.
    rows.Prepend(kPropertyStartSector, DecimalValue(base));
    rows.Prepend(kPropertySectorsPerCluster, DecimalValue(sectorsPerCluster));
  }
  return rows;
}

CPropertyRows DescribePartition(const CSearchedPartitionInfo* candidate, const uint64_t* range) {
  CPropertyRows rows;
  // The candidate wins when both are given; range is read as two values, start then sector count.
  if (candidate != nullptr) {
    candidate->AppendPropertyRows(rows);
  } else if (range != nullptr) {
    rows.Add(kPropertyStartSector, DecimalValue(range[0]));
    rows.AddLiteral("Total Sector", DecimalValue(range[1]));
  }
  return rows;
}
