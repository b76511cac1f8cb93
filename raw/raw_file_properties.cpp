/*
 * Holds the metadata of one carved file or folder and moves it to and from a stream. A scan record
 * supplies the size, damage state and a single packed run, while name, attributes and flags are
 * set separately. Saving and loading must handle the same fields in the same order and widths,
 * because the stream carries no field tags.
 */
#include "raw/raw_file_properties.h"

#include <vector>

#include "devices/storage_device.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"
#include "raw/raw_file_info.h"

void CRAWFileProperties::SetName(const char* name) {
  m_strName = std::string(CutUtf8(name ? name : "", kMaxNameLength));
  // The cut at 254 bytes keeps this sum within a byte: "abc" gives 4, an empty name 1, the longest
  // 255.
  m_bNameLength = static_cast<BYTE>(m_strName.size() + 1);
}

void CRAWFileProperties::SetFromRawFileInfo(const CRawFileInfo* file) {
  // Cleared before the null test, so a reused object keeps no run, size or damage from an earlier
  // record.
  m_pRuns.reset();
  m_u64Size = 0;
  m_eDamage = MetadataDamage::kNone;
  if (!file) return;
  m_u64Size = file->GetFileSize();
  if (file->IsCutAtDeviceEnd()) m_eDamage = MetadataDamage::kPastSourceEnd;
  if (m_u64Size == 0) return;
  CRAWDataRunList runs;
  // Rounds up to whole sectors: with 512-byte sectors, 1300 bytes give (1300 + 511) / 512 = 3.
  runs.AppendRun(static_cast<int64_t>(file->GetStartPosition()), (m_u64Size + kSectorSize - 1) / kSectorSize);
  m_pRuns = PackDataRunList(&runs);
}

IDataRunList* CRAWFileProperties::CreateDataRunList() {
  if (!m_pRuns) return nullptr;
  // Each call unpacks a new list, which the caller must free.
  return m_pRuns->Unpack().release();
}

void CRAWFileProperties::SaveToStream(IRSData* writer) {
  IRSData& s = *writer;
  rs::WriteU8(s, m_bNameLength);
  if (m_bNameLength) s.Write(m_strName.c_str(), m_bNameLength);  // the NUL included
  rs::WriteU64(s, m_u64Size);
  rs::WriteU16(s, m_wAttributes);
  // A folder state of 16 with the cut bit is stored as 0x90; loading splits the two again.
  rs::WriteU8(s, static_cast<BYTE>(m_bFileState | (m_eDamage == MetadataDamage::kPastSourceEnd ? kSavedCutBit : 0)));
  if (m_pRuns) {
    m_pRuns->SaveToStream(writer);
  } else {
    // An empty packed list, so that what follows still lines up when loaded.
    rs::WriteI32(s, 0);
    rs::WriteU16(s, 0);
  }
}

void CRAWFileProperties::LoadFromStream(IRSData* reader) {
  IRSData& s = *reader;
  const BYTE n = rs::ReadU8(s);
  // The extra zero byte ends the text even if the stored bytes hold no NUL.
  std::vector<char> name(size_t{n} + 1, '\0');
  if (n) s.Read(name.data(), n);
  SetName(name.data());  // a stored NUL inside the name ends it, so length and text agree
  m_u64Size = rs::ReadU64(s);
  m_wAttributes = rs::ReadU16(s);
  const BYTE state = rs::ReadU8(s);
  m_bFileState = state & static_cast<BYTE>(~kSavedCutBit);
  m_eDamage = (state & kSavedCutBit) != 0 ? MetadataDamage::kPastSourceEnd : MetadataDamage::kNone;
  m_pRuns = LoadPackedDataRunList(reader);
  // Turns the empty list saved for "no runs" back into null, which CreateDataRunList tests for.
  if (m_pRuns && !m_pRuns->HasBytes()) m_pRuns.reset();
  // Check state and mark are not in the stream, so loading resets them.
  m_bCheckState = 0;
  m_bMark = 0;
}

CRAWFileProperties* CreateRAWFileProperties() { return new CRAWFileProperties(); }

void CRAWFileProperties::AppendPropertyRows(CFileNode* node, CPropertyRows& rows) {
  if (node->GetFileSystemType() != FS_RAW || (m_wAttributes & kFileAttributeDirectory)) return;
  constexpr int kDataAreaSector = 373;
  uint64_t base = 0;
  int sectorsPerCluster = 0;
  node->GetClusterGeometry(&base, &sectorsPerCluster);
  rows.Add(kPropertyName, TextValue(GetName()));
  rows.Add(kDataAreaSector, DecimalValue(base));
  rows.AddRunLayout(this, 0);
}
