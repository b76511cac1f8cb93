// An NTFS volume made by the real tools, spanned over two disks of a dynamic group, read with
// either disk left out: no file comes back counted whole with bytes its disk did not give.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/bad_sector_register.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "partitions/ldm_builder.h"
#include "partitions/ldm_database.h"
#include "platform/shared_flag.h"
#include "support/damage_sweep.h"
#include "support/ignoring_bad_sectors.h"

namespace {

using testsupport::IgnoringBadSectors;

using ldmtest::LdmGroupBuilder;

// The spanned volume is split in half: sectors 0 to 4095 lie on the first disk, 4096 to 8191 on
// the second.
constexpr uint64_t kVolumeSectors = 8192;  // 4 MiB
constexpr uint64_t kFirstMember = 4096;
constexpr int kFiles = 12;

// Runs four cases, each disk left out with bad sectors ignored and not. Each one finds the volume
// from the remaining disk alone, builds the tree, recovers everything and compares digests.
TEST(DynamicVolumeNtfs, AFileOnAMissingMemberIsListedNeverCountedWholeFromZeros) {
  std::string script = "write /small.txt 15 1\n";
  // The last checks need files on both sides of the split: twelve of 150,000 bytes and up come to
  // about 1.8 MB, against the first disk's 2 MiB, which also holds the file system's records.
  for (int i = 0; i < kFiles; ++i)
    script += "write /f" + std::to_string(i) + ".bin " + std::to_string(150000 + i) + " " + std::to_string(i + 2) + "\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(4, 4096, script, &why);
  ASSERT_NE(ntfs, nullptr) << why;
  if (ntfs->Find("/small.txt")->sha256.empty()) GTEST_SKIP() << "built without SHA-256: the files cannot be judged";
  // The two copies below take exactly this many bytes from the image, so a shorter one would be
  // read past its end.
  ASSERT_EQ(ntfs->Bytes().size(), kVolumeSectors * 512);

  LdmGroupBuilder group("TestDg0", 2, 16384);
  // The second extent starts at volume sector 4096, where the first ends, so together they cover
  // the volume without gap or overlap.
  const ldmtest::PartExtent first{0, 0, 0, kFirstMember}, second{1, 0, kFirstMember, kVolumeSectors - kFirstMember};
  group.AddVolume({"Spanned", 3, kVolumeSectors, 0x07, {{2, {first, second}}}});
  auto disks = group.Build();
  const uint8_t* bytes = ntfs->Bytes().data();
  std::memcpy(&disks[0]->Bytes()[LdmGroupBuilder::DiskSector(first) * 512], bytes, kFirstMember * 512);
  std::memcpy(&disks[1]->Bytes()[LdmGroupBuilder::DiskSector(second) * 512], bytes + kFirstMember * 512,
              (kVolumeSectors - kFirstMember) * 512);

  for (size_t missing : {0u, 1u}) {
    SCOPED_TRACE("without disk " + std::to_string(missing + 1));
    CLdmDatabaseReader reader;
    DynamicVolumeList volumes;
    // The index picks the disk that is left: with missing 0 the reader gets disks[1].
    reader.ReadAllDisks({disks[1 - missing].get()}, volumes);
    ASSERT_EQ(volumes.size(), 1u);
    // A borrowed pointer: the list must outlive the tree building and recovery that read through
    // it.
    IDynamicDevice* device = volumes.front()->device.get();
    // Members are numbered from 1, so missing 0 expects {1}.
    EXPECT_EQ(device->GetMissingMembers(), std::vector<int>{static_cast<int>(missing) + 1});
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "bad sectors ignored" : "bad sectors not ignored");
      const IgnoringBadSectors ignoring(ignore);
      CNTFSDirectoryTreeBuilder builder(0);
      const FileSystemTreePtr root(builder.Run(0, device, nullptr));
      TreeBuildLoss loss;
      loss.mftRecords = builder.GetUnreadableRecordCount();
      const damagesweep::Outcome out = damagesweep::RecoverEverything(root.get(), *device, loss);
      int whole = 0, listed = 0;
      for (const auto& [path, data] : out.files) {
        const std::string name = std::filesystem::path(path).filename().string();
        const ntfstest::ManifestEntry* original = ntfs->Find("/" + name);
        if (original == nullptr) continue;  // the volume's own files
        // A listed file may have bytes written out too; it is already reported as incomplete, so
        // its content is not compared.
        if (out.listed.count(path) != 0) {
          ++listed;
          continue;
        }
        ++whole;
        EXPECT_EQ(ntfstest::Sha256Hex(data), original->sha256) << name << " counted whole with other bytes";
      }
      if (missing == 0) {
        EXPECT_EQ(whole, 0) << "the volume's first half, its boot sector and records, is missing";
      } else {
        // The records lie on the first disk; the files past its end are listed.
        EXPECT_GT(whole, 0);
        EXPECT_GT(listed, 0);
        // The twelve numbered files and small.txt make 13.
        EXPECT_EQ(whole + listed, kFiles + 1) << "every file is named";
      }
    }
  }
}

}  // namespace
