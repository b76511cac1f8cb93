/*
 * Builds the table that gives volumes their drive letters, and looks volumes up in it. The
 * machine's part comes from VEMORANT_VOLUMES when that is set, otherwise from the sysfs partitions
 * of the listed drives, and is read anew on each load. Volumes passed to AssignFoundVolumeLetters
 * get the letters left over and are kept in a mutex-guarded list, which LoadVolumeTable appends to
 * the machine's part. GetVolumeLetter searches the machine's part only, while FindLetteredVolume
 * searches both.
 */
#include "platform/drive_letters.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A trailing "<sep><digits>" of `text`, removed from it.
std::optional<uint64_t> TakeNumberSuffix(std::string_view& text, char sep) {
  // The last separator counts, so a path may hold one itself: "/a@b@512" gives 512 and leaves
  // "/a@b".
  size_t at = text.rfind(sep);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(at + 1);
  // The largest uint64_t has 20 digits; a 20-digit number above it is refused through errno below.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string s(digits);
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  // Cut only after every check, so a refused suffix stays part of the path, as in "/img+x".
  text = text.substr(0, at);
  return static_cast<uint64_t>(v);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  // Device and inode agree through symbolic and hard links, so two names of one file match.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// "\040" and the like in mountinfo paths.
std::string DecodeMountPath(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size()) {
      std::string_view oct = raw.substr(i + 1, 3);
      // A first digit of at most 3 keeps the value within a byte. "\040" gives 0 * 64 + 4 * 8 + 0
      // = 32, a space; anything else is copied as it stands.
      if (oct[0] >= '0' && oct[0] <= '3' && oct[1] >= '0' && oct[1] <= '7' &&
          oct[2] >= '0' && oct[2] <= '7') {
        out.push_back(static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

constexpr uint64_t kExtendedStubSectors = 8;

std::vector<LetteredVolume> VolumesFromSysfs(const std::string& sysRoot, bool withFloppies,
                                             const std::vector<PhysicalDrive>& drives) {
  std::vector<LetteredVolume> table;
  std::error_code ec;
  if (withFloppies) {
    for (char letter : {'A', 'B'}) {
      std::string name = std::string("fd") + static_cast<char>('0' + (letter - 'A'));
      if (fs::exists(fs::path(sysRoot) / "block" / name, ec)) {
        LetteredVolume v;
        v.letter = letter;
        v.path = "/dev/" + name;
        v.sysfsName = name;
        table.push_back(std::move(v));
      }
    }
  }
  char next = 'C';
  for (size_t n = 0; n < drives.size() && next <= 'Z'; ++n) {
    std::vector<DriveLayoutEntry> layout;
    // An image file has no sysfs name and so yields no partitions, but n still counts it:
    // diskNumber must remain the index into drives.
    if (!QueryDriveLayout(drives[n].sysfsName, &layout, sysRoot)) continue;
    for (const auto& part : layout) {
      if (next > 'Z') break;
      // The kernel shows an MBR extended partition as a stub of one logical sector or
      // two (at most 8 sectors of 512 bytes): a container, not a volume, so no letter.
      if (part.sectorCount <= kExtendedStubSectors) continue;
      LetteredVolume v;
      v.letter = next++;
      v.path = "/dev/" + part.sysfsName;
      // Sysfs counts in units of 512 bytes whatever the disk's logical sector size, so 2048
      // becomes 1,048,576 bytes.
      v.length = part.sectorCount * 512;
      v.diskNumber = static_cast<int>(n);
      v.startSector = part.startSector;
      v.sysfsName = part.sysfsName;
      table.push_back(std::move(v));
    }
  }
  return table;
}

}  // namespace

// Reads entries of the form <letter>=<path>[@offset][+length], separated by ':', so a path cannot
// contain a colon. "c=/img@1048576+4096" gives C, offset 1048576 and length 4096. Malformed
// entries are skipped, and the first usable entry for a letter wins.
std::vector<LetteredVolume> ParseVolumeList(std::string_view spec) {
  std::vector<LetteredVolume> table;
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find(':', start);
    if (end == std::string_view::npos) end = spec.size();
    std::string_view entry = spec.substr(start, end - start);
    start = end + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = entry[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    bool taken = false;
    for (const auto& v : table) taken = taken || v.letter == letter;
    if (taken) continue;
    std::string_view rest = entry.substr(2);
    LetteredVolume v;
    v.letter = letter;
    // The length stands last and must be cut first; otherwise the text after '@' would not be all
    // digits and the offset would be refused.
    v.length = TakeNumberSuffix(rest, '+');
    if (auto offset = TakeNumberSuffix(rest, '@')) v.offset = *offset;
    if (rest.empty()) continue;
    v.path = std::string(rest);
    table.push_back(std::move(v));
  }
  return table;
}

namespace {

bool TableFromEnvironment() {
  const char* spec = std::getenv("VEMORANT_VOLUMES");
  return spec != nullptr && *spec != '\0';
}

// Guards g_found, which holds the found volumes that received a letter.
std::mutex g_foundMutex;
std::vector<LetteredVolume> g_found;

}  // namespace

std::vector<LetteredVolume> LoadVolumeTable(const std::string& sysRoot) {
  // Loaded before the lock is taken, so the mutex is not held while sysfs is read.
  std::vector<LetteredVolume> table = LoadMachineVolumeTable(sysRoot);
  if (TableFromEnvironment()) return table;
  std::lock_guard<std::mutex> lock(g_foundMutex);
  for (const LetteredVolume& v : g_found) {
    bool taken = false;
    for (const LetteredVolume& m : table) taken = taken || m.letter == v.letter;
    // The machine's volumes win: a partition that has since taken this letter hides the found
    // volume.
    if (!taken) table.push_back(v);
  }
  return table;
}

void AssignFoundVolumeLetters(std::vector<LetteredVolume>& found, const std::string& sysRoot) {
  AssignFoundVolumeLetters(found, nullptr, sysRoot);
}

// Hands out the free letters from C on, in the order of `found`: with C, D and F in use, the first
// two get E and G. Volumes left over after Z get 0, as do all of them when VEMORANT_VOLUMES is
// set. Each call replaces the earlier list, even with an empty one.
void AssignFoundVolumeLetters(std::vector<LetteredVolume>& found, const DriveListing* listing,
                              const std::string& sysRoot) {
  const bool fromEnvironment = TableFromEnvironment();
  bool used['Z' - 'A' + 1] = {};
  if (!fromEnvironment)
    for (const LetteredVolume& m : listing != nullptr ? listing->table : LoadMachineVolumeTable(sysRoot))
      used[m.letter - 'A'] = true;
  char next = 'C';
  std::vector<LetteredVolume> kept;
  for (LetteredVolume& v : found) {
    // Clears a letter left from an earlier call, since the paths below may skip the volume.
    v.letter = 0;
    if (fromEnvironment) continue;
    while (next <= 'Z' && used[next - 'A']) ++next;
    if (next > 'Z') continue;
    v.letter = next++;
    kept.push_back(v);
  }
  std::lock_guard<std::mutex> lock(g_foundMutex);
  g_found = std::move(kept);
}

namespace {

std::vector<LetteredVolume> MachineVolumeTable(const std::string& sysRoot, const std::vector<PhysicalDrive>& drives) {
  if (const char* spec = std::getenv("VEMORANT_VOLUMES"); spec != nullptr && *spec != '\0') {
    auto table = ParseVolumeList(spec);
    for (auto& v : table) {
      v.sysfsName = SysfsNameOf(v.path, sysRoot);
      // An offset inside a sector has no start sector, so such a volume is not tied to a drive.
      // Offset 1048576 would give sector 2048.
      if (v.offset % 512 != 0) continue;
      for (size_t n = 0; n < drives.size(); ++n) {
        if (SameFile(v.path, drives[n].path)) {
          v.diskNumber = static_cast<int>(n);
          v.startSector = v.offset / 512;
          break;
        }
      }
    }
    return table;
  }
  const char* disks = std::getenv("VEMORANT_DISKS");
  // Drives named by VEMORANT_DISKS replace the machine's own, so its floppies get no letters then.
  return VolumesFromSysfs(sysRoot, disks == nullptr || *disks == '\0', drives);
}

}  // namespace

std::vector<LetteredVolume> LoadMachineVolumeTable(const std::string& sysRoot) {
  return MachineVolumeTable(sysRoot, ListPhysicalDrives(sysRoot));
}

// Builds the table from the very list it returns, so each diskNumber set there fits
// listing->drives even if a disk comes or goes meanwhile.
std::shared_ptr<const DriveListing> TakeDriveListing(const std::string& sysRoot) {
  auto listing = std::make_shared<DriveListing>();
  listing->drives = ListPhysicalDrives(sysRoot);
  listing->table = MachineVolumeTable(sysRoot, listing->drives);
  return listing;
}

std::optional<LetteredVolume> FindLetteredVolume(char letter, const std::string& sysRoot) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // The temporary table lives until the loop ends, so the matching entry can be moved out of it.
  for (auto& v : LoadVolumeTable(sysRoot))
    if (v.letter == letter) return std::move(v);
  return std::nullopt;
}

char GetVolumeLetter(int diskNumber, uint64_t startSector, const std::string& sysRoot) {
  if (diskNumber < 0) return 0;
  // If two entries name the same start on a disk, the earlier one's letter is returned; 0 means no
  // letter.
  for (const auto& v : LoadMachineVolumeTable(sysRoot))
    if (v.diskNumber == diskNumber && v.startSector == startSector) return v.letter;
  return 0;
}

std::string FindMountPoint(const std::string& devicePath, const std::string& mountInfo) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  // Compared by device number, since the mount table may name the same device by another path.
  std::string wanted = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint;
    if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
    // A device mounted in several places gives the mount point listed first.
    if (devno == wanted) return DecodeMountPath(mountPoint);
  }
  return {};
}

}  // namespace platform
