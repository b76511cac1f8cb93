#include "devices/bad_sector_register.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "devices/image_file_device.h"

namespace {

std::atomic<const platform::SharedFlag*> g_ignoreBadSectorsFlag{nullptr};

bool CheckedSectorEnd(uint64_t first, uint64_t distance, uint64_t* end) {
  if (first > std::numeric_limits<uint64_t>::max() - distance) return false;
  *end = first + distance;
  return true;
}

}  // namespace

void SetIgnoreBadSectorsFlag(const platform::SharedFlag* flag) { g_ignoreBadSectorsFlag.store(flag); }

BOOL GetIgnoreBadSectors() {
  const platform::SharedFlag* flag = g_ignoreBadSectorsFlag.load();
  return flag != nullptr && flag->Get() ? TRUE : FALSE;
}

bool CRawFileSectorReader::Open(const std::string& path, uint64_t offset, std::optional<uint64_t> length) {
  Close();
  if (!m_file.Open(path)) return false;
  uint64_t size = m_file.Size();
  m_u64Offset = offset;
  m_u64WindowBytes = offset < size ? size - offset : 0;
  if (length && *length < m_u64WindowBytes) m_u64WindowBytes = *length;
  return true;
}

void CRawFileSectorReader::Close() {
  m_file.Close();
  m_u64Offset = 0;
  m_u64WindowBytes = 0;
}

size_t CRawFileSectorReader::ReadAt(void* buffer, size_t length, uint64_t offset) {
  if (!m_file.IsOpen() || offset >= m_u64WindowBytes) return 0;
  uint64_t room = m_u64WindowBytes - offset;
  if (length > room) length = static_cast<size_t>(room);
  return m_file.ReadAt(buffer, length, m_u64Offset + offset);
}

BOOL CBadSectorRegister::ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count,
                                     BOOL ignoreBadSectors) {
  uint64_t offset = 0;
  size_t length = 0;
  if (!SectorRangeToBytes(first, count, &offset, &length)) return FALSE;
  if (reader == nullptr || !reader->IsOpen()) {
    std::memset(buffer, 0, length);
    return FALSE;
  }
  // Past the end is the caller's mistake, not a failing medium: nothing to remember.
  uint64_t total = reader->GetSectorCount();
  if (first > total || count > total - first) {
    std::memset(buffer, 0, length);
    return FALSE;
  }
  if (count == 0) return TRUE;
  if (ignoreBadSectors && IsBadRange(first, first + count - 1)) {
    std::memset(buffer, 0, length);
    return TRUE;
  }
  // Only a complete transfer counts: a short one would leave a stale tail.
  if (reader->ReadAt(buffer, length, offset) == length) return TRUE;
  if (!ignoreBadSectors) return FALSE;
  std::memset(buffer, 0, length);
  RegisterBadArea(reader, first, kProbeSectors, kMinimumFactor, kStartFactor);
  return TRUE;
}

BOOL CBadSectorRegister::IsBadRange(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (const auto& [key, range] : m_mapRanges) {
    if (range.u64First > last) break;  // ordered by first sector: none further can touch
    if (first <= range.u64Last) return TRUE;
  }
  return FALSE;
}

void CBadSectorRegister::RegisterBadArea(ISectorReader* reader, uint64_t first, unsigned probeSectors,
                                         unsigned minFactor, unsigned startFactor) {
  if (reader == nullptr || !reader->IsOpen()) return;
  std::vector<uint8_t> probe(uint64_t{probeSectors} * 512);
  uint64_t step = probeSectors < 1 ? 1 : probeSectors;
  unsigned factor = startFactor;
  while (factor > minFactor) {
    uint64_t at = 0;
    bool ok = CheckedSectorEnd(first, factor * step, &at) && at <= std::numeric_limits<uint64_t>::max() / 512 &&
              reader->ReadAt(probe.data(), probe.size(), at * 512) == probe.size();
    if (!ok) break;
    factor /= 2;
    if (factor < minFactor) {
      factor = minFactor;
      break;
    }
  }
  uint64_t last = 0;
  if (!CheckedSectorEnd(first, factor * step, &last)) last = std::numeric_limits<uint64_t>::max();
  AddRange(first, last);
}

DWORD CBadSectorRegister::AddRange(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mapRanges.try_emplace(first, BadSectorRange{first, last});
  return 0;
}

DWORD CBadSectorRegister::InsertRange(const BadSectorRange* range) {
  if (range == nullptr) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> hold(m_lock);
  m_mapRanges.try_emplace(range->u64First, *range);
  return 0;
}

std::optional<BadSectorRange> CBadSectorRegister::FindRange(uint64_t first) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_mapRanges.find(first);
  if (it == m_mapRanges.end()) return std::nullopt;
  return it->second;
}

bool CBadSectorRegister::RemoveRange(uint64_t first) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_mapRanges.erase(first) != 0;
}

std::vector<uint64_t> CBadSectorRegister::GetFirstSectors() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<uint64_t> firsts;
  firsts.reserve(m_mapRanges.size());
  for (const auto& [key, range] : m_mapRanges) firsts.push_back(key);
  return firsts;
}

void CBadSectorRegister::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mapRanges.clear();
}
