#include "devices/buffer_storage_device.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {
// Generations are unique across rings, so a view never mistakes a ring made again at the
// same address for the one it began on.
std::atomic<uint64_t> g_u64NextGeneration{1};
uint64_t NewGeneration() { return g_u64NextGeneration.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

CBufferStorageDevice::CBufferStorageDevice() { Open(); }

void CBufferStorageDevice::Init(uint64_t base, uint32_t chunkSize, uint32_t chunkCount, uint32_t mirrorSectors) {
  m_pRing = nullptr;
  m_dwChunkSize = chunkSize;
  m_dwChunkCount = chunkCount;
  m_u64Capacity = uint64_t{chunkSize} * chunkCount;
  m_u64Mirror = std::min<uint64_t>(mirrorSectors, m_u64Capacity);
  m_pStorage.reset();
  m_bReady = false;
  Restart(base);
  // The write position is a 32-bit sector index: a larger ring could not be addressed
  // (and its byte size could wrap), so it stays unready rather than undersized.
  if (m_u64Capacity == 0 || m_u64Capacity > UINT32_MAX) return;
  // Not cleared: only held sectors are ever read, and every one was written first.
  m_pStorage = platform::LargeBuffer((m_u64Capacity + m_u64Mirror) * kSectorSize);
  m_bReady = true;
}

void CBufferStorageDevice::Restart(uint64_t base) {
  m_u64Origin = base;
  m_u64Base = base;
  m_u64Held = 0;
  m_dwWritePos = 0;
  m_u64Generation = NewGeneration();
}

void CBufferStorageDevice::AppendChunk(const void* sectors) {
  uint8_t* target = GetNextChunkStorage();
  if (target == nullptr || sectors == nullptr) return;
  std::memcpy(target, sectors, uint64_t{m_dwChunkSize} * kSectorSize);
  CommitChunk();
}

uint8_t* CBufferStorageDevice::GetNextChunkStorage() {
  if (!m_bReady || m_pRing != nullptr) return nullptr;
  return m_pStorage.get() + uint64_t{m_dwWritePos} * kSectorSize;
}

void CBufferStorageDevice::CommitChunk() {
  if (!m_bReady || m_pRing != nullptr) return;
  if (m_dwWritePos < m_u64Mirror) {
    const uint64_t n = std::min<uint64_t>(m_dwChunkSize, m_u64Mirror - m_dwWritePos);
    uint8_t* at = m_pStorage.get() + uint64_t{m_dwWritePos} * kSectorSize;
    std::memcpy(at + m_u64Capacity * kSectorSize, at, n * kSectorSize);
  }
  m_dwWritePos = static_cast<uint32_t>((uint64_t{m_dwWritePos} + m_dwChunkSize) % m_u64Capacity);
  if (m_u64Held < m_u64Capacity)
    m_u64Held += m_dwChunkSize;
  else
    m_u64Base += m_dwChunkSize;
}

BOOL CBufferStorageDevice::IsFull() const { return m_bReady && m_u64Held == m_u64Capacity; }

uint8_t* CBufferStorageDevice::GetChunkStorage(uint64_t sector) {
  if (!m_bReady || m_pRing != nullptr || sector < m_u64Origin) return nullptr;
  const uint64_t p = (sector - m_u64Origin) % m_u64Capacity;
  if (p % m_dwChunkSize != 0) return nullptr;
  return m_pStorage.get() + p * kSectorSize;
}

bool CBufferStorageDevice::InitView(const CBufferStorageDevice* ring, uint64_t base, uint32_t chunkCount,
                                    uint32_t ahead) {
  m_pStorage.reset();
  m_bReady = false;
  m_pRing = nullptr;
  m_dwChunkCount = chunkCount;
  m_u64Base = base;
  m_u64Held = 0;
  m_dwWritePos = 0;
  if (ring == nullptr || ring->m_pRing != nullptr || !ring->m_bReady || chunkCount == 0 ||
      ring->m_dwChunkCount < uint64_t{chunkCount} + ahead + 1)
    return false;
  m_pRing = ring;
  m_u64RingGeneration = ring->m_u64Generation;
  m_dwChunkSize = ring->m_dwChunkSize;
  m_u64Capacity = uint64_t{m_dwChunkSize} * chunkCount;
  m_bReady = true;
  return true;
}

bool CBufferStorageDevice::AdvanceView() {
  if (!m_bReady || m_pRing == nullptr || m_pRing->m_u64Generation != m_u64RingGeneration) return false;
  if (!m_pRing->Holds(m_u64Base + m_u64Held, m_dwChunkSize)) return false;
  if (m_u64Held < m_u64Capacity)
    m_u64Held += m_dwChunkSize;
  else
    m_u64Base += m_dwChunkSize;
  return true;
}

bool CBufferStorageDevice::Holds(uint64_t first, uint64_t count) const {
  // Relative to the oldest held sector, so no comparison can wrap.
  if (first < m_u64Base) return false;
  const uint64_t rel = first - m_u64Base;
  return rel < m_u64Held && count <= m_u64Held - rel;
}

const CBufferStorageDevice* CBufferStorageDevice::StoreOf(uint64_t first, uint64_t count) const {
  if (!m_bReady || !Holds(first, count)) return nullptr;
  if (m_pRing == nullptr) return this;
  // The ring's owner may have started it over, or moved on past these sectors.
  if (m_pRing->m_u64Generation != m_u64RingGeneration || !m_pRing->Holds(first, count)) return nullptr;
  return m_pRing;
}

BOOL CBufferStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!m_bReady) return FALSE;
  if (count == 0) return TRUE;
  const CBufferStorageDevice* store = StoreOf(first, count);
  if (store == nullptr) return FALSE;
  const uint64_t p = (first - store->m_u64Origin) % store->m_u64Capacity;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint8_t* storage = store->m_pStorage.get();
  const uint64_t head = store->m_u64Capacity + store->m_u64Mirror - p;
  if (count <= head) {
    std::memcpy(out, storage + p * kSectorSize, count * kSectorSize);
  } else {
    std::memcpy(out, storage + p * kSectorSize, head * kSectorSize);
    // Past the mirror the run goes on at the storage's start, where the mirror began.
    std::memcpy(out + head * kSectorSize, storage + store->m_u64Mirror * kSectorSize, (count - head) * kSectorSize);
  }
  return TRUE;
}

const uint8_t* CBufferStorageDevice::GetHeldSectors(uint64_t first, uint64_t count) const {
  if (count == 0) return nullptr;
  const CBufferStorageDevice* store = StoreOf(first, count);
  if (store == nullptr) return nullptr;
  const uint64_t p = (first - store->m_u64Origin) % store->m_u64Capacity;
  if (count > store->m_u64Capacity + store->m_u64Mirror - p) return nullptr;
  return store->m_pStorage.get() + p * kSectorSize;
}

BOOL CBufferStorageDevice::Close() {
  m_pStorage.reset();
  m_pRing = nullptr;
  m_bReady = false;
  m_u64Generation = NewGeneration();
  return TRUE;
}
