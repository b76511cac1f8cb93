// A ring of the most recently scanned sectors, read back through the device interface
// so that format analysers can look behind the current chunk without touching the disk.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/storage_device.h"

class CBufferStorageDevice : public IStorageDevice {
 public:
  CBufferStorageDevice();

  // Allocates chunkSize * chunkCount zeroed sectors; `base` is the device sector of the
  // first chunk that will be appended. A capacity of 0 or beyond 32 bits leaves the
  // ring unready: it fails every read and ignores appended chunks.
  void Init(uint64_t base, uint32_t chunkSize, uint32_t chunkCount);
  // Appends one chunk of chunkSize sectors; once full, the oldest chunk is overwritten.
  void AppendChunk(const void* sectors);
  BOOL IsFull() const;
  uint64_t GetBaseSector() const { return m_u64Base; }

  // Reads device sectors held in the ring; fails, untouched, for anything outside
  // [base, base + held). A count of 0 reads nothing and succeeds.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // The held sectors [first, first + count) where they lie in one piece of the storage,
  // read in place: what ReadSectors would copy out, valid until the next AppendChunk,
  // Init or Close. Null when any of them is not held or the piece wraps around the end
  // of the storage.
  const uint8_t* GetHeldSectors(uint64_t first, uint64_t count) const;
  // The number of sectors held, not base + held.
  uint64_t GetSectorCount() override { return m_u64Held; }
  BOOL Open() override { return TRUE; }
  // Releases the storage: later reads fail and appended chunks are ignored.
  BOOL Close() override;

 private:
  std::unique_ptr<uint8_t[]> m_pStorage;
  uint64_t m_u64Base = 0;
  uint64_t m_u64Held = 0;
  uint32_t m_dwWritePos = 0;
  uint32_t m_dwChunkSize = 0;
  uint32_t m_dwChunkCount = 0;
  uint64_t m_u64Capacity = 0;
  bool m_bReady = false;
};
