// The signature scan of a whole-device search: every sector that does not begin with
// four zero bytes is offered to the enabled analysers, and what they recognise goes into
// the scan's found-file list. Lengths the first sector does not tell are measured a
// little later from a window of the last chunks read, so the device is read only once
// and memory stays the same whatever its size.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "devices/buffer_storage_device.h"
#include "filetree/search_controller.h"
#include "raw/analyser_registry.h"

class CRawFileInfo;
class CStorageDeviceWithCache;

// The scan's look-ahead window; it remembers whether a reader asked for sectors beyond
// what it holds, which means a length walk ran off its end.
class CLookAheadWindow final : public CBufferStorageDevice {
 public:
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  void ClearOverrun() { m_bOverrun = false; }
  bool HadOverrun() const { return m_bOverrun; }
  // One past the last sector held.
  uint64_t GetEndSector() { return GetBaseSector() + GetSectorCount(); }

 private:
  bool m_bOverrun = false;
};

class CRAWSearchController final : public IFileSystemSearchController {
 public:
  static constexpr uint32_t kWindowChunks = 20;
  // The found-file list is a result, bounded only where no real disk reaches: a 4 TB
  // disk of 1 MB files holds four million. Ten million records take about 1.2 GB; a
  // disk crafted to start a file in every sector stops there instead of exhausting
  // memory. Reaching it is reported in the scan's statistics.
  static constexpr size_t kFoundFileLimit = 10'000'000;

  CRAWSearchController() = default;
  ~CRAWSearchController() override;

  void SetDevice(IStorageDevice* device) override;
  void SetSectorsPerRead(int sectors) override;
  // Rebuilds the analyser registry from the enabled types, takes this scan's own
  // analysers from it and prepares the window.
  void BeginSearch() override;
  // Pending files stay unmeasured (size 0); the tree build measures them.
  void EndSearch() override;
  BOOL AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) override;
  void GetResults(std::list<CSearchedPartitionInfo*>&) override {}
  void SetResultSink(CRawFileInfoList* rawFiles) override { m_pResults = rawFiles; }
  // The found-file list is saved on its own; the controller has no state to keep.
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerType() override { return kRAW; }

  size_t GetPendingCount() const { return m_pending.size(); }
  void SetFoundFileLimit(size_t limit) { m_foundFileLimit = limit; }
  // The analysers of this scan, in offering order (filled by BeginSearch); a change to
  // the list takes effect from the next run of sectors on.
  RawFileAnalyserList& GetAnalysers() {
    m_bOffersStale = true;
    return m_analysers;
  }

 private:
  void AnalyzeRun(uint64_t first, uint64_t count, CSearchStatistics* statistics);
  // Measures the pending files whose first chunk is the oldest of a full window, or
  // with `all` every pending file.
  void MeasurePending(bool all = false);
  // Starts the window at `first`: a view onto the cache's history when `shared`, else
  // a ring of its own that each chunk is copied into.
  void RestartWindow(uint64_t first, bool shared);
  // Fills m_offers from m_analysers.
  void BuildOffers();

  IStorageDevice* m_pDevice = nullptr;
  // The same device when it is the scan's chunk cache, whose chunks are read in place.
  CStorageDeviceWithCache* m_pCache = nullptr;
  // The cache's history when it keeps enough chunks for the window to be a view onto
  // it, so no chunk is copied; null when the window must keep copies of its own.
  const CBufferStorageDevice* m_pHistory = nullptr;
  uint32_t m_dwSectorsPerRead = 0;
  CRawFileInfoList* m_pResults = nullptr;
  CLookAheadWindow m_window;
  RawFileAnalyserList m_analysers;
  // For each first byte, the analysers of m_analysers that a sector beginning with it is
  // offered to, in their order. A built-in analyser that occurs more than once (several
  // types share one format) is offered the sector once: it answers alike every time.
  // An analyser whose signature fixes a byte further in is offered only the sectors
  // that hold one of its bytes there.
  struct Offer {
    IRawFileAnalyser* analyser;
    uint32_t keyOffset;  // below 512
    bool keyed;
    std::array<uint64_t, 4> keySet;  // a bit per byte value
    bool Accepts(const uint8_t* sector) const {
      if (!keyed) return true;
      const uint8_t k = sector[keyOffset];
      return (keySet[k >> 6] >> (k & 63)) & 1;
    }
  };
  std::array<std::vector<Offer>, 256> m_offers;
  bool m_bOffersStale = true;
  // Records of the result list still to be measured, in the order found, each with
  // the analyser of m_analysers that found it.
  std::deque<std::pair<CRawFileInfo*, IRawFileAnalyser*>> m_pending;
  std::unique_ptr<uint8_t[]> m_pChunk;
  std::unique_ptr<CRawFileInfo> m_pSpare;
  size_t m_foundFileLimit = kFoundFileLimit;
  bool m_bFoundFilesCut = false;
};
