// A raw image file (or any readable file or block device path) read as a disk.
#pragma once

#include <string>

#include "devices/storage_device.h"
#include "platform/raw_file.h"

class CImageFileDevice : public IStorageDevice {
 public:
  // Opens at once; a device whose file could not be opened reports 0 sectors and fails
  // every read.
  explicit CImageFileDevice(const char* path);

  // Fails when any sector of the request lies past the end of the file; nothing is
  // zero-filled.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // A trailing partial sector does not count.
  uint64_t GetSectorCount() override;
  BOOL Open() override;
  BOOL Close() override;

  BOOL IsOpen() const { return m_file.IsOpen(); }
  const std::string& GetPath() const { return m_strPath; }

 private:
  platform::RawFile m_file;
  std::string m_strPath;
};

// count * 512 bytes at byte first * 512, when neither product overflows.
bool SectorRangeToBytes(uint64_t first, uint64_t count, uint64_t* offset, size_t* length);
