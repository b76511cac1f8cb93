#include "devices/bad_sector_register.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>

#include "devices/image_file_device.h"

namespace {

std::atomic<const platform::SharedFlag*> g_ignoreBadSectorsFlag{nullptr};

thread_local CReadLossScope* t_lossScope = nullptr;

}  // namespace

CReadLossScope::CReadLossScope() : m_pOuter(t_lossScope) { t_lossScope = this; }

CReadLossScope::~CReadLossScope() { t_lossScope = m_pOuter; }

CReadLossScope* CReadLossScope::Current() { return t_lossScope; }

void CReadLossScope::Note(uint64_t sectors, std::vector<BadSectorRange> lost) {
  ++m_requests;
  m_u64Sectors = sectors;
  m_lost = std::move(lost);
}

bool CReadLossScope::Lost(uint64_t offset, uint64_t count) const {
  if (count == 0) return false;
  const uint64_t last = offset + count - 1;
  return std::any_of(m_lost.begin(), m_lost.end(),
                     [&](const BadSectorRange& r) { return r.u64First <= last && r.u64Last >= offset; });
}

void CBadSectorRegister::TellLoss(uint64_t first, uint64_t count, uint64_t lostFrom) {
  CReadLossScope* scope = CReadLossScope::Current();
  if (scope == nullptr) return;
  std::vector<BadSectorRange> lost;
  const uint64_t end = first + count;
  if (lostFrom > first) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_mapRanges.upper_bound(first);
    if (it != m_mapRanges.begin()) --it;
    for (; it != m_mapRanges.end() && it->second.u64First < lostFrom; ++it) {
      if (it->second.u64Last < first) continue;
      const uint64_t from = std::max(first, it->second.u64First);
      const uint64_t to = std::min(lostFrom - 1, it->second.u64Last);
      lost.push_back(BadSectorRange{from - first, to - first});
    }
  }
  if (lostFrom < end) {
    const uint64_t from = std::max(first, lostFrom) - first;
    if (!lost.empty() && lost.back().u64Last + 1 >= from)
      lost.back().u64Last = count - 1;
    else
      lost.push_back(BadSectorRange{from, count - 1});
  }
  scope->Note(count, std::move(lost));
}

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

size_t CRawFileSectorReader::ReadUncachedAt(void* buffer, size_t length, uint64_t offset) {
  if (m_file.IsOpen() && offset < m_u64WindowBytes) m_file.DropCached(m_u64Offset + offset, length);
  return ReadAt(buffer, length, offset);
}

uint64_t CBadSectorRegister::Attempt(ISectorReader* reader, uint8_t* out, uint64_t first, uint64_t count) {
  const size_t length = static_cast<size_t>(count * kSectorSize);
  size_t got = reader->ReadAt(out, length, first * kSectorSize);
  if (got > length) got = length;
  const uint64_t whole = got / kSectorSize;
  // No stale bytes behind a short read.
  if (whole < count) std::memset(out + whole * kSectorSize, 0, length - static_cast<size_t>(whole * kSectorSize));
  if (whole > 0) {
    m_watch.Delivered(first);
    m_u64Delivered.fetch_add(whole, std::memory_order_relaxed);
  }
  // A read the user gave up on stopped unasked: nothing failed.
  if (whole == count || platform::ReadCancelled()) return whole;
  const std::vector<uint64_t> places = m_watch.Failed(first + whole, reader->LastError());
  if (places.empty()) return whole;
  uint8_t sector[kSectorSize];
  bool answered = false;
  // The page cache of an image file still holds what the dead medium gave: it must not answer.
  for (size_t i = 0; i < places.size() && !answered; ++i)
    answered = reader->ReadUncachedAt(sector, kSectorSize, places[i] * kSectorSize) == kSectorSize;
  m_watch.Confirm(answered);
  return whole;
}

uint64_t CBadSectorRegister::NoteUnreadable(uint64_t first, uint64_t last, uint64_t unit, uint64_t limit) {
  std::lock_guard<std::mutex> hold(m_lock);
  AddLocked(first, last);
  // The run is judged by where the failures lie on the medium, not by the order they came
  // in: several readers of one device (a scan and its read-ahead) fail at interleaved
  // places, and each failure continues the unreadable sectors known right before it,
  // whoever found them.
  auto area = std::prev(m_mapRanges.upper_bound(first));
  const uint64_t run = last - area->second.u64First + 1;
  const uint64_t failures = (run + unit - 1) / unit;
  uint64_t skip = 0;
  if (failures >= kFailuresBeforeSkip)
    skip = std::min<uint64_t>(kLargestSkipSectors, std::bit_floor(failures - kFailuresBeforeSkip + 1) * unit);
  if (unit > 1) skip = (skip + unit - 1) / unit * unit;
  // Never past the request: what no one asked for is not taken as unreadable unasked. The
  // run goes on where the next request of a sequential reader starts.
  skip = last + 1 >= limit ? 0 : std::min(skip, limit - (last + 1));
  // Skipped sectors were never read: they count as unreadable, never as read.
  if (skip != 0) AddLocked(last + 1, last + skip);
  return skip;
}

bool CBadSectorRegister::IsDead() { return m_watch.Stopped(); }

uint64_t CBadSectorRegister::RunSectors(uint64_t unit) const {
  const uint64_t spots = m_u64BadSpots.load(std::memory_order_relaxed);
  if (spots == 0) return 0;
  // A run of n sectors costs one read, and n single reads when a bad spot lies in it: with
  // d readable sectors per spot, runs of the root of d read the medium in the fewest reads.
  // The first few sectors tell little of the spacing: the medium is taken to have delivered
  // a stretch more than it did, which the sectors and spots found later outweigh.
  const uint64_t perSpot = (m_u64Delivered.load(std::memory_order_relaxed) + kReadablePerSpotAssumed) / spots;
  const auto run = static_cast<uint64_t>(std::sqrt(static_cast<double>(perSpot)));
  return std::max(unit, run / unit * unit);
}

std::optional<uint64_t> CBadSectorRegister::StoppedAnsweringAt() { return m_watch.StoppedAt(); }

void CBadSectorRegister::Unmark(uint64_t first, uint64_t last) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_mapRanges.upper_bound(last);
  if (it == m_mapRanges.begin()) return;
  --it;
  const BadSectorRange range = it->second;
  if (range.u64Last < first) return;
  m_mapRanges.erase(it);
  if (range.u64First < first) m_mapRanges.emplace(range.u64First, BadSectorRange{range.u64First, first - 1});
  if (range.u64Last > last) m_mapRanges.emplace(last + 1, BadSectorRange{last + 1, range.u64Last});
}

void CBadSectorRegister::TrimBack(ISectorReader* reader, uint8_t* out, uint64_t outFirst, uint64_t from, uint64_t to,
                                  uint64_t unit) {
  for (uint64_t end = to; end > from && !IsDead();) {
    const uint64_t start = std::max(from, (end - 1) / unit * unit);
    if (Attempt(reader, out + (start - outFirst) * kSectorSize, start, end - start) != end - start) return;
    Unmark(start, end - 1);
    end = start;
  }
}

bool CBadSectorRegister::ReadStretch(ISectorReader* reader, uint8_t* out, uint64_t first, uint64_t count,
                                     uint64_t* givenUpAt) {
  bool lost = false;
  const uint64_t end = first + count;
  const uint64_t unit = std::max<uint64_t>(1, reader->SalvageUnitSectors());
  // The last stretch skipped over, [skipFrom, skipTo): once a read lands behind it, or the
  // request ends in it, it is read back from its end, one sector at a time, until one
  // fails, so the readable sectors after a bad run are not lost with it. None of them was
  // asked before.
  uint64_t skipFrom = 0, skipTo = 0;
  auto trim = [&](uint64_t to) {
    if (skipTo > skipFrom) TrimBack(reader, out, first, skipFrom, std::min(to, skipTo), unit);
    skipFrom = skipTo = 0;
  };
  uint64_t pos = first;
  // What a cancelled read did not reach is zeros, and nothing of it is remembered.
  *givenUpAt = first + count;
  auto giveUp = [&](uint64_t from) {
    *givenUpAt = from;
    std::memset(out + (from - first) * kSectorSize, 0, static_cast<size_t>((end - from) * kSectorSize));
    return false;
  };
  while (pos < end) {
    uint8_t* at = out + (pos - first) * kSectorSize;
    if (IsDead() || platform::ReadCancelled()) return giveUp(pos);
    // A run skipped over while salvaging may have reached into the rest.
    const std::optional<BadSectorRange> known = FirstTouching(pos, end - 1);
    if (known && known->u64First <= pos) {
      const uint64_t stop = known->u64Last >= end - 1 ? end : known->u64Last + 1;
      std::memset(at, 0, static_cast<size_t>((stop - pos) * kSectorSize));
      lost = true;
      pos = stop;
      continue;
    }
    const uint64_t stop = known ? known->u64First : end;
    // Once the medium has shown bad sectors, a read that meets another costs its whole length
    // in single reads: it reads in runs, ending on its logical sectors' grid.
    const uint64_t run = RunSectors(unit);
    uint64_t runEnd = stop;
    // A short rest goes with the run before it rather than in a read of its own.
    if (run != 0 && stop - pos > run + run / 2) {
      runEnd = (pos + run) / unit * unit;
      if (runEnd <= pos) runEnd = pos + run;
    }
    const uint64_t got = Attempt(reader, at, pos, runEnd - pos);
    if (got != 0 && skipTo == pos) trim(pos);
    if (got == runEnd - pos) {
      pos = runEnd;
      continue;
    }
    if (platform::ReadCancelled()) return giveUp(pos + got);
    lost = true;
    // The failure lies in the piece the delivered sectors stop in: that piece is read
    // sector by sector, so each unreadable one is asked once more and every readable one
    // arrives; what lies behind the piece was not asked yet and is read in runs again.
    const uint64_t failAt = pos + got;
    // A new bad spot, unless the failure goes on from unreadable sectors known right before
    // it. Counted now, not once its sector is found: a reader beside this one reads in runs
    // at once.
    if (failAt == 0 || !FirstTouching(failAt - 1, failAt - 1)) m_u64BadSpots.fetch_add(1, std::memory_order_relaxed);
    const uint64_t piece = reader->FailureUnitSectors();
    const uint64_t pieceEnd = piece == 0 ? runEnd : std::min(runEnd, failAt + piece + unit);
    uint64_t s = failAt;
    while (s < pieceEnd && !IsDead()) {
      const std::optional<BadSectorRange> skipped = FirstTouching(s, s);
      if (skipped) {
        s = skipped->u64Last + 1;
        continue;
      }
      const uint64_t next = std::min(pieceEnd, (s / unit + 1) * unit);
      const uint64_t whole = Attempt(reader, out + (s - first) * kSectorSize, s, next - s);
      if (whole != 0 && skipTo == s) trim(s);
      if (whole == next - s) {
        s = next;
        continue;
      }
      if (platform::ReadCancelled()) return giveUp(s + whole);
      const uint64_t skip = NoteUnreadable(s + whole, next - 1, unit, stop);
      // Skipped sectors may lie past what the failed run read (and zeroed).
      std::memset(out + (next - first) * kSectorSize, 0, static_cast<size_t>(skip * kSectorSize));
      skipFrom = next;
      skipTo = next + skip;
      s = next + skip;
    }
    // What the salvage did not reach is zeros nobody remembers.
    if (s < pieceEnd) return giveUp(s);
    if (s >= stop) trim(stop);
    pos = std::min(end, std::max(s, pieceEnd));
  }
  return !lost;
}

BOOL CBadSectorRegister::ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count,
                                     BOOL ignoreBadSectors) {
  uint64_t offset = 0;
  size_t length = 0;
  if (!SectorRangeToBytes(first, count, &offset, &length)) {
    // Sectors past the 64-bit byte range cannot be read; those of a buffer that can
    // exist at all are zeros like any other lost sector.
    if (count <= std::numeric_limits<size_t>::max() / kSectorSize) std::memset(buffer, 0, static_cast<size_t>(count * kSectorSize));
    TellLoss(0, count, 0);
    return FALSE;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (reader == nullptr || !reader->IsOpen()) {
    std::memset(buffer, 0, length);
    TellLoss(first, count, first);
    return FALSE;
  }
  // Past the end is the caller's mistake, not a failing medium: what lies inside is
  // delivered, the rest is zeros, and the read fails.
  const uint64_t total = reader->GetSectorCount();
  const uint64_t inside = first < total ? std::min(count, total - first) : 0;
  const bool pastEnd = inside < count;
  if (pastEnd) std::memset(out + inside * kSectorSize, 0, length - static_cast<size_t>(inside * kSectorSize));
  if (inside == 0) {
    TellLoss(first, count, first + inside);
    return pastEnd ? FALSE : TRUE;
  }

  // Remembered sectors are zeros without I/O, whatever the switch says: a failing disk
  // is asked for no unreadable sector again in the run. The stretches between them are
  // read.
  uint64_t givenUpAt = first + inside;
  const bool lost = !ReadStretch(reader, out, first, inside, &givenUpAt);
  TellLoss(first, count, givenUpAt);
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
  if (IsDead()) return TRUE;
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
