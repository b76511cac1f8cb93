// bad-sector-reads [--megabytes N] [--delay MS] [--bad SECTOR] [--stretch SECTORS]: what a
// whole-device scan asks of a real block device with unreadable sectors. A loop device over the
// FUSE failing disk of the tests serves an image of N MiB (64 by default); the scan reads it in
// its chunks, first healthy, then with SECTORS sectors failing from SECTOR on (by default one,
// in the middle; 8192 for a stretch of 4 MiB), each read slowed by MS milliseconds. Prints, for
// both, the device reads the disk received, the failed ones, the most failed reads of one bad
// sector, and the time. Needs root and /dev/fuse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "devices/image_file_device.h"
#include "filetree/intelligent_search.h"
#include "support/failing_block_device.h"
#include "support/temp_dir.h"

namespace {

struct Run {
  testsupport::FailingBlockDevice::Stats stats;
  std::optional<uint64_t> stoppedAt;
  double seconds = 0;
  bool ok = false;
};

Run Scan(const std::string& image, unsigned delayMs, long long bad, unsigned stretch) {
  Run run;
  testsupport::FailingBlockDevice disk;
  const std::string why = disk.Start(image, VEMORANT_FAILING_DISK_SERVER);
  if (!why.empty()) {
    std::fprintf(stderr, "bad-sector-reads: cannot run here: %s\n", why.c_str());
    return run;
  }
  if (bad >= 0) {
    std::string lines;
    for (unsigned i = 0; i < stretch; ++i) lines += "bad " + std::to_string(static_cast<uint64_t>(bad) + i) + "\n";
    disk.Control(lines);
  }
  if (delayMs != 0) disk.Control("delay " + std::to_string(delayMs));
  CImageFileDevice device(disk.Path().c_str());
  CIntelligentSearchController search;
  search.SetDevice(&device);
  const auto start = std::chrono::steady_clock::now();
  search.RunSearch();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.stats = disk.Read();
  run.stoppedAt = device.StoppedAnsweringAt();
  run.ok = true;
  return run;
}

void Print(const char* what, const Run& run) {
  uint64_t most = 0;
  for (const auto& [sector, count] : run.stats.failedPerSector) most = std::max(most, count);
  std::printf("%-10s device reads %8llu  failed %6llu  most of one bad sector %3llu  %.2f s\n", what,
              static_cast<unsigned long long>(run.stats.reads), static_cast<unsigned long long>(run.stats.failed),
              static_cast<unsigned long long>(most), run.seconds);
  if (run.stoppedAt)
    std::printf("%-10s stopped answering at sector %llu: nothing more was read from it\n", what,
                static_cast<unsigned long long>(*run.stoppedAt));
}

}  // namespace

int main(int argc, char** argv) {
  unsigned megabytes = 64, delayMs = 0, stretch = 1;
  long long bad = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--delay") == 0) delayMs = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--bad") == 0) bad = std::atoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--stretch") == 0) stretch = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  if (megabytes == 0 || stretch == 0) return 2;
  if (bad < 0) bad = static_cast<long long>(megabytes) * 1024 + 1;  // the middle, off a chunk's edge
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13 + 7);
    for (unsigned m = 0; m < megabytes; ++m) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const Run healthy = Scan(image, delayMs, -1, 0);
  if (!healthy.ok) return 1;
  const Run failing = Scan(image, delayMs, bad, stretch);
  if (!failing.ok) return 1;
  std::printf("whole-device scan of %u MiB, %u ms a read, %u sectors from %lld unreadable\n", megabytes, delayMs,
              stretch, bad);
  Print("healthy", healthy);
  Print("failing", failing);
  return 0;
}
