// A raw image file (or any readable file or block device path) read as a disk.
#pragma once

#include <string>

#include "devices/bad_sector_register.h"
#include "devices/storage_device.h"

class CImageFileDevice : public IStorageDevice {
 public:
  // Opens at once; a device whose file could not be opened reports 0 sectors and fails
  // every read.
  explicit CImageFileDevice(const char* path);

  // Through a bad-sector register of its own, as disks and volumes read: an image on a
  // failing medium loses only the sectors that medium refuses. A request reaching past
  // the end of the file delivers what the file holds, zeros the rest and fails.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override;
  std::optional<uint64_t> StoppedAnsweringAt() override { return m_badSectors.StoppedAnsweringAt(); }
  std::optional<uint64_t> AnsweredReads() override { return m_badSectors.AnsweredReads(); }
  // Read through the bad-sector register, which leaves zeros for what it lost and
  // keeps its areas under a lock of its own; the file is read at explicit offsets.
  bool ZeroesUnreadSectors() override { return true; }
  uint64_t GetRequestSectors() override { return m_reader.File().IsDirect() ? platform::RawFile::kDirectPiece / 512 : 0; }
  bool ReadsConcurrently() override { return true; }
  // A block device opened by its path is a disk, not a copy of one.
  bool IsImageFile() override;
  // A trailing partial sector does not count.
  uint64_t GetSectorCount() override;
  BOOL Open() override;
  BOOL Close() override;

  BOOL IsOpen() const { return m_reader.IsOpen() ? TRUE : FALSE; }
  const std::string& GetPath() const { return m_strPath; }

 private:
  CRawFileSectorReader m_reader;
  CBadSectorRegister m_badSectors;
  std::string m_strPath;
};

// count * 512 bytes at byte first * 512, when neither product overflows.
bool SectorRangeToBytes(uint64_t first, uint64_t count, uint64_t* offset, size_t* length);
