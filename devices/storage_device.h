// The one interface through which everything reads sectors, and the file-system probe
// interface that sits on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/wintypes.h"

inline constexpr uint32_t kSectorSize = 512;

// File-system type codes shared by probes, partition records, search results and
// tree roots.
enum FileSystemTypeCode : int {
  FS_FAT12 = 0,
  FS_FAT16 = 1,
  FS_FAT32 = 2,
  FS_NTFS = 3,
  FS_EXT2 = 4,
  FS_EXT3 = 5,
  FS_RAW = 6,   // only the root of a tree of carved files
  FS_NONE = 7,  // nothing recognised; the initial value wherever a type is stored
};

// A readable run of 512-byte sectors.
class IStorageDevice {
 public:
  virtual ~IStorageDevice() = default;
  // Copies sectors [first, first + count) into `buffer` (count * 512 bytes); non-zero
  // when all of them were read. What the buffer holds after a failure is each
  // implementation's to state.
  virtual BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) = 0;
  // True when every ReadSectors, failed or not, leaves each sector of the buffer as read
  // or as zeros: a reader that must never see stale bytes need not clear it first.
  virtual bool ZeroesUnreadSectors() { return false; }
  // How many sectors one request to the medium may carry when each request costs the
  // medium's own time, as a read past every cache does; 0 when requests are cheap (a file
  // read through the page cache, memory). Reading more sectors in one request then saves
  // time; reading them in several costs it.
  virtual uint64_t GetRequestSectors() { return 0; }
  // True when ReadSectors and GetSectorCount may run on several threads at once.
  virtual bool ReadsConcurrently() { return false; }
  // True when the sectors come from a regular file: a copy of a disk, which may end
  // before the volumes it holds (an imaging of a failing disk stops where it stopped).
  // A disk that holds less than a volume claims has a stale or damaged volume instead.
  virtual bool IsImageFile() { return false; }

  // True when a read of one of the sectors [first, first + count) failed earlier in the
  // run: a device that remembers its unreadable sectors answers from that record, even
  // where the failed read reported success with zeros (bad sectors ignored). False when
  // none did, or the device keeps no such record.
  virtual BOOL IsKnownUnreadable(uint64_t first, uint64_t count) {
    (void)first;
    (void)count;
    return FALSE;
  }
  // The disk sector at which the medium stopped answering: every read failed from there on
  // for so long, or the device said it is gone, that nothing more is asked of it and every
  // later read comes back unread. Nothing while it answers, or for a device that cannot tell.
  virtual std::optional<uint64_t> StoppedAnsweringAt() { return std::nullopt; }
  // How many reads of the medium have delivered sectors so far: unchanged over a run of work,
  // the medium answered none of its reads. Nothing for a device that cannot tell.
  virtual std::optional<uint64_t> AnsweredReads() { return std::nullopt; }
  // The size in sectors; 0 when closed or unknown.
  virtual uint64_t GetSectorCount() = 0;
  virtual BOOL Open() = 0;
  virtual BOOL Close() = 0;
};

// Reads sectors [first, first + count) into `buffer`, zeros where the device delivers
// nothing. True when every sector arrived as the medium holds it; false when some could
// not be read, also where the device reported success with zeros (bad sectors ignored).
bool ReadSectorsOrZero(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count);
// Whether `sector`, which a read that lost sectors delivered as `bytes` (512 of them), is
// one of those lost: only zeros can be, and the device's record of unreadable sectors
// tells, or else one more read of the sector alone.
bool IsLostSector(IStorageDevice* device, const BYTE* bytes, uint64_t sector);

// A probe that recognised (or not) the file system at one position of a device. It
// probes once when it is built and afterwards only answers.
class IVolume {
 public:
  virtual ~IVolume() = default;
  virtual int GetFileSystemType() = 0;
  virtual uint64_t GetSectorCount() = 0;
  // Copies min(len, 100) bytes of the label buffer to dst, adding no terminator.
  virtual void GetVolumeLabel(char* dst, unsigned len) = 0;
};

// What every probe keeps: a type code, a size and a 100-byte label buffer whose label
// is always terminated (at most 99 bytes of text).
class CVolumeProbeBase : public IVolume {
 public:
  static constexpr unsigned kLabelBufferSize = 100;

  int GetFileSystemType() override { return m_iFileSystemType; }
  uint64_t GetSectorCount() override { return m_u64SectorCount; }
  void GetVolumeLabel(char* dst, unsigned len) override;

 protected:
  // Stores `label` cut to at most 99 bytes, never inside a UTF-8 sequence.
  void SetLabel(std::string_view label);

  int m_iFileSystemType = FS_NONE;
  uint64_t m_u64SectorCount = 0;
  char m_szLabel[kLabelBufferSize] = {};
};

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a
// UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);
