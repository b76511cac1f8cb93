// A lettered volume, read through the layer's letter table: a partition device, a
// floppy, or a byte window of an image file. Always opened read-only.
#pragma once

#include <cstdint>
#include <string>

#include "devices/bad_sector_register.h"
#include "devices/storage_device.h"
#include "platform/block_devices.h"

class CVolumeDevice : public IStorageDevice {
 public:
  // Opens at once; a volume that failed to open reports 0 sectors and fails every read.
  explicit CVolumeDevice(char driveLetter, std::string sysRoot = platform::kSysfsRoot);
  ~CVolumeDevice() override { Close(); }
  CVolumeDevice(const CVolumeDevice&) = delete;
  CVolumeDevice& operator=(const CVolumeDevice&) = delete;

  // Through the bad-sector register, with the current "ignore bad sectors" switch.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override;
  // In the sectors of the disk (or image) the volume lies on, as the user is told of a disk.
  std::optional<uint64_t> StoppedAnsweringAt() override;
  // Read through the bad-sector register, which leaves zeros for what it lost and
  // keeps its areas under a lock of its own; the file is read at explicit offsets.
  bool ZeroesUnreadSectors() override { return true; }
  uint64_t GetRequestSectors() override { return m_reader.File().IsDirect() ? platform::RawFile::kDirectPiece / 512 : 0; }
  bool ReadsConcurrently() override { return true; }
  // The exact size: the volume's byte length / 512, last partial cylinder included.
  uint64_t GetSectorCount() override;
  // Fails at once unless the upper-cased letter lies in 'A' … 'Z' and the table names it.
  BOOL Open() override;
  BOOL Close() override;

  BOOL IsOpen() const { return m_reader.IsOpen() ? TRUE : FALSE; }
  char GetDriveLetter() const { return m_cDriveLetter; }
  // 0 when not open; otherwise the geometry's media code (2 for a floppy, 11 removable,
  // 12 fixed).
  int GetMediaType();
  // 0 when not open; a mounted volume is accessible when statvfs of its mount point
  // succeeds, an unmounted one when its first sector can be read.
  BOOL IsAccessible();

  const std::string& GetPath() const { return m_strPath; }

 private:
  CRawFileSectorReader m_reader;
  char m_cDriveLetter;
  CBadSectorRegister m_badSectors;
  std::string m_strSysRoot;
  std::string m_strPath;
  std::string m_strSysfsName;
};
