// Lengths that a file's first sector announces are only claims: a damaged or foreign
// header may promise far more than the device holds.
#pragma once

class CRawFileInfo;
class IStorageDevice;

// Cuts the record's stored length to the bytes between its start sector and the end of
// `device`. A device that does not reach the start sector (a window over another part of
// the disk) tells nothing about the end, so the length is then left alone.
void ClampLengthToDeviceEnd(CRawFileInfo* file, IStorageDevice* device);
