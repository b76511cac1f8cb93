#include "app/pages/destination_check.h"

#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/pages/mode_page.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "partitions/device_collection.h"
#include "platform/drive_letters.h"
#include "platform/log.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// ---------------------------------------------------------------------------------------------
// The machine's look-ups

// Unescapes the octal escapes (\040 for a blank) of a mount-table field.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool IsRemoteType(const std::string& type) {
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs",
                                        "9p", "afs", "ceph", "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2"};
  for (const char* remote : kRemote)
    if (type == remote) return true;
  return false;
}

DestinationMount MachineMountOf(const std::string& folder) {
  DestinationMount mount;
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    mount.error = errno;
    return mount;
  }
  mount.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    mount.error = errno;
    return mount;
  }
  char* real = ::realpath(folder.c_str(), nullptr);
  const std::string resolved = real != nullptr ? real : folder;
  std::free(real);
  // The mount of the folder: the entry with its device number, else the longest mount point
  // that contains it (file systems such as btrfs give their folders other numbers).
  std::ifstream table("/proc/self/mountinfo");
  std::string line, byDevice, byPrefix;
  size_t prefixLength = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    unsigned maj = 0, min = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &maj, &min) == 2 && makedev(maj, min) == st.st_dev) byDevice = type;
    point = UnescapeMountField(point);
    const bool inside = resolved == point || point == "/" ||
                        (resolved.size() > point.size() && resolved.compare(0, point.size(), point) == 0 &&
                         resolved[point.size()] == '/');
    if (inside && point.size() >= prefixLength) {
      prefixLength = point.size();
      byPrefix = type;
    }
  }
  mount.type = !byDevice.empty() ? byDevice : byPrefix;
  mount.remote = IsRemoteType(mount.type);
  return mount;
}

int MachineWriteTest(const std::string& folder) {
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  // A name nobody else uses, created exclusively: a file of the user's is never opened,
  // overwritten or removed by the test.
  int error = EEXIST;
  for (int attempt = 0; attempt < 1000 && error == EEXIST; ++attempt) {
    const std::string name = attempt == 0 ? base + "!t_1_e_s_2_3_t.tst"
                                          : base + "!t_1_e_s_2_3_t_" + std::to_string(::getpid()) + "_" +
                                                std::to_string(attempt) + ".tst";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = 0;
    if (::close(fd) != 0) error = errno;
    if (::unlink(name.c_str()) != 0 && error == 0) error = errno;
  }
  return error;
}

bool MachineFreeSpace(const std::string& folder, uint64_t* available) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return false;
  // What an ordinary user may write: the blocks kept for the superuser do not count.
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const uint64_t blocks = vfs.f_bavail;
  *available = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
  return true;
}

// The device numbers that hold a block device's data: itself, what it is built on (device
// mapper, md: its "slaves"), and for a loop device the file system of its backing file.
void CollectUnderlyingDevices(dev_t device, std::set<dev_t>& out, int depth = 0) {
  if (!out.insert(device).second || depth > 16) return;
  const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream backing(base + "/loop/backing_file");
  std::string file;
  if (std::getline(backing, file) && !file.empty()) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) out.insert(st.st_dev);
  }
  const std::string slaves = base + "/slaves";
  if (auto* dir = ::opendir(slaves.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
      std::ifstream dev("/sys/class/block/" + name + "/dev");
      unsigned maj = 0, min = 0;
      char colon = 0;
      if (dev >> maj >> colon >> min) CollectUnderlyingDevices(makedev(maj, min), out, depth + 1);
    }
  }
}

char MachineLetterOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("cannot stat the destination");
  std::set<dev_t> holders;
  CollectUnderlyingDevices(st.st_dev, holders);
  for (const platform::LetteredVolume& volume : platform::LoadVolumeTable()) {
    struct stat backing {};
    if (::stat(volume.path.c_str(), &backing) != 0) continue;
    // A volume on a block device is that device; a volume kept in an image file stands on the
    // file system that holds the image.
    const dev_t device = S_ISBLK(backing.st_mode) ? backing.st_rdev : backing.st_dev;
    if (holders.count(device) != 0) return volume.letter;
  }
  return 0;
}

std::mutex g_lookupsMutex;
DestinationLookups g_lookups;

DestinationLookups Lookups() {
  std::lock_guard<std::mutex> lock(g_lookupsMutex);
  DestinationLookups l = g_lookups;
  if (!l.mountOf) l.mountOf = MachineMountOf;
  if (!l.writeTest) l.writeTest = MachineWriteTest;
  if (!l.freeSpace) l.freeSpace = MachineFreeSpace;
  if (!l.letterOf) l.letterOf = MachineLetterOf;
  return l;
}

// The code an errno of a look-up on the destination gives.
int CodeOfError(int error) {
  switch (error) {
    case 0: return kDestinationOk;
    case ENOMEDIUM: return kDestinationNoDisk;
    case ENAMETOOLONG: return kDestinationTooLong;
    case ENOTDIR:
    case ELOOP:
    case EINVAL: return kDestinationInvalidName;
    case EACCES:
    case EPERM:
    case EROFS: return kDestinationNotWritable;
    default: return kDestinationNotReady;
  }
}

}  // namespace

DestinationLookups SetDestinationLookups(DestinationLookups lookups) {
  std::lock_guard<std::mutex> lock(g_lookupsMutex);
  std::swap(g_lookups, lookups);
  return lookups;
}

std::string ExistingFolderOf(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  while (true) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 || folder.size() <= 1) return folder.empty() ? "/" : folder;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    folder.resize(slash);
  }
}

int CheckDestinationPath(const QString& path) {
  const QByteArray bytes = path.toUtf8();
  if (bytes.size() > kMaxDestinationLength) return kDestinationTooLong;
  if (bytes.isEmpty()) return kDestinationEmpty;
  if (bytes.size() < 2 && bytes != "/") return kDestinationInvalidName;
  std::string copy(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (copy.back() != '/') copy += '/';
  // No component may start with a dot: ".", ".." and hidden folders are refused alike.
  if (copy.find("/.") != std::string::npos) return kDestinationInvalidName;
  if (copy.front() != '/') return kDestinationNotAbsolute;
  // The one character a Linux name cannot hold besides the separator.
  if (copy.find('\0') != std::string::npos) return kDestinationInvalidSymbol;

  const DestinationLookups lookups = Lookups();
  // The folder itself when it exists; otherwise the recovery will create it below the deepest
  // folder that does, and that one is tested.
  struct stat st {};
  std::string folder;
  if (::stat(copy.c_str(), &st) == 0) {
    folder = copy;
  } else if (errno == ENOENT) {
    folder = ExistingFolderOf(copy);
    // What is in the way may be a file rather than a folder.
    if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return kDestinationInvalidName;
  } else {
    return CodeOfError(errno);
  }
  const DestinationMount mount = lookups.mountOf(folder);
  if (mount.error != 0) return CodeOfError(mount.error);
  if (mount.readOnly || mount.type == "iso9660" || mount.type == "udf") return kDestinationNotWritable;
  if (mount.remote) DebugTrace("Destination on a network file system (%s)", mount.type.c_str());
  if (lookups.writeTest(folder) != 0) return kDestinationNotWritable;
  return kDestinationOk;
}

void ShowDestinationError(int code, QWidget* owner) {
  if (code == kDestinationOk) return;
  // The messages, one per answer of CheckDestinationPath.
  constexpr unsigned kStrNoDisk = 148;             // "No disk in the drive!"
  constexpr unsigned kStrNoSuchDrive = 149;        // "The specific drive does not exist!"
  constexpr unsigned kStrNotFormatted = 150;       // "The drive is not formatted!"
  constexpr unsigned kStrInvalidName = 151;        // "Invalid path name!"
  constexpr unsigned kStrRamDisk = 152;            // "The drive is a RAM disk!"
  constexpr unsigned kStrNotReady = 153;           // "The drive is not ready!"
  constexpr unsigned kStrNotWritable = 154;        // "The drive is not writable!"
  constexpr unsigned kStrNotAbsolute = 155;        // "Invalid path name!" (a path that is not absolute)
  constexpr unsigned kStrInvalidParameter = 156;   // "Invalid parameter!"
  constexpr unsigned kStrInvalidSymbol = 157;      // "Invalid symbol!"
  constexpr unsigned kStrPathTooLong = 158;        // "Path too long!"
  constexpr unsigned kStrNoFolder = 159;           // "Please select a folder to save the recovered files!"
  constexpr unsigned kStrUnknownError = 160;       // "Unknown error!"
  struct Message {
    unsigned text;
    ui::MessageIcon icon;
  };
  constexpr ui::MessageIcon kInfo = ui::MessageIcon::kInformation, kWarn = ui::MessageIcon::kExclamation;
  static const Message kMessages[] = {
      {0, kInfo},                      // kDestinationOk: never shown
      {kStrNoDisk, kInfo},             // kDestinationNoDisk
      {kStrNoSuchDrive, kInfo},        // kDestinationNoDrive
      {kStrNotFormatted, kInfo},       // kDestinationNotFormatted
      {kStrInvalidName, kWarn},        // kDestinationInvalidName
      {kStrRamDisk, kInfo},            // kDestinationRamDisk
      {kStrNotReady, kInfo},           // kDestinationNotReady
      {kStrNotWritable, kInfo},        // kDestinationNotWritable
      {kStrNotAbsolute, kWarn},        // kDestinationNotAbsolute
      {kStrInvalidParameter, kWarn},   // kDestinationInvalidParameter
      {kStrInvalidSymbol, kWarn},      // kDestinationInvalidSymbol
      {kStrPathTooLong, kInfo},        // kDestinationTooLong
      {kStrNoFolder, kInfo},           // kDestinationEmpty
  };
  const Message message =
      code > 0 && code <= kDestinationEmpty ? kMessages[code] : Message{kStrUnknownError, kWarn};
  ui::ShowMessage(owner, ui::LoadString(message.text), ui::MessageButtons::kOk, message.icon);
}

uint64_t DestinationFreeSpace(const QString& path) {
  const std::string text = path.trimmed().toStdString();
  if (text.empty() || text.front() != '/') return 0;
  uint64_t available = 0;
  if (!Lookups().freeSpace(ExistingFolderOf(text), &available)) {
    DebugTrace("get disk free info failed.\n");
    return 0;
  }
  return available;
}

char DestinationLetter(const std::string& path) {
  if (path.empty() || path.front() != '/') return 0;
  return Lookups().letterOf(ExistingFolderOf(path));
}

BOOL IsDestinationOnSource(const char* path) {
  if (path == nullptr || std::strlen(path) < 2) return FALSE;
  try {
    const char letter = DestinationLetter(path);
    if (letter == 0) return FALSE;
    const RecoveryMode mode = CRecoveryModeSelectController::GetInstance().GetModeValue();
    IWizardPageController* const source = ControllerOfPage(DevicePageOfMode(mode));
    return source != nullptr && source->IsLetterOnSource(letter) ? TRUE : FALSE;
  } catch (const std::exception& e) {
    // Not knowing is no reason to pass: the user is asked as for the source itself.
    LogError("IsDestinationOnSource: %s", e.what());
    return TRUE;
  } catch (...) {
    LogError("IsDestinationOnSource: unknown failure");
    return TRUE;
  }
}

uint64_t FileDataBytes(CFileNode* node, uint64_t sourceBytes) {
  IFileProperties* props = node != nullptr ? node->GetProperties() : nullptr;
  if (props == nullptr || (props->GetAttributes() & kFileAttributeDirectory)) return 0;
  const uint64_t size = props->GetSize();
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  if (!runs) return 0;
  constexpr uint64_t kResidentLimit = 65536;  // a value inside a file record is never larger
  if (runs->IsResident()) return std::min(size, kResidentLimit);
  uint64_t base = 0;
  int spc = 0;
  if (!node->GetClusterGeometry(&base, &spc) || spc <= 0) return 0;
  const uint64_t unit = static_cast<uint64_t>(spc) * 512;
  const bool ext2 = props->GetPropertiesKind() == kPropertiesExt2;
  uint64_t data = 0;
  for (size_t i = 0; i < runs->GetRunCount() && data < size; ++i) {
    const DataRun& run = runs->RunAt(i);
    if (run.start < 0 || (ext2 && run.start == 0)) continue;  // holes take no room
    const uint64_t bytes = run.length > (UINT64_MAX - data) / unit ? UINT64_MAX - data : run.length * unit;
    data += bytes;
  }
  const WORD attributes = props->GetAttributes();
  // A compression unit of one stored cluster can expand to sixteen.
  if (attributes & kFileAttributeCompressed) data = data > UINT64_MAX / 16 ? UINT64_MAX : data * 16;
  uint64_t bytes = std::min({size, data, sourceBytes});
  // An encrypted file's backup stream adds its header and key data to the ciphertext.
  if (attributes & kFileAttributeEncrypted) bytes += kResidentLimit;
  return bytes;
}

uint64_t CheckedDataBytes(CFileNode* root, uint64_t sourceBytes) {
  uint64_t total = 0;
  // Iterative: damaged trees come in any depth.
  CFileNode* node = root;
  while (node != nullptr) {
    IFileProperties* props = node->GetProperties();
    const bool unchecked = props != nullptr && props->GetCheckState() == kCheckUnchecked && node != root;
    if (props != nullptr && !(props->GetAttributes() & kFileAttributeDirectory) && !node->IsFileSystemNode() &&
        props->GetCheckState() == kCheckChecked) {
      const uint64_t bytes = FileDataBytes(node, sourceBytes);
      total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    }
    if (!unchecked && node->GetFirstChild() != nullptr) {
      node = node->GetFirstChild();
      continue;
    }
    while (node != nullptr && node != root && node->GetNextSibling() == nullptr) node = node->GetParent();
    if (node == nullptr || node == root) break;
    node = node->GetNextSibling();
  }
  return total;
}

}  // namespace app
