// Where a carved file must end at the latest: the last sector of the device it lies on.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CRawFileInfo;
class CRawReadWindow;
class IStorageDevice;

// The look-ahead ring of the scan holds only the latest slice of the device: where its
// sectors end, the disk and the file may well go on.
bool HoldsOnlyASlice(IStorageDevice* device);

// The sector just past the last one `device` can be read at: its sector count, or for the
// ring the end of the sectors it holds (its count is how many it holds, not where they end).
uint64_t EndSector(IStorageDevice* device);

// `length` bytes from `startSector` on, cut at the end of the device. A device that does
// not reach the start sector (a window over another part of the disk), and the scan's
// look-ahead ring, which holds only a slice of the device, tell nothing about where the
// device ends, so lengths measured there pass unchanged.
uint64_t ClampToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t length);

// Stores `length` bytes from `startSector` on as the record's length, cut at the end of the
// device as ClampToDeviceEnd cuts it; a length that had to be cut marks the record as cut at
// the device end (CRawFileInfo::SetCutAtDeviceEnd): the file goes on where the device does
// not, and what is written of it is only its beginning.
void StoreLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device, uint64_t startSector, uint64_t length);

// The same for a record's stored length: lengths that a file's first sector announces are
// only claims, and a damaged or foreign header may promise far more than the device holds.
void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device);

// Ends a walk that ran out of data at the device's end before the file's own end: stores the
// `length` that exists and marks the record as cut there.
void StoreCutLength(CRawFileInfo* file, uint64_t length);

// Ends a length walk: stores `length` cut at the device end (marked when cut) and answers
// TRUE, or, when the walk ran into the end of the scan's look-ahead ring, stores nothing and
// answers FALSE, so that the file is measured again over the whole device.
BOOL StoreWalkedLength(CRawFileInfo* file, const CRawReadWindow& window, uint64_t length);
