// The judge of the damage sweeps: a volume whose every file's bytes are known is damaged in
// its metadata, a tree is built from it and every file of the tree is recovered; what came
// back must keep the rule that a file is counted whole only when every byte written is its
// own. A file may instead be listed with its reason, or be missing under a count the build
// said; it may never come back with other bytes unlisted, nor vanish unsaid.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_build_loss.h"
#include "output/recovery_test_util.h"
#include "output/recovery_writer.h"
#include "support/temp_dir.h"

namespace damagesweep {

using Bytes = std::vector<uint8_t>;

// One file the volume was made with.
struct Original {
  std::string path;  // as the recovery writes it below its folder ("DIR/A.BIN"; a deleted FAT
                     // file with the first letter its entry lost, "DIR/_.BIN" say)
  Bytes bytes;
  bool deleted = false;
  // False for a deleted file whose bytes may be gone without any metadata being wrong (a
  // cluster reused): it is then neither missed nor compared.
  bool judged = true;
  // A deleted file some of whose space a live file now holds: on a healthy volume it may be
  // listed for that (or, where its clusters were guessed, for the part it skipped), and for
  // nothing else.
  bool spaceReused = false;
};

// What one recovery of a whole tree gave.
struct Outcome {
  std::map<std::string, Bytes> files;                // by path below the folder made
  std::map<std::string, RecoverFailure> listed;      // the same paths, with their reasons
  TreeBuildLoss loss;                                // what the build said it lost
};

// Ticks every file of `root` and recovers the whole tree with the writer.
inline Outcome RecoverEverything(CFileSystemNode* root, IStorageDevice& device, const TreeBuildLoss& loss) {
  Outcome out;
  out.loss = loss;
  if (root == nullptr) return out;
  recoverytest::TickFiles(root, [](IFileProperties*) { return true; });
  testsupport::TempDir dest;
  CRecoverFolderTask task;
  char created[4096] = {};
  const BOOL ran = task.Run(nullptr, &device, root, dest.path().c_str(), created, sizeof created);
  if (!ran || created[0] == '\0') return out;  // nothing ticked: nothing written
  out.files = recoverytest::ReadTree(created);
  for (const FailedFile& f : task.GetFailedFiles())
    out.listed[std::filesystem::relative(f.path, created).string()] = f.reason;
  return out;
}

// The path below the folder that gathers what lost its folder, when `path` lies there,
// else empty: below "Lost Folders/<made-up name>/" (FAT: a folder whose own entry was lost
// comes back under a name of the build's making), or below "LostFiles<n>/" (NTFS: a file or
// folder whose parent record was not found comes back there by its own name).
inline std::string BelowLostFolder(const std::string& path) {
  static const std::string kLost = "Lost Folders/";
  if (path.rfind(kLost, 0) == 0) {
    const size_t slash = path.find('/', kLost.size());
    return slash == std::string::npos ? std::string{} : path.substr(slash + 1);
  }
  static const std::string kLostFiles = "LostFiles";
  if (path.rfind(kLostFiles, 0) == 0) {
    size_t digits = kLostFiles.size();
    while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9') ++digits;
    if (digits > kLostFiles.size() && digits < path.size() && path[digits] == '/') return path.substr(digits + 1);
  }
  return {};
}

// True when `full` is `tail` or ends in "/" + `tail`.
inline bool EndsWithPath(const std::string& full, const std::string& tail) {
  return full == tail ||
         (full.size() > tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0 &&
          full[full.size() - tail.size() - 1] == '/');
}

// Asserts the rule over every original. An original is found at its own path, or, when its
// folder was lost, at the end of a path under "Lost Folders" (by its name within the folder
// it was in, matched from the file's own name up). Every copy found that is not listed must
// be its bytes exactly; an original found nowhere must be covered by a count the build said.
// Returns the number of faults, for the caller's summary by damage kind.
inline int ExpectRuleHolds(const std::vector<Original>& originals, const Outcome& out, const std::string& label) {
  int faults = 0;
  const bool said = out.loss.Any();
  for (const Original& o : originals) {
    if (!o.judged) continue;
    std::vector<std::string> found;
    if (out.files.count(o.path) != 0) {
      found.push_back(o.path);
    } else {
      const std::string name = std::filesystem::path(o.path).filename().string();
      for (const auto& [path, bytes] : out.files) {
        const std::string below = BelowLostFolder(path);
        if (!below.empty() && (EndsWithPath(o.path, below) || EndsWithPath(below, name))) found.push_back(path);
      }
    }
    if (found.empty()) {
      if (!said) {
        ++faults;
        ADD_FAILURE() << label << ": " << (o.deleted ? "deleted " : "") << o.path
                      << " vanished and the build said no loss";
      }
      continue;
    }
    for (const std::string& path : found) {
      if (out.listed.count(path) != 0 || out.files.at(path) == o.bytes) continue;
      ++faults;
      ADD_FAILURE() << label << ": " << (o.deleted ? "deleted " : "") << o.path << " came back as " << path
                    << " with other bytes (" << out.files.at(path).size() << " of " << o.bytes.size()
                    << ") and was counted whole";
    }
  }
  return faults;
}

// Asserts the other half of the rule, for a volume that is healthy: the build said no loss,
// every live original is at its own path with its own bytes and is not listed, and a
// deleted original that came back is its own bytes unlisted, or is listed only because its
// space now belongs to another file (where the volume was made so). Returns the faults.
inline int ExpectQuiet(const std::vector<Original>& originals, const Outcome& out, const std::string& label) {
  int faults = 0;
  if (out.loss.Any()) {
    ++faults;
    ADD_FAILURE() << label << ": a healthy volume's build said a loss";
  }
  for (const Original& o : originals) {
    const auto file = out.files.find(o.path);
    const auto listed = out.listed.find(o.path);
    if (!o.deleted) {
      if (file == out.files.end()) {
        ++faults;
        ADD_FAILURE() << label << ": " << o.path << " is missing";
      } else if (file->second != o.bytes) {
        ++faults;
        ADD_FAILURE() << label << ": " << o.path << " came back with other bytes (" << file->second.size() << " of "
                      << o.bytes.size() << ")";
      }
      if (listed != out.listed.end()) {
        ++faults;
        ADD_FAILURE() << label << ": " << o.path << " is listed: " << RecoverFailureText(listed->second);
      }
      continue;
    }
    if (!o.judged || file == out.files.end()) continue;
    if (listed == out.listed.end()) {
      if (file->second != o.bytes) {
        ++faults;
        ADD_FAILURE() << label << ": deleted " << o.path << " came back with other bytes and was counted whole";
      }
    } else if (!(o.spaceReused && (listed->second == RecoverFailure::kSpaceReused ||
                                   listed->second == RecoverFailure::kReusedSpaceSkipped))) {
      ++faults;
      ADD_FAILURE() << label << ": deleted " << o.path << " is listed: " << RecoverFailureText(listed->second);
    }
  }
  return faults;
}

// The loss a build said, as one line for a failure message.
inline std::string Describe(const TreeBuildLoss& loss) {
  std::ostringstream s;
  s << "folder sectors " << loss.folderSectors << ", MFT records " << loss.mftRecords << ", folder chains "
    << loss.unsoundFolderChains << ", inode table sectors " << loss.inodeTableSectors
    << ", untrusted inode table sectors " << loss.untrustedInodeTableSectors << " (full scan "
    << loss.untrustedInodeTableSectorsScanned << "), unread features 0x" << std::hex << loss.unreadFeatures << std::dec
    << ", journals not replayed " << loss.unreplayedJournals << ", deleted folders read in part "
    << loss.cutDeletedFolders;
  return s.str();
}

}  // namespace damagesweep
