#include "filetree/controller_crew.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/log.h"
#include "platform/worker.h"

namespace {

constexpr uint64_t kStop = ~uint64_t{0};

// Waits until `value` differs from `old`. A turn is a batch of chunks, long against a
// wake-up: waiting on the futex at once (after the library's few spins) leaves the cores
// to the members still working, and to whatever else runs on a small or busy machine,
// where spinning thousands of pauses took them away.
template <class T>
T WaitChange(const std::atomic<T>& value, T old) {
  value.wait(old, std::memory_order_acquire);
  return value.load(std::memory_order_acquire);
}

}  // namespace

bool CControllerCrew::WorthIt(size_t controllers) {
  // The scan's thread, the chunk cache's two readers and one core for everything else.
  return controllers >= 2 && platform::UsableCores() >= controllers + 4;
}

bool CControllerCrew::Start(const std::vector<IFileSystemSearchController*>& controllers) {
  m_controllers = controllers;
  m_statistics.assign(controllers.size(), CSearchStatistics{});
  try {
    for (size_t i = 1; i < controllers.size(); ++i) m_threads.emplace_back([this, i] { Member(i); });
  } catch (const std::system_error&) {
    m_posted.store(kStop, std::memory_order_release);
    m_posted.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    return false;
  }
  return true;
}

CControllerCrew::~CControllerCrew() {
  m_posted.store(kStop, std::memory_order_release);
  m_posted.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void CControllerCrew::Analyze(size_t index) {
  for (uint64_t i = 0; i < m_u64Chunks; ++i) {
    const uint64_t chunk = m_u64Chunk + i;
    const uint64_t first = chunk * m_dwChunkSectors;
    if (first >= m_u64DeviceSectors) break;
    const uint64_t count = std::min<uint64_t>(m_dwChunkSectors, m_u64DeviceSectors - first);
    try {
      m_controllers[index]->AnalyzeSectors(first, count, &m_statistics[index]);
    } catch (const std::exception& e) {
      DebugTrace("intelligent search: AnalyzeSectors (chunk %llu): %s", (unsigned long long)chunk, e.what());
    } catch (...) {
      DebugTrace("intelligent search: AnalyzeSectors (chunk %llu) failed", (unsigned long long)chunk);
    }
  }
}

void CControllerCrew::Member(size_t index) {
  uint64_t seen = 0;
  for (;;) {
    seen = WaitChange(m_posted, seen);
    if (seen == kStop) return;
    Analyze(index);
    if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) m_pending.notify_one();
  }
}

void CControllerCrew::AnalyzeChunks(uint64_t chunk, uint64_t chunks, uint32_t chunkSectors, uint64_t deviceSectors,
                                    CSearchStatistics* statistics) {
  for (CSearchStatistics& own : m_statistics)
    for (int counter : CSearchStatistics::kPerChunkCounters) own.Counter(counter) = 0;
  uint64_t before[CSearchStatistics::kCounterCount] = {};
  for (int c = 0; c < CSearchStatistics::kCounterCount; ++c)
    for (CSearchStatistics& own : m_statistics) before[c] += own.Counter(c);
  m_u64Chunk = chunk;
  m_u64Chunks = chunks;
  m_dwChunkSectors = chunkSectors;
  m_u64DeviceSectors = deviceSectors;
  m_pending.store(m_threads.size(), std::memory_order_relaxed);
  m_posted.fetch_add(1, std::memory_order_release);
  m_posted.notify_all();
  Analyze(0);
  for (size_t left = m_pending.load(std::memory_order_acquire); left != 0;) left = WaitChange(m_pending, left);

  // What the controllers counted in this chunk goes onto the scan's own counters, as if
  // they had counted there.
  for (int c = 0; c < CSearchStatistics::kCounterCount; ++c) {
    uint64_t sum = 0;
    for (CSearchStatistics& own : m_statistics) sum += own.Counter(c);
    statistics->Counter(c) += sum - before[c];
  }
  for (const CSearchStatistics& own : m_statistics) statistics->dwResultsCut |= own.dwResultsCut;
}
