#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "devices/disk_device.h"
#include "partitions/disk_images.h"
#include "partitions/drive_letters.h"
#include "partitions/partition_table.h"
#include "platform/endian.h"
#include "support/memory_device.h"

namespace {

using parttest::DiskImage;

struct Expected {
  uint64_t start;
  uint64_t count;
  int type;
  std::string label;
  char letter;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? (void)::setenv(name_, old_.c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

void ExpectRecords(const BasicPartitionList& got, const std::vector<Expected>& want, IStorageDevice& disk) {
  ASSERT_EQ(got.size(), want.size());
  auto it = got.begin();
  for (const auto& w : want) {
    const BasicPartitionInfo& r = **it++;
    SCOPED_TRACE("partition at " + std::to_string(w.start));
    EXPECT_EQ(r.startSector, w.start);
    EXPECT_EQ(r.sectorCount, w.count);
    EXPECT_EQ(r.fileSystemType, w.type);
    EXPECT_EQ(std::string(r.label), w.label);
    EXPECT_EQ(r.driveLetter, w.letter);
    ASSERT_NE(r.device, nullptr);
    EXPECT_EQ(r.device->GetSectorCount(), w.count);
    // The window starts at the partition: its sector 0 is the disk's start sector.
    std::vector<uint8_t> a(512), b(512);
    ASSERT_TRUE(r.device->ReadSectors(a.data(), 0, 1));
    ASSERT_TRUE(disk.ReadSectors(b.data(), w.start, 1));
    EXPECT_EQ(a, b);
  }
}

std::string At(const DiskImage& image, uint64_t sector) {
  return image.path() + "@" + std::to_string(sector * 512);
}

TEST(PartitionTable, MbrWithExtendedPartitionGivesEveryVolumeWithItsLetter) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  ScopedEnv disks("VEMORANT_DISKS", image->path());
  ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + At(*image, parttest::kMbrFat16) + ":G=" + At(*image, parttest::kMbrExt2));
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  BasicPartitionList out;
  EXPECT_EQ(AnalyzePartitionTable(&disk, out), 4);
  AssignDriveLetters(&disk, out);
  ExpectRecords(out,
                {{parttest::kMbrFat16, 16320, FS_FAT16, "PRIMFAT", 'C'},
                 {parttest::kMbrNtfs, 16383, FS_NTFS, parttest::kNtfsLabel, 0},
                 {parttest::kMbrExt2, 16384, FS_EXT2, "LOGEXT2", 'G'},
                 {parttest::kMbrFat32, 77824, FS_FAT32, "LOGFAT32", 0}},
                disk);
}

TEST(PartitionTable, GptReadsEveryEntryFromTheFirstWithAnyType) {
  DISK_IMAGE_OR_FAIL(image, SharedGptImage);
  ScopedEnv disks("VEMORANT_DISKS", image->path());
  ScopedEnv volumes("VEMORANT_VOLUMES", "D=" + At(*image, parttest::kGptNtfs) + "+5242880");
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  BasicPartitionList out;
  EXPECT_EQ(AnalyzePartitionTable(&disk, out), 3);
  AssignDriveLetters(&disk, out);
  ExpectRecords(out,
                {{parttest::kGptFat16, 8192, FS_FAT16, "GPTFAT", 0},
                 {parttest::kGptExt2, 8192, FS_EXT2, "GPTEXT2", 0},
                 {parttest::kGptNtfs, 10239, FS_NTFS, parttest::kNtfsLabel, 'D'}},
                disk);
  // The Ext2 partition carries the Linux file-system type, which older lists lack.
  const auto bytes = image->Bytes();
  EXPECT_EQ(FormatGuidText(bytes.data() + 2 * 512 + 128), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
  EXPECT_TRUE(IsKnownGptPartitionType("0FC63DAF-8483-4772-8E79-3D69D8477DE4"));
  EXPECT_FALSE(IsKnownGptPartitionType("00000000-0000-0000-0000-000000000000"));
}

std::vector<uint64_t> Starts(const BasicPartitionList& list) {
  std::vector<uint64_t> s;
  for (const auto& r : list) s.push_back(r->startSector);
  return s;
}

// Byte offset of field `field` (8 first sector, 12 count, 0 status, 4 type) of entry
// `entry` of the table sector at `sector`.
size_t EntryField(uint64_t sector, int entry, int field) { return sector * 512 + 446 + entry * 16 + field; }

TEST(PartitionTable, DamagedMbrAndEbrChainsEndWithWhatTheyHold) {
  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  const auto original = image->Bytes();
  // The second EBR, as sfdisk placed it: the first EBR's link, counted from the
  // extended partition's start.
  const uint64_t ebr1 = parttest::kMbrExtended;
  const uint64_t ebr2 = ebr1 + platform::LoadLE32(&original[EntryField(ebr1, 1, 8)]);
  ASSERT_EQ(original[EntryField(ebr1, 1, 4)], 0x05);

  struct Field {
    size_t offset;
    uint32_t value;
    int width;
  };
  struct Patch {
    const char* what;
    std::vector<Field> fields;
    std::vector<uint64_t> starts;
  };
  const std::vector<uint64_t> all = {parttest::kMbrFat16, parttest::kMbrNtfs, parttest::kMbrExt2, parttest::kMbrFat32};
  const std::vector<uint64_t> primaries = {parttest::kMbrFat16, parttest::kMbrNtfs};
  const std::vector<uint64_t> firstLogical = {parttest::kMbrFat16, parttest::kMbrNtfs, parttest::kMbrExt2};
  const uint32_t ebr2Link = static_cast<uint32_t>(ebr2 - ebr1);
  const Patch patches[] = {
      {"first EBR links to itself", {{EntryField(ebr1, 1, 8), 0, 4}}, firstLogical},
      {"second EBR links back to the first", {{EntryField(ebr2, 1, 4), 0x05, 1}}, all},
      {"second EBR links to itself", {{EntryField(ebr2, 1, 4), 0x0F, 1}, {EntryField(ebr2, 1, 8), ebr2Link, 4}}, all},
      {"link past the extended partition", {{EntryField(ebr1, 1, 8), 98304, 4}}, firstLogical},
      {"bad status byte in the MBR", {{EntryField(0, 2, 0), 0x12, 1}}, {}},
      {"bad status byte in the second EBR", {{EntryField(ebr2, 0, 0), 0x01, 1}}, firstLogical},
      {"no signature on the first EBR", {{ebr1 * 512 + 510, 0, 1}}, primaries},
      {"dynamic disk entry", {{EntryField(0, 3, 4), 0x42, 1}}, {}},
  };
  for (const auto& p : patches) {
    SCOPED_TRACE(p.what);
    auto bytes = original;
    for (const auto& f : p.fields)
      for (int i = 0; i < f.width; ++i) bytes[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
    testsupport::MemoryDevice disk(std::move(bytes));
    BasicPartitionList out;
    const int n = AnalyzePartitionTable(&disk, out);
    EXPECT_EQ(Starts(out), p.starts);
    EXPECT_EQ(n, static_cast<int>(p.starts.size()));
  }
}

// Each record as "start+count TYPE", with how it lies against the disk's end; a window that
// does not hold what the record says is named too.
std::string Summary(const BasicPartitionList& list) {
  std::string s;
  for (const auto& r : list) {
    if (!s.empty()) s += "; ";
    s += std::to_string(r->startSector) + "+" + std::to_string(r->sectorCount) + " " +
         GetFileSystemTypeName(r->fileSystemType);
    if (r->extent == PartitionExtent::kCutAtDiskEnd) s += " cut from " + std::to_string(r->tableSectorCount);
    if (r->extent == PartitionExtent::kPastDiskEnd) s += " past the end";
    if (!r->device || r->device->GetSectorCount() != r->sectorCount) s += " (window of another size)";
  }
  return s;
}

std::string Analyze(std::vector<uint8_t> bytes) {
  testsupport::MemoryDevice disk(std::move(bytes));
  BasicPartitionList out;
  AnalyzePartitionTable(&disk, out);
  return Summary(out);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each disk after its command ran on it as a file (its name in place of "%"). The commands
// run at once: sgdisk waits a second for the kernel after each change it writes.
std::vector<std::vector<uint8_t>> AfterTools(const std::vector<std::pair<std::vector<uint8_t>, std::string>>& jobs) {
  testsupport::TempDir dir;
  std::string line;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string path = dir / ("disk" + std::to_string(i) + ".img");
    WriteBytes(path, jobs[i].first);
    std::string command = jobs[i].second;
    command.replace(command.find('%'), 1, parttest::Quote(path));
    line += "(" + command + " >/dev/null 2>&1 && touch " + parttest::Quote(path + ".done") + ") & ";
  }
  EXPECT_TRUE(parttest::Run(line + "wait"));
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string path = dir / ("disk" + std::to_string(i) + ".img");
    EXPECT_TRUE(std::ifstream(path + ".done").good()) << "fixture command failed: " << jobs[i].second;
    out.push_back(ReadBytes(path));
  }
  return out;
}

// Seals the primary GPT again after its array was edited: the array's CRC, then the header's.
// `block` is the disk's logical sector size, which places the header and counts the array's LBA.
void ResealPrimaryGpt(std::vector<uint8_t>& bytes, size_t block = 512) {
  uint8_t* header = &bytes[block];
  const uint64_t array = platform::LoadLE64(header + 72);
  const uint32_t arrayBytes = platform::LoadLE32(header + 80) * platform::LoadLE32(header + 84);
  platform::StoreLE<uint32_t>(header + 88, static_cast<uint32_t>(crc32(0, &bytes[array * block], arrayBytes)));
  const uint32_t size = platform::LoadLE32(header + 12);
  platform::StoreLE<uint32_t>(header + 16, 0);
  platform::StoreLE<uint32_t>(header + 16, static_cast<uint32_t>(crc32(0, header, size)));
}

TEST(PartitionTable, GptIsReadFromItsHeaderTheBackupOrTheUsualPlace) {
  DISK_IMAGE_OR_FAIL(gpt, SharedGptImage);
  DISK_IMAGE_OR_FAIL(mbr, SharedMbrImage);
  const std::vector<uint8_t>& original = gpt->Bytes();
  const uint64_t last = parttest::kGptSectors - 1;
  auto damaged = [](std::vector<uint8_t> bytes, std::initializer_list<uint64_t> headers) {
    for (uint64_t sector : headers) bytes[sector * 512 + 40] ^= 0x01;  // first usable LBA: the CRC fails
    return bytes;
  };
  auto wiped = [](std::vector<uint8_t> bytes, uint64_t first, uint64_t count) {
    std::fill(bytes.begin() + first * 512, bytes.begin() + (first + count) * 512, 0);
    return bytes;
  };
  auto cut = [](const std::vector<uint8_t>& bytes, uint64_t sectors) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + sectors * 512);
  };
  // The same partitions in a table made anew with its entry array at sector 64 (the space of
  // the old table is cleared first, as on a disk that never had one), and hybrid MBRs as sgdisk
  // writes them, the protective entry in slot 0, 1, 2 and 3.
  const std::string layout = " -n 1:2048:+4M -t 1:0700 -n 2:0:+4M -t 2:8300 -n 3:0:+5M -t 3:0700 %";
  const char* hybrids[] = {"1:2:3", "1:EE", "1:2:EE", "1:2:3:EE"};
  std::vector<std::pair<std::vector<uint8_t>, std::string>> jobs = {
      {wiped(wiped(original, 0, 2048), parttest::kGptSectors - 33, 33), "sgdisk -o -j 64" + layout}};
  for (const char* hybrid : hybrids) jobs.push_back({original, std::string("sgdisk -h ") + hybrid + " %"});
  const std::vector<std::vector<uint8_t>> made = AfterTools(jobs);
  const std::vector<uint8_t>& moved = made[0];
  ASSERT_EQ(platform::LoadLE64(&moved[512 + 72]), 64u);

  const std::string whole = "2048+8192 FAT16; 10240+8192 EXT2; 18432+10239 NTFS";
  struct Row {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string want;
  };
  std::vector<Row> rows = {
      {"array at sector 2", original, whole},
      {"array at sector 64", moved, whole},
      {"primary header and array wiped: the backup", wiped(original, 1, 33), whole},
      {"array at sector 64, primary header damaged: the backup", damaged(moved, {1}), whole},
      {"both headers damaged: the array at sector 2", damaged(original, {1, last}), whole},
      {"both headers damaged, array at sector 64: nothing", damaged(moved, {1, last}), ""},
      {"image cut inside its last partition", cut(original, parttest::kGptNtfs + 5000),
       "2048+8192 FAT16; 10240+8192 EXT2; 18432+5000 NTFS cut from 10240"},
      {"image cut where its last partition starts", cut(original, parttest::kGptNtfs),
       "2048+8192 FAT16; 10240+8192 EXT2; 18432+0 UNKNOWN past the end"},
      {"MBR image cut inside its last partition", cut(mbr->Bytes(), parttest::kMbrFat32 + 20000),
       "63+16320 FAT16; 16384+16383 NTFS; 34816+16384 EXT2; 53248+20000 FAT32 cut from 77824"},
  };
  for (size_t i = 0; i < std::size(hybrids); ++i) {
    // Only sector 0 differs: the rest is the disk as it was.
    std::vector<uint8_t> bytes = original;
    std::copy(made[i + 1].begin(), made[i + 1].begin() + 512, bytes.begin());
    EXPECT_EQ(bytes, made[i + 1]) << hybrids[i];
    rows.push_back({std::string("hybrid MBR ") + hybrids[i], bytes, whole});
  }
  for (const Row& row : rows) EXPECT_EQ(Analyze(row.bytes), row.want) << row.what;
}

TEST(PartitionTable, DamagedGptEntriesAreRefusedOrSaid) {
  DISK_IMAGE_OR_FAIL(image, SharedGptImage);
  const auto original = image->Bytes();
  const size_t entry1 = 2 * 512 + 128;  // the Ext2 partition
  struct Patch {
    const char* what;
    uint64_t first, last;
    std::string want;
  };
  // The Ext2 volume ends on the disk although its entry runs past it: it is whole.
  const std::string ext2Whole = "2048+8192 FAT16; 10240+8192 EXT2; 18432+10239 NTFS";
  const std::string without = "2048+8192 FAT16; 18432+10239 NTFS";
  const Patch patches[] = {
      {"last LBA is the disk size", parttest::kGptExt2, parttest::kGptSectors, ext2Whole},
      {"huge last LBA", parttest::kGptExt2, UINT64_MAX, ext2Whole},
      {"first LBA inside the table", 1, 100, without},
      {"first after last", 9000, 8999, without},
      {"wrapping range", UINT64_MAX - 10, UINT64_MAX,
       "2048+8192 FAT16; 18446744073709551605+0 UNKNOWN past the end; 18432+10239 NTFS"},
  };
  for (const auto& p : patches) {
    auto bytes = original;
    platform::StoreLE<uint64_t>(&bytes[entry1 + 32], p.first);
    platform::StoreLE<uint64_t>(&bytes[entry1 + 40], p.last);
    ResealPrimaryGpt(bytes);
    EXPECT_EQ(Analyze(std::move(bytes)), p.want) << p.what;
  }
}

// The shared GPT disk as a disk of 4,096-byte sectors would hold it: its header moved to byte
// 4,096 and its array to byte 8,192, each entry's LBAs counted in such sectors. The volumes
// stay where they are, their offsets being multiples of 4,096.
std::vector<uint8_t> AsDiskOf4096ByteSectors(std::vector<uint8_t> bytes) {
  constexpr size_t kBlock = 4096, kArray = 2 * 512, kEntries = 128 * 128;
  std::vector<uint8_t> entries(bytes.begin() + kArray, bytes.begin() + kArray + kEntries);
  std::vector<uint8_t> header(bytes.begin() + 512, bytes.begin() + 1024);
  std::fill(bytes.begin() + 512, bytes.begin() + 2 * kBlock + kEntries, 0);
  for (size_t at = 0; at < kEntries; at += 128) {
    if (std::all_of(entries.begin() + at, entries.begin() + at + 16, [](uint8_t b) { return b == 0; })) continue;
    const uint64_t first = platform::LoadLE64(&entries[at + 32]), last = platform::LoadLE64(&entries[at + 40]);
    platform::StoreLE<uint64_t>(&entries[at + 32], first / 8);
    platform::StoreLE<uint64_t>(&entries[at + 40], (last + 1) / 8 - 1);
  }
  std::copy(entries.begin(), entries.end(), bytes.begin() + 2 * kBlock);
  const uint64_t blocks = bytes.size() / kBlock;
  platform::StoreLE<uint64_t>(&header[24], 1);
  platform::StoreLE<uint64_t>(&header[32], blocks - 1);
  platform::StoreLE<uint64_t>(&header[40], 6);
  platform::StoreLE<uint64_t>(&header[48], blocks - 6);
  platform::StoreLE<uint64_t>(&header[72], 2);
  std::copy(header.begin(), header.end(), bytes.begin() + kBlock);
  ResealPrimaryGpt(bytes, kBlock);
  return bytes;
}

// A table whose entries all name one volume (as a damaged or crafted array may, up to 8,192
// of them) lists each entry, but the volume's probes read it once: what they read of a volume
// may be long, and it would be read again for every entry. So on a disk of 512-byte sectors
// and on one of 4,096-byte sectors, whose table is read in those sectors.
TEST(PartitionTable, GptEntriesOfOneVolumeProbeItOnce) {
  DISK_IMAGE_OR_FAIL(image, SharedGptImage);
  struct Case {
    const char* what;
    size_t block;
    int (*analyze)(IStorageDevice*, BasicPartitionList&);
  };
  const Case cases[] = {{"512-byte sectors", 512, AnalyzePartitionTable},
                        {"4,096-byte sectors", 4096, AnalyzeForeignSectorPartitionTable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto readsInsideExt2 = [&c](std::vector<uint8_t> bytes, BasicPartitionList* out) {
      testsupport::MemoryDevice disk(std::move(bytes));
      c.analyze(&disk, *out);
      uint64_t sectors = 0;
      for (const auto& [first, count] : disk.Reads())
        if (first >= parttest::kGptExt2 && first < parttest::kGptNtfs) sectors += count;
      return sectors;
    };
    auto bytes = image->Bytes();
    if (c.block == 4096) bytes = AsDiskOf4096ByteSectors(std::move(bytes));
    BasicPartitionList once;
    const uint64_t single = readsInsideExt2(bytes, &once);
    ASSERT_GT(single, 0u);

    const size_t array = 2 * c.block, ext2Entry = array + 128;
    for (size_t i = 3; i < 128; ++i)
      std::copy(bytes.begin() + ext2Entry, bytes.begin() + ext2Entry + 128, bytes.begin() + array + i * 128);
    ResealPrimaryGpt(bytes, c.block);
    BasicPartitionList many;
    EXPECT_EQ(readsInsideExt2(std::move(bytes), &many), single);
    ASSERT_EQ(many.size(), 128u);
    size_t ext2 = 0;
    for (const auto& r : many) {
      if (r->startSector != parttest::kGptExt2) continue;
      ++ext2;
      EXPECT_EQ(r->fileSystemType, FS_EXT2);
      EXPECT_EQ(r->sectorCount, 8192u);
      EXPECT_STREQ(r->label, "GPTEXT2");
    }
    EXPECT_EQ(ext2, 126u);
  }
}

void PutEntry(std::vector<uint8_t>& bytes, uint64_t sector, int entry, uint8_t type, uint32_t first, uint32_t count) {
  const size_t at = EntryField(sector, entry, 0);
  bytes[at + 4] = type;
  platform::StoreLE<uint32_t>(&bytes[at + 8], first);
  platform::StoreLE<uint32_t>(&bytes[at + 12], count);
  bytes[sector * 512 + 510] = 0x55;
  bytes[sector * 512 + 511] = 0xAA;
}

TEST(PartitionTable, EntriesAreCutAtTheDiskEndAndAnEndlessChainStops) {
  // Hand-made tables: no tool writes entries past the disk or 300 chained EBRs.
  std::vector<uint8_t> bytes(4096 * 512);
  PutEntry(bytes, 0, 0, 0x83, 100, 1000000);  // reaches past the end
  PutEntry(bytes, 0, 1, 0x83, 5000, 10);      // starts past the end
  PutEntry(bytes, 0, 2, 0x0F, 1000, 3000);
  // 300 EBRs, each with one partition and a link to the next.
  for (uint32_t i = 0; i < 300; ++i) {
    const uint64_t ebr = 1000 + 2 * i;
    PutEntry(bytes, ebr, 0, 0x83, 1, 1);
    PutEntry(bytes, ebr, 1, 0x05, 2 * (i + 1), 2);
  }
  testsupport::MemoryDevice disk(std::move(bytes));
  BasicPartitionList out;
  AnalyzePartitionTable(&disk, out);
  ASSERT_GE(out.size(), 2u);
  BasicPartitionList firstTwo;
  for (int i = 0; i < 2; ++i) firstTwo.push_back(std::move(out.front())), out.pop_front();
  EXPECT_EQ(Summary(firstTwo), "100+3996 UNKNOWN cut from 1000000; 5000+0 UNKNOWN past the end");
  EXPECT_EQ(out.size(), 256u);
}

TEST(PartitionTable, UnpartitionedFatDiskIsOneVolume) {
  fattest::FatImage fat;
  if (!fat.Make(16, 8192, "-s 1 -n WHOLE")) FAIL() << "mkfs.fat failed";
  testsupport::MemoryDevice disk(fat.Bytes());
  BasicPartitionList out;
  ASSERT_EQ(AnalyzePartitionTable(&disk, out), 1);
  EXPECT_EQ(out.front()->startSector, 0u);
  EXPECT_EQ(out.front()->sectorCount, 16384u);
  EXPECT_EQ(out.front()->fileSystemType, FS_FAT16);
  EXPECT_STREQ(out.front()->label, "WHOLE");
}

TEST(DriveLetters, TypeNamesAndLabelsByType) {
  const std::pair<int, const char*> names[] = {{0, "FAT12"}, {1, "FAT16"}, {2, "FAT32"}, {3, "NTFS"}, {4, "EXT2"},
                                               {5, "EXT3"},  {6, "UNKNOWN"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [type, name] : names) EXPECT_STREQ(GetFileSystemTypeName(type), name) << type;

  DISK_IMAGE_OR_FAIL(image, SharedMbrImage);
  testsupport::MemoryDevice disk(image->Bytes());
  CBasicPartitionDevice fat16(&disk, parttest::kMbrFat16, 16320), ntfs(&disk, parttest::kMbrNtfs, 16383),
      ext2(&disk, parttest::kMbrExt2, 16384), fat32(&disk, parttest::kMbrFat32, 77824);
  struct Case {
    IStorageDevice* volume;
    int type;
    BOOL ok;
    std::string label;
  };
  const Case cases[] = {
      {&fat16, FS_FAT16, TRUE, "PRIMFAT"}, {&fat32, FS_FAT32, TRUE, "LOGFAT32"},
      {&ntfs, FS_NTFS, TRUE, parttest::kNtfsLabel}, {&ext2, FS_EXT2, FALSE, ""},
      {&fat16, FS_NTFS, FALSE, ""},          {&ntfs, FS_FAT16, FALSE, ""},
      {&fat16, -1, FALSE, ""},               {&fat16, FS_NONE, FALSE, ""},
  };
  for (const auto& c : cases) {
    std::string label = "stale";
    EXPECT_EQ(ReadVolumeLabelByType(c.volume, c.type, &label), c.ok) << c.type;
    EXPECT_EQ(label, c.label) << c.type;
  }
}

}  // namespace
