#include "devices/bad_sector_register.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <limits>

#include "devices/image_file_device.h"

namespace {

std::atomic<const platform::SharedFlag*> g_ignoreBadSectorsFlag{nullptr};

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

namespace {

// The retry of a failed read: pieces that fail are halved until single sectors are
// left, so only the sectors the medium refuses are lost.
class Salvage {
 public:
  Salvage(ISectorReader* reader, std::vector<BadSectorRange>* bad) : m_pReader(reader), m_pBad(bad) {}

  bool Read(uint8_t* buffer, uint64_t first, uint64_t count) {
    const size_t before = m_pBad->size();
    Piece(buffer, first, count);
    return m_pBad->size() == before;
  }

 private:
  // One read; returns the whole sectors delivered from the start and zeroes the rest,
  // so no stale bytes survive behind a short read.
  uint64_t Attempt(uint8_t* buffer, uint64_t first, uint64_t count) {
    const size_t length = static_cast<size_t>(count * kSectorSize);
    size_t got = m_pReader->ReadAt(buffer, length, first * kSectorSize);
    if (got > length) got = length;
    const uint64_t whole = got / kSectorSize;
    if (whole < count) std::memset(buffer + whole * kSectorSize, 0, length - static_cast<size_t>(whole * kSectorSize));
    return whole;
  }

  void Piece(uint8_t* buffer, uint64_t first, uint64_t count) {
    const uint64_t whole = Attempt(buffer, first, count);
    if (whole == count) return;
    Failed(buffer + whole * kSectorSize, first + whole, count - whole);
  }

  // [first, first + count) could not be read from its first sector on.
  void Failed(uint8_t* buffer, uint64_t first, uint64_t count) {
    if (count == 1) {
      MarkBad(first, first);
      return;
    }
    // A dead region would otherwise cost two reads per sector. When single sectors
    // taken from the middle of each quarter of a long stretch all fail too, the stretch
    // counts as dead whole; scattered bad sectors almost never sit on all four.
    if (count >= CBadSectorRegister::kDeadStretchSectors && SamplesFail(buffer, first, count)) {
      MarkBad(first, first + count - 1);
      return;
    }
    const uint64_t half = count / 2;
    Piece(buffer, first, half);
    Piece(buffer + half * kSectorSize, first + half, count - half);
  }

  bool SamplesFail(uint8_t* buffer, uint64_t first, uint64_t count) {
    const uint64_t quarter = count / 4;
    for (uint64_t i = 0; i < 4; ++i) {
      const uint64_t at = i * quarter + quarter / 2;
      if (Attempt(buffer + at * kSectorSize, first + at, 1) != 0) return false;
    }
    return true;
  }

  void MarkBad(uint64_t first, uint64_t last) {
    if (!m_pBad->empty() && m_pBad->back().u64Last + 1 == first)
      m_pBad->back().u64Last = last;
    else
      m_pBad->push_back({first, last});
  }

  ISectorReader* m_pReader;
  std::vector<BadSectorRange>* m_pBad;
};

}  // namespace

bool ReadSectorsSalvaging(ISectorReader* reader, uint8_t* buffer, uint64_t first, uint64_t count,
                          std::vector<BadSectorRange>* bad) {
  if (count == 0) return true;
  return Salvage(reader, bad).Read(buffer, first, count);
}

BOOL CBadSectorRegister::ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count,
                                     BOOL ignoreBadSectors) {
  uint64_t offset = 0;
  size_t length = 0;
  if (!SectorRangeToBytes(first, count, &offset, &length)) {
    // Sectors past the 64-bit byte range cannot be read; those of a buffer that can
    // exist at all are zeros like any other lost sector.
    if (count <= std::numeric_limits<size_t>::max() / kSectorSize) std::memset(buffer, 0, static_cast<size_t>(count * kSectorSize));
    return FALSE;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (reader == nullptr || !reader->IsOpen()) {
    std::memset(buffer, 0, length);
    return FALSE;
  }
  // Past the end is the caller's mistake, not a failing medium: what lies inside is
  // delivered, the rest is zeros, and the read fails.
  const uint64_t total = reader->GetSectorCount();
  const uint64_t inside = first < total ? std::min(count, total - first) : 0;
  const bool pastEnd = inside < count;
  if (pastEnd) std::memset(out + inside * kSectorSize, 0, length - static_cast<size_t>(inside * kSectorSize));
  if (inside == 0) return pastEnd ? FALSE : TRUE;

  // Remembered sectors are zeros without I/O, whatever the switch says: a failing disk
  // is asked for each unreadable sector once in the run. The stretches between them are
  // read.
  std::vector<BadSectorRange> bad;
  bool lost = false;
  const uint64_t end = first + inside;
  for (uint64_t pos = first; pos < end;) {
    const std::optional<BadSectorRange> known = FirstTouching(pos, end - 1);
    uint64_t stop = end;
    if (known && known->u64First <= pos) {
      stop = known->u64Last >= end - 1 ? end : known->u64Last + 1;
      std::memset(out + (pos - first) * kSectorSize, 0, static_cast<size_t>((stop - pos) * kSectorSize));
      lost = true;
      pos = stop;
      continue;
    }
    if (known) stop = known->u64First;
    if (!ReadSectorsSalvaging(reader, out + (pos - first) * kSectorSize, pos, stop - pos, &bad)) lost = true;
    pos = stop;
  }
  for (const BadSectorRange& r : bad) AddRange(r.u64First, r.u64Last);
  // The switch only decides whether the loss is told.
  if (pastEnd) return FALSE;
  return lost && !ignoreBadSectors ? FALSE : TRUE;
}

std::optional<BadSectorRange> CBadSectorRegister::FirstTouching(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_mapRanges.upper_bound(first);
  if (it != m_mapRanges.begin()) {
    auto prev = std::prev(it);
    if (prev->second.u64Last >= first) return prev->second;
  }
  if (it != m_mapRanges.end() && it->second.u64First <= last) return it->second;
  return std::nullopt;
}

BOOL CBadSectorRegister::IsBadRange(uint64_t first, uint64_t last) {
  return FirstTouching(first, last).has_value() ? TRUE : FALSE;
}

BOOL CBadSectorRegister::HoldsBadSector(uint64_t first, uint64_t count) {
  if (count == 0) return FALSE;
  const uint64_t room = std::numeric_limits<uint64_t>::max() - first;
  return IsBadRange(first, first + std::min(count - 1, room));
}

void CBadSectorRegister::AddLocked(uint64_t first, uint64_t last) {
  if (last < first || m_mapRanges.count(first)) return;
  auto it = m_mapRanges.upper_bound(first);
  if (it != m_mapRanges.begin()) {
    auto prev = std::prev(it);
    const BadSectorRange& p = prev->second;
    if (p.u64Last == std::numeric_limits<uint64_t>::max() || p.u64Last + 1 >= first) {
      first = p.u64First;
      last = std::max(last, p.u64Last);
      m_mapRanges.erase(prev);
    }
  }
  while (it != m_mapRanges.end() && (last == std::numeric_limits<uint64_t>::max() || it->first <= last + 1)) {
    last = std::max(last, it->second.u64Last);
    it = m_mapRanges.erase(it);
  }
  m_mapRanges.emplace(first, BadSectorRange{first, last});
}

DWORD CBadSectorRegister::AddRange(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> hold(m_lock);
  AddLocked(first, last);
  return 0;
}

DWORD CBadSectorRegister::InsertRange(const BadSectorRange* range) {
  if (range == nullptr) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> hold(m_lock);
  AddLocked(range->u64First, range->u64Last);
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
