#include "devices/buffer_storage_device.h"

#include <cstdint>
#include <cstring>

CBufferStorageDevice::CBufferStorageDevice() { Open(); }

void CBufferStorageDevice::Init(uint64_t base, uint32_t chunkSize, uint32_t chunkCount) {
  m_u64Base = base;
  m_u64Held = 0;
  m_dwWritePos = 0;
  m_dwChunkSize = chunkSize;
  m_dwChunkCount = chunkCount;
  m_u64Capacity = uint64_t{chunkSize} * chunkCount;
  m_pStorage.reset();
  m_bReady = false;
  // The write position is a 32-bit sector index: a larger ring could not be addressed
  // (and its byte size could wrap), so it stays unready rather than undersized.
  if (m_u64Capacity == 0 || m_u64Capacity > UINT32_MAX) return;
  m_pStorage = std::make_unique<uint8_t[]>(m_u64Capacity * kSectorSize);  // zeroed
  m_bReady = true;
}

void CBufferStorageDevice::AppendChunk(const void* sectors) {
  if (!m_bReady || sectors == nullptr) return;
  std::memcpy(m_pStorage.get() + uint64_t{m_dwWritePos} * kSectorSize, sectors,
              uint64_t{m_dwChunkSize} * kSectorSize);
  m_dwWritePos = static_cast<uint32_t>((uint64_t{m_dwWritePos} + m_dwChunkSize) % m_u64Capacity);
  if (m_u64Held < m_u64Capacity)
    m_u64Held += m_dwChunkSize;
  else
    m_u64Base += m_dwChunkSize;
}

BOOL CBufferStorageDevice::IsFull() const { return m_bReady && m_u64Held == m_u64Capacity; }

BOOL CBufferStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!m_bReady) return FALSE;
  if (count == 0) return TRUE;
  // Offsets relative to the oldest held sector, so no comparison can wrap.
  if (first < m_u64Base) return FALSE;
  uint64_t rel = first - m_u64Base;
  if (rel >= m_u64Held || count > m_u64Held - rel) return FALSE;

  // Until the ring has filled, its oldest sector sits at storage 0; afterwards at the
  // write position, where the next chunk will overwrite it.
  uint64_t oldest = IsFull() ? m_dwWritePos : 0;
  uint64_t p = (rel + oldest) % m_u64Capacity;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint8_t* storage = m_pStorage.get();
  uint64_t head = m_u64Capacity - p;
  if (count <= head) {
    std::memcpy(out, storage + p * kSectorSize, count * kSectorSize);
  } else {
    std::memcpy(out, storage + p * kSectorSize, head * kSectorSize);
    std::memcpy(out + head * kSectorSize, storage, (count - head) * kSectorSize);
  }
  return TRUE;
}

const uint8_t* CBufferStorageDevice::GetHeldSectors(uint64_t first, uint64_t count) const {
  if (!m_bReady || count == 0 || first < m_u64Base) return nullptr;
  const uint64_t rel = first - m_u64Base;
  if (rel >= m_u64Held || count > m_u64Held - rel) return nullptr;
  const uint64_t oldest = IsFull() ? m_dwWritePos : 0;
  const uint64_t p = (rel + oldest) % m_u64Capacity;
  if (count > m_u64Capacity - p) return nullptr;
  return m_pStorage.get() + p * kSectorSize;
}

BOOL CBufferStorageDevice::Close() {
  m_pStorage.reset();
  m_bReady = false;
  return TRUE;
}
