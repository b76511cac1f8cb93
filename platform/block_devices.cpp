#include "platform/block_devices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace fs = std::filesystem;

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> ReadSysfsNumber(const std::string& path) {
  auto text = ReadSysfsText(path, 32);
  if (!text || !AllDigits(*text)) return std::nullopt;
  errno = 0;
  unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::vector<std::string> SplitColons(std::string_view list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) parts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsLoopName(std::string_view name) { return StartsWith(name, "loop") && AllDigits(name.substr(4)); }

// "major:minor", as sysfs writes a device's number in its "dev" attribute.
std::string DeviceNumberText(dev_t number) {
  return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// Whether the block device numbered `number` ("major:minor"), whose node is /dev/<name>,
// begins with a squashfs superblock (its magic, in either byte order); nullopt when that node
// is not this device or cannot be read. The device is read as every disk is (RawFile: only a
// block device opens, never a FIFO, and the read is one sector, direct); the file it reads is
// never opened by the name the kernel reports for it, which anyone may have given a file of
// their own once the image was deleted or renamed.
std::optional<bool> DeviceBeginsWithSquashfs(const std::string& name, const std::string& number) {
  if (number.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string node = "/dev/" + name;
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || DeviceNumberText(st.st_rdev) != number)
    return std::nullopt;
  RawFile device;
  if (!device.Open(node)) return std::nullopt;
  struct stat opened {};
  if (::fstat(device.Descriptor(), &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != st.st_rdev)
    return std::nullopt;
  char magic[4] = {};
  if (!device.ReadExactAt(magic, sizeof magic, 0)) return std::nullopt;
  const std::string_view text(magic, sizeof magic);
  return text == "hsqs" || text == "sqsh";
}

// Whether this process's mount table has the device numbered `number` mounted as squashfs:
// what a user who may not read the device learns of it, by its number.
bool MountedAsSquashfs(const std::string& number) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // "<id> <parent> <major:minor> <root> <mount point> ... - <type> <source> <options>"
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const size_t dash = line.find(" - ");
    if (second == std::string::npos || dash == std::string::npos) continue;
    if (line.compare(second + 1, number.size() + 1, number + " ") == 0 && line.compare(dash + 3, 9, "squashfs ") == 0)
      return true;
  }
  return false;
}

// A loop device over a read-only image of installed software (a squashfs file system, as
// package managers mount their packages): nothing on it is anyone's lost data, and a desktop
// may bind dozens of them. Told by the device itself, found by its number: its first sector,
// or, when the user may not read it, the mount table. A loop device neither tells is listed.
bool IsSoftwareImageLoop(const fs::path& entry, const std::string& name) {
  const std::string number = ReadSysfsText((entry / "dev").string(), 32).value_or(std::string());
  if (number.empty()) return false;
  if (const std::optional<bool> squashfs = DeviceBeginsWithSquashfs(name, number)) return *squashfs;
  return MountedAsSquashfs(number);
}

// Whether a /sys/block entry is a whole disk that may be offered as a physical drive.
bool IsOfferedDisk(const fs::path& entry, const std::string& name) {
  if (StartsWith(name, "ram") || StartsWith(name, "zram")) return false;
  // Floppies are the lettered volumes A: and B:; optical drives are no disks.
  if (StartsWith(name, "fd") || StartsWith(name, "sr")) return false;
  std::error_code ec;
  if (fs::exists(entry / "partition", ec)) return false;
  if (StartsWith(name, "loop")) {
    // An unbound loop device has no backing file and no size.
    const bool bound = fs::exists(entry / "loop" / "backing_file", ec) ||
                       ReadSysfsNumber((entry / "size").string()).value_or(0) > 0;
    return bound && !IsSoftwareImageLoop(entry, name);
  }
  return true;
}

// A block name as the kernel counts it: runs of digits are numbers, and the disks that the
// sd, vd, hd and xvd drivers name by letters count them in letters (sdz, then sdaa).
struct NamePart {
  bool number;
  std::string text;  // a number without its leading zeros
};

std::vector<NamePart> SplitName(std::string_view name) {
  std::vector<NamePart> parts;
  for (std::string_view family : {"sd", "vd", "hd", "xvd"}) {
    std::string_view letters = name.substr(std::min(name.size(), family.size()));
    if (!StartsWith(name, family) || letters.empty() || letters.size() > 6 ||
        !std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      continue;
    uint64_t index = 0;
    for (char c : letters) index = index * 26 + static_cast<uint64_t>(c - 'a' + 1);
    return {{false, std::string(family)}, {true, std::to_string(index)}};
  }
  size_t i = 0;
  while (i < name.size()) {
    const bool digits = name[i] >= '0' && name[i] <= '9';
    size_t end = i;
    while (end < name.size() && (name[end] >= '0' && name[end] <= '9') == digits) ++end;
    std::string_view run = name.substr(i, end - i);
    if (digits) {
      while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    }
    parts.push_back({digits, std::string(run)});
    i = end;
  }
  return parts;
}

bool PartLess(const NamePart& a, const NamePart& b) {
  if (a.number != b.number) return a.number;
  if (a.number && a.text.size() != b.text.size()) return a.text.size() < b.text.size();
  return a.text < b.text;
}

// The machine's own disks first, in the kernel's order, then the loop devices by number.
bool DriveOrderLess(const std::string& a, const std::string& b) {
  const bool loopA = IsLoopName(a), loopB = IsLoopName(b);
  if (loopA != loopB) return loopB;
  const auto partsA = SplitName(a), partsB = SplitName(b);
  if (std::lexicographical_compare(partsA.begin(), partsA.end(), partsB.begin(), partsB.end(), PartLess)) return true;
  if (std::lexicographical_compare(partsB.begin(), partsB.end(), partsA.begin(), partsA.end(), PartLess)) return false;
  return a < b;
}

}  // namespace

std::optional<std::string> ReadSysfsText(const std::string& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(maxBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(maxBytes));
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

std::vector<PhysicalDrive> ListPhysicalDrives(const std::string& sysRoot) {
  std::vector<PhysicalDrive> drives;
  if (const char* disks = std::getenv("VEMORANT_DISKS"); disks != nullptr && *disks != '\0') {
    for (auto& path : SplitColons(disks)) {
      std::string name = SysfsNameOf(path, sysRoot);
      drives.push_back({std::move(path), std::move(name)});
    }
    return drives;
  }
  std::error_code ec;
  fs::path block = fs::path(sysRoot) / "block";
  std::vector<std::string> names;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsOfferedDisk(it->path(), name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), DriveOrderLess);
  for (auto& name : names) drives.push_back({"/dev/" + name, name});
  return drives;
}

std::optional<PhysicalDrive> FindPhysicalDrive(int number, const std::string& sysRoot) {
  if (number < 0) return std::nullopt;
  auto drives = ListPhysicalDrives(sysRoot);
  if (static_cast<size_t>(number) >= drives.size()) return std::nullopt;
  return drives[static_cast<size_t>(number)];
}

std::string SysfsNameOf(const std::string& path, const std::string& sysRoot) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  fs::path link = fs::path(sysRoot) / "dev" / "block" /
                  (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  if (ec) return {};
  return target.filename().string();
}

DWORD QueryHeads(const RawFile& file) {
  if (!file.IsOpen()) return kDefaultHeads;
  struct hd_geometry geo {};
  if (::ioctl(file.Descriptor(), HDIO_GETGEO, &geo) != 0 || geo.heads == 0) return kDefaultHeads;
  return geo.heads;
}

DWORD QueryLogicalSectorSize(const RawFile& file) {
  int size = 0;
  if (!file.IsOpen() || ::ioctl(file.Descriptor(), BLKSSZGET, &size) != 0 || size <= 0) return 512;
  return static_cast<DWORD>(size);
}

DISK_GEOMETRY MakeGeometry(const RawFile& file, uint64_t bytes, DWORD mediaType) {
  DISK_GEOMETRY g{};
  g.MediaType = mediaType;
  g.TracksPerCylinder = QueryHeads(file);
  g.SectorsPerTrack = kSectorsPerTrack;
  g.BytesPerSector = 512;
  uint64_t perCylinder = uint64_t{g.TracksPerCylinder} * g.SectorsPerTrack;
  g.Cylinders.QuadPart = static_cast<LONGLONG>(bytes / 512 / perCylinder);
  return g;
}

DWORD QueryMediaType(const std::string& path, const std::string& sysfsName, const std::string& sysRoot) {
  std::string_view p = path;
  if (StartsWith(p, "/dev/fd") && AllDigits(p.substr(7))) return kMediaFloppy144;
  if (sysfsName.empty()) return kMediaFixed;
  fs::path entry = fs::path(sysRoot) / "class" / "block" / sysfsName;
  auto removable = ReadSysfsNumber((entry / "removable").string());
  if (!removable) removable = ReadSysfsNumber((entry / ".." / "removable").string());
  return removable && *removable != 0 ? kMediaRemovable : kMediaFixed;
}

DWORD BusTypeFromSysfsPath(std::string_view path) {
  auto has = [&](std::string_view part) { return path.find(part) != std::string_view::npos; };
  // Order matters: a USB or ATA disk also sits below a SCSI host.
  if (has("/usb")) return kBusUsb;
  if (has("/ata")) return kBusAta;
  if (has("/nvme")) return kBusNvme;
  if (has("/firewire") || has("/fw")) return kBus1394;
  if (has("/host") && has("/target")) return kBusScsi;
  return kBusUnknown;
}

std::string QueryBackingFile(const std::string& sysfsName, const std::string& sysRoot) {
  if (sysfsName.empty() || sysfsName.find('/') != std::string::npos) return {};
  return ReadSysfsText((fs::path(sysRoot) / "block" / sysfsName / "loop" / "backing_file").string()).value_or(std::string());
}

bool QueryHardwareDescription(const std::string& sysfsName, HardwareDescription* out, const std::string& sysRoot) {
  *out = HardwareDescription{};
  if (sysfsName.empty()) return false;
  fs::path entry = fs::path(sysRoot) / "block" / sysfsName;
  std::error_code ec;
  fs::path resolved = fs::canonical(entry, ec);
  if (ec) return false;
  out->busType = BusTypeFromSysfsPath(resolved.string());
  fs::path device = entry / "device";
  auto text = [](const fs::path& p) { return ReadSysfsText(p.string()).value_or(std::string()); };
  out->vendor = text(device / "vendor");
  out->product = text(device / "model");
  out->revision = text(device / "rev");
  if (out->revision.empty()) out->revision = text(device / "firmware_rev");
  out->serial = text(device / "serial");
  if (out->serial.empty()) out->serial = text(entry / "serial");
  return true;
}

bool QueryDriveLayout(const std::string& diskSysfsName, std::vector<DriveLayoutEntry>* out,
                      const std::string& sysRoot) {
  out->clear();
  if (diskSysfsName.empty()) return false;
  fs::path disk = fs::path(sysRoot) / "block" / diskSysfsName;
  std::error_code ec;
  if (!fs::is_directory(disk, ec)) return false;
  for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
    auto number = ReadSysfsNumber((it->path() / "partition").string());
    if (!number || *number == 0 || *number > UINT32_MAX) continue;
    auto start = ReadSysfsNumber((it->path() / "start").string());
    auto size = ReadSysfsNumber((it->path() / "size").string());
    if (!start || !size) continue;
    out->push_back({static_cast<uint32_t>(*number), *start, *size, it->path().filename().string()});
  }
  std::sort(out->begin(), out->end(),
            [](const DriveLayoutEntry& a, const DriveLayoutEntry& b) { return a.partitionNumber < b.partitionNumber; });
  return true;
}

}  // namespace platform
