// Whole disks from a short input: a disk's tables, databases and boot sectors lie far
// apart (an EBR chain, a GPT behind the first megabyte, an LDM database at the end of
// the disk), so an input lists only the sectors that hold something and every other
// sector reads as zeros.
//
// Input layout (little-endian):
//   byte 0                disk count, 1 + value % kMaxDisks
//   8 bytes per disk      the disk's size in sectors (cut to kMaxDiskSectors)
//   then extents, each    1 byte disk (modulo the count), 8 bytes first sector,
//                         2 bytes sector count n, then n * 512 bytes (zero-padded when
//                         the input ends early); an extent outside its disk is dropped.
//                         With bit 7 of the disk byte set, the n sectors are unreadable
//                         instead, and no bytes follow.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "devices/storage_device.h"
#include "platform/endian.h"

namespace fuzzsupport {

inline constexpr size_t kMaxDisks = 4;
// 512 PiB: more than any disk holds, few enough that no sector number overflows a byte offset.
inline constexpr uint64_t kMaxDiskSectors = uint64_t{1} << 50;

class SparseDisk : public IStorageDevice {
 public:
  using Sector = std::array<uint8_t, kSectorSize>;

  explicit SparseDisk(uint64_t sectors) : sectors_(std::min(sectors, kMaxDiskSectors)) {}

  // Sets one sector; sectors beyond the disk are ignored.
  void Put(uint64_t at, const uint8_t* bytes, size_t size) {
    if (at >= sectors_) return;
    Sector& s = map_[at];
    s.fill(0);
    std::memcpy(s.data(), bytes, std::min<size_t>(size, kSectorSize));
  }

  // Makes `count` sectors from `first` fail every read that covers one of them.
  void MarkBad(uint64_t first, uint64_t count) {
    if (bad_.size() < kMaxBadRuns && first < sectors_ && count != 0) bad_.emplace_back(first, count);
  }

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return FALSE;
    for (const auto& [badFirst, badCount] : bad_)
      if (count != 0 && (badFirst < first ? first - badFirst < badCount : badFirst - first < count)) return FALSE;
    if (read_ != nullptr)
      for (uint64_t s = first; s < first + count && s - first < kMaxRecorded; ++s) read_->insert(s);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count * kSectorSize);
    for (auto it = map_.lower_bound(first); it != map_.end() && it->first - first < count; ++it)
      std::memcpy(out + (it->first - first) * kSectorSize, it->second.data(), kSectorSize);
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  const std::map<uint64_t, Sector>& Sectors() const { return map_; }
  // Records every sector read from now on into `read` (for writing seeds).
  void RecordReads(std::set<uint64_t>* read) { read_ = read; }

 private:
  // A seed keeps at most this many sectors of one read.
  static constexpr size_t kMaxRecorded = 1 << 20;
  static constexpr size_t kMaxBadRuns = 64;
  uint64_t sectors_;
  std::map<uint64_t, Sector> map_;
  std::vector<std::pair<uint64_t, uint64_t>> bad_;  // runs of unreadable sectors
  std::set<uint64_t>* read_ = nullptr;
};

using SparseDisks = std::vector<std::unique_ptr<SparseDisk>>;

inline SparseDisks ParseSparseDisks(const uint8_t* data, size_t size) {
  SparseDisks disks;
  if (size < 1) return disks;
  const size_t count = 1 + data[0] % kMaxDisks;
  size_t pos = 1;
  for (size_t d = 0; d < count; ++d) {
    uint64_t sectors = 0;
    if (size - pos >= 8) {
      sectors = platform::LoadLE64(data + pos);
      pos += 8;
    }
    disks.push_back(std::make_unique<SparseDisk>(sectors));
  }
  while (size - pos >= 11) {
    SparseDisk& disk = *disks[(data[pos] & 0x7F) % count];
    const bool bad = (data[pos] & 0x80) != 0;
    const uint64_t first = platform::LoadLE64(data + pos + 1);
    const uint16_t n = platform::LoadLE16(data + pos + 9);
    pos += 11;
    if (bad) {
      disk.MarkBad(first, n);
      continue;
    }
    for (uint16_t i = 0; i < n && pos < size; ++i) {
      const size_t take = std::min<size_t>(kSectorSize, size - pos);
      if (first <= UINT64_MAX - i) disk.Put(first + i, data + pos, take);
      pos += take;
    }
  }
  return disks;
}

// The input that ParseSparseDisks reads back as `disks`, holding of each disk only the
// sectors in `keep` (all of them when `keep` is null) that are not all zeros.
inline std::vector<uint8_t> EncodeSparseDisks(const SparseDisks& disks,
                                              const std::vector<std::set<uint64_t>>* keep = nullptr) {
  std::vector<uint8_t> out{static_cast<uint8_t>(disks.size() - 1)};
  auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const auto& d : disks) put(d->GetSectorCount(), 8);
  for (size_t d = 0; d < disks.size(); ++d) {
    std::vector<std::pair<uint64_t, const SparseDisk::Sector*>> kept;
    for (const auto& [at, bytes] : disks[d]->Sectors()) {
      if (keep != nullptr && (*keep)[d].count(at) == 0) continue;
      if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) continue;
      kept.emplace_back(at, &bytes);
    }
    // One extent per run of consecutive sectors.
    for (size_t i = 0; i < kept.size();) {
      size_t j = i + 1;
      while (j < kept.size() && kept[j].first == kept[j - 1].first + 1 && j - i < 0xFFFF) ++j;
      out.push_back(static_cast<uint8_t>(d));
      put(kept[i].first, 8);
      put(j - i, 2);
      for (size_t k = i; k < j; ++k) out.insert(out.end(), kept[k].second->begin(), kept[k].second->end());
      i = j;
    }
  }
  return out;
}

}  // namespace fuzzsupport
