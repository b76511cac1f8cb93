/*
 * Limits the byte length found for a carved file to what its device can hold, then records it.
 * Claimed and walked lengths both pass through StoreLengthToDeviceEnd, which compares the clamped
 * value with the original to detect a cut; StoreCutLength bypasses the clamp.
 */
#include "raw/formats/device_end.h"

#include <algorithm>
#include <limits>

#include "devices/buffer_storage_device.h"
#include "raw/formats/read_window.h"
#include "raw/raw_file_info.h"

bool HoldsOnlyASlice(IStorageDevice* device) {
  return dynamic_cast<CBufferStorageDevice*>(device) != nullptr;
}

uint64_t EndSector(IStorageDevice* device) {
  if (!device) return 0;
  if (auto* ring = dynamic_cast<CBufferStorageDevice*>(device)) {
    const uint64_t end = ring->GetBaseSector() + ring->GetSectorCount();
    // A sum that wraps past 64 bits comes out below the base, so it saturates instead of placing
    // the end before the start.
    return end < ring->GetBaseSector() ? ~uint64_t{0} : end;
  }
  return device->GetSectorCount();
}

uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length) {
  if (!device || HoldsOnlyASlice(device)) return length;
  const uint64_t count = device->GetSectorCount();
  // Also keeps the subtraction below from wrapping.
  if (startSector >= count) return length;
  const uint64_t sectors = count - startSector;
  // The byte count would not fit in 64 bits, so no length can exceed it.
  if (sectors > std::numeric_limits<uint64_t>::max() / 512) return length;
  // With 1000 sectors and start 998, a length of 5000 becomes 1024.
  return std::min(length, sectors * 512);
}

void StoreLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device, uint64_t startSector, uint64_t length) {
  if (!file) return;
  const uint64_t held = ClampToDeviceEnd(device, startSector, length);
  file->SetFileSize(held);
  // An exact fit is not a cut, and a mark set earlier is left alone.
  if (held < length) file->SetCutAtDeviceEnd(true);
}

void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device) {
  if (!file) return;
  StoreLengthToDeviceEnd(file, device, file->GetStartPosition(), file->GetFileSize());
}

void StoreCutLength(CRawFileInfo* file, uint64_t length) {
  if (!file) return;
  file->SetFileSize(length);
  file->SetCutAtDeviceEnd(true);
}

BOOL StoreWalkedLength(CRawFileInfo* file, const CRawReadWindow& window, uint64_t length) {
  // Must precede the store: the clamp passes ring lengths unchanged, so a partial walk would be
  // recorded as complete.
  if (!file || window.EndUnknown()) return FALSE;
  StoreLengthToDeviceEnd(file, window.GetDevice(), file->GetStartPosition(), length);
  return TRUE;
}
