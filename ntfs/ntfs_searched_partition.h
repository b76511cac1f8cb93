// A lost NTFS volume as the whole-device scan proposes it: the common found-partition
// fields plus what the NTFS evidence established. Also the part of a scan that outlives
// it in saved recovery state: the MFTs and the runs of FILE records the scan saw, which
// are all a later tree build needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filetree/search_controller.h"
#include "ntfs/ntfs_record_infos.h"
#include "platform/wintypes.h"

class IRSData;

// Evidence bits of CSearchedNTFSPartitionInfo::dwFlags.
enum NTFSEvidenceFlags : uint32_t {
  kNTFSFromFirstBootRecord = 1,
  kNTFSFromLastBootRecord = 2,
  kNTFSFromMFTPair = 4,  // replaces kNTFSFromSingleMFT
  kNTFSFromSingleMFT = 8,
  kNTFSFromMFTMirr = 16,
  kNTFSFromIndexFolder = 32,
  kNTFSFromFirstRestartPage = 64,
  kNTFSFromSecondRestartPage = 128,
  kNTFSFromFilesAnalysis = 256,
};

// The line the properties of a found partition show for one evidence bit; null for a
// value that is not exactly one known bit.
const char* GetNTFSEvidenceFlagCaption(uint32_t bit);

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  static constexpr unsigned kStoredSize = CSearchedPartitionInfo::kStoredSize + 96;
  static constexpr uint64_t kUnknown = UINT64_MAX;

  int GetKind() const override { return kKindNTFS; }
  // The base fields, then the NTFS fields in declaration order, each in its own width.
  void SaveToStream(IRSData* writer) override;
  // A volume too large for the stored 32-bit sector count gets its size back from its
  // cluster count.
  void LoadFromStream(IRSData* reader) override;
  // The evidence rows, the layout and what the system files matched; a record of
  // another type shows the plain rows.
  void AppendPropertyRows(CPropertyRows& rows) const override;

  void SetSerialNumber(uint64_t serial) { i64SerialNumber = serial; }
  uint64_t GetSerialNumber() const { return i64SerialNumber; }
  uint32_t GetSectorsPerFileRecord() const { return dwSectorsPerFileRecord; }
  uint32_t GetEvidenceFlags() const { return dwFlags; }
  void SetEvidenceFlags(uint32_t flags) { dwFlags = flags; }
  void AddEvidenceFlags(uint32_t flags) { dwFlags |= flags; }

  uint64_t i64SerialNumber = 0;  // 0 unless a boot sector gave the candidate
  uint32_t dwSectorsPerFileRecord = 2;
  uint32_t dwFlags = 0;
  uint32_t dwUseMFT = 0;
  uint32_t dwProcessFilesFromMFTOnly = 0;
  uint64_t i64TotalClusters = kUnknown;
  uint64_t i64LogFileMatch = kUnknown;
  uint64_t i64AttrDefMatch = kUnknown;
  uint64_t i64UpcaseMatch = kUnknown;
  uint64_t i64MFTSector = kUnknown;
  uint64_t i64LogFileSector = kUnknown;
  uint64_t i64AttrDefSector = kUnknown;
  uint64_t i64UpcaseSector = kUnknown;
  uint64_t i64SectorsCountFromSystemFiles = kUnknown;
};

// What a scan keeps for later tree builds, in scan order.
using NTFSMFTFileInfoList = std::vector<std::unique_ptr<NTFSMFTFileInfo>>;
using NTFSFileRecordExtentList = std::vector<NTFSFileRecordExtent>;

// Each list as a u64 count followed by its entries. Loading appends to what the list
// holds; a count the section cannot hold throws "data missing" before anything is made,
// and entries read before a failure stay.
void SaveMFTList(const NTFSMFTFileInfoList& list, IRSData* writer);
void SaveExtentList(const NTFSFileRecordExtentList& list, IRSData* writer);
void LoadMFTList(NTFSMFTFileInfoList& list, IRSData* reader);
void LoadExtentList(NTFSFileRecordExtentList& list, IRSData* reader);
