// The lost-partition search: candidate sectors where partitioning tools put partitions
// (cylinder starts of 255- and 240-head geometries and one track after each, and 1 MiB
// boundaries), offered one by one to the FAT, NTFS and Ext2 probes on a worker thread.
//
// Every sector number here, the candidates and the found records alike, counts 512-byte
// sectors, as the devices read them. A disk of larger logical sectors (4,096 bytes) has its
// geometry in those sectors: its cylinders and tracks are that many times longer, so the
// cylinder grids step in the disk's own sectors, each named by its first 512-byte sector.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "devices/storage_device.h"
#include "partitions/partition_probes.h"
#include "partitions/partition_table.h"
#include "platform/wintypes.h"

using FoundPartitionList = std::list<std::unique_ptr<FoundPartitionInfo>>;

inline constexpr uint64_t kSearchSectorsPerTrack = 63;
inline constexpr uint64_t kSearchAlignmentSectors = 2048;  // 1 MiB

// A generator of candidate sectors.
class IPartitionSearchAlgorithm {
 public:
  virtual ~IPartitionSearchAlgorithm() = default;
  virtual uint64_t GetCount() = 0;
  // The next candidate; advances the counter.
  virtual uint64_t GetNextSector() = 0;
  // 0 255-head grid, 1 240-head grid, 2 1 MiB grid.
  virtual int GetKind() = 0;
  // The disk's logical sector in 512-byte sectors (1, or 8 for 4,096 bytes), told before the
  // first candidate: a grid of the disk's geometry steps in those sectors.
  virtual void SetDiskSectorUnit(uint64_t) {}
};

// Every `stride`-th sector from 0, as many as fit in the disk. A grid `inDiskSectors` counts
// its stride in the disk's own sectors.
class CGridSearchAlgorithm : public IPartitionSearchAlgorithm {
 public:
  CGridSearchAlgorithm(uint64_t sectorCount, uint64_t stride, int kind, bool inDiskSectors = false)
      : m_sectorCount(sectorCount), m_stride(stride), m_kind(kind), m_inDiskSectors(inDiskSectors) {}
  uint64_t GetCount() override { return m_sectorCount / (m_stride * m_unit); }
  uint64_t GetNextSector() override { return m_counter++ * m_stride * m_unit; }
  int GetKind() override { return m_kind; }
  void SetDiskSectorUnit(uint64_t unit) override {
    if (m_inDiskSectors && unit != 0) m_unit = unit;
  }

 private:
  uint64_t m_counter = 0;
  uint64_t m_sectorCount;
  uint64_t m_stride;
  int m_kind;
  bool m_inDiskSectors;
  uint64_t m_unit = 1;
};

// Cylinder starts of 255 heads and 63 sectors per track.
class CPartitionSearchAccordingTo255Head final : public CGridSearchAlgorithm {
 public:
  explicit CPartitionSearchAccordingTo255Head(uint64_t sectorCount)
      : CGridSearchAlgorithm(sectorCount, 255 * kSearchSectorsPerTrack, 0, true) {}
};

// Cylinder starts of 240 heads and 63 sectors per track.
class CPartitionSearchAccordingTo240Head final : public CGridSearchAlgorithm {
 public:
  explicit CPartitionSearchAccordingTo240Head(uint64_t sectorCount)
      : CGridSearchAlgorithm(sectorCount, 240 * kSearchSectorsPerTrack, 1, true) {}
};

// Partitioning tools of today start partitions on 1 MiB boundaries, which the cylinder
// grids almost never meet. A mebibyte is one whatever the disk's sector size.
class CPartitionSearchAccordingTo1MiB final : public CGridSearchAlgorithm {
 public:
  explicit CPartitionSearchAccordingTo1MiB(uint64_t sectorCount)
      : CGridSearchAlgorithm(sectorCount, kSearchAlignmentSectors, 2) {}
};

// Progress and result sink of the search; every call comes from the worker thread.
class IPartitionSearchCallback {
 public:
  virtual ~IPartitionSearchCallback() = default;
  virtual void PumpMessages() = 0;
  virtual void StepIt() = 0;
  virtual BOOL IsCancelled() = 0;
  virtual void SetStep(int step) = 0;
  virtual void DeltaPos() {}
  virtual void SetRange(uint64_t first, uint64_t last) = 0;
  virtual void SetPos(int) {}
  virtual void Reserved() {}
  // `record` is the search's work record, overwritten by the next find: keep a copy, and
  // take its device out of it to keep the device.
  virtual void OnPartitionFound(FoundPartitionInfo* record) = 0;
};

class CPartitionSearch {
 public:
  CPartitionSearch();
  ~CPartitionSearch();
  CPartitionSearch(const CPartitionSearch&) = delete;
  CPartitionSearch& operator=(const CPartitionSearch&) = delete;

  // `disk` is not owned; its size is taken now.
  void SetDevice(IStorageDevice* disk);
  // Probes in probe order; not owned.
  void AddFileSystemController(IPartitionFileSystemSearchController* controller);
  // The 255-head grid, the 240-head grid when `heads` is exactly 240, then the 1 MiB grid.
  void AddSearchAlgorithms(unsigned heads);
  // Runs the search on a worker while this thread pumps its events; returns when the
  // worker is done. Without a worker or a callback nothing is searched.
  void Search(IPartitionSearchCallback* callback);
  uint64_t GetTotalCandidateCount();
  // Reads `lba` and offers it to the probes until one recognises it.
  BOOL ProbeSector(uint64_t lba, uint64_t repeat, FoundPartitionInfo* out);
  bool IsDone() const { return m_done.load(); }

  // The worker's body.
  void Run();

 private:
  // Whether the 255-head grid probes `sector` itself (at a cylinder start or one track after).
  bool IsOnCylinderGrid(uint64_t sector) const;

  IStorageDevice* m_disk = nullptr;
  uint64_t m_sectorCount = 0;
  uint64_t m_unit = 1;  // the disk's logical sector in 512-byte sectors, found by Run()
  std::list<IPartitionFileSystemSearchController*> m_controllers;
  std::list<std::unique_ptr<IPartitionSearchAlgorithm>> m_algorithms;
  std::unique_ptr<FoundPartitionInfo> m_workRecord;
  std::vector<BYTE> m_sectorBuffer;
  std::atomic<bool> m_done{false};
  IPartitionSearchCallback* m_callback = nullptr;
};

// The search the Partition Recovery mode uses, with its FAT, NTFS and Ext2 probes.
class CLostPartitionSearcher {
 public:
  CLostPartitionSearcher();
  CPartitionSearch& Search() { return m_search; }

  CPartitionSearch m_search;
  CPartitionFATSearchController m_fat;
  CPartitionNTFSSearchController m_ntfs;
  CPartitionEXT2SearchController m_ext2;
};

// Searches `disk` with `heads` on a worker, `progress` (may be null) seeing its
// progress, and appends to `out` every partition found whose start the partition table
// does not list. A cancelled search gives what it found until then.
void SearchLostPartitions(IStorageDevice* disk, unsigned heads, IPartitionSearchCallback* progress,
                          FoundPartitionList& out);
// A record of its own for the search's work record `record`, taking the device out of it.
std::unique_ptr<FoundPartitionInfo> TakeFoundPartition(FoundPartitionInfo* record);
// The search alone: every candidate of `disk`'s grids with `heads` probed by the FAT, NTFS and
// Ext2 probes in that order, each find and the progress reported to `callback`.
void SearchDiskForPartitions(IStorageDevice* disk, unsigned heads, IPartitionSearchCallback* callback);

// Moves the found records whose start the table lists out of `found` (deleting them
// with their devices) and the others to `out`.
void DropKnownPartitions(FoundPartitionList& found, const BasicPartitionList& table, FoundPartitionList& out);
// Some table record starts where `record` starts; lengths are not compared.
BOOL IsPartitionInTable(const FoundPartitionInfo* record, const BasicPartitionList& table);
