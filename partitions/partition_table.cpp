#include "partitions/partition_table.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "ext2/ext2_file_system.h"
#include "fat/fat_volume_probe.h"
#include "ntfs/ntfs_volume_probe.h"
#include "partitions/sector_size.h"
#include "platform/endian.h"
#include "platform/log.h"

using platform::LoadLE32;
using platform::LoadLE64;

namespace {

constexpr uint64_t kGptHeaderSector = 1;
constexpr uint64_t kGptEntriesSector = 2;
constexpr uint64_t kGptEntrySectors = 32;
constexpr size_t kGptEntrySize = 128;
constexpr int kGptEntryCount = 128;
constexpr uint32_t kGptMinHeaderSize = 92;
// Every EBR is one link; no real disk carries this many logical partitions, and a
// damaged chain must end.
constexpr int kMaxEbrLinks = 256;

// Partition types by their GUID text, with the family each belongs to (kept for
// reading the table, not used to decide anything).
struct GptTypeRow {
  const char* guid;
  const char* family;
};
constexpr GptTypeRow kGptPartitionTypeTable[] = {
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", "None"},    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "None"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Windows"}, {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Windows"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Windows"}, {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Windows"},
    {"75894C1E-3AEB-11D3-B7C1-7B03A0000000", "HP-UX"},   {"E2A1E728-32E3-11D6-A682-7B03A0000000", "HP-UX"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux"},   {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux"},   {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux"},
    {"8DA63339-0007-60C0-C436-083AC8230908", "Linux"},   {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"}, {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"},
    {"516E7CB8-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"}, {"48465300-0000-11AA-AA11-00306543ECAC", "Mac OS X"},
    {"55465300-0000-11AA-AA11-00306543ECAC", "Mac OS X"}, {"52414944-0000-11AA-AA11-00306543ECAC", "Mac OS X"},
    {"52414944-5F4F-11AA-AA11-00306543ECAC", "Mac OS X"}, {"426F6F74-0000-11AA-AA11-00306543ECAC", "Mac OS X"},
    {"4C616265-6C00-11AA-AA11-00306543ECAC", "Mac OS X"}, {"5265636F-7665-11AA-AA11-00306543ECAC", "Mac OS X"},
    {"6A82CB45-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A85CF4D-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A87C46F-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A8B642B-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A898CC3-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A8EF2E9-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A90BA39-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A9283A5-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A945A3B-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A9630D1-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A980767-1DD2-11B2-99A6-080020736631", "Solaris"}, {"6A96237F-1DD2-11B2-99A6-080020736631", "Solaris"},
    {"6A8D2AC7-1DD2-11B2-99A6-080020736631", "Solaris"},
};

bool IsExtendedType(BYTE type) { return type == kMbrTypeExtendedChs || type == kMbrTypeExtendedLba; }

bool HasRecordStartingAt(const BasicPartitionList& out, uint64_t start) {
  for (const auto& r : out)
    if (r->startSector == start) return true;
  return false;
}

// What the volume probes found at one start sector of a disk.
struct ProbeResult {
  int fileSystemType = FS_NONE;
  uint64_t sectors = 0;
  char label[sizeof BasicPartitionInfo::label] = {};
};

ProbeResult ProbeAt(IStorageDevice* disk, uint64_t start) {
  ProbeResult result;
  CVolumeAnalyzeList probes(disk, start);
  IVolume* volume = probes.GetRecognizedVolume();
  result.fileSystemType = volume->GetFileSystemType();
  if (result.fileSystemType == FS_NONE) return result;
  result.sectors = volume->GetSectorCount();
  volume->GetVolumeLabel(result.label, sizeof result.label);
  result.label[sizeof result.label - 1] = '\0';
  return result;
}

// The probes' findings by start sector, for one table (MBR with its EBR chain, or GPT, of
// either sector size): the probes see only the disk from the start on, so entries that name
// the same start (a damaged or crafted table may give thousands) are probed once and their
// probes' reading, which may be long, is not repeated.
using ProbeResults = std::map<uint64_t, ProbeResult>;

// Sizes the record from what the probes find at its start and appends it. A partition that
// runs past the disk's end is cut to it; one that starts past it gets an empty window, so
// that it is listed and said rather than lost from sight. `known` keeps the probes'
// findings for the next entry of the table that starts there.
void FinishAndAppend(IStorageDevice* disk, uint64_t start, uint64_t length, BasicPartitionList& out,
                     ProbeResults& known) {
  const uint64_t diskSectors = disk->GetSectorCount();
  auto rec = std::make_unique<BasicPartitionInfo>();
  rec->startSector = start;
  rec->tableSectorCount = length;
  if (start >= diskSectors) {
    ReleaseTrace("Partition at sector %llu (%llu sectors) lies past the disk's end (%llu sectors)",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(length),
                 static_cast<unsigned long long>(diskSectors));
    rec->extent = PartitionExtent::kPastDiskEnd;
    rec->device = std::make_unique<CBasicPartitionDevice>(disk, start, 0);
    out.push_back(std::move(rec));
    return;
  }
  const uint64_t room = diskSectors - start;
  const bool pastEnd = length > room;
  if (length == 0 || length > room) length = room;
  auto found = known.find(start);
  if (found == known.end()) found = known.emplace(start, ProbeAt(disk, start)).first;
  const ProbeResult& probed = found->second;
  bool fitsOnDisk = false;  // the file system found there ends on the disk
  if (probed.fileSystemType != FS_NONE) {
    const uint64_t fsSectors = probed.sectors;
    if (fsSectors != 0 && fsSectors < room) length = fsSectors;
    fitsOnDisk = fsSectors != 0 && fsSectors <= room;
    rec->fileSystemType = probed.fileSystemType;
    std::memcpy(rec->label, probed.label, sizeof rec->label);
  }
  // A file system that ends on the disk is whole, whatever space the table gave it beyond.
  if (pastEnd && !fitsOnDisk) {
    ReleaseTrace("Partition at sector %llu (%llu sectors) is cut at the disk's end (%llu sectors)",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(rec->tableSectorCount),
                 static_cast<unsigned long long>(diskSectors));
    rec->extent = PartitionExtent::kCutAtDiskEnd;
  }
  rec->sectorCount = length;
  rec->device = std::make_unique<CBasicPartitionDevice>(disk, start, length);
  out.push_back(std::move(rec));
}

bool AddWholeDiskVolume(IStorageDevice* disk, BasicPartitionList& out) {
  CVolumeAnalyzeList probes(disk, 0);
  IVolume* volume = probes.GetRecognizedVolume();
  if (volume->GetFileSystemType() == FS_NONE) return false;
  const uint64_t diskSectors = disk->GetSectorCount();
  uint64_t length = volume->GetSectorCount();
  if (length == 0 || length > diskSectors) length = diskSectors;
  if (length == 0) return false;
  auto rec = std::make_unique<BasicPartitionInfo>();
  rec->sectorCount = length;
  rec->fileSystemType = volume->GetFileSystemType();
  volume->GetVolumeLabel(rec->label, sizeof rec->label);
  rec->label[sizeof rec->label - 1] = '\0';
  rec->device = std::make_unique<CBasicPartitionDevice>(disk, 0, length);
  out.push_back(std::move(rec));
  return true;
}

// The boot sector of a volume made on the whole disk may carry a partition entry that names
// the volume itself (mformat writes one, as does mkfs.fat --mbr): the table read after the
// whole-disk volume then lists it again, from sector 0. It is one volume, listed once.
void DropTableEntriesOfTheWholeDiskVolume(BasicPartitionList& out, size_t wholeDiskVolume) {
  auto it = std::next(out.begin(), static_cast<std::ptrdiff_t>(wholeDiskVolume) + 1);
  while (it != out.end()) it = (*it)->startSector == 0 ? out.erase(it) : std::next(it);
}

// The whole-disk volume, then the table, whose entries for that volume are dropped.
template <typename ReadTable>
void ReadWholeDiskVolumeAndTable(IStorageDevice* disk, BasicPartitionList& out, ReadTable readTable) {
  const size_t before = out.size();
  const bool wholeDisk = AddWholeDiskVolume(disk, out);
  readTable();
  if (wholeDisk) DropTableEntriesOfTheWholeDiskVolume(out, before);
}

bool ReadTableSector(IStorageDevice* disk, uint64_t sector, BYTE* buffer) {
  return disk->ReadSectors(buffer, sector, 1) && HasMbrSignature(buffer) && HasValidBootIndicators(buffer);
}

// Follows the chain of extended boot records iteratively. Each EBR's partition entries
// count from the EBR itself; its link entry counts from the start of the extended
// partition and must point inside it. A link seen before ends the chain. Every number of
// the chain counts the disk's own sectors, `factor` 512-byte sectors each: an EBR is one
// such sector, whose table lies in its first 512 bytes as in an MBR.
void WalkExtendedPartition(IStorageDevice* disk, uint64_t extStart, uint64_t extCount, BasicPartitionList& out,
                           ProbeResults& known, uint64_t factor = 1) {
  const uint64_t extEnd = extStart + extCount;  // exclusive; both are 32-bit values widened
  std::set<uint64_t> visited;
  uint64_t ebr = extStart;
  BYTE sector[kSectorSize];
  for (int link = 0; link < kMaxEbrLinks; ++link) {
    if (!visited.insert(ebr).second) return;
    if (!ReadTableSector(disk, ebr * factor, sector)) return;
    bool haveNext = false;
    uint64_t next = 0;
    for (int i = 0; i < 4; ++i) {
      const MbrPartitionEntry e = DecodeMbrEntry(sector, i);
      if (e.empty || e.type == kMbrTypeDynamic) continue;
      if (IsExtendedType(e.type)) {
        const uint64_t target = extStart + e.firstSector;
        if (!haveNext && target >= extStart && target < extEnd) {
          haveNext = true;
          next = target;
        }
        continue;
      }
      const uint64_t start = (ebr + e.firstSector) * factor;
      if (HasRecordStartingAt(out, start)) continue;
      FinishAndAppend(disk, start, e.sectorCount * factor, out, known);
    }
    if (!haveNext) return;
    ebr = next;
  }
}

void ReadMbrPartitions(IStorageDevice* disk, BasicPartitionList& out) {
  BYTE sector[kSectorSize];
  if (!ReadTableSector(disk, 0, sector)) return;
  ProbeResults probed;
  for (int i = 0; i < 4; ++i) {
    const MbrPartitionEntry e = DecodeMbrEntry(sector, i);
    if (e.empty || e.type == kMbrTypeDynamic) continue;
    if (IsExtendedType(e.type))
      WalkExtendedPartition(disk, e.firstSector, e.sectorCount, out, probed);
    else
      FinishAndAppend(disk, e.firstSector, e.sectorCount, out, probed);
  }
}

// Takes every used entry of an entry array; entries that overlap the tables themselves or
// end before they start are damage, not partitions.
void AddGptEntries(IStorageDevice* disk, const BYTE* entries, uint32_t count, uint32_t entrySize,
                   BasicPartitionList& out) {
  static constexpr BYTE kZeroGuid[16] = {};
  ProbeResults probed;
  for (uint32_t i = 0; i < count; ++i) {
    const BYTE* e = entries + size_t(i) * entrySize;
    if (std::memcmp(e, kZeroGuid, sizeof kZeroGuid) == 0) continue;
    const uint64_t first = LoadLE64(e + 32);
    const uint64_t last = LoadLE64(e + 40);
    if (first < kGptEntriesSector || first > last) continue;
    FinishAndAppend(disk, first, last - first + 1, out, probed);
  }
}

// The header at `lba` with an entry array that lies on the disk and matches its CRC; the
// array is left in `entries`.
bool ReadGptHeaderAt(IStorageDevice* disk, uint64_t lba, GptHeader* header, std::vector<BYTE>* entries) {
  const uint64_t diskSectors = disk->GetSectorCount();
  if (lba >= diskSectors) return false;
  BYTE sector[kSectorSize];
  if (!disk->ReadSectors(sector, lba, 1) || !DecodeGptHeader(sector, lba, header)) return false;
  const uint32_t bytes = header->entryCount * header->entrySize;  // bounded by the decoder
  const uint64_t sectors = (uint64_t{bytes} + kSectorSize - 1) / kSectorSize;
  if (header->entriesLba < kGptEntriesSector || header->entriesLba > diskSectors ||
      sectors > diskSectors - header->entriesLba)
    return false;
  entries->assign(sectors * kSectorSize, 0);
  if (!disk->ReadSectors(entries->data(), header->entriesLba, sectors)) return false;
  return crc32(0, entries->data(), bytes) == header->entriesCrc;
}

// The primary header at sector 1; when it or its array is damaged, the backup at the disk's
// last sector or where the primary says it is; when both are gone, the array at sector 2 as
// the usual layout has it.
void ReadGptPartitions(IStorageDevice* disk, BasicPartitionList& out) {
  const uint64_t diskSectors = disk->GetSectorCount();
  GptHeader header;
  std::vector<BYTE> entries;
  std::vector<uint64_t> tries = {kGptHeaderSector};
  if (diskSectors > kGptEntriesSector) tries.push_back(diskSectors - 1);
  BYTE primary[kSectorSize];
  if (disk->ReadSectors(primary, kGptHeaderSector, 1) && std::memcmp(primary, "EFI PART", 8) == 0) {
    const uint64_t alternate = LoadLE64(primary + 32);
    if (alternate != kGptHeaderSector && (tries.size() < 2 || alternate != tries[1])) tries.push_back(alternate);
  }
  for (size_t i = 0; i < tries.size(); ++i) {
    if (!ReadGptHeaderAt(disk, tries[i], &header, &entries)) continue;
    if (i > 0) ReleaseTrace("The primary GPT header is damaged: the backup at sector %llu is read",
                            static_cast<unsigned long long>(tries[i]));
    AddGptEntries(disk, entries.data(), header.entryCount, header.entrySize, out);
    return;
  }
  ReleaseTrace("Neither GPT header checks out: the entries are read at sector %llu",
               static_cast<unsigned long long>(kGptEntriesSector));
  entries.assign(kGptEntrySectors * kSectorSize, 0);
  if (!disk->ReadSectors(entries.data(), kGptEntriesSector, kGptEntrySectors)) return;
  AddGptEntries(disk, entries.data(), kGptEntryCount, kGptEntrySize, out);
}

// The table of a disk of `factor` 512-byte sectors per logical sector: its GPT by the primary
// header, or its MBR with the chain of its extended partition, each partition turned into
// 512-byte sectors.
void ReadForeignSectorTable(IStorageDevice* disk, uint64_t factor, BasicPartitionList& out) {
  const uint64_t diskSectors = disk->GetSectorCount();
  BYTE sector[kSectorSize];
  if (!disk->ReadSectors(sector, 0, 1) || IsDynamicDiskMbr(sector)) return;
  ProbeResults probed;
  if (!IsGptProtectiveMbr(sector)) {
    if (!ReadTableSector(disk, 0, sector)) return;
    for (int i = 0; i < 4; ++i) {
      const MbrPartitionEntry e = DecodeMbrEntry(sector, i);
      if (e.empty || e.type == 0 || e.type == kMbrTypeDynamic) continue;
      if (IsExtendedType(e.type))
        WalkExtendedPartition(disk, e.firstSector, e.sectorCount, out, probed, factor);
      else
        FinishAndAppend(disk, e.firstSector * factor, e.sectorCount * factor, out, probed);
    }
    return;
  }
  GptHeader header;
  if (!disk->ReadSectors(sector, kGptHeaderSector * factor, 1) || !DecodeGptHeader(sector, kGptHeaderSector, &header))
    return;
  const uint32_t bytes = header.entryCount * header.entrySize;  // bounded by the decoder
  const uint64_t sectors = (uint64_t{bytes} + kSectorSize - 1) / kSectorSize;
  if (header.entriesLba < kGptEntriesSector || header.entriesLba > diskSectors / factor ||
      sectors > diskSectors - header.entriesLba * factor)
    return;
  std::vector<BYTE> entries(sectors * kSectorSize, 0);
  if (!disk->ReadSectors(entries.data(), header.entriesLba * factor, sectors) ||
      crc32(0, entries.data(), bytes) != header.entriesCrc)
    return;
  static constexpr BYTE kZeroGuid[16] = {};
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    const BYTE* e = entries.data() + size_t(i) * header.entrySize;
    if (std::memcmp(e, kZeroGuid, sizeof kZeroGuid) == 0) continue;
    const uint64_t first = LoadLE64(e + 32);
    const uint64_t last = LoadLE64(e + 40);
    // Past the disk is past any sum below: such an entry is damage.
    if (first < kGptEntriesSector || first > last || last >= diskSectors / factor) continue;
    FinishAndAppend(disk, first * factor, (last - first + 1) * factor, out, probed);
  }
}

}  // namespace

MbrPartitionEntry DecodeMbrEntry(const BYTE* sector, int index) {
  const BYTE* p = sector + kMbrEntriesOffset + size_t(index) * kMbrEntrySize;
  MbrPartitionEntry e;
  e.status = p[0];
  e.type = p[4];
  e.firstSector = LoadLE32(p + 8);
  e.sectorCount = LoadLE32(p + 12);
  for (size_t i = 0; i < kMbrEntrySize; ++i) e.empty = e.empty && p[i] == 0;
  return e;
}

bool IsDynamicDiskMbr(const BYTE* sector) {
  for (int i = 0; i < 4; ++i)
    if (DecodeMbrEntry(sector, i).type == kMbrTypeDynamic) return true;
  return false;
}

bool HasMbrSignature(const BYTE* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool HasValidBootIndicators(const BYTE* sector) {
  for (int i = 0; i < 4; ++i) {
    const BYTE status = DecodeMbrEntry(sector, i).status;
    if (status != 0x00 && status != 0x80) return false;
  }
  return true;
}

bool IsGptProtectiveMbr(const BYTE* sector) {
  if (!HasMbrSignature(sector)) return false;
  for (int i = 0; i < 4; ++i)
    if (DecodeMbrEntry(sector, i).type == kMbrTypeGptProtective) return true;
  return false;
}

bool DecodeGptHeader(const BYTE* sector, uint64_t lba, GptHeader* out) {
  if (std::memcmp(sector, "EFI PART", 8) != 0) return false;
  const uint32_t size = LoadLE32(sector + 12);
  if (size < kGptMinHeaderSize || size > kSectorSize) return false;
  BYTE copy[kSectorSize];
  std::memcpy(copy, sector, size);
  std::memset(copy + 16, 0, 4);  // the CRC is computed with its own field zero
  if (crc32(0, copy, size) != LoadLE32(sector + 16)) return false;
  GptHeader h;
  h.myLba = LoadLE64(sector + 24);
  h.alternateLba = LoadLE64(sector + 32);
  h.entriesLba = LoadLE64(sector + 72);
  h.entryCount = LoadLE32(sector + 80);
  h.entrySize = LoadLE32(sector + 84);
  h.entriesCrc = LoadLE32(sector + 88);
  if (h.myLba != lba) return false;
  if (h.entrySize < kGptEntrySize || h.entrySize % kGptEntrySize != 0 || h.entryCount == 0) return false;
  if (uint64_t{h.entryCount} * h.entrySize > kMaxGptArrayBytes) return false;
  *out = h;
  return true;
}

std::string FormatGuidText(const BYTE* g) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LoadLE32(g),
                platform::LoadLE16(g + 4), platform::LoadLE16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

bool IsKnownGptPartitionType(const std::string& guidText) {
  for (const auto& row : kGptPartitionTypeTable)
    if (guidText == row.guid) return true;
  return false;
}

CVolumeAnalyzeList::CVolumeAnalyzeList(IStorageDevice* device, uint64_t startSector) {
  AttachAnalyzers(device, startSector);
}

void CVolumeAnalyzeList::AttachAnalyzers(IStorageDevice* device, uint64_t startSector) {
  m_probes.push_back(std::make_unique<CNtfsVolumeAnalyze>(device, startSector));
  m_probes.push_back(std::make_unique<CFatVolumeAnalyze>(device, startSector));
  m_probes.push_back(std::make_unique<CExt2Volume>(device, startSector));
}

IVolume* CVolumeAnalyzeList::GetRecognizedVolume() {
  for (auto& probe : m_probes)
    if (probe->GetFileSystemType() != FS_NONE) return probe.get();
  return m_probes.back().get();
}

int AnalyzeForeignSectorPartitionTable(IStorageDevice* disk, BasicPartitionList& out) {
  if (disk == nullptr) return static_cast<int>(out.size());
  const uint32_t size = ForeignSectorSize(disk);
  if (size <= kSectorSize || size % kSectorSize != 0) return static_cast<int>(out.size());
  // A volume made on the whole disk (a USB enclosure's disk of 4,096-byte sectors holds one
  // as often as a table) is found as on any disk; its boot sector tells its sector size.
  BYTE sector[kSectorSize];
  if (disk->ReadSectors(sector, 0, 1) && !IsDynamicDiskMbr(sector) && !IsGptProtectiveMbr(sector))
    ReadWholeDiskVolumeAndTable(disk, out, [&] { ReadForeignSectorTable(disk, size / kSectorSize, out); });
  else
    ReadForeignSectorTable(disk, size / kSectorSize, out);
  return static_cast<int>(out.size());
}

int AnalyzePartitionTable(IStorageDevice* disk, BasicPartitionList& out) {
  if (disk == nullptr) return static_cast<int>(out.size());
  // Its entries count sectors of another size: read as 512-byte sectors, they would name
  // the wrong places.
  if (ForeignSectorSize(disk) != kSectorSize) return static_cast<int>(out.size());
  BYTE sector[kSectorSize];
  const bool haveSector0 = disk->ReadSectors(sector, 0, 1);
  if (haveSector0 && IsDynamicDiskMbr(sector)) return 0;
  if (haveSector0 && IsGptProtectiveMbr(sector)) {
    ReadGptPartitions(disk, out);
  } else {
    ReadWholeDiskVolumeAndTable(disk, out, [&] { ReadMbrPartitions(disk, out); });
  }
  return static_cast<int>(out.size());
}
