// The read path of physical disks and volumes, and the register of the areas a failing
// medium could not deliver.
//
// With bad-sector tolerance on, an unreadable request comes back as zeros and the area
// around it, assumed to reach well beyond the request, is remembered: later requests
// touching it are answered with zeros at once, so a failing disk is never asked twice
// for the same area. With tolerance off a failed read simply fails.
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
  static constexpr unsigned kProbeSectors = 2048;
  static constexpr unsigned kMinimumFactor = 10;
  static constexpr unsigned kStartFactor = 50;
  static constexpr DWORD kErrorInvalidParameter = 87;

  // Reads sectors [first, first + count) into `buffer` (count * 512 bytes). Returns 1
  // when they all arrived. A closed reader or a request that reaches past the end of the
  // medium zero-fills and fails, whatever `ignoreBadSectors` says, and registers
  // nothing. Otherwise, with `ignoreBadSectors` on, a request touching a remembered area
  // is zero-filled without I/O, and a failed or short read is zero-filled, its area
  // registered and reported as success. With it off a failed read returns 0 and the
  // buffer holds whatever arrived.
  BOOL ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count, BOOL ignoreBadSectors);

  // Whether [first, last] (inclusive) touches a remembered area.
  BOOL IsBadRange(uint64_t first, uint64_t last);

  // Probes forward from the failed sector `first` at first + f * probe for f = start,
  // start / 2, … while f stays above `minFactor`, stopping at the first probe that fails,
  // and remembers [first, first + f * probe].
  void RegisterBadArea(ISectorReader* reader, uint64_t first, unsigned probeSectors, unsigned minFactor,
                       unsigned startFactor);

  // Remembers [first, last]; a range whose first sector is already known is dropped.
  // Returns 0.
  DWORD AddRange(uint64_t first, uint64_t last);
  // Stores a copy of `range`; 87 for a null record.
  DWORD InsertRange(const BadSectorRange* range);
  std::optional<BadSectorRange> FindRange(uint64_t first);
  bool RemoveRange(uint64_t first);
  // The first sectors of all remembered areas, in order.
  std::vector<uint64_t> GetFirstSectors();
  void Clear();

 private:
  std::mutex m_lock;
  std::map<uint64_t, BadSectorRange> m_mapRanges;
};

// The "ignore bad sectors" switch belongs to the settings record, which lives above the
// devices. Its owner points the devices at the flag once; the devices read its current
// value at every read. Until a flag is installed the switch reads as off.
void SetIgnoreBadSectorsFlag(const platform::SharedFlag* flag);
BOOL GetIgnoreBadSectors();
