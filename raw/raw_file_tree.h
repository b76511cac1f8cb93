// The tree of carved files: "Raw Files", one folder per file type, files FILE001.JPG
// and on, split into folders of 300. Lengths the scan left unknown are measured here
// from the device; files that start in clusters a rebuilt file system uses are left out.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "raw/raw_file_info.h"

class CFileNode;
class CFileSystemNode;
class IDIRBuildCallback;
class IIsClusterUsed;
class IStorageDevice;

class CRAWFileTreeBuilder {
 public:
  static constexpr int kFilesPerFolder = 300;

  // Reads the interface language for the progress text.
  CRAWFileTreeBuilder();
  CRAWFileTreeBuilder(const CRAWFileTreeBuilder&) = delete;
  CRAWFileTreeBuilder& operator=(const CRAWFileTreeBuilder&) = delete;

  // Builds on the calling thread (onThread 0) or on a worker while the caller keeps the
  // interface alive. The tree belongs to the caller. Null when carved files are not to
  // be recovered or the worker cannot be started.
  CFileSystemNode* Run(IStorageDevice* device, IIterator<CRawFileInfo*>* files, IIsClusterUsed* usedClusters,
                       IDIRBuildCallback* callback, int onThread);
  // Records still without a size are measured through `device` and left at size 0
  // again afterwards; records of types not selected, or starting where `usedClusters`
  // says the space is used, are left out. Each build starts a tree of its own, so one
  // builder may build again.
  CFileSystemNode* Build(IStorageDevice* device, IIterator<CRawFileInfo*>* files, IIsClusterUsed* usedClusters,
                         IDIRBuildCallback* callback);

 private:
  CFileSystemNode* MakeRoot();
  void AddFileNode(const CRawFileInfo& file);
  CFileNode* AddTypeFolder(int type);
  void FinishRangeNames();
  static CFileNode* MakeFolderNode(const char* name);
  static void RenameFolder(CFileNode* node, const char* name);

  CFileSystemNode* m_pRoot = nullptr;
  std::vector<int> m_counters;
  std::vector<CFileNode*> m_typeFolders;
  bool m_bGerman = false;
};

