#include "raw/formats/device_end.h"

#include <algorithm>
#include <limits>

#include "devices/buffer_storage_device.h"

uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length) {
  if (!device || dynamic_cast<CBufferStorageDevice*>(device)) return length;
  const uint64_t count = device->GetSectorCount();
  if (startSector >= count) return 0;
  const uint64_t sectors = count - startSector;
  if (sectors > std::numeric_limits<uint64_t>::max() / 512) return length;
  return std::min(length, sectors * 512);
}
