// MFT FILE records: recognition, the update-sequence fix-up, the attribute walk and
// its validation, views over one record and over a base record with its extension
// records, and the tests that recognise the metafiles.
//
// Functions taking a record pointer work on the caller's buffer; `length` is the size
// of that buffer in bytes (1024 for the usual records). No function reads outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

class IStorageDevice;

inline constexpr int kNTFSDefaultRecordSize = 1024;
inline constexpr uint64_t kNTFSUnknownSector = UINT64_MAX;
// A record number that is not known.
inline constexpr uint64_t kNTFSNoRecord = UINT64_MAX;

// One record a file's $ATTRIBUTE_LIST names: where it lies (kNTFSUnknownSector until
// known) and its 48-bit number.
struct NTFSExtensionRecord {
  uint64_t u64Sector = kNTFSUnknownSector;
  uint64_t u64RecordNumber = 0;
};
using NTFSExtensionRecordList = std::vector<NTFSExtensionRecord>;

// Header and fix-up.
bool IsNTFSFileRecordHeader(const BYTE* record, int length);
bool CheckUpdateSequence(const BYTE* record, int length = kNTFSDefaultRecordSize);
bool ApplyUpdateSequence(BYTE* record, int length = kNTFSDefaultRecordSize);
void UndoUpdateSequence(BYTE* record, int length = kNTFSDefaultRecordSize);
// Header and attributes sound; leaves the buffer exactly as it found it.
bool IsValidNTFSFileRecord(BYTE* record, int length);

// The fix-up sector by sector, for the readers: a torn write leaves some sectors with a
// trailer that does not match, while the others can still be read as written. Bit i
// stands for sector i of the record.
struct NTFSFixupSectors {
  uint16_t wFixed = 0;   // fixed up here, to be undone
  uint16_t wFailed = 0;  // trailer does not match: left as they lie, their bytes suspect
  // The attributes could not be walked across a failed sector: the walk was made to end
  // at `wCutAt`, the first attribute not lying wholly in sectors that passed, by an end
  // marker over its type; `dwCutType` is what the marker covers, to be put back.
  bool bCut = false;
  uint16_t wCutAt = 0;
  uint32_t dwCutType = 0;
  // A failed sector carries a newer sequence number than sector 0's array: sector 0, and
  // so the record as it reads, is the older version.
  bool bStale = false;
};
// Whether a failed sector's trailer `trailer` is older than the array's number `usn`:
// the ordinary tear, a later sector not written.
bool IsOlderUpdateSequence(uint16_t trailer, uint16_t usn);
// Accepts a record whose header is sound and fixes up every sector whose trailer
// matches. With every trailer matched the attributes must be sound (false otherwise, the
// buffer as it was). When a sector failed and the attributes cannot be walked as they
// stand, only those lying wholly in sectors that passed are kept, in walk order: the walk
// ends at the first one that does not (possibly leaving none). Refuses a buffer that is
// already in fixed-up form (a caller's fault: every sector would read as failed).
bool OpenNTFSFileRecord(BYTE* record, int length, NTFSFixupSectors* sectors);
void CloseNTFSFileRecord(BYTE* record, int length, const NTFSFixupSectors& sectors);
// Some of the `bytes` bytes from `offset` lie in a sector whose trailer did not match.
bool LiesInFailedSector(const NTFSFixupSectors& sectors, size_t offset, size_t bytes);

// Header fields.
bool IsExtensionFileRecord(const BYTE* record);
uint64_t GetBaseRecordNumber(const BYTE* record);
// An extension record whose base reference names record `baseNumber`; with kNTFSNoRecord, any
// extension record.
bool IsExtensionOf(const BYTE* record, uint64_t baseNumber);
bool IsFileRecordInUse(const BYTE* record);
bool IsDirectoryFileRecord(const BYTE* record);
uint16_t GetFirstAttributeOffset(const BYTE* record);
uint32_t GetUsedRecordSize(const BYTE* record);
uint32_t GetAllocatedRecordSize(const BYTE* record);
uint64_t GetLogSequenceNumber(const BYTE* record);
bool HasRecordNumberField(const BYTE* record);
uint32_t GetRecordNumberField(const BYTE* record);

// The attribute walk starts at the first-attribute offset and visits attributes that
// start at least 8 bytes before the end of the buffer (below byte 1016 in the usual
// 1024-byte records). Lookups stop
// at the end marker, at a zero length, and at an attribute that does not lie inside
// the buffer; validation refuses such a record instead.
const BYTE* FindNTFSAttribute(const BYTE* record, uint32_t type, int index,
                              int length = kNTFSDefaultRecordSize);
int CountNTFSAttributes(const BYTE* record, uint32_t type, int length = kNTFSDefaultRecordSize);
bool HasAttributeList(const BYTE* record, int length = kNTFSDefaultRecordSize);
bool AreNTFSAttributesValid(const BYTE* record, int length);
bool IsResidentValueInside(const BYTE* attr);
bool IsMappingPairsValid(const BYTE* attr);
bool IsNTFSAttributeValid(const BYTE* attr, uint32_t bytesLeft);
bool IsValidNTFSFileName(const char16_t* name, int length);
bool IsValidFileNameAttribute(const BYTE* attr, uint32_t bytesLeft);
// Directory flag set and the first $INDEX_ALLOCATION non-resident, on the raw buffer.
bool HasNonResidentIndexAllocation(const BYTE* record, int length = kNTFSDefaultRecordSize);

class CNTFSFileRecord;
// Whether a record read at MFT position `number` is some other record: one that was not
// opened although its header is sound (every sector passed its check, yet its attributes
// do not walk), or one whose header names another number (a sector written one record
// off). Either way the file it held is lost, and it is not the record it names either.
bool IsMisplacedOrBrokenRecord(const CNTFSFileRecord& view, const BYTE* raw, int length, uint64_t number);

// Whether the non-resident attributes of a record (in fixed-up form) agree with clusters of
// `sectorsPerCluster`: an attribute that starts at VCN 0 was allocated exactly the bytes of
// the clusters it maps when all its pieces lie in this record, and never fewer when more
// follow elsewhere. A record written by a volume with other clusters (an older volume a quick
// format left behind, or a newer one formatted over this) disagrees unless it maps nothing;
// sizes that give no cluster size at all are damage, not evidence of another volume.
bool FitsClusterSize(const CNTFSFileRecord& view, uint32_t sectorsPerCluster);

// A view over one record buffer that holds it in fixed-up form for its lifetime.
class CNTFSFileRecord {
 public:
  CNTFSFileRecord(BYTE* buffer, int length, bool copy);
  ~CNTFSFileRecord();
  CNTFSFileRecord(const CNTFSFileRecord&) = delete;
  CNTFSFileRecord& operator=(const CNTFSFileRecord&) = delete;

  bool IsValid() const { return m_pRecord != nullptr; }
  const BYTE* GetRecord() const { return m_pRecord; }
  int GetLength() const { return m_iLength; }
  const BYTE* FindAttribute(uint32_t type, int index) const;
  bool IsExtension() const;
  bool IsDirectory() const;
  bool IsInUse() const;
  bool HasRecordNumberField() const;
  uint32_t GetRecordNumberField() const;
  uint64_t GetLogSequenceNumber() const;
  // Which sectors it fixed up and which failed their check.
  const NTFSFixupSectors& GetFixupSectors() const { return m_Sectors; }

 private:
  BYTE* m_pRecord = nullptr;
  int m_iLength = 0;
  bool m_bOwnsCopy = false;
  NTFSFixupSectors m_Sectors;
};

// Loads one extension record on first use, checks it once and keeps it with every
// sector whose trailer matched fixed up.
class NTFSExtensionRecordReader {
 public:
  NTFSExtensionRecordReader(IStorageDevice* device, uint64_t sector, uint64_t number,
                            int recordLength);
  // The buffer once loaded (also when not accepted), null when it cannot be read.
  BYTE* GetRecord();
  // Loaded and accepted as a record.
  bool IsValid() const { return m_bValid; }
  const NTFSFixupSectors& GetFixupSectors() const { return m_Sectors; }
  uint64_t GetSector() const { return m_u64Sector; }
  uint64_t GetRecordNumber() const { return m_u64RecordNumber; }
  int GetLength() const { return m_iLength; }

 private:
  IStorageDevice* m_pDevice;
  std::unique_ptr<BYTE[]> m_pBuffer;
  uint64_t m_u64Sector;
  uint64_t m_u64RecordNumber;
  int m_iLength;
  bool m_bValid = false;
  NTFSFixupSectors m_Sectors;
};

// A base record (the caller's buffer, fixed up for the set's lifetime) with the
// extension records its attribute list names, read from the device only when a lookup
// gets past the records before them. Each extension record is checked once, when it is
// read, and its attributes indexed by type: a list of thousands of records costs no
// more per lookup than a short one.
//
// A damaged or stale list can name a record of another file: only records whose base
// reference names `baseRecordNumber` (the base record's place in the MFT) are looked
// into. With kNTFSNoRecord (a record of a volume too old to store its number) every
// extension record of the list is, as none can be told apart.
class CNTFSFileRecordSet {
 public:
  CNTFSFileRecordSet(BYTE* record, int length, uint64_t recordSector, IStorageDevice* device,
                     const NTFSExtensionRecordList* extensions, uint64_t baseRecordNumber);
  // Over the record of a view the caller holds open for the set's lifetime (already
  // checked and fixed up); invalid when the view is.
  CNTFSFileRecordSet(const CNTFSFileRecord& base, uint64_t recordSector, IStorageDevice* device,
                     const NTFSExtensionRecordList* extensions, uint64_t baseRecordNumber);
  ~CNTFSFileRecordSet();
  CNTFSFileRecordSet(const CNTFSFileRecordSet&) = delete;
  CNTFSFileRecordSet& operator=(const CNTFSFileRecordSet&) = delete;

  bool IsValid() const { return m_pRecord != nullptr; }
  bool IsInUse() const;
  // The index-th attribute of the type counted over the base record, then over the
  // extension records in list order; reports its offset inside its record, that
  // record's sector, and whether some of its bytes lie in a sector whose update-sequence
  // check failed (a torn write: they may not be what was last written).
  const BYTE* FindAttribute(uint32_t type, int index, int* offsetInRecord, uint64_t* recordSector,
                            bool* inFailedSector = nullptr);
  // Of the base record and the extension records looked into so far: one's attribute
  // walk had to end early at a failed sector (attributes may be missing), or one is the
  // older version of a record whose later sectors were written anew.
  bool HasCutRecord() const;
  bool HasStaleRecord() const;
  // An extension record of the list, among those looked into so far, could not be read,
  // failed its check or belongs to another file; or the base record has an attribute
  // list but no extension record was given to look into. What it held is unknown.
  bool HasMissingExtension() const;
  // A sector of the base record failed its update-sequence check.
  bool IsBaseTorn() const { return m_pRecord && m_BaseFailed.wFailed != 0; }

 private:
  // An attribute of an extension record: the reader and the attribute's offset in it.
  struct Located {
    uint32_t reader;
    uint32_t offset;
  };
  std::vector<Located>& OfType(uint32_t type);
  // Reads, checks and indexes the next extension record of the list; false when none is left.
  bool IndexNextReader();

  BYTE* m_pRecord = nullptr;
  int m_iLength = 0;
  uint64_t m_u64Sector = 0;
  uint64_t m_u64BaseNumber = kNTFSNoRecord;
  IStorageDevice* m_pDevice = nullptr;
  NTFSFixupSectors m_Sectors;     // what the set fixed up itself, to be undone
  NTFSFixupSectors m_BaseFailed;  // the base record's, also when a view fixed it up
  std::vector<std::unique_ptr<NTFSExtensionRecordReader>> m_readers;
  size_t m_iIndexed = 0;  // readers looked into so far
  bool m_bExtensionCut = false;    // of the readers looked into
  bool m_bExtensionStale = false;
  bool m_bExtensionMissing = false;
  std::vector<std::pair<uint32_t, std::vector<Located>>> m_byType;
};

// $MFT whose name went to an extension record (as the record fills, its name is the first
// attribute moved out): a base record in use, numbered 0 where it keeps a number, without
// a $FILE_NAME of its own, whose attribute list names one elsewhere, and that holds the
// start of its own $DATA.
bool IsMFTRecordWithNameElsewhere(const CNTFSFileRecord& record);
// Metafiles: the number the name of the first $FILE_NAME stands for (0 also for $MFT with
// its name elsewhere), or -1.
int GetMetafileNumber(const CNTFSFileRecord& record);
bool IsMetafileRecord(const CNTFSFileRecord& record);
bool IsNamedMetafileRecord(const CNTFSFileRecord& record, const char16_t* name);
bool IsNamedMetafileBuffer(BYTE* record, const char16_t* name);
bool IsMetafileFileRecord(BYTE* record, int length);

bool IsVolumeFileRecord(BYTE* record);
bool IsMFTFileRecord(BYTE* record);
bool IsMFTMirrFileRecord(BYTE* record);
bool IsLogFileFileRecord(BYTE* record);
bool IsAttrDefFileRecord(BYTE* record);
bool IsUpCaseFileRecord(BYTE* record);
bool IsIndexedDirectoryFileRecord(BYTE* record);
bool IsMFTFileRecord(const CNTFSFileRecord& record);
bool IsMFTMirrFileRecord(const CNTFSFileRecord& record);
bool IsLogFileFileRecord(const CNTFSFileRecord& record);
bool IsBitmapFileRecord(const CNTFSFileRecord& record);
