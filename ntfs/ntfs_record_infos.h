// Small records of what the NTFS search and the tree builders need from FILE and INDX
// records: where each lies, its runs, a few numbers. Each parser reads only inside the
// record buffer it is given.
#pragma once

#include <cstdint>
#include <memory>

#include "filetree/data_runs.h"
#include "ntfs/ntfs_file_properties.h"
#include "platform/wintypes.h"

class CNTFSFileRecord;
class IRSData;

inline constexpr uint64_t kNTFSRootDirectoryRecord = 5;

// One index block that passed CheckIndexRecord.
struct NTFSIndexRecordInfo {
  uint64_t u64Sector = 0;
  uint64_t u64VCN = 0;
  uint64_t u64LogSequenceNumber = 0;
  uint64_t u64DirectoryRecord = 0;  // low 32 bits of the first entry's parent

  // Null for a block of the root directory, or one whose first entry is not there.
  static std::unique_ptr<NTFSIndexRecordInfo> Make(const BYTE* record, int length, uint64_t sector);
};

// A directory FILE record whose $INDEX_ALLOCATION is non-resident.
class NTFSFolderRecordInfo {
 public:
  // False for an extension record, a record without usable index runs, and a record
  // of the root directory or of no known directory.
  bool Parse(BYTE* record, int length, uint64_t sector);
  uint64_t GetDirectoryRecordNumber() const { return m_u64DirectoryRecord; }
  uint32_t GetSectorsPerCluster() const { return m_dwSectorsPerCluster; }
  uint64_t GetRecordSector() const { return m_u64RecordSector; }
  uint64_t GetLogSequenceNumber() const { return m_u64LogSequenceNumber; }
  bool HasRecordNumber() const { return m_dwHasRecordNumber != 0; }
  uint32_t GetRecordNumber() const { return m_dwRecordNumber; }
  const NTFSRunList& GetIndexRuns() const { return m_IndexRuns; }
  // The LCN of an index block's VCN; UINT64_MAX when no run holds it.
  uint64_t VcnToLcn(uint64_t vcn) const;

 private:
  uint64_t m_u64RecordSector = UINT64_MAX;
  NTFSRunList m_IndexRuns;
  uint64_t m_u64LogSequenceNumber = 0;
  uint64_t m_u64DirectoryRecord = UINT64_MAX;
  uint32_t m_dwRecordNumber = 0;
  uint32_t m_dwHasRecordNumber = 0;
  uint32_t m_dwSectorsPerCluster = 0;
};

// A $LogFile, $AttrDef, $UpCase or $MFTMirr FILE record.
class CNTFSMetafileRecordInfo {
 public:
  bool ParseFileRecord(BYTE* record, int length, uint64_t sector);
  // The same, after deriving the cluster size from the record's own $DATA.
  bool ParseWithGeometry(BYTE* record, int length, uint64_t sector);
  bool ParseView(const CNTFSFileRecord& view, uint64_t sector);
  const NTFSRunList& GetDataRuns() const { return m_Runs; }
  uint64_t GetRecordSector() const { return m_u64RecordSector; }
  uint64_t GetLogSequenceNumber() const { return m_u64LogSequenceNumber; }
  // The LCN of VCN 0; UINT64_MAX when there is none.
  uint64_t GetFirstLCN() const;
  // The $MFT's data size, which ends its records however far its runs reach: a volume
  // formatted again keeps the older one's records in clusters the newer MFT took beyond
  // it. UINT64_MAX when unknown; not part of the stored form.
  uint64_t GetDataSize() const { return m_u64DataSize; }
  void SetDataSize(uint64_t bytes) { m_u64DataSize = bytes == 0 ? UINT64_MAX : bytes; }
  // The sectors of MFT positions that hold its records: UINT64_MAX when unknown.
  uint64_t GetDataSectors() const { return m_u64DataSize == UINT64_MAX ? UINT64_MAX : m_u64DataSize / 512; }
  uint32_t GetSectorsPerCluster() const { return m_bySectorsPerCluster; }

 private:
  bool Store(const CNTFSFileRecord& view, uint64_t sector);

  uint64_t m_u64RecordSector = UINT64_MAX;
  uint64_t m_u64DataSize = UINT64_MAX;
  NTFSRunList m_Runs;
  uint64_t m_u64LogSequenceNumber = 0;
  uint32_t m_bySectorsPerCluster = 0;
};

// A $MFT FILE record: where that MFT lies.
class NTFSMFTFileInfo {
 public:
  uint64_t GetRecordSector() const { return m_u64RecordSector; }
  void SetRecordSector(uint64_t sector) { m_u64RecordSector = sector; }
  uint32_t GetSectorsPerCluster() const { return m_bySectorsPerCluster; }
  void SetSectorsPerCluster(uint32_t spc) { m_bySectorsPerCluster = spc; }
  uint8_t GetSectorsPerFileRecord() const { return m_bySectorsPerFileRecord; }
  void SetSectorsPerFileRecord(uint8_t spr) { m_bySectorsPerFileRecord = spr; }
  NTFSRunList& GetRuns() { return m_Runs; }
  const NTFSRunList& GetRuns() const { return m_Runs; }
  void CopyRuns(NTFSRunList& to) const;
  // The LCN of VCN 0; UINT64_MAX when there is none.
  uint64_t GetFirstLCN() const;
  // The $MFT's data size, which ends its records however far its runs reach: a volume
  // formatted again keeps the older one's records in clusters the newer MFT took beyond
  // it. UINT64_MAX when unknown; not part of the stored form.
  uint64_t GetDataSize() const { return m_u64DataSize; }
  void SetDataSize(uint64_t bytes) { m_u64DataSize = bytes == 0 ? UINT64_MAX : bytes; }
  // The sectors of MFT positions that hold its records: UINT64_MAX when unknown.
  uint64_t GetDataSectors() const { return m_u64DataSize == UINT64_MAX ? UINT64_MAX : m_u64DataSize / 512; }
  // u64 record sector, u8 sectors per record, u8 sectors per cluster, the run list.
  void SaveToStream(IRSData* writer) const;
  void LoadFromStream(IRSData* reader);

 private:
  uint64_t m_u64RecordSector = UINT64_MAX;
  uint64_t m_u64DataSize = UINT64_MAX;
  NTFSRunList m_Runs;
  uint8_t m_bySectorsPerFileRecord = 2;
  uint32_t m_bySectorsPerCluster = 0;
};

// Null unless the record yields a cluster size and runs whose VCN 0 lies on disk.
std::unique_ptr<NTFSMFTFileInfo> MakeMFTFileInfo(const CNTFSFileRecord& view, uint64_t sector);

// A $Bitmap FILE record.
class NTFSBitmapFileInfo {
 public:
  bool Parse(const CNTFSFileRecord& view, uint64_t sector);
  uint64_t GetDataSize() const { return m_u64DataSize; }
  uint64_t GetRecordSector() const { return m_u64RecordSector; }

 private:
  uint64_t m_u64RecordSector = 0;
  uint64_t m_u64DataSize = UINT64_MAX;
};

// Consecutive records of one size: first, first + s, first + 2s, ... sectors, s being the
// record's sectors (2 for 1,024-byte records, 8 for 4,096-byte ones).
class NTFSFileRecordExtent {
 public:
  static constexpr uint8_t kDefaultSectorsPerRecord = 2;
  NTFSFileRecordExtent() = default;
  explicit NTFSFileRecordExtent(uint64_t sector, uint8_t sectorsPerRecord = kDefaultSectorsPerRecord)
      : m_u64First(sector), m_u64Count(1), m_bySectorsPerRecord(sectorsPerRecord ? sectorsPerRecord : 1) {}
  // Takes the record of the same size that follows the last one.
  bool TryExtend(uint64_t sector, uint8_t sectorsPerRecord = kDefaultSectorsPerRecord);
  uint64_t GetFirst() const { return m_u64First; }
  uint64_t GetCount() const { return m_u64Count; }
  uint8_t GetSectorsPerRecord() const { return m_bySectorsPerRecord; }
  // The count's top byte holds the record's sectors when they are not 2: what a state written
  // before records of other sizes were kept reads back as it was, 2 sectors a record.
  void SaveToStream(IRSData* writer) const;
  void LoadFromStream(IRSData* reader);

 private:
  uint64_t m_u64First = UINT64_MAX;
  uint64_t m_u64Count = 0;
  uint8_t m_bySectorsPerRecord = kDefaultSectorsPerRecord;
};

// The latest of the times the record's $STANDARD_INFORMATION keeps: when the record, or the
// file's data, was last written. 0 when it keeps none.
uint64_t RecordWrittenAt(const CNTFSFileRecord& view);

// One FILE record read by a tree builder, with the properties made from it.
class NTFSFileRecordInfo {
 public:
  // The directory flag, the record number field, the parent the names give (that of
  // the name the file is shown by, among those of the base record; else none) and
  // the sector.
  bool ParseFromBuffer(BYTE* record, int length, uint64_t sector);
  // The same from a view the caller holds open; false when it is not valid.
  bool ParseFromView(const CNTFSFileRecord& view, uint64_t sector);

  bool IsDirectory() const { return m_dwIsDirectory != 0; }
  void SetDirectory(bool directory) { m_dwIsDirectory = directory ? 1 : 0; }
  uint64_t GetRecordSector() const { return m_u64RecordSector; }
  void SetRecordSector(uint64_t sector) { m_u64RecordSector = sector; }
  uint64_t GetParentRecordNumber() const { return m_u64ParentRecord; }
  void SetParentRecordNumber(uint64_t number) { m_u64ParentRecord = number; }
  uint64_t GetRecordNumber() const { return m_u64RecordNumber; }
  void SetRecordNumber(uint64_t number) { m_u64RecordNumber = number; }
  CNTFSFileProperties* GetProperties() const { return m_pProperties.get(); }
  void SetProperties(std::unique_ptr<CNTFSFileProperties> properties) { m_pProperties = std::move(properties); }
  // Gives the properties up to a tree node.
  CNTFSFileProperties* ReleaseProperties() { return m_pProperties.release(); }
  void DeleteProperties() { m_pProperties.reset(); }
  // The latest of the times the record's $STANDARD_INFORMATION keeps: when the record, or
  // the file's data, was last written. 0 when the record keeps none.
  uint64_t GetWrittenAt() const { return m_u64WrittenAt; }

 private:
  uint32_t m_dwIsDirectory = 0;
  uint64_t m_u64WrittenAt = 0;
  uint64_t m_u64RecordSector = 0;
  uint64_t m_u64ParentRecord = kNTFSNoRecord;
  std::unique_ptr<CNTFSFileProperties> m_pProperties;
  uint64_t m_u64RecordNumber = kNTFSNoRecord;
};
