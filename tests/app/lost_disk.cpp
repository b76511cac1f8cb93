/*
 * Builds a disk image with known files in partitions that its table no longer lists. The payloads
 * come from a seeded generator, so a recovered file can be checked by generating its bytes again.
 * Command-line tools then make the file systems at fixed offsets, and the partition table is
 * written last.
 */
#include "app/lost_disk.h"

#include <filesystem>
#include <fstream>

#include "fat/fat_images.h"

namespace losttest {

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The multiplier is odd, so different seeds give different starting states even after the 32-bit
  // wrap.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly; the lowest
    // merely alternates.
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

std::string MakeLostDisk(const std::string& dir, const std::string& disk) {
  using fattest::Quote;
  const std::string root = dir + "/ext2root", ntfs = dir + "/ntfs.img", table = dir + "/table.sfdisk";
  const std::string fatFile = dir + "/FAT32DAT.BIN", ntfsFile = dir + "/ntfsdata.bin";
  std::filesystem::create_directories(root);
  // Each temporary stream closes at the end of its statement, so the data is on file before a
  // command reads it.
  std::ofstream(root + "/ext2data.bin", std::ios::binary) << Pattern(kLostFiles[0].size, kLostFiles[0].seed);
  std::ofstream(fatFile, std::ios::binary) << Pattern(kLostFiles[1].size, kLostFiles[1].seed);
  std::ofstream(ntfsFile, std::ios::binary) << Pattern(kLostFiles[2].size, kLostFiles[2].seed);
  std::ofstream(table) << "label: dos\nstart=" << kKept << ", size=16384, type=6\n";
  // Units differ by tool: mke2fs and mcopy take bytes (sector 63 is 32256), mkfs.fat --offset and
  // dd seek take sectors.
  const std::string steps[] = {
      "truncate -s " + std::to_string(kDiskSectors * 512) + " " + Quote(disk),
      // All four partitions in the table while they are made, as they once were.
      "mke2fs -q -F -t ext2 -L LOSTEXT2 -d " + Quote(root) + " -E offset=" + std::to_string(kExt2 * 512) + " " +
          Quote(disk) + " 6000",
      "mkfs.fat --invariant -F 32 -s 1 -n LOSTFAT32 --offset " + std::to_string(kFat32) + " " + Quote(disk) + " 38912",
      "mcopy -i " + Quote(disk + "@@" + std::to_string(kFat32 * 512)) + " " + Quote(fatFile) + " ::/FAT32DAT.BIN",
      "truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Quote(ntfs),
      "mkntfs -F -Q -q -s 512 -c 4096 -L LOSTNTFS -p " + std::to_string(kNtfs) + " " + Quote(ntfs),
      "ntfscp -f " + Quote(ntfs) + " " + Quote(ntfsFile) + " /ntfsdata.bin",
      "dd if=" + Quote(ntfs) + " of=" + Quote(disk) + " bs=512 seek=" + std::to_string(kNtfs) +
          " conv=notrunc status=none",
      "mkfs.fat --invariant -F 16 -s 1 -n KEPTFAT --offset " + std::to_string(kKept) + " " + Quote(disk) + " 8192",
      // The table now lists only the last one: the other three are lost.
      "sfdisk -q " + Quote(disk) + " <" + Quote(table),
  };
  for (const auto& step : steps)
    if (!fattest::Run(step)) return step;
  return {};
}

}  // namespace losttest
