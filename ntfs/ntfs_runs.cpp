/*
 * Turns the mapping pairs of non-resident NTFS attributes into run lists and uses those lists to
 * translate between VCNs, LCNs and device sectors. Pairs are validated before they are decoded. A
 * record's $DATA goes from CollectDataRuns through AppendAttributeRuns to AppendNTFSMappingPairs,
 * and the cluster size is derived from the collected runs. For extension records, the attribute
 * list is parsed first and each record number is then placed through MFT runs that the caller must
 * already have. Nothing is kept between calls, and appending functions leave earlier runs in the
 * caller's list.
 */
#include "ntfs/ntfs_runs.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/packed_data_runs.h"
#include "filetree/rs_data.h"
#include "ntfs/ntfs_attribute.h"
#include "platform/endian.h"

using platform::InBounds;
using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;

namespace {

// Size of an entry's fixed fields, from the type at 0 to the end of the attribute id; an optional
// name follows them.
constexpr uint32_t kAttributeListEntryMinimum = 0x1A;
// A file reference holds the record number in its low 48 bits and a sequence number in the high
// 16.
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
// Three 8-byte fields per run: LCN, length and VCN. It must change together with SaveNTFSRunList
// and LoadNTFSRunList.
constexpr size_t kStoredRunBytes = 24;

}  // namespace

// Invalid pairs leave the list empty, not with its former runs, because it is cleared before the
// check.
bool LoadNTFSRunsFromMappingPairs(NTFSRunList& runs, const BYTE* pairs, int length) {
  runs.DeleteAllRuns();
  if (!IsValidNTFSMappingPairs(pairs, length)) return false;
  DecodeNTFSDataRuns(pairs, length, runs);
  return true;
}

bool AppendNTFSMappingPairs(NTFSRunList& runs, const BYTE* pairs, int length, uint64_t startingVcn) {
  if (!IsValidNTFSMappingPairs(pairs, length)) return false;
  // Decoding goes into a separate list so that `runs` is still untouched if the range check below
  // refuses the pairs.
  NTFSRunList decoded;
  DecodeNTFSDataRuns(pairs, length, decoded);
  // VCNs are signed 64-bit on disk. A damaged starting VCN near the top would carry the
  // runs past it and around to the file's start, over clusters that hold other parts.
  constexpr uint64_t kLastVcn = INT64_MAX;
  // The first test keeps the subtraction from wrapping. With a starting VCN of kLastVcn - 10,
  // pairs covering 10 clusters pass and pairs covering 11 are refused.
  if (startingVcn > kLastVcn || GetNTFSRunTotalClusters(decoded) > kLastVcn - startingVcn) return false;
  for (NTFSRun run : decoded) {
    run.vcn += startingVcn;
    runs.Append(run);
  }
  return true;
}

// A linear search, so the list need not be sorted. Comparing the distance from the run's start
// avoids computing vcn + length, which could wrap. For a run at VCN 16 with length 8 and LCN 1000,
// VCN 19 gives 1003, while VCN 24 is already outside.
uint64_t NTFSRunVcnToLcn(const NTFSRunList& runs, uint64_t vcn) {
  for (const NTFSRun& r : runs)
    if (r.vcn <= vcn && vcn - r.vcn < r.length)
      return r.lcn < 0 ? kNTFSNoCluster : vcn - r.vcn + static_cast<uint64_t>(r.lcn);  // a hole has none
  return kNTFSNoCluster;
}

namespace {

const NTFSRun* RunHoldingLcn(const NTFSRunList& runs, uint64_t lcn) {
  for (const NTFSRun& r : runs) {
    // A hole's negative LCN becomes a number of at least 2^63 here, so ordinary cluster numbers
    // never fall inside a hole.
    const auto start = static_cast<uint64_t>(r.lcn);
    if (start <= lcn && lcn - start < r.length) return &r;
  }
  return nullptr;
}

}  // namespace

bool NTFSRunListContainsLcn(const NTFSRunList& runs, uint64_t lcn) {
  return RunHoldingLcn(runs, lcn) != nullptr;
}

// The inverse of NTFSRunVcnToLcn. If several runs hold the cluster, the first in list order
// decides.
uint64_t NTFSRunLcnToVcn(const NTFSRunList& runs, uint64_t lcn) {
  const NTFSRun* r = RunHoldingLcn(runs, lcn);
  return r ? lcn - static_cast<uint64_t>(r->lcn) + r->vcn : kNTFSNoCluster;
}

// Holes count too, so this is the length of the VCN range the runs describe, not the space they
// occupy on disk.
uint64_t GetNTFSRunTotalClusters(const NTFSRunList& runs) {
  uint64_t total = 0;
  for (const NTFSRun& r : runs) total += r.length;
  return total;
}

void SortNTFSRunsByVcn(NTFSRunList& runs) {
  // Stable, because lookups take the first run that matches: runs with equal VCNs must keep their
  // order for the answer to stay the same.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const NTFSRun& a, const NTFSRun& b) { return a.vcn < b.vcn; });
}

void CopyNTFSRuns(const NTFSRunList& from, NTFSRunList& to) {
  for (const NTFSRun& r : from) to.Append(r);
}

bool NTFSRunListsEqual(const NTFSRunList& a, const NTFSRunList& b) { return a.runs() == b.runs(); }

void SaveNTFSRunList(const NTFSRunList& runs, IRSData* writer) {
  if (!writer) return;
  rs::WriteU64(*writer, runs.size());
  for (const NTFSRun& r : runs) {
    rs::WriteI64(*writer, r.lcn);
    rs::WriteU64(*writer, r.length);
    rs::WriteU64(*writer, r.vcn);
  }
}

void LoadNTFSRunList(NTFSRunList& runs, IRSData* reader) {
  if (!reader) return;
  const uint64_t count = rs::ReadU64(*reader);
  // Dividing the remaining bytes avoids overflow in count * 24. With 100 bytes left, at most 4
  // runs are accepted.
  if (count > reader->GetSectionRemaining() / kStoredRunBytes)
    throw CRSException(CRSException::kDataMissing);
  for (uint64_t i = 0; i < count; ++i) {
    NTFSRun r;
    r.lcn = rs::ReadI64(*reader);
    r.length = rs::ReadU64(*reader);
    r.vcn = rs::ReadU64(*reader);
    runs.Append(r);
  }
}

// Places the runs from VCN 0 whatever starting VCN the attribute states; AppendAttributeRuns is
// the one that honours it.
bool DecodeAttributeRuns(const BYTE* attr, NTFSRunList& runs) {
  return AppendNTFSMappingPairs(runs, GetMappingPairs(attr), GetMappingPairsLength(attr), 0);
}

// Both outputs are optional. An attribute turned away by the first check leaves them as they were,
// so callers must initialise them.
void AppendAttributeRuns(const BYTE* attr, uint64_t* dataSize, uint64_t* startingVcn, NTFSRunList& runs) {
  if (!attr || IsAttributeNamed(attr) || !IsNTFSAttributeValid(attr, GetAttributeLength(attr))) return;
  if (startingVcn) *startingVcn = GetStartingVCN(attr);
  const BYTE* pairs = GetMappingPairs(attr);
  const int length = GetMappingPairsLength(attr);
  if (pairs && length > 0) {
    AppendNTFSMappingPairs(runs, pairs, length, GetStartingVCN(attr));
    if (dataSize) *dataSize = GetDataSize(attr);
  } else if (dataSize) {
    *dataSize = 0;
  }
}

bool CollectDataRuns(const CNTFSFileRecord& record, NTFSRunList& runs, bool checkLengths,
                     uint64_t* dataSize) {
  if (!record.IsValid()) return false;
  // A file's $DATA may be split over several attributes, so the index runs until none is found. A
  // record without $DATA therefore succeeds with nothing appended, and a failure midway leaves the
  // runs appended so far in the list.
  for (int i = 0;; ++i) {
    const BYTE* attr = record.FindAttribute(kNTFSAttrData, i);
    if (!attr) return true;
    if (static_cast<int32_t>(GetAttributeLength(attr)) <= 0) return false;
    if (IsAttributeNamed(attr)) continue;
    if (IsAttributeResident(attr)) return false;
    if (checkLengths && !IsAttributeCompressed(attr)) {
      const BYTE* pairs = GetMappingPairs(attr);
      const int length = GetMappingPairsLength(attr);
      // The last VCN is inclusive, hence the + 1: VCNs 100 to 149 are 50 clusters.
      const int64_t covered = static_cast<int64_t>(GetLastVCN(attr) - GetStartingVCN(attr) + 1);
      if (!IsValidNTFSMappingPairs(pairs, length) || SumMappingPairLengths(pairs, length) != covered)
        return false;
    }
    uint64_t size = 0, start = 0;
    AppendAttributeRuns(attr, &size, &start, runs);
    // Only the piece that starts at VCN 0 carries the size of the whole stream; later pieces must
    // not overwrite it.
    if (start == 0 && dataSize) *dataSize = size;
  }
}

bool CollectDataRunsFromBuffer(BYTE* record, int length, NTFSRunList& runs, bool checkLengths,
                               uint64_t* dataSize) {
  if (!record) return false;
  CNTFSFileRecord view(record, length, false);
  if (!view.IsValid()) return false;
  return CollectDataRuns(view, runs, checkLengths, dataSize);
}

// Success means only that the runs were collected with their lengths checked. The stored value can
// still be 0, so callers must test it before dividing by it.
bool DeriveSectorsPerCluster(const CNTFSFileRecord& record, uint32_t* sectorsPerCluster) {
  NTFSRunList runs;
  uint64_t dataSize = 0;
  if (!CollectDataRuns(record, runs, true, &dataSize)) {
    if (sectorsPerCluster) *sectorsPerCluster = 0;
    return false;
  }
  const uint64_t clusters = GetNTFSRunTotalClusters(runs);
  const uint32_t spc = clusters > INT64_MAX ? 0 : SectorsPerClusterFromSizes(dataSize, static_cast<int64_t>(clusters));
  if (sectorsPerCluster) *sectorsPerCluster = spc;
  return true;
}

bool DeriveSectorsPerClusterFromBuffer(BYTE* record, int length, uint32_t* sectorsPerCluster) {
  CNTFSFileRecord view(record, length, false);
  if (!view.IsValid()) {
    if (sectorsPerCluster) *sectorsPerCluster = 0;
    return false;
  }
  return DeriveSectorsPerCluster(view, sectorsPerCluster);
}

bool ReadNonResidentValue(const BYTE* pairs, int length, BYTE* buffer, uint32_t bufferSize,
                          uint64_t volumeStart, uint32_t sectorsPerCluster, IStorageDevice* device) {
  // The pairs come straight from a record that nothing else validated.
  if (!buffer || !device || sectorsPerCluster == 0 || !IsValidNTFSMappingPairs(pairs, length))
    return false;
  NTFSRunList runs;
  DecodeNTFSDataRuns(pairs, length, runs);
  uint64_t read = 0;  // sectors
  for (const NTFSRun& run : runs) {
    // Lengths are at most 32 bits wide after validation, so this cannot overflow.
    const uint64_t count = run.length * sectorsPerCluster;
    // Stops at the first run that does not fit whole, still reporting success. With 8 sectors per
    // cluster and a 262,144-byte buffer (512 sectors), runs of 40 and 30 clusters need 320 and 240
    // sectors, so only the first is read.
    if ((read + count) * kSectorSize > bufferSize) break;
    if (run.lcn >= 0) {
      const uint64_t sector = volumeStart + static_cast<uint64_t>(run.lcn) * sectorsPerCluster;
      if (count) {
        std::fill_n(buffer + read * kSectorSize, count * kSectorSize, BYTE{0});
        device->ReadSectors(buffer + read * kSectorSize, sector, count);  // unreadable sectors: zeros
      }
    }
    // Advances for holes as well, so later runs land at their proper offset. A hole's bytes are
    // not written, which is why the caller must pass a zeroed buffer.
    read += count;
  }
  return true;
}

std::unique_ptr<NTFSExtensionRecordList> ReadAttributeListEntries(BYTE* record, int length,
                                                                  uint64_t volumeStart,
                                                                  uint32_t sectorsPerCluster,
                                                                  IStorageDevice* device) {
  // Sector by sector, as the record views read it: a torn sector elsewhere in the record
  // must not leave the update sequence number in the list's entries.
  NTFSFixupSectors sectors;
  if (!record || !OpenNTFSFileRecord(record, length, &sectors)) return nullptr;
  // Puts the record back into its on-disk form on every return path, since the fixup above changed
  // the caller's buffer in place.
  struct Undo {
    BYTE* record;
    int length;
    NTFSFixupSectors sectors;
    ~Undo() { CloseNTFSFileRecord(record, length, sectors); }
  } undo{record, length, sectors};

  const BYTE* attr = FindNTFSAttribute(record, kNTFSAttrAttributeList, 0, length);
  if (!attr) return nullptr;

  const BYTE* value = nullptr;
  uint64_t parseLength = 0;
  std::vector<BYTE> buffer;
  if (IsAttributeResident(attr)) {
    value = attr + GetResidentValueOffset(attr);
    parseLength = GetResidentValueLength(attr);
  } else {
    const BYTE* pairs = GetMappingPairs(attr);
    const int pairsLength = GetMappingPairsLength(attr);
    const uint64_t initialized = GetInitializedSize(attr), allocated = GetAllocatedSize(attr);
    if (!pairs || pairsLength <= 0 || initialized == 0 || allocated < initialized) return nullptr;
    // A damaged header can claim any size, so the allocation is capped: 1 MiB allocated gives a
    // buffer of 262,144 bytes.
    const auto bufferSize = static_cast<uint32_t>(std::min<uint64_t>(allocated, kNTFSMaxAttributeListBytes));
    buffer.assign(bufferSize, 0);
    if (!ReadNonResidentValue(pairs, pairsLength, buffer.data(), bufferSize, volumeStart,
                              sectorsPerCluster, device))
      return nullptr;
    value = buffer.data();
    // Bytes past the initialized size are not entries. With 300 initialized of 4,096 allocated,
    // only 300 are parsed.
    parseLength = std::min<uint64_t>(initialized, bufferSize);
  }

  auto list = std::make_unique<NTFSExtensionRecordList>();
  // A list can name thousands of records: each is looked up once, not against all before it.
  std::unordered_set<uint64_t> seen;
  for (uint64_t offset = 0; offset < parseLength;) {
    // Enough bytes for the fixed fields must remain before the type, length and reference are
    // read.
    if (!InBounds(parseLength, offset, kAttributeListEntryMinimum)) break;
    const BYTE* entry = value + offset;
    const uint32_t type = LoadLE32(entry);
    const uint16_t entryLength = LoadLE16(entry + 4);
    // An entry shorter than its fixed fields, or reaching past the value, ends the list.
    if (type == 0 || entryLength < kAttributeListEntryMinimum ||
        !InBounds(parseLength, offset, entryLength))
      break;
    const uint64_t number = LoadLE64(entry + 0x10) & kReferenceMask;
    // One record can hold several attributes and so appear in several entries.
    // CollectExtensionRecords fills in the sector later.
    if (seen.insert(number).second) list->push_back({kNTFSUnknownSector, number});
    // The length is at least 0x1A here, so the loop always moves forward.
    offset += entryLength;
  }
  if (list->empty()) return nullptr;
  return list;
}

// Converts the record number to a sector offset within the MFT, then maps its cluster through the
// runs. Record 101 with 2 sectors per record and 8 per cluster is sector 202, so VCN 25 with
// remainder 2. If a run maps VCN 0 to LCN 1000, the result is volumeStart + 1025 * 8 + 2.
uint64_t MFTRecordNumberToSector(uint64_t number, uint32_t sectorsPerCluster, uint64_t volumeStart,
                                 const NTFSRunList& mftRuns, uint8_t sectorsPerRecord) {
  if (sectorsPerCluster == 0) return kNTFSUnknownSector;
  const uint64_t s = number * sectorsPerRecord;
  const uint64_t vcn = s / sectorsPerCluster;
  for (const NTFSRun& r : mftRuns) {
    if (r.vcn <= vcn && vcn - r.vcn < r.length) {
      // The MFT has no holes; a sparse run here is damage, not a place to read.
      if (r.lcn < 0) return kNTFSUnknownSector;
      const uint64_t lcn = vcn - r.vcn + static_cast<uint64_t>(r.lcn);
      return volumeStart + lcn * sectorsPerCluster + s % sectorsPerCluster;
    }
  }
  return kNTFSUnknownSector;
}

std::unique_ptr<NTFSExtensionRecordList> CollectExtensionRecords(
    BYTE* record, int length, uint64_t recordSector, uint32_t sectorsPerCluster, uint64_t volumeStart,
    IStorageDevice* device, const NTFSRunList& mftRuns, uint8_t sectorsPerRecord) {
  auto list = ReadAttributeListEntries(record, length, volumeStart, sectorsPerCluster, device);
  if (!list) return nullptr;
  // Sectors must be filled in before the filter below, which compares them and not record numbers.
  for (NTFSExtensionRecord& e : *list)
    e.u64Sector = MFTRecordNumberToSector(e.u64RecordNumber, sectorsPerCluster, volumeStart, mftRuns,
                                          sectorsPerRecord);
  // An attribute list normally names its base record too, which the caller already holds. The list
  // can end up empty here, which differs from the null returned when there was no list.
  std::erase_if(*list, [&](const NTFSExtensionRecord& e) {
    return e.u64Sector == recordSector || e.u64Sector == kNTFSUnknownSector;
  });
  return list;
}
