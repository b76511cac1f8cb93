/*
 * Identifies a FAT volume from its boot sector and takes its label from the root directory.
 * Analyze passes the decoded boot record to a temporary label reader, which by FAT type walks
 * either the fixed root area or the root cluster chain. Both walks hand one cluster-sized run
 * after another to FindLabelInCluster, where FALSE only means that this run gave no label, so the
 * walk goes on. Sector numbers passed between the methods count from the device's start, with
 * UINT64_MAX standing for no sector.
 */
#include "fat/fat_volume_probe.h"

#include <algorithm>
#include <memory>

#include "fat/fat_dir_entry.h"
#include "platform/endian.h"

namespace {

constexpr uint32_t kLastValidCluster = 0x0FFFFFEF;

// Free entries (0), the value 1 and end-of-chain marks such as 0x0FFFFFF8 all fail here, which is
// what ends the chain walk.
bool IsValidClusterNumber(uint32_t c) { return c >= 2 && c <= kLastValidCluster; }

// The largest directory: 65,536 entries of 32 bytes.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{65536} * kFATDirEntrySize;

// First sector of the data area (cluster 2), relative to the partition start.
uint64_t DataAreaOffset(const CFATDBR& dbr) {
  uint64_t offset = dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  // The fixed root lies between the FATs and cluster 2: 512 entries of 32 bytes take 32 sectors. A
  // FAT32 root is an ordinary chain and adds nothing.
  if (dbr.GetFATType() != CFATDBR::kFAT32) offset += uint64_t{dbr.GetRootEntryCount()} * kFATDirEntrySize / kSectorSize;
  return offset;
}

}  // namespace

uint64_t CFATVolumeLabelReader::GetClusterSector(uint64_t partitionStart, const CFATDBR& dbr, uint32_t cluster) {
  // Clusters 0 and 1 have no data sectors, and the unsigned cluster - 2 below would wrap for them.
  if (!dbr.IsFAT() || cluster < 2) return UINT64_MAX;
  uint64_t sector = DataAreaOffset(dbr) + uint64_t{cluster - 2} * dbr.GetSectorsPerCluster();
  if (__builtin_add_overflow(sector, partitionStart, &sector)) return UINT64_MAX;
  return sector;
}

BOOL CFATVolumeLabelReader::FindLabelInCluster(uint64_t sector, const CFATDBR& dbr, std::string* label) {
  const uint32_t spc = dbr.GetSectorsPerCluster();
  if (spc == 0 || sector == UINT64_MAX) return FALSE;
  const size_t bytes = size_t{spc} * kSectorSize;
  auto buffer = std::make_unique<BYTE[]>(bytes);
  if (!m_pDevice->ReadSectors(buffer.get(), sector, spc)) return FALSE;
  for (size_t off = 0; off + kFATDirEntrySize <= bytes; off += kFATDirEntrySize) {
    CFATDirEntry entry(buffer.get() + off);
    // An entry that fails the check ends the search of this cluster, since the rest is then
    // unlikely to be directory data.
    if (!entry.IsValid(FALSE)) return FALSE;
    if (entry.IsDeleted() || !entry.IsVolumeLabel()) continue;
    if (buffer[off] == 0) return FALSE;
    *label = entry.GetShortName(TRUE);
    return TRUE;
  }
  return FALSE;
}

BOOL CFATVolumeLabelReader::FindLabelInFixedRoot(uint64_t start, const CFATDBR& dbr, std::string* label) {
  const uint32_t spc = dbr.GetSectorsPerCluster();
  const uint64_t rootSectors = uint64_t{dbr.GetRootEntryCount()} * kFATDirEntrySize / kSectorSize;
  if (spc == 0 || rootSectors == 0) return FALSE;
  const uint64_t rootStart = start + dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  // Rounds up to whole clusters: 32 root sectors at 8 per cluster give i = 0 to 3. The zero check
  // above keeps rootSectors - 1 from wrapping.
  for (uint64_t i = 0; i <= (rootSectors - 1) / spc; ++i)
    if (FindLabelInCluster(rootStart + i * spc, dbr, label)) return TRUE;
  return FALSE;
}

BOOL CFATVolumeLabelReader::FindLabelInRootChain(uint64_t start, const CFATDBR& dbr, std::string* label) {
  const uint32_t spc = dbr.GetSectorsPerCluster();
  if (spc == 0) return FALSE;
  // The FAT is read in blocks of one cluster's size. With 8 sectors a block holds 1,024 entries,
  // so cluster 2500 is entry 452 of block 2.
  const uint32_t entriesPerBlock = spc * kSectorSize / 4;
  // A chain that loops back on itself would never end. No chain is longer than the FAT
  // has entries, and no directory holds more than 65,536 entries: a damaged boot
  // sector can claim a FAT of billions of entries, but not a longer root directory.
  const uint64_t fatEntries = uint64_t{dbr.GetSectorsPerFAT()} * kSectorSize / 4;
  const uint64_t clusterBytes = uint64_t{spc} * kSectorSize;
  // With 4,096-byte clusters the 2 MiB directory limit allows 512 steps, or fewer if the FAT has
  // fewer entries.
  const uint64_t maxSteps = std::min(fatEntries, (kMaxDirectoryBytes + clusterBytes - 1) / clusterBytes);
  auto block = std::make_unique<BYTE[]>(size_t{spc} * kSectorSize);
  // No cluster number divides to this value, so the first step always loads a block.
  uint64_t loaded = UINT64_MAX;
  uint32_t c = dbr.GetRootCluster();
  for (uint64_t steps = 0; IsValidClusterNumber(c) && steps < maxSteps; ++steps) {
    if (FindLabelInCluster(GetClusterSector(start, dbr, c), dbr, label)) return TRUE;
    const uint64_t wanted = c / entriesPerBlock;
    if (wanted != loaded) {
      if (!m_pDevice->ReadSectors(block.get(), start + dbr.GetBPBReservedSectors() + wanted * spc, spc)) return FALSE;
      loaded = wanted;
    }
    c = platform::LoadLE32(block.get() + size_t{c % entriesPerBlock} * 4);
  }
  return FALSE;
}

BOOL CFATVolumeLabelReader::ReadVolumeLabel(uint64_t partitionStart, const CFATDBR& dbr, std::string* label) {
  // Cleared before any exit, because Analyze ignores the result and uses the string as it stands.
  label->clear();
  if (m_pDevice == nullptr) return FALSE;
  switch (dbr.GetFATType()) {
    case CFATDBR::kFAT12:
    case CFATDBR::kFAT16:
      return FindLabelInFixedRoot(partitionStart, dbr, label);
    case CFATDBR::kFAT32:
      return FindLabelInRootChain(partitionStart, dbr, label);
    default:
      return FALSE;
  }
}

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* device, uint64_t startSector) {
  if (device != nullptr) Analyze(device, startSector);
}

void CFatVolumeAnalyze::Analyze(IStorageDevice* device, uint64_t startSector) {
  BYTE head[4 * kSectorSize];
  BYTE boot[kSectorSize];
  // A volume of larger sectors is described in 512-byte ones, as the readers read it.
  if (!device->ReadSectors(head, startSector, 4) || !FATDBRIn512ByteSectors(head, boot)) return;
  CFATDBR dbr(boot);
  if (!dbr.IsFAT()) return;
  m_iFileSystemType = dbr.GetFATType();
  m_u64SectorCount = dbr.GetTotalSectors();
  std::string label;
  CFATVolumeLabelReader(device).ReadVolumeLabel(startSector, dbr, &label);
  SetLabel(label);
}
