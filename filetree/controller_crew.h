// Runs the search controllers of a scan side by side on a few chunks at a time: the
// first on the calling thread, every other one on a thread of its own, each counting
// into statistics of its own. The chunks cost the slowest controller rather than the
// sum of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "filetree/search_controller.h"

class CControllerCrew {
 public:
  // True when the process may use a core for each controller besides the scan's own
  // threads (the cores it is pinned to, not the machine's): on fewer, the members would
  // take turns on the cores the chunks' reading needs.
  static bool WorthIt(size_t controllers);

  // Starts a thread for each controller but the first; false (and no threads) when one
  // could not be started.
  bool Start(const std::vector<IFileSystemSearchController*>& controllers);
  ~CControllerCrew();

  // Has every controller analyse chunks [chunk, chunk + chunks) of `chunkSectors`
  // sectors each, in turn, the last cut at `deviceSectors`; then adds what each counted
  // to `statistics`. A controller that throws on a chunk loses that chunk alone.
  void AnalyzeChunks(uint64_t chunk, uint64_t chunks, uint32_t chunkSectors, uint64_t deviceSectors,
                     CSearchStatistics* statistics);

 private:
  void Member(size_t index);
  void Analyze(size_t index);

  std::vector<IFileSystemSearchController*> m_controllers;
  std::vector<CSearchStatistics> m_statistics;  // one per controller
  std::vector<std::thread> m_threads;
  // The chunks posted: written before m_posted is raised, read after it is seen.
  uint64_t m_u64Chunk = 0, m_u64Chunks = 0, m_u64DeviceSectors = 0;
  uint32_t m_dwChunkSectors = 0;
  std::atomic<uint64_t> m_posted{0};  // how many chunks were posted; ~0 stops the crew
  std::atomic<size_t> m_pending{0};   // members still working on the posted chunk
};
