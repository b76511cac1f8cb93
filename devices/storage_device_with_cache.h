// Another device read through a cache of one chunk, so that every search controller of
// a scan reads the current chunk from memory. A scan can also keep the chunks before it
// (the history) and have the next chunk read while it works on the current one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/buffer_storage_device.h"
#include "devices/storage_device.h"

class CReadLossScope;

class CStorageDeviceWithCache : public IStorageDevice {
 public:
  static constexpr uint64_t kNoChunk = ~uint64_t{0};

  // `inner` is not owned and must outlive the cache. The cache holds 1,000 sectors.
  explicit CStorageDeviceWithCache(IStorageDevice* inner);
  ~CStorageDeviceWithCache() override;

  // Chunks of `sectors`; the history and the read-ahead are switched off.
  BOOL SetCacheSize(uint32_t sectors);
  // Keeps the last `chunks` chunks loaded (at least 1) where GetHistory reads them, as
  // long as each chunk loaded follows the one before; a chunk loaded out of turn starts
  // the history over. Forgets what is loaded.
  BOOL SetHistory(uint32_t chunks);
  // With a history longer than kReadAheadChunks: while the caller works on the loaded
  // chunk, the chunks after it (up to kReadAheadChunks) are read on threads of the
  // cache's own, as long as the caller loads them in turn. An inner device that cannot
  // be read on several threads at once gets one such thread, and every call into it,
  // the caller's included, is made under one lock. Of one that can, a caller that finds
  // its chunk not yet read reads the next chunks nobody has taken meanwhile, unless the
  // device pays per request (GetRequestSectors): then the caller waits for the threads'
  // reads rather than adding its own. The threads stop their reads when the reads of the
  // thread that loaded the chunk before them are cancelled (platform::ReadCancelScope).
  void SetReadAhead(bool on);
  static constexpr uint32_t kReadAheadChunks = 16;
  // Keeps the last `chunks` chunks loaded in turn (at least 1, at most the history less
  // the read-ahead) in memory for GetLoadedSectors and ReadSectors, so that a scan can
  // load several chunks and then hand them out together. Forgets what is loaded.
  void SetLoadedSpan(uint32_t chunks);
  // How many chunks past the oldest loaded one may be being filled: a view onto the
  // history (CBufferStorageDevice::InitView) must allow for them.
  uint32_t GetChunksAhead() const { return kReadAheadChunks + m_dwSpan - 1; }
  BOOL IsChunkIndexValid(uint64_t index);
  // Loads chunk `index` (the last chunk is cut at the device end, zeros fill the rest of
  // its place). When the inner read fails the chunk is still served: the sectors the
  // device delivered, zeros for the rest; the result is 0 then, so the caller knows
  // sectors were lost.
  BOOL LoadChunk(uint64_t index);
  uint64_t GetLoadedChunk() const { return m_u64ChunkIndex; }
  // The sectors [first, first + count) where the loaded chunks hold them all in one
  // piece (any two chunks' worth do), read in place: what ReadSectors would copy out,
  // valid until a later chunk is loaded over them or SetCacheSize. Null when any of
  // them lies outside the loaded chunks (read those through ReadSectors).
  const uint8_t* GetLoadedSectors(uint64_t first, uint64_t count) const;
  // The chunks loaded so far, the loaded one last, each a whole chunk long, any two
  // chunks' worth of them in one piece; valid until the next SetCacheSize or SetHistory. A view onto it must allow for kReadAheadChunks
  // being filled ahead (CBufferStorageDevice::InitView).
  const CBufferStorageDevice* GetHistory() const { return &m_history; }
  uint32_t GetChunkSectors() const { return m_dwCacheSize; }

  // A request that starts inside the loaded chunks takes what it can from memory; the
  // rest, and any request starting before them, goes to the inner device.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  std::optional<uint64_t> StoppedAnsweringAt() override {
    return m_pInner != nullptr ? m_pInner->StoppedAnsweringAt() : std::nullopt;
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override {
    return m_pInner != nullptr ? m_pInner->IsKnownUnreadable(first, count) : FALSE;
  }
  uint64_t GetSectorCount() override;
  BOOL Open() override { return m_pInner != nullptr ? TRUE : FALSE; }
  BOOL Close() override { return m_pInner != nullptr ? TRUE : FALSE; }
  bool IsImageFile() override { return m_pInner != nullptr && m_pInner->IsImageFile(); }

 private:
  // Fills `target` with chunk `index`: zeros, then what the inner device delivers.
  BOOL ReadChunk(uint64_t index, uint8_t* target);
  // Chunks [index, index + count), side by side at target.
  BOOL ReadChunks(uint64_t index, uint64_t count, uint8_t* target);
  // Which of chunks index and index + 1, read at `target` in one request that lost sectors,
  // lost them: what the read told `losses`, else what the device knows.
  void SplitLoss(uint64_t index, const uint8_t* target, const CReadLossScope& losses, BOOL* firstWhole,
                 BOOL* secondWhole);
  uint64_t ChunkLength(uint64_t index, uint64_t total) const;
  // Holds m_innerLock unless the inner device may be read on several threads at once.
  std::unique_lock<std::mutex> LockInner();
  // Starts the read-ahead after chunk `index`, just loaded.
  void StartReadAhead(uint64_t index);
  // Waits for chunk `index` from the read-ahead; false when it does not come from there.
  bool TakeReadAhead(uint64_t index, BOOL* whole);
  void StopReadAhead();
  void ReadAheadLoop();
  // Takes the next chunk to read ahead and reads it with `lock` (on m_aheadLock) let go
  // meanwhile; marks it read.
  void ReadNextAhead(std::unique_lock<std::mutex>& lock);

  IStorageDevice* m_pInner;
  bool m_bInnerConcurrent = false;
  std::mutex m_innerLock;
  CBufferStorageDevice m_history;
  uint32_t m_dwCacheSize = 0;
  uint32_t m_dwHistoryChunks = 1;
  uint32_t m_dwSpan = 1;
  uint64_t m_u64ChunkIndex = kNoChunk;  // the last chunk loaded
  uint64_t m_u64RunStart = 0;           // the chunk the current run of loads in turn began at
  // The sectors held for readers: the loaded chunks, cut at the device end.
  bool m_bLoaded = false;
  uint64_t m_u64LoadedFirst = 0, m_u64LoadedEnd = 0;

  // The read-ahead. Its threads take chunks [m_u64AheadNext, m_u64AheadLimit) in turn,
  // below m_u64AheadEnd, and may finish them in any order; a chunk read is marked in
  // its slot (index % slots). All of it is guarded by m_aheadLock except the chunk
  // storage a thread fills, which nobody else touches until the chunk is taken.
  static constexpr uint32_t kAheadSlots = kReadAheadChunks + 1;
  bool m_bReadAhead = false;
  // Whether two chunks side by side are read in one request: only where each request
  // costs the device's own time and one may carry both.
  bool m_bPairReads = false;
  std::atomic<bool> m_bAheadRunning{false};  // read by GetSectorCount on any thread
  std::vector<std::thread> m_aheadThreads;
  std::mutex m_aheadLock;
  std::condition_variable m_aheadChanged;
  uint64_t m_u64AheadNext = 0;
  uint64_t m_u64AheadLimit = 0;
  uint64_t m_u64AheadEnd = 0;  // the device's chunk count when the read-ahead began
  uint64_t m_u64Total = 0;     // its sector count then
  uint64_t m_aheadRead[kAheadSlots] = {};
  BOOL m_aheadWhole[kAheadSlots] = {};
  bool m_bAheadStop = false;
  int m_iReadersWaiting = 0;
  bool m_bCallerWaiting = false;
};
