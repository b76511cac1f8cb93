// Where a carved file must end at the latest: the last sector of the device it lies on.
#pragma once

#include <cstdint>

class IStorageDevice;

// `length` bytes from `startSector` on, cut at the end of the device (0 when the file
// would start past it). The scan's look-ahead ring holds only a slice of the device and
// cannot tell where the device ends, so lengths measured there pass unchanged.
uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length);
