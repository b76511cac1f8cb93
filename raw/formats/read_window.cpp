#include "raw/formats/read_window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "devices/buffer_storage_device.h"
#include "devices/storage_device.h"
#include "filetree/advance_settings.h"
#include "platform/pump.h"
#include "raw/formats/device_end.h"

namespace {

// One buffer per thread: a preview may walk a file while a scan walks others on its
// worker. Made at a thread's first walk and freed when the thread ends.
struct WindowBuffer {
  std::unique_ptr<BYTE[]> bytes;
  uint64_t owner = 0;  // the ticket of the window that filled it last
};

WindowBuffer& ThreadBuffer() {
  thread_local WindowBuffer buffer;
  if (!buffer.bytes) buffer.bytes = std::make_unique<BYTE[]>(CRawReadWindow::kBufferSectors * 512);
  return buffer;
}

std::atomic<uint64_t> g_u64NextTicket{1};

// Reads [first, first + count) in halves after a failure, down to single sectors, leaving
// zeros for those that cannot be read. True when every sector arrived.
bool ReadSalvaging(IStorageDevice* device, BYTE* buffer, uint64_t first, uint64_t count) {
  if (device->ReadSectors(buffer, first, count)) return true;
  if (count <= 1) {
    std::memset(buffer, 0, count * 512);
    return false;
  }
  const uint64_t half = count / 2;
  const bool head = ReadSalvaging(device, buffer, first, half);
  const bool tail = ReadSalvaging(device, buffer + half * 512, first + half, count - half);
  return head && tail;
}

}  // namespace

CRawReadWindow::CRawReadWindow(IStorageDevice* device, uint64_t startSector)
    : m_pDevice(device),
      m_u64StartSector(startSector),
      m_u64Ticket(g_u64NextTicket.fetch_add(1, std::memory_order_relaxed)),
      m_bSlice(device && HoldsOnlyASlice(device)) {}

const BYTE* CRawReadWindow::GetData(uint64_t offset) {
  const BYTE* p = Load(offset);
  // On the ring, the zeros behind its last held sector stand for data that exists but
  // is not held: a walk that may have looked at them has not seen the file's end.
  if (m_bSlice && (!p || offset % kChunkBytes + kReadAhead > m_u64HeldBytes)) m_bEndUnknown = true;
  return p;
}

const BYTE* CRawReadWindow::GetRun(uint64_t offset, uint64_t* count) {
  const BYTE* p = GetData(offset);
  *count = p ? std::min(kChunkBytes, m_u64HeldBytes) - offset % kChunkBytes : 0;
  return p;
}

const BYTE* CRawReadWindow::Load(uint64_t offset) {
  const uint64_t chunk = offset / kChunkBytes;
  const uint64_t within = offset % kChunkBytes;
  WindowBuffer& own = ThreadBuffer();
  BYTE* const buffer = own.bytes.get();
  if (chunk == m_u64HeldChunk && m_pInPlace) return within < m_u64HeldBytes ? m_pInPlace + within : nullptr;
  if (chunk == m_u64HeldChunk && own.owner == m_u64Ticket)
    return within < m_u64HeldBytes ? buffer + within : nullptr;
  if (!m_pDevice) return nullptr;

  const uint64_t first = m_u64StartSector + chunk * kChunkSectors;
  if (first < m_u64StartSector) return nullptr;  // past the 64-bit sector range

  // A chunk the ring holds whole, in one piece, is read where it lies.
  m_pInPlace = nullptr;
  if (m_bSlice) {
    if (const BYTE* held = static_cast<CBufferStorageDevice*>(m_pDevice)->GetHeldSectors(first, kBufferSectors)) {
      m_pInPlace = held;
      m_u64HeldChunk = chunk;
      m_u64HeldBytes = kBufferSectors * 512;
      return held + within;
    }
  }

  // Whatever a failed read left in the buffer belongs to no chunk.
  m_u64HeldChunk = kNone;
  own.owner = m_u64Ticket;
  uint64_t held = kBufferSectors;
  if (!m_pDevice->ReadSectors(buffer, first, kBufferSectors)) {
    // Near the end of the device: read what is left and zero the rest, so a walk that
    // looks past the last sector sees zeros, never bytes of an earlier chunk.
    const uint64_t end = EndSector(m_pDevice);
    if (first >= end) return nullptr;
    held = std::min(end - first, kBufferSectors);
    if (m_bSlice) {
      // The ring fails only where it holds nothing: past that there is no data to give.
      if (held >= kBufferSectors || !m_pDevice->ReadSectors(buffer, first, held)) return nullptr;
    } else if (held < kBufferSectors || !m_pDevice->ZeroesUnreadSectors()) {
      // One unreadable sector must not hide the readable rest of the chunk: the walk
      // goes on over zeros, and the writer counts the file incomplete when it meets the
      // same sector. (A device that zeroes what it cannot read already left the whole
      // buffer so: asking a failing disk again would only cost time and wear.)
      ReadSalvaging(m_pDevice, buffer, first, held);
    }
    std::memset(buffer + held * 512, 0, (kBufferSectors - held) * 512);
  }
  m_u64HeldChunk = chunk;
  m_u64HeldBytes = held * 512;
  return within < m_u64HeldBytes ? buffer + within : nullptr;
}

bool CRawReadWindow::IsDeviceEnd(uint64_t offset) const {
  if (!m_pDevice || m_bSlice) return false;
  return offset == ClampToDeviceEnd(m_pDevice, m_u64StartSector, ~uint64_t{0});
}

uint64_t GetRawWalkLimit() {
  const int64_t limit = GetAdvanceSettings()->i64MaxRawFileSize;
  return limit > 0 ? static_cast<uint64_t>(limit) : 0;
}

void CWalkPump::Pump() { platform::PumpMessages(); }

bool EqualNoCase(const BYTE* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
