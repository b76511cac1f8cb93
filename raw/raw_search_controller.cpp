#include "raw/raw_search_controller.h"

#include <algorithm>
#include <cstring>

#include "filetree/advance_settings.h"
#include "raw/analyser_registry.h"
#include "raw/raw_file_info.h"

BOOL CLookAheadWindow::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  const BOOL ok = CBufferStorageDevice::ReadSectors(buffer, first, count);
  if (!ok && count != 0 && (first >= GetEndSector() || count > GetEndSector() - first)) m_bOverrun = true;
  return ok;
}

CRAWSearchController::~CRAWSearchController() = default;

void CRAWSearchController::SetSectorsPerRead(int sectors) {
  m_dwSectorsPerRead = sectors > 0 ? static_cast<uint32_t>(sectors) : 0;
}

void CRAWSearchController::BeginSearch() {
  RebuildRawFileAnalyserList(GetAdvanceSettings()->vecRawTypeIds);
  m_pending.clear();
  m_analysers = NewRawFileAnalyserList();
  m_window.Init(0, m_dwSectorsPerRead, kWindowChunks);
  m_pChunk.reset();
  if (m_dwSectorsPerRead) m_pChunk = std::make_unique<uint8_t[]>(uint64_t{m_dwSectorsPerRead} * kSectorSize);
}

void CRAWSearchController::EndSearch() {
  m_pending.clear();
  m_pChunk.reset();
  m_pSpare.reset();
}

BOOL CRAWSearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) {
  if (m_analysers.empty() || !m_pChunk || !m_pDevice) return TRUE;
  // A run longer than the chunk is taken a chunk at a time, so the window stays in step.
  while (sectorCount > 0) {
    const uint64_t n = std::min<uint64_t>(sectorCount, m_dwSectorsPerRead);
    AnalyzeRun(firstSector, n, statistics);
    firstSector += n;
    sectorCount -= n;
  }
  return TRUE;
}

void CRAWSearchController::AnalyzeRun(uint64_t first, uint64_t count, CSearchStatistics* statistics) {
  const uint64_t bytes = uint64_t{m_dwSectorsPerRead} * kSectorSize;
  uint8_t* chunk = m_pChunk.get();
  std::memset(chunk, 0, bytes);
  // A run that cannot be read counts as empty, and its zeros still enter the window.
  if (!m_pDevice->ReadSectors(chunk, first, count)) std::memset(chunk, 0, bytes);

  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* sector = chunk + i * kSectorSize;
    if (sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0) continue;
    if (!m_pSpare) m_pSpare = std::make_unique<CRawFileInfo>();
    CRawFileInfo* record = m_pSpare.get();
    for (auto& analyser : m_analysers) {
      // Every analyser sees a clean record: a type or size that a rejecting analyser left
      // behind must not become part of the next one's find.
      record->SetFileTypeId(0);
      record->SetFileSize(0);
      BOOL hit = FALSE;
      try {
        hit = analyser->Match(sector, record);
      } catch (...) {
        hit = FALSE;
      }
      if (!hit) continue;
      record->SetStartPosition(first + i);
      record->SetAnalyserId(analyser->GetAnalyserId());
      if (m_pResults) m_pResults->Add(m_pSpare.release());
      if (statistics) {
        ++statistics->i64FilesIdentified;
        ++statistics->i64TotalFilesFound;
      }
      // Without a list to hold it the record is dropped, so it is never left pending.
      if (m_pResults && record->GetFileSize() == 0) m_pending.emplace_back(record, analyser.get());
      m_pSpare.reset();
      break;
    }
  }

  MeasurePending();
  m_window.AppendChunk(chunk);
}

void CRAWSearchController::MeasurePending() {
  if (!m_window.IsFull()) return;
  const uint64_t oldestChunkEnd = m_window.GetBaseSector() + m_dwSectorsPerRead;
  while (!m_pending.empty()) {
    auto [record, analyser] = m_pending.front();
    if (record->GetStartPosition() >= oldestChunkEnd) break;
    m_pending.pop_front();
    m_window.ClearOverrun();
    try {
      analyser->FindSize(record, &m_window);
    } catch (...) {
      record->SetFileSize(0);
    }
    // A walk that ran off the end of the window saw only part of the file: what it
    // measured is not the file's length. Left unknown, the tree build measures it again
    // from the device itself.
    const uint64_t size = record->GetFileSize();
    const uint64_t held = m_window.GetEndSector() - record->GetStartPosition();
    if (m_window.HadOverrun() || (size != 0 && (size + kSectorSize - 1) / kSectorSize > held))
      record->SetFileSize(0);
  }
}
