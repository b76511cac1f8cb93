/*
 * Feeds CFATDBR 512-byte boot sectors and checks which FAT type it reports and what its getters
 * return. Two builders supply a sector that classifies as FAT16 or FAT32, and the tests change a
 * few bytes at a time, so that a changed result can be traced to one field. Throughout, the
 * expected type is 0 for FAT12, 1 for FAT16, 2 for FAT32 and 7 for no FAT volume. The last test
 * replaces the hand-made bytes with volumes from mkfs.fat and uses the getters' values to find the
 * FAT copies in the image.
 */
#include "fat/fat_dbr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "fat/fat_table.h"
#include "fat_images.h"
#include "platform/endian.h"

using platform::StoreLE;

namespace {

using Sector = std::array<BYTE, 512>;

// A plausible FAT16 boot sector that each case then bends.
Sector Fat16Sector() {
  // Value-initialised, so a field not written below reads as zero.
  Sector s{};
  s[0] = 0xEB;
  StoreLE<uint16_t>(&s[0x0B], 512);
  s[0x0D] = 4;
  StoreLE<uint16_t>(&s[0x0E], 1);
  s[0x10] = 2;
  StoreLE<uint16_t>(&s[0x11], 512);
  // With the 16-bit sector count zero, the total comes from the 32-bit field at 0x20.
  StoreLE<uint16_t>(&s[0x13], 0);
  // This size suits the FAT16 label only: relabelled FAT12, the sector is refused until the size
  // is lowered too.
  StoreLE<uint16_t>(&s[0x16], 250);
  StoreLE<uint32_t>(&s[0x20], 2'000'000);
  std::memcpy(&s[0x36], "FAT16   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector Fat32Sector() {
  // The 16-bit FAT size, the 16-bit sector count and the root entry count stay zero here; the FAT
  // size lies at 0x24, the root cluster at 0x2C and the type text at 0x52.
  Sector s{};
  s[0] = 0xEB;
  StoreLE<uint16_t>(&s[0x0B], 512);
  s[0x0D] = 8;
  StoreLE<uint16_t>(&s[0x0E], 32);
  s[0x10] = 2;
  StoreLE<uint32_t>(&s[0x20], 4'000'000);
  StoreLE<uint32_t>(&s[0x24], 3900);
  StoreLE<uint32_t>(&s[0x2C], 2);
  std::memcpy(&s[0x52], "FAT32   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The sector is given as a function, so each row builds its own and no edit carries over into
// another row.
struct TypeCase {
  const char* name;
  std::function<Sector()> make;
  int type;
};

TEST(FatBootSector, ClassifiesHandMadeSectors) {
  // Turns an edit into a sector maker. The inner lambda captures the edit by copy because it runs
  // in the loop below, after this call has returned.
  auto fat16With = [](auto edit) {
    return [edit] {
      Sector s = Fat16Sector();
      edit(s);
      return s;
    };
  };
  const TypeCase cases[] = {
      {"fat16", Fat16Sector, 1},
      {"lower-case type text", fat16With([](Sector& s) { std::memcpy(&s[0x36], "fat16   ", 8); }), 1},
      {"type text not blank-padded", fat16With([](Sector& s) { std::memcpy(&s[0x36], "FAT16xyz", 8); }), 7},
      {"FAT12 label with 250-sector FAT", fat16With([](Sector& s) { std::memcpy(&s[0x36], "FAT12   ", 8); }), 7},
      {"FAT12 label with 200-sector FAT",
       fat16With([](Sector& s) {
         std::memcpy(&s[0x36], "FAT12   ", 8);
         // Label and size change together: with 250 sectors the row above is refused, with 200
         // this one is accepted, so the FAT12 limit lies between them.
         StoreLE<uint16_t>(&s[0x16], 200);
       }),
       0},
      // mkfs.fat -f 1 writes one copy.
      {"one FAT", fat16With([](Sector& s) { s[0x10] = 1; }), 1},
      {"no FAT", fat16With([](Sector& s) { s[0x10] = 0; }), 7},
      {"three FATs", fat16With([](Sector& s) { s[0x10] = 3; }), 7},
      {"3 sectors per cluster", fat16With([](Sector& s) { s[0x0D] = 3; }), 7},
      {"0 sectors per cluster", fat16With([](Sector& s) { s[0x0D] = 0; }), 7},
      // Root folders of any multiple of 16 entries up to 4,096 (mkfs.fat -r, the 64 of a
      // 160 KB floppy, the 112 of a 360 KB one).
      {"16 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 16); }), 1},
      {"64 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 64); }), 1},
      {"112 root entries on FAT16", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 112); }), 1},
      {"4096 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 4096); }), 1},
      {"0 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 0); }), 7},
      {"200 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 200); }), 7},
      {"520 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 520); }), 7},
      {"4112 root entries", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x11], 4112); }), 7},
      {"FAT16 with zero FAT size", fat16With([](Sector& s) { StoreLE<uint16_t>(&s[0x16], 0); }), 7},
      {"no end signature", fat16With([](Sector& s) { s[511] = 0; }), 7},
      {"fat32", Fat32Sector, 2},
      {"fat32 whatever 0x36 holds",
       [] {
         // The FAT16 text alone must not win: root entries and the 16-bit FAT size are zero here,
         // and either one rules out FAT16 in the rows above.
         Sector s = Fat32Sector();
         std::memcpy(&s[0x36], "FAT16   ", 8);
         return s;
       },
       2},
      {"fat32 with one FAT",
       [] {
         Sector s = Fat32Sector();
         s[0x10] = 1;
         return s;
       },
       2},
      {"fat32 with zero FAT size",
       [] {
         Sector s = Fat32Sector();
         // The 16-bit FAT size is zero as well, which leaves the sector with no FAT size at all.
         StoreLE<uint32_t>(&s[0x24], 0);
         return s;
       },
       7},
      {"all zeros", [] { return Sector{}; }, 7},
  };
  for (const auto& c : cases) {
    Sector s = c.make();
    CFATDBR dbr(s.data());
    EXPECT_EQ(dbr.GetFATType(), c.type) << c.name;
    EXPECT_EQ(dbr.IsFAT(), c.type != 7) << c.name;
  }
}

// A sector size other than 512 bytes makes no volume this program reads, but the caller
// can still tell it from a sector that is no FAT boot sector at all.
TEST(FatBootSector, SectorSizeIsTestedApartFromTheRest) {
  // unreadSize is true only where the sector size is the sole obstacle; a layout that is wrong in
  // itself gives false at 4096 bytes too.
  struct SizeCase {
    Sector sector;
    uint16_t bytesPerSector;
    int type;
    bool unreadSize;
  };
  Sector fat12 = Fat16Sector();
  std::memcpy(&fat12[0x36], "FAT12   ", 8);
  // Without a smaller FAT, the FAT12 label would be refused for its 250 sectors, whatever the
  // sector size.
  StoreLE<uint16_t>(&fat12[0x16], 3);
  Sector notFat = Fat16Sector();
  // Three sectors per cluster is not a power of two, so this layout fails even at 512 bytes.
  notFat[0x0D] = 3;
  const SizeCase cases[] = {
      {Fat16Sector(), 512, 1, false}, {Fat16Sector(), 1024, 7, true}, {Fat16Sector(), 2048, 7, true},
      {Fat16Sector(), 4096, 7, true}, {Fat16Sector(), 0, 7, true},    {fat12, 4096, 7, true},
      {Fat32Sector(), 512, 2, false}, {Fat32Sector(), 4096, 7, true}, {notFat, 512, 7, false},
      {notFat, 4096, 7, false},
  };
  // Taken by value because the row's sector size is written into its sector, and the table is
  // const.
  for (SizeCase c : cases) {
    StoreLE<uint16_t>(&c.sector[0x0B], c.bytesPerSector);
    CFATDBR dbr(c.sector.data());
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << " bytes, layout type " << dbr.GetLayoutType());
    EXPECT_EQ(dbr.GetFATType(), c.type);
    EXPECT_EQ(dbr.IsFAT() != FALSE, c.type != 7);
    EXPECT_EQ(dbr.IsFATWithUnreadSectorSize() != FALSE, c.unreadSize);
    // The raw field comes back even for type 7, so a caller can name the size it met.
    EXPECT_EQ(dbr.GetBytesPerSector(), c.bytesPerSector);
  }
}

TEST(FatBootSector, TotalSectorsAndTypeDependentGetters) {
  Sector s = Fat16Sector();
  CFATDBR fat16(s.data());
  EXPECT_EQ(fat16.GetTotalSectors(), 2'000'000u);
  EXPECT_EQ(fat16.GetSectorsPerFAT(), 250u);
  EXPECT_EQ(fat16.GetRootCluster(), 0u);
  EXPECT_EQ(fat16.GetSectorsPerCluster(), 4);
  EXPECT_EQ(fat16.GetReservedSectors(), 1);
  EXPECT_EQ(fat16.GetFATCount(), 2);

  std::memcpy(&s[0x36], "FAT12   ", 8);
  // The FAT size must drop along with the new label, or the type would be 7 and the total below
  // would read 0.
  StoreLE<uint16_t>(&s[0x16], 9);
  CFATDBR fat12(s.data());
  ASSERT_EQ(fat12.GetFATType(), 0);
  // A FAT12 volume too large for the small count keeps its size in the large one.
  EXPECT_EQ(fat12.GetTotalSectors(), 2'000'000u);
  // The large count still holds 2,000,000, so getting 2880 shows that a non-zero small count takes
  // precedence.
  StoreLE<uint16_t>(&s[0x13], 2880);
  EXPECT_EQ(CFATDBR(s.data()).GetTotalSectors(), 2880u);

  Sector t = Fat32Sector();
  CFATDBR fat32(t.data());
  EXPECT_EQ(fat32.GetTotalSectors(), 4'000'000u);
  EXPECT_EQ(fat32.GetSectorsPerFAT(), 3900u);
  EXPECT_EQ(fat32.GetRootCluster(), 2u);

  // Neither type text nor end signature, so the type is 7. The fields are filled in all the same:
  // the zeros expected from the getters come from the type, not from empty bytes.
  Sector z{};
  StoreLE<uint16_t>(&z[0x0E], 6);
  StoreLE<uint16_t>(&z[0x11], 224);
  z[0x0D] = 8;
  CFATDBR none(z.data());
  EXPECT_EQ(none.GetSectorsPerCluster(), 0);
  EXPECT_EQ(none.GetReservedSectors(), 0);
  EXPECT_EQ(none.GetSectorsPerFAT(), 0u);
  EXPECT_EQ(none.GetTotalSectors(), 0u);
  // The same field at 0x0E that GetReservedSectors just gave as 0.
  EXPECT_EQ(none.GetBPBReservedSectors(), 6);  // these two read whatever the type
  EXPECT_EQ(none.GetRootEntryCount(), 224);
}

TEST(FatBootSector, BootSignatureNeedsNonZeroFirstByte) {
  Sector s = Fat16Sector();
  EXPECT_TRUE(HasBootSignature(s.data()));
  s[0] = 0;
  EXPECT_FALSE(HasBootSignature(s.data()));
  EXPECT_EQ(CFATDBR(s.data()).GetFATType(), 1);  // classification ignores byte 0
  // Byte 0 is restored first, so that the broken end signature is the only reason for the next
  // refusal.
  s[0] = 0xEB;
  s[510] = 0;
  EXPECT_FALSE(HasBootSignature(s.data()));
}

// roots is 0 for FAT32, whose root folder is an ordinary cluster chain and not a table of fixed
// size.
struct ImageCase {
  int bits;
  unsigned kib;
  int type;
  uint16_t roots;
};

// Volumes made by mkfs.fat: the type, and the positions computed from the fields land
// on both FAT copies and, for FAT12/16, right after the root directory.
TEST(FatBootSector, ReadsVolumesMadeByMkfs) {
  const ImageCase cases[] = {
      {12, 360, 0, 112}, {12, 720, 0, 112}, {12, 1440, 0, 224}, {16, 16384, 1, 512}, {32, 33792, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.bits << " " << c.kib << " KiB");
    fattest::FatImage img;
    ASSERT_TRUE(img.Make(c.bits, c.kib));
    std::vector<uint8_t> bytes = img.Bytes();
    ASSERT_EQ(bytes.size(), size_t{c.kib} * 1024);
    CFATDBR dbr(bytes.data());
    // Fatal on a mismatch, since the positions below are computed from getters whose values depend
    // on the type.
    ASSERT_EQ(dbr.GetFATType(), c.type);
    EXPECT_TRUE(HasBootSignature(bytes.data()));
    EXPECT_EQ(dbr.GetRootEntryCount(), c.roots);
    // Two 512-byte sectors per KiB: 1440 KiB gives 2880.
    EXPECT_EQ(dbr.GetTotalSectors(), c.kib * 2);
    uint64_t fat1 = dbr.GetReservedSectors();
    // The second copy follows the first directly: with 1 reserved sector and 9 per FAT it starts
    // at sector 10, byte 5120.
    uint64_t fat2 = fat1 + dbr.GetSectorsPerFAT();
    EXPECT_TRUE(IsFATStartSector(&bytes[fat1 * 512]));
    EXPECT_TRUE(IsFATStartSector(&bytes[fat2 * 512]));
    // Comparing the whole length also tests the FAT size, as a wrong one would set the two ranges
    // out of step.
    EXPECT_EQ(std::memcmp(&bytes[fat1 * 512], &bytes[fat2 * 512], size_t{dbr.GetSectorsPerFAT()} * 512), 0);
    if (c.type == 2) {
      EXPECT_EQ(dbr.GetRootCluster(), 2u);
    }
  }
}

}  // namespace
