// How fast the search framework's read paths are: chunk loads through the cache, then
// small reads by several controllers served from memory; and the carving ring, one
// appended chunk per step with look-backs that cross its wrap.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/buffer_storage_device.h"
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

// The RAW search's pattern: 1,000-sector chunks into a ring of 20, each followed by
// reads that look back across older chunks (and across the ring's wrap).
static void BM_RingAppendAndLookBack(benchmark::State& state) {
  constexpr uint32_t kChunk = 1000, kChunks = 20;
  std::vector<uint8_t> chunk(kChunk * kSectorSize, 0x5A);
  std::vector<uint8_t> buf(64 * kSectorSize);
  CBufferStorageDevice ring;
  ring.Init(0, kChunk, kChunks);
  for (uint32_t i = 0; i < kChunks; ++i) ring.AppendChunk(chunk.data());
  for (auto _ : state) {
    ring.AppendChunk(chunk.data());
    const uint64_t base = ring.GetBaseSector();
    for (uint64_t back = 0; back + 64 <= uint64_t{kChunk} * kChunks; back += 997)
      benchmark::DoNotOptimize(ring.ReadSectors(buf.data(), base + back, 64));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk * kSectorSize);
}
BENCHMARK(BM_RingAppendAndLookBack);
