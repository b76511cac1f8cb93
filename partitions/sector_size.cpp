/*
 * Asks the device for its logical sector size first, and only without a larger answer probes where
 * a GPT header lies.
 */
#include "partitions/sector_size.h"

#include <cstring>

#include "devices/disk_device.h"

namespace {

constexpr uint32_t kLargeSector = 4096;
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

bool HoldsGptHeader(IStorageDevice* disk, uint64_t sector) {
  BYTE bytes[kSectorSize];
  return disk->ReadSectors(bytes, sector, 1) && std::memcmp(bytes, kGptSignature, sizeof kGptSignature) == 0;
}

}  // namespace

uint32_t ForeignSectorSize(IStorageDevice* disk) {
  if (disk == nullptr) return kSectorSize;
  if (auto* physical = dynamic_cast<CDiskDevice*>(disk)) {
    const DWORD logical = physical->GetLogicalSectorSize();
    if (logical > kSectorSize) return logical;
  }
  constexpr uint64_t kHeaderAtLargeSector = kLargeSector / kSectorSize;
  // 4096 / 512 is 8, so a disk must have at least 9 sectors before sector 8 can be probed.
  if (disk->GetSectorCount() <= kHeaderAtLargeSector) return kSectorSize;
  // A header at sector 1 settles it for 512 bytes, even if sector 8 holds the signature too.
  if (!HoldsGptHeader(disk, 1) && HoldsGptHeader(disk, kHeaderAtLargeSector)) return kLargeSector;
  return kSectorSize;
}
