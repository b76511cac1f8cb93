// The letter table: which volume a drive letter names. It stands in for the mount-point
// manager; the engine keeps letters as internal keys.
//
// VEMORANT_VOLUMES, such as "C=disk0.img@1048576+67108864:D=vol.img" (byte offset and
// byte length both optional), replaces the table. Otherwise it is read from sysfs: the
// floppies /dev/fd0 and /dev/fd1 as A: and B:, then the partitions of the physical
// drives, in drive and partition order, lettered from C: on (the stub the kernel shows
// for an MBR extended partition gets no letter). When VEMORANT_DISKS
// replaces the machine's disks, the machine's floppies are left out too.
#pragma once

#include <cstdint>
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

std::vector<LetteredVolume> LoadVolumeTable(const std::string& sysRoot = kSysfsRoot);
std::optional<LetteredVolume> FindLetteredVolume(char letter, const std::string& sysRoot = kSysfsRoot);

// The letter of the volume that starts at `startSector` of physical drive `diskNumber`,
// 0 when none does.
char GetVolumeLetter(int diskNumber, uint64_t startSector, const std::string& sysRoot = kSysfsRoot);

// Parses a VEMORANT_VOLUMES value. Entries that are not "L=path[@offset][+length]" with a
// letter A-Z (either case) are skipped; a letter named twice keeps its first entry.
std::vector<LetteredVolume> ParseVolumeList(std::string_view spec);

// Where the block device `devicePath` is mounted (from /proc/self/mountinfo, matched by
// device number), or "" when it is not mounted or is no block device.
std::string FindMountPoint(const std::string& devicePath,
                           const std::string& mountInfo = "/proc/self/mountinfo");

}  // namespace platform
