// The checks a destination folder passes before anything is recovered into it: its path, its
// file system (there, writable), whether it lies on the recovery's source, and whether the
// chosen files fit. What the checks ask of the machine goes through one replaceable set of
// look-ups, so every answer can be tested without mounting anything.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/wintypes.h"

class CFileNode;
class QWidget;

namespace app {

// The answers of CheckDestinationPath; each non-zero one has its message (ShowDestinationError).
enum DestinationCode : int {
  kDestinationOk = 0,
  kDestinationNoDisk = 1,
  kDestinationNoDrive = 2,
  kDestinationNotFormatted = 3,
  kDestinationInvalidName = 4,
  kDestinationRamDisk = 5,
  kDestinationNotReady = 6,
  kDestinationNotWritable = 7,
  kDestinationNotAbsolute = 8,
  kDestinationInvalidParameter = 9,
  kDestinationInvalidSymbol = 10,
  kDestinationTooLong = 11,
  kDestinationEmpty = 12,
};

// Longest destination accepted: a path the system takes, with room left for the folder and
// file names the recovery adds below it.
inline constexpr int kMaxDestinationLength = 4096 - 512;

// What the checks learn of the file system that holds a folder.
struct DestinationMount {
  int error = 0;         // errno of the look-up; 0 when it succeeded
  bool readOnly = false;
  bool remote = false;   // a network file system (nfs, cifs, sshfs, ...)
  std::string type;      // the file system's type, as the mount table names it
};

// The look-ups of the checks. A member left empty uses the machine's own.
struct DestinationLookups {
  // The file system holding the existing folder `folder`.
  std::function<DestinationMount(const std::string& folder)> mountOf;
  // Creates a file of a new, unique name in `folder` exclusively and removes it again;
  // 0 or the errno that stopped it. Never touches a file that was there.
  std::function<int(const std::string& folder)> writeTest;
  // The bytes an ordinary user may still write where `folder` lies; false when unknown.
  std::function<bool(const std::string& folder, uint64_t* available)> freeSpace;
  // The drive letter of the lettered volume whose file system holds `folder`, 0 when none.
  // It may throw; the question is then asked as if the folder were on the source.
  std::function<char(const std::string& folder)> letterOf;
};
// Puts look-ups in place for the checks and returns those that were there.
DestinationLookups SetDestinationLookups(DestinationLookups lookups);

// The path's form, its folder and the file system there, in the order of the codes' table:
// 0 when recovering into it can start.
int CheckDestinationPath(const QString& path);
// The message of a code, owned by `owner`; nothing for 0.
void ShowDestinationError(int code, QWidget* owner);
// The deepest folder of an absolute path that exists ("/" at worst): where the free space and
// the writability of a folder that the recovery will create are found.
std::string ExistingFolderOf(const std::string& path);
// Bytes the user may still write where `path` lies; 0 for an empty path or when unknown.
uint64_t DestinationFreeSpace(const QString& path);
// The drive letter of the volume that holds `path`'s folder through the look-ups; 0 when none.
char DestinationLetter(const std::string& path);

// TRUE when `path` lies on the source of the recovery under way (the chosen mode's device page
// answers for the drive letter that holds it), and also when that cannot be told (the caller then
// asks rather than passes). FALSE for paths of fewer than 2 characters.
BOOL IsDestinationOnSource(const char* path);

// Bytes a file will take on the destination: what its runs hold (holes excluded), never more
// than its size or than `sourceBytes`, the size of the source it is read from.
uint64_t FileDataBytes(CFileNode* node, uint64_t sourceBytes);
// The same summed over the ticked files below `root`.
uint64_t CheckedDataBytes(CFileNode* root, uint64_t sourceBytes);

}  // namespace app
