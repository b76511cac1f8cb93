// bad-sectors-vs-ddrescue [--megabytes N] [--every MIB] [--count K] [--delay MS] [--pairs P]:
// Complete Recovery's whole-device scan against `ddrescue -n -d` on the same failing block
// device. A FAT32 volume of N MiB (256 by default, made by mkfs.fat and filled by mcopy) is served
// by the FUSE failing disk of the tests behind a read-only loop device, with K sectors (60)
// unreadable, one every MIB MiB (4); each read can be slowed by MS milliseconds. The scan (the
// NTFS, FAT, Ext2 and carving controllers over the device, read directly) and ddrescue (copying
// to a file beside the image, with a fresh map each time) take turns P times (3), each starting
// with the disk's counts at zero. Prints, for each run, the device reads the disk received, those
// of one sector, the failed ones, the most failed reads of one bad sector and the time, then the
// medians and their ratio. Needs root, /dev/fuse, mtools, dosfstools and ddrescue (gddrescue).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/intelligent_search.h"
#include "ntfs/ntfs_search_controller.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/failing_block_device.h"
#include "support/temp_dir.h"

namespace {

struct Run {
  uint64_t reads = 0;
  uint64_t singles = 0;
  uint64_t failed = 0;
  uint64_t most = 0;
  double seconds = 0;
};

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

Run Take(const testsupport::FailingBlockDevice& disk, double seconds) {
  const testsupport::FailingBlockDevice::Stats stats = disk.Read();
  Run run;
  run.reads = stats.reads;
  run.singles = stats.singleReads;
  run.failed = stats.failed;
  for (const auto& [sector, count] : stats.failedPerSector) run.most = std::max(run.most, count);
  run.seconds = seconds;
  return run;
}

Run Scan(testsupport::FailingBlockDevice& disk) {
  disk.Control("reset");
  CImageFileDevice device(disk.Path().c_str());
  CNTFSSearchController ntfs;
  CFATSearchController fat;
  CEXT2SearchController ext2;
  CRAWSearchController raw;
  std::list<IFileSystemSearchController*> controllers{&ntfs, &fat, &ext2, &raw};
  CRawFileInfoList carved;
  SetSearchResultSink(controllers, &carved);
  CIntelligentSearchController search;
  search.SetDevice(&device);
  for (auto* c : controllers) search.AddSearchController(c);
  const auto start = std::chrono::steady_clock::now();
  search.RunSearch();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Take(disk, seconds);
}

Run Ddrescue(testsupport::FailingBlockDevice& disk, const std::string& dir) {
  const std::string out = dir + "/ddrescue.out", map = dir + "/ddrescue.map";
  std::remove(out.c_str());
  std::remove(map.c_str());
  disk.Control("reset");
  const auto start = std::chrono::steady_clock::now();
  if (!Sh("ddrescue -q -n -d " + disk.Path() + " " + out + " " + map + " >/dev/null 2>&1"))
    std::fprintf(stderr, "bad-sectors-vs-ddrescue: ddrescue failed\n");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Take(disk, seconds);
}

void Print(const char* what, const Run& run) {
  std::printf("%-9s device reads %7llu  of one sector %7llu  failed %5llu  most of one bad sector %2llu  %6.2f s\n",
              what, static_cast<unsigned long long>(run.reads), static_cast<unsigned long long>(run.singles),
              static_cast<unsigned long long>(run.failed), static_cast<unsigned long long>(run.most), run.seconds);
}

Run Median(std::vector<Run> runs) {
  auto mid = [&](auto key) {
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return key(a) < key(b); });
    return runs[runs.size() / 2];
  };
  Run m;
  m.reads = mid([](const Run& r) { return r.reads; }).reads;
  m.singles = mid([](const Run& r) { return r.singles; }).singles;
  m.failed = mid([](const Run& r) { return r.failed; }).failed;
  m.most = mid([](const Run& r) { return r.most; }).most;
  m.seconds = mid([](const Run& r) { return r.seconds; }).seconds;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned megabytes = 256, every = 4, count = 60, delayMs = 0, pairs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const unsigned v = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = v;
    else if (std::strcmp(argv[i], "--every") == 0) every = v;
    else if (std::strcmp(argv[i], "--count") == 0) count = v;
    else if (std::strcmp(argv[i], "--delay") == 0) delayMs = v;
    else if (std::strcmp(argv[i], "--pairs") == 0) pairs = v;
  }
  if (megabytes < 64 || every == 0 || pairs == 0 || uint64_t{every} * count >= megabytes) {
    std::fprintf(stderr, "bad-sectors-vs-ddrescue: the bad sectors must lie inside at least 64 MiB\n");
    return 2;
  }
  GetAdvanceSettings()->bRecoverRawFiles = TRUE;
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  // A FAT32 volume about half full of files of several kinds and sizes.
  const std::string files = dir / "files";
  const unsigned fileCount = std::max(5u, megabytes * 40 / 256);
  std::string make = "mkdir -p " + files + " && mkfs.fat -F 32 -C " + image + " " + std::to_string(megabytes * 1024) +
                     " >/dev/null && for i in $(seq 1 " + std::to_string(fileCount) + "); do head -c $((i * " +
                     std::to_string(150000 * 40 / fileCount) + ")) /dev/urandom > " + files +
                     "/data$i.bin; seq 1 $((i * 2000)) > " + files + "/text$i.txt; done && mcopy -s -i " + image + " " +
                     files + "/* ::/";
  if (!Sh(make)) {
    std::fprintf(stderr, "bad-sectors-vs-ddrescue: could not make the FAT32 volume (mkfs.fat, mtools)\n");
    return 1;
  }
  testsupport::FailingBlockDevice disk;
  const std::string why = disk.Start(image, VEMORANT_FAILING_DISK_SERVER);
  if (!why.empty()) {
    std::fprintf(stderr, "bad-sectors-vs-ddrescue: cannot run here: %s\n", why.c_str());
    return 1;
  }
  std::string bad;
  for (unsigned i = 1; i <= count; ++i) bad += "bad " + std::to_string(uint64_t{i} * every * 2048 + 1234) + "\n";
  disk.Control(bad);
  if (delayMs != 0) disk.Control("delay " + std::to_string(delayMs));
  std::printf("%u MiB FAT32, %u bad sectors one every %u MiB, %u ms a read\n", megabytes, count, every, delayMs);
  std::vector<Run> scans, rescues;
  for (unsigned p = 0; p < pairs; ++p) {
    // Turns alternate, so that neither always runs on the warmer machine.
    if (p % 2 == 0) {
      scans.push_back(Scan(disk));
      Print("scan", scans.back());
      rescues.push_back(Ddrescue(disk, dir.path()));
      Print("ddrescue", rescues.back());
    } else {
      rescues.push_back(Ddrescue(disk, dir.path()));
      Print("ddrescue", rescues.back());
      scans.push_back(Scan(disk));
      Print("scan", scans.back());
    }
  }
  const Run scan = Median(scans), rescue = Median(rescues);
  std::printf("medians of %u pairs:\n", pairs);
  Print("scan", scan);
  Print("ddrescue", rescue);
  std::printf("scan / ddrescue: device reads %.2fx, time %.2fx\n",
              rescue.reads != 0 ? static_cast<double>(scan.reads) / static_cast<double>(rescue.reads) : 0.0,
              rescue.seconds > 0 ? scan.seconds / rescue.seconds : 0.0);
  return 0;
}
