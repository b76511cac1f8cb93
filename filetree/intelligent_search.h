// The whole-device scan: one pass over the device in chunks of 1,000 sectors, every
// chunk handed to each search controller of the set, on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "filetree/search_controller.h"

class IStorageDevice;
class IIntelligentSearchCallback;

class IContainerofFileSystemSearchController {
 public:
  virtual ~IContainerofFileSystemSearchController() = default;
  virtual void AddSearchController(IFileSystemSearchController* controller) = 0;
};

class CIntelligentSearchController : public IContainerofFileSystemSearchController {
 public:
  static constexpr uint32_t kChunkSectors = 1000;
  // Chunks that controllers taking a few chunks at a time take together.
  static constexpr uint32_t kBatchChunks = 16;
  // Chunks the scan's cache keeps: the carving window's 20 behind the chunk analysed,
  // the chunks loaded together and the chunks read ahead.
  static constexpr uint32_t kHistoryChunks = 56;

  // Whether the controllers take a few chunks at a time side by side (see
  // CControllerCrew): by the machine's cores, or pinned either way for every scan of the
  // process. One at a time, a controller that throws loses its chunk for the
  // controllers after it too. Either way a cancel is seen before every chunk's read.
  enum class SideBySide { kAuto, kNever, kAlways };
  static void SetSideBySide(SideBySide mode);

  CIntelligentSearchController();
  ~CIntelligentSearchController() override;

  void SetDevice(IStorageDevice* device) { pDevice = device; }
  // Controllers are not owned; they outlive the search and hold its results.
  void AddSearchController(IFileSystemSearchController* controller) override;

  // Runs the scan on a worker while this thread pumps its events; returns when the
  // worker is done. FALSE when there is no device or the worker could not start.
  BOOL Search(IIntelligentSearchCallback* callback);
  // The worker's body; public so the scan can also run on the caller's thread.
  void RunSearch();

  const CSearchStatistics& GetStatistics() const { return *pStatistics; }
  bool IsSearchDone() const { return bSearchDone.load(std::memory_order_acquire); }

 private:
  std::list<IFileSystemSearchController*> lstControllers;
  IStorageDevice* pDevice = nullptr;
  std::unique_ptr<CSearchStatistics> pStatistics;
  IIntelligentSearchCallback* pCallback = nullptr;
  std::atomic<bool> bSearchDone{false};
};

// Entry routines of the wizard around a scan.
void SetSearchResultSink(std::list<IFileSystemSearchController*>& controllers, CRawFileInfoList* rawFiles);
void RankFoundPartitions(std::list<CSearchedPartitionInfo*>& partitions);
void SortPartitionsByRank(std::list<CSearchedPartitionInfo*>& partitions);
void SelectBestPartitions(std::list<CSearchedPartitionInfo*>& partitions, uint64_t deviceSectorCount);
// The same for the device that was scanned. A disk keeps the rule that no volume
// reaching past its end is chosen: there a superblock that claims more than the disk
// holds is stale. An image file may be a partial copy, shorter than the volumes it
// holds: a volume that starts in it is chosen as it would be from a whole copy, and
// what lies past the end of the file is missing from its files.
void SelectBestPartitions(std::list<CSearchedPartitionInfo*>& partitions, IStorageDevice* device);
// The first controller that supports the candidate's type builds (or fails to build)
// its tree; no later controller is tried. What that build could not read is added to
// `loss` when given.
CFileSystemNode* BuildFileTreeWithControllers(std::list<IFileSystemSearchController*>& controllers,
                                              CSearchedPartitionInfo* partition, IStorageDevice* device,
                                              int partitionIndex, IDIRBuildCallback* callback,
                                              TreeBuildLoss* loss = nullptr);
