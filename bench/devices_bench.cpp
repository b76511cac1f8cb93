// How fast the search framework's read path is: chunk loads through the cache, then
// small reads by several controllers served from memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/storage_device_with_cache.h"
#include "support/memory_device.h"

static void BM_CachedChunkScan(benchmark::State& state) {
  testsupport::MemoryDevice disk(20'000);
  CStorageDeviceWithCache cache(&disk);
  std::vector<uint8_t> buf(8 * kSectorSize);
  for (auto _ : state) {
    for (uint64_t chunk = 0; chunk < 20; ++chunk) {
      cache.LoadChunk(chunk);
      for (int controller = 0; controller < 4; ++controller)
        for (uint64_t s = chunk * 1000; s < chunk * 1000 + 1000; s += 8)
          benchmark::DoNotOptimize(cache.ReadSectors(buf.data(), s, 8));
    }
    disk.ClearReads();
  }
  state.SetBytesProcessed(state.iterations() * 20'000 * 512);
}
BENCHMARK(BM_CachedChunkScan);
