/*
 * Checks which boot sectors are accepted as NTFS and what geometry is read out of them. Most tests
 * start from one well-formed sector, change single fields and compare a lenient test of the OEM id
 * with a strict test of the whole layout; loading a sector into CNTFSDBR must agree with the
 * strict one. Once a sector is loaded, the getters give cluster size, record size and $MFT
 * position, which the tests on formatted images follow to actual file records. Volumes with
 * sectors above 512 bytes fail the strict test as they stand and are first converted to 512-byte
 * units.
 */
#include "ntfs/ntfs_dbr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ntfs/mft_record.h"
#include "ntfs_image.h"
#include "platform/endian.h"

namespace {

// A boot sector as mkntfs writes one for 4 KiB clusters, built field by field.
std::vector<uint8_t> GoodSector() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
  std::memcpy(&s[3], "NTFS    ", 8);
  platform::StoreLE<uint16_t>(&s[0x0B], 512);
  s[0x0D] = 8;
  s[0x15] = 0xF8;
  platform::StoreLE<uint64_t>(&s[0x28], 0x7FFF);
  platform::StoreLE<uint64_t>(&s[0x30], 4);
  platform::StoreLE<uint64_t>(&s[0x38], 0x7FE);
  // As a signed byte 0xF6 is -10, which means records of 2^10 = 1024 bytes whatever the cluster
  // size.
  s[0x40] = 0xF6;
  s[0x44] = 1;
  platform::StoreLE<uint64_t>(&s[0x48], 0x1122334455667788ull);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// One change to a good sector with the expected answers: oem for the lenient OEM id test, strict
// for both the full test and SetDBR.
struct SectorCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  bool oem;
  bool strict;
};

TEST(NtfsBootSector, StrictAndLenientTests) {
  // The lenient test looks at the OEM id alone, so it accepts even 0 sectors per cluster. A record
  // size is judged after scaling: one cluster of 16 sectors is 8,192 bytes and fails, and 0x7F
  // clusters of 128 sectors come to over 8 million bytes. Byte 0x80 is -128 and would ask for
  // 2^128 bytes, which no integer shift can give.
  const SectorCase cases[] = {
      {"as formatted", [](auto&) {}, true, true},
      {"lower-case OEM id", [](auto& s) { std::memcpy(&s[3], "ntfs    ", 8); }, true, true},
      {"OEM id not padded with blanks", [](auto& s) { s[10] = 'X'; }, false, false},
      {"OEM id of FAT", [](auto& s) { std::memcpy(&s[3], "MSDOS5.0", 8); }, false, false},
      {"3 sectors per cluster", [](auto& s) { s[0x0D] = 3; }, true, false},
      {"0 sectors per cluster", [](auto& s) { s[0x0D] = 0; }, true, false},
      {"128 sectors per cluster", [](auto& s) { s[0x0D] = 128; }, true, true},
      // Above 0x80 the byte stands for 2^(256 - byte) sectors, up to 2 MiB clusters.
      {"cluster byte 0xF8 (128 KiB)", [](auto& s) { s[0x0D] = 0xF8; }, true, true},
      {"cluster byte 0xF4 (2 MiB)", [](auto& s) { s[0x0D] = 0xF4; }, true, true},
      {"cluster byte 0xF3 (4 MiB)", [](auto& s) { s[0x0D] = 0xF3; }, true, false},
      {"cluster byte 0x81", [](auto& s) { s[0x0D] = 0x81; }, true, false},
      {"4096 bytes per sector", [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 4096); }, true, false},
      {"reserved sectors", [](auto& s) { s[0x0E] = 1; }, true, false},
      {"number of FATs", [](auto& s) { s[0x10] = 2; }, true, false},
      {"root entries", [](auto& s) { s[0x12] = 1; }, true, false},
      {"small sector count", [](auto& s) { s[0x14] = 1; }, true, false},
      {"sectors per FAT", [](auto& s) { s[0x17] = 1; }, true, false},
      {"large sector count", [](auto& s) { s[0x22] = 1; }, true, false},
      {"other media descriptor", [](auto& s) { s[0x15] = 0xF0; }, true, true},
      {"no end signature", [](auto& s) { s[511] = 0; }, true, false},
      // The record size must be a power of two from 512 to 4096 bytes.
      {"record byte -9 (512)", [](auto& s) { s[0x40] = 0xF7; }, true, true},
      {"record byte -12 (4096)", [](auto& s) { s[0x40] = 0xF4; }, true, true},
      {"record byte -13 (8192)", [](auto& s) { s[0x40] = 0xF3; }, true, false},
      {"record byte -8 (256)", [](auto& s) { s[0x40] = 0xF8; }, true, false},
      {"record byte -128 (shift of 0)", [](auto& s) { s[0x40] = 0x80; }, true, false},
      {"record byte 0 (1024)", [](auto& s) { s[0x40] = 0; }, true, true},
      {"one 4 KiB cluster per record", [](auto& s) { s[0x40] = 1; }, true, true},
      {"one 8 KiB cluster per record", [](auto& s) { s[0x40] = 1, s[0x0D] = 16; }, true, false},
      {"255 sectors' worth", [](auto& s) { s[0x40] = 0x7F, s[0x0D] = 128; }, true, false},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so no change leaks into the next one.
    std::vector<uint8_t> s = GoodSector();
    c.damage(s);
    EXPECT_EQ(IsNTFSDBROEMID(s.data()), c.oem) << c.name;
    EXPECT_EQ(IsValidNTFSDBR(s.data()), c.strict) << c.name;
    CNTFSDBR dbr;
    EXPECT_EQ(dbr.SetDBR(s.data()), c.strict) << c.name;
  }
  EXPECT_FALSE(IsNTFSDBROEMID(nullptr));
  EXPECT_FALSE(IsValidNTFSDBR(nullptr));
}

TEST(NtfsBootSector, RecordSizeEncodings) {
  // Negative bytes are powers of two and ignore the cluster size: 0xF4 is -12, giving 4096.
  // Positive bytes count clusters: 0x01 with 8 sectors is 8 * 512 = 4096, and 0x02 with 1 sector
  // is 1024. Zero gives 1024.
  const struct {
    uint8_t byte, spc;
    int bytes;
  } cases[] = {{0xF6, 8, 1024}, {0xF4, 8, 4096}, {0xF7, 1, 512}, {0x01, 8, 4096},
               {0x02, 1, 1024}, {0x00, 8, 1024}};
  for (const auto& c : cases) {
    std::vector<uint8_t> s = GoodSector();
    s[0x40] = c.byte;
    s[0x0D] = c.spc;
    CNTFSDBR dbr;
    ASSERT_TRUE(dbr.SetDBR(s.data())) << int{c.byte};
    EXPECT_EQ(dbr.GetBytesPerFileRecord(), c.bytes) << int{c.byte};
  }
}

TEST(NtfsBootSector, SectorsPerClusterInBothForms) {
  // Up to 0x80 the byte is the count itself. 0xF7 is 247, so it stands for 2^(256 - 247) = 512
  // sectors, and 0xF4 for 2^12 = 4096. The count therefore does not fit in a byte.
  const struct {
    uint8_t byte;
    uint32_t spc;
  } cases[] = {{0x01, 1}, {0x80, 128}, {0xF8, 256}, {0xF7, 512}, {0xF4, 4096}};
  for (const auto& c : cases) {
    std::vector<uint8_t> s = GoodSector();
    s[0x0D] = c.byte;
    CNTFSDBR dbr;
    ASSERT_TRUE(dbr.SetDBR(s.data())) << int{c.byte};
    EXPECT_EQ(dbr.GetSectorsPerCluster(), c.spc) << int{c.byte};
    // A record size given in clusters counts the whole cluster.
    s[0x40] = 1;
    // The free function is called on the raw sector because it only computes. At 4096 sectors per
    // cluster the result is 2,097,152 bytes, a record size that SetDBR would refuse.
    EXPECT_EQ(NTFSBytesPerFileRecord(s.data()), static_cast<int>(c.spc * 512)) << int{c.byte};
  }
}

TEST(NtfsBootSector, GettersKeepTheWholeVolumeSize) {
  std::vector<uint8_t> s = GoodSector();
  // The count needs 33 bits; a getter cut to 32 bits would return 16.
  platform::StoreLE<uint64_t>(&s[0x28], 0x100000010ull);
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.SetDBR(s.data()));
  EXPECT_EQ(dbr.GetTotalSectors(), 0x100000010ull);
  EXPECT_EQ(dbr.GetMFTCluster(), 4u);
  EXPECT_EQ(dbr.GetMFTMirrCluster(), 0x7FEu);
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 8);
  EXPECT_EQ(dbr.GetSerialNumber(), 0x1122334455667788ull);
}

TEST(NtfsBootSector, FailedSetKeepsThePreviousSector) {
  CNTFSDBR dbr;
  std::vector<uint8_t> bad = GoodSector();
  bad[0x0D] = 3;
  EXPECT_FALSE(dbr.SetDBR(bad.data()));
  EXPECT_EQ(dbr.GetMFTCluster(), 0u);
  EXPECT_EQ(dbr.GetTotalSectors(), 0u);
  // Before any successful load the numeric fields read as zero, while the record size still comes
  // out as 1024, the same answer a record byte of 0 gives.
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 0);
  EXPECT_EQ(dbr.GetBytesPerFileRecord(), 1024);
  EXPECT_FALSE(dbr.SetDBR(nullptr));

  // The temporary vector is gone after this statement, so the object must hold its own copy of the
  // sector for the getter below to work.
  ASSERT_TRUE(dbr.SetDBR(GoodSector().data()));
  EXPECT_FALSE(dbr.SetDBR(bad.data()));
  // Had the refused sector been copied before it was checked, this would be 3.
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 8);
}

// Boot sectors as mkntfs writes them, for a range of cluster sizes: the strict test
// accepts each, and the getters lead to the $MFT record and its mirror.
TEST(NtfsBootSector, RealBootSectorsLeadToTheMft) {
  // 65,536 bytes is the last size here written as a plain count, 128 sectors. The two larger ones
  // need the power-of-two form, up to 4096 sectors.
  for (int cluster : {512, 1024, 4096, 65536, 131072, 2097152}) {
    NTFS_IMAGE_OR_FAIL(image, 24, cluster, "");
    const uint8_t* boot = image->BootSector();
    CNTFSDBR dbr;
    ASSERT_TRUE(dbr.SetDBR(boot)) << cluster;
    EXPECT_EQ(dbr.GetSectorsPerCluster() * 512, cluster);
    EXPECT_EQ(dbr.GetBytesPerFileRecord(), 1024);
    // mkntfs keeps the last sector for the backup boot sector.
    EXPECT_EQ(dbr.GetTotalSectors(), image->Bytes().size() / 512 - 1);
    auto& bytes = image->Bytes();
    // Cluster number to byte offset: cluster 4 with 8 sectors per cluster would be byte 16,384.
    const uint64_t mft = dbr.GetMFTCluster() * dbr.GetSectorsPerCluster() * 512;
    const uint64_t mirr = dbr.GetMFTMirrCluster() * dbr.GetSectorsPerCluster() * 512;
    // Both offsets come from the sector under test, so they are checked against the image size
    // before they are used as indexes.
    ASSERT_LE(mft + 1024, bytes.size());
    ASSERT_LE(mirr + 1024, bytes.size());
    EXPECT_TRUE(IsMFTFileRecord(&bytes[mft])) << cluster;
    EXPECT_TRUE(IsMFTFileRecord(&bytes[mirr])) << cluster;
    // Record 1 of the $MFT describes $MFTMirr and follows record 0 directly, 1,024 bytes on.
    EXPECT_TRUE(IsMFTMirrFileRecord(&bytes[mft + 1024])) << cluster;
    // The backup boot sector passes as well.
    EXPECT_TRUE(IsValidNTFSDBR(&bytes[bytes.size() - 512])) << cluster;
  }
}

// Boot sectors of larger sectors, as mkntfs -s writes them, read in 512-byte sectors: the
// same cluster, record and volume bytes, so that the getters lead to the $MFT as with any
// other volume. What no volume of 512-byte sectors could be is refused.
TEST(NtfsBootSector, LargerSectorsReadIn512ByteSectors) {
  const struct {
    int sector, cluster;
  } made[] = {{1024, 4096}, {2048, 2048}, {4096, 4096}, {4096, 65536}, {4096, 2097152}};
  for (const auto& m : made) {
    const std::string label = std::to_string(m.sector) + "-byte sectors, " + std::to_string(m.cluster) + "-byte clusters";
    std::string why;
    auto image = ntfstest::NtfsImage::Make(24, m.cluster, "", &why, m.sector);
    ASSERT_NE(image, nullptr) << why;
    const uint8_t* boot = image->BootSector();
    // The strict test wants 512 bytes per sector, so the sector must be converted before SetDBR
    // can take it.
    ASSERT_FALSE(IsValidNTFSDBR(boot)) << label;
    uint8_t as512[512];
    ASSERT_TRUE(NTFSDBRIn512ByteSectors(boot, as512)) << label;
    CNTFSDBR dbr;
    ASSERT_TRUE(dbr.SetDBR(as512)) << label;
    // With 4,096-byte sectors and clusters, 1 sector per cluster turns into 8, and the cluster
    // keeps its size in bytes.
    EXPECT_EQ(dbr.GetSectorsPerCluster() * 512, static_cast<uint32_t>(m.cluster)) << label;
    EXPECT_EQ(dbr.GetBytesPerFileRecord(), static_cast<int>(image->RecordBytes())) << label;
    EXPECT_EQ(dbr.GetSerialNumber(), platform::LoadLE64(boot + 0x48)) << label;
    auto& bytes = image->Bytes();
    // The sector kept for the backup is one of the volume's own size, so 4,096-byte sectors leave
    // out eight units of 512 bytes.
    EXPECT_EQ(dbr.GetTotalSectors() * 512, bytes.size() - static_cast<size_t>(m.sector)) << label;
    const uint64_t mft = dbr.GetMFTCluster() * m.cluster;
    ASSERT_LE(mft + image->RecordBytes(), bytes.size()) << label;
    // The record length is taken from the image and handed over with the bytes, as it need not be
    // 1024 here.
    const CNTFSFileRecord record(&bytes[mft], static_cast<int>(image->RecordBytes()), true);
    EXPECT_TRUE(IsMFTFileRecord(record)) << label;
  }

  // A boot sector of 512-byte sectors is itself.
  uint8_t out[512];
  const std::vector<uint8_t> good = GoodSector();
  ASSERT_TRUE(NTFSDBRIn512ByteSectors(good.data(), out));
  EXPECT_EQ(std::memcmp(out, good.data(), sizeof out), 0);

  // 1,536 is a multiple of 512 but no power of two. Cluster byte 0xF6 means 2^10 sectors, and at
  // 4,096 bytes each that is 4 MiB. Scaling 4,096-byte sectors multiplies the volume's count by 8,
  // so UINT64_MAX / 4 overflows.
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  } refused[] = {
      {"8,192-byte sectors", [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 8192); }},
      {"1,536-byte sectors", [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 1536); }},
      {"clusters above 2 MiB once scaled",
       [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 4096), s[0x0D] = 0xF6; }},
      {"a volume size past 64 bits once scaled",
       [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 4096), s[0x0D] = 1, platform::StoreLE<uint64_t>(&s[0x28], UINT64_MAX / 4); }},
      {"FAT fields set", [](auto& s) { platform::StoreLE<uint16_t>(&s[0x0B], 4096), s[0x0D] = 1, s[0x10] = 2; }},
  };
  for (const auto& r : refused) {
    std::vector<uint8_t> s = GoodSector();
    r.change(s);
    // The converter may write only on success. A good sector starts with 0xEB, so a copy made
    // before the checks would replace the first 0xCC.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_FALSE(NTFSDBRIn512ByteSectors(s.data(), out)) << r.name;
    EXPECT_EQ(out[0], 0xCC) << r.name << ": the output was written";
  }
  EXPECT_FALSE(NTFSDBRIn512ByteSectors(nullptr, out));
}

}  // namespace
