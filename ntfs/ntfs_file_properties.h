// The properties of a file or folder found in an NTFS master file table: name, times,
// attributes, size, deleted state and packed data runs, decided from the records'
// $FILE_NAME, $STANDARD_INFORMATION and $DATA attributes. They also remember where the
// file's record and its extension records lie, so that the record can be read again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filetree/file_properties.h"
#include "filetree/packed_data_runs.h"
#include "filetree/tree_arena.h"
#include "ntfs/mft_record.h"
#include "platform/wintypes.h"

// NTFS's own file state: a "LostFiles" folder the tree builder made up.
inline constexpr BYTE kNTFSFileStateLostFolder = 0x08;

// The fields of the properties as a plain record, filled before the object is made.
// The small fields sit together: every file of a tree holds one.
struct NTFSFilePropertiesData {
  std::string strName;  // UTF-8
  uint64_t u64Size = 0;
  uint64_t u64CreationTime = 0;
  uint64_t u64ModificationTime = 0;
  uint64_t u64LastAccessTime = 0;
  uint64_t u64RecordSector = 0;
  std::unique_ptr<CPackedDataRunList> pRuns;
  std::unique_ptr<NTFSExtensionRecordList> pExtensions;
  WORD wNameLength = 0;
  WORD wAttributes = 0;
  BYTE bFileState = 0;
  BYTE bCheckState = 0;
  BYTE bMark = 0;
  // Whether u64InitializedSize was taken from the record when the file was listed; a file
  // restored from a saved state reads its record again for it.
  BYTE bInitializedSizeKnown = 0;
  // The initialized size of the unnamed stream's first non-resident piece; UINT64_MAX
  // when it has none.
  uint64_t u64InitializedSize = UINT64_MAX;
  // Its name, resident value or runs lie in a sector of its records that failed its
  // update-sequence check.
  MetadataDamage eDamage = MetadataDamage::kNone;
};

class CNTFSFileProperties final : public IFileProperties {
 public:
  CNTFSFileProperties() = default;
  // From the arena of the building thread, if any (tree_arena.h); freed by delete as ever.
  static void* operator new(size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* properties, size_t size) noexcept { FreeTreeObject(properties, size); }

  int GetNameLength() override { return m_Data.wNameLength; }
  const char* GetName() override { return m_Data.strName.c_str(); }
  uint64_t GetSize() override { return m_Data.u64Size; }
  WORD GetAttributes() override { return m_Data.wAttributes; }
  FILETIME* GetCreationTime(FILETIME* out) override;
  FILETIME* GetModificationTime(FILETIME* out) override;
  FILETIME* GetLastAccessTime(FILETIME* out) override;
  WORD GetFileState() override { return m_Data.bFileState; }
  BYTE GetCheckState() override { return m_Data.bCheckState; }
  void SetCheckState(BYTE state) override { m_Data.bCheckState = state; }
  IDataRunList* CreateDataRunList() override;
  int GetValidMask() override { return 0xFF; }
  MetadataDamage GetMetadataDamage() override { return m_Data.eDamage; }
  BYTE GetMark() override { return m_Data.bMark; }
  // Returns the previous mark.
  int SetMark(BYTE mark) override;
  // u16 name length, the name, u64 size, u16 attributes, three u64 times, u8 state,
  // u64 record sector, u32 has-runs flag (then the packed runs), u64 extension count,
  // then per extension record u64 sector and u64 number. The flag's low half says
  // whether runs follow, its high half holds the metadata damage as its MetadataDamage
  // value (0 in states saved before the mark existed, which load without it).
  void SaveToStream(IRSData* writer) override;
  int GetPropertiesKind() override { return kPropertiesNTFS; }
  void LoadFromStream(IRSData* reader) override;
  // Name, record sector, compressed, encrypted and the state rows; a file adds whether
  // its data is resident, then its size and offset or its runs.
  void AppendPropertyRows(CFileNode* node, CPropertyRows& rows) override;

  // Takes everything but check state, mark and extension records from `data`; name and
  // runs move out of it.
  void InitFromData(NTFSFilePropertiesData& data);
  // Names longer than a u16 can count are cut at a character boundary.
  void SetName(const char* name);
  void SetSize(uint64_t size) { m_Data.u64Size = size; }
  void SetAttributes(WORD attributes) { m_Data.wAttributes = attributes; }
  void SetFileState(BYTE state) { m_Data.bFileState = state; }
  void SetMetadataDamage(MetadataDamage damage) override { m_Data.eDamage = damage; }
  // Null or empty leaves the file without extension records.
  void SetExtensionRecords(std::unique_ptr<NTFSExtensionRecordList> list);
  const NTFSExtensionRecordList* GetExtensionRecords() const { return m_Data.pExtensions.get(); }
  uint64_t GetFileRecordSector() const { return m_Data.u64RecordSector; }
  // The initialized size read from the record when the file was listed, no more than
  // `size`; nothing when it was not.
  std::optional<uint64_t> GetKnownInitializedSize(uint64_t size) const {
    if (!m_Data.bInitializedSizeKnown) return std::nullopt;
    return std::min(m_Data.u64InitializedSize, size);
  }
  const CPackedDataRunList* GetPackedRuns() const { return m_Data.pRuns.get(); }

 private:
  NTFSFilePropertiesData m_Data;
};

// A new record with every field zero (the recovery-state loader's factory for kind 0).
CNTFSFileProperties* CreateNTFSFileProperties();

class NTFSRunList;

// What a build knows of the volume whose records it reads; a field it does not know is 0
// (or null) and its check is not made.
struct NTFSVolumeGeometry {
  uint32_t sectorsPerCluster = 0;
  // The volume's clusters, by its boot sector's count.
  uint64_t clusters = 0;
  // The clusters from the volume's start to the device's end.
  uint64_t deviceClusters = 0;
  // The MFT's own runs.
  const NTFSRunList* mftRuns = nullptr;
};

// The properties of the file whose base record (with its extension records) `set`
// holds, or null when the record gives none: no usable $FILE_NAME, an empty name, or a
// name the user's choice of file types does not want. `parentOut` receives the parent
// record number the names give.
//
// The size is the data size of the unnamed $DATA that starts at VCN 0 (the value length
// when it is resident); the $FILE_NAME copy is only a fallback for a file without one,
// since Windows does not keep it up to date.
//
// Every byte written must come from a map that adds up; where it does not, the file is
// still built, with holes for what cannot be its own, and marked with the reason:
// - VCNs of the stream that no piece's runs cover become a hole: kMapGap when a piece lay
//   in an extension record that could not be used, else kMapDamaged (runs ending before
//   the stream's allocated clusters, with the volume's cluster size known, count too).
// - A hole where the $DATA is neither sparse nor compressed, a compression unit whose
//   stored clusters are not its first ones, or a piece whose pairs or VCNs do not fit the
//   stream: kMapDamaged.
// - Runs on cluster 0 or before, on the MFT's own clusters, or past the volume's last
//   cluster (while the device goes on) become holes: kOutsideVolume, for a deleted file
//   whose clusters the MFT may have taken since as well. The system files keep their runs.
//   (Clusters another file holds now are told once every record is read: ntfs_space.h.)
// - A file (not a folder, system file or reparse point) without a sound unnamed $DATA, or
//   whose resident value ends well before its attribute: kNoDataAttribute.
std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(uint64_t recordSector, CNTFSFileRecordSet& set,
                                                             uint64_t* parentOut, const NTFSVolumeGeometry& volume);
// With only the cluster size known (0 when not even that).
std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(uint64_t recordSector, CNTFSFileRecordSet& set,
                                                             uint64_t* parentOut, uint32_t sectorsPerCluster = 0);
// The base record failed a sector's check and no name of the file is left in what could
// be read of it: a record that gives no properties for this reason is lost to the tree,
// not passed over by choice.
bool IsTornWithoutName(CNTFSFileRecordSet& set);

// A size that reads as negative, on a file with runs on disk, becomes the bytes of its
// clusters.
void FixNegativeFileSize(CNTFSFileProperties* properties, uint32_t sectorsPerCluster);

// How many bytes of the file's content were ever written (the unnamed VCN-0 $DATA's
// initialized size), never more than `size`. Bytes past it read as zeros, whatever the
// clusters hold. A resident value, or a file without that attribute, is `size` long.
uint64_t GetNTFSInitializedSize(CNTFSFileRecordSet& set, uint64_t size);
