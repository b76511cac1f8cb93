/*
 * Looks for file systems at the sectors where a partition could begin and keeps the finds whose
 * start the partition table does not list. Grid generators yield sector numbers, a worker reads
 * them and offers each to the probes, and a find travels through one reused work record to the
 * callback. The collecting callback stores a copy, and the list is filtered against the table once
 * the worker is done. The device has to be set before the grids are added, and the probes and the
 * callback must live until the search returns.
 */
#include "partitions/partition_search.h"

#include <cstring>
#include <exception>

#include "partitions/sector_size.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "platform/worker.h"

namespace {

// 16,065 sectors, counted in the disk's own sectors; multiply by m_unit before comparing with a
// 512-byte sector number.
constexpr uint64_t kCylinder255 = 255 * kSearchSectorsPerTrack;

// Collects the records of a search and passes its progress on.
class CFoundPartitionCollector final : public IPartitionSearchCallback {
 public:
  CFoundPartitionCollector(IPartitionSearchCallback* progress, FoundPartitionList& found)
      : m_progress(progress), m_found(found) {}
  void PumpMessages() override {
    if (m_progress) m_progress->PumpMessages();
  }
  void StepIt() override {
    if (m_progress) m_progress->StepIt();
  }
  BOOL IsCancelled() override { return m_progress ? m_progress->IsCancelled() : FALSE; }
  void SetStep(int step) override {
    if (m_progress) m_progress->SetStep(step);
  }
  void SetRange(uint64_t first, uint64_t last) override {
    if (m_progress) m_progress->SetRange(first, last);
  }
  // The work record has lost its device once the copy is taken, so progress is handed the stored
  // copy. It sees finds before the table filter, known partitions included.
  void OnPartitionFound(FoundPartitionInfo* record) override {
    m_found.push_back(TakeFoundPartition(record));
    if (m_progress) m_progress->OnPartitionFound(m_found.back().get());
  }

 private:
  IPartitionSearchCallback* m_progress;
  FoundPartitionList& m_found;
};

}  // namespace

CPartitionSearch::CPartitionSearch()
    : m_workRecord(std::make_unique<FoundPartitionInfo>()), m_sectorBuffer(kSectorSize) {}

CPartitionSearch::~CPartitionSearch() = default;

void CPartitionSearch::SetDevice(IStorageDevice* disk) {
  m_disk = disk;
  m_sectorCount = disk ? disk->GetSectorCount() : 0;
}

void CPartitionSearch::AddFileSystemController(IPartitionFileSystemSearchController* controller) {
  m_controllers.push_back(controller);
}

// Each grid copies m_sectorCount here, so a call before SetDevice gives grids without candidates.
// The 255-head grid is needed in every search because Run() skips sectors of the other grids on
// the ground that this one probes them.
void CPartitionSearch::AddSearchAlgorithms(unsigned heads) {
  m_algorithms.push_back(std::make_unique<CPartitionSearchAccordingTo255Head>(m_sectorCount));
  if (heads == 240) m_algorithms.push_back(std::make_unique<CPartitionSearchAccordingTo240Head>(m_sectorCount));
  m_algorithms.push_back(std::make_unique<CPartitionSearchAccordingTo1MiB>(m_sectorCount));
}

uint64_t CPartitionSearch::GetTotalCandidateCount() {
  uint64_t total = 0;
  for (auto& a : m_algorithms) total += a->GetCount();
  return total;
}

bool CPartitionSearch::IsOnCylinderGrid(uint64_t sector) const {
  const uint64_t cylinder = kCylinder255 * m_unit;
  const uint64_t offset = sector % cylinder;
  // The grid has whole cylinders only, so a start in the cut-off last one does not count. On a
  // disk of 10,000 sectors it has no candidates, and sector 0 is left to the 1 MiB grid.
  return (offset == 0 || offset == kSearchSectorsPerTrack * m_unit) && sector / cylinder < m_sectorCount / cylinder;
}

BOOL CPartitionSearch::ProbeSector(uint64_t lba, uint64_t repeat, FoundPartitionInfo* out) {
  BOOL result = FALSE;
  for (uint64_t r = 0; r < repeat; ++r) {
    // Once the user cancelled, no new read is started.
    if (m_callback != nullptr && m_callback->IsCancelled()) return FALSE;
    if (!m_disk || lba >= m_sectorCount || !m_disk->ReadSectors(m_sectorBuffer.data(), lba, 1)) return FALSE;
    for (auto* probe : m_controllers) {
      // The first probe that accepts the sector wins, so the order in which probes were added
      // decides. The break leaves only this loop; with a larger `repeat` the last pass gives the
      // result.
      result = probe->CheckSector(m_sectorBuffer.data(), lba, out);
      if (result) break;
    }
  }
  return result;
}

void CPartitionSearch::Run() {
  // The disk's own sector size takes reads (of a GPT header, for an image): here, on the
  // worker. Its tables were written in those sectors, and so were its cylinders.
  const uint32_t sectorBytes = ForeignSectorSize(m_disk);
  // 4,096-byte sectors give 8; a size that is no larger multiple of 512 gives 1. This must be
  // settled before SetRange, since the counts of the cylinder grids divide by it.
  m_unit = sectorBytes > kSectorSize && sectorBytes % kSectorSize == 0 ? sectorBytes / kSectorSize : 1;
  for (auto& algorithm : m_algorithms) algorithm->SetDiskSectorUnit(m_unit);
  for (auto* probe : m_controllers) probe->SetDevice(m_disk);
  for (auto* probe : m_controllers) probe->BeginSearch();
  m_callback->SetRange(0, GetTotalCandidateCount());
  m_callback->SetStep(1);
  // A read in flight when the user cancels (a probe's, too) asks the disk for no further piece.
  platform::ReadCancelScope cancellable([this] { return m_callback->IsCancelled() != FALSE; });
  // A disk that stopped answering gives nothing more: the search ends as if it had reached
  // the last candidate, and its caller says where the disk stopped.
  bool stopped = false;
  for (auto& algorithm : m_algorithms) {
    for (uint64_t i = 0; !stopped; ++i) {
      if (m_callback->IsCancelled()) {
        m_done = true;
        return;
      }
      if (i >= algorithm->GetCount()) break;
      if (m_disk != nullptr && m_disk->StoppedAnsweringAt()) {
        stopped = true;
        break;
      }
      m_callback->StepIt();
      m_callback->PumpMessages();
      // Advances the grid's own counter, so it runs once per step and ahead of the skips below.
      const uint64_t d = algorithm->GetNextSector();
      const int kind = algorithm->GetKind();
      // Cylinder 17 of 240 heads starts at 17 * 15,120 = 257,040, which is also cylinder 16 of 255
      // heads (16 * 16,065). Such a start, and the track after it, belongs to the first grid;
      // probing it again would report a partition twice.
      if (kind == 1 && (d / m_unit) % 255 == 0) continue;
      if (kind == 2) {
        if (!IsOnCylinderGrid(d) && ProbeSector(d, 1, m_workRecord.get())) m_callback->OnPartitionFound(m_workRecord.get());
        continue;
      }
      if (ProbeSector(d, 1, m_workRecord.get())) m_callback->OnPartitionFound(m_workRecord.get());
      m_callback->PumpMessages();
      // One track on is sector 63 for the first cylinder, or 504 when the disk's sectors are 4,096
      // bytes.
      if (ProbeSector(d + kSearchSectorsPerTrack * m_unit, 1, m_workRecord.get()))
        m_callback->OnPartitionFound(m_workRecord.get());
    }
  }
  for (auto* probe : m_controllers) probe->EndSearch();
  m_done = true;
}

void CPartitionSearch::Search(IPartitionSearchCallback* callback) {
  if (!callback) return;
  m_callback = callback;
  platform::RunWorker("lost-partition search", [this] { Run(); }, m_done);
}

CLostPartitionSearcher::CLostPartitionSearcher() = default;

BOOL IsPartitionInTable(const FoundPartitionInfo* record, const BasicPartitionList& table) {
  for (const auto& entry : table)
    if (entry->startSector == record->startSector) return TRUE;
  return FALSE;
}

void DropKnownPartitions(FoundPartitionList& found, const BasicPartitionList& table, FoundPartitionList& out) {
  for (auto it = found.begin(); it != found.end();) {
    if (IsPartitionInTable(it->get(), table)) {
      it = found.erase(it);
    } else {
      // The move leaves an empty pointer in the list, so erasing the node does not delete the
      // record.
      out.push_back(std::move(*it));
      it = found.erase(it);
    }
  }
}

std::unique_ptr<FoundPartitionInfo> TakeFoundPartition(FoundPartitionInfo* record) {
  auto copy = std::make_unique<FoundPartitionInfo>();
  copy->startSector = record->startSector;
  copy->sectorCount = record->sectorCount;
  copy->fileSystemType = record->fileSystemType;
  std::memcpy(copy->label, record->label, sizeof copy->label);
  // The work record keeps its numbers but no device; the probe that makes the next find puts in a
  // new one.
  copy->device = std::move(record->device);
  return copy;
}

void SearchDiskForPartitions(IStorageDevice* disk, unsigned heads, IPartitionSearchCallback* callback) {
  CLostPartitionSearcher searcher;
  CPartitionSearch& search = searcher.Search();
  search.SetDevice(disk);
  search.AddFileSystemController(&searcher.m_fat);
  search.AddFileSystemController(&searcher.m_ntfs);
  search.AddFileSystemController(&searcher.m_ext2);
  search.AddSearchAlgorithms(heads);
  // Blocks until the worker is done, which lets the searcher and the probes it holds live on this
  // stack.
  search.Search(callback);
}

void SearchLostPartitions(IStorageDevice* disk, unsigned heads, IPartitionSearchCallback* progress,
                          FoundPartitionList& out) {
  FoundPartitionList found;
  CFoundPartitionCollector collector(progress, found);
  SearchDiskForPartitions(disk, heads, &collector);
  BasicPartitionList table;
  AnalyzePartitionTable(disk, table);
  AnalyzeForeignSectorPartitionTable(disk, table);
  DropKnownPartitions(found, table, out);
}
