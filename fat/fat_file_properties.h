// The properties of one FAT directory entry (or of a folder the builders made up): its
// metadata, the cluster numbers that link folders while a tree is built, and its content
// as a packed run list. Also the making of such a record from directory entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filetree/data_runs.h"
#include "filetree/file_properties.h"
#include "filetree/packed_data_runs.h"
#include "platform/wintypes.h"

// FAT's own file state: a folder the builders made up ("Lost Folders", "DIR%d"). It
// carries the deleted bit too, so readers that test only that bit treat it alike.
inline constexpr BYTE kFATFileStateMadeUp = 0x09;
// First or parent cluster of something that has none (made-up folders, the root).
inline constexpr uint32_t kFATNoCluster = 0xFFFFFFFF;
// A sector that is not known.
inline constexpr uint64_t kFATNoSector = UINT64_MAX;

class CFATFileProperties final : public IFileProperties {
 public:
  CFATFileProperties() = default;

  int GetNameLength() override { return m_wNameLength; }
  const char* GetName() override { return m_strName.c_str(); }
  uint64_t GetSize() override { return m_u64Size; }
  WORD GetAttributes() override { return m_wAttributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { return &(*out = m_ftCreation); }
  FILETIME* GetModificationTime(FILETIME* out) override { return &(*out = m_ftModification); }
  FILETIME* GetLastAccessTime(FILETIME* out) override { return &(*out = m_ftLastAccess); }
  WORD GetFileState() override { return m_bFileState; }
  BYTE GetCheckState() override { return m_bCheckState; }
  void SetCheckState(BYTE state) override { m_bCheckState = state; }
  IDataRunList* CreateDataRunList() override;
  int GetValidMask() override { return 0xFF; }
  BYTE GetMark() override { return m_bMark; }
  int SetMark(BYTE mark) override {
    m_bMark = mark;
    return 1;
  }
  // u16 name length, the name, u64 size, u16 attributes, three FILETIMEs, u8 state,
  // u32 first cluster, u32 parent cluster, u32 has-runs flag (the damage in its high
  // 16 bits), then the packed runs.
  void SaveToStream(IRSData* writer) override;
  int GetPropertiesKind() override { return kPropertiesFAT; }
  void LoadFromStream(IRSData* reader) override;
  // Folder: name, its sector and cluster, its parent's cluster, the state rows. File:
  // name, parent cluster and sector, the state rows, the runs as cluster numbers.
  void AppendPropertyRows(CFileNode* node, CPropertyRows& rows) override;

  // Names longer than a u16 can count are cut at a character boundary.
  void SetName(const char* name);
  void SetSize(uint64_t size) { m_u64Size = size; }
  void SetAttributes(WORD attributes) { m_wAttributes = attributes; }
  void SetFileState(BYTE state) { m_bFileState = state; }
  void SetFirstCluster(uint32_t cluster) { m_dwFirstCluster = cluster; }
  uint32_t GetFirstCluster() const { return m_dwFirstCluster; }
  void SetParentCluster(uint32_t cluster) { m_dwParentCluster = cluster; }
  uint32_t GetParentCluster() const { return m_dwParentCluster; }
  // On the root folder of a built tree: the device sector where the root directory
  // begins (FAT12/16 keep it before the data area, outside the cluster numbering, so
  // entries that name cluster 0 as their parent are found from here). Known while the
  // tree that built it lives; not stored, so a restored tree answers kFATNoSector.
  void SetRootDirectorySector(uint64_t sector) { m_u64RootDirectorySector = sector; }
  uint64_t GetRootDirectorySector() const { return m_u64RootDirectorySector; }

  // Whether what the entry's clusters held was given back to the free space (the entry
  // or a real folder above it was deleted), as against only shown deleted because it
  // hangs in a made-up folder. Known while the tree is built; not stored.
  void SetContentFreed(bool freed) { m_bContentFreed = freed; }
  bool IsContentFreed() const { return m_bContentFreed; }

  // Why the metadata cannot vouch for the file (a broken chain whose rest was guessed, a
  // first cluster outside the volume or shared, a size that disagrees with its chain, a
  // deleted file's guess over space now another's): the writer then lists it as
  // incomplete. Stored in the high half of the has-runs word, so a restored tree lists it
  // too.
  MetadataDamage GetMetadataDamage() override { return m_eDamage; }
  void SetMetadataDamage(MetadataDamage damage) override { m_eDamage = damage; }

  // A DOS pair the calendar rejects leaves the time 0 (unknown).
  void SetCreationTimeFromDos(WORD date, WORD time);
  void SetModificationTimeFromDos(WORD date, WORD time);
  void SetLastAccessDateFromDos(WORD date);
  void ClearCreationTime() { m_ftCreation = {}; }
  void ClearModificationTime() { m_ftModification = {}; }
  void ClearLastAccessTime() { m_ftLastAccess = {}; }

  // Keeps the runs in packed form; an empty or null list leaves the file without runs.
  void SetDataRuns(std::unique_ptr<IDataRunList> runs);
  bool HasDataRuns() const { return m_pRuns != nullptr; }

 private:
  // The small fields sit together: every file of a tree holds one.
  std::string m_strName;
  uint64_t m_u64Size = 0;
  uint64_t m_u64RootDirectorySector = kFATNoSector;
  std::unique_ptr<CPackedDataRunList> m_pRuns;
  FILETIME m_ftCreation{};
  FILETIME m_ftModification{};
  FILETIME m_ftLastAccess{};
  uint32_t m_dwFirstCluster = 0;
  uint32_t m_dwParentCluster = 0;
  WORD m_wNameLength = 0;
  WORD m_wAttributes = 0;
  BYTE m_bFileState = 0;
  BYTE m_bCheckState = 0;
  BYTE m_bMark = 0;
  bool m_bContentFreed = false;
  MetadataDamage m_eDamage = MetadataDamage::kNone;
};

// A new, empty record (the recovery-state loader's factory for kind 1).
CFATFileProperties* CreateFATFileProperties();

// The record of one short entry under `name`: NULL when either is NULL or the user's
// choice of file types does not want the file (folders are always wanted). First and
// parent cluster are left for the caller.
CFATFileProperties* CreateFATFilePropertiesFromEntry(const char* name, const BYTE* entry);
// The same for a run of long-name entries ending in its short entry (`length` bytes, a
// multiple of 32), named by the long name where it is usable; NULL without a short entry.
CFATFileProperties* CreateFATFilePropertiesFromEntries(const BYTE* entries, uint32_t length);
