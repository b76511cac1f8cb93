// Where a carved file must end at the latest: the last sector of the device it lies on.
#pragma once

#include <cstdint>

class CRawFileInfo;
class IStorageDevice;

// `length` bytes from `startSector` on, cut at the end of the device. A device that does
// not reach the start sector (a window over another part of the disk), and the scan's
// look-ahead ring, which holds only a slice of the device, tell nothing about where the
// device ends, so lengths measured there pass unchanged.
uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length);

// The same for a record's stored length: lengths that a file's first sector announces are
// only claims, and a damaged or foreign header may promise far more than the device holds.
void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device);
