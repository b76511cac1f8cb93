#include "raw/raw_file_info.h"

#include <algorithm>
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

namespace {

bool StartsBefore(const CRawFileInfo* record, uint64_t sector) { return record->GetStartPosition() < sector; }

}  // namespace

void CRawFileInfoList::Add(CRawFileInfo* record) {
  m_records.push_back(record);
  Index(record);
}

void CRawFileInfoList::Index(CRawFileInfo* record) {
  const uint64_t start = record->GetStartPosition();
  if (m_index.empty() || m_index.back()->GetStartPosition() < start) {
    m_index.push_back(record);
    return;
  }
  const auto at = std::lower_bound(m_index.begin(), m_index.end(), start, StartsBefore);
  if (at != m_index.end() && (*at)->GetStartPosition() == start) return;  // the earlier one stays
  m_index.insert(at, record);
}

CRawFileInfo* CRawFileInfoList::FindByStartPosition(uint64_t sector) const {
  const auto at = std::lower_bound(m_index.begin(), m_index.end(), sector, StartsBefore);
  return at != m_index.end() && (*at)->GetStartPosition() == sector ? *at : nullptr;
}

void CRawFileInfoList::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, m_records.size());
  for (const CRawFileInfo* record : m_records) record->SaveToStream(writer);
}

void CRawFileInfoList::LoadFromStream(IRSData* reader) {
  const uint64_t count = rs::ReadU64(*reader);
  // Records stored in any order must not cost an insertion each: the index is sorted
  // once at the end, however the stream ends.
  struct Reindex {
    CRawFileInfoList& list;
    ~Reindex() {
      try {
        Sort();
      } catch (...) {
        // Out of memory while unwinding: the records stay listed, the new ones unindexed.
      }
    }
    void Sort() {
      std::vector<CRawFileInfo*> index = list.m_records;
      std::stable_sort(index.begin(), index.end(),
                       [](const CRawFileInfo* a, const CRawFileInfo* b) { return a->GetStartPosition() < b->GetStartPosition(); });
      index.erase(std::unique(index.begin(), index.end(),
                              [](const CRawFileInfo* a, const CRawFileInfo* b) {
                                return a->GetStartPosition() == b->GetStartPosition();
                              }),
                  index.end());
      list.m_index = std::move(index);
    }
  } reindex{*this};
  // The count is not trusted: the stream throws once its data ends, so a damaged count
  // costs at most the records that are really there.
  for (uint64_t i = 0; i < count; ++i) {
    auto record = std::make_unique<CRawFileInfo>();
    record->LoadFromStream(reader);
    m_records.push_back(record.get());
    record.release();
  }
}
