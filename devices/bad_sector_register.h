// The read path of physical disks and volumes, and the register of the areas a failing
// medium could not deliver.
//
// After a failed read every readable sector of the request is still delivered, and each
// unreadable one is asked of the medium at most once more: the piece the failure lies in
// is read sector by sector, the rest again in runs. A failed read tells nothing of where in
// it the failure lies, and every later read that held the sector would ask it again, so
// what a bad sector costs is the length of the read that met it: once the medium has shown
// bad sectors, it is read in runs as long as the root of its readable sectors per bad spot
// found, which keeps the runs and the single reads of their failures in balance (a
// rescue tool's small reads where sectors fail, a healthy medium's large ones elsewhere). Unreadable sectors come back as
// zeros and are remembered for the device's life, so a failing disk is never asked for
// them again. A run of failures skips ahead in growing steps, as rescue tools do, and the
// last step is read back from its far end until a sector fails; a disk that fails
// everything for long enough is taken as no longer answering. With
// bad-sector tolerance on, the read succeeds; with it off the read reports the loss, but
// the readable sectors are delivered all the same.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/answer_watch.h"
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
  // As ReadAt, but past every cache: what the medium itself delivers now.
  virtual size_t ReadUncachedAt(void* buffer, size_t length, uint64_t offset) { return ReadAt(buffer, length, offset); }
  // How far behind the bytes a failed read delivered its failure may lie, in sectors:
  // the medium is read in pieces of this size. 0 when anywhere in the rest of the request.
  virtual uint64_t FailureUnitSectors() const { return 0; }
  // The smallest read the medium fails alone, in sectors (its logical sector).
  virtual uint64_t SalvageUnitSectors() const { return 1; }
  // The error of the last read that failed; 0 when unknown.
  virtual int LastError() const { return 0; }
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
  size_t ReadUncachedAt(void* buffer, size_t length, uint64_t offset) override;
  uint64_t FailureUnitSectors() const override { return m_file.FailureUnit() / 512; }
  uint64_t SalvageUnitSectors() const override { return m_file.SalvageUnit() / 512; }
  int LastError() const override { return m_file.LastError(); }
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

// What the reads of the calling thread lost while the scope lives: each request a register
// serves on the thread meanwhile notes which of its sectors came back as zeros (unreadable,
// skipped over, past the end, or given up when the medium stopped answering), counted from
// the request's start, so that a reader above a window onto the medium (a partition) can tell
// them in its own numbers. Several requests in one scope tell nothing (Told() is false).
// Scopes nest; the innermost hears.
class CReadLossScope {
 public:
  CReadLossScope();
  ~CReadLossScope();
  CReadLossScope(const CReadLossScope&) = delete;
  CReadLossScope& operator=(const CReadLossScope&) = delete;

  // Whether exactly one request of `sectors` sectors was served meanwhile.
  bool Told(uint64_t sectors) const { return m_requests == 1 && m_u64Sectors == sectors; }
  // Whether the request lost any of its sectors [offset, offset + count).
  bool Lost(uint64_t offset, uint64_t count) const;

 private:
  friend class CBadSectorRegister;
  static CReadLossScope* Current();
  void Note(uint64_t sectors, std::vector<BadSectorRange> lost);

  CReadLossScope* m_pOuter;
  unsigned m_requests = 0;
  uint64_t m_u64Sectors = 0;
  std::vector<BadSectorRange> m_lost;  // offsets in the request, in order
};

class CBadSectorRegister {
 public:
  static constexpr DWORD kErrorInvalidParameter = 87;
  // Consecutive unreadable sectors read one by one before the reader starts skipping;
  // the step then doubles with every further failure, up to the largest step.
  static constexpr uint64_t kFailuresBeforeSkip = 4;
  static constexpr uint64_t kLargestSkipSectors = 2048;
  // Readable sectors the medium is taken to have delivered besides those it did: runs
  // start at 64 sectors, not at a handful, when it fails early.
  static constexpr uint64_t kReadablePerSpotAssumed = 4096;
  // Consecutive failed reads after which the medium is first asked once more for sectors it
  // delivered before: when none of them comes, it is taken as no longer answering.
  static constexpr uint64_t kFailedReadsOfADeadDisk = CAnswerWatch::kFailuresBeforeFirstTest;

  // Reads sectors [first, first + count) into `buffer` (count * 512 bytes). Returns 1
  // when they all arrived. After a failed read, the piece it failed in is read sector by
  // sector and the rest of the request again, in runs, so the buffer ends up holding every sector
  // the medium delivers and zeros for the rest. Unreadable sectors, and those skipped
  // over in a run of them, are remembered and later come back as zeros without I/O.
  // Once the medium stopped answering, nothing more is read: every request comes back as
  // zeros. `ignoreBadSectors` only decides what a read that lost sectors, now or before,
  // reports: success when on, 0 when off. A closed reader fails with zeros; a request
  // reaching past the end of the medium delivers the sectors it has, zeros the rest and
  // fails, whatever `ignoreBadSectors` says.
  BOOL ReadSectors(ISectorReader* reader, void* buffer, uint64_t first, uint64_t count, BOOL ignoreBadSectors);

  // The sector at which the medium stopped answering (the first failure of the run of
  // failed reads after which it no longer delivered a sector it had delivered before, or
  // where it reported itself gone); nothing while it answers.
  std::optional<uint64_t> StoppedAnsweringAt();
  // How many reads of the medium delivered sectors so far.
  uint64_t AnsweredReads() const { return m_watch.DeliveredReads(); }

  // Whether [first, last] (inclusive) touches a remembered area.
  BOOL IsBadRange(uint64_t first, uint64_t last);
  // Whether [first, first + count) holds a remembered sector, or the medium stopped
  // answering; FALSE for no sectors.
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
  // Reads [first, first + count), remembered sectors as zeros without I/O; false when
  // sectors were lost.
  // `givenUpAt` receives where a read the medium stopped answering or the user cancelled
  // gave up (the rest is zeros, not remembered), else first + count.
  bool ReadStretch(ISectorReader* reader, uint8_t* out, uint64_t first, uint64_t count, uint64_t* givenUpAt);
  // Tells the thread's loss scope, if any, what the request [first, first + count) lost:
  // every sector from `lostFrom` on, and the remembered ones before it.
  void TellLoss(uint64_t first, uint64_t count, uint64_t lostFrom);
  // The longest read worth asking the medium for now, a whole number of `unit`s; 0 for any
  // length (no bad sector met yet).
  uint64_t RunSectors(uint64_t unit) const;
  // One read; the whole sectors it delivered from the start (the rest zeroed), with the
  // bookkeeping of failed reads.
  uint64_t Attempt(ISectorReader* reader, uint8_t* out, uint64_t first, uint64_t count);
  // Unreadable sectors [first, last] found by a single read: remembered, and the number
  // of sectors behind them to skip (a whole number of `unit`s, none at or past `limit`),
  // which are remembered too. The step grows with the unreadable sectors known in a row
  // up to `last`, wherever they were found.
  uint64_t NoteUnreadable(uint64_t first, uint64_t last, uint64_t unit, uint64_t limit);
  bool IsDead();
  // Forgets [first, last], which was skipped over and has now been read.
  void Unmark(uint64_t first, uint64_t last);
  // Reads the skipped stretch [from, to) back from its end, `unit` sectors at a time, into
  // `out` (which holds sector `outFirst` first), until a read fails; what arrives is
  // forgotten as unreadable.
  void TrimBack(ISectorReader* reader, uint8_t* out, uint64_t outFirst, uint64_t from, uint64_t to, uint64_t unit);

  std::mutex m_lock;
  // What the medium has shown so far: sectors it delivered, and bad spots met apart from
  // any known before (a run of unreadable sectors is one spot).
  std::atomic<uint64_t> m_u64Delivered{0};
  std::atomic<uint64_t> m_u64BadSpots{0};
  // Disjoint and not touching: each area is kept under its first sector.
  std::map<uint64_t, BadSectorRange> m_mapRanges;
  CAnswerWatch m_watch;  // in sectors
};

// The "ignore bad sectors" switch belongs to the settings record, which lives above the
// devices. Its owner points the devices at the flag once; the devices read its current
// value at every read. Until a flag is installed the switch reads as off.
void SetIgnoreBadSectorsFlag(const platform::SharedFlag* flag);
BOOL GetIgnoreBadSectors();
