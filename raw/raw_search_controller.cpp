#include "raw/raw_search_controller.h"

#include <algorithm>
#include <cstring>
#include <typeindex>
#include <unordered_set>

#include "devices/storage_device_with_cache.h"
#include "filetree/advance_settings.h"
#include "platform/log.h"
#include "raw/analyser_registry.h"
#include "raw/custom_file_analyser.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

BOOL CLookAheadWindow::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  const BOOL ok = CBufferStorageDevice::ReadSectors(buffer, first, count);
  if (!ok && count != 0 && (first >= GetEndSector() || count > GetEndSector() - first)) m_bOverrun = true;
  return ok;
}

CRAWSearchController::~CRAWSearchController() = default;

void CRAWSearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
}

void CRAWSearchController::SetSectorsPerRead(int sectors) {
  m_dwSectorsPerRead = sectors > 0 ? static_cast<uint32_t>(sectors) : 0;
}

void CRAWSearchController::BeginSearch() {
  RebuildRawFileAnalyserList(GetAdvanceSettings()->vecRawTypeIds);
  m_pending.clear();
  m_bFoundFilesCut = false;
  m_analysers = NewRawFileAnalyserList();
  BuildOffers();
  m_pHistory = nullptr;
  if (m_pCache && m_dwSectorsPerRead && m_pCache->GetChunkSectors() == m_dwSectorsPerRead) {
    const CBufferStorageDevice* history = m_pCache->GetHistory();
    if (m_window.InitView(history, 0, kWindowChunks, m_pCache->GetChunksAhead())) m_pHistory = history;
  }
  if (!m_pHistory) m_window.Init(0, m_dwSectorsPerRead, kWindowChunks, CRawReadWindow::kBufferSectors);
  m_pChunk.reset();
  if (m_dwSectorsPerRead) m_pChunk = std::make_unique<uint8_t[]>(uint64_t{m_dwSectorsPerRead} * kSectorSize);
}

void CRAWSearchController::BuildOffers() {
  m_bOffersStale = false;
  for (auto& offer : m_offers) offer.clear();
  std::unordered_set<std::type_index> seen;
  for (const auto& analyser : m_analysers) {
    IRawFileAnalyser* a = analyser.get();
    // Users' types are read from their scripts by each analyser: never taken as alike.
    if (!dynamic_cast<CustomFileAnalyser*>(a) && !seen.insert(std::type_index(typeid(*a))).second) continue;
    Offer entry{a, 0, false, {}};
    const std::string_view first = a->FirstBytes();
    const IRawFileAnalyser::KeyBytes key = a->GetKeyBytes();
    if (first.empty() && !key.bytes.empty() && key.offset < kSectorSize) {
      entry.keyed = true;
      entry.keyOffset = key.offset;
      for (const char c : key.bytes) {
        const auto k = static_cast<uint8_t>(c);
        entry.keySet[k >> 6] |= uint64_t{1} << (k & 63);
      }
    }
    if (first.empty()) {
      for (auto& offer : m_offers) offer.push_back(entry);
    } else {
      for (const char c : first) {
        auto& offer = m_offers[static_cast<uint8_t>(c)];
        if (offer.empty() || offer.back().analyser != a) offer.push_back(entry);
      }
    }
  }
}

void CRAWSearchController::EndSearch() {
  m_pending.clear();
  m_pChunk.reset();
  m_pSpare.reset();
}

BOOL CRAWSearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) {
  if (m_analysers.empty() || !m_pChunk || !m_pDevice) return TRUE;
  if (m_bOffersStale) BuildOffers();
  // A run longer than the chunk is taken a chunk at a time, so the window stays in step.
  while (sectorCount > 0) {
    const uint64_t n = std::min<uint64_t>(sectorCount, m_dwSectorsPerRead);
    AnalyzeRun(firstSector, n, statistics);
    firstSector += n;
    sectorCount -= n;
  }
  return TRUE;
}

namespace {
constexpr uint64_t kPrefetchSectors = 16;
}  // namespace

void CRAWSearchController::AnalyzeRun(uint64_t first, uint64_t count, CSearchStatistics* statistics) {
  // A chunk the cache has loaded is already in its history, whole and zero-filled past
  // the device end: the window only widens over it. A chunk the cache does not hold is
  // copied into a window of the controller's own.
  const bool shared =
      m_pHistory && first % m_dwSectorsPerRead == 0 && m_pCache->GetLoadedSectors(first, count) != nullptr;
  if (first != m_window.GetEndSector() || shared != m_window.IsView()) RestartWindow(first, shared);
  // A whole chunk that the cache holds is read where it lies; anything else is copied
  // into a chunk of zeros.
  const uint8_t* chunk =
      m_pCache && (shared || count == m_dwSectorsPerRead) ? m_pCache->GetLoadedSectors(first, count) : nullptr;
  if (!chunk) {
    const uint64_t bytes = uint64_t{m_dwSectorsPerRead} * kSectorSize;
    std::memset(m_pChunk.get(), 0, bytes);
    // A run that could not be read whole keeps every sector the device delivered; the
    // unreadable ones are zeros, which match nothing, and enter the window as such.
    m_pDevice->ReadSectors(m_pChunk.get(), first, count);
    chunk = m_pChunk.get();
  }

  // Once a find had to be dropped, nothing more can be kept: chunks only go on into
  // the window, for the files still to be measured.
  for (uint64_t i = 0; i < count && !m_bFoundFilesCut; ++i) {
    const uint8_t* sector = chunk + i * kSectorSize;
    // Each sector is looked at in two places, its start and the middle (the keyed
    // analysers): both are asked for well ahead, so the walk does not wait on memory.
    if (i + kPrefetchSectors < count) {
      __builtin_prefetch(sector + kPrefetchSectors * kSectorSize);
      __builtin_prefetch(sector + kPrefetchSectors * kSectorSize + 256);
    }
    if (sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0) continue;
    if (!m_pSpare) m_pSpare = std::make_unique<CRawFileInfo>();
    CRawFileInfo* record = m_pSpare.get();
    for (const Offer& offer : m_offers[sector[0]]) {
      if (!offer.Accepts(sector)) continue;
      IRawFileAnalyser* analyser = offer.analyser;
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
      if (m_pResults && m_pResults->GetCount() >= m_foundFileLimit) {
        ReleaseTrace("Found files full at %zu; files found later are not kept", m_pResults->GetCount());
        m_bFoundFilesCut = true;
        break;
      }
      record->SetStartPosition(first + i);
      record->SetAnalyserId(analyser->GetAnalyserId());
      if (m_pResults) m_pResults->Add(m_pSpare.release());
      if (statistics) {
        ++statistics->i64FilesIdentified;
        ++statistics->i64TotalFilesFound;
      }
      // Without a list to hold it the record is dropped, so it is never left pending.
      if (m_pResults && record->GetFileSize() == 0) m_pending.emplace_back(record, analyser);
      m_pSpare.reset();
      break;
    }
  }

  if (m_bFoundFilesCut && statistics) statistics->dwResultsCut |= CSearchStatistics::kCutFoundFiles;
  MeasurePending();
  if (!m_window.IsView()) {
    m_window.AppendChunk(chunk);
  } else if (!m_window.AdvanceView()) {
    // The history lost the chunk after all: from here the window keeps its own copies.
    RestartWindow(first, false);
    m_window.AppendChunk(chunk);
  }
}

// A chunk that does not follow the last one (the driver skipped one, or a run began
// elsewhere) would put its sectors at the wrong place in the window, and every length
// measured from there would come from data that far off. What is pending is measured
// from the window as it stands, which ends at the gap (a walk that reaches the gap is
// left to the tree build, which measures over the device), and the window starts again
// at the new chunk.
void CRAWSearchController::RestartWindow(uint64_t first, bool shared) {
  MeasurePending(true);
  if (shared && m_window.InitView(m_pHistory, first, kWindowChunks, m_pCache->GetChunksAhead())) return;
  // A history that cannot be viewed is not tried again: the window would start over
  // on every chunk.
  if (shared) m_pHistory = nullptr;
  m_window.Init(first, m_dwSectorsPerRead, kWindowChunks, CRawReadWindow::kBufferSectors);
}

void CRAWSearchController::MeasurePending(bool all) {
  if (!all && !m_window.IsFull()) return;
  const uint64_t oldestChunkEnd = m_window.GetBaseSector() + m_dwSectorsPerRead;
  while (!m_pending.empty()) {
    auto [record, analyser] = m_pending.front();
    if (!all && record->GetStartPosition() >= oldestChunkEnd) break;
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
