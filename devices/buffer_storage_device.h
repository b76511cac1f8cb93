// A ring of the most recently scanned sectors, read back through the device interface
// so that format analysers can look behind the current chunk without touching the disk.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/storage_device.h"
#include "platform/memory.h"

class CBufferStorageDevice : public IStorageDevice {
 public:
  CBufferStorageDevice();

  // Allocates chunkSize * chunkCount sectors, none readable before it is written;
  // `base` is the device sector of the first chunk that will be appended. The first
  // `mirrorSectors` sectors of the storage (at most its capacity) are kept again behind
  // its end, so any held run of that many sectors lies in one piece wherever the ring
  // wraps. A capacity of 0 or beyond 32 bits leaves the ring unready: it fails every
  // read and ignores appended chunks.
  void Init(uint64_t base, uint32_t chunkSize, uint32_t chunkCount, uint32_t mirrorSectors = 0);
  // Forgets what the ring holds but keeps its storage; the next chunk appended is the
  // one at `base`.
  void Restart(uint64_t base);
  // Appends one chunk of chunkSize sectors; once full, the oldest chunk is overwritten.
  void AppendChunk(const void* sectors);
  // Appending in two steps, for a chunk read straight into its place: the storage the
  // next chunk goes to (null when the ring is unready or a view), then CommitChunk once
  // it is filled. Until then the ring still holds the oldest chunk, which that storage
  // overwrites once the ring is full.
  uint8_t* GetNextChunkStorage();
  void CommitChunk();
  BOOL IsFull() const;
  uint64_t GetBaseSector() const { return m_u64Base; }

  // The storage of the chunk starting at `sector` once the ring holds it, for an owner
  // that fills chunks ahead of CommitChunk; null when the ring is unready or a view, or
  // `sector` is before the ring's start or not at a chunk's start.
  uint8_t* GetChunkStorage(uint64_t sector);

  // Makes this device a window of up to chunkCount chunks onto the storage of `ring`,
  // whose owner appends the chunks and may fill up to `ahead` chunks beyond the last
  // appended one; the window starts empty at `base` and takes each chunk in with
  // AdvanceView. The ring must hold at least `ahead` + 1 chunks more than the window, so
  // a chunk its owner is filling is never one the window holds, or one the window may
  // still read while it takes the next in. False, and the window left unready, when it
  // does not. A window reads nothing once the ring was initialised or restarted again,
  // or no longer holds the sectors asked for.
  bool InitView(const CBufferStorageDevice* ring, uint64_t base, uint32_t chunkCount, uint32_t ahead);
  // Takes the ring's chunk at the window's end into the window, dropping the window's
  // oldest once it is full. False, with nothing changed, when the ring does not hold it.
  bool AdvanceView();
  // A view whose ring has not started over since the view began.
  bool IsView() const { return m_pRing != nullptr && m_pRing->m_u64Generation == m_u64RingGeneration; }

  // Reads device sectors held in the ring; fails, untouched, for anything outside
  // [base, base + held). A count of 0 reads nothing and succeeds.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // The held sectors [first, first + count) where they lie in one piece of the storage,
  // read in place: what ReadSectors would copy out, valid until the next AppendChunk,
  // Init or Close. Null when any of them is not held or the piece wraps around the end
  // of the storage and its mirror.
  const uint8_t* GetHeldSectors(uint64_t first, uint64_t count) const;
  // The number of sectors held, not base + held.
  uint64_t GetSectorCount() override { return m_u64Held; }
  BOOL Open() override { return TRUE; }
  // Releases the storage: later reads fail and appended chunks are ignored.
  BOOL Close() override;

 private:
  bool Holds(uint64_t first, uint64_t count) const;
  // The ring whose storage holds [first, first + count) of this device, or null.
  const CBufferStorageDevice* StoreOf(uint64_t first, uint64_t count) const;

  platform::LargeBuffer m_pStorage;
  // The sector at storage position 0: every sector lies at (sector - origin) % capacity.
  uint64_t m_u64Origin = 0;
  uint64_t m_u64Base = 0;
  uint64_t m_u64Held = 0;
  uint32_t m_dwWritePos = 0;
  uint32_t m_dwChunkSize = 0;
  uint32_t m_dwChunkCount = 0;
  uint64_t m_u64Capacity = 0;
  uint64_t m_u64Mirror = 0;  // sectors kept again behind the storage's end
  // Changes whenever what the storage holds starts over, so a view can tell.
  uint64_t m_u64Generation = 0;
  bool m_bReady = false;
  // For a view: the ring it reads, and that ring's generation when the view began.
  const CBufferStorageDevice* m_pRing = nullptr;
  uint64_t m_u64RingGeneration = 0;
};
