#include "devices/storage_device_with_cache.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "devices/bad_sector_register.h"
#include "platform/raw_file.h"
#include "platform/worker.h"

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner)
    : m_pInner(inner), m_bInnerConcurrent(inner != nullptr && inner->ReadsConcurrently()) {
  Open();
  SetCacheSize(1000);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() {
  StopReadAhead();
  Close();
}

BOOL CStorageDeviceWithCache::SetCacheSize(uint32_t sectors) {
  StopReadAhead();
  m_bReadAhead = false;
  m_dwCacheSize = sectors;
  return SetHistory(1);
}

BOOL CStorageDeviceWithCache::SetHistory(uint32_t chunks) {
  StopReadAhead();
  m_dwHistoryChunks = std::max<uint32_t>(chunks, 1);
  // A size of 0 leaves the history unready, and every load fails. A reader of the
  // history may want up to two chunks in one piece wherever they lie.
  m_history.Init(0, m_dwCacheSize, m_dwHistoryChunks, m_dwHistoryChunks > 2 ? 2 * m_dwCacheSize : 0);
  m_dwSpan = 1;
  m_u64ChunkIndex = kNoChunk;
  m_bLoaded = false;
  return TRUE;
}

void CStorageDeviceWithCache::SetLoadedSpan(uint32_t chunks) {
  StopReadAhead();
  const uint32_t most = m_dwHistoryChunks > kReadAheadChunks ? m_dwHistoryChunks - kReadAheadChunks : 1;
  m_dwSpan = std::clamp<uint32_t>(chunks, 1, most);
  m_u64ChunkIndex = kNoChunk;
  m_bLoaded = false;
}

void CStorageDeviceWithCache::SetReadAhead(bool on) {
  if (!on) StopReadAhead();
  m_bReadAhead = on;
}

uint64_t CStorageDeviceWithCache::GetSectorCount() {
  if (m_pInner == nullptr) return 0;
  // A device read on one thread at a time is held by the read-ahead's read, which on a
  // sector the disk retries lasts seconds; the count taken when the read-ahead began
  // answers meanwhile, so that a controller asking for the size waits on no read.
  if (m_bAheadRunning.load(std::memory_order_acquire)) return m_u64Total;
  const auto lock = LockInner();
  return m_pInner->GetSectorCount();
}

BOOL CStorageDeviceWithCache::IsChunkIndexValid(uint64_t index) {
  if (m_dwCacheSize == 0 || m_pInner == nullptr) return FALSE;
  uint64_t total = GetSectorCount();
  uint64_t chunks = total / m_dwCacheSize + (total % m_dwCacheSize != 0 ? 1 : 0);
  return index < chunks ? TRUE : FALSE;
}

uint64_t CStorageDeviceWithCache::ChunkLength(uint64_t index, uint64_t total) const {
  const uint64_t start = index * m_dwCacheSize;
  return start < total ? std::min<uint64_t>(m_dwCacheSize, total - start) : 0;
}

std::unique_lock<std::mutex> CStorageDeviceWithCache::LockInner() {
  return m_bInnerConcurrent ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(m_innerLock);
}

BOOL CStorageDeviceWithCache::ReadChunk(uint64_t index, uint8_t* target) { return ReadChunks(index, 1, target); }

BOOL CStorageDeviceWithCache::ReadChunks(uint64_t index, uint64_t count, uint8_t* target) {
  const auto lock = LockInner();
  const uint64_t total = m_pInner->GetSectorCount();
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) n += ChunkLength(index + i, total);
  const uint64_t room = count * m_dwCacheSize;
  // Whatever the inner device could not deliver must be zeros, never bytes of an
  // earlier chunk, and the place of a short last chunk is zeros past its end. Clearing
  // what the device itself fills would cost a third of the read.
  if (m_pInner->ZeroesUnreadSectors())
    std::memset(target + n * kSectorSize, 0, (room - n) * kSectorSize);
  else
    std::memset(target, 0, room * kSectorSize);
  return m_pInner->ReadSectors(target, index * m_dwCacheSize, n);
}

BOOL CStorageDeviceWithCache::LoadChunk(uint64_t index) {
  if (m_pInner == nullptr || m_dwCacheSize == 0) return FALSE;
  BOOL whole = FALSE;
  if (TakeReadAhead(index, &whole)) {
    m_history.CommitChunk();
  } else {
    // Out of turn: the read-ahead stops, and the history starts over with this chunk
    // unless it follows the loaded one.
    StopReadAhead();
    if (!IsChunkIndexValid(index)) return FALSE;
    if (m_u64ChunkIndex == kNoChunk || index != m_u64ChunkIndex + 1) {
      m_history.Restart(index * m_dwCacheSize);
      m_u64RunStart = index;
    }
    uint8_t* target = m_history.GetNextChunkStorage();
    if (target == nullptr) return FALSE;
    whole = ReadChunk(index, target);
    m_history.CommitChunk();
    m_u64Total = GetSectorCount();
    if (m_bReadAhead && m_dwHistoryChunks > kReadAheadChunks) StartReadAhead(index);
  }
  m_u64ChunkIndex = index;
  const uint64_t oldest = index - m_u64RunStart + 1 > m_dwSpan ? index - m_dwSpan + 1 : m_u64RunStart;
  m_u64LoadedFirst = oldest * m_dwCacheSize;
  m_u64LoadedEnd = index * m_dwCacheSize + ChunkLength(index, m_u64Total);
  m_bLoaded = true;
  return whole;
}

void CStorageDeviceWithCache::StartReadAhead(uint64_t index) {
  const uint64_t chunks = m_u64Total / m_dwCacheSize + (m_u64Total % m_dwCacheSize != 0 ? 1 : 0);
  if (index + 1 >= chunks) return;
  m_u64AheadNext = index + 1;
  m_u64AheadLimit = index + 1 + kReadAheadChunks;
  m_u64AheadEnd = chunks;
  {
    const auto lock = LockInner();
    m_bPairReads = m_pInner->GetRequestSectors() >= 2 * uint64_t{m_dwCacheSize};
  }
  for (uint64_t& read : m_aheadRead) read = kNoChunk;
  m_bAheadStop = false;
  m_iReadersWaiting = 0;
  m_bCallerWaiting = false;
  // Reading from the page cache is a copy that a second thread speeds up nearly twice;
  // a third would compete with the caller for the last cores of a small machine.
  const unsigned readers = m_bInnerConcurrent && platform::UsableCores() >= 3 ? 2 : 1;
  // The readers read for the caller: when its reads are cancelled, so are theirs, and the
  // chunks they still hold come back at once instead of after the device's reads.
  const std::function<bool()> cancelled = platform::ReadCancelCheck();
  try {
    for (unsigned i = 0; i < readers; ++i)
      m_aheadThreads.emplace_back([this, cancelled] {
        platform::ReadCancelScope scope(cancelled);
        ReadAheadLoop();
      });
  } catch (const std::system_error&) {
    // With fewer threads the chunks still come; with none they are read in turn.
    if (m_aheadThreads.empty()) m_bReadAhead = false;
  }
  m_bAheadRunning.store(!m_aheadThreads.empty(), std::memory_order_release);
}

bool CStorageDeviceWithCache::TakeReadAhead(uint64_t index, BOOL* whole) {
  if (m_aheadThreads.empty() || m_u64ChunkIndex == kNoChunk || index != m_u64ChunkIndex + 1) return false;
  std::unique_lock<std::mutex> lock(m_aheadLock);
  if (index >= m_u64AheadEnd) return false;
  const uint32_t slot = index % kAheadSlots;
  while (m_aheadRead[slot] != index) {
    // Rather than sleep until a reader delivers, the caller reads the next chunk nobody
    // has taken: when reading is what the scan waits on (few cores, a busy machine), the
    // caller's core shares it, and no wake-up per chunk is paid. A device read on one
    // thread at a time keeps its reads in turn. A disk that pays per request keeps no more
    // reads in flight than the readers': each one in flight when its first bad sector is
    // met costs its whole length in single reads.
    if (m_bInnerConcurrent && !m_bPairReads && m_u64AheadNext < m_u64AheadLimit && m_u64AheadNext < m_u64AheadEnd) {
      ReadNextAhead(lock);
      continue;
    }
    m_bCallerWaiting = true;
    if (m_iReadersWaiting > 0) m_aheadChanged.notify_all();
    m_aheadChanged.wait(lock);
    m_bCallerWaiting = false;
  }
  m_aheadRead[slot] = kNoChunk;
  *whole = m_aheadWhole[slot];
  m_u64AheadLimit = index + 1 + kReadAheadChunks;
  // Readers are woken for two chunks at a time or more: a wake-up costs more than a
  // chunk's wait.
  if (m_iReadersWaiting > 0 && m_u64AheadLimit - m_u64AheadNext >= 2) m_aheadChanged.notify_all();
  return true;
}

void CStorageDeviceWithCache::StopReadAhead() {
  if (m_aheadThreads.empty()) return;
  m_bAheadRunning.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(m_aheadLock);
    m_bAheadStop = true;
    m_aheadChanged.notify_all();
  }
  for (std::thread& t : m_aheadThreads) t.join();
  m_aheadThreads.clear();
}

void CStorageDeviceWithCache::ReadAheadLoop() {
  std::unique_lock<std::mutex> lock(m_aheadLock);
  for (;;) {
    // Room for two chunks, or for the last one; never wait with the caller waiting.
    auto ready = [this] {
      const uint64_t room = m_u64AheadLimit - m_u64AheadNext;
      return m_bAheadStop || m_u64AheadNext >= m_u64AheadEnd ||
             (room >= 1 && (room >= 2 || m_u64AheadNext + 1 == m_u64AheadEnd || m_bCallerWaiting));
    };
    while (!ready()) {
      ++m_iReadersWaiting;
      m_aheadChanged.wait(lock);
      --m_iReadersWaiting;
    }
    if (m_bAheadStop || m_u64AheadNext >= m_u64AheadEnd) return;
    ReadNextAhead(lock);
  }
}

void CStorageDeviceWithCache::ReadNextAhead(std::unique_lock<std::mutex>& lock) {
  const uint64_t index = m_u64AheadNext++;
  uint8_t* target = m_history.GetChunkStorage(index * m_dwCacheSize);
  // Two chunks that lie side by side in the history are read in one request: a disk
  // pays for every request it is handed, and the scan's chunks are smaller than the
  // requests other tools read a whole disk with.
  const uint64_t chunkBytes = uint64_t{m_dwCacheSize} * kSectorSize;
  const bool pair = target != nullptr && m_bPairReads && m_u64AheadNext < m_u64AheadLimit &&
                    m_u64AheadNext < m_u64AheadEnd &&
                    m_history.GetChunkStorage(m_u64AheadNext * m_dwCacheSize) == target + chunkBytes;
  if (pair) ++m_u64AheadNext;
  lock.unlock();
  BOOL whole = FALSE, secondWhole = FALSE;
  if (target != nullptr) {
    try {
      CReadLossScope losses;
      whole = ReadChunks(index, pair ? 2 : 1, target);
      secondWhole = whole;
      if (pair && !whole) SplitLoss(index, target, losses, &whole, &secondWhole);
    } catch (...) {
      // A device that throws delivered nothing: the chunks stay zeros and are reported lost.
      whole = secondWhole = FALSE;
    }
  }
  lock.lock();
  m_aheadRead[index % kAheadSlots] = index;
  m_aheadWhole[index % kAheadSlots] = whole;
  if (pair) {
    m_aheadRead[(index + 1) % kAheadSlots] = index + 1;
    m_aheadWhole[(index + 1) % kAheadSlots] = secondWhole;
  }
  if (m_bCallerWaiting) m_aheadChanged.notify_all();
}

void CStorageDeviceWithCache::SplitLoss(uint64_t index, const uint8_t* target, const CReadLossScope& losses,
                                         BOOL* firstWhole, BOOL* secondWhole) {
  const auto lock = LockInner();
  const uint64_t total = m_pInner->GetSectorCount();
  const uint64_t firstLength = ChunkLength(index, total), secondLength = ChunkLength(index + 1, total);
  // A device that reads through a register of unreadable sectors tells what this very read
  // lost, also where the disk stopped answering part way: the chunk it delivered before is
  // whole, and the zeros after are lost.
  if (losses.Told(firstLength + secondLength)) {
    *firstWhole = losses.Lost(0, firstLength) ? FALSE : TRUE;
    *secondWhole = losses.Lost(firstLength, secondLength) ? FALSE : TRUE;
    return;
  }
  // Else its record of unreadable sectors may tell which of the two lost sectors. A chunk
  // counts whole only where the record tells the other's loss and not its own, and it holds
  // no sector of zeros (a lost sector always is): a device that died part way may keep no
  // record of what it then failed to deliver.
  const uint64_t first = index * m_dwCacheSize;
  const bool firstLost = m_pInner->IsKnownUnreadable(first, firstLength) != FALSE;
  const bool secondLost = m_pInner->IsKnownUnreadable(first + m_dwCacheSize, secondLength) != FALSE;
  auto holdsZeroSector = [](const uint8_t* at, uint64_t sectors) {
    for (uint64_t s = 0; s < sectors; ++s) {
      const uint8_t* sector = at + s * kSectorSize;
      if (sector[0] == 0 && std::memcmp(sector, sector + 1, kSectorSize - 1) == 0) return true;
    }
    return false;
  };
  *firstWhole = !firstLost && secondLost && !holdsZeroSector(target, firstLength) ? TRUE : FALSE;
  *secondWhole =
      !secondLost && firstLost && !holdsZeroSector(target + uint64_t{m_dwCacheSize} * kSectorSize, secondLength)
          ? TRUE
          : FALSE;
}

const uint8_t* CStorageDeviceWithCache::GetLoadedSectors(uint64_t first, uint64_t count) const {
  if (m_pInner == nullptr || !m_bLoaded || count == 0) return nullptr;
  if (first < m_u64LoadedFirst || first >= m_u64LoadedEnd || count > m_u64LoadedEnd - first) return nullptr;
  return m_history.GetHeldSectors(first, count);
}

BOOL CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (m_pInner == nullptr) return FALSE;
  const auto lock = LockInner();
  if (!m_bLoaded) return m_pInner->ReadSectors(buffer, first, count);

  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t c = m_u64LoadedFirst;
  const uint64_t chunkEnd = m_u64LoadedEnd;
  uint64_t done = 0;
  BOOL result = TRUE;
  if (first < c) {
    uint64_t head = std::min(count, c - first);
    result = m_pInner->ReadSectors(out, first, head);
    done = head;
    if (done == count) return result;
  } else if (first < chunkEnd) {
    uint64_t end = (count > chunkEnd - first) ? chunkEnd : first + count;
    m_history.ReadSectors(out, first, end - first);
    done = end - first;
    if (done == count) return result;
  }
  BOOL tail = m_pInner->ReadSectors(out + done * kSectorSize, first + done, count - done);
  return (result && tail) ? TRUE : FALSE;
}
