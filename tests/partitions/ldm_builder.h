// Dynamic-disk groups built byte by byte, since no tool writes an LDM database: on each
// disk an MBR entry of type 0x42, the private header (at sector 6, in the last sector
// and inside the database), the tables of contents, the VMDB and the VBLK records of
// the disk group, its disks, volumes, components and partitions, each record split
// into as many 128-byte fragments as it needs. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_device.h"

namespace ldmtest {

// The disk is an index from 0 and has to be below the number of disks given to the builder, as it
// picks the disk's id. All three other numbers are in sectors.
struct PartExtent {
  int disk;
  uint64_t start;  // from the disk's logical start
  uint64_t volumeOffset;
  uint64_t size;
};
// The order of the parts matters: a part's position in the list is written into its record as its
// column number.
struct ComponentLayout {
  uint8_t type;  // 1 striped, 2 concatenated, 3 RAID-5
  std::vector<PartExtent> parts;
};
// The kind also picks the type text in the volume's record, "raid5" for 4 and "gen" for anything
// else. It has to agree with the components' types, since nothing here compares them.
struct VolumeLayout {
  std::string name;
  uint8_t kind;  // 3 general, 4 RAID-5
  uint64_t size;
  uint8_t partitionType;
  std::vector<ComponentLayout> components;
};

// Add the volumes, set the public switches, then call Build. Each disk receives the same set of
// records and differs just in its private headers, which carry its own GUID. Build changes no
// lasting setting, so it can be called again after a switch was changed.
class LdmGroupBuilder {
 public:
  static constexpr uint64_t kLogicalStart = 63;
  static constexpr uint64_t kConfigSectors = 2048;

  LdmGroupBuilder(std::string group, int disks, uint64_t sectorsPerDisk)
      : group_(std::move(group)), disks_(disks), sectors_(sectorsPerDisk) {}

  // The disk number goes into two groups of the text: disk 1 gets 1001 in the second and 001 at
  // the end. The last group keeps its twelve digits up to disk 4095.
  std::string DiskGuid(int disk) const {
    char text[64];
    std::snprintf(text, sizeof text, "3e6b1a5c-%04x-11e1-9d2b-00155d012%03x", 0x1000 + disk, disk);
    return text;
  }
  std::string GroupGuid() const { return "7a7c2f10-5b1d-11e1-9d2b-00155d01ffff"; }
  // Absolute disk sector of a partition's first sector.
  static uint64_t DiskSector(const PartExtent& p) { return kLogicalStart + p.start; }
  // The database takes the last 2048 sectors, so a disk has to be larger than that plus the 63
  // before the logical start, or the subtraction wraps. With 10000 sectors it starts at 7952.
  uint64_t ConfigStart() const { return sectors_ - kConfigSectors; }

  void AddVolume(const VolumeLayout& v) { volumes_.push_back(v); }

  // What Build writes besides the sound database.
  bool privHeadAtEnd = true;       // the copy in the disk's last sector
  // Takes effect when the volume's own record has at least two fragments, which short names do not
  // give; set longNames as well.
  std::string dropFragmentOf;      // a volume whose second fragment is left out
  // Applies to the names of volumes, components and partitions, not to those of the group and its
  // disks.
  bool longNames = false;          // names long enough to need three fragments
  bool binaryDiskIds = false;      // disk records of the second form (0x44)

  std::vector<std::unique_ptr<testsupport::MemoryDevice>> Build() const {
    // Has to run before any Vmdb call, because it also fills the counters that Vmdb writes.
    std::vector<Record> records = Records();
    std::vector<std::unique_ptr<testsupport::MemoryDevice>> out;
    for (int d = 0; d < disks_; ++d) {
      auto disk = std::make_unique<testsupport::MemoryDevice>(sectors_);
      uint8_t* b = disk->Bytes().data();
      // MBR: one entry of type 0x42 over the whole disk after the first track.
      uint8_t* e = b + 446;
      e[4] = 0x42;
      // The MBR's numbers are little-endian, unlike those of the database.
      PutLE32(e + 8, kLogicalStart);
      PutLE32(e + 12, static_cast<uint32_t>(sectors_ - kLogicalStart));
      b[510] = 0x55;
      b[511] = 0xAA;
      PrivHead(b + 6 * 512, d);
      PrivHead(b + (ConfigStart() + 1856) * 512, d);
      if (privHeadAtEnd) PrivHead(b + (sectors_ - 1) * 512, d);
      TocBlock(b + (ConfigStart() + 1) * 512);
      TocBlock(b + (ConfigStart() + 2) * 512);
      const uint64_t vmdb = ConfigStart() + kVmdbSector;
      Vmdb(b + vmdb * 512, records);
      // Records start one sector after the VMDB header. That sector is as long as four 128-byte
      // slots, which fits the first sequence number, 4. Nothing limits the run, so the records
      // have to fit in the 1463 sectors that TocBlock states.
      uint8_t* slot = b + vmdb * 512 + 512;
      uint32_t seq = 4;
      for (const auto& r : records) {
        for (size_t f = 0; f < r.fragments.size(); ++f) {
          if (!dropFragmentOf.empty() && r.name == dropFragmentOf && f == 1) {
            // The left-out fragment uses up its sequence number but no slot. The numbers show a
            // gap, the later fragments move up, and the last number in the VMDB still holds.
            ++seq;
            continue;
          }
          std::memcpy(slot, r.fragments[f].data(), 128);
          // Stamped after the copy, which would overwrite it; Fragment leaves these four bytes
          // zero.
          PutBE32(slot + 4, seq++);
          slot += 128;
        }
      }
      out.push_back(std::move(disk));
    }
    return out;
  }

 private:
  static constexpr uint64_t kVmdbSector = 17;

  // The name serves to find a record for dropFragmentOf and is not written to the disk.
  struct Record {
    std::string name;
    std::vector<std::vector<uint8_t>> fragments;
  };

  // Writes the low n bytes from the last to the first and drops any higher ones: 0x1234 in two
  // bytes gives 12 34.
  static void PutBE(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
  }
  static void PutBE16(uint8_t* p, uint64_t v) { PutBE(p, v, 2); }
  static void PutBE32(uint8_t* p, uint64_t v) { PutBE(p, v, 4); }
  static void PutBE64(uint8_t* p, uint64_t v) { PutBE(p, v, 8); }
  static void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Cuts text that is longer than the field and adds no terminator; the bytes after a shorter text
  // are left untouched.
  static void Text(uint8_t* p, const std::string& s, size_t field) { std::memcpy(p, s.data(), std::min(s.size(), field)); }

  void PrivHead(uint8_t* s, int disk) const {
    std::memcpy(s, "PRIVHEAD", 8);
    PutBE32(s + 0x08, 0x2D0);
    PutBE16(s + 0x0C, 2);
    PutBE16(s + 0x0E, 12);
    PutBE64(s + 0x10, 0x01CD000000000000ull);
    PutBE64(s + 0x18, 1);
    PutBE64(s + 0x20, 1);
    PutBE64(s + 0x28, 1);
    Text(s + 0x30, DiskGuid(disk), 64);
    Text(s + 0x70, "5d0b8a2e-5b1d-11e1-9d2b-00155d01aaaa", 64);
    Text(s + 0xB0, GroupGuid(), 64);
    Text(s + 0xF0, group_, 31);
    PutBE32(s + 0x110, 512);  // bytes per block
    PutBE32(s + 0x114, 0);
    PutBE64(s + 0x11B, kLogicalStart);
    // The logical area ends where the database begins: on a disk of 10000 sectors it starts at 63,
    // is 7889 long, and the database follows at 7952.
    PutBE64(s + 0x123, ConfigStart() - kLogicalStart);
    PutBE64(s + 0x12B, ConfigStart());
    PutBE64(s + 0x133, kConfigSectors);
    PutBE64(s + 0x13B, 2);
    PutBE64(s + 0x143, 2);
    PutBE32(s + 0x14B, 1);
    PutBE32(s + 0x14F, 1);
    // This and the next number repeat the two region sizes in TocBlock; change them together.
    PutBE64(s + 0x153, 1463);
    PutBE64(s + 0x15B, 224);
    PutBE32(s + 0x163, 0x1234abcd + disk);
  }

  void TocBlock(uint8_t* s) const {
    std::memcpy(s, "TOCBLOCK", 8);
    PutBE32(s + 0x08, 0x1AA);
    PutBE64(s + 0x0C, 1);
    Text(s + 0x24, "config", 8);
    PutBE64(s + 0x2E, kVmdbSector);
    PutBE64(s + 0x36, 1463);
    Text(s + 0x46, "log", 8);
    // The log region follows the config region directly: it starts at 17 + 1463 = 1480 and its 224
    // sectors end at 1704, before the private header's copy at 1856. Positions count from the
    // start of the database.
    PutBE64(s + 0x50, kVmdbSector + 1463);
    PutBE64(s + 0x58, 224);
  }

  void Vmdb(uint8_t* s, const std::vector<Record>& records) const {
    uint32_t fragments = 0;
    // Counts a fragment that Build will leave out too, so the header describes the complete
    // database: ten fragments are numbered 4 to 13, and the field below says 13.
    for (const auto& r : records) fragments += static_cast<uint32_t>(r.fragments.size());
    std::memcpy(s, "VMDB", 4);
    PutBE32(s + 0x04, 4 + fragments - 1);  // last VBLK sequence number
    PutBE32(s + 0x08, 128);
    PutBE32(s + 0x0C, 512);
    PutBE16(s + 0x10, 1);  // clean
    PutBE16(s + 0x12, 4);
    PutBE16(s + 0x14, 10);
    Text(s + 0x16, group_, 31);
    Text(s + 0x35, GroupGuid(), 64);
    // Both fields hold 10, the same number as the commit ids in the records.
    PutBE64(s + 0x75, 10);
    PutBE64(s + 0x7D, 10);
    PutBE32(s + 0x85, counts_[0]);
    PutBE32(s + 0x89, counts_[1]);
    PutBE32(s + 0x8D, counts_[2]);
    PutBE32(s + 0x91, counts_[3]);
    // The same four counts a second time, in the order volumes, components, partitions, disks.
    PutBE32(s + 0xA1, counts_[0]);
    PutBE32(s + 0xA5, counts_[1]);
    PutBE32(s + 0xA9, counts_[2]);
    PutBE32(s + 0xAD, counts_[3]);
  }

  static void Var(std::vector<uint8_t>& d, uint64_t v) {
    std::vector<uint8_t> bytes;
    // Writes a length byte and then the fewest big-endian bytes that hold the value: 300 becomes
    // 02 01 2C. Testing at the end gives zero one byte, 01 00, instead of an empty number.
    do {
      bytes.insert(bytes.begin(), static_cast<uint8_t>(v));
      v >>= 8;
    } while (v != 0);
    d.push_back(static_cast<uint8_t>(bytes.size()));
    d.insert(d.end(), bytes.begin(), bytes.end());
  }
  static void Str(std::vector<uint8_t>& d, const std::string& s) {
    // The length has to fit in one byte, so 255 characters are the limit; a name lengthened by
    // Long may have 105 of its own.
    d.push_back(static_cast<uint8_t>(s.size()));
    d.insert(d.end(), s.begin(), s.end());
  }
  static void Zeros(std::vector<uint8_t>& d, size_t n) { d.insert(d.end(), n, 0); }
  static void BE64(std::vector<uint8_t>& d, uint64_t v) {
    uint8_t b[8];
    PutBE64(b, v);
    d.insert(d.end(), b, b + 8);
  }

  // One record cut into fragments: the first carries the 24-byte header and 104 bytes
  // of data, each further one a 16-byte header and 112 bytes.
  Record Fragment(const std::string& name, uint8_t type, uint8_t flags, const std::vector<uint8_t>& data) const {
    // All fragments of a record share one group number, which together with the index and count
    // below lets a reader join them and notice a missing one.
    const uint32_t group = nextGroup_++;
    // Rounds the rest up to whole fragments: 104 bytes need one, 105 and 216 need two, 217 needs
    // three.
    const size_t count = data.size() <= 104 ? 1 : 1 + (data.size() - 104 + 111) / 112;
    Record r{name, {}};
    for (size_t f = 0; f < count; ++f) {
      std::vector<uint8_t> v(128, 0);
      std::memcpy(v.data(), "VBLK", 4);
      PutBE32(v.data() + 8, group);
      PutBE16(v.data() + 12, f);
      PutBE16(v.data() + 14, count);
      if (f == 0) {
        v[18] = flags;
        v[19] = type;
        // This is the length of the whole record's data, not of the part in this fragment.
        PutBE32(v.data() + 20, data.size());
        std::memcpy(v.data() + 24, data.data(), std::min<size_t>(104, data.size()));
      } else {
        const size_t from = 104 + (f - 1) * 112;
        std::memcpy(v.data() + 16, data.data() + from, std::min<size_t>(112, data.size() - from));
      }
      r.fragments.push_back(std::move(v));
    }
    return r;
  }

  std::string Long(const std::string& name) const { return longNames ? name + std::string(150, 'x') : name; }

  std::vector<Record> Records() const {
    std::vector<Record> out;
    // Counters and numbering start afresh, so a second Build gives the same records as the first.
    counts_[0] = counts_[1] = counts_[2] = counts_[3] = 0;
    nextGroup_ = 1;
    // One sequence of ids serves all objects. With two disks and one volume of one component and
    // two parts, the group is 1, the disks 2 and 3, the volume 4, the component 5 and the parts 6
    // and 7.
    uint64_t id = 1;
    const uint64_t groupId = id++;
    {
      std::vector<uint8_t> d;
      Var(d, groupId);
      Str(d, group_);
      Str(d, GroupGuid());
      Zeros(d, 4);
      Var(d, 10);
      out.push_back(Fragment("group", 0x35, 0, d));
    }
    std::vector<uint64_t> diskIds;
    for (int k = 0; k < disks_; ++k) {
      diskIds.push_back(id++);
      std::vector<uint8_t> d;
      Var(d, diskIds.back());
      Str(d, "Disk" + std::to_string(k + 1));
      if (binaryDiskIds) {
        // The second form: the GUID's 16 bytes in the order its text shows them.
        const std::string text = DiskGuid(k);
        // Takes two hex digits at a time and steps over a dash first, so the 36 characters give 16
        // bytes. They are stored without a length byte, unlike the text form.
        for (size_t i = 0; i < text.size(); i += 2) {
          if (text[i] == '-') ++i;
          d.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        }
      } else {
        Str(d, DiskGuid(k));
        Str(d, "");
      }
      Zeros(d, 4);
      Var(d, 10);
      out.push_back(Fragment("disk", binaryDiskIds ? 0x44 : 0x34, 0, d));
      ++counts_[3];
    }
    int partNumber = 0;
    for (const auto& v : volumes_) {
      // The id is taken before the parts and components are written, as their records come first
      // but refer to their parent's id.
      const uint64_t volumeId = id++;
      for (const auto& c : v.components) {
        const uint64_t compId = id++;
        for (size_t i = 0; i < c.parts.size(); ++i) {
          const PartExtent& p = c.parts[i];
          std::vector<uint8_t> d;
          Var(d, id++);
          // The part number runs on over all volumes, so no two partitions share a name.
          Str(d, Long("Disk" + std::to_string(p.disk + 1) + "-" + std::to_string(++partNumber)));
          Zeros(d, 4);
          BE64(d, 10);  // commit id
          BE64(d, p.start);
          BE64(d, p.volumeOffset);
          Var(d, p.size);
          Var(d, compId);
          Var(d, diskIds[p.disk]);
          Var(d, i);
          out.push_back(Fragment(v.name + "/part", 0x33, 0x08, d));
          ++counts_[2];
        }
        std::vector<uint8_t> d;
        Var(d, compId);
        Str(d, Long(v.name + "-01"));
        Str(d, "ACTIVE");
        d.push_back(c.type);
        Zeros(d, 4);
        Var(d, c.parts.size());
        BE64(d, 10);
        Zeros(d, 8);
        Var(d, volumeId);
        uint8_t flags = 0;
        // Striped and RAID-5 components set a flag and append three more fields, ending with the
        // number of columns. A concatenated one ends after the volume's id, with the flag clear.
        if (c.type == 1 || c.type == 3) {
          flags = 0x10;
          Zeros(d, 1);
          Var(d, 128);
          Var(d, c.parts.size());
        }
        out.push_back(Fragment(v.name + "/comp", 0x32, flags, d));
        ++counts_[1];
      }
      std::vector<uint8_t> d;
      Var(d, volumeId);
      Str(d, Long(v.name));
      Str(d, v.kind == 4 ? "raid5" : "gen");
      Zeros(d, 1);
      // This state is a fixed field of 14 bytes padded with zeros, while the component's state is
      // text with a length byte.
      uint8_t state[14] = {};
      std::memcpy(state, "ACTIVE", 6);
      d.insert(d.end(), state, state + 14);
      d.push_back(v.kind);
      Zeros(d, 6);
      Var(d, v.components.size());
      BE64(d, 10);
      Zeros(d, 8);
      Var(d, v.size);
      Zeros(d, 4);
      d.push_back(v.partitionType);
      // Gives each volume 16 bytes derived from its id, each cut to 8 bits: id 4 gives 0x80 to
      // 0x8F.
      for (int i = 0; i < 16; ++i) d.push_back(static_cast<uint8_t>(0x40 + volumeId * 16 + i));
      out.push_back(Fragment(v.name, 0x51, 0, d));
      ++counts_[0];
    }
    return out;
  }

  std::string group_;
  int disks_;
  uint64_t sectors_;
  std::vector<VolumeLayout> volumes_;
  // Mutable because Build and its helpers are const and yet have to count while they write.
  mutable uint32_t counts_[4] = {};
  mutable uint32_t nextGroup_ = 1;
};

}  // namespace ldmtest
