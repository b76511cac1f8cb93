// What opening disks does with them: the partition table of each disk listed with the
// volume probes of every partition, the lost-partition probes at the first candidate
// sectors of the search, and the dynamic volumes of the disks' LDM databases read
// through their devices. The fuzz targets and the writer of their seeds share it, so
// that the seeds hold exactly the sectors these read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

#include "partitions/ldm_database.h"
#include "partitions/partition_search.h"
#include "partitions/partition_table.h"

namespace fuzzsupport {

// Sums what was read, so that nothing read is optimised away.
inline uint64_t Digest(const std::vector<BYTE>& bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 61) sum += bytes[i];
  return sum;
}

// Reads the first sector, the last and a few around a 128-sector strip boundary.
inline uint64_t ReadThrough(IStorageDevice* device) {
  const uint64_t total = device->GetSectorCount();
  if (total == 0) return 0;
  std::vector<BYTE> buffer(24 * kSectorSize);
  uint64_t sum = total;
  if (device->ReadSectors(buffer.data(), 0, 1)) sum += Digest(buffer);
  if (device->ReadSectors(buffer.data(), total - 1, 1)) sum += Digest(buffer);
  const uint64_t first = std::min<uint64_t>(120, total - std::min<uint64_t>(total, 24));
  const uint64_t count = std::min<uint64_t>(24, total);
  if (device->ReadSectors(buffer.data(), first, count)) sum += Digest(buffer);
  return sum;
}

inline uint64_t LabelSum(const char* label, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size && label[i] != 0; ++i) sum += static_cast<uint8_t>(label[i]);
  return sum;
}

// What the records of a table say, each partition read through its window.
inline uint64_t SumRecords(const BasicPartitionList& table) {
  uint64_t sum = 0;
  for (const auto& record : table) {
    sum += record->startSector + record->sectorCount + static_cast<uint64_t>(record->fileSystemType);
    sum += LabelSum(record->label, sizeof record->label);
    if (record->device) sum += ReadThrough(record->device.get());
  }
  return sum;
}

// The table of one disk as the disk collection reads it, whatever its sector size: a disk
// of larger sectors has its table read in those sectors.
inline uint64_t ListForeignSectorPartitions(IStorageDevice* disk) {
  BasicPartitionList table;
  AnalyzePartitionTable(disk, table);
  AnalyzeForeignSectorPartitionTable(disk, table);
  return SumRecords(table);
}

// The partition table and the lost-partition probes of one disk.
inline uint64_t ListPartitions(IStorageDevice* disk) {
  BasicPartitionList table;
  AnalyzePartitionTable(disk, table);
  uint64_t sum = SumRecords(table);

  // The search's candidates are the grids' first cylinders and megabytes (and one track
  // after each) and, to reach what the table names, every start it lists.
  CLostPartitionSearcher searcher;
  CPartitionSearch& search = searcher.Search();
  search.SetDevice(disk);
  for (IPartitionFileSystemSearchController* probe :
       std::initializer_list<IPartitionFileSystemSearchController*>{&searcher.m_fat, &searcher.m_ntfs, &searcher.m_ext2}) {
    probe->SetDevice(disk);
    search.AddFileSystemController(probe);
  }
  std::vector<uint64_t> candidates;
  const uint64_t sectors = disk->GetSectorCount();
  for (uint64_t stride : {uint64_t{255 * 63}, uint64_t{240 * 63}, kSearchAlignmentSectors})
    for (uint64_t i = 0; i < std::min<uint64_t>(sectors / stride, 4); ++i) {
      candidates.push_back(i * stride);
      candidates.push_back(i * stride + kSearchSectorsPerTrack);
    }
  for (const auto& record : table) candidates.push_back(record->startSector);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  FoundPartitionList found;
  for (uint64_t lba : candidates) {
    auto record = std::make_unique<FoundPartitionInfo>();
    if (!search.ProbeSector(lba, 1, record.get())) continue;
    sum += record->sectorCount + LabelSum(record->label, sizeof record->label);
    if (record->device) sum += ReadThrough(record->device.get());
    found.push_back(std::move(record));
  }
  FoundPartitionList lost;
  DropKnownPartitions(found, table, lost);
  return sum + lost.size();
}

// The dynamic volumes of every disk's database, each read through its device.
inline uint64_t ListDynamicVolumes(const std::list<IStorageDevice*>& disks) {
  uint64_t sum = 0;
  for (IStorageDevice* disk : disks) sum += IsLdmDisk(disk);
  CLdmDatabaseReader reader;
  DynamicVolumeList volumes;
  reader.ReadAllDisks(disks, volumes);
  for (const auto& volume : volumes) {
    sum += volume->sectorCount + static_cast<uint64_t>(volume->fileSystemType);
    sum += LabelSum(volume->label, sizeof volume->label) + LabelSum(volume->volumeKindName, sizeof volume->volumeKindName);
    IDynamicDevice* device = volume->device.get();
    if (device == nullptr) continue;
    std::vector<const DynamicVolumeMember*> members;
    device->GetMembers(members);
    for (const auto* m : members) sum += m->diskStart + m->sectorCount;
    sum += static_cast<uint64_t>(device->GetPartitionType());
    for (const auto& other : volumes) sum += device->IsSameVolume(other->device.get());
    sum += ReadThrough(device);
  }
  return sum;
}

}  // namespace fuzzsupport
