// Another device read through a cache of one chunk, so that every search controller of
// a scan reads the current chunk from memory.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/storage_device.h"

class CStorageDeviceWithCache : public IStorageDevice {
 public:
  static constexpr uint64_t kNoChunk = ~uint64_t{0};

  // `inner` is not owned and must outlive the cache. The cache holds 1,000 sectors.
  explicit CStorageDeviceWithCache(IStorageDevice* inner);
  ~CStorageDeviceWithCache() override;

  BOOL SetCacheSize(uint32_t sectors);
  BOOL IsChunkIndexValid(uint64_t index);
  // Loads chunk `index` (the last chunk is cut at the device end). When the inner read
  // fails the chunk is still served: the sectors the device delivered, zeros for the
  // rest; the result is 0 then, so the caller knows sectors were lost.
  BOOL LoadChunk(uint64_t index);
  uint64_t GetLoadedChunk() const { return m_u64ChunkIndex; }
  // The sectors [first, first + count) where the loaded chunk holds them all, read in
  // place: what ReadSectors would copy out, valid until the next LoadChunk or
  // SetCacheSize. Null when any of them lies outside the chunk (read those through
  // ReadSectors).
  const uint8_t* GetLoadedSectors(uint64_t first, uint64_t count) const;

  // A request that starts inside the loaded chunk takes what it can from memory; the
  // rest, and any request starting before the chunk, goes to the inner device.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetSectorCount() override;
  BOOL Open() override { return m_pInner != nullptr ? TRUE : FALSE; }
  BOOL Close() override { return m_pInner != nullptr ? TRUE : FALSE; }

 private:
  IStorageDevice* m_pInner;
  std::unique_ptr<uint8_t[]> m_pCache;
  uint32_t m_dwCacheSize = 0;
  uint64_t m_u64ChunkIndex = kNoChunk;
  uint64_t m_u64ChunkSectors = 0;  // sectors actually loaded (fewer for the last chunk)
};
