#include "filetree/intelligent_search.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "devices/storage_device_with_cache.h"
#include "filetree/controller_crew.h"
#include "filetree/build_callbacks.h"
#include "filetree/partition_ranking.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "platform/worker.h"

namespace {
std::atomic<CIntelligentSearchController::SideBySide> g_sideBySide{CIntelligentSearchController::SideBySide::kAuto};
}  // namespace

void CIntelligentSearchController::SetSideBySide(SideBySide mode) { g_sideBySide.store(mode); }

CIntelligentSearchController::CIntelligentSearchController() : pStatistics(std::make_unique<CSearchStatistics>()) {}

CIntelligentSearchController::~CIntelligentSearchController() { lstControllers.clear(); }

void CIntelligentSearchController::AddSearchController(IFileSystemSearchController* controller) {
  lstControllers.push_back(controller);
}

BOOL CIntelligentSearchController::Search(IIntelligentSearchCallback* callback) {
  pCallback = callback;
  if (pDevice == nullptr) {
    LogError("intelligent search: no device to scan");
    return FALSE;
  }
  return platform::RunWorker("intelligent search", [this] { RunSearch(); }, bSearchDone) ==
                 platform::WorkerOutcome::kNotStarted
             ? FALSE
             : TRUE;
}

namespace {

// Runs one controller call; what it throws is logged and does not end the scan.
template <class F>
void Guarded(const char* what, uint64_t chunk, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    DebugTrace("intelligent search: %s (chunk %llu): %s", what, (unsigned long long)chunk, e.what());
  } catch (...) {
    DebugTrace("intelligent search: %s (chunk %llu) failed", what, (unsigned long long)chunk);
  }
}

}  // namespace

void CIntelligentSearchController::RunSearch() {
  // Whatever happens, the waiting thread must learn that the worker is done.
  struct DoneGuard {
    std::atomic<bool>& flag;
    ~DoneGuard() { flag.store(true, std::memory_order_release); }
  } done{bSearchDone};

  if (pDevice == nullptr) {
    LogError("intelligent search: no device to scan");
    return;
  }
  try {
    // Cancel is asked before every device read of the chunks, by this thread and by the
    // read-ahead's, so that on a slow disk the scan ends with the read in flight, not with
    // the chunks queued. A read that saw it leaves the chunk it was loading unfinished. The
    // controllers' own reads are left whole: what they look at is what they find.
    std::atomic<bool> readCancelled{false};
    const std::function<bool()> cancelled = [this, &readCancelled] {
      if (!readCancelled.load(std::memory_order_relaxed) && pCallback != nullptr && pCallback->IsCancelled())
        readCancelled.store(true, std::memory_order_relaxed);
      return readCancelled.load(std::memory_order_relaxed);
    };
    CStorageDeviceWithCache cache(pDevice);
    cache.SetCacheSize(kChunkSectors);
    cache.SetHistory(kHistoryChunks);
    // Controllers share nothing while they analyse a chunk: on a machine with cores to
    // spare they take a few chunks at a time side by side, the loaded chunks held for
    // them together.
    // Only where reading is cheap, though: a disk read past the page cache keeps the scan
    // waiting on its requests, not on the controllers, and a crew that meets after every
    // batch waits, on a busy machine, for whichever member the scheduler left out longest.
    const SideBySide mode = g_sideBySide.load();
    const bool cheapReads = pDevice->GetRequestSectors() == 0;
    const bool sideBySide =
        lstControllers.size() >= 2 && mode != SideBySide::kNever &&
        (mode == SideBySide::kAlways || (cheapReads && CControllerCrew::WorthIt(lstControllers.size())));
    cache.SetLoadedSpan(sideBySide ? kBatchChunks : 1);
    // The next chunks are read while the controllers work on these, so the scan takes
    // about as long as the longer of the two rather than both.
    cache.SetReadAhead(true);
    for (auto* c : lstControllers) Guarded("SetDevice", 0, [&] { c->SetDevice(&cache); });
    for (auto* c : lstControllers) Guarded("SetSectorsPerRead", 0, [&] { c->SetSectorsPerRead(kChunkSectors); });
    for (auto* c : lstControllers) Guarded("BeginSearch", 0, [&] { c->BeginSearch(); });

    std::unique_ptr<CControllerCrew> crew;
    if (sideBySide) {
      crew = std::make_unique<CControllerCrew>();
      if (!crew->Start({lstControllers.begin(), lstControllers.end()})) crew.reset();
    }
    const uint64_t batch = crew ? kBatchChunks : 1;

    const uint64_t sectors = cache.GetSectorCount();
    const uint64_t chunks = sectors / kChunkSectors + (sectors % kChunkSectors != 0 ? 1 : 0);
    if (pCallback) pCallback->SetRange(0, chunks);

    for (uint64_t i = 0; i < chunks; i += batch) {
      if (pCallback && pCallback->IsCancelled()) break;
      const uint64_t n = std::min(batch, chunks - i);
      // A batch costs one read per chunk: on a slow disk Cancel must be seen between them, not
      // only after the batch. A cancelled search ends before the batch's analysis.
      bool stopped = false;
      for (uint64_t j = i; j < i + n && !stopped; ++j) {
        stopped = j > i && pCallback && pCallback->IsCancelled();
        if (stopped) break;
        platform::ReadCancelScope cancellable(cancelled);
        if (!cache.LoadChunk(j) && !readCancelled.load(std::memory_order_relaxed))
          ReleaseTrace("intelligent search: chunk %llu could not be read", (unsigned long long)j);
      }
      // A load cut short by Cancel holds zeros, not sectors to look at.
      if (stopped || readCancelled.load(std::memory_order_relaxed)) break;
      for (int counter : CSearchStatistics::kPerChunkCounters) pStatistics->Counter(counter) = 0;
      if (crew) {
        crew->AnalyzeChunks(i, n, kChunkSectors, sectors, pStatistics.get());
      } else {
        const uint64_t first = i * kChunkSectors;
        const uint64_t count = std::min<uint64_t>(kChunkSectors, sectors - first);
        // A controller that throws on damaged data loses this chunk, not the scan; the
        // controllers after it in the list miss this chunk too.
        Guarded("AnalyzeSectors", i, [&] {
          for (auto* c : lstControllers) c->AnalyzeSectors(first, count, pStatistics.get());
        });
      }
      if (pCallback) {
        pCallback->SetStatistics(pStatistics.get());
        for (uint64_t j = i; j < i + n; ++j) {
          pCallback->SetPos(j);
          pCallback->OnUnitDone();
        }
      }
    }
    crew.reset();
    for (auto* c : lstControllers) Guarded("EndSearch", chunks, [&] { c->EndSearch(); });
  } catch (const std::exception& e) {
    LogError("intelligent search failed: %s", e.what());
  } catch (...) {
    LogError("intelligent search failed");
  }
}

void SetSearchResultSink(std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles) {
  for (auto* c : controllers)
    if (c != nullptr) c->SetResultSink(rawFiles);
}

void RankFoundPartitions(std::list<CSearchedPartitionInfo*>& partitions) { CPartitionRanker().RankPartitions(partitions); }

void SortPartitionsByRank(std::list<CSearchedPartitionInfo*>& partitions) {
  partitions.sort(ComparePartitionRank);  // std::list::sort is stable
}

void SelectBestPartitions(std::list<CSearchedPartitionInfo*>& partitions, uint64_t deviceSectorCount) {
  CPartitionRanker().SelectNonOverlapping(partitions, deviceSectorCount);
}

void SelectBestPartitions(std::list<CSearchedPartitionInfo*>& partitions, IStorageDevice* device) {
  if (device == nullptr) return;
  const uint64_t sectors = device->GetSectorCount();
  uint64_t extent = sectors;
  if (device->IsImageFile()) {
    for (const CSearchedPartitionInfo* p : partitions) {
      const CSectorRange r = PartitionRange(p);
      if (r.i64StartSector >= sectors || r.i64SectorCount > UINT64_MAX - r.i64StartSector) continue;
      extent = std::max(extent, r.i64StartSector + r.i64SectorCount);
    }
  }
  SelectBestPartitions(partitions, extent);
}

CFileSystemNode* BuildFileTreeWithControllers(std::list<IFileSystemSearchController*>& controllers,
                                              CSearchedPartitionInfo* partition, IStorageDevice* device,
                                              int partitionIndex, IDIRBuildCallback* callback,
                                              TreeBuildLoss* loss) {
  if (partition == nullptr) return nullptr;
  for (auto* c : controllers)
    if (c != nullptr && c->SupportsFileSystemType(static_cast<int>(partition->dwFileSystemType))) {
      CFileSystemNode* tree = c->BuildFileTree(partition, device, partitionIndex, callback);
      if (loss != nullptr) *loss += c->GetLastBuildLoss();
      return tree;
    }
  return nullptr;
}
