// What the command-line harnesses share: a recovery sink that only counts bytes, elapsed
// seconds, and the process's memory.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/tree_build_loss.h"
#include "output/recovery_writer.h"
#include "platform/raw_file.h"

namespace harness {

// VEMORANT_READ_FAULTS="OFFSET:LENGTH,..." (bytes of `image`) makes those reads of the image
// fail with EIO, as a failing disk's do. False, with a message, when it is set but not
// understood.
inline bool ApplyReadFaultsFromEnvironment(const char* image) {
  const char* text = std::getenv("VEMORANT_READ_FAULTS");
  if (!text) return true;
  std::vector<platform::ReadFault> faults;
  std::istringstream in(text);
  std::string item;
  bool understood = true;
  while (understood && std::getline(in, item, ',')) {
    unsigned long long offset = 0, length = 0;
    char rest = 0;
    understood = std::sscanf(item.c_str(), "%llu:%llu%c", &offset, &length, &rest) == 2;
    faults.push_back({offset, length});
  }
  if (understood && platform::SetReadFaults(image, faults)) return true;
  std::fprintf(stderr, "VEMORANT_READ_FAULTS=%s: not OFFSET:LENGTH,... or no such image\n", text);
  return false;
}

class ByteCounter : public IFileRecoverCallback {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int) override { return 0; }
  int AddBytes(uint64_t bytes) override { return written += bytes, 0; }
  int SubtractBytes(uint32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int Poll() override { return 0; }
  uint64_t written = 0;
};

// Prints every file the job did not recover whole with its reason, and why the job stopped
// early when it did, each line led by a label padded to `width`. True when the job recovered
// every file it was given: a harness then ends with 0.
inline bool ReportJob(const CRecoverFolderTask& task, int width) {
  for (const FailedFile& f : task.GetFailedFiles())
    std::printf("%-*s %s: %s\n", width, "failed", f.path.c_str(), RecoverFailureText(f.reason));
  if (task.GetStopReason() != RecoverFailure::kNone)
    std::printf("%-*s %s\n", width, "stopped", RecoverFailureText(task.GetStopReason()));
  return task.GetResult() == kRecoverOK && task.GetFailedCount() == 0;
}

// Prints the sector at which `device` stopped answering, led by a label padded to `width`;
// nothing while it answers. A run whose figures stop early is to say why.
inline void ReportStoppedAnswering(IStorageDevice& device, int width) {
  if (const std::optional<uint64_t> at = device.StoppedAnsweringAt())
    std::printf("%-*s at sector %llu: nothing more was read from it\n", width, "stopped answering",
                static_cast<unsigned long long>(*at));
}

// Prints what the tree builds could not read or trust of the file systems' own records, a
// line per kind that lost something, each led by a label padded to `width`.
inline void ReportBuildLoss(const TreeBuildLoss& loss, int width) {
  const auto line = [width](const char* label, uint64_t count, const char* what) {
    if (count != 0)
      std::printf("%-*s %llu %s\n", width, label, static_cast<unsigned long long>(count), what);
  };
  line("folder sectors", loss.folderSectors, "unreadable: the entries they held are missing");
  line("MFT records", loss.mftRecords, "unreadable: the files they held are missing or incomplete");
  line("folder chains", loss.unsoundFolderChains, "damaged: the entries past their sound part may be missing");
  line("deleted folders", loss.cutDeletedFolders,
       "read only in part: their other entries may be missing (a Complete Recovery finds them)");
  line("inode table sectors", loss.inodeTableSectors, "unreadable: the files of their inodes are missing");
  line("inode table sectors", loss.untrustedInodeTableSectors,
       "not holding the root folder where their descriptor says: not read as inodes");
  line("inode table sectors", loss.untrustedInodeTableSectorsScanned,
       "not holding the root folder where their descriptor says: not read as inodes (the other groups were)");
  line("Ext3 journals", loss.unreplayedJournals,
       "not replayed (on another device, or unreadable): the tree is the volume's from before its last changes");
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A field of /proc/self/status in KiB ("VmRSS:" resident, "VmHWM:" peak resident); -1
// when it cannot be read.
inline long StatusKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, length) == 0) value = std::atol(line + length + 1);
  std::fclose(f);
  return value;
}

// Processor time of every thread of the process so far, user and system. On a machine
// busy with other work the wall-clock figures wander; this one does much less.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace harness
