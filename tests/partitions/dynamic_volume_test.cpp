/*
 * Checks the volumes that the dynamic-volume factories build from a descriptor and a list of
 * members. Helpers lay extents out on in-memory disks and fill them so that the right content of a
 * sector follows from its volume sector number. The tests then spoil the layout with bad sectors
 * or null member disks, build a volume and compare what it reads with what the surviving members
 * hold. Member lists carry plain pointers to disks owned by the test, so the disks have to outlive
 * the volumes. Later tests compare volume identity, run strip arithmetic on disks of several TiB
 * and translate the point where a disk stopped answering into volume sectors.
 */
#include "partitions/dynamic_volume_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/bad_sector_register.h"
#include "partitions/volume_layouts.h"
#include "platform/shared_flag.h"
#include "support/memory_device.h"
#include "support/ignoring_bad_sectors.h"

namespace {

using testsupport::IgnoringBadSectors;

using ldmtest::Extent;
using testsupport::MemoryDevice;

// The names and the NTFS type are fixed; a test varies just the size, which has to suit the
// layout: the sum of the extents for spanned and striped volumes, one extent less for RAID-5.
DynamicVolumeDescriptor Descriptor(uint64_t sectors) {
  DynamicVolumeDescriptor d;
  std::strcpy(d.volumeName, "Volume1");
  std::strcpy(d.diskGroupName, "GroupDg0");
  d.fileSystemType = FS_NTFS;
  d.sectorCount = sectors;
  return d;
}

// Members for `extents`; spanned volumes give each extent the offset after the last.
std::vector<DynamicVolumeMember> Members(const std::vector<Extent>& extents, bool backToBack) {
  // The offset advances even when it is not used, so the flag alone decides whether members follow
  // one another: extents of 600 and 400 sectors get volume offsets 0 and 600 back to back, and 0
  // and 0 otherwise.
  std::vector<DynamicVolumeMember> out;
  uint64_t offset = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    DynamicVolumeMember m;
    m.index = static_cast<int32_t>(i);
    std::snprintf(m.diskIdentifier, sizeof m.diskIdentifier, "disk-%zu", i);
    m.diskStart = extents[i].start;
    m.volumeOffset = backToBack ? offset : 0;
    m.sectorCount = extents[i].sectors;
    // Borrows the disk from the extent. Tests set this pointer to null afterwards to make a member
    // missing while its place and size stay known.
    m.disk = extents[i].disk;
    offset += extents[i].sectors;
    out.push_back(m);
  }
  return out;
}

// Reads the whole volume in pieces of `chunk` sectors; the index of the first wrong
// sector, -1 when all are right, -2 when a read failed.
int64_t CheckVolume(IStorageDevice& volume, uint64_t chunk) {
  // The chunk has to be at least 1, or the loop would not advance. The last piece is cut to what
  // remains: 1000 sectors in chunks of 77 give twelve full pieces and one of 76.
  const uint64_t total = volume.GetSectorCount();
  std::vector<uint8_t> buf(chunk * 512);
  for (uint64_t at = 0; at < total; at += chunk) {
    const uint64_t n = std::min(chunk, total - at);
    if (!volume.ReadSectors(buf.data(), at, n)) return -2;
    // The checker is told the volume sector the piece starts at, because the expected content
    // depends on it, and answers with an index inside the piece. Adding the piece's start turns
    // that into a volume sector.
    const int64_t wrong = ldmtest::FirstWrongSector(buf.data(), at, n);
    if (wrong >= 0) return static_cast<int64_t>(at) + wrong;
  }
  return -1;
}

// Owns the disks, while the extents point into them. Moving a layout moves the owning pointers and
// not the disks, so the extents stay valid when a layout is returned from a function.
struct Layout {
  const char* name;
  std::vector<std::unique_ptr<MemoryDevice>> disks;
  std::vector<Extent> extents;
  uint64_t sectors = 0;
};

// Disks of 2,048 sectors, each extent starting at sector 100 + 7 x its index.
Layout MakeLayout(const char* name, const std::vector<uint64_t>& sizes) {
  // The size in sectors stays 0 here, because it depends on the kind of volume; the caller sets it
  // and fills the disks. The unequal starts (100, 107, 114, 121) make a volume that applies one
  // member's start to another read the wrong sectors.
  Layout l;
  l.name = name;
  for (size_t i = 0; i < sizes.size(); ++i) {
    l.disks.push_back(std::make_unique<MemoryDevice>(2048));
    l.extents.push_back({l.disks.back().get(), 100 + 7 * i, sizes[i]});
  }
  return l;
}

// Member 0 holds volume sectors 0 to 599 from disk sector 100, and member 1 holds 600 to 999 from
// disk sector 107. The sizes differ so that the border does not fall in the middle.
Layout Spanned() {
  Layout l = MakeLayout("spanned", {600, 400});
  l.sectors = 1000;
  ldmtest::FillVolume(l.extents, l.sectors, [](uint64_t v) { return ldmtest::SpannedPlace({600, 400}, v); });
  return l;
}
// Each member's 512 sectors are four strips of 128, so a volume of n members has four full rows
// and no partly filled one.
Layout Striped(size_t n) {
  Layout l = MakeLayout("striped", std::vector<uint64_t>(n, 512));
  l.sectors = 512 * n;
  ldmtest::FillVolume(l.extents, l.sectors, [n](uint64_t v) { return ldmtest::StripedPlace(n, v); });
  return l;
}
// Every row gives one strip to parity, so n members of 512 sectors hold 512 x (n - 1) sectors of
// data: 1024 for three members, 1536 for four.
Layout Raid5(size_t n) {
  Layout l = MakeLayout("raid5", std::vector<uint64_t>(n, 512));
  l.sectors = 512 * (n - 1);
  ldmtest::FillRaid5(l.extents, l.sectors);
  return l;
}

TEST(DynamicVolumes, EachLayoutReadsBackItsVolume) {
  // The simple volume is the plain case: volume sector v is sector v of the one extent, which the
  // filler is told by placing it on member 0 at offset v.
  Layout simple = MakeLayout("simple", {1000});
  simple.sectors = 1000;
  ldmtest::FillVolume(simple.extents, 1000, [](uint64_t v) { return ldmtest::Place{0, v}; });
  Layout spanned = Spanned(), striped2 = Striped(2), striped3 = Striped(3), raid3 = Raid5(3), raid4 = Raid5(4);

  // Points at layouts declared before the list, so the devices in it are destroyed before the
  // disks they read.
  struct Case {
    Layout* layout;
    std::unique_ptr<IDynamicDevice> device;
    int kind;
  };
  std::vector<Case> cases;
  cases.push_back({&simple, CreateSimpleVolumeDevice(kDynamicSimple, Descriptor(1000), Members(simple.extents, false)),
                   kDynamicSimple});
  // Spanned is the kind whose members need back-to-back volume offsets; the other kinds here get 0
  // for each member.
  cases.push_back({&spanned, CreateSpannedVolumeDevice(kDynamicSpanned, Descriptor(1000), Members(spanned.extents, true)),
                   kDynamicSpanned});
  // Two and three columns, because a mapping that confuses the row with the column can still look
  // right for one column count.
  for (Layout* s : {&striped2, &striped3})
    cases.push_back({s, CreateStripedVolumeDevice(kDynamicStriped, Descriptor(s->sectors), Members(s->extents, false)),
                     kDynamicStriped});
  for (Layout* r : {&raid3, &raid4})
    cases.push_back({r, CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(r->sectors), Members(r->extents, false)),
                     kDynamicRaid5});
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout->name) + " of " + std::to_string(c.layout->extents.size()));
    ASSERT_NE(c.device, nullptr);
    EXPECT_EQ(c.device->GetVolumeType(), c.kind);
    EXPECT_EQ(c.device->GetPartitionType(), FS_NTFS);
    EXPECT_EQ(c.device->GetSectorCount(), c.layout->sectors);
    // Odd piece sizes cross every strip and extent boundary at many places.
    for (uint64_t chunk : {uint64_t{1}, uint64_t{77}, uint64_t{130}, c.layout->sectors}) EXPECT_EQ(CheckVolume(*c.device, chunk), -1) << chunk;

    // Past the end: shortened to the end, the rest zeros; starting past it fails.
    const uint64_t total = c.layout->sectors;
    // The 0xCC filling is neither valid content nor zero, so the tail can compare equal to zeros
    // just when the read itself cleared it.
    std::vector<uint8_t> buf(10 * 512, 0xCC);
    // Ten sectors are asked for with five left: the call succeeds, the first five hold volume data
    // and the other five are zeros.
    EXPECT_TRUE(c.device->ReadSectors(buf.data(), total - 5, 10));
    EXPECT_EQ(ldmtest::FirstWrongSector(buf.data(), total - 5, 5), -1);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 5 * 512, buf.end()), std::vector<uint8_t>(5 * 512, 0));
    EXPECT_FALSE(c.device->ReadSectors(buf.data(), total + 1, 1));
  }
}

TEST(DynamicVolumes, Raid5RebuildsAnyOneMissingOrFailingMember) {
  for (size_t n : {3u, 4u}) {
    for (size_t lost = 0; lost < n; ++lost) {
      SCOPED_TRACE("member " + std::to_string(lost) + " of " + std::to_string(n));
      Layout r = Raid5(n);
      auto missing = Members(r.extents, false);
      // A null disk marks the member as missing; its entry has to stay in the list, since the
      // position of each member decides which strips it holds.
      missing[lost].disk = nullptr;
      auto device = CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(r.sectors), missing);
      ASSERT_NE(device, nullptr);
      // Pieces of 300 sectors are no multiple of the 128-sector strip, so rebuilding also starts
      // and ends inside strips.
      EXPECT_EQ(CheckVolume(*device, 300), -1);

      // A member whose sectors fail to read is rebuilt the same way.
      for (uint64_t s = 0; s < 512; s += 50) r.disks[lost]->MarkBad(r.extents[lost].start + s);
      // All disks are present this time, but eleven sectors of one extent, at offsets 0, 50 and so
      // on to 500, fail to read. They touch each of its four strips, so data as well as parity
      // strips are hit.
      auto failing = CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(r.sectors), Members(r.extents, false));
      EXPECT_EQ(CheckVolume(*failing, 300), -1);
    }
  }
  // Two lost strips of one row cannot be rebuilt: the read fails instead of inventing data.
  Layout r = Raid5(3);
  // Member 0 is gone entirely and member 1 loses sector 3 of row 0. That row has its parity on
  // member 2, which alone can rebuild neither, so volume sectors 3 and 131 are lost.
  auto members = Members(r.extents, false);
  members[0].disk = nullptr;
  r.disks[1]->MarkBad(r.extents[1].start + 3);
  auto device = CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(r.sectors), members);
  std::vector<uint8_t> buf(r.sectors * 512);
  EXPECT_FALSE(device->ReadSectors(buf.data(), 0, r.sectors));
  // Everything else still comes back: strip 1 (member 1, row 0) but its bad sector.
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 128 * 512, 128, 3), -1);
  // Sector 131 is strip 1's first sector, 128, plus the bad offset 3. An unreadable sector comes
  // back as zeros and the sectors after it are still delivered.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 131 * 512, buf.begin() + 132 * 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 132 * 512, 132, 124), -1);
}

TEST(DynamicVolumes, FactoriesRefuseWhatCannotBeRead) {
  // A factory answers null when the members cannot make a readable volume, so callers have to test
  // the result before using it.
  Layout r = Raid5(3);
  auto two = Members(r.extents, false);
  two.pop_back();
  EXPECT_EQ(CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(512), two), nullptr) << "two members hold no parity";
  // With every disk missing there is nothing to read, which each of the three multi-disk factories
  // refuses. A list with some disks missing is accepted, as the tests of missing members show.
  auto none = Members(r.extents, false);
  for (auto& m : none) m.disk = nullptr;
  EXPECT_EQ(CreateSpannedVolumeDevice(kDynamicSpanned, Descriptor(1536), none), nullptr);
  EXPECT_EQ(CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(1024), none), nullptr);
  EXPECT_EQ(CreateStripedVolumeDevice(kDynamicStriped, Descriptor(1536), none), nullptr);
  EXPECT_EQ(CreateSimpleVolumeDevice(kDynamicSimple, Descriptor(512), Members(r.extents, false)), nullptr)
      << "a simple volume has one disk";
  EXPECT_EQ(CreateMirrorVolumeDevice(kDynamicMirror, Descriptor(512), nullptr, nullptr), nullptr);
}

TEST(DynamicVolumes, FailedMemberReadsFailTheRead) {
  Layout spanned = Spanned();
  // Offset 10 in the first extent of a spanned volume is also volume sector 10, so the three
  // checks below cover sectors 0 to 9, the lost one, and 11 to 999.
  spanned.disks[0]->MarkBad(spanned.extents[0].start + 10);
  auto device = CreateSpannedVolumeDevice(kDynamicSpanned, Descriptor(1000), Members(spanned.extents, true));
  // Sized for the largest volume here and used again by the smaller reads below.
  std::vector<uint8_t> buf(1000 * 512);
  EXPECT_FALSE(device->ReadSectors(buf.data(), 0, 1000));
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data(), 0, 10), -1) << "only the bad sector is lost";
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 10 * 512, buf.begin() + 11 * 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 11 * 512, 11, 989), -1);

  Layout striped = Striped(2);
  // The first sector of member 1 is volume sector 128. The read of 126 to 129 therefore takes two
  // good sectors from member 0, then the bad one, then a good one from member 1.
  striped.disks[1]->MarkBad(striped.extents[1].start);
  auto stripedDevice = CreateStripedVolumeDevice(kDynamicStriped, Descriptor(1024), Members(striped.extents, false));
  EXPECT_FALSE(stripedDevice->ReadSectors(buf.data(), 126, 4));
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data(), 126, 2), -1);
  // Index 3 of the buffer is volume sector 129, the one straight after the bad sector: the rest of
  // the strip is still read after a failure.
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 3 * 512, 129, 1), -1);

  Layout simple = MakeLayout("simple", {300});
  ldmtest::FillVolume(simple.extents, 300, [](uint64_t v) { return ldmtest::Place{0, v}; });
  simple.disks[0]->MarkBad(simple.extents[0].start + 7);
  auto simpleDevice = CreateSimpleVolumeDevice(kDynamicSimple, Descriptor(300), Members(simple.extents, false));
  EXPECT_FALSE(simpleDevice->ReadSectors(buf.data(), 0, 300));
  // Sectors 8 to 299 are 292 in number; the failure at 7 does not end the read.
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 8 * 512, 8, 292), -1);
}

// A volume missing members: what the others hold reads back exactly, the sectors of the
// missing ones are zeros, known unreadable from the start, and fail the read whether bad
// sectors are ignored or not. The volume names the members it lacks. A RAID-5 volume rebuilds one missing member; a second one
// loses the strips of both.
TEST(DynamicVolumes, SectorsOfMissingMembersAreUnreadableSectors) {
  // Holds a function that makes the layout, not the layout itself, so each case starts with fresh
  // disks. The place function tells which member holds a volume sector and so predicts what is
  // lost.
  struct Case {
    const char* name;
    std::function<Layout()> make;
    std::function<ldmtest::Place(uint64_t)> place;
    int kind;
    std::vector<size_t> missing;
  };
  std::vector<Case> cases;
  const auto spannedPlace = [](uint64_t v) { return ldmtest::SpannedPlace({600, 400}, v); };
  for (size_t m : {0u, 1u}) cases.push_back({"spanned", Spanned, spannedPlace, kDynamicSpanned, {m}});
  // Each column is taken away in turn, because the lost strips and the first readable sector
  // differ with it.
  for (size_t m : {0u, 1u, 2u})
    cases.push_back({"striped", [] { return Striped(3); }, [](uint64_t v) { return ldmtest::StripedPlace(3, v); },
                     kDynamicStriped, {m}});
  for (std::vector<size_t> pair : {std::vector<size_t>{0, 1}, {0, 2}, {1, 2}})
    cases.push_back({"raid5", [] { return Raid5(3); }, [](uint64_t v) { return ldmtest::Raid5Place(3, v); },
                     kDynamicRaid5, pair});

  for (const Case& c : cases) {
    Layout l = c.make();
    std::string label = c.name;
    for (size_t m : c.missing) label += " without " + std::to_string(m);
    SCOPED_TRACE(label);
    // The members are built complete and lose their disks afterwards, so offsets and sizes stay
    // those of the whole volume.
    auto members = Members(l.extents, c.kind == kDynamicSpanned);
    std::vector<int> numbers;
    for (size_t m : c.missing) {
      members[m].disk = nullptr;
      // The volume numbers its members from 1: indexes 0 and 2 are reported as 1 and 3. The
      // comparison below is by order too, and the lists of missing members are written in
      // ascending order to match.
      numbers.push_back(static_cast<int>(m) + 1);
    }
    std::unique_ptr<IDynamicDevice> device =
        c.kind == kDynamicSpanned  ? CreateSpannedVolumeDevice(c.kind, Descriptor(l.sectors), members)
        : c.kind == kDynamicStriped ? CreateStripedVolumeDevice(c.kind, Descriptor(l.sectors), members)
                                    : CreateRaid5VolumeDevice(c.kind, Descriptor(l.sectors), members);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetMissingMembers(), numbers);
    // Missing members still count, so the number is that of the whole volume.
    EXPECT_EQ(device->GetMemberCount(), static_cast<int>(l.extents.size()));

    // Which sectors lie on a missing member: for RAID-5, the data strips of both.
    std::vector<bool> lost(l.sectors);
    for (uint64_t v = 0; v < l.sectors; ++v)
      lost[v] = std::find(c.missing.begin(), c.missing.end(), c.place(v).member) != c.missing.end();
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "bad sectors ignored" : "bad sectors not ignored");
      // Declared outside the condition so that the object, when made, lives to the end of this
      // pass and covers all the reads below.
      std::unique_ptr<IgnoringBadSectors> ignoring;
      if (ignore) ignoring = std::make_unique<IgnoringBadSectors>();
      std::vector<uint8_t> buf(l.sectors * 512, 0xCC);
      EXPECT_FALSE(device->ReadSectors(buf.data(), 0, l.sectors)) << "a missing disk is no sector anyone chose to ignore";
      // Stops after five wrong sectors; a broken mapping would otherwise report hundreds of them.
      int faults = 0;
      for (uint64_t v = 0; v < l.sectors && faults < 5; ++v) {
        const uint8_t* at = buf.data() + v * 512;
        const bool right = lost[v] ? std::all_of(at, at + 512, [](uint8_t b) { return b == 0; })
                                   : ldmtest::FirstWrongSector(at, v, 1) == -1;
        // Both sides are made bool before they are compared, since BOOL may hold nonzero values
        // other than 1. A sector has to be right in content and also in whether the volume calls
        // it unreadable beforehand.
        if (!right || (device->IsKnownUnreadable(v, 1) != FALSE) != lost[v]) {
          ++faults;
          ADD_FAILURE() << "sector " << v << (lost[v] ? " of a missing member" : "");
        }
      }
      // A read wholly on present members is whole.
      uint64_t present = 0;
      while (lost[present]) ++present;
      EXPECT_TRUE(device->ReadSectors(buf.data(), present, 1));
    }
  }
}

// Whatever member is missing, a mirror reads whole from its other plex, and a RAID-5 volume
// rebuilds it: nothing is unreadable and the volume names no missing member.
TEST(DynamicVolumes, MirrorAndRaid5MissingOneMemberStayWhole) {
  for (size_t lost = 0; lost < 3; ++lost) {
    SCOPED_TRACE(lost);
    Layout r = Raid5(3);
    auto members = Members(r.extents, false);
    members[lost].disk = nullptr;
    auto raid = CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(r.sectors), members);
    ASSERT_NE(raid, nullptr);
    // Differs from the volumes above, which name their missing members: here one null disk costs
    // no data, so the list is empty.
    EXPECT_TRUE(raid->GetMissingMembers().empty());
    EXPECT_FALSE(raid->IsKnownUnreadable(0, r.sectors));
    EXPECT_EQ(CheckVolume(*raid, 200), -1);
  }
  Layout a = MakeLayout("plex a", {300}), b = MakeLayout("plex b", {300});
  for (Layout* l : {&a, &b}) ldmtest::FillVolume(l->extents, 300, [](uint64_t v) { return ldmtest::Place{0, v}; });
  // Plex a is spanned over two extents whose second disk is missing; plex b is whole.
  std::vector<DynamicVolumeMember> spanned = Members({{a.disks[0].get(), a.extents[0].start, 150}}, true);
  // Copies the first half's entry and moves it to volume offset 150, so the two halves of 150
  // sectors fill the 300 of the plex.
  DynamicVolumeMember gone = spanned[0];
  gone.volumeOffset = 150;
  gone.disk = nullptr;
  spanned.push_back(gone);
  // The plexes are ordinary spanned and simple volumes created with the mirror's kind. They are
  // handed to the mirror as owning pointers.
  auto mirror = CreateMirrorVolumeDevice(kDynamicMirror, Descriptor(300),
                                         CreateSpannedVolumeDevice(kDynamicMirror, Descriptor(300), spanned),
                                         CreateSimpleVolumeDevice(kDynamicMirror, Descriptor(300), Members(b.extents, false)));
  ASSERT_NE(mirror, nullptr);
  EXPECT_TRUE(mirror->GetMissingMembers().empty());
  // Counts the members of both plexes, the missing one included: two in plex a and one in plex b.
  EXPECT_EQ(mirror->GetMemberCount(), 3);
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "bad sectors ignored" : "bad sectors not ignored");
    std::unique_ptr<IgnoringBadSectors> ignoring;
    if (ignore) ignoring = std::make_unique<IgnoringBadSectors>();
    // Plex a alone could not read sectors 150 to 299, but a sector is unreadable to the mirror
    // just when both plexes lack it.
    EXPECT_FALSE(mirror->IsKnownUnreadable(0, 300));
    EXPECT_EQ(CheckVolume(*mirror, 100), -1) << "the half plex a lacks comes from plex b";
  }
}

TEST(DynamicVolumes, MirrorTakesWhatEitherPlexReads) {
  Layout a = MakeLayout("plex a", {700}), b = MakeLayout("plex b", {700});
  // Both plexes get the same content, so the checks cannot tell which one served a sector, just
  // that one of them did.
  for (Layout* l : {&a, &b}) ldmtest::FillVolume(l->extents, 700, [](uint64_t v) { return ldmtest::Place{0, v}; });
  a.disks[0]->MarkBad(a.extents[0].start + 5);    // first chunk: all of it from plex b
  a.disks[0]->MarkBad(a.extents[0].start + 200);  // both plexes lose sector 200
  b.disks[0]->MarkBad(b.extents[0].start + 200);
  b.disks[0]->MarkBad(b.extents[0].start + 201);  // plex a still has it
  auto mirror = CreateMirrorVolumeDevice(
      kDynamicMirror, Descriptor(700),
      CreateSimpleVolumeDevice(kDynamicMirror, Descriptor(700), Members(a.extents, false)),
      CreateSimpleVolumeDevice(kDynamicMirror, Descriptor(700), Members(b.extents, false)));
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->GetVolumeType(), kDynamicMirror);
  // Expected outcome: sector 5 comes from plex b, 201 from plex a, and 200 from neither, so it
  // alone is zeros and makes the read fail.
  std::vector<uint8_t> buf(700 * 512);
  EXPECT_FALSE(mirror->ReadSectors(buf.data(), 0, 700)) << "sector 200 is lost on both plexes";
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data(), 0, 200), -1);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 200 * 512, buf.begin() + 201 * 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(ldmtest::FirstWrongSector(buf.data() + 201 * 512, 201, 499), -1);
  // The list gathers the members of both plexes, one from each simple volume.
  std::vector<const DynamicVolumeMember*> members;
  mirror->GetMembers(members);
  EXPECT_EQ(members.size(), 2u);
}

TEST(DynamicVolumes, SameVolumeMeansEveryMemberFoundInTheOther) {
  // The disks are not filled, since this test compares descriptions and reads no sector.
  Layout l = MakeLayout("four", {100, 100, 100, 100});
  auto four = Members(l.extents, false);
  auto three = four;
  three.pop_back();
  auto small = CreateStripedVolumeDevice(kDynamicStriped, Descriptor(300), three);
  auto large = CreateStripedVolumeDevice(kDynamicStriped, Descriptor(400), four);
  auto spanned = CreateSpannedVolumeDevice(kDynamicSpanned, Descriptor(400), four);
  // The question is one-sided: all three members of the small volume are found in the large one,
  // but the large one's fourth is not in the small one. The differing sizes, 300 and 400, do not
  // prevent a match.
  EXPECT_TRUE(small->IsSameVolume(large.get()));
  EXPECT_FALSE(large->IsSameVolume(small.get()));
  EXPECT_FALSE(large->IsSameVolume(spanned.get())) << "another kind";
  auto moved = four;
  // One sector's difference in where a single member starts is enough to make it another volume.
  moved[2].diskStart += 1;
  auto shifted = CreateStripedVolumeDevice(kDynamicStriped, Descriptor(400), moved);
  EXPECT_FALSE(large->IsSameVolume(shifted.get()));
}

// A disk of any size whose every sector holds its own number and the disk's tag.
class SyntheticDisk : public IStorageDevice {
 public:
  SyntheticDisk(uint64_t sectors, uint64_t tag) : sectors_(sectors), tag_(tag) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    // Compares the count with what is left instead of adding it to the start, so a huge count
    // cannot wrap round and pass.
    if (first > sectors_ || count > sectors_ - first) return FALSE;
    for (uint64_t i = 0; i < count; ++i) {
      // Fills the first 16 bytes of each sector and leaves the other 496 of the buffer as they
      // were, so callers may look at the two words alone.
      uint64_t words[2] = {first + i, tag_};
      std::memcpy(static_cast<uint8_t*>(buffer) + i * 512, words, 16);
    }
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  uint64_t sectors_, tag_;
};

TEST(DynamicVolumes, StripedAndRaid5ArithmeticHolds64BitSectorNumbers) {
  const uint64_t memberSectors = uint64_t{3} << 32;  // 6 TiB each
  // The content is computed on each read, so the size costs no memory. The 64 extra sectors leave
  // room for extents that start at sector 63.
  SyntheticDisk d0(memberSectors + 64, 0), d1(memberSectors + 64, 1), d2(memberSectors + 64, 2);
  std::vector<DynamicVolumeMember> members(3);
  IStorageDevice* disks[] = {&d0, &d1, &d2};
  for (size_t i = 0; i < 3; ++i) {
    members[i].disk = disks[i];
    members[i].diskStart = 63;
    members[i].sectorCount = memberSectors;
  }
  auto striped = CreateStripedVolumeDevice(kDynamicStriped, Descriptor(3 * memberSectors), members);
  auto raid = CreateRaid5VolumeDevice(kDynamicRaid5, Descriptor(2 * memberSectors), members);
  // Sector 5 x 2^32 + 1000 is strip 167772167, offset 104. Three columns put it on member 2, row
  // 55924055, at member offset 7158279144, which no longer fits in 32 bits. The second value is
  // the last sector of the RAID-5 volume.
  for (uint64_t v : {(uint64_t{5} << 32) + 1000, 2 * memberSectors - 1}) {
    uint64_t words[2];
    uint8_t sector[512];
    ASSERT_TRUE(striped->ReadSectors(sector, v, 1));
    std::memcpy(words, sector, 16);
    const ldmtest::Place sp = ldmtest::StripedPlace(3, v);
    EXPECT_EQ(words[1], sp.member) << v;
    // The disk's own number for the sector is the extent's start, 63, plus the offset inside the
    // member.
    EXPECT_EQ(words[0], 63 + sp.offset) << v;
    // The synthetic disks hold no real parity. That does not matter, since all three answer and
    // nothing has to be rebuilt.
    ASSERT_TRUE(raid->ReadSectors(sector, v, 1));
    std::memcpy(words, sector, 16);
    const ldmtest::Place rp = ldmtest::Raid5Place(3, v);
    EXPECT_EQ(words[1], rp.member) << v;
    EXPECT_EQ(words[0], 63 + rp.offset) << v;
  }
}

}  // namespace

namespace {

// A member disk that stopped answering at a chosen sector.
class StoppedDisk : public MemoryDevice {
 public:
  // Reads are inherited and go on working; the class changes just what the disk reports. The point
  // is a sector of the disk, not of the extent, and an empty value means that the disk still
  // answers.
  explicit StoppedDisk(uint64_t sectors) : MemoryDevice(sectors) {}
  std::optional<uint64_t> StoppedAnsweringAt() override { return stoppedAt; }
  std::optional<uint64_t> stoppedAt;
};

}  // namespace

// Where a volume says its disk stopped answering: the member's point in the volume's sectors
// where the member holds it, else the volume's first sector on that member; a RAID-5 volume
// only once a second member is lost, a mirror only once both plexes are.
TEST(DynamicVolumes, AMemberDiskThatStoppedAnsweringIsSaidInVolumeSectors) {
  constexpr uint64_t kNone = UINT64_MAX;
  struct Row {
    const char* name;
    int kind;
    std::vector<uint64_t> stopped;  // per member: the disk sector it stopped at, kNone, or kMissing
    uint64_t expected;              // kNone: the volume answers
  };
  // Both marks lie far above the 2048 sectors of the disks, so they cannot be taken for a real
  // stopping point.
  constexpr uint64_t kMissing = UINT64_MAX - 1;
  // Three disks, extents of 512 sectors at disk sectors 100, 107 and 114.
  const Row rows[] = {
      {"simple, inside its extent", kDynamicSimple, {100 + 33}, 33},
      {"simple, before its extent", kDynamicSimple, {10}, 0},
      {"spanned, in the second member", kDynamicSpanned, {kNone, 107 + 40, kNone}, 512 + 40},
      {"spanned, past the second member's extent", kDynamicSpanned, {kNone, 1500, kNone}, 512},
      {"spanned, the first of two", kDynamicSpanned, {kNone, 107 + 40, 114 + 3}, 512 + 40},
      {"spanned, all answer", kDynamicSpanned, {kNone, kNone, kNone}, kNone},
      {"striped, row 1 of the second column", kDynamicStriped, {kNone, 107 + 130, kNone}, 1 * 3 * 128 + 128 + 2},
      {"striped, before the third column", kDynamicStriped, {kNone, kNone, 50}, 256},
      {"raid-5, one member stopped: parity stands in", kDynamicRaid5, {100 + 300, kNone, kNone}, kNone},
      // Row 2 keeps its parity on member 0: member 2's strip there is volume strip 5.
      {"raid-5, two stopped", kDynamicRaid5, {100 + 300, kNone, 114 + 10}, 5 * 128 + 300 % 128},
      {"raid-5, one stopped and one missing", kDynamicRaid5, {100 + 5, kMissing, kNone}, 5},
      {"raid-5, one missing, none stopped", kDynamicRaid5, {kNone, kMissing, kNone}, kNone},
  };
  // For the RAID-5 row with two stopped disks, member 0 stops at offset 300 and member 2 at 10, so
  // both are lost from 300 on. That is row 2, sector 44, and strip 5 gives 5 x 128 + 44 = 684.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<StoppedDisk>> disks;
    std::vector<Extent> extents;
    for (size_t i = 0; i < row.stopped.size(); ++i) {
      disks.push_back(std::make_unique<StoppedDisk>(2048));
      // A disk without a point keeps its empty value and counts as answering. A missing member
      // also gets a disk here, whose pointer is taken out of the member list below.
      if (row.stopped[i] != kNone && row.stopped[i] != kMissing) disks.back()->stoppedAt = row.stopped[i];
      extents.push_back({disks.back().get(), 100 + 7 * i, 512});
    }
    auto members = Members(extents, row.kind == kDynamicSpanned);
    for (size_t i = 0; i < row.stopped.size(); ++i)
      if (row.stopped[i] == kMissing) members[i].disk = nullptr;
    const uint64_t n = row.stopped.size();
    std::unique_ptr<IDynamicDevice> volume;
    // The volume size follows the kind: one extent, all of them, or all but one for RAID-5.
    switch (row.kind) {
      case kDynamicSimple: volume = CreateSimpleVolumeDevice(row.kind, Descriptor(512), members); break;
      case kDynamicSpanned: volume = CreateSpannedVolumeDevice(row.kind, Descriptor(512 * n), members); break;
      case kDynamicStriped: volume = CreateStripedVolumeDevice(row.kind, Descriptor(512 * n), members); break;
      default: volume = CreateRaid5VolumeDevice(row.kind, Descriptor(512 * (n - 1)), members); break;
    }
    ASSERT_NE(volume, nullptr);
    const std::optional<uint64_t> said = volume->StoppedAnsweringAt();
    // The message reads the optional's value, but it is evaluated just when the check fails, and
    // then there is a value.
    if (row.expected == kNone)
      EXPECT_FALSE(said.has_value()) << *said;
    else
      EXPECT_EQ(said, std::optional<uint64_t>(row.expected));
  }

  // A mirror: lost only where both plexes are, from the later of their points on.
  StoppedDisk a(2048), b(2048);
  // Both plexes cover disk sectors 100 to 611, so a stopping point minus 100 is the volume sector.
  auto plex = [](StoppedDisk* disk) {
    return CreateSimpleVolumeDevice(kDynamicMirror, Descriptor(512), Members({{disk, 100, 512}}, false));
  };
  auto mirror = CreateMirrorVolumeDevice(kDynamicMirror, Descriptor(512), plex(&a), plex(&b));
  ASSERT_NE(mirror, nullptr);
  // The points are set after the mirror was built, so the volume has to ask its disks at each call
  // and not remember an earlier answer.
  a.stoppedAt = 100 + 20;
  EXPECT_FALSE(mirror->StoppedAnsweringAt().has_value()) << "plex b still answers";
  b.stoppedAt = 100 + 70;
  // Plex a is lost from sector 20 and plex b from 70. Between them plex b still serves the data,
  // so the mirror is lost from the later point.
  EXPECT_EQ(mirror->StoppedAnsweringAt(), std::optional<uint64_t>(70));
}
