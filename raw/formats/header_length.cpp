#include "raw/formats/header_length.h"

#include "devices/storage_device.h"
#include "raw/raw_file_info.h"

void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device) {
  if (!file || !device) return;
  const uint64_t count = device->GetSectorCount();
  const uint64_t start = file->GetStartPosition();
  if (start >= count) return;
  const uint64_t sectors = count - start;
  // A device this large leaves no 64-bit byte length to cut to.
  if (sectors > ~uint64_t{0} / 512) return;
  if (file->GetFileSize() > sectors * 512) file->SetFileSize(sectors * 512);
}
