// Partitioned disk images made by the real tools at test time: sfdisk and sgdisk write
// the tables, mkfs.fat --offset and mke2fs -E offset= format inside them, and mkntfs
// formats a file that dd copies in. Each image is made once per test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat/fat_images.h"
#include "support/temp_dir.h"

namespace parttest {

using fattest::Quote;
using fattest::Run;

// Where the file systems of the two images start, and their labels.
inline constexpr uint64_t kMbrSectors = 131072;  // 64 MiB
inline constexpr uint64_t kMbrFat16 = 63, kMbrNtfs = 16384, kMbrExt2 = 34816, kMbrFat32 = 53248;
inline constexpr uint64_t kMbrExtended = 32768;
inline constexpr uint64_t kGptSectors = 32768;  // 16 MiB
inline constexpr uint64_t kGptFat16 = 2048, kGptExt2 = 10240, kGptNtfs = 18432;
inline constexpr const char* kNtfsLabel = "Daten-\xC3\xBC";  // mkntfs stores it as UTF-16

class DiskImage {
 public:
  const std::string& path() const { return path_; }
  // The image's bytes, read once.
  const std::vector<uint8_t>& Bytes() const {
    if (bytes_.empty()) {
      std::ifstream in(path_, std::ios::binary | std::ios::ate);
      bytes_.resize(static_cast<size_t>(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    return bytes_;
  }

  // An MBR disk: FAT16 and NTFS primaries, an extended partition holding an Ext2 and a
  // FAT32 logical partition (large enough that mkfs.fat stores its size in the 32-bit
  // field, as on every real FAT32 volume).
  bool MakeMbr(std::string* why) {
    path_ = dir_ / "mbr.img";
    const std::string script = dir_ / "mbr.sfdisk";
    std::ofstream(script) << "label: dos\nlabel-id: 0x1234abcd\n"
                             "start=63, size=16321, type=6\n"
                             "start=16384, size=16384, type=7\n"
                             "start=32768, size=98304, type=5\n"
                             "start=34816, size=16384, type=83\n"
                             "start=53248, size=77824, type=b\n";
    return Step(why, "truncate -s 64M " + Quote(path_)) && Step(why, "sfdisk -q " + Quote(path_) + " <" + Quote(script)) &&
           Step(why, "mkfs.fat --invariant -F 16 -s 1 -n PRIMFAT --offset 63 " + Quote(path_) + " 8160") &&
           Step(why, "mke2fs -q -F -t ext2 -L LOGEXT2 -E offset=" + std::to_string(kMbrExt2 * 512) + " " +
                         Quote(path_) + " 8192") &&
           Step(why, "mkfs.fat --invariant -F 32 -s 1 -n LOGFAT32 --offset 53248 " + Quote(path_) + " 38912") &&
           AddNtfs(why, kMbrNtfs, "8M");
  }

  // A GPT disk: FAT16 in the first entry, Ext2 under the Linux file-system type, NTFS.
  bool MakeGpt(std::string* why) {
    path_ = dir_ / "gpt.img";
    return Step(why, "truncate -s 16M " + Quote(path_)) &&
           Step(why, "sgdisk -o -n 1:2048:+4M -t 1:0700 -n 2:0:+4M -t 2:8300 -n 3:0:+5M -t 3:0700 " + Quote(path_)) &&
           Step(why, "mkfs.fat --invariant -F 16 -s 1 -n GPTFAT --offset 2048 " + Quote(path_) + " 4096") &&
           Step(why, "mke2fs -q -F -t ext2 -L GPTEXT2 -E offset=" + std::to_string(kGptExt2 * 512) + " " +
                         Quote(path_) + " 4096") &&
           AddNtfs(why, kGptNtfs, "5M");
  }

 private:
  bool Step(std::string* why, const std::string& command) {
    if (Run(command)) return true;
    *why = "fixture command failed (tools from fdisk, gdisk, dosfstools, e2fsprogs, ntfs-3g): " + command;
    return false;
  }
  bool AddNtfs(std::string* why, uint64_t start, const std::string& size) {
    const std::string ntfs = dir_ / "ntfs.img";
    return Step(why, "truncate -s " + size + " " + Quote(ntfs)) &&
           Step(why, "mkntfs -F -Q -q -s 512 -c 4096 -L " + Quote(kNtfsLabel) + " -p " + std::to_string(start) + " " +
                         Quote(ntfs)) &&
           Step(why, "dd if=" + Quote(ntfs) + " of=" + Quote(path_) + " bs=512 seek=" + std::to_string(start) +
                         " conv=notrunc status=none");
  }

  testsupport::TempDir dir_;
  std::string path_;
  mutable std::vector<uint8_t> bytes_;
};

// The images every test of the program shares, removed at exit; null with the reason
// when a tool fails.
inline const DiskImage* SharedMbrImage(std::string* why) {
  static DiskImage image;
  static std::string reason;
  static const bool made = image.MakeMbr(&reason);
  *why = reason;
  return made ? &image : nullptr;
}
inline const DiskImage* SharedGptImage(std::string* why) {
  static DiskImage image;
  static std::string reason;
  static const bool made = image.MakeGpt(&reason);
  *why = reason;
  return made ? &image : nullptr;
}

}  // namespace parttest

#define DISK_IMAGE_OR_FAIL(var, maker)     \
  std::string var##_why;                   \
  const parttest::DiskImage* var = parttest::maker(&var##_why); \
  if (!var) FAIL() << var##_why
