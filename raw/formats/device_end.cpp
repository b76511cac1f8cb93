#include "raw/formats/device_end.h"

#include <algorithm>
#include <limits>

#include "devices/buffer_storage_device.h"
#include "raw/raw_file_info.h"

uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length) {
  if (!device || dynamic_cast<CBufferStorageDevice*>(device)) return length;
  const uint64_t count = device->GetSectorCount();
  if (startSector >= count) return length;
  const uint64_t sectors = count - startSector;
  if (sectors > std::numeric_limits<uint64_t>::max() / 512) return length;
  return std::min(length, sectors * 512);
}

void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device) {
  if (!file) return;
  file->SetFileSize(ClampToDeviceEnd(device, file->GetStartPosition(), file->GetFileSize()));
}
