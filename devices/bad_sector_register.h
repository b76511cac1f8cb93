// The read path of physical disks and volumes, and the register of the areas a failing
// medium could not deliver.
//
// A failed read is retried in ever smaller pieces, so one unreadable sector costs only
// itself. The unreadable sectors come back as zeros and are remembered for the device's
// life, so a failing disk is never asked twice for them. With bad-sector tolerance on,
// the read succeeds; with it off the read reports the loss, but the readable sectors are
// delivered all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/raw_file.h"
#include "platform/shared_flag.h"
#include "platform/wintypes.h"

// What the register reads from: a byte-addressed medium of a known size.
class ISectorReader {
 public:
  virtual ~ISectorReader() = default;
  virtual bool IsOpen() const = 0;
  // The medium's size in whole sectors.
  virtual uint64_t GetSectorCount() const = 0;
  // Reads up to `length` bytes at byte `offset`; returns how many arrived (fewer on an
  // I/O error or at the end of the medium).
  virtual size_t ReadAt(void* buffer, size_t length, uint64_t offset) = 0;
};

// A file or block device opened read-only, seen through a byte window (a volume inside
// a disk image); without a window, the whole file.
class CRawFileSectorReader : public ISectorReader {
 public:
  bool Open(const std::string& path, uint64_t offset = 0, std::optional<uint64_t> length = std::nullopt);
  void Close();
  bool IsOpen() const override { return m_file.IsOpen(); }
  uint64_t GetSectorCount() const override { return m_u64WindowBytes / 512; }
  size_t ReadAt(void* buffer, size_t length, uint64_t offset) override;
  const platform::RawFile& File() const { return m_file; }

 private:
  platform::RawFile m_file;
  uint64_t m_u64Offset = 0;
  uint64_t m_u64WindowBytes = 0;
};

struct BadSectorRange {
  uint64_t u64First;
  uint64_t u64Last;  // inclusive
};

class CBadSectorRegister {
 public:
  // A failing stretch at least this long is taken as dead whole when a sector from the
  // middle of each of its quarters fails too; shorter ones are split down to single
  // sectors.
  static constexpr uint64_t kDeadStretchSectors = 16;
  static constexpr DWORD kErrorInvalidParameter = 87;

  // Reads sectors [first, first + count) into `buffer` (count * 512 bytes). Returns 1
  // when they all arrived. A failed read is retried in halves down to single sectors, so
  // the buffer always ends up holding every sector the medium delivers and zeros for the
  // rest. The sectors found unreadable are remembered (a stretch whose every retry fails
  // as a whole) and later come back as zeros without I/O, so each is asked for once in
  // the run. `ignoreBadSectors` only decides what a read that lost sectors, now or
  // before, reports: success when on, 0 when off. A closed reader fails with zeros; a
  // request reaching past the end of the medium delivers the sectors it has, zeros the
  // rest and fails, whatever `ignoreBadSectors` says.
  BOOL ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count, BOOL ignoreBadSectors);

  // Whether [first, last] (inclusive) touches a remembered area.
  BOOL IsBadRange(uint64_t first, uint64_t last);
  // Whether [first, first + count) holds a remembered sector; FALSE for no sectors.
  BOOL HoldsBadSector(uint64_t first, uint64_t count);

  // Remembers [first, last], joined with remembered areas it overlaps or touches; a
  // range whose first sector is already the start of an area is dropped. Returns 0.
  DWORD AddRange(uint64_t first, uint64_t last);
  // Stores a copy of `range` as AddRange does; 87 for a null record.
  DWORD InsertRange(const BadSectorRange* range);
  std::optional<BadSectorRange> FindRange(uint64_t first);
  bool RemoveRange(uint64_t first);
  // The first sectors of all remembered areas, in order.
  std::vector<uint64_t> GetFirstSectors();
  void Clear();

 private:
  // The first remembered area that ends at or after `first` and starts at or before
  // `last`.
  std::optional<BadSectorRange> FirstTouching(uint64_t first, uint64_t last);
  void AddLocked(uint64_t first, uint64_t last);

  std::mutex m_lock;
  // Disjoint and not touching: each area is kept under its first sector.
  std::map<uint64_t, BadSectorRange> m_mapRanges;
};

// Reads [first, first + count) from `reader` in halves after a failure, as
// CBadSectorRegister::ReadSectors does, without any register: every readable sector
// lands in `buffer`, the rest are zeros and end up in `bad` as inclusive ranges. True
// when nothing was lost.
bool ReadSectorsSalvaging(ISectorReader* reader, uint8_t* buffer, uint64_t first, uint64_t count,
                          std::vector<BadSectorRange>* bad);

// The "ignore bad sectors" switch belongs to the settings record, which lives above the
// devices. Its owner points the devices at the flag once; the devices read its current
// value at every read. Until a flag is installed the switch reads as off.
void SetIgnoreBadSectorsFlag(const platform::SharedFlag* flag);
BOOL GetIgnoreBadSectors();
