#include "fat/fat_file_properties.h"

#include <cstring>
#include <limits>
#include <vector>

#include "devices/storage_device.h"
#include "fat/dos_time.h"
#include "fat/fat_dir_entry.h"
#include "filetree/file_filters.h"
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
  rs::WriteU32(s, m_pRuns ? 1 : 0);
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
  if (rs::ReadU32(s) != 0) m_pRuns = LoadPackedDataRunList(reader);
  m_bCheckState = 0;
  m_bMark = 0;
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
