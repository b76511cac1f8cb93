// Writes the seeds of the partition-table (of either sector size) and dynamic-disk
// targets: disk images that sfdisk and sgdisk partitioned (made by make_seeds.sh), and
// dynamic-disk groups built by the unit tests' LDM builder with volumes that mkfs.fat and
// mkntfs formatted, and a GPT disk of 4,096-byte sectors that no tool makes in a file.
// Each seed keeps only the sectors that listing its disks reads, and a GPT's backup
// header and array.
//
//   partition_seed_writer SEEDS_FOLDER FAT12_IMAGE NTFS_IMAGE [TABLE_IMAGE...]
//
// FAT12_IMAGE holds 512 sectors, NTFS_IMAGE 2,400; a table image's seed is named after
// its file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "disk_listing.h"
#include "partitions/hand_gpt.h"
#include "partitions/ldm_builder.h"
#include "platform/endian.h"
#include "sparse_disks.h"

namespace fs = std::filesystem;
using fuzzsupport::SparseDisk;
using fuzzsupport::SparseDisks;

namespace {

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

// The first `sectors` of the image (all of it when 0).
std::unique_ptr<SparseDisk> FromBytes(const std::vector<uint8_t>& bytes, uint64_t sectors = 0) {
  const size_t size = sectors == 0 ? bytes.size() : std::min<size_t>(bytes.size(), sectors * kSectorSize);
  auto disk = std::make_unique<SparseDisk>(size / kSectorSize);
  for (size_t at = 0; at + kSectorSize <= size; at += kSectorSize)
    if (std::any_of(bytes.begin() + at, bytes.begin() + at + kSectorSize, [](uint8_t b) { return b != 0; }))
      disk->Put(at / kSectorSize, bytes.data() + at, kSectorSize);
  return disk;
}

// The disks cut to the sectors that `list` reads of them.
template <class List>
std::vector<uint8_t> Cut(const SparseDisks& disks, List list) {
  std::vector<std::set<uint64_t>> read(disks.size());
  for (size_t d = 0; d < disks.size(); ++d) disks[d]->RecordReads(&read[d]);
  list();
  for (const auto& d : disks) d->RecordReads(nullptr);
  return fuzzsupport::EncodeSparseDisks(disks, &read);
}

// The backup GPT header the primary names, and its entry array: listing reads them only
// when the primary is damaged, so a seed cut to what a sound disk reads would leave the
// fuzzer no backup to fall back on.
void KeepGptBackup(SparseDisk& disk, std::set<uint64_t>* keep) {
  uint8_t header[kSectorSize];
  if (!disk.ReadSectors(header, 1, 1) || std::memcmp(header, "EFI PART", 8) != 0) return;
  const uint64_t backup = platform::LoadLE64(header + 32);
  if (!disk.ReadSectors(header, backup, 1) || std::memcmp(header, "EFI PART", 8) != 0) return;
  keep->insert(backup);
  const uint64_t entries = platform::LoadLE64(header + 72);
  const uint64_t bytes = uint64_t{platform::LoadLE32(header + 80)} * platform::LoadLE32(header + 84);
  for (uint64_t s = 0; s < std::min<uint64_t>((bytes + kSectorSize - 1) / kSectorSize, 64); ++s) keep->insert(entries + s);
}

std::vector<uint8_t> TableSeed(std::unique_ptr<SparseDisk> disk,
                               uint64_t (*list)(IStorageDevice*) = fuzzsupport::ListPartitions) {
  SparseDisks disks;
  disks.push_back(std::move(disk));
  std::vector<std::set<uint64_t>> read(1);
  disks[0]->RecordReads(&read[0]);
  list(disks[0].get());
  disks[0]->RecordReads(nullptr);
  KeepGptBackup(*disks[0], &read[0]);
  return fuzzsupport::EncodeSparseDisks(disks, &read);
}

using ldmtest::LdmGroupBuilder;
using ldmtest::VolumeLayout;

// Five volumes over three disks, one of each layout: FAT12 on the simple volume, NTFS
// spanned over two disks. `cut` ends each disk shortly after its records, so that the
// database area read is tens of sectors, not two thousand (large reads slow fuzzing
// down a hundredfold); the header in the last sector is then gone.
SparseDisks Group(const std::vector<uint8_t>& fat, const std::vector<uint8_t>& ntfs,
                  void (*tweak)(LdmGroupBuilder&), size_t keepDisks, bool cut = true) {
  constexpr uint64_t kDiskSectors = 8192;
  // The headers, the VMDB and the records of the group, with room to spare.
  constexpr uint64_t kRecordSectors = 64;
  LdmGroupBuilder builder{"SeedDg0", 3, kDiskSectors};
  const VolumeLayout simple{"Simple", 3, 512, 0x01, {{2, {{0, 0, 0, 512}}}}};
  const VolumeLayout spanned{"Spanned", 3, 2500, 0x07, {{2, {{0, 512, 0, 1500}, {1, 0, 1500, 1000}}}}};
  for (const auto& v :
       {simple, spanned, VolumeLayout{"Striped", 3, 768, 0x07, {{1, {{0, 2048, 0, 256}, {1, 1024, 0, 256}, {2, 0, 0, 256}}}}},
        VolumeLayout{"Mirror", 3, 256, 0x07, {{2, {{0, 2560, 0, 256}}}, {2, {{1, 1536, 0, 256}}}}},
        VolumeLayout{"Raid5", 4, 512, 0x07, {{3, {{0, 3072, 0, 256}, {1, 2048, 0, 256}, {2, 512, 0, 256}}}}}})
    builder.AddVolume(v);
  tweak(builder);
  auto disks = builder.Build();
  auto at = [&](const ldmtest::PartExtent& p) { return &disks[p.disk]->Bytes()[LdmGroupBuilder::DiskSector(p) * 512]; };
  std::memcpy(at(simple.components[0].parts[0]), fat.data(), std::min<size_t>(fat.size(), 512 * 512));
  std::memcpy(at(spanned.components[0].parts[0]), ntfs.data(), 1500 * 512);
  std::memcpy(at(spanned.components[0].parts[1]), ntfs.data() + 1500 * 512, 900 * 512);
  SparseDisks out;
  for (size_t d = 0; d < keepDisks; ++d)
    out.push_back(FromBytes(disks[d]->Bytes(), cut ? builder.ConfigStart() + kRecordSectors : 0));
  return out;
}

std::vector<uint8_t> LdmSeed(const SparseDisks& disks) {
  std::list<IStorageDevice*> all;
  for (const auto& d : disks) all.push_back(d.get());
  return Cut(disks, [&] { fuzzsupport::ListDynamicVolumes(all); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SEEDS_FOLDER FAT12_IMAGE NTFS_IMAGE [TABLE_IMAGE...]\n", argv[0]);
    return 2;
  }
  const fs::path seeds = argv[1];
  const std::vector<uint8_t> fat = Slurp(argv[2]), ntfs = Slurp(argv[3]);
  if (fat.size() < 512 * 512 || ntfs.size() < 2400 * 512) {
    std::fprintf(stderr, "%s: the FAT12 image needs 512 sectors, the NTFS image 2,400\n", argv[0]);
    return 1;
  }
  for (int i = 4; i < argc; ++i)
    Put(seeds / "partition_tables" / fs::path(argv[i]).stem(), TableSeed(FromBytes(Slurp(argv[i]))));
  // A GPT disk of 4,096-byte sectors, its header at byte 4,096: the partitioning tools take
  // a plain file as 512-byte sectors, so it is built as the unit tests build it.
  Put(seeds / "partition_tables" / "gpt-4096-byte-sectors", TableSeed(FromBytes(parttest::HandGptDisk(4096, 256))));
  Put(seeds / "foreign_sector_tables" / "gpt-4096-byte-sectors",
      TableSeed(FromBytes(parttest::HandGptDisk(4096, 256)), fuzzsupport::ListForeignSectorPartitions));

  const fs::path ldm = seeds / "ldm";
  Put(ldm / "group", LdmSeed(Group(fat, ntfs, [](LdmGroupBuilder&) {}, 3)));
  Put(ldm / "group-whole-disks", LdmSeed(Group(fat, ntfs, [](LdmGroupBuilder&) {}, 3, false)));
  Put(ldm / "third-disk-missing", LdmSeed(Group(fat, ntfs, [](LdmGroupBuilder&) {}, 2)));
  Put(ldm / "fragments-binary-ids-no-end-header", LdmSeed(Group(fat, ntfs, [](LdmGroupBuilder& b) {
        b.longNames = true;
        b.binaryDiskIds = true;
        b.privHeadAtEnd = false;
      }, 3)));
  Put(ldm / "fragment-lost", LdmSeed(Group(fat, ntfs, [](LdmGroupBuilder& b) {
        b.longNames = true;
        b.dropFragmentOf = "Spanned";
      }, 3)));
  return 0;
}
