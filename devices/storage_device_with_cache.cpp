#include "devices/storage_device_with_cache.h"

#include <algorithm>
#include <cstring>

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner) : m_pInner(inner) {
  Open();
  SetCacheSize(1000);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() { Close(); }

BOOL CStorageDeviceWithCache::SetCacheSize(uint32_t sectors) {
  m_dwCacheSize = sectors;
  m_pCache.reset();
  if (sectors != 0) m_pCache = std::make_unique<uint8_t[]>(uint64_t{sectors} * kSectorSize);
  m_u64ChunkIndex = kNoChunk;
  m_u64ChunkSectors = 0;
  return TRUE;
}

uint64_t CStorageDeviceWithCache::GetSectorCount() { return m_pInner != nullptr ? m_pInner->GetSectorCount() : 0; }

BOOL CStorageDeviceWithCache::IsChunkIndexValid(uint64_t index) {
  if (m_dwCacheSize == 0 || m_pInner == nullptr) return FALSE;
  uint64_t total = m_pInner->GetSectorCount();
  uint64_t chunks = total / m_dwCacheSize + (total % m_dwCacheSize != 0 ? 1 : 0);
  return index < chunks ? TRUE : FALSE;
}

BOOL CStorageDeviceWithCache::LoadChunk(uint64_t index) {
  if (m_pInner == nullptr || !IsChunkIndexValid(index)) return FALSE;
  uint64_t start = index * m_dwCacheSize;
  uint64_t n = std::min<uint64_t>(m_dwCacheSize, m_pInner->GetSectorCount() - start);
  // Zeros first: whatever the inner device could not deliver stays zeros, never bytes
  // of the previous chunk.
  std::memset(m_pCache.get(), 0, n * kSectorSize);
  const BOOL whole = m_pInner->ReadSectors(m_pCache.get(), start, n);
  m_u64ChunkIndex = index;
  m_u64ChunkSectors = n;
  return whole;
}

const uint8_t* CStorageDeviceWithCache::GetLoadedSectors(uint64_t first, uint64_t count) const {
  if (m_pInner == nullptr || m_u64ChunkIndex == kNoChunk || count == 0) return nullptr;
  const uint64_t c = m_u64ChunkIndex * m_dwCacheSize;
  if (first < c || first - c >= m_u64ChunkSectors || count > m_u64ChunkSectors - (first - c)) return nullptr;
  return m_pCache.get() + (first - c) * kSectorSize;
}

BOOL CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (m_pInner == nullptr) return FALSE;
  if (m_u64ChunkIndex == kNoChunk) return m_pInner->ReadSectors(buffer, first, count);

  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t c = m_u64ChunkIndex * m_dwCacheSize;
  const uint64_t chunkEnd = c + m_u64ChunkSectors;
  uint64_t done = 0;
  BOOL result = TRUE;
  if (first < c) {
    uint64_t head = std::min(count, c - first);
    result = m_pInner->ReadSectors(out, first, head);
    done = head;
    if (done == count) return result;
  } else if (first < chunkEnd) {
    uint64_t end = (count > chunkEnd - first) ? chunkEnd : first + count;
    std::memcpy(out, m_pCache.get() + (first - c) * kSectorSize, (end - first) * kSectorSize);
    done = end - first;
    if (done == count) return result;
  }
  BOOL tail = m_pInner->ReadSectors(out + done * kSectorSize, first + done, count - done);
  return (result && tail) ? TRUE : FALSE;
}
