#include "filetree/data_runs.h"

#include "filetree/rs_data.h"

DataRun* IDataRunList::GetFirstRun() {
  m_cursor = 0;
  return m_runs.empty() ? nullptr : m_runs.front().get();
}

DataRun* IDataRunList::GetNextRun() {
  if (m_cursor < m_runs.size()) ++m_cursor;
  return m_cursor < m_runs.size() ? m_runs[m_cursor].get() : nullptr;
}

void IDataRunList::AppendRun(int64_t start, uint64_t length) {
  auto run = std::make_unique<DataRun>();
  run->start = start;
  run->length = length;
  m_runs.push_back(std::move(run));
}

void IDataRunList::AppendRunCopy(const DataRun& run) { AppendRun(run.start, run.length); }

void IDataRunList::DeleteAllRuns() {
  m_runs.clear();
  m_cursor = SIZE_MAX;
}

void IDataRunList::SaveToStream(IRSData* writer) {
  if (!writer) return;
  rs::WriteU32(*writer, static_cast<uint32_t>(m_runs.size()));
  for (const auto& run : m_runs) {
    rs::WriteI64(*writer, run->start);
    rs::WriteU64(*writer, run->length);
  }
}

void IDataRunList::LoadFromStream(IRSData* reader) {
  if (!reader) return;
  // Runs are added as they arrive, so a damaged count ends in the stream's own
  // exception at the end of the section, never in a huge allocation.
  const uint32_t count = rs::ReadU32(*reader);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t start = rs::ReadI64(*reader);
    const uint64_t length = rs::ReadU64(*reader);
    AppendRun(start, length);
  }
}

void CFATDataRunList::AddRun(const DataRun& run) {
  DataRun* last = LastRun();
  if (last && last->start >= 0 &&
      static_cast<uint64_t>(last->start) + last->length == static_cast<uint64_t>(run.start)) {
    last->length += run.length;
    return;
  }
  AppendRunCopy(run);
}

void CExt2DataRunList::AddRun(const DataRun& run) {
  DataRun* last = LastRun();
  // Start 0 is a hole, not block 0: holes merge only with holes, since a hole of n
  // blocks followed by data at block n would otherwise swallow the data.
  const bool holes = last && last->start == 0 && run.start == 0;
  const bool contiguous = last && last->start != 0 && run.start != 0 &&
                          static_cast<uint64_t>(last->start) + last->length == static_cast<uint64_t>(run.start);
  if (holes || contiguous) {
    last->length += run.length;
    return;
  }
  AppendRunCopy(run);
}

void CResidentNTFSDataRunList::SaveToStream(IRSData* writer) {
  if (!writer) return;
  IDataRunList::SaveToStream(writer);
  rs::WriteI32(*writer, m_iResidentDataOffset);
}

void CResidentNTFSDataRunList::LoadFromStream(IRSData* reader) {
  if (!reader) return;
  IDataRunList::LoadFromStream(reader);
  m_iResidentDataOffset = rs::ReadI32(*reader);
}

void CResidentNTFSDataRunList::SetResidentData(int64_t recordSector, uint64_t count, int offset) {
  AppendRun(recordSector, count);
  m_iResidentDataOffset = offset;
}
