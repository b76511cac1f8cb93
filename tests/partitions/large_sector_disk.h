// An MBR disk of 4,096-byte logical sectors, as many USB enclosures and 4Kn drives give it: sfdisk
// writes its MBR and the EBRs of its extended partition through a loop device of that sector size
// (the tool takes a plain file as 512-byte sectors), and the volumes, made by mkfs.fat -S 4096 and
// mkntfs -s 4096 as files, are copied to their places. Needs root and loop devices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fat/fat_images.h"
#include "support/attached_loop.h"

namespace parttest {

// The disk's layout in its own 4,096-byte sectors: a primary partition, then an extended one to
// the disk's end holding two logical partitions.
inline constexpr uint64_t kLargeSectorBytes = 4096;
inline constexpr uint64_t kLargeDiskSectors = 4096;  // 16 MiB
inline constexpr uint64_t kLargePrimary = 64, kLargePrimarySectors = 448;
inline constexpr uint64_t kLargeExtended = 512, kLargeExtendedSectors = kLargeDiskSectors - kLargeExtended;
inline constexpr uint64_t kLargeLogical1 = 520, kLargeLogical1Sectors = 1528;
inline constexpr uint64_t kLargeLogical2 = 2056, kLargeLogical2Sectors = 2040;
// Where sfdisk puts the second EBR: the sector before the second logical partition.
inline constexpr uint64_t kLargeSecondEbr = kLargeLogical2 - 1;

// Writes the table into a new image at `image` and copies each volume image given (an empty path
// leaves its partition unformatted) to its partition. False with the reason in `why`.
inline bool MakeLargeSectorMbrDisk(const std::string& image, const std::string& primary, const std::string& logical1,
                                   const std::string& logical2, std::string* why) {
  using fattest::Quote;
  using fattest::Run;
  if (!Run("truncate -s " + std::to_string(kLargeDiskSectors * kLargeSectorBytes) + " " + Quote(image))) {
    *why = "truncate failed";
    return false;
  }
  {
    testsupport::AttachedLoop loop(image, "-b 4096");
    if (loop.path().empty()) {
      *why = "losetup could not attach the image with 4,096-byte sectors";
      return false;
    }
    const std::string script = image + ".sfdisk";
    std::ofstream(script) << "label: dos\nlabel-id: 0x4b4e4b4e\n"
                          << "start=" << kLargePrimary << ", size=" << kLargePrimarySectors << ", type=6\n"
                          << "start=" << kLargeExtended << ", size=" << kLargeExtendedSectors << ", type=5\n"
                          << "start=" << kLargeLogical1 << ", size=" << kLargeLogical1Sectors << ", type=6\n"
                          << "start=" << kLargeLogical2 << ", size=" << kLargeLogical2Sectors << ", type=7\n";
    if (!Run("sfdisk -q --no-reread " + Quote(loop.path()) + " <" + Quote(script))) {
      *why = "sfdisk could not write the table through " + loop.path();
      return false;
    }
  }
  const std::pair<const std::string*, uint64_t> volumes[] = {
      {&primary, kLargePrimary}, {&logical1, kLargeLogical1}, {&logical2, kLargeLogical2}};
  for (const auto& [volume, start] : volumes) {
    if (volume->empty()) continue;
    if (!Run("dd if=" + Quote(*volume) + " of=" + Quote(image) + " bs=4096 seek=" + std::to_string(start) +
             " conv=notrunc status=none")) {
      *why = "dd could not copy " + *volume;
      return false;
    }
  }
  return true;
}

// A FAT volume of 4,096-byte sectors filling `sectors` of them, made by mkfs.fat as a file.
inline bool MakeLargeSectorFat(const std::string& path, uint64_t sectors, const std::string& label) {
  return fattest::Run("mkfs.fat --invariant -S 4096 -s 1 -n " + fattest::Quote(label) + " -C " +
                      fattest::Quote(path) + " " + std::to_string(sectors * 4));
}

// An NTFS volume of 4,096-byte sectors and clusters filling `sectors` of them, made by mkntfs as
// a file (its hidden-sectors field names the partition's start).
inline bool MakeLargeSectorNtfs(const std::string& path, uint64_t sectors, uint64_t start, const std::string& label) {
  return fattest::Run("truncate -s " + std::to_string(sectors * kLargeSectorBytes) + " " + fattest::Quote(path)) &&
         fattest::Run("mkntfs -F -Q -q -s 4096 -c 4096 -L " + fattest::Quote(label) + " -p " + std::to_string(start) +
                      " " + fattest::Quote(path));
}

}  // namespace parttest
