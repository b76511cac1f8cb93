/*
 * Finds dynamic-disk volumes by reading the LDM database on the given disks and builds a readable
 * device for them. ReadAllDisks gathers the disks first; ReadDisk then takes one disk from its
 * private header to its configuration area, joins the VBLK fragments into records, links the
 * records and turns complete volumes into devices for the caller's list. Private headers are
 * cached per disk, because the search for a member's disk goes through them again and again. The
 * linked records point into the vectors of LdmRecords, so linking has to follow parsing, and the
 * vectors must not change after it.
 */
#include "partitions/ldm_database.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fat/fat_dbr.h"
#include "ntfs/ntfs_dbr.h"
#include "partitions/drive_letters.h"
#include "partitions/partition_table.h"
#include "platform/endian.h"

using platform::LoadBE;

namespace {

constexpr char kPrivHeadMagic[] = "PRIVHEAD";
constexpr uint64_t kPrivHeadSectors[] = {6, 2081};  // after the disk's last sector
constexpr uint64_t kConfigSectors = 2048;
constexpr size_t kVblkSize = 128;
constexpr size_t kVblkHeaderSize = 24;
constexpr size_t kFirstFragmentData = kVblkSize - kVblkHeaderSize;  // 104
constexpr size_t kContinuationHeader = 16;
constexpr size_t kContinuationData = kVblkSize - kContinuationHeader;  // 112

constexpr BYTE kVblkComponent = 0x32, kVblkPartition = 0x33, kVblkDisk = 0x34, kVblkDisk4 = 0x44,
               kVblkVolume = 0x51;
constexpr BYTE kComponentStriped = 1, kComponentConcatenated = 2, kComponentRaid5 = 3;
constexpr BYTE kVolumeGeneral = 3, kVolumeRaid5 = 4;

// Copies a fixed text field of `size` bytes into `dst` of `dstSize`, terminated.
void CopyText(char* dst, size_t dstSize, const BYTE* src, size_t size) {
  // One byte of `dst` is kept for the terminator, so `dstSize` must be at least 1. The source
  // needs no terminator of its own, as the scan stops at `n`.
  const size_t n = std::min(size, dstSize - 1);
  size_t len = 0;
  while (len < n && src[len] != 0) ++len;
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// Reads the fields of one record's data in order. A fixed field that runs past the
// data marks the record as short, and the record is dropped.
class VblkCursor {
 public:
  // The cursor keeps only a pointer, so the data must outlive it.
  VblkCursor(const BYTE* data, size_t size) : m_p(data), m_size(size) {}
  bool Ok() const { return m_ok; }

  // Reads a length byte and then that many big-endian bytes: 02 01 00 gives 256. A length of zero,
  // above 64 or past the end gives UINT64_MAX, consumes only the length byte and leaves the record
  // valid; only a missing length byte marks it short. With more than 8 bytes the high ones are
  // shifted out and the low 64 bits remain.
  uint64_t Number() {
    if (!Need(1)) return UINT64_MAX;
    const size_t n = m_p[m_pos++];
    if (n == 0 || n > 64 || n > m_size - m_pos) return UINT64_MAX;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | m_p[m_pos + i];
    m_pos += n;
    return v;
  }
  // A length byte and that many characters, cut to what the field holds; an empty or
  // overlong string leaves the field empty and consumes only its length byte.
  void String(char* dst, size_t dstSize) {
    // Clearing the whole field supplies the terminator, since at most dstSize - 1 bytes are copied
    // over it.
    std::memset(dst, 0, dstSize);
    if (!Need(1)) return;
    const size_t n = m_p[m_pos++];
    if (n == 0 || n > m_size - m_pos) return;
    std::memcpy(dst, m_p + m_pos, std::min(n, dstSize - 1));
    // Moves on by the full stored length even when the copy was cut, so that the next field is
    // read from its right place.
    m_pos += n;
  }
  BYTE Byte() { return Need(1) ? m_p[m_pos++] : 0; }
  uint64_t BE64() {
    if (!Need(8)) return 0;
    const uint64_t v = LoadBE<uint64_t>(m_p + m_pos);
    m_pos += 8;
    return v;
  }
  // The result points into the record's data and has to be used or copied while that buffer lives;
  // null means the record is short.
  const BYTE* Bytes(size_t n) {
    if (!Need(n)) return nullptr;
    m_pos += n;
    return m_p + m_pos - n;
  }
  void Skip(size_t n) { Bytes(n); }

 private:
  // A failure sticks: after the first field that does not fit, later reads fail too, so one Ok()
  // at the end covers them all. `m_pos` never passes `m_size`, which keeps the subtraction from
  // wrapping.
  bool Need(size_t n) {
    if (m_ok && n <= m_size - m_pos) return true;
    m_ok = false;
    return false;
  }
  const BYTE* m_p;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

struct LdmDiskRecord {
  uint64_t id = 0;
  char name[128] = {};
  char identifier[65] = {};
  char text[128] = {};
};
struct LdmPartitionRecord {
  uint64_t id = 0;
  char name[128] = {};
  uint64_t start = 0, volumeOffset = 0, size = 0, parentId = 0, diskId = 0, index = 0;
  // Points into LdmRecords::disks once LinkRecords has run; stays null when no disk record has the
  // wanted id.
  const LdmDiskRecord* disk = nullptr;
};
struct LdmComponentRecord {
  uint64_t id = 0;
  char name[128] = {};
  char text[15] = {};
  BYTE type = 0;
  uint64_t children = 0, parentId = 0;
  std::vector<const LdmPartitionRecord*> partitions;  // reverse of the area order
};
struct LdmVolumeRecord {
  uint64_t id = 0;
  char name[128] = {};
  char text[128] = {};
  BYTE kind = 0;
  uint64_t components = 0, size = 0;
  BYTE partitionType = 0;
  BYTE guid[16] = {};
  char hint[20] = {};
  std::vector<const LdmComponentRecord*> componentChain;  // reverse of the area order
};

// Owns the parsed records. After LinkRecords they refer to each other by address, so adding an
// element or copying the struct would leave pointers to the wrong storage.
struct LdmRecords {
  std::vector<LdmComponentRecord> components;
  std::vector<LdmPartitionRecord> partitions;
  std::vector<LdmDiskRecord> disks;
  std::vector<LdmVolumeRecord> volumes;
};

// The GUID of a disk record of the second form, as the text the private header holds.
void FormatBinaryGuid(const BYTE* g, char* out65) {
  // The text takes 36 characters and a terminator, so it fits the 65 bytes of an identifier.
  std::snprintf(out65, 65, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1], g[2],
                g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// The data has no field tags, so the order of the reads is the format: dropping or moving one,
// even a Skip, shifts every field after it. A record reaches its vector only if its required
// fields fitted; other types are ignored.
void ParseRecord(BYTE type, BYTE flags, const BYTE* data, size_t size, LdmRecords& r) {
  VblkCursor c(data, size);
  switch (type) {
    case kVblkComponent: {
      LdmComponentRecord comp;
      comp.id = c.Number();
      c.String(comp.name, sizeof comp.name);
      c.String(comp.text, sizeof comp.text);
      comp.type = c.Byte();
      c.Skip(4);
      comp.children = c.Number();
      c.Skip(16);
      comp.parentId = c.Number();
      if (c.Ok()) r.components.push_back(std::move(comp));
      return;
    }
    case kVblkPartition: {
      LdmPartitionRecord part;
      part.id = c.Number();
      c.String(part.name, sizeof part.name);
      c.Skip(12);
      part.start = c.BE64();
      part.volumeOffset = c.BE64();
      part.size = c.Number();
      part.parentId = c.Number();
      part.diskId = c.Number();
      if (!c.Ok()) return;
      // Read after the Ok() check, because the index is optional: if it is absent from the data
      // the record is still kept, with UINT64_MAX as its index. Without these flags the index
      // stays 0.
      if (flags == 0x08 || flags == 0x48) part.index = c.Number();
      r.partitions.push_back(part);
      return;
    }
    case kVblkDisk:
    case kVblkDisk4: {
      LdmDiskRecord disk;
      disk.id = c.Number();
      c.String(disk.name, sizeof disk.name);
      // The two disk forms differ in how they store the identifier, as text or as 16 raw bytes.
      // Both end up as text, which is what SameIdentifier compares with the private header.
      if (type == kVblkDisk) {
        c.String(disk.identifier, sizeof disk.identifier);
        c.String(disk.text, sizeof disk.text);
      } else if (const BYTE* guid = c.Bytes(16)) {
        FormatBinaryGuid(guid, disk.identifier);
      }
      if (c.Ok()) r.disks.push_back(disk);
      return;
    }
    case kVblkVolume: {
      LdmVolumeRecord vol;
      vol.id = c.Number();
      c.String(vol.name, sizeof vol.name);
      c.String(vol.text, sizeof vol.text);
      c.Skip(1);
      c.Skip(14);
      vol.kind = c.Byte();
      c.Skip(6);
      vol.components = c.Number();
      c.Skip(16);
      vol.size = c.Number();
      c.Skip(4);
      vol.partitionType = c.Byte();
      if (const BYTE* guid = c.Bytes(16)) std::memcpy(vol.guid, guid, 16);
      if (!c.Ok()) return;
      // Also optional and read after the check, so a hint that is cut off does not cost the
      // volume.
      if (flags == 0x02) c.String(vol.hint, sizeof vol.hint);
      r.volumes.push_back(std::move(vol));
      return;
    }
    default:
      return;
  }
}

// Splits the area into 128-byte records, joins the fragments of each record and parses
// the records that came out whole.
LdmRecords ReadVblkRecords(const std::vector<BYTE>& area) {
  // A later piece of a record. `data` points into the area, which therefore has to stay in place
  // until the records are joined.
  struct Fragment {
    uint32_t group;
    uint16_t number;
    const BYTE* data;
  };
  struct First {
    uint32_t group;
    uint16_t count;
    BYTE flags, type;
    uint32_t dataLength;
    const BYTE* data;
  };
  // Only whole slots count, so the fixed offsets and full-length pieces used below stay inside the
  // area.
  const size_t recordCount = area.size() / kVblkSize;
  std::vector<First> firsts;
  std::vector<Fragment> continuations;
  for (size_t i = 0; i < recordCount; ++i) {
    const BYTE* v = area.data() + i * kVblkSize;
    if (std::memcmp(v, "VBLK", 4) != 0) continue;
    const uint32_t group = LoadBE<uint32_t>(v + 8);
    const uint16_t number = LoadBE<uint16_t>(v + 12);
    const uint16_t count = LoadBE<uint16_t>(v + 14);
    if (group == 0 || count == 0) continue;
    if (number != 0) {
      if (count > 1) continuations.push_back({group, number, v + kContinuationHeader});
      continue;
    }
    // The length covers the whole record, not just this fragment. With a count of 3 it may be at
    // most 104 + 2 * 112 = 328 bytes.
    const uint32_t dataLength = LoadBE<uint32_t>(v + 20);
    // A record can span no more fragments than the area holds, nor hold more data than
    // its fragments carry.
    if (count > recordCount || dataLength > kFirstFragmentData + uint64_t{count - 1u} * kContinuationData) continue;
    firsts.push_back({group, count, v[18], v[19], dataLength, v + kVblkHeaderSize});
  }
  // One record is joined at a time, so that fragments which many first fragments claim
  // cost time, not memory.
  LdmRecords records;
  std::vector<BYTE> data;
  for (const auto& w : firsts) {
    data.assign(w.data, w.data + std::min<size_t>(w.dataLength, kFirstFragmentData));
    // A record of 300 bytes in 3 fragments is joined from 104 + 112 + 84 bytes. When the first
    // fragment already holds all the data, the continuations are not looked at, whatever the count
    // says.
    if (w.count > 1 && w.dataLength > kFirstFragmentData) {
      size_t remaining = w.dataLength - kFirstFragmentData;
      uint32_t next = 1;
      // One pass in area order: a fragment is taken only when its number is the next one due. A
      // repeated number is passed over, and a fragment lying before its predecessor is not found,
      // which leaves the record incomplete.
      for (const auto& f : continuations) {
        if (remaining == 0) break;
        if (f.group != w.group || f.number != next) continue;
        const size_t piece = std::min(remaining, kContinuationData);
        data.insert(data.end(), f.data, f.data + piece);
        remaining -= piece;
        ++next;
      }
      // Both the length and the count must come out even. A record of 150 bytes with a count of 3
      // is full after one continuation, with `next` at 2, and is dropped.
      if (remaining != 0 || next != w.count) continue;
    }
    ParseRecord(w.type, w.flags, data.data(), data.size(), records);
  }
  return records;
}

// Ties children to parents by id, in whatever order the records were read. Inserting at the front
// reverses the order, so componentChain[0] is the volume's last component in the area.
void LinkRecords(LdmRecords& r) {
  for (auto& vol : r.volumes)
    for (const auto& comp : r.components)
      if (comp.parentId == vol.id) vol.componentChain.insert(vol.componentChain.begin(), &comp);
  for (auto& comp : r.components)
    for (const auto& part : r.partitions)
      if (part.parentId == comp.id) comp.partitions.insert(comp.partitions.begin(), &part);
  // The first disk record with the id wins.
  for (auto& part : r.partitions)
    for (const auto& disk : r.disks)
      if (disk.id == part.diskId) {
        part.disk = &disk;
        break;
      }
}

// Complete here means complete in the database: each partition has its disk record. Whether that
// disk is attached is not asked, so a volume with missing disks passes and gets members without a
// disk. ReadDisk relies on this check when it uses componentChain[0] and part->disk unchecked.
bool IsComplete(const LdmVolumeRecord& vol) {
  if ((vol.kind != kVolumeGeneral && vol.kind != kVolumeRaid5) || vol.componentChain.empty()) return false;
  for (const auto* comp : vol.componentChain) {
    if (comp->type < kComponentStriped || comp->type > kComponentRaid5 || comp->partitions.empty()) return false;
    for (const auto* part : comp->partitions)
      if (part->disk == nullptr) return false;
  }
  return true;
}

bool SameIdentifier(const char* a, const char* b) {
  for (size_t i = 0; i < 65; ++i) {
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF.
    const char x = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    const char y = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return false;
    if (x == '\0') return true;
  }
  return true;
}

// Reads up to byte 306 of `s`, so the caller has to pass a full sector.
std::optional<LdmPrivateHeader> DecodePrivateHeader(const BYTE* s) {
  if (std::memcmp(s, kPrivHeadMagic, 8) != 0) return std::nullopt;
  LdmPrivateHeader h;
  CopyText(h.diskIdentifier, sizeof h.diskIdentifier, s + 48, 64);
  CopyText(h.diskGroupName, sizeof h.diskGroupName, s + 240, 32);
  h.logicalDiskStart = LoadBE<uint64_t>(s + 283);
  h.configStart = LoadBE<uint64_t>(s + 299);
  return h;
}

// Reads the volume's first sector through its first member.
bool ReadFirstSector(const std::vector<DynamicVolumeMember>& members, BYTE* sector) {
  return !members.empty() && members.front().disk != nullptr &&
         members.front().disk->ReadSectors(sector, members.front().diskStart, 1);
}

// The file-system type and size of a volume before its device exists: from the
// members when every disk is there, else from the boot sector.
void ComputeVolumeSize(int kind, DynamicVolumeDescriptor& d, uint64_t recordedSize,
                       const std::vector<DynamicVolumeMember>& members) {
  BYTE sector[kSectorSize];
  // On entry the field holds the partition type byte from the database, on return an FS_ value, so
  // this must run only once per descriptor. A boot sector that is recognized overrides the mapped
  // type.
  d.fileSystemType = MapPartitionTypeToFileSystem(d.fileSystemType);
  if (ReadFirstSector(members, sector) && GetBootSectorFileSystemType(sector) != FS_NONE)
    d.fileSystemType = GetBootSectorFileSystemType(sector);
  bool allPresent = !members.empty();
  uint64_t sum = 0;
  for (const auto& m : members) {
    // A disk smaller than its member counts as absent here.
    allPresent = allPresent && m.disk != nullptr && m.disk->GetSectorCount() >= m.sectorCount;
    sum += m.sectorCount;
  }
  if (allPresent) {
    // RAID-5 gives up one member's worth of space to parity: three members of 1000 sectors make
    // 3000 / 3 * 2 = 2000. For a mirror the list holds the first plex only, so the sum is the size
    // of one copy. An empty list is not "all present", which keeps the division from zero.
    d.sectorCount = kind == kDynamicRaid5 ? sum / members.size() * (members.size() - 1) : sum;
    return;
  }
  // A member is missing: the file system's own size, when its boot sector is there to
  // say it; otherwise the size the database records, so that a degraded volume without
  // a known file system can still be read whole.
  d.sectorCount = recordedSize;
  // When the first member cannot be read, the recorded size stands.
  if (!ReadFirstSector(members, sector)) return;
  const CFATDBR fat(sector);
  // NTFS leaves the backup boot sector at the end of the volume out of its sector count, hence the
  // one sector added below.
  CNTFSDBR ntfs;
  if (d.fileSystemType <= FS_FAT32 && fat.IsFAT() && fat.GetTotalSectors() != 0)
    d.sectorCount = fat.GetTotalSectors();
  else if (d.fileSystemType == FS_NTFS && ntfs.SetDBR(sector))
    d.sectorCount = ntfs.GetTotalSectors() + 1;
}

// Builds one half of a mirror and passes the mirror kind on, not the layout's own. A component
// that is neither striped nor concatenated gives null, which the caller hands on as an absent
// plex.
std::unique_ptr<IDynamicDevice> CreatePlexDevice(const LdmComponentRecord& comp, const DynamicVolumeDescriptor& d,
                                                 const std::vector<DynamicVolumeMember>& members) {
  if (comp.type == kComponentStriped) return CreateStripedVolumeDevice(kDynamicMirror, d, members);
  if (comp.type == kComponentConcatenated)
    return comp.children <= 1 ? CreateSimpleVolumeDevice(kDynamicMirror, d, members)
                              : CreateSpannedVolumeDevice(kDynamicMirror, d, members);
  return nullptr;
}

}  // namespace

std::optional<LdmPrivateHeader> ReadPrivateHeader(IStorageDevice* disk) {
  if (disk == nullptr) return std::nullopt;
  BYTE sector[kSectorSize];
  const uint64_t total = disk->GetSectorCount();
  // The test for zero keeps total - 1 from wrapping on an empty disk. A failed read or a sector
  // without the magic just leads to the next place.
  if (total > 0 && disk->ReadSectors(sector, total - 1, 1))
    if (auto h = DecodePrivateHeader(sector)) return h;
  for (uint64_t at : kPrivHeadSectors)
    if (disk->ReadSectors(sector, at, 1))
      if (auto h = DecodePrivateHeader(sector)) return h;
  return std::nullopt;
}

// Caches failures too, so a disk without a private header is searched only once. The pointer
// returned refers to the cache entry and is lost when ReadAllDisks clears the map.
const LdmPrivateHeader* CLdmDatabaseReader::HeaderOf(IStorageDevice* disk) {
  auto it = m_headers.find(disk);
  if (it == m_headers.end()) it = m_headers.emplace(disk, ReadPrivateHeader(disk)).first;
  return it->second ? &*it->second : nullptr;
}

// Searches `m_disks` in order, and the first match wins. `logicalDiskStart` is written only on a
// match, so callers set it beforehand.
IStorageDevice* CLdmDatabaseReader::FindDiskByGuid(const char* identifier, uint64_t* logicalDiskStart) {
  for (IStorageDevice* disk : m_disks) {
    const LdmPrivateHeader* h = HeaderOf(disk);
    if (h != nullptr && SameIdentifier(h->diskIdentifier, identifier)) {
      *logicalDiskStart = h->logicalDiskStart;
      return disk;
    }
  }
  return nullptr;
}

int CLdmDatabaseReader::ReadAllDisks(const std::list<IStorageDevice*>& disks, DynamicVolumeList& out) {
  // Both are cleared because the cache is keyed by disk pointer, and a new disk may have the
  // address of an old one.
  m_disks.clear();
  m_headers.clear();
  // The list has to be full before the first ReadDisk, since a volume described on the first disk
  // may have a member on the last. The count returned includes entries that were already in `out`.
  for (IStorageDevice* d : disks)
    if (d != nullptr) m_disks.push_back(d);
  for (IStorageDevice* d : disks)
    if (d != nullptr) ReadDisk(d, out);
  return static_cast<int>(out.size());
}

// FALSE means only that the disk has no private header. A dynamic disk whose database cannot be
// read, or yields no volume, still answers TRUE.
BOOL CLdmDatabaseReader::ReadDisk(IStorageDevice* disk, DynamicVolumeList& out) {
  const LdmPrivateHeader* header = HeaderOf(disk);
  if (header == nullptr) return FALSE;
  // Copied because the member search below adds entries to the same cache while these values are
  // still needed.
  const LdmPrivateHeader own = *header;
  const uint64_t total = disk->GetSectorCount();
  // The start is compared first so that the subtraction cannot wrap. The last two sectors of the
  // disk are left out: with 1002 sectors from configStart on, 1000 are read.
  if (own.configStart >= total || total - own.configStart <= 2) return TRUE;
  const uint64_t count = std::min(kConfigSectors, total - own.configStart - 2);
  std::vector<BYTE> area(count * kSectorSize);
  if (!disk->ReadSectors(area.data(), own.configStart, count)) return TRUE;

  LdmRecords records = ReadVblkRecords(area);
  // The parsed records hold copies, so the area can be released before the devices are built.
  area = {};
  LinkRecords(records);

  for (const auto& vol : records.volumes) {
    if (!IsComplete(vol)) continue;
    DynamicVolumeDescriptor d;
    std::memcpy(d.diskGroupName, own.diskGroupName, sizeof d.diskGroupName);
    // The last byte is left as the zero it was initialized with, so the name is always terminated.
    std::memcpy(d.volumeName, vol.name, sizeof d.volumeName - 1);
    d.fileSystemType = vol.partitionType;
    d.sectorCount = vol.size;

    // Turns a component's partitions into members with absolute disk positions. A member whose
    // disk is not found stays in the list, since its place and size still shape the volume.
    auto membersOf = [&](const LdmComponentRecord& comp) {
      std::vector<DynamicVolumeMember> members;
      for (const auto* part : comp.partitions) {
        DynamicVolumeMember m;
        m.index = static_cast<int32_t>(part->index);
        m.volumeOffset = part->volumeOffset;
        m.sectorCount = part->size;
        std::memcpy(m.diskIdentifier, part->disk->identifier, sizeof m.diskIdentifier);
        uint64_t logicalStart = 0;
        m.disk = FindDiskByGuid(m.diskIdentifier, &logicalStart);
        // A start that overflows 64 bits cannot lie on the disk, so the member is treated as
        // missing.
        if (m.disk != nullptr && __builtin_add_overflow(part->start, logicalStart, &m.diskStart)) m.disk = nullptr;
        if (m.disk == nullptr) m.diskStart = 0;
        members.push_back(m);
      }
      // The linked list is in reverse area order, while the devices depend on member order for
      // spans and strips. Offset decides first; at equal offsets the index does, so indexes 2, 0,
      // 1 at offset 0 become 0, 1, 2.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.index < b.index;
      });
      return members;
    };
    const LdmComponentRecord& first = *vol.componentChain[0];
    const std::vector<DynamicVolumeMember> listA = membersOf(first);

    std::unique_ptr<IDynamicDevice> device;
    // More than one component makes a mirror. UINT64_MAX is what Number returns for an unreadable
    // count, so it is not taken as one. Only the first two components become plexes, and both
    // share the size worked out from the first.
    if (vol.kind == kVolumeGeneral && vol.components > 1 && vol.components != UINT64_MAX) {
      ComputeVolumeSize(kDynamicMirror, d, vol.size, listA);
      std::unique_ptr<IDynamicDevice> plexB;
      if (vol.componentChain.size() > 1)
        plexB = CreatePlexDevice(*vol.componentChain[1], d, membersOf(*vol.componentChain[1]));
      device = CreateMirrorVolumeDevice(kDynamicMirror, d, CreatePlexDevice(first, d, listA), std::move(plexB));
    } else if (vol.kind == kVolumeGeneral && first.type == kComponentStriped) {
      ComputeVolumeSize(kDynamicStriped, d, vol.size, listA);
      device = CreateStripedVolumeDevice(kDynamicStriped, d, listA);
    } else if (vol.kind == kVolumeGeneral && first.type == kComponentConcatenated) {
      const int kind = first.children <= 1 ? kDynamicSimple : kDynamicSpanned;
      ComputeVolumeSize(kind, d, vol.size, listA);
      device = kind == kDynamicSimple ? CreateSimpleVolumeDevice(kind, d, listA) : CreateSpannedVolumeDevice(kind, d, listA);
    } else {
      // Reached by RAID-5 volumes and also by a general volume whose first component is of the
      // RAID-5 type.
      ComputeVolumeSize(kDynamicRaid5, d, vol.size, listA);
      device = CreateRaid5VolumeDevice(kDynamicRaid5, d, listA);
    }
    if (!device) continue;

    // The disks of a group each carry a copy of the database, so a volume on two disks turns up
    // once for each disk read. Only the first find is kept.
    bool known = false;
    for (const auto& info : out) known = known || device->IsSameVolume(info->device.get());
    if (known) continue;

    auto info = std::make_unique<DynamicVolumeInfo>();
    info->sectorCount = device->GetSectorCount();
    std::vector<const DynamicVolumeMember*> members;
    device->GetMembers(members);
    // Missing members do not count against the letter; a present disk that IsLdmDisk rejects does,
    // and the letter is then 0.
    bool allLdm = true;
    for (const auto* m : members) allLdm = allLdm && (m->disk == nullptr || IsLdmDisk(m->disk));
    info->driveLetter = allLdm ? device->GetDriveLetter() : 0;
    // The type now comes from analysing the finished device and replaces the estimate used for
    // sizing. The temporary list lives until the end of this statement, so nothing obtained from
    // it may be kept.
    info->fileSystemType = CVolumeAnalyzeList(device.get(), 0).GetRecognizedVolume()->GetFileSystemType();
    std::string label;
    ReadVolumeLabelByType(device.get(), info->fileSystemType, &label);
    // Cut to leave room for the terminator; `cut` is a view into `label`, which has to outlive the
    // copy.
    const std::string_view cut = CutUtf8(label, sizeof info->label - 1);
    std::memcpy(info->label, cut.data(), cut.size());
    std::snprintf(info->volumeKindName, sizeof info->volumeKindName, "%s",
                  GetDynamicVolumeTypeName(device->GetVolumeType()));
    // Ownership moves last, because the lines above still read through `device`.
    info->device = std::move(device);
    out.push_back(std::move(info));
  }
  return TRUE;
}

// Looks for the metadata partition's name in sector 2, where a GPT disk with 512-byte sectors has
// its first partition entries, and falls back to the MBR. Only the first entry is examined, and if
// sector 2 cannot be read the answer is FALSE without trying the MBR.
BOOL IsLdmDisk(IStorageDevice* disk) {
  if (disk == nullptr) return FALSE;
  BYTE sector[kSectorSize];
  if (!disk->ReadSectors(sector, 2, 1)) return FALSE;
  static constexpr char16_t kName[] = u"LDM metadata partition";
  bool named = true;
  // The name has 22 characters, and the 10 units after it must be zero, so a longer name that
  // merely begins the same way does not match.
  for (size_t i = 0; i < 32; ++i) {
    const char16_t want = i < std::size(kName) - 1 ? kName[i] : u'\0';
    named = named && platform::LoadLE16(sector + 56 + 2 * i) == want;
  }
  if (named) return TRUE;
  if (!disk->ReadSectors(sector, 0, 1)) return FALSE;
  return IsDynamicDiskMbr(sector) ? TRUE : FALSE;
}

// Gives only a first estimate from the type byte; ComputeVolumeSize prefers what the boot sector
// says.
int MapPartitionTypeToFileSystem(int type) {
  switch (type) {
    case 0x01: case 0x11: return FS_FAT12;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E: return FS_FAT16;
    case 0x0B: case 0x0C: case 0x1B: return FS_FAT32;
    case 0x07: case 0x17: return FS_NTFS;
    case 0x82: case 0x83: case 0x85: case 0x8E: case 0x92: case 0x93: return FS_EXT2;
    default: return FS_NONE;
  }
}

// Needs a full sector. FAT is tested first, so NTFS is considered only when the FAT check fails.
int GetBootSectorFileSystemType(const BYTE* sector) {
  CFATDBR fat(sector);
  if (fat.IsFAT()) return fat.GetFATType();
  return IsValidNTFSDBR(sector) ? FS_NTFS : FS_NONE;
}

// Returns string literals, so the caller frees nothing and an unknown kind still gives printable
// text.
const char* GetDynamicVolumeTypeName(int kind) {
  switch (kind) {
    case kDynamicSimple: return "SIMPLE";
    case kDynamicMirror: return "MIRROR";
    case kDynamicSpanned: return "SPANNED";
    case kDynamicStriped: return "STRIPPED";
    case kDynamicRaid5: return "RAID5";
    default: return "UNKNOWN";
  }
}
