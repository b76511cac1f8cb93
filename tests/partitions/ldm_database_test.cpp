/*
 * Builds a group of three in-memory disks carrying five volumes with known contents, lists them
 * with CLdmDatabaseReader, and compares what the volumes' devices return with what was written.
 * FileSystems supplies real FAT and NTFS images, Group lays them and tagged sectors onto the
 * disks, and ByKind and ReadAll turn the reader's list into lookups and bytes. Later tests leave
 * disks out, damage records, compare the listing with ldmtool's, and check drive letters on disks
 * saved as files. Volume members point at the disks they were read from, so a Group has to outlive
 * the lists made from it.
 */
#include "partitions/ldm_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/disk_device.h"
#include "fat/fat_images.h"
#include "partitions/ldm_builder.h"
#include "partitions/volume_layouts.h"
#include "support/temp_dir.h"

namespace {

using ldmtest::ComponentLayout;
using ldmtest::Extent;
using ldmtest::LdmGroupBuilder;
using ldmtest::PartExtent;
using ldmtest::VolumeLayout;
using testsupport::MemoryDevice;

constexpr uint64_t kDiskSectors = 8192;

// A file that can't be opened gives an empty vector instead of an error; Make catches that through
// its size check.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The images of the two volumes that carry file systems, made by the real tools.
struct FileSystems {
  std::vector<uint8_t> fat;   // 512 sectors, FAT12 labelled DYNFAT
  std::vector<uint8_t> ntfs;  // 2,400 sectors, labelled SPANNTFS
  std::string why;
  // Each failing tool run uses the comma operator to set why and return false in one statement.
  // The last check compares with 2400 * 512 = 1,228,800 bytes, because Build copies fixed byte
  // counts out of ntfs and a short image would be read past its end.
  bool Make() {
    testsupport::TempDir dir;
    fattest::FatImage fatImage;
    if (!fatImage.Make(12, 256, "-n DYNFAT")) return why = "mkfs.fat failed", false;
    fat = fatImage.Bytes();
    const std::string img = dir / "ntfs.img";
    if (!fattest::Run("truncate -s " + std::to_string(2400 * 512) + " " + fattest::Quote(img)) ||
        !fattest::Run("mkntfs -F -Q -q -s 512 -L SPANNTFS " + fattest::Quote(img)))
      return why = "mkntfs failed", false;
    ntfs = ReadFile(img);
    return ntfs.size() == 2400 * 512;
  }
};

// Five volumes over three disks, one of each layout.
struct Group {
  // The parts on one disk must not overlap. On disk 0 they take sectors 0-511, 512-2011,
  // 2048-2303, 2560-2815 and 3072-3327, counted from where DiskSector places sector 0 of the
  // layout.
  LdmGroupBuilder builder{"TestDg0", 3, kDiskSectors};
  std::vector<std::unique_ptr<MemoryDevice>> disks;

  // A part is {disk, start on that disk, offset in the volume, size}. Simple, Spanned and Mirror
  // share component kind 2 and differ in shape: one part, two parts, or two components of one part
  // each.
  static VolumeLayout Simple() { return {"Simple", 3, 512, 0x01, {{2, {{0, 0, 0, 512}}}}}; }
  // The second part begins at volume offset 1500, where the first ends, and 1500 + 1000 gives the
  // volume's 2500 sectors.
  static VolumeLayout Spanned() { return {"Spanned", 3, 2500, 0x07, {{2, {{0, 512, 0, 1500}, {1, 0, 1500, 1000}}}}}; }
  static VolumeLayout Striped() { return {"Striped", 3, 768, 0x07, {{1, {{0, 2048, 0, 256}, {1, 1024, 0, 256}, {2, 0, 0, 256}}}}}; }
  static VolumeLayout Mirror() { return {"Mirror", 3, 256, 0x07, {{2, {{0, 2560, 0, 256}}}, {2, {{1, 1536, 0, 256}}}}}; }
  // Three parts of 256 sectors hold only 512 sectors of data, (3 - 1) * 256, since one part's
  // worth goes to parity.
  static VolumeLayout Raid5() { return {"Raid5", 4, 512, 0x07, {{3, {{0, 3072, 0, 256}, {1, 2048, 0, 256}, {2, 512, 0, 256}}}}}; }

  // Usable only after Build has filled disks; before that the index is out of range.
  Extent At(const PartExtent& p) { return {disks[p.disk].get(), LdmGroupBuilder::DiskSector(p), p.size}; }

  // The volumes are added before builder.Build() makes the disks, and contents go in last because
  // they are written into the finished disk images.
  void Build(const FileSystems& fs) {
    for (const auto& v : {Simple(), Spanned(), Striped(), Mirror(), Raid5()}) builder.AddVolume(v);
    disks = builder.Build();
    const auto simple = Simple().components[0].parts[0];
    std::memcpy(&disks[0]->Bytes()[LdmGroupBuilder::DiskSector(simple) * 512], fs.fat.data(), fs.fat.size());
    const auto span = Spanned().components[0].parts;
    std::memcpy(&disks[0]->Bytes()[LdmGroupBuilder::DiskSector(span[0]) * 512], fs.ntfs.data(), 1500 * 512);
    // The NTFS image has 2400 sectors: 1500 went to disk 0, so 900 remain here. The last 100
    // sectors of the 2500-sector volume lie behind the file system.
    std::memcpy(&disks[1]->Bytes()[LdmGroupBuilder::DiskSector(span[1]) * 512], fs.ntfs.data() + 1500 * 512, 900 * 512);
    std::vector<Extent> striped;
    const VolumeLayout stripedLayout = Striped(), mirrorLayout = Mirror(), raidLayout = Raid5();
    for (const auto& p : stripedLayout.components[0].parts) striped.push_back(At(p));
    // The last argument is a tag, 3 here, 4 for the mirror and 5 for RAID5. The tests pass the
    // same tag to FirstWrongSector, so sectors taken from another volume would not match.
    ldmtest::FillVolume(striped, 768, [](uint64_t v) { return ldmtest::StripedPlace(3, v); }, 3);
    // Both halves of the mirror get the same tag and numbering, so a read may be served from
    // either one.
    for (const auto& c : mirrorLayout.components)
      ldmtest::FillVolume({At(c.parts[0])}, 256, [](uint64_t v) { return ldmtest::Place{0, v}; }, 4);
    std::vector<Extent> raid;
    for (const auto& p : raidLayout.components[0].parts) raid.push_back(At(p));
    ldmtest::FillRaid5(raid, 512, 5);
  }

  // Hands out borrowed pointers; disks keeps ownership.
  std::list<IStorageDevice*> All() {
    std::list<IStorageDevice*> l;
    for (auto& d : disks) l.push_back(d.get());
    return l;
  }
};

// Keyed by kind, so two volumes of one kind would collapse into one entry, and comparing the map's
// size with 5 also shows that the kinds differ. The pointers belong to the list. Looking up an
// absent kind with [] inserts a null pointer, hence the count() checks where a volume may be
// missing.
std::map<std::string, DynamicVolumeInfo*> ByKind(DynamicVolumeList& list) {
  std::map<std::string, DynamicVolumeInfo*> m;
  for (auto& v : list) m[v->volumeKindName] = v.get();
  return m;
}

// A failed read returns an empty vector, so callers that check the size first can tell it from
// wrong contents.
std::vector<uint8_t> ReadAll(IStorageDevice& device, uint64_t sectors) {
  std::vector<uint8_t> buf(sectors * 512);
  if (!device.ReadSectors(buf.data(), 0, sectors)) buf.clear();
  return buf;
}

// A macro and not a function, because FAIL() returns from the function it stands in: here that
// ends the test itself. It also declares the variable in the test's scope.
#define FILE_SYSTEMS_OR_FAIL(var) \
  FileSystems var;                \
  if (!var.Make()) FAIL() << var.why

TEST(LdmDatabase, EveryLayoutOfTheGroupReadsBackOnceThroughItsDevice) {
  FILE_SYSTEMS_OR_FAIL(fs);
  Group g;
  g.Build(fs);
  CLdmDatabaseReader reader;
  DynamicVolumeList out;
  // Every disk carries the whole group's database; each volume is kept once.
  ASSERT_EQ(reader.ReadAllDisks(g.All(), out), 5);
  auto v = ByKind(out);
  ASSERT_EQ(v.size(), 5u);

  DynamicVolumeInfo* simple = v["SIMPLE"];
  EXPECT_EQ(simple->sectorCount, 512u);
  EXPECT_EQ(simple->fileSystemType, FS_FAT12);
  EXPECT_STREQ(simple->label, "DYNFAT");
  EXPECT_EQ(ReadAll(*simple->device, 512), fs.fat);

  DynamicVolumeInfo* spanned = v["SPANNED"];
  EXPECT_EQ(spanned->sectorCount, 2500u);
  EXPECT_EQ(spanned->fileSystemType, FS_NTFS);
  EXPECT_STREQ(spanned->label, "SPANNTFS");
  auto spannedBytes = ReadAll(*spanned->device, 2500);
  ASSERT_EQ(spannedBytes.size(), 2500u * 512);
  // Compares only the 2400 sectors of the image. The size check above must come first, as this
  // form of std::equal assumes the second range is at least as long.
  EXPECT_TRUE(std::equal(fs.ntfs.begin(), fs.ntfs.end(), spannedBytes.begin()));

  struct Stamped {
    const char* kind;
    uint64_t sectors;
    uint64_t tag;
  };
  for (const Stamped& s : {Stamped{"STRIPPED", 768, 3}, Stamped{"MIRROR", 256, 4}, Stamped{"RAID5", 512, 5}}) {
    SCOPED_TRACE(s.kind);
    DynamicVolumeInfo* info = v[s.kind];
    EXPECT_EQ(info->sectorCount, s.sectors);
    EXPECT_EQ(info->fileSystemType, FS_NONE);
    auto bytes = ReadAll(*info->device, s.sectors);
    ASSERT_EQ(bytes.size(), s.sectors * 512);
    EXPECT_EQ(ldmtest::FirstWrongSector(bytes.data(), 0, s.sectors, s.tag), -1);
  }
  std::vector<const DynamicVolumeMember*> members;
  v["RAID5"]->device->GetMembers(members);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1]->disk, g.disks[1].get());
  // diskStart counts from the start of the physical disk, so the layout's 2048 is shifted by
  // kLogicalStart.
  EXPECT_EQ(members[1]->diskStart, LdmGroupBuilder::kLogicalStart + 2048);
  EXPECT_EQ(std::string(members[1]->diskIdentifier), g.builder.DiskGuid(1));
}

TEST(LdmDatabase, Raid5WithEachDiskMissingIsRebuiltAndSpannedNtfsTakesItsBootSectorSize) {
  FILE_SYSTEMS_OR_FAIL(fs);
  Group g;
  g.Build(fs);
  // Each member is left out once. A RAID5 set holds parity, so the sectors of the absent part can
  // be computed from the two others, and the tagged contents must come back unchanged.
  for (size_t missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE("disk " + std::to_string(missing) + " missing");
    std::list<IStorageDevice*> present;
    for (size_t d = 0; d < 3; ++d)
      if (d != missing) present.push_back(g.disks[d].get());
    CLdmDatabaseReader reader;
    DynamicVolumeList out;
    reader.ReadAllDisks(present, out);
    auto v = ByKind(out);
    ASSERT_TRUE(v.count("RAID5"));
    EXPECT_EQ(v["RAID5"]->sectorCount, 512u) << "the recorded size, from the first member's boot sector or not";
    auto bytes = ReadAll(*v["RAID5"]->device, 512);
    ASSERT_EQ(bytes.size(), 512u * 512);
    EXPECT_EQ(ldmtest::FirstWrongSector(bytes.data(), 0, 512, 5), -1);
    if (missing == 1) {
      // Without its second disk the spanned volume is as large as its NTFS says.
      ASSERT_TRUE(v.count("SPANNED"));
      // 2400 and not the recorded 2500: the boot sector is in the first part, on disk 0, which is
      // still present.
      EXPECT_EQ(v["SPANNED"]->sectorCount, 2400u);
      EXPECT_EQ(v["SPANNED"]->fileSystemType, FS_NTFS);
    }
  }
}

TEST(LdmDatabase, FragmentedRecordsHeaderAtSectorSixAndBinaryDiskGuids) {
  FILE_SYSTEMS_OR_FAIL(fs);
  struct Case {
    const char* what;
    bool longNames;
    const char* drop;
    bool headerAtEnd;
    bool binaryDiskIds;
    std::vector<std::string> kinds;
  };
  // In alphabetical order, because the kinds are collected by walking a std::map and then compared
  // as a vector.
  const std::vector<std::string> all = {"MIRROR", "RAID5", "SIMPLE", "SPANNED", "STRIPPED"};
  const Case cases[] = {
      {"three fragments per record", true, "", true, false, all},
      {"middle fragment of the striped volume missing", true, "Striped", true, false,
       {"MIRROR", "RAID5", "SIMPLE", "SPANNED"}},
      {"private header only at sector 6", false, "", false, false, all},
      {"disk records with binary GUIDs", false, "", true, true, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Group g;
    // The builder's switches have to be set before g.Build, which is where the disk images are
    // made.
    g.builder.longNames = c.longNames;
    g.builder.dropFragmentOf = c.drop;
    g.builder.privHeadAtEnd = c.headerAtEnd;
    g.builder.binaryDiskIds = c.binaryDiskIds;
    g.Build(fs);
    CLdmDatabaseReader reader;
    DynamicVolumeList out;
    reader.ReadAllDisks(g.All(), out);
    std::vector<std::string> kinds;
    for (const auto& [kind, info] : ByKind(out)) kinds.push_back(kind);
    EXPECT_EQ(kinds, c.kinds);
    auto v = ByKind(out);
    // The case with the dropped fragment has no striped volume; the others must still return its
    // contents correctly.
    if (v.count("STRIPPED")) {
      auto bytes = ReadAll(*v["STRIPPED"]->device, 768);
      EXPECT_EQ(ldmtest::FirstWrongSector(bytes.data(), 0, 768, 3), -1);
    }
  }
}

TEST(LdmDatabase, HostileRecordsEndWithoutHarm) {
  FILE_SYSTEMS_OR_FAIL(fs);
  Group g;
  g.Build(fs);
  const uint64_t areaStart = g.builder.ConfigStart();
  // A copy of the undamaged disk, from which each damaged variant starts.
  const auto original = g.disks[0]->Bytes();
  // Every VBLK fragment of the first disk in turn gets each hostile field; the reader
  // must neither crash nor read outside what it holds.
  struct Hostile {
    // The offset counts from the fragment's "VBLK" signature, and multi-byte values are
    // big-endian: 00 00 00 03 at offset 20 is a length of 3.
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Hostile hostile[] = {
      {20, {0xFF, 0xFF, 0xFF, 0xFF}},  // data length
      {20, {0x00, 0x00, 0x00, 0x03}},  // shorter than the fixed fields
      {14, {0xFF, 0xFF}},              // fragment count
      {12, {0x00, 0x01}},              // a first fragment turned continuation
      {24, {0x40}},                    // object id length past the data
      {26, {0xFF}},                    // name length past the data
      {8, {0x00, 0x00, 0x00, 0x00}},   // group 0
  };
  size_t fragments = 0;
  // Fragments are 128 bytes apart, four to a sector. The bound keeps the whole fragment inside the
  // image, and no patch reaches past its byte 27.
  for (uint64_t off = areaStart * 512; off + 128 <= original.size(); off += 128) {
    if (std::memcmp(&original[off], "VBLK", 4) != 0) continue;
    ++fragments;
    for (const auto& h : hostile) {
      // A fresh copy for each patch, so that one run tests exactly one damaged field.
      auto bytes = original;
      std::memcpy(&bytes[off + h.offset], h.bytes.data(), h.bytes.size());
      MemoryDevice disk(std::move(bytes));
      CLdmDatabaseReader reader;
      DynamicVolumeList out;
      // Damage may cost volumes, so fewer than five is fine, but it must not create more.
      EXPECT_LE(reader.ReadAllDisks({&disk}, out), 5);
      for (const auto& info : out) {
        std::vector<uint8_t> buf(info->sectorCount * 512);
        // The result is ignored on purpose: with one disk present, a volume lacking members may
        // fail to read. What matters is that the attempt ends.
        info->device->ReadSectors(buf.data(), 0, info->sectorCount);
      }
    }
  }
  // Keeps the loop from passing without having found any records to damage.
  EXPECT_GT(fragments, 20u);

  // A volume record that claims less data than its fixed fields drops that volume only.
  auto bytes = original;
  // Offset 26 holds the name length because a one-byte object id, its length at 24 and the id at
  // 25, comes before it. "Spanned" has 7 letters too, so the name itself must be compared. Byte 23
  // is the lowest byte of the data length, which becomes 30.
  for (uint64_t off = areaStart * 512; off + 128 <= bytes.size(); off += 128)
    if (std::memcmp(&bytes[off], "VBLK", 4) == 0 && bytes[off + 19] == 0x51 && bytes[off + 26] == 7 &&
        std::memcmp(&bytes[off + 27], "Striped", 7) == 0)
      bytes[off + 23] = 30;
  MemoryDevice disk(std::move(bytes));
  CLdmDatabaseReader reader;
  DynamicVolumeList out;
  // The damaged disk goes first, so the reader meets the bad record before the good copies.
  reader.ReadAllDisks({&disk, g.disks[1].get(), g.disks[2].get()}, out);
  // The two other disks still carry the sound record.
  EXPECT_EQ(out.size(), 5u);
  // Alone, the first disk still gives its simple volume, and the striped one (whose
  // other members are missing) only while its record is sound.
  for (bool damaged : {false, true}) {
    MemoryDevice first(damaged ? disk.Bytes() : original);
    DynamicVolumeList alone;
    CLdmDatabaseReader onlyFirst;
    onlyFirst.ReadAllDisks({&first}, alone);
    auto v = ByKind(alone);
    EXPECT_TRUE(v.count("SIMPLE"));
    EXPECT_EQ(v.count("STRIPPED"), damaged ? 0u : 1u);
  }
}

TEST(LdmDatabase, SmallLookups) {
  // Types that differ only by 0x10 must give the same file system, such as 0x07 and 0x17, both
  // NTFS.
  const std::pair<int, int> types[] = {{0x01, FS_FAT12}, {0x11, FS_FAT12}, {0x06, FS_FAT16}, {0x0E, FS_FAT16},
                                       {0x1E, FS_FAT16}, {0x0B, FS_FAT32}, {0x1B, FS_FAT32}, {0x07, FS_NTFS},
                                       {0x17, FS_NTFS},  {0x83, FS_EXT2},  {0x93, FS_EXT2},  {0x42, FS_NONE},
                                       {0x00, FS_NONE},  {0xEE, FS_NONE}};
  for (const auto& [type, fs] : types) EXPECT_EQ(MapPartitionTypeToFileSystem(type), fs) << type;
  // Kinds 1 and 7 lie just outside the known range of 2 to 6.
  const std::pair<int, const char*> names[] = {{2, "SIMPLE"},   {3, "MIRROR"}, {4, "SPANNED"}, {5, "STRIPPED"},
                                               {6, "RAID5"},    {1, "UNKNOWN"}, {7, "UNKNOWN"}};
  for (const auto& [kind, name] : names) EXPECT_STREQ(GetDynamicVolumeTypeName(kind), name);

  MemoryDevice plain(64), mbr(64), gpt(64);
  // The type byte of the second MBR entry, at 446 + 16 + 4 = 466, so checking the first entry
  // alone would not be enough.
  mbr.Bytes()[446 + 16 + 4] = 0x42;
  const char16_t name[] = u"LDM metadata partition";
  // Writes the name field of the first GPT entry, at byte 56 of sector 2. Names are UTF-16LE, so
  // each character's low byte goes to every second position.
  for (size_t i = 0; name[i]; ++i) gpt.Bytes()[2 * 512 + 56 + 2 * i] = static_cast<uint8_t>(name[i]);
  EXPECT_FALSE(IsLdmDisk(&plain));
  EXPECT_TRUE(IsLdmDisk(&mbr));
  EXPECT_TRUE(IsLdmDisk(&gpt));
  // The name has 22 characters, so index 22 is the first position after it.
  gpt.Bytes()[2 * 512 + 56 + 2 * 22] = 'X';  // a longer name is another partition
  EXPECT_FALSE(IsLdmDisk(&gpt));
}

}  // namespace

namespace {

// ldmtool is another reader of the same format: it must see the same volumes, sizes and
// member extents in the images the builder makes.
std::string JsonText(const std::string& json, const std::string& key) {
  // Takes the first match in the text. The value starts key.size() + 5 characters further on: two
  // quotes, a space, a colon and a space. A missing key gives an empty string.
  const size_t at = json.find("\"" + key + "\" : ");
  if (at == std::string::npos) return {};
  size_t from = at + key.size() + 5;
  if (json[from] == '"') return json.substr(from + 1, json.find('"', from + 1) - from - 1);
  // An unquoted value, such as a number, ends at the comma or line end.
  return json.substr(from, json.find_first_of(",\n", from) - from);
}
std::vector<std::string> JsonList(const std::string& json, const std::string& key) {
  std::vector<std::string> items;
  const size_t at = json.find("\"" + key + "\" : [");
  if (at == std::string::npos) return items;
  const size_t end = json.find(']', at);
  // q stands on an opening quote at the start of each round. An empty list ends at once, since the
  // next quote, if there is one, lies after the bracket.
  for (size_t q = json.find('"', json.find('[', at)); q < end; q = json.find('"', q + 1)) {
    const size_t close = json.find('"', q + 1);
    items.push_back(json.substr(q + 1, close - q - 1));
    // Moves to the closing quote so that the loop's step finds the next item's opening quote and
    // not this item's end.
    q = close;
  }
  return items;
}

TEST(LdmDatabase, AnotherReaderSeesTheSameGroup) {
  FILE_SYSTEMS_OR_FAIL(fs);
  if (!fattest::Run("command -v ldmtool")) FAIL() << "ldmtool is not installed (make test installs it)";
  Group g;
  g.Build(fs);
  testsupport::TempDir dir;
  std::string devices;
  for (size_t d = 0; d < g.disks.size(); ++d) {
    const std::string path = dir / ("disk" + std::to_string(d) + ".img");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ldmtool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(g.disks[d]->Bytes().data()), g.disks[d]->Bytes().size());
    devices += " -d " + fattest::Quote(path);
  }
  // Runs the tool anew with all three images for each question. The exit status is not looked at;
  // a failed run shows up as missing fields in its text.
  auto ldmtool = [&](const std::string& command) {
    std::string out;
    fattest::Run("ldmtool" + devices + " " + command, &out);
    return out;
  };
  const std::string group = g.builder.GroupGuid();
  ASSERT_EQ(JsonText(ldmtool("show diskgroup " + group), "name"), "TestDg0");

  CLdmDatabaseReader reader;
  DynamicVolumeList ours;
  reader.ReadAllDisks(g.All(), ours);
  auto byKind = ByKind(ours);
  const std::map<std::string, std::string> kinds = {
      {"simple", "SIMPLE"}, {"spanned", "SPANNED"}, {"striped", "STRIPPED"}, {"mirrored", "MIRROR"}, {"RAID5", "RAID5"}};
  for (const char* name : {"Simple", "Spanned", "Striped", "Mirror", "Raid5"}) {
    SCOPED_TRACE(name);
    const std::string volume = ldmtool("show volume " + group + " " + name);
    // Must hold before kinds.at below, which throws for an unknown type.
    ASSERT_TRUE(kinds.count(JsonText(volume, "type"))) << volume;
    DynamicVolumeInfo* info = byKind[kinds.at(JsonText(volume, "type"))];
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::to_string(info->sectorCount), JsonText(volume, "size"));
    // Their extents as (disk GUID, first sector on the disk, sectors), in any order.
    std::multiset<std::string> theirs, mine;
    for (const auto& part : JsonList(volume, "partitions")) {
      const std::string p = ldmtool("show partition " + group + " " + part);
      const std::string disk = ldmtool("show disk " + group + " " + JsonText(p, "disk"));
      // ldmtool gives a partition's start relative to the disk's data area, so data-start is added
      // to match diskStart, which counts from the beginning of the disk.
      theirs.insert(JsonText(disk, "guid") + " " +
                    std::to_string(std::stoull(JsonText(disk, "data-start")) + std::stoull(JsonText(p, "start"))) +
                    " " + JsonText(p, "size"));
    }
    std::vector<const DynamicVolumeMember*> members;
    info->device->GetMembers(members);
    for (const auto* m : members)
      mine.insert(std::string(m->diskIdentifier) + " " + std::to_string(m->diskStart) + " " +
                  std::to_string(m->sectorCount));
    EXPECT_EQ(mine, theirs);
  }
}

// A dynamic volume's letter is the letter table's entry that starts where its first
// member starts on the same physical drive.
TEST(LdmDatabase, DriveLetterOfADynamicVolumeFromTheLetterTable) {
  FILE_SYSTEMS_OR_FAIL(fs);
  Group g;
  g.Build(fs);
  testsupport::TempDir dir;
  std::string disks;
  std::vector<std::string> paths;
  for (size_t d = 0; d < g.disks.size(); ++d) {
    paths.push_back(dir / ("disk" + std::to_string(d) + ".img"));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(g.disks[d]->Bytes().data()), g.disks[d]->Bytes().size());
    disks += (d ? ":" : "") + paths.back();
  }
  // K is given the start of the spanned volume's first part, and L that of the striped volume's
  // second part, which must not earn it a letter. The table takes byte offsets, hence the * 512
  // below.
  const uint64_t spannedStart = LdmGroupBuilder::DiskSector(Group::Spanned().components[0].parts[0]);
  const uint64_t stripedSecond = LdmGroupBuilder::DiskSector(Group::Striped().components[0].parts[1]);
  ::setenv("VEMORANT_DISKS", disks.c_str(), 1);
  ::setenv("VEMORANT_VOLUMES",
           ("K=" + paths[0] + "@" + std::to_string(spannedStart * 512) + ":L=" + paths[1] + "@" +
            std::to_string(stripedSecond * 512))
               .c_str(),
           1);
  {
    // The inner block ends the life of the disks and volumes before the variables are unset. The
    // disks are declared before out, so they are destroyed after the volumes whose members point
    // at them.
    CDiskDevice d0(0), d1(1), d2(2);
    CLdmDatabaseReader reader;
    DynamicVolumeList out;
    reader.ReadAllDisks({&d0, &d1, &d2}, out);
    auto v = ByKind(out);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v["SPANNED"]->driveLetter, 'K');
    EXPECT_EQ(v["STRIPPED"]->driveLetter, 0) << "L starts at the second member, not the first";
    EXPECT_EQ(v["SIMPLE"]->driveLetter, 0);
    EXPECT_STREQ(v["SIMPLE"]->label, "DYNFAT");
  }
  ::unsetenv("VEMORANT_VOLUMES");
  ::unsetenv("VEMORANT_DISKS");
}

}  // namespace

