// Drive letters and labels of partitions and volumes, and the names of the file-system
// type codes. Letters come from the layer's letter table: the letter of a volume is the
// one whose entry starts at the same sector of the same physical drive.
#pragma once

#include <cstdint>
#include <string>

#include "devices/storage_device.h"
#include "partitions/partition_table.h"

class CDiskDevice;

// Sets the driveLetter of every record of an open disk; records the table does not
// letter keep 0.
void AssignDriveLetters(CDiskDevice* disk, BasicPartitionList& partitions);

// The letter of the volume that starts at `startSector` of `disk`; 0 when `disk` is no
// physical drive or no lettered volume starts there.
char GetDiskVolumeLetter(IStorageDevice* disk, uint64_t startSector);

// "FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", else "UNKNOWN".
const char* GetFileSystemTypeName(int type);

// The name of the type of the volume `volume` reads from sector 0: an Ext volume is named by
// its superblock's features (an Ext4 one "EXT4", one with its journal on another device
// "EXT3"); any other type, or one whose superblock cannot be read, by its code.
const char* GetVolumeTypeName(int type, IStorageDevice* volume);

// The label of the volume that `volume` reads from sector 0, read the way its type
// keeps it: FAT types from the root directory, NTFS from the $Volume record. FALSE for
// other types and when nothing could be read.
BOOL ReadVolumeLabelByType(IStorageDevice* volume, int type, std::string* label);
