#include "fat/fat_file_properties.h"

#include <cstring>
#include <limits>
#include <vector>

#include "devices/storage_device.h"
#include "fat/dos_time.h"
#include "fat/fat_dir_entry.h"
#include "filetree/file_filters.h"
#include "filetree/file_node.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"

namespace {

FILETIME FromDos(WORD date, WORD time) {
  FILETIME ft{};
  if (!DosDateTimeToFileTime(date, time, &ft)) ft = {};
  return ft;
}

}  // namespace

void CFATFileProperties::SetName(const char* name) {
  std::string_view text = name ? name : "";
  m_strName = std::string(CutUtf8(text, std::numeric_limits<WORD>::max()));
  m_wNameLength = static_cast<WORD>(m_strName.size());
}

void CFATFileProperties::SetCreationTimeFromDos(WORD date, WORD time) { m_ftCreation = FromDos(date, time); }
void CFATFileProperties::SetModificationTimeFromDos(WORD date, WORD time) {
  m_ftModification = FromDos(date, time);
}
void CFATFileProperties::SetLastAccessDateFromDos(WORD date) { m_ftLastAccess = FromDos(date, 0); }

void CFATFileProperties::SetDataRuns(std::unique_ptr<IDataRunList> runs) {
  if (!runs) return;
  m_pRuns = PackDataRunList(runs.get());
}

IDataRunList* CFATFileProperties::CreateDataRunList() {
  if (!m_pRuns) return nullptr;
  return m_pRuns->Unpack().release();
}

void CFATFileProperties::SaveToStream(IRSData* writer) {
  IRSData& s = *writer;
  rs::WriteU16(s, m_wNameLength);
  if (m_wNameLength) s.Write(m_strName.data(), m_wNameLength);
  rs::WriteU64(s, m_u64Size);
  rs::WriteU16(s, m_wAttributes);
  rs::WriteFileTime(s, m_ftCreation);
  rs::WriteFileTime(s, m_ftModification);
  rs::WriteFileTime(s, m_ftLastAccess);
  rs::WriteU8(s, m_bFileState);
  rs::WriteU32(s, m_dwFirstCluster);
  rs::WriteU32(s, m_dwParentCluster);
  // The damage rides in the high half of the has-runs word, which older states hold as 0
  // or 1: such a state loads unmarked.
  rs::WriteU32(s, (m_pRuns ? 1u : 0u) | static_cast<uint32_t>(m_eDamage) << 16);
  if (m_pRuns) m_pRuns->SaveToStream(writer);
}

void CFATFileProperties::LoadFromStream(IRSData* reader) {
  IRSData& s = *reader;
  WORD n = rs::ReadU16(s);
  std::vector<char> name(size_t{n} + 1, '\0');
  if (n) s.Read(name.data(), n);
  // A stored name that holds a zero byte ends there, so length and text agree.
  m_strName.assign(name.data());
  m_wNameLength = static_cast<WORD>(m_strName.size());
  m_u64Size = rs::ReadU64(s);
  m_wAttributes = rs::ReadU16(s);
  m_ftCreation = rs::ReadFileTime(s);
  m_ftModification = rs::ReadFileTime(s);
  m_ftLastAccess = rs::ReadFileTime(s);
  m_bFileState = rs::ReadU8(s);
  m_dwFirstCluster = rs::ReadU32(s);
  m_dwParentCluster = rs::ReadU32(s);
  m_pRuns.reset();
  const uint32_t runsAndDamage = rs::ReadU32(s);
  if ((runsAndDamage & 0xFFFF) != 0) m_pRuns = LoadPackedDataRunList(reader);
  m_bCheckState = 0;
  m_bMark = 0;
  // The damage rides in the high half; 1, all that older states wrote, is a broken chain.
  // A value this build does not know is still damage, kept as a broken chain.
  const uint32_t damage = runsAndDamage >> 16;
  m_eDamage = damage == 0 ? MetadataDamage::kNone
              : damage <= static_cast<uint32_t>(MetadataDamage::kGuessOverUsed) ||
                      damage == static_cast<uint32_t>(MetadataDamage::kReusedSpaceSkipped) ||
                      damage == static_cast<uint32_t>(MetadataDamage::kBadClusterMarked)
                  ? static_cast<MetadataDamage>(damage)
                  : MetadataDamage::kUnsoundChain;
}

CFATFileProperties* CreateFATFileProperties() { return new CFATFileProperties(); }

CFATFileProperties* CreateFATFilePropertiesFromEntry(const char* name, const BYTE* entry) {
  if (name == nullptr || entry == nullptr) return nullptr;
  CFATDirEntry e(entry);
  if (!GetFileTypeSelectionCheck()->IsFileWanted(name, e.IsDirectory() != 0)) return nullptr;
  auto props = std::make_unique<CFATFileProperties>();
  props->SetName(name);
  props->SetSize(e.GetSize());
  props->SetAttributes(e.GetAttributes());
  props->SetCreationTimeFromDos(e.GetCreationDate(), e.GetCreationTime());
  props->SetModificationTimeFromDos(e.GetModificationDate(), e.GetModificationTime());
  props->SetLastAccessDateFromDos(e.GetLastAccessDate());
  if (e.IsDeleted()) props->SetFileState(kFileStateDeleted);
  return props.release();
}

CFATFileProperties* CreateFATFilePropertiesFromEntries(const BYTE* entries, uint32_t length) {
  if (entries == nullptr) return nullptr;
  std::string name;
  const BYTE* shortEntry = GatherFATEntryName(entries, length, &name);
  if (shortEntry == nullptr) return nullptr;
  return CreateFATFilePropertiesFromEntry(name.c_str(), shortEntry);
}

namespace {

constexpr int kPropertySector = 369, kPropertyCluster = 370, kPropertyParent = 371, kPropertyParentSector = 372;

// The root folder's properties above `node`; null when there is none or it is not FAT's.
const CFATFileProperties* FATRootProperties(CFileNode* node) {
  for (CFileNode* n = node; n != nullptr; n = n->GetParent()) {
    if (!n->IsFileSystemNode()) continue;
    IFileProperties* p = n->GetProperties();
    return p != nullptr && p->GetPropertiesKind() == kPropertiesFAT ? static_cast<CFATFileProperties*>(p) : nullptr;
  }
  return nullptr;
}

// The first sector of a FAT folder by its first cluster. Cluster 0 is the root folder,
// which has no cluster on FAT12/16 (its directory lies before the data area) and is named
// 0 on FAT32 too: its place comes from the tree. A cluster below 2 that is not the root,
// or a folder the builder made up, has no sector: "-".
PropertyText FolderSector(CFileNode* node, uint32_t cluster, uint64_t base, int sectorsPerCluster) {
  if (cluster == 0) {
    const CFATFileProperties* root = FATRootProperties(node);
    if (root != nullptr && root->GetRootDirectorySector() != kFATNoSector)
      return DecimalValue(root->GetRootDirectorySector());
    return TextValue("-");
  }
  if (cluster < 2 || cluster == kFATNoCluster) return TextValue("-");
  return DecimalValue(base + uint64_t{cluster - 2} * static_cast<uint64_t>(sectorsPerCluster));
}

}  // namespace

void CFATFileProperties::AppendPropertyRows(CFileNode* node, CPropertyRows& rows) {
  const int type = node->GetFileSystemType();
  if (type != FS_FAT12 && type != FS_FAT16 && type != FS_FAT32) return;
  uint64_t base = 0;
  int sectorsPerCluster = 0;
  node->GetClusterGeometry(&base, &sectorsPerCluster);
  rows.Add(kPropertyName, TextValue(GetName()));
  if (m_wAttributes & kFileAttributeDirectory) {
    rows.Add(kPropertySector, FolderSector(node, m_dwFirstCluster, base, sectorsPerCluster));
    rows.Add(kPropertyCluster, DecimalValue(static_cast<int>(m_dwFirstCluster)));
    rows.Add(kPropertyParent, DecimalValue(static_cast<int>(m_dwParentCluster)));
    rows.AddFileStateRows(m_bFileState);
    return;
  }
  rows.Add(kPropertyParent, DecimalValue(static_cast<int>(m_dwParentCluster)));
  rows.Add(kPropertyParentSector, FolderSector(node, m_dwParentCluster, base, sectorsPerCluster));
  rows.AddFileStateRows(m_bFileState);
  // The runs count from cluster 2, the first of the data area.
  rows.AddRunLayout(this, 2);
}
