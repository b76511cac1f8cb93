// The directory tree of an existing FAT12, FAT16 or FAT32 volume, with its deleted files
// and folders: the "Deleted File Recovery" of a FAT volume.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "fat/fat_data_runs.h"
#include "fat/fat_searched_partition.h"
#include "filetree/tree_build_loss.h"
#include "platform/wintypes.h"

class CRawFileInfoList;
class CFileNode;
class IDIRBuildCallback;
class IStorageDevice;

class CFATDirectoryTreeBuilder {
 public:
  // Reads the interface language for the stage texts.
  CFATDirectoryTreeBuilder();

  // Builds on a worker while this thread keeps the interface's events flowing; the
  // caller owns the tree (nodes and properties). `partition` gives the start sector
  // (0 for a volume device) and which boot-sector and FAT copies may be used.
  // `listAllFiles` 0 lists only deleted files and every folder. NULL when the volume
  // has no usable boot sector, the user cancelled, or the worker could not start.
  CFileNode* RunQuickBuild(IDIRBuildCallback* callback, CFATSearchedPartitionInfo* partition, IStorageDevice* volume,
                           int listAllFiles);
  // The same build on the calling thread.
  CFileNode* QuickBuild(IDIRBuildCallback* callback, CFATSearchedPartitionInfo* partition, IStorageDevice* device,
                        int listAllFiles);

  // Rebuilds a lost volume that a scan found from the directory sectors it kept, on a
  // worker while this thread keeps the interface's events flowing; the caller owns the
  // tree. `rawFiles` (may be NULL) are the files the scan carved; those that start in
  // no cluster of a rebuilt live file join the tree. NULL when the user cancelled or
  // the worker could not start.
  CFileNode* RunCompleteBuild(IDIRBuildCallback* callback, const DirSectorSet& dirSectors,
                              CFATSearchedPartitionInfo* partition, CRawFileInfoList* rawFiles,
                              IStorageDevice* device, int partitionIndex);
  // The same build on the calling thread.
  CFileNode* CompleteBuild(IDIRBuildCallback* callback, const DirSectorSet& dirSectors,
                           CFATSearchedPartitionInfo* partition, CRawFileInfoList* rawFiles, IStorageDevice* device,
                           int partitionIndex);

  // A FAT boot sector whose layout fits its volume and at whose FAT start one of the
  // two copies can be read and looks like a FAT.
  static BOOL CheckDBRAndFAT(const BYTE* bootSector, uint64_t start, IStorageDevice* device);
  // Removes deleted folders that hold nothing (the root stays).
  static void PruneEmptyDeletedFolders(CFileNode* root);

  int GetLanguage() const { return m_iLanguage; }
  // What the last build could not read of the folders: the entries in those sectors,
  // and whatever they led to, are missing from the tree.
  const CFATDirectoryTreeContext::FolderLoss& GetFolderLoss() const { return m_FolderLoss; }
  // The same as the counts the user is told.
  TreeBuildLoss GetTreeBuildLoss() const {
    TreeBuildLoss loss;
    loss.folderSectors = m_FolderLoss.unreadableSectors;
    loss.unsoundFolderChains = m_FolderLoss.unsoundChains;
    loss.cutDeletedFolders = m_FolderLoss.cutDeletedFolders;
    return loss;
  }

 private:
  // Runs `job` on a worker while this thread pumps events; NULL when it cannot start.
  CFileNode* RunOnWorker(const std::function<CFileNode*()>& job);

  void NoteFolderLoss(const CFATDirectoryTreeContext::FolderLoss& loss);
  // What both builds begin with: the first stage's text; answers the time they began.
  std::chrono::steady_clock::time_point BeginBuild(IDIRBuildCallback* callback) const;
  // Logs how long the `build` ("Quick", "Complete") took.
  static void TraceBuildTime(const char* build, std::chrono::steady_clock::time_point began);
  // Where the readable part of a volume of `sectors` at `start` ends. A boot sector or a
  // found record may claim far more sectors than the device holds (a damaged field, an
  // image cut short, a restored state): clusters past the device's end cannot be read,
  // and a bitmap for them would cost up to 512 MiB for nothing. A device of unknown size
  // (0) keeps the claim. Never before `dataStart`.
  static uint64_t ReadableVolumeEnd(IStorageDevice* device, uint64_t start, uint64_t sectors, uint64_t dataStart);

  int m_iLanguage = 0;
  std::atomic<bool> m_bDone{false};
  CFATDirectoryTreeContext::FolderLoss m_FolderLoss;
};
