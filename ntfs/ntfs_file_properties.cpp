#include "ntfs/ntfs_file_properties.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_filters.h"
#include "filetree/file_node.h"
#include "filetree/packed_data_runs.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_runs.h"
#include "platform/utf.h"

namespace {

constexpr WORD kStandardInformationBits = 0x0001 | 0x0002 | 0x0004 | 0x0020;
constexpr size_t kStoredExtensionBytes = 16;

FILETIME* Fill(FILETIME* out, uint64_t value) {
  *out = platform::U64ToFileTime(value);
  return out;
}

bool IsUsableAttribute(const BYTE* attr) { return attr && IsNTFSAttributeValid(attr, GetAttributeLength(attr)); }

// The $FILE_NAME a file is shown by, and the parent it names: name and folder must come
// from the same one, or a file with hard links in two folders is shown under a path it
// never had. The most preferred namespace wins (Win32 over POSIX over a DOS short name),
// the first of those in the record set when there are several.
const BYTE* ApplyFileNameAttributes(CNTFSFileRecordSet& set, uint64_t* parent, bool* torn) {
  // NTFS allows 1,024 names to a file; a damaged set is not walked further.
  constexpr int kMostNames = 1024;
  const BYTE* chosen = nullptr;
  int chosenPreference = 0;
  for (int i = 0; i < kMostNames; ++i) {
    bool nameTorn = false;
    const BYTE* fn = set.FindAttribute(kNTFSAttrFileName, i, nullptr, nullptr, &nameTorn);
    if (!fn) break;
    const int preference = GetFNPreference(fn);
    if (chosen && preference >= chosenPreference) continue;
    chosen = fn;
    chosenPreference = preference;
    *torn = nameTorn;
    if (preference == 0) break;
  }
  if (!chosen) return nullptr;
  *parent = GetFNParentReference(chosen);
  return chosen;
}

void ApplyStandardInformation(CNTFSFileRecordSet& set, NTFSFilePropertiesData& data) {
  const BYTE* si = set.FindAttribute(kNTFSAttrStandardInformation, 0, nullptr, nullptr);
  if (!si || !IsStandardInformationComplete(si, GetAttributeLength(si))) return;
  data.u64CreationTime = GetSICreationTime(si);
  data.u64ModificationTime = GetSIModificationTime(si);
  data.u64LastAccessTime = GetSIAccessTime(si);
  data.wAttributes |= static_cast<WORD>(GetSIFileAttributes(si) & kStandardInformationBits);
}

// The unnamed non-resident $DATA that starts the stream and holds its sizes; null when
// the stream is resident or that piece is missing.
const BYTE* FindFirstDataPiece(CNTFSFileRecordSet& set) {
  for (int i = 0;; ++i) {
    const BYTE* attr = set.FindAttribute(kNTFSAttrData, i, nullptr, nullptr);
    if (!attr || (IsAttributeResident(attr) && !IsAttributeNamed(attr))) return nullptr;
    if (IsAttributeNamed(attr) || !IsUsableAttribute(attr) || GetStartingVCN(attr) != 0) continue;
    return attr;
  }
}

// The most clusters the stream can span as its sizes tell (the data size counts too,
// should damage have made it the larger). No cluster size is at hand here, so the
// smallest there is gives a loose bound; a run past it still cannot be the file's.
uint64_t MostDataClusters(CNTFSFileRecordSet& set) {
  const BYTE* first = FindFirstDataPiece(set);
  if (!first) return UINT64_MAX;
  const uint64_t bytes = std::max(GetAllocatedSize(first), GetDataSize(first));
  return bytes / kSectorSize + (bytes % kSectorSize != 0);
}

bool RunsEndPast(const NTFSRunList& runs, size_t from, uint64_t clusters) {
  for (size_t i = from; i < runs.size(); ++i)
    if (runs[i].vcn + runs[i].length > clusters) return true;  // no wrap: the append checked
  return false;
}

// Runs in VCN order as clusters. A gap between runs (an extension record that could not
// be read) becomes a sparse run, so the content after it keeps its place in the file;
// `gap` says whether there was one. A real hole is a run of its own in the mapping
// pairs: VCNs that no run covers are always map that went missing. `end` receives the
// first VCN past the runs. The runs must be in VCN order.
std::unique_ptr<CPackedDataRunList> PackNonResidentRuns(const NTFSRunList& runs, bool* gap, uint64_t* end) {
  CMappingPairsWriter pairs;
  uint64_t next = 0;
  for (const NTFSRun& r : runs) {
    if (r.vcn < next) continue;  // a piece seen twice
    if (r.vcn > next) {
      pairs.Add(-1, r.vcn - next);
      *gap = true;
    }
    pairs.Add(r.lcn, r.length);
    next = r.vcn + r.length;
  }
  *end = next;
  return pairs.Pack(0);
}

// The clusters the stream's first piece says it spans; 0 when that cannot be told.
uint64_t AllocatedClusters(const BYTE* firstPiece, uint32_t sectorsPerCluster) {
  if (!firstPiece || sectorsPerCluster == 0) return 0;
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSectorSize;
  const uint64_t allocated = GetAllocatedSize(firstPiece);
  return allocated / clusterBytes + (allocated % clusterBytes != 0);
}

constexpr int64_t kSparse = -1;
constexpr uint16_t kAttributeCompressedFlag = 0x0001;
constexpr uint16_t kAttributeSparseFlag = 0x8000;
// Compression units are 16 clusters in practice; a larger exponent is damage, not a unit.
constexpr uint16_t kMostCompressionUnitShift = 16;

// In VCN order: a compression unit holds its compressed clusters first and its hole after
// them. Stored clusters after a hole of the same unit cannot be read as that unit.
bool HasUnitStartingWithHole(const NTFSRunList& runs, uint64_t unitClusters) {
  uint64_t unit = UINT64_MAX, next = 0;
  bool holeInUnit = false;
  for (const NTFSRun& r : runs) {
    if (r.vcn < next || r.length == 0) continue;
    const uint64_t first = r.vcn / unitClusters, last = (r.vcn + r.length - 1) / unitClusters;
    if (first != unit) holeInUnit = false;
    if (r.lcn == kSparse) {
      holeInUnit = true;
    } else {
      if (holeInUnit) return true;
      if (last != first) holeInUnit = false;
    }
    unit = last;
    next = r.vcn + r.length;
  }
  return false;
}

// Without adding starts and lengths, which damaged runs can carry past the top.
bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
  return aStart >= bStart ? aStart - bStart < bLength : bStart - aStart < aLength;
}

// Where a stored run lies in the volume.
enum class RunPlace { kInside, kOutside, kInMFT };

RunPlace PlaceOfRun(const NTFSRun& r, const NTFSVolumeGeometry& volume) {
  // Cluster 0 is the boot sector, and no cluster lies before it.
  if (r.lcn <= 0) return RunPlace::kOutside;
  const auto lcn = static_cast<uint64_t>(r.lcn);
  if (volume.clusters != 0 && (r.length > volume.clusters || lcn > volume.clusters - r.length)) {
    // A run past the device's end reads nothing, and the writer says so.
    const bool pastDevice =
        volume.deviceClusters != 0 && (r.length > volume.deviceClusters || lcn > volume.deviceClusters - r.length);
    if (!pastDevice) return RunPlace::kOutside;
  }
  if (volume.mftRuns)
    for (const NTFSRun& m : *volume.mftRuns)
      if (m.lcn >= 0 && Overlaps(lcn, r.length, static_cast<uint64_t>(m.lcn), m.length)) return RunPlace::kInMFT;
  return RunPlace::kInside;
}

// What the visit of a file's unnamed $DATA found.
struct DataFindings {
  bool sound = false;        // some unnamed $DATA was read soundly
  bool mapDamaged = false;   // pieces, in records that read, do not add up
  bool outside = false;      // runs lie outside the volume's data
  bool inMFT = false;        // runs lie on the MFT's clusters
  bool badValue = false;     // a resident value that is not where its attribute says
};

// The resident value lies after the header, inside the attribute, and ends where the
// attribute's rounding to 8 bytes leaves it.
bool IsResidentValueSound(const BYTE* attr) {
  const uint32_t offset = GetResidentValueOffset(attr), length = GetResidentValueLength(attr);
  const uint32_t attrLength = GetAttributeLength(attr);
  if (offset < kNTFSResidentHeaderSize || uint64_t{offset} + length > attrLength) return false;
  return attrLength - offset - length < 8;
}

// The runs go straight into their packed form: a run list in between cost a build
// several heap blocks per file.
DataFindings ApplyDataAttributes(CNTFSFileRecordSet& set, NTFSFilePropertiesData& data, const NTFSVolumeGeometry& volume,
                                 bool systemFile) {
  // The thread's own, so that a file's runs take no allocation of their own; a list
  // grown by a badly fragmented file is not kept.
  thread_local NTFSRunList runs;
  constexpr size_t kKeptRuns = 256;
  runs.DeleteAllRuns();
  DataFindings found;
  bool haveDataSize = false;
  const uint64_t most = MostDataClusters(set);
  const BYTE* firstPiece = FindFirstDataPiece(set);
  // The stream's kind is told by its first piece; a later piece may say so too.
  const uint16_t streamFlags = firstPiece ? GetAttributeFlags(firstPiece) : 0;
  // Where its written bytes end is known now, from the record just read: saving the file
  // need not read the record again to learn it.
  data.bInitializedSizeKnown = 1;
  data.u64InitializedSize = firstPiece && !IsAttributeResident(firstPiece) ? GetInitializedSize(firstPiece) : UINT64_MAX;
  for (int i = 0;; ++i) {
    int offset = 0;
    uint64_t holder = 0;
    bool torn = false;
    const BYTE* attr = set.FindAttribute(kNTFSAttrData, i, &offset, &holder, &torn);
    if (!attr) break;
    if (IsAttributeNamed(attr)) continue;  // an alternate stream
    // Its value or runs may not be what was last written: the file is listed as torn,
    // whether the piece is then used or left out.
    if (torn) data.eDamage = MetadataDamage::kTornRecord;
    if (IsAttributeCompressed(attr)) data.wAttributes |= kFileAttributeCompressed;
    if (IsAttributeEncrypted(attr)) data.wAttributes |= kFileAttributeEncrypted;
    if (IsAttributeResident(attr)) {
      // One pseudo-run: the sector of the record holding the value, and the value's offset.
      // A value that is not where its attribute says is written as it lies, and listed.
      if (IsResidentValueSound(attr)) found.sound = true;
      else found.badValue = true;
      CMappingPairsWriter pairs;
      pairs.Add(static_cast<int64_t>(holder), 1);
      data.pRuns = pairs.Pack(offset + GetResidentValueOffset(attr));
      data.u64Size = GetResidentValueLength(attr);
      runs.DeleteAllRuns();
      return found;
    }
    if (!IsUsableAttribute(attr)) {
      found.mapDamaged = true;
      continue;
    }
    // A piece whose damaged starting VCN puts it outside the stream is left out whole:
    // its place stays a gap, as for a piece that could not be read.
    const size_t before = runs.size();
    AppendAttributeRuns(attr, nullptr, nullptr, runs);
    if (runs.size() == before && GetMappingPairsLength(attr) > 0 && *GetMappingPairs(attr) != 0)
      found.mapDamaged = true;  // pairs that reach past the largest VCN
    if (RunsEndPast(runs, before, most)) {
      runs.runs().resize(before);
      found.mapDamaged = true;
    }
    found.sound = true;
    // Holes only where the attribute allows them.
    const uint16_t flags = streamFlags | GetAttributeFlags(attr);
    if ((flags & (kAttributeSparseFlag | kAttributeCompressedFlag)) == 0)
      for (size_t k = before; k < runs.size(); ++k)
        if (runs[k].lcn == kSparse) found.mapDamaged = true;
    if (GetStartingVCN(attr) == 0 && !haveDataSize) {
      data.u64Size = GetDataSize(attr);
      haveDataSize = true;
    }
  }
  SortNTFSRunsByVcn(runs);
  if (firstPiece && (streamFlags & kAttributeCompressedFlag)) {
    const uint16_t shift = GetCompressionUnit(firstPiece);
    if (shift != 0 && shift <= kMostCompressionUnitShift && HasUnitStartingWithHole(runs, uint64_t{1} << shift))
      found.mapDamaged = true;
  }
  // Clusters outside the volume's data are never the file's: they become holes.
  if (!systemFile)
    for (NTFSRun& r : runs.runs()) {
      if (r.lcn == kSparse) continue;
      const RunPlace place = PlaceOfRun(r, volume);
      if (place == RunPlace::kInside) continue;
      (place == RunPlace::kInMFT ? found.inMFT : found.outside) = true;
      r.lcn = kSparse;
    }
  bool gap = false;
  uint64_t end = 0;
  if (!runs.empty()) data.pRuns = PackNonResidentRuns(runs, &gap, &end);
  if (runs.runs().capacity() > kKeptRuns) runs.runs() = std::vector<NTFSRun>();
  // Runs that stop before the clusters the stream was given lost their last pieces.
  if (haveDataSize && end < AllocatedClusters(firstPiece, volume.sectorsPerCluster)) gap = true;
  // A gap is a piece that could not be read when one could not be; else the map itself
  // left it out.
  if (gap) {
    if (set.HasMissingExtension()) {
      if (data.eDamage == MetadataDamage::kNone) data.eDamage = MetadataDamage::kMapGap;
    } else {
      found.mapDamaged = true;
    }
  }
  return found;
}

// The folders and files of the volume's own, which no user file is: folders keep their
// entries in an index, and the system files (the reserved records and those below
// $Extend, the view indexes among them) keep whatever streams and runs they have.
bool IsSystemFile(CNTFSFileRecordSet& set, const BYTE* fn, uint64_t parent) {
  constexpr uint64_t kRootRecord = 5, kExtendRecord = 11;
  constexpr uint32_t kSystemBits = 0x0002 | 0x0004;
  if (parent == kExtendRecord) return true;
  FNNameUnits buffer;
  const std::u16string_view name = ReadFNName(fn, buffer);
  const BYTE* si = set.FindAttribute(kNTFSAttrStandardInformation, 0, nullptr, nullptr);
  return parent == kRootRecord && !name.empty() && name.front() == u'$' && si &&
         (GetSIFileAttributes(si) & kSystemBits) == kSystemBits;
}

bool IsFolderOrReparsePoint(CNTFSFileRecordSet& set, const NTFSFilePropertiesData& data) {
  constexpr uint32_t kNTFSAttrReparsePoint = 0xC0;
  constexpr uint32_t kFileAttributeReparsePoint = 0x0400;
  if (data.wAttributes & kFileAttributeDirectory) return true;
  if (set.FindAttribute(kNTFSAttrIndexRoot, 0, nullptr, nullptr)) return true;
  if (set.FindAttribute(kNTFSAttrReparsePoint, 0, nullptr, nullptr)) return true;
  const BYTE* si = set.FindAttribute(kNTFSAttrStandardInformation, 0, nullptr, nullptr);
  return si && (GetSIFileAttributes(si) & kFileAttributeReparsePoint);
}

// The reason of the file's own data, where no record of it was torn or stale.
MetadataDamage DataDamage(const DataFindings& found, bool needsData) {
  // Runs on the MFT's clusters (a live file's by damage, a deleted file's maybe because the
  // MFT took them since) were left empty like those past the volume: no other file's bytes
  // were written for them, which is what the reused-space reason would say.
  if (found.outside || found.inMFT) return MetadataDamage::kOutsideVolume;
  if (found.mapDamaged) return MetadataDamage::kMapDamaged;
  if (found.badValue || (needsData && !found.sound)) return MetadataDamage::kNoDataAttribute;
  return MetadataDamage::kNone;
}

// A value the writer never stores (FAT's own, or none at all) is damage to the state
// itself: the file is not vouched for.
MetadataDamage StoredDamage(uint32_t value) {
  switch (value) {
    case 0: return MetadataDamage::kNone;
    case static_cast<uint32_t>(MetadataDamage::kStaleRecord): return MetadataDamage::kStaleRecord;
    case static_cast<uint32_t>(MetadataDamage::kMapGap): return MetadataDamage::kMapGap;
    case static_cast<uint32_t>(MetadataDamage::kSpaceReused): return MetadataDamage::kSpaceReused;
    case static_cast<uint32_t>(MetadataDamage::kOutsideVolume): return MetadataDamage::kOutsideVolume;
    case static_cast<uint32_t>(MetadataDamage::kSharedSpace): return MetadataDamage::kSharedSpace;
    case static_cast<uint32_t>(MetadataDamage::kMapDamaged): return MetadataDamage::kMapDamaged;
    case static_cast<uint32_t>(MetadataDamage::kNoDataAttribute): return MetadataDamage::kNoDataAttribute;
    case static_cast<uint32_t>(MetadataDamage::kSizeDisagrees): return MetadataDamage::kSizeDisagrees;
    default: return MetadataDamage::kTornRecord;
  }
}

}  // namespace

// --- CNTFSFileProperties ---

FILETIME* CNTFSFileProperties::GetCreationTime(FILETIME* out) { return Fill(out, m_Data.u64CreationTime); }
FILETIME* CNTFSFileProperties::GetModificationTime(FILETIME* out) { return Fill(out, m_Data.u64ModificationTime); }
FILETIME* CNTFSFileProperties::GetLastAccessTime(FILETIME* out) { return Fill(out, m_Data.u64LastAccessTime); }

IDataRunList* CNTFSFileProperties::CreateDataRunList() {
  if (!m_Data.pRuns) return nullptr;
  return m_Data.pRuns->Unpack().release();
}

int CNTFSFileProperties::SetMark(BYTE mark) {
  const BYTE previous = m_Data.bMark;
  m_Data.bMark = mark;
  return previous;
}

void CNTFSFileProperties::InitFromData(NTFSFilePropertiesData& data) {
  SetName(data.strName.c_str());
  m_Data.u64Size = data.u64Size;
  m_Data.wAttributes = data.wAttributes;
  m_Data.u64CreationTime = data.u64CreationTime;
  m_Data.u64ModificationTime = data.u64ModificationTime;
  m_Data.u64LastAccessTime = data.u64LastAccessTime;
  m_Data.bFileState = data.bFileState;
  m_Data.u64RecordSector = data.u64RecordSector;
  m_Data.pRuns = std::move(data.pRuns);
  m_Data.eDamage = data.eDamage;
  m_Data.u64InitializedSize = data.u64InitializedSize;
  m_Data.bInitializedSizeKnown = data.bInitializedSizeKnown;
  data.strName.clear();
  data.wNameLength = 0;
}

void CNTFSFileProperties::SetName(const char* name) {
  std::string_view text = name ? name : "";
  m_Data.strName = std::string(CutUtf8(text, std::numeric_limits<WORD>::max()));
  m_Data.wNameLength = static_cast<WORD>(m_Data.strName.size());
}

void CNTFSFileProperties::SetExtensionRecords(std::unique_ptr<NTFSExtensionRecordList> list) {
  if (list && list->empty()) list.reset();
  m_Data.pExtensions = std::move(list);
}

void CNTFSFileProperties::SaveToStream(IRSData* writer) {
  IRSData& s = *writer;
  rs::WriteU16(s, m_Data.wNameLength);
  if (m_Data.wNameLength) s.Write(m_Data.strName.data(), m_Data.wNameLength);
  rs::WriteU64(s, m_Data.u64Size);
  rs::WriteU16(s, m_Data.wAttributes);
  rs::WriteU64(s, m_Data.u64CreationTime);
  rs::WriteU64(s, m_Data.u64ModificationTime);
  rs::WriteU64(s, m_Data.u64LastAccessTime);
  rs::WriteU8(s, m_Data.bFileState);
  rs::WriteU64(s, m_Data.u64RecordSector);
  rs::WriteU32(s, (m_Data.pRuns ? 1u : 0u) | static_cast<uint32_t>(m_Data.eDamage) << 16);
  if (m_Data.pRuns) m_Data.pRuns->SaveToStream(writer);
  const NTFSExtensionRecordList* ext = m_Data.pExtensions.get();
  rs::WriteU64(s, ext ? ext->size() : 0);
  if (ext)
    for (const NTFSExtensionRecord& e : *ext) {
      rs::WriteU64(s, e.u64Sector);
      rs::WriteU64(s, e.u64RecordNumber);
    }
}

void CNTFSFileProperties::LoadFromStream(IRSData* reader) {
  IRSData& s = *reader;
  const WORD n = rs::ReadU16(s);
  std::vector<char> name(size_t{n} + 1, '\0');
  if (n) s.Read(name.data(), n);
  // A stored name that holds a zero byte ends there, so length and text agree.
  SetName(name.data());
  m_Data.u64Size = rs::ReadU64(s);
  m_Data.wAttributes = rs::ReadU16(s);
  m_Data.u64CreationTime = rs::ReadU64(s);
  m_Data.u64ModificationTime = rs::ReadU64(s);
  m_Data.u64LastAccessTime = rs::ReadU64(s);
  m_Data.bFileState = rs::ReadU8(s);
  m_Data.u64RecordSector = rs::ReadU64(s);
  m_Data.pRuns.reset();
  const uint32_t runsAndDamage = rs::ReadU32(s);
  m_Data.eDamage = StoredDamage(runsAndDamage >> 16);
  if ((runsAndDamage & 0xFFFF) != 0) m_Data.pRuns = LoadPackedDataRunList(reader);
  const uint64_t count = rs::ReadU64(s);
  // A damaged count must not make room for more than the section can hold.
  if (count > reader->GetSectionRemaining() / kStoredExtensionBytes) throw CRSException(CRSException::kDataMissing);
  m_Data.pExtensions.reset();
  if (count) {
    auto list = std::make_unique<NTFSExtensionRecordList>();
    for (uint64_t i = 0; i < count; ++i) {
      NTFSExtensionRecord e;
      e.u64Sector = rs::ReadU64(s);
      e.u64RecordNumber = rs::ReadU64(s);
      list->push_back(e);
    }
    m_Data.pExtensions = std::move(list);
  }
  m_Data.bCheckState = 0;
  m_Data.bMark = 0;
}

CNTFSFileProperties* CreateNTFSFileProperties() { return new CNTFSFileProperties(); }

std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(uint64_t recordSector, CNTFSFileRecordSet& set,
                                                             uint64_t* parentOut, uint32_t sectorsPerCluster) {
  NTFSVolumeGeometry volume;
  volume.sectorsPerCluster = sectorsPerCluster;
  return BuildNTFSFileProperties(recordSector, set, parentOut, volume);
}

std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(uint64_t recordSector, CNTFSFileRecordSet& set,
                                                             uint64_t* parentOut, const NTFSVolumeGeometry& volume) {
  if (!set.IsValid()) return nullptr;
  NTFSFilePropertiesData data;
  uint64_t parent = kNTFSNoRecord;
  bool nameTorn = false;
  const BYTE* fn = ApplyFileNameAttributes(set, &parent, &nameTorn);
  if (!fn) return nullptr;
  if (nameTorn) data.eDamage = MetadataDamage::kTornRecord;
  if (parentOut && parent != kNTFSNoRecord) *parentOut = parent;

  FNNameUnits buffer;
  const std::u16string_view units = ReadFNName(fn, buffer);
  if (units.empty()) return nullptr;
  const bool directory = IsFNDirectory(fn);
  if (directory) data.wAttributes |= kFileAttributeDirectory;
  data.strName = platform::Utf16ToUtf8(units);
  if (data.strName.empty()) return nullptr;
  if (!GetFileTypeSelectionCheck()->IsFileWanted(data.strName.c_str(), directory)) return nullptr;

  data.u64CreationTime = GetFNCreationTime(fn);
  data.u64ModificationTime = GetFNModificationTime(fn);
  data.u64LastAccessTime = GetFNAccessTime(fn);
  data.u64Size = GetFNDataSize(fn);
  ApplyStandardInformation(set, data);

  data.u64RecordSector = recordSector;
  if (!set.IsInUse()) data.bFileState = kFileStateDeleted;
  // The list says which records hold the runs: torn, it may leave some out.
  bool listTorn = false;
  if (set.FindAttribute(kNTFSAttrAttributeList, 0, nullptr, nullptr, &listTorn) && listTorn)
    data.eDamage = MetadataDamage::kTornRecord;
  const bool systemFile = IsSystemFile(set, fn, parent);
  const DataFindings found = ApplyDataAttributes(set, data, volume, systemFile);
  // Attributes past a failed sector were left out: any of them may have held the data.
  if (set.HasCutRecord() && data.eDamage == MetadataDamage::kNone) data.eDamage = MetadataDamage::kTornRecord;
  if (data.eDamage == MetadataDamage::kNone) {
    const bool needsData = !systemFile && !IsFolderOrReparsePoint(set, data);
    // Its data may lie in an extension record that could not be read: that is the reason
    // then, not a missing attribute.
    if (needsData && !found.sound && set.HasMissingExtension())
      data.eDamage = MetadataDamage::kMapGap;
    else
      data.eDamage = DataDamage(found, needsData);
  }
  // The record reads as an earlier version of itself, every attribute it keeps included.
  if (set.HasStaleRecord()) data.eDamage = MetadataDamage::kStaleRecord;
  if ((data.wAttributes & kFileAttributeEncrypted) && (data.wAttributes & kFileAttributeCompressed))
    data.wAttributes &= static_cast<WORD>(~kFileAttributeCompressed);

  std::unique_ptr<CNTFSFileProperties> properties(CreateNTFSFileProperties());
  properties->InitFromData(data);
  return properties;
}

bool IsTornWithoutName(CNTFSFileRecordSet& set) {
  if (!set.IsValid() || !set.IsBaseTorn()) return false;
  uint64_t parent = kNTFSNoRecord;
  bool torn = false;
  const BYTE* fn = ApplyFileNameAttributes(set, &parent, &torn);
  FNNameUnits buffer;
  return !fn || ReadFNName(fn, buffer).empty();
}

void FixNegativeFileSize(CNTFSFileProperties* properties, uint32_t sectorsPerCluster) {
  if (!properties || static_cast<int64_t>(properties->GetSize()) >= 0) return;
  std::unique_ptr<IDataRunList> runs(properties->CreateDataRunList());
  if (!runs || runs->IsResident()) return;
  uint64_t clusters = 0;
  for (size_t i = 0; i < runs->GetRunCount(); ++i) clusters += runs->RunAt(i).length;
  properties->SetSize(clusters * sectorsPerCluster * kSectorSize);
}

uint64_t GetNTFSInitializedSize(CNTFSFileRecordSet& set, uint64_t size) {
  const BYTE* first = FindFirstDataPiece(set);
  return first ? std::min(GetInitializedSize(first), size) : size;
}

void CNTFSFileProperties::AppendPropertyRows(CFileNode* node, CPropertyRows& rows) {
  if (node->GetFileSystemType() != FS_NTFS) return;
  constexpr int kRecordSector = 357, kCompressed = 358, kEncrypted = 359, kResident = 364, kOffset = 365, kSize = 331;
  const WORD attributes = GetAttributes();
  rows.Add(kPropertyName, TextValue(GetName()));
  rows.Add(kRecordSector, DecimalValue(GetFileRecordSector()));
  rows.Add(kCompressed, YesNoValue(attributes & kFileAttributeCompressed));
  rows.Add(kEncrypted, YesNoValue(attributes & kFileAttributeEncrypted));
  rows.AddFileStateRows(GetFileState());
  if (attributes & kFileAttributeDirectory) return;
  std::unique_ptr<IDataRunList> runs(CreateDataRunList());
  if (!runs) return;
  rows.Add(kResident, YesNoValue(runs->IsResident()));
  if (runs->IsResident()) {
    rows.Add(kSize, DecimalValue(GetSize()));
    rows.Add(kOffset, DecimalValue(runs->GetResidentDataOffset()));
  } else {
    rows.Add(kPropertyLayout, TextValue(FormatRunLayout(runs.get(), 0)));
  }
}
