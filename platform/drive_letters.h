// The letter table: which volume a drive letter names. It stands in for the mount-point
// manager; the engine keeps letters as internal keys.
//
// VEMORANT_VOLUMES, such as "C=disk0.img@1048576+67108864:D=vol.img" (byte offset and
// byte length both optional), replaces the table. Otherwise it is read from sysfs: the
// floppies /dev/fd0 and /dev/fd1 as A: and B:, then the partitions of the physical
// drives, in drive and partition order, lettered from C: on (the stub the kernel shows
// for an MBR extended partition gets no letter). When VEMORANT_DISKS
// replaces the machine's disks, the machine's floppies are left out too.
//
// The kernel lists no partition for much that a user of the machine would see as a volume:
// a disk whose sector 0 is itself a FAT or NTFS boot sector, the volumes of dynamic disks,
// partitions of a table the kernel refuses (a disk cut short) and every volume of a disk
// image given as a disk. The device collection finds those itself and letters them here,
// after the table's own letters (not when VEMORANT_VOLUMES names the table: it is all there
// is then).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/block_devices.h"

namespace platform {

struct LetteredVolume {
  char letter = 0;           // 'A' … 'Z'
  std::string path;          // block device or image file
  uint64_t offset = 0;       // bytes into `path`
  std::optional<uint64_t> length;  // bytes; absent: up to the end of `path`
  int diskNumber = -1;       // physical drive holding the volume, -1 when none
  uint64_t startSector = 0;  // on that drive
  std::string sysfsName;     // empty for image files
};

// One look at the machine's disks: the drives, numbered by their place, and the machine's letter
// table as it stood then. A listing takes its numbers and letters from one such look, so that a
// disk coming or going meanwhile moves none of them: the letters depend on nothing but the look.
struct DriveListing {
  std::vector<PhysicalDrive> drives;
  std::vector<LetteredVolume> table;  // as LoadMachineVolumeTable, over `drives`
};
std::shared_ptr<const DriveListing> TakeDriveListing(const std::string& sysRoot = kSysfsRoot);

// The table with the letters of the latest AssignFoundVolumeLetters after the machine's own.
std::vector<LetteredVolume> LoadVolumeTable(const std::string& sysRoot = kSysfsRoot);
// The table as the machine (or VEMORANT_VOLUMES) gives it, without the found volumes.
std::vector<LetteredVolume> LoadMachineVolumeTable(const std::string& sysRoot = kSysfsRoot);

// Letters `found` in order with the letters from C: on that the machine's table leaves free
// and keeps them, in place of those of the call before, so that one collection after another
// over the same disks gives the same letters. A volume gets 0 when no letter is left, and
// every one gets 0 when VEMORANT_VOLUMES names the table. A found volume's `path` may be empty
// (a dynamic volume is no run of one device): its letter is then a key, and no volume device
// opens on it.
void AssignFoundVolumeLetters(std::vector<LetteredVolume>& found, const std::string& sysRoot = kSysfsRoot);
// The same, beside the machine's letters of `listing` (the machine's table now when null).
void AssignFoundVolumeLetters(std::vector<LetteredVolume>& found, const DriveListing* listing,
                              const std::string& sysRoot = kSysfsRoot);
std::optional<LetteredVolume> FindLetteredVolume(char letter, const std::string& sysRoot = kSysfsRoot);

// The letter the machine's table gives the volume that starts at `startSector` of physical
// drive `diskNumber`, 0 when none does.
char GetVolumeLetter(int diskNumber, uint64_t startSector, const std::string& sysRoot = kSysfsRoot);

// Parses a VEMORANT_VOLUMES value. Entries that are not "L=path[@offset][+length]" with a
// letter A-Z (either case) are skipped; a letter named twice keeps its first entry.
std::vector<LetteredVolume> ParseVolumeList(std::string_view spec);

// Where the block device `devicePath` is mounted (from /proc/self/mountinfo, matched by
// device number), or "" when it is not mounted or is no block device.
std::string FindMountPoint(const std::string& devicePath,
                           const std::string& mountInfo = "/proc/self/mountinfo");

}  // namespace platform
