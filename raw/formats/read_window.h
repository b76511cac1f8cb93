// The byte-addressed view through which a length walk reads a carved file, and the
// conventions every walk shares (its size limit and how often it pumps messages).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/wintypes.h"

class IStorageDevice;

// Reads a file from `startSector` on in chunks of 512 KiB held in a buffer that all
// windows of the calling thread share, so a byte-by-byte walk costs one device read per
// chunk. Walks on different threads never share a buffer; on one thread they run one
// after another.
class CRawReadWindow {
 public:
  static constexpr uint64_t kChunkSectors = 1024;
  static constexpr uint64_t kChunkBytes = kChunkSectors * 512;
  // The chunk plus the first sector of the next one, so that a record of up to 512
  // bytes can be read at any pointer the window returns.
  static constexpr uint64_t kBufferSectors = kChunkSectors + 1;
  static constexpr uint64_t kReadAhead = 512;

  CRawReadWindow(IStorageDevice* device, uint64_t startSector);
  ~CRawReadWindow() = default;
  CRawReadWindow(const CRawReadWindow&) = delete;
  CRawReadWindow& operator=(const CRawReadWindow&) = delete;

  // The byte at `offset` from the file's first byte, followed by at least 511 more
  // readable bytes (zeros where they lie past the end of the device or could not be
  // read); valid until the next call on any window of this thread. NULL when the offset
  // is at or past the device end, or on the scan's ring where the ring holds nothing.
  const BYTE* GetData(uint64_t offset);

  // The byte at `offset` like GetData, with in `*count` how many offsets from it on this
  // answer holds (to the end of its chunk or of the data read): a search may look at
  // every one of them, and at up to 511 bytes behind each, without asking again. The end
  // of the ring is judged for `offset` only: a walk that goes on to a later offset of the
  // run calls GetData for the last one it used.
  const BYTE* GetRun(uint64_t offset, uint64_t* count);

  // True once a walk on the scan's look-ahead ring reached the end of the sectors it
  // holds (an answer was NULL, or its 512 bytes ran into the zeros behind them). That
  // end is not the end of the disk, so the walk must not take it for the file's end: it
  // stores no length, and the file is measured again over the whole device.
  bool EndUnknown() const { return m_bEndUnknown; }

  // True when `offset` is the first byte past a whole device's last sector: a walk that
  // ran out of data there has reached the end of the disk, not a read failure.
  bool IsDeviceEnd(uint64_t offset) const;

  IStorageDevice* GetDevice() const { return m_pDevice; }
  uint64_t GetStartSector() const { return m_u64StartSector; }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  const BYTE* Load(uint64_t offset);

  IStorageDevice* m_pDevice;
  uint64_t m_u64StartSector;
  uint64_t m_u64HeldChunk = kNone;
  // Bytes of the held chunk that came from the device.
  uint64_t m_u64HeldBytes = 0;
  // Which window filled the thread's buffer last, so that a window never answers from
  // a buffer that another one has overwritten.
  uint64_t m_u64Ticket;
  bool m_bEndUnknown = false;
  // The device is the scan's ring (decided once: a walk asks on every byte).
  bool m_bSlice;
  // The held chunk where it lies in the ring's own storage, read there rather than
  // copied; null while the chunk is in the thread's buffer.
  const BYTE* m_pInPlace = nullptr;
};

// What every length walk reads of the settings once at its start: the largest length a
// walk follows a file to.
uint64_t GetRawWalkLimit();

// Pumps the calling thread's messages on round 0 and on every `every`-th round after it.
class CWalkPump {
 public:
  explicit CWalkPump(uint64_t every = 10) : m_u64Every(every) {}
  // Walks call it for every step they take: a countdown, not a division.
  void Round() {
    if (m_u64Left == 0) {
      Pump();
      m_u64Left = m_u64Every;
    }
    if (m_u64Left != 0) --m_u64Left;
  }

 private:
  static void Pump();

  uint64_t m_u64Every;
  uint64_t m_u64Left = 0;
};

// Compares `n` bytes ignoring the case of ASCII letters.
bool EqualNoCase(const BYTE* a, const char* b, size_t n);

// The first offset in [0, n) of `p` that holds `byte` and at which `accept(p + offset)`
// holds; n when there is none. Searches a run of GetRun a candidate byte at a time.
template <class Accept>
uint64_t FindByteWhere(const BYTE* p, uint64_t n, BYTE byte, Accept accept) {
  for (const BYTE* at = p; at < p + n;) {
    const auto* hit = static_cast<const BYTE*>(std::memchr(at, byte, static_cast<size_t>(p + n - at)));
    if (hit == nullptr) break;
    if (accept(hit)) return static_cast<uint64_t>(hit - p);
    at = hit + 1;
  }
  return n;
}
