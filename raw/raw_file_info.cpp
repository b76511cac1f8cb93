#include "raw/raw_file_info.h"

#include <memory>

#include "filetree/rs_data.h"

void CRawFileInfo::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, m_u64StartSector);
  rs::WriteU64(*writer, m_u64FileSize);
  rs::WriteI32(*writer, m_iFileTypeId);
  rs::WriteU16(*writer, static_cast<uint16_t>(m_iAnalyserId & 0xFFFF));
}

void CRawFileInfo::LoadFromStream(IRSData* reader) {
  m_u64StartSector = rs::ReadU64(*reader);
  m_u64FileSize = rs::ReadU64(*reader);
  m_iFileTypeId = rs::ReadI32(*reader);
  m_iAnalyserId = rs::ReadU16(*reader);
}

CRawFileInfoList::CRawFileInfoList() : m_iterator(m_records) {}

CRawFileInfoList::~CRawFileInfoList() {
  m_index.clear();
  for (CRawFileInfo* record : m_records) delete record;
}

void CRawFileInfoList::Add(CRawFileInfo* record) {
  m_records.push_back(record);
  m_index.insert(record);  // keeps the earlier record on an equal start sector
}

CRawFileInfo* CRawFileInfoList::FindByStartPosition(uint64_t sector) const {
  auto it = m_index.find(sector);
  return it == m_index.end() ? nullptr : *it;
}

void CRawFileInfoList::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, m_records.size());
  for (const CRawFileInfo* record : m_records) record->SaveToStream(writer);
}

void CRawFileInfoList::LoadFromStream(IRSData* reader) {
  const uint64_t count = rs::ReadU64(*reader);
  // The count is not trusted: the stream throws once its data ends, so a damaged count
  // costs at most the records that are really there.
  for (uint64_t i = 0; i < count; ++i) {
    auto record = std::make_unique<CRawFileInfo>();
    record->LoadFromStream(reader);
    Add(record.release());
  }
}
