/*
 * Matches volumes to drive letters by disk number and start sector, names file-system types and
 * reads volume labels. Letters come from the listing the disk keeps, or from the platform layer
 * when it has none, so a disk's number and its letters belong to the same look at the machine.
 * Names and labels are read through the volume's own device, whose sector 0 is the volume's first.
 */
#include "partitions/drive_letters.h"

#include "devices/disk_device.h"
#include "ext2/ext2_file_system.h"
#include "fat/fat_dbr.h"
#include "fat/fat_volume_probe.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_volume_probe.h"
#include "platform/drive_letters.h"

void AssignDriveLetters(CDiskDevice* disk, BasicPartitionList& partitions) {
  if (disk == nullptr || !disk->IsOpen()) return;
  const int driveNumber = disk->GetDriveNumber();
  if (driveNumber < 0) return;
  // The letters of the look that numbered the disk: a disk come or gone since moves none.
  const platform::DriveListing* listing = disk->GetListing();
  const auto table = listing != nullptr ? listing->table : platform::LoadMachineVolumeTable();
  for (auto& rec : partitions)
    for (const auto& v : table)
      if (v.diskNumber == driveNumber && v.startSector == rec->startSector) {
        rec->driveLetter = v.letter;
        break;
      }
}

char GetDiskVolumeLetter(IStorageDevice* disk, uint64_t startSector) {
  auto* physical = dynamic_cast<CDiskDevice*>(disk);
  if (physical == nullptr) return 0;
  // A disk with a listing is answered from it alone, even when nothing matches: its number may
  // mean another drive in a newer look.
  if (const platform::DriveListing* listing = physical->GetListing(); listing != nullptr) {
    if (physical->GetDriveNumber() < 0) return 0;
    for (const auto& v : listing->table)
      if (v.diskNumber == physical->GetDriveNumber() && v.startSector == startSector) return v.letter;
    return 0;
  }
  return platform::GetVolumeLetter(physical->GetDriveNumber(), startSector);
}

const char* GetFileSystemTypeName(int type) {
  switch (type) {
    case FS_FAT12: return "FAT12";
    case FS_FAT16: return "FAT16";
    case FS_FAT32: return "FAT32";
    case FS_NTFS: return "NTFS";
    case FS_EXT2: return "EXT2";
    case FS_EXT3: return "EXT3";
    default: return "UNKNOWN";
  }
}

const char* GetVolumeTypeName(int type, IStorageDevice* volume) {
  if ((type != FS_EXT2 && type != FS_EXT3) || volume == nullptr) return GetFileSystemTypeName(type);
  ext2_super_block raw;
  // The Ext superblock starts 1,024 bytes into the volume and is 1,024 bytes long: sectors 2 and 3
  // at 512 bytes each.
  if (!volume->ReadSectors(raw.bytes, 2, 2)) return GetFileSystemTypeName(type);
  const CExt2SuperBlock sb(raw);
  if (sb.GetMagic() != CExt2SuperBlock::kMagic) return GetFileSystemTypeName(type);
  return Ext2TypeName(sb);
}

BOOL ReadVolumeLabelByType(IStorageDevice* volume, int type, std::string* label) {
  label->clear();
  if (volume == nullptr || type < 0) return FALSE;
  BYTE sector[kSectorSize];
  // Negative codes are already refused, so this one comparison takes the FAT types.
  if (type <= FS_FAT32) {
    BYTE scaled[kSectorSize];
    // The label reader gets the boot sector restated in 512-byte sectors; one that cannot be
    // restated yields no label.
    if (!volume->ReadSectors(sector, 0, 1) || !FATDBRIn512ByteSectors(sector, scaled)) return FALSE;
    CFATDBR dbr(scaled);
    return CFATVolumeLabelReader(volume).ReadVolumeLabel(0, dbr, label);
  }
  if (type == FS_NTFS) {
    CNTFSDBR dbr;
    if (!volume->ReadSectors(sector, 0, 1) || !IsNTFSDBROEMID(sector) || !dbr.SetDBRIn512ByteSectors(sector)) return FALSE;
    CNTFSVolumeLabelReader reader;
    reader.SetDevice(volume);
    return reader.ReadVolumeLabel(0, dbr, label) ? TRUE : FALSE;
  }
  return FALSE;
}
