// Disks whose logical sectors are larger than the 512 bytes everything here reads: their
// tables and volumes name sectors of that size, so reading them as 512-byte sectors would
// list partitions at a fraction of their offsets.
#pragma once

#include <cstdint>

#include "devices/storage_device.h"

// The disk's logical sector size when it is known not to be 512 bytes: what the device
// says (the kernel's logical block size), else 4,096 when the GPT header ("EFI PART") lies
// at byte 4,096 and not at byte 512. 512 otherwise, also for a disk that cannot be read.
uint32_t ForeignSectorSize(IStorageDevice* disk);
