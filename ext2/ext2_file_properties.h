// The metadata of one node of an Ext2/Ext3 tree, and while the tree is built, the inode
// it came from and, for folders, the names their entries give to inode numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filetree/file_properties.h"
#include "filetree/packed_data_runs.h"
#include "filetree/tree_arena.h"
#include "platform/wintypes.h"

// Attribute bits of Ext2 properties.
inline constexpr WORD kExt2AttributeFolder = 0x0010;
inline constexpr WORD kExt2AttributeBeyondAllocation = 0x0200;  // size larger than the blocks held

// The names a folder's entries give to inode numbers while its tree is built: each inode
// once, with the last name given to it, by number. The names lie side by side in one
// buffer, each ended by a zero: a hundred thousand strings of their own would cost a build
// more than reading them.
class CExt2ChildNames {
 public:
  struct Entry {
    uint32_t inode;
    uint32_t offset;  // into the names
    uint32_t length;
  };

  CExt2ChildNames() = default;
  // `entries` in the order the folder gives them, their names in `names`.
  CExt2ChildNames(std::vector<Entry> entries, std::string names);
  void Add(uint32_t inode, std::string_view name);
  // Empty when no entry names the inode.
  std::string_view Find(uint32_t inode) const;
  size_t size() const { return m_Entries.size(); }
  std::vector<Entry>::const_iterator begin() const { return m_Entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return m_Entries.end(); }

 private:
  std::vector<Entry> m_Entries;
  std::string m_Names;
};

class CExt2FileProperties final : public IFileProperties {
 public:
  using ChildNames = CExt2ChildNames;

  CExt2FileProperties() = default;
  ~CExt2FileProperties() override = default;
  CExt2FileProperties(const CExt2FileProperties&) = delete;
  CExt2FileProperties& operator=(const CExt2FileProperties&) = delete;
  // From the arena of the building thread, if any (tree_arena.h); freed by delete as ever.
  static void* operator new(size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* properties, size_t size) noexcept { FreeTreeObject(properties, size); }

  int GetNameLength() override { return static_cast<int>(m_strName.size()); }
  const char* GetName() override { return m_strName.c_str(); }
  uint64_t GetSize() override { return m_u64Size; }
  WORD GetAttributes() override { return m_wAttributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { return Copy(m_ftCreation, out); }
  FILETIME* GetModificationTime(FILETIME* out) override { return Copy(m_ftModification, out); }
  FILETIME* GetLastAccessTime(FILETIME* out) override { return Copy(m_ftLastAccess, out); }
  WORD GetFileState() override { return m_byFileState; }
  BYTE GetCheckState() override { return m_byCheckState; }
  void SetCheckState(BYTE state) override { m_byCheckState = state; }
  IDataRunList* CreateDataRunList() override;
  int GetValidMask() override { return 0xFF; }
  MetadataDamage GetMetadataDamage() override { return m_eDamage; }
  BYTE GetMark() override { return m_byMark; }
  int SetMark(BYTE mark) override;
  // Name, size, attributes, the three times, the state, the damage and the packed runs;
  // the check state, mark, inode number and child names are not saved.
  void SaveToStream(IRSData* writer) override;
  int GetPropertiesKind() override { return kPropertiesExt2; }
  void LoadFromStream(IRSData* reader) override;

  void SetName(const char* name) { m_strName = name ? name : ""; }
  void SetSize(uint64_t size) { m_u64Size = size; }
  void SetAttributes(WORD attributes) { m_wAttributes = attributes; }
  void SetCreationTime(const FILETIME& t) { m_ftCreation = t; }
  void SetModificationTime(const FILETIME& t) { m_ftModification = t; }
  void SetLastAccessTime(const FILETIME& t) { m_ftLastAccess = t; }
  void SetFileState(BYTE state) { m_byFileState = state; }
  void SetMetadataDamage(MetadataDamage damage) override { m_eDamage = damage; }
  void SetInodeNumber(uint32_t number) { m_u32InodeNumber = number; }
  uint32_t GetInodeNumber() const { return m_u32InodeNumber; }
  // Takes ownership of `list` and keeps it packed; an empty or null list leaves no runs.
  void SetDataRunList(IDataRunList* list);
  bool HasDataRuns() const { return m_pPackedRuns != nullptr; }
  // The logical blocks whose runs point at a journal copy that begins with the journal's
  // magic, which the journal keeps escaped (its first four bytes zeroed): the recovery puts
  // the magic back there. Almost always empty.
  void SetJournalEscapes(std::vector<uint64_t> blocks);
  const std::vector<uint64_t>& GetJournalEscapes() const;

  // A later name for the same inode replaces the earlier one.
  void AddChildName(uint32_t inode, const std::string& name);
  // All of a folder's names at once, in place of any before.
  void SetChildNames(ChildNames names) { m_pChildNames = std::make_unique<ChildNames>(std::move(names)); }
  // Empty when no entry names the inode.
  std::string GetChildName(uint32_t inode) const;
  const ChildNames* GetChildNames() const { return m_pChildNames.get(); }
  void FreeChildNames() { m_pChildNames.reset(); }

 private:
  static FILETIME* Copy(const FILETIME& t, FILETIME* out) {
    if (out) *out = t;
    return out;
  }

  std::string m_strName;
  uint64_t m_u64Size = 0;
  WORD m_wAttributes = 0;
  FILETIME m_ftCreation{};
  FILETIME m_ftModification{};
  FILETIME m_ftLastAccess{};
  BYTE m_byFileState = 0;
  BYTE m_byCheckState = 0;
  BYTE m_byMark = 0;
  MetadataDamage m_eDamage = MetadataDamage::kNone;
  std::unique_ptr<CPackedDataRunList> m_pPackedRuns;
  std::unique_ptr<ChildNames> m_pChildNames;
  uint32_t m_u32InodeNumber = 0;
  // Kept apart, and only when there are any: every file of a tree carries the pointer, almost
  // none the list.
  std::unique_ptr<std::vector<uint64_t>> m_pJournalEscapes;
};

// Running out of memory raises, as any allocation does.
CExt2FileProperties* CreateExt2FileProperties();
