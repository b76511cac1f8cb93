#include "ntfs/mft_record.h"

#include <algorithm>
#include <cstring>

#include "devices/storage_device.h"
#include "ntfs/ntfs_attribute.h"
#include "platform/endian.h"

using platform::InBounds;
using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE;

namespace {

constexpr int kFixupSectorSize = 512;
constexpr int kMaxUpdateSequenceCount = 16;
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
constexpr int kHeaderThroughFlags = 0x18;

// The update-sequence array of a record whose header the fix-up can trust within
// `length`; false otherwise.
bool GetUpdateSequence(const BYTE* record, int length, int* offset, int* count) {
  if (!record || length < kFixupSectorSize) return false;
  *offset = LoadLE16(record + 0x04);
  *count = LoadLE16(record + 0x06);
  return *offset >= 42 && *offset <= 256 && *count <= kMaxUpdateSequenceCount &&
         *count - 1 <= length / kFixupSectorSize;
}

// Visits the attributes in walk order; `visit` (offset, attribute length) returns false
// to stop. The walk ends at the end marker, after a zero length, or at the limit.
template <class Visit>
void WalkAttributes(const BYTE* record, int length, Visit&& visit) {
  // The first-attribute offset lies at 0x14: a shorter buffer has no attributes to walk.
  if (!record || length < kHeaderThroughFlags) return;
  // An attribute starts at least 8 bytes before the end of its record: 1016 in the usual
  // 1024-byte records, and further on in larger ones, whose later attributes would
  // otherwise be lost.
  const uint64_t limit = static_cast<uint64_t>(length) - 8;
  uint64_t offset = LoadLE16(record + 0x14);
  while (offset < limit) {
    if (LoadLE32(record + offset) == kNTFSAttrEnd) return;
    const uint32_t attrLength = LoadLE32(record + offset + 4);
    if (!visit(static_cast<uint32_t>(offset), attrLength)) return;
    if (attrLength == 0) return;
    offset += attrLength;
  }
}

// Lookups visit only attributes that lie wholly inside the buffer and are at least as
// long as the common header, so their getters stay inside the buffer too.
bool FitsForLookup(uint32_t offset, uint32_t attrLength, int length) {
  return attrLength >= 16 && InBounds(static_cast<size_t>(length), offset, attrLength);
}

}  // namespace

bool IsNTFSFileRecordHeader(const BYTE* record, int length) {
  if (!record || length < kFixupSectorSize) return false;
  if (std::memcmp(record, "FILE", 4) != 0) return false;
  int offset = 0, count = 0;
  return GetUpdateSequence(record, length, &offset, &count);
}

bool CheckUpdateSequence(const BYTE* record, int length) {
  int offset = 0, count = 0;
  if (!GetUpdateSequence(record, length, &offset, &count)) return false;
  const uint16_t usn = LoadLE16(record + offset);
  for (int i = 0; i + 1 < count; ++i)
    if (LoadLE16(record + (i + 1) * kFixupSectorSize - 2) != usn) return false;
  return true;
}

bool ApplyUpdateSequence(BYTE* record, int length) {
  if (!CheckUpdateSequence(record, length)) return false;
  const int offset = LoadLE16(record + 0x04), count = LoadLE16(record + 0x06);
  for (int i = 0; i + 1 < count; ++i)
    StoreLE<uint16_t>(record + (i + 1) * kFixupSectorSize - 2, LoadLE16(record + offset + 2 * (i + 1)));
  return true;
}

void UndoUpdateSequence(BYTE* record, int length) {
  int offset = 0, count = 0;
  if (!GetUpdateSequence(record, length, &offset, &count)) return;
  const uint16_t usn = LoadLE16(record + offset);
  for (int i = 0; i + 1 < count; ++i) {
    BYTE* trailer = record + (i + 1) * kFixupSectorSize - 2;
    StoreLE<uint16_t>(record + offset + 2 * (i + 1), LoadLE16(trailer));
    StoreLE<uint16_t>(trailer, usn);
  }
}

bool IsValidNTFSFileRecord(BYTE* record, int length) {
  if (!IsNTFSFileRecordHeader(record, length)) return false;
  const bool applied = ApplyUpdateSequence(record, length);
  const bool valid = AreNTFSAttributesValid(record, length);
  if (applied) UndoUpdateSequence(record, length);
  return valid;
}

bool IsOlderUpdateSequence(uint16_t trailer, uint16_t usn) {
  const auto behind = static_cast<uint16_t>(usn - trailer);
  return behind >= 1 && behind <= 0x7FFF;
}

namespace {

// Every trailer holds its sector's saved word instead of the sequence number: the buffer
// was fixed up already. Read as on-disk form, every sector would fail its check.
bool IsInFixedUpForm(const BYTE* record, int offset, int count) {
  if (count < 2) return false;
  const uint16_t usn = LoadLE16(record + offset);
  for (int i = 0; i + 1 < count; ++i) {
    const uint16_t trailer = LoadLE16(record + (i + 1) * kFixupSectorSize - 2);
    if (trailer == usn || trailer != LoadLE16(record + offset + 2 * (i + 1))) return false;
  }
  return true;
}

// The offset of the first attribute in walk order that is not sound or does not lie
// wholly in sectors that passed; false when the walk ends without meeting one.
bool FindWalkCut(const BYTE* record, int length, const NTFSFixupSectors& sectors, uint32_t* cut) {
  bool found = false;
  WalkAttributes(record, length, [&](uint32_t offset, uint32_t attrLength) {
    const BYTE* attr = record + offset;
    const uint32_t bytesLeft = static_cast<uint32_t>(length) - offset;
    const bool sound = IsNTFSAttributeValid(attr, bytesLeft) &&
                       (GetAttributeType(attr) != kNTFSAttrFileName || IsValidFileNameAttribute(attr, bytesLeft));
    if (sound && !LiesInFailedSector(sectors, offset, attrLength)) return true;
    *cut = offset;
    found = true;
    return false;
  });
  return found;
}

}  // namespace

bool OpenNTFSFileRecord(BYTE* record, int length, NTFSFixupSectors* sectors) {
  *sectors = {};
  if (!IsNTFSFileRecordHeader(record, length)) return false;
  const int offset = LoadLE16(record + 0x04), count = LoadLE16(record + 0x06);
  // A second view over a buffer a first one holds open would read every file as torn; and
  // a volume holds records in this form of its own (the copies in $LogFile's pages, a
  // memory image in the page file): neither is a record to open.
  if (IsInFixedUpForm(record, offset, count)) return false;
  const uint16_t usn = LoadLE16(record + offset);
  for (int i = 0; i + 1 < count; ++i) {
    BYTE* trailer = record + (i + 1) * kFixupSectorSize - 2;
    if (LoadLE16(trailer) != usn) {
      sectors->wFailed |= static_cast<uint16_t>(1u << i);
      // Sector 0 holds the array: a later sector carrying a newer number was written
      // after it, so the array's sector is the one left from an earlier write.
      if (i > 0 && !IsOlderUpdateSequence(LoadLE16(trailer), usn)) sectors->bStale = true;
      continue;
    }
    StoreLE<uint16_t>(trailer, LoadLE16(record + offset + 2 * (i + 1)));
    sectors->wFixed |= static_cast<uint16_t>(1u << i);
  }
  if (AreNTFSAttributesValid(record, length)) return true;
  if (sectors->wFailed == 0) {
    CloseNTFSFileRecord(record, length, *sectors);
    *sectors = {};
    return false;
  }
  // A failed sector broke the walk: what lies in the sectors that passed before it is
  // still this record's, and may be all a file has left.
  uint32_t cut = 0;
  if (FindWalkCut(record, length, *sectors, &cut)) {
    sectors->bCut = true;
    sectors->wCutAt = static_cast<uint16_t>(cut);
    sectors->dwCutType = LoadLE32(record + cut);
    StoreLE<uint32_t>(record + cut, kNTFSAttrEnd);
  }
  return true;
}

void CloseNTFSFileRecord(BYTE* record, int length, const NTFSFixupSectors& sectors) {
  // In the reverse order of the opening: the marker may cover bytes a fix-up restored.
  if (sectors.bCut && record && sectors.wCutAt + 4 <= length) StoreLE<uint32_t>(record + sectors.wCutAt, sectors.dwCutType);
  int offset = 0, count = 0;
  if (sectors.wFixed == 0 || !GetUpdateSequence(record, length, &offset, &count)) return;
  const uint16_t usn = LoadLE16(record + offset);
  for (int i = 0; i + 1 < count; ++i) {
    if (!(sectors.wFixed & (1u << i))) continue;
    BYTE* trailer = record + (i + 1) * kFixupSectorSize - 2;
    StoreLE<uint16_t>(record + offset + 2 * (i + 1), LoadLE16(trailer));
    StoreLE<uint16_t>(trailer, usn);
  }
}

bool LiesInFailedSector(const NTFSFixupSectors& sectors, size_t offset, size_t bytes) {
  if (sectors.wFailed == 0 || bytes == 0) return false;
  const size_t first = offset / kFixupSectorSize, last = (offset + bytes - 1) / kFixupSectorSize;
  for (size_t i = first; i <= last && i < kMaxUpdateSequenceCount; ++i)
    if (sectors.wFailed & (1u << i)) return true;
  return false;
}

bool IsExtensionFileRecord(const BYTE* record) { return LoadLE64(record + 0x20) != 0; }
uint64_t GetBaseRecordNumber(const BYTE* record) { return LoadLE64(record + 0x20) & kReferenceMask; }
bool IsExtensionOf(const BYTE* record, uint64_t baseNumber) {
  // Where the base's number is not known (a record of a volume too old to store it), any
  // extension record is taken, as it always was: dropping them would lose the file's data.
  return IsExtensionFileRecord(record) && (baseNumber == kNTFSNoRecord || GetBaseRecordNumber(record) == baseNumber);
}
bool IsFileRecordInUse(const BYTE* record) { return LoadLE16(record + 0x16) & 0x0001; }
bool IsDirectoryFileRecord(const BYTE* record) { return LoadLE16(record + 0x16) & 0x0002; }
uint16_t GetFirstAttributeOffset(const BYTE* record) { return LoadLE16(record + 0x14); }
uint32_t GetUsedRecordSize(const BYTE* record) { return LoadLE32(record + 0x18); }
uint32_t GetAllocatedRecordSize(const BYTE* record) { return LoadLE32(record + 0x1C); }
uint64_t GetLogSequenceNumber(const BYTE* record) { return LoadLE64(record + 0x08); }
bool HasRecordNumberField(const BYTE* record) {
  return LoadLE16(record + 0x04) >= 0x30 && LoadLE16(record + 0x2A) == 0;
}
uint32_t GetRecordNumberField(const BYTE* record) { return LoadLE32(record + 0x2C); }

const BYTE* FindNTFSAttribute(const BYTE* record, uint32_t type, int index, int length) {
  const BYTE* found = nullptr;
  int seen = 0;
  WalkAttributes(record, length, [&](uint32_t offset, uint32_t attrLength) {
    if (!FitsForLookup(offset, attrLength, length)) return false;
    if (LoadLE32(record + offset) == type && seen++ == index) {
      found = record + offset;
      return false;
    }
    return true;
  });
  return found;
}

int CountNTFSAttributes(const BYTE* record, uint32_t type, int length) {
  int count = 0;
  WalkAttributes(record, length, [&](uint32_t offset, uint32_t attrLength) {
    if (!FitsForLookup(offset, attrLength, length)) return false;
    if (LoadLE32(record + offset) == type) ++count;
    return true;
  });
  return count;
}

bool HasAttributeList(const BYTE* record, int length) {
  return FindNTFSAttribute(record, kNTFSAttrAttributeList, 0, length) != nullptr;
}

bool AreNTFSAttributesValid(const BYTE* record, int length) {
  bool valid = true;
  WalkAttributes(record, length, [&](uint32_t offset, uint32_t) {
    const BYTE* attr = record + offset;
    const uint32_t bytesLeft = static_cast<uint32_t>(length) - offset;
    if (!IsNTFSAttributeValid(attr, bytesLeft) ||
        (GetAttributeType(attr) == kNTFSAttrFileName && !IsValidFileNameAttribute(attr, bytesLeft)))
      valid = false;
    return valid;
  });
  return valid;
}

bool IsResidentValueInside(const BYTE* attr) {
  return uint64_t{GetResidentValueOffset(attr)} + GetResidentValueLength(attr) <=
         GetAttributeLength(attr);
}

bool IsMappingPairsValid(const BYTE* attr) {
  const uint32_t offset = GetMappingPairsOffset(attr), attrLength = GetAttributeLength(attr);
  if (offset > attrLength) return false;
  return IsValidNTFSMappingPairs(attr + offset, static_cast<int>(attrLength - offset));
}

bool IsNTFSAttributeValid(const BYTE* attr, uint32_t bytesLeft) {
  if (!attr || bytesLeft < 16) return false;
  const uint32_t attrLength = GetAttributeLength(attr);
  if (attrLength > bytesLeft) return false;
  // The whole header must be there before any of its later fields is trusted; this also
  // refuses a zero length, which would stop the walk on a record that looks complete.
  const bool resident = attr[0x08] == 0;
  if (attrLength < (resident ? kNTFSResidentHeaderSize : kNTFSNonResidentHeaderSize)) return false;
  const uint8_t nameLength = GetAttributeNameLength(attr);
  if (nameLength > 0 && !InBounds(attrLength, GetAttributeNameOffset(attr), 2u * nameLength))
    return false;
  if (resident) return IsResidentValueInside(attr);
  if (GetMappingPairsOffset(attr) > attrLength) return false;
  if (GetAttributeType(attr) == kNTFSAttrData) return IsMappingPairsValid(attr);
  return true;
}

bool IsValidNTFSFileName(const char16_t* name, int /*length*/) {
  // Any name a record holds is the file's name: ntfs-3g and other writers store the
  // characters Windows forbids (\ / : * ? " < > |), and refusing them would hide the
  // file from every listing. The recovery writer makes names safe when it writes them.
  return name != nullptr;
}

bool IsValidFileNameAttribute(const BYTE* attr, uint32_t bytesLeft) {
  if (!IsNTFSAttributeValid(attr, bytesLeft)) return false;
  if (GetAttributeType(attr) != kNTFSAttrFileName) return false;
  // The value is read at its fixed place, so it must hold the whole name there and in
  // its own declared length.
  if (!IsAttributeResident(attr)) return false;
  const uint32_t needed = kNTFSFileNameFixedSize + 2u * static_cast<uint32_t>(GetFNNameLength(attr));
  if (GetResidentValueLength(attr) < needed) return false;
  if (!InBounds(GetAttributeLength(attr), kNTFSFixedValueOffset, needed)) return false;
  const std::u16string name = GetFNNameString(attr);
  return IsValidNTFSFileName(name.c_str(), static_cast<int>(name.size()));
}

bool HasNonResidentIndexAllocation(const BYTE* record, int length) {
  if (!record || length < 0x18 || !IsDirectoryFileRecord(record)) return false;
  const BYTE* attr = FindNTFSAttribute(record, kNTFSAttrIndexAllocation, 0, length);
  return attr && !IsAttributeResident(attr);
}

bool IsMisplacedOrBrokenRecord(const CNTFSFileRecord& view, const BYTE* raw, int length, uint64_t number) {
  if (!view.IsValid()) return IsNTFSFileRecordHeader(raw, length);
  // The field holds the low 32 bits of the number. The formatting tool leaves it 0 in the
  // records it reserves without using them, so 0 names no record but record 0.
  const uint32_t named = view.HasRecordNumberField() ? view.GetRecordNumberField() : 0;
  return named != 0 && named != static_cast<uint32_t>(number);
}

bool FitsClusterSize(const CNTFSFileRecord& view, uint32_t sectorsPerCluster) {
  if (!view.IsValid() || sectorsPerCluster == 0) return false;
  const BYTE* record = view.GetRecord();
  const int length = view.GetLength();
  const uint64_t cluster = uint64_t{sectorsPerCluster} * kFixupSectorSize;
  const bool listed = HasAttributeList(record, length);
  bool fits = true;
  WalkAttributes(record, length, [&](uint32_t offset, uint32_t attrLength) {
    if (!FitsForLookup(offset, attrLength, length)) return false;
    const BYTE* attr = record + offset;
    // Only the first piece of a value carries its allocated size.
    if (IsAttributeResident(attr) || attrLength < 0x40 || GetStartingVCN(attr) != 0) return true;
    const uint64_t allocated = GetAllocatedSize(attr);
    const uint64_t clusters = GetLastVCN(attr) + 1;  // 0 for a value of no clusters (last VCN -1)
    if (clusters == 0 || allocated % clusters != 0) return true;
    // Evidence is a cluster size a volume can have; any other quotient is damage, judged
    // where the value is read.
    const uint64_t per = allocated / clusters;
    if (per < kFixupSectorSize || per > uint64_t{kFixupSectorSize} << 12 || (per & (per - 1)) != 0) return true;
    // Pieces in other records map more clusters than the first: there the first can only
    // show clusters too small.
    fits = listed ? per >= cluster : per == cluster;
    return fits;
  });
  return fits;
}

// --- CNTFSFileRecord ---

CNTFSFileRecord::CNTFSFileRecord(BYTE* buffer, int length, bool copy) {
  if (!buffer || length <= 0) return;
  std::unique_ptr<BYTE[]> own;
  if (copy) {
    own.reset(new BYTE[length]);
    std::memcpy(own.get(), buffer, length);
  }
  BYTE* record = copy ? own.get() : buffer;
  if (!OpenNTFSFileRecord(record, length, &m_Sectors)) return;
  m_pRecord = copy ? own.release() : buffer;
  m_bOwnsCopy = copy;
  m_iLength = length;
}

CNTFSFileRecord::~CNTFSFileRecord() {
  if (!m_pRecord) return;
  CloseNTFSFileRecord(m_pRecord, m_iLength, m_Sectors);
  if (m_bOwnsCopy) delete[] m_pRecord;
}

const BYTE* CNTFSFileRecord::FindAttribute(uint32_t type, int index) const {
  return m_pRecord ? FindNTFSAttribute(m_pRecord, type, index, m_iLength) : nullptr;
}
bool CNTFSFileRecord::IsExtension() const { return m_pRecord && IsExtensionFileRecord(m_pRecord); }
bool CNTFSFileRecord::IsDirectory() const { return m_pRecord && IsDirectoryFileRecord(m_pRecord); }
bool CNTFSFileRecord::IsInUse() const { return m_pRecord && IsFileRecordInUse(m_pRecord); }
bool CNTFSFileRecord::HasRecordNumberField() const {
  return m_pRecord && ::HasRecordNumberField(m_pRecord);
}
uint32_t CNTFSFileRecord::GetRecordNumberField() const {
  return m_pRecord ? ::GetRecordNumberField(m_pRecord) : 0;
}
uint64_t CNTFSFileRecord::GetLogSequenceNumber() const {
  return m_pRecord ? ::GetLogSequenceNumber(m_pRecord) : 0;
}

// --- extension records ---

NTFSExtensionRecordReader::NTFSExtensionRecordReader(IStorageDevice* device, uint64_t sector,
                                                     uint64_t number, int recordLength)
    : m_pDevice(device), m_u64Sector(sector), m_u64RecordNumber(number), m_iLength(recordLength) {}

BYTE* NTFSExtensionRecordReader::GetRecord() {
  if (m_pBuffer) return m_pBuffer.get();
  if (static_cast<int64_t>(m_u64Sector) < 0 || !m_pDevice || m_iLength < kFixupSectorSize)
    return nullptr;
  m_pBuffer = std::make_unique<BYTE[]>(m_iLength);  // zeroed: a failed read leaves zeros
  m_pDevice->ReadSectors(m_pBuffer.get(), m_u64Sector, m_iLength / kSectorSize);  // unreadable: zeros
  // The buffer is the reader's own and freed as it is: nothing to undo.
  m_bValid = OpenNTFSFileRecord(m_pBuffer.get(), m_iLength, &m_Sectors);
  return m_pBuffer.get();
}

CNTFSFileRecordSet::CNTFSFileRecordSet(BYTE* record, int length, uint64_t recordSector,
                                       IStorageDevice* device,
                                       const NTFSExtensionRecordList* extensions,
                                       uint64_t baseRecordNumber) {
  if (!record || !OpenNTFSFileRecord(record, length, &m_Sectors)) return;
  m_pRecord = record;
  m_iLength = length;
  m_u64Sector = recordSector;
  m_u64BaseNumber = baseRecordNumber;
  m_pDevice = device;
  m_BaseFailed = m_Sectors;
  if (extensions)
    for (const NTFSExtensionRecord& e : *extensions)
      m_readers.push_back(
          std::make_unique<NTFSExtensionRecordReader>(device, e.u64Sector, e.u64RecordNumber, length));
}

CNTFSFileRecordSet::CNTFSFileRecordSet(const CNTFSFileRecord& base, uint64_t recordSector,
                                       IStorageDevice* device,
                                       const NTFSExtensionRecordList* extensions,
                                       uint64_t baseRecordNumber) {
  if (!base.IsValid()) return;
  // The view owns the fix-up; the set never writes through the pointer unless it made one.
  m_pRecord = const_cast<BYTE*>(base.GetRecord());
  m_iLength = base.GetLength();
  m_u64Sector = recordSector;
  m_u64BaseNumber = baseRecordNumber;
  m_pDevice = device;
  m_BaseFailed = base.GetFixupSectors();
  if (extensions)
    for (const NTFSExtensionRecord& e : *extensions)
      m_readers.push_back(
          std::make_unique<NTFSExtensionRecordReader>(device, e.u64Sector, e.u64RecordNumber, m_iLength));
}

CNTFSFileRecordSet::~CNTFSFileRecordSet() {
  if (m_pRecord) CloseNTFSFileRecord(m_pRecord, m_iLength, m_Sectors);
}

bool CNTFSFileRecordSet::IsInUse() const { return m_pRecord && IsFileRecordInUse(m_pRecord); }
bool CNTFSFileRecordSet::HasCutRecord() const { return m_pRecord && (m_BaseFailed.bCut || m_bExtensionCut); }
bool CNTFSFileRecordSet::HasStaleRecord() const { return m_pRecord && (m_BaseFailed.bStale || m_bExtensionStale); }
bool CNTFSFileRecordSet::HasMissingExtension() const {
  if (!m_pRecord) return false;
  return m_bExtensionMissing ||
         (m_readers.empty() && FindNTFSAttribute(m_pRecord, kNTFSAttrAttributeList, 0, m_iLength) != nullptr);
}

std::vector<CNTFSFileRecordSet::Located>& CNTFSFileRecordSet::OfType(uint32_t type) {
  for (auto& [t, list] : m_byType)
    if (t == type) return list;
  return m_byType.emplace_back(type, std::vector<Located>()).second;
}

bool CNTFSFileRecordSet::IndexNextReader() {
  if (m_iIndexed >= m_readers.size()) return false;
  const auto at = static_cast<uint32_t>(m_iIndexed++);
  NTFSExtensionRecordReader& reader = *m_readers[at];
  const BYTE* buffer = reader.GetRecord();
  // Another file's attributes never count as this one's: its runs would mix its data in.
  if (!buffer || !reader.IsValid() || !IsExtensionOf(buffer, m_u64BaseNumber)) {
    m_bExtensionMissing = true;
    return true;
  }
  m_bExtensionCut |= reader.GetFixupSectors().bCut;
  m_bExtensionStale |= reader.GetFixupSectors().bStale;
  const int length = reader.GetLength();
  // The walk of FindNTFSAttribute and CountNTFSAttributes, once for every type.
  WalkAttributes(buffer, length, [&](uint32_t offset, uint32_t attrLength) {
    if (!FitsForLookup(offset, attrLength, length)) return false;
    OfType(LoadLE32(buffer + offset)).push_back({at, offset});
    return true;
  });
  return true;
}

const BYTE* CNTFSFileRecordSet::FindAttribute(uint32_t type, int index, int* offsetInRecord,
                                              uint64_t* recordSector, bool* inFailedSector) {
  if (!m_pRecord || index < 0) return nullptr;
  if (const BYTE* attr = FindNTFSAttribute(m_pRecord, type, index, m_iLength)) {
    const auto offset = static_cast<size_t>(attr - m_pRecord);
    if (offsetInRecord) *offsetInRecord = static_cast<int>(offset);
    if (recordSector) *recordSector = m_u64Sector;
    if (inFailedSector) *inFailedSector = LiesInFailedSector(m_BaseFailed, offset, GetAttributeLength(attr));
    return attr;
  }
  if (m_readers.empty()) return nullptr;
  const int inBase = CountNTFSAttributes(m_pRecord, type, m_iLength);
  if (index < inBase) return nullptr;
  const auto wanted = static_cast<size_t>(index - inBase);
  // Records are read only as far as the lookup needs.
  while (OfType(type).size() <= wanted)
    if (!IndexNextReader()) return nullptr;
  const Located found = OfType(type)[wanted];
  NTFSExtensionRecordReader& reader = *m_readers[found.reader];
  const BYTE* attr = reader.GetRecord() + found.offset;
  if (offsetInRecord) *offsetInRecord = static_cast<int>(found.offset);
  if (recordSector) *recordSector = reader.GetSector();
  if (inFailedSector)
    *inFailedSector = LiesInFailedSector(reader.GetFixupSectors(), found.offset, GetAttributeLength(attr));
  return attr;
}

// --- metafiles ---

namespace {

struct MetafileName {
  const char16_t* name;
  int number;
};

constexpr MetafileName kNTFSMetafileNames[] = {
    {u"$MFT", 0},      {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3},   {u"$AttrDef", 4},
    {u".", 5},         {u"$Bitmap", 6},  {u"$Boot", 7},    {u"$BadClus", 8},  {u"$Secure", 9},
    {u"$UpCase", 10},  {u"$Extend", 11}, {u"$Quota", 32},  {u"$ObjId", 33},   {u"$Reparse", 34},
};

bool HasHiddenSystemInformation(const CNTFSFileRecord& record) {
  const BYTE* si = record.FindAttribute(kNTFSAttrStandardInformation, 0);
  return si && (GetSIFileAttributes(si) & 0x6) == 0x6;
}

// The resident attribute list names a $FILE_NAME in a record other than `self`; a list
// kept outside the record cannot be read here and is taken on the rest of the evidence.
bool ListsNameElsewhere(const BYTE* list, uint64_t self) {
  if (!IsAttributeResident(list)) return true;
  if (!IsResidentValueInside(list)) return false;
  constexpr uint32_t kEntryHeader = 0x1A;
  constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
  const BYTE* value = list + GetResidentValueOffset(list);
  const uint32_t length = GetResidentValueLength(list);
  for (uint32_t at = 0; length - at >= kEntryHeader;) {
    const uint16_t entryLength = LoadLE16(value + at + 4);
    if (entryLength < kEntryHeader || entryLength > length - at) return false;
    if (LoadLE32(value + at) == kNTFSAttrFileName && (LoadLE64(value + at + 0x10) & kReferenceMask) != self)
      return true;
    at += entryLength;
  }
  return false;
}

}  // namespace

bool IsMFTRecordWithNameElsewhere(const CNTFSFileRecord& record) {
  constexpr uint64_t kMFTRecord = 0;
  if (!record.IsValid() || record.IsExtension() || !record.IsInUse()) return false;
  if (record.FindAttribute(kNTFSAttrFileName, 0)) return false;
  // Its number, where the record keeps one, says it is record 0; without one only the
  // flags every $MFT has are left to tell.
  if (record.HasRecordNumberField() ? record.GetRecordNumberField() != kMFTRecord : !HasHiddenSystemInformation(record))
    return false;
  const BYTE* list = record.FindAttribute(kNTFSAttrAttributeList, 0);
  if (!list || !ListsNameElsewhere(list, kMFTRecord)) return false;
  // Where the MFT starts is in the record itself.
  for (int i = 0;; ++i) {
    const BYTE* data = record.FindAttribute(kNTFSAttrData, i);
    if (!data) return false;
    if (!IsAttributeNamed(data) && !IsAttributeResident(data) && GetStartingVCN(data) == 0) return true;
  }
}

int GetMetafileNumber(const CNTFSFileRecord& record) {
  if (!record.IsValid() || record.IsExtension()) return -1;
  const BYTE* fn = record.FindAttribute(kNTFSAttrFileName, 0);
  if (!fn) return IsMFTRecordWithNameElsewhere(record) ? 0 : -1;
  for (const MetafileName& entry : kNTFSMetafileNames)
    if (IsFNName(fn, entry.name)) return entry.number;
  return -1;
}

bool IsMetafileRecord(const CNTFSFileRecord& record) {
  return GetMetafileNumber(record) != -1 && HasHiddenSystemInformation(record);
}

bool IsNamedMetafileRecord(const CNTFSFileRecord& record, const char16_t* name) {
  if (!record.IsValid() || !HasHiddenSystemInformation(record)) return false;
  const BYTE* fn = record.FindAttribute(kNTFSAttrFileName, 0);
  return fn && IsFNName(fn, name);
}

bool IsNamedMetafileBuffer(BYTE* record, const char16_t* name) {
  CNTFSFileRecord view(record, kNTFSDefaultRecordSize, false);
  return IsNamedMetafileRecord(view, name);
}

bool IsMetafileFileRecord(BYTE* record, int length) {
  if (length < kNTFSDefaultRecordSize) return false;
  CNTFSFileRecord view(record, length, false);
  return IsMetafileRecord(view);
}

bool IsVolumeFileRecord(BYTE* record) { return IsNamedMetafileBuffer(record, u"$Volume"); }
bool IsMFTFileRecord(BYTE* record) {
  CNTFSFileRecord view(record, kNTFSDefaultRecordSize, false);
  return IsMFTFileRecord(view);
}
bool IsMFTMirrFileRecord(BYTE* record) { return IsNamedMetafileBuffer(record, u"$MFTMirr"); }
bool IsLogFileFileRecord(BYTE* record) { return IsNamedMetafileBuffer(record, u"$LogFile"); }
bool IsAttrDefFileRecord(BYTE* record) { return IsNamedMetafileBuffer(record, u"$AttrDef"); }
bool IsUpCaseFileRecord(BYTE* record) { return IsNamedMetafileBuffer(record, u"$UpCase"); }
bool IsIndexedDirectoryFileRecord(BYTE* record) { return HasNonResidentIndexAllocation(record); }
bool IsMFTFileRecord(const CNTFSFileRecord& record) {
  return IsNamedMetafileRecord(record, u"$MFT") || IsMFTRecordWithNameElsewhere(record);
}
bool IsMFTMirrFileRecord(const CNTFSFileRecord& record) {
  return IsNamedMetafileRecord(record, u"$MFTMirr");
}
bool IsLogFileFileRecord(const CNTFSFileRecord& record) {
  return IsNamedMetafileRecord(record, u"$LogFile");
}
bool IsBitmapFileRecord(const CNTFSFileRecord& record) {
  return IsNamedMetafileRecord(record, u"$Bitmap");
}
