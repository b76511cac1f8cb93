#include "partitions/partition_probes.h"

#include <cstring>
#include <string>
#include <vector>

#include "ext2/ext2_file_system.h"
#include "fat/fat_dbr.h"
#include "fat/fat_table.h"
#include "fat/fat_volume_probe.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_volume_probe.h"

namespace {

constexpr size_t kLabelSize = sizeof(FoundPartitionInfo{}.label);
// The superblock starts 1,024 bytes into the file system.
constexpr uint64_t kExt2SuperblockSector = 2;

// The four records at the start of the MFT (or of its mirror), in their order.
bool HasFirstMftRecords(IStorageDevice* disk, uint64_t lba, const CNTFSDBR& dbr, uint64_t cluster) {
  const int recordBytes = dbr.GetBytesPerFileRecord();
  // The boot-sector test admits only 512 to 4096 bytes; nothing is allocated otherwise.
  if (recordBytes < 512 || recordBytes > 4096) return false;
  const uint64_t sectors = 4ull * recordBytes / kSectorSize;
  uint64_t at = 0;
  if (__builtin_mul_overflow(cluster, uint64_t{dbr.GetSectorsPerCluster()}, &at) ||
      __builtin_add_overflow(at, lba, &at))
    return false;
  std::vector<BYTE> buffer(sectors * kSectorSize);
  if (!disk->ReadSectors(buffer.data(), at, sectors)) return false;
  static constexpr const char16_t* kNames[4] = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume"};
  for (int i = 0; i < 4; ++i) {
    CNTFSFileRecord record(buffer.data() + size_t(i) * recordBytes, recordBytes, false);
    if (!record.IsValid() || !IsNamedMetafileRecord(record, kNames[i])) return false;
  }
  return true;
}

}  // namespace

void IPartitionFileSystemSearchController::Fill(FoundPartitionInfo* out, uint64_t lba, uint64_t fsSectors, int type,
                                                const char* label) {
  const uint64_t diskSectors = m_pDisk->GetSectorCount();
  const uint64_t room = lba < diskSectors ? diskSectors - lba : 0;
  out->startSector = lba;
  out->sectorCount = (fsSectors == 0 || fsSectors > room) ? room : fsSectors;
  out->fileSystemType = type;
  std::memset(out->label, 0, kLabelSize);
  const std::string_view cut = CutUtf8(label, kLabelSize - 1);
  std::memcpy(out->label, cut.data(), cut.size());
}

BOOL CPartitionFATSearchController::CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) {
  if (m_pDisk == nullptr || sector == nullptr || out == nullptr) return FALSE;
  // A volume of larger sectors (made for a disk of 4,096-byte sectors) is described in
  // 512-byte ones, as the readers that recover from it read it.
  BYTE boot[kSectorSize];
  if (!FATDBRIn512ByteSectors(sector, boot)) return FALSE;
  CFATDBR dbr(boot);
  if (!dbr.IsFAT()) return FALSE;
  BYTE fatStart[kSectorSize];
  if (!m_pDisk->ReadSectors(fatStart, lba + dbr.GetBPBReservedSectors(), 1) || !IsFATStartSector(fatStart))
    return FALSE;
  const uint64_t total = dbr.GetTotalSectors();
  std::string label;
  CFATVolumeLabelReader(m_pDisk).ReadVolumeLabel(lba, dbr, &label);
  Fill(out, lba, total, dbr.GetFATType(), label.c_str());
  // The window keeps the boot sector's length, so the volume reads as it was made.
  out->device = std::make_unique<CBasicPartitionDevice>(m_pDisk, lba, total);
  return TRUE;
}

BOOL CPartitionNTFSSearchController::CheckSector(const BYTE* sector, uint64_t lba, FoundPartitionInfo* out) {
  if (m_pDisk == nullptr || sector == nullptr || out == nullptr) return FALSE;
  CNTFSDBR dbr;
  if (!IsNTFSDBROEMID(sector) || !dbr.SetDBRIn512ByteSectors(sector)) return FALSE;
  const uint64_t total = dbr.GetTotalSectors();
  // The copy of the boot sector in the last sector of a volume is no second volume.
  if (total != 0 && lba >= total) {
    BYTE primary[kSectorSize];
    CNTFSDBR other;
    if (m_pDisk->ReadSectors(primary, lba - total, 1) && IsNTFSDBROEMID(primary) &&
        other.SetDBRIn512ByteSectors(primary) && other.GetTotalSectors() == total && other.GetSerialNumber() == dbr.GetSerialNumber() &&
        other.GetMFTCluster() == dbr.GetMFTCluster())
      return FALSE;
  }
  if (!HasFirstMftRecords(m_pDisk, lba, dbr, dbr.GetMFTCluster()) &&
      !HasFirstMftRecords(m_pDisk, lba, dbr, dbr.GetMFTMirrCluster()))
    return FALSE;
  CNTFSVolumeLabelReader reader;
  reader.SetDevice(m_pDisk);
  std::string label;
  reader.ReadVolumeLabel(lba, dbr, &label);
  Fill(out, lba, total, FS_NTFS, label.c_str());
  out->device = std::make_unique<CBasicPartitionDevice>(m_pDisk, lba, total);
  return TRUE;
}

BOOL CPartitionEXT2SearchController::CheckSector(const BYTE*, uint64_t lba, FoundPartitionInfo* out) {
  if (m_pDisk == nullptr || out == nullptr) return FALSE;
  CExt2Volume volume(m_pDisk, lba);
  if (volume.GetFileSystemType() == FS_NONE) return FALSE;
  // A backup superblock names its group; on a file system of 1 KiB blocks each backup
  // sits two sectors into a group that starts on a 1 MiB boundary, exactly where a
  // primary would, and is no partition start.
  ext2_super_block raw;
  if (m_pDisk->ReadSectors(raw.bytes, lba + kExt2SuperblockSector, ext2_super_block::kSize / kSectorSize) &&
      CExt2SuperBlock(raw).GetBlockGroupNumber() != 0)
    return FALSE;
  char label[CVolumeProbeBase::kLabelBufferSize] = {};
  volume.GetVolumeLabel(label, sizeof label);
  label[sizeof label - 1] = '\0';
  Fill(out, lba, volume.GetSectorCount(), volume.GetFileSystemType(), label);
  out->device = std::make_unique<CBasicPartitionDevice>(m_pDisk, lba, out->sectorCount);
  return TRUE;
}
