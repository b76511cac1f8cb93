/*
 * Shifts each request by the window's start and passes it to the parent, after checks that keep
 * the sum from wrapping and the range inside the window.
 */
#include "devices/basic_partition_device.h"

#include <algorithm>
#include <cstring>
#include <limits>

CBasicPartitionDevice::CBasicPartitionDevice(IStorageDevice* parent, uint64_t start, uint64_t count)
    : m_pParent(parent), m_u64Start(start), m_u64Count(count) {}

BOOL CBasicPartitionDevice::IsKnownUnreadable(uint64_t first, uint64_t count) {
  if (m_pParent == nullptr || first >= m_u64Count) return FALSE;
  if (m_u64Start > std::numeric_limits<uint64_t>::max() - first) return FALSE;
  return m_pParent->IsKnownUnreadable(m_u64Start + first, std::min(count, m_u64Count - first));
}

BOOL CBasicPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (m_pParent == nullptr) return FALSE;
  if (first >= m_u64Count || count > m_u64Count) return FALSE;
  if (m_u64Start > std::numeric_limits<uint64_t>::max() - first) return FALSE;
  // Only the part inside goes to the parent: in a window of 100 sectors, a read of 20 at 90
  // fetches 10 and zeroes 10, and the result is the parent's for the 10 fetched.
  uint64_t n = std::min(count, m_u64Count - first);
  BOOL ok = m_pParent->ReadSectors(buffer, m_u64Start + first, n);
  if (n < count) std::memset(static_cast<uint8_t*>(buffer) + n * kSectorSize, 0, (count - n) * kSectorSize);
  return ok;
}
