// The machine's disks as Linux shows them: which block devices count as physical
// drives, and what sysfs and the block-device ioctls tell about them.
//
// Every query takes the sysfs root as a parameter so that tests can hand in a tree of
// their own; the devices pass kSysfsRoot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raw_file.h"
#include "platform/wintypes.h"

namespace platform {

inline constexpr const char* kSysfsRoot = "/sys";

// One physical drive: what to open, and its /sys/block entry (empty for an image file).
struct PhysicalDrive {
  std::string path;
  std::string sysfsName;
};

// Drive n is the n-th entry. When VEMORANT_DISKS is set (files separated by ':'), its
// files are the drives, in that order, and the only ones. Otherwise the whole disks of
// <sysRoot>/block: the machine's own disks first, in the kernel's naming order (sdz before
// sdaa, nvme2n1 before nvme10n1), then the bound loop devices by number (loop2 before
// loop10). Left out: partitions, ram, zram, unbound loop devices, loop devices over a
// squashfs image (installed software, told by the device's own first sector or the mount
// table, never by the file the kernel names for it), floppies (they are volumes A: and B:)
// and optical drives. The list has no bound: every disk has a number.
std::vector<PhysicalDrive> ListPhysicalDrives(const std::string& sysRoot = kSysfsRoot);
std::optional<PhysicalDrive> FindPhysicalDrive(int number, const std::string& sysRoot = kSysfsRoot);

// The sysfs block name of a block-device path (through its device number), or "" for
// anything that is not a block device.
std::string SysfsNameOf(const std::string& path, const std::string& sysRoot = kSysfsRoot);

// The drive-geometry record as the engine knows it: 24 bytes.
struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  DWORD MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

// Media codes of the geometry record.
inline constexpr DWORD kMediaUnknown = 0;
inline constexpr DWORD kMediaFloppy144 = 2;  // 3.5-inch, 1.44 MB, 512-byte sectors
inline constexpr DWORD kMediaRemovable = 11;
inline constexpr DWORD kMediaFixed = 12;

inline constexpr DWORD kSectorsPerTrack = 63;
inline constexpr DWORD kDefaultHeads = 255;

// Heads of HDIO_GETGEO, or 255 when the ioctl fails (image files) or answers 0.
DWORD QueryHeads(const RawFile& file);
// The device's logical sector size in bytes (BLKSSZGET); 512 for image files and whenever
// the ioctl fails.
DWORD QueryLogicalSectorSize(const RawFile& file);
// Geometry over `bytes` of medium: the heads above, 63 sectors per track and as many
// whole cylinders as fit. The size itself always comes from the byte length.
DISK_GEOMETRY MakeGeometry(const RawFile& file, uint64_t bytes, DWORD mediaType);
// Floppy for /dev/fdN; removable or fixed from the "removable" attribute of the disk
// (for a partition, of the disk holding it); fixed for image files.
DWORD QueryMediaType(const std::string& path, const std::string& sysfsName,
                     const std::string& sysRoot = kSysfsRoot);

// STORAGE_BUS_TYPE values that a sysfs path can reveal.
inline constexpr DWORD kBusUnknown = 0;
inline constexpr DWORD kBusScsi = 1;
inline constexpr DWORD kBusAta = 3;
inline constexpr DWORD kBus1394 = 4;
inline constexpr DWORD kBusUsb = 7;
inline constexpr DWORD kBusNvme = 17;

// Bus type from the resolved sysfs path of a disk (…/usb1/…, …/ata2/…, …/nvme/…).
DWORD BusTypeFromSysfsPath(std::string_view devicePath);

struct HardwareDescription {
  DWORD busType = kBusUnknown;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
};
// Reads <sysRoot>/block/<name>/device/{vendor,model,rev|firmware_rev,serial} (serial
// also from the block entry itself). Each text is read bounded and loses its trailing
// newline; padding is left for the caller to trim. False when the disk is unknown.
bool QueryHardwareDescription(const std::string& sysfsName, HardwareDescription* out,
                              const std::string& sysRoot = kSysfsRoot);

// The file a loop device reads (<sysRoot>/block/<name>/loop/backing_file); "" for a disk
// that is no loop device, or one the kernel names no file for.
std::string QueryBackingFile(const std::string& sysfsName, const std::string& sysRoot = kSysfsRoot);

// One partition of a disk as the kernel sees it.
struct DriveLayoutEntry {
  uint32_t partitionNumber = 0;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  std::string sysfsName;
};
// The partitions of <sysRoot>/block/<disk>, by partition number. False when the disk is
// unknown; true with an empty list for a disk without partitions.
bool QueryDriveLayout(const std::string& diskSysfsName, std::vector<DriveLayoutEntry>* out,
                      const std::string& sysRoot = kSysfsRoot);

// The first line of a small sysfs attribute, at most `maxBytes` bytes, without its
// newline; nullopt when it cannot be read.
std::optional<std::string> ReadSysfsText(const std::string& path, size_t maxBytes = 4096);

}  // namespace platform
