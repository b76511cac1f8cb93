// The file trees of Ext2 and Ext3 file systems. The builders do not walk the folders
// from the root: they scan every inode table, make a node for every inode in use
// (deleted ones included), then link the nodes into folders by the ".." entry of each
// directory and the names that directories give. Inodes that no directory names keep
// the name "Inode_<number>" and go under the root.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filetree/tree_build_loss.h"
#include "platform/wintypes.h"

class CExt2FileProperties;
class CExt2FileSystem;
class CExt2Inode;
class CFileNode;
class CFileSystemNode;
class CRawFileInfoList;
class IDataRunList;
class IDIRBuildCallback;
class IStorageDevice;

class CExt2DirectoryTreeBuilder {
 public:
  // `language` 0 English, 1 German: the stage texts.
  explicit CExt2DirectoryTreeBuilder(int language);
  // Frees the maps; never the nodes, which belong to the returned tree.
  ~CExt2DirectoryTreeBuilder();
  CExt2DirectoryTreeBuilder(const CExt2DirectoryTreeBuilder&) = delete;
  CExt2DirectoryTreeBuilder& operator=(const CExt2DirectoryTreeBuilder&) = delete;

  // The tree of the existing file system whose superblock lies at `superBlockSector`,
  // built on a worker while this thread keeps the interface's events flowing. The
  // caller owns the tree (nodes and properties). Null when the file system cannot be
  // opened, the user cancelled, or the worker could not start.
  CFileSystemNode* Run(IStorageDevice* volume, IDIRBuildCallback* callback, uint64_t superBlockSector,
                       int withBitmap);
  // The same on the calling thread.
  CFileSystemNode* Build(IStorageDevice* volume, IDIRBuildCallback* callback, uint64_t superBlockSector,
                         int withBitmap);
  // The build proper over an open file system; `withBitmap` records the blocks that
  // files' runs use (GetBlockBitmap).
  CFileSystemNode* BuildTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, int withBitmap);

  // "Ext2" or "Ext3", followed by "(label)" with every character of the label other
  // than a letter or digit replaced by '_'.
  static std::string MakeRootName(int fileSystemType, const char* volumeName);

  const std::vector<bool>& GetBlockBitmap() const { return m_BlockBitmap; }
  int GetLanguage() const { return m_iLanguage; }
  // What the last build could not read of the file system's own records: the sectors
  // of the inode tables, and of the folders' blocks, that could not be read.
  TreeBuildLoss GetTreeBuildLoss() const { return m_Loss; }

 private:
  friend class CExt2DirectoryTreeLinker;

  CFileSystemNode* CreateRootNode(CExt2FileSystem* fs);
  void ReadAllInodes(CExt2FileSystem* fs);
  // False when the user cancelled.
  bool PollCancel(uint32_t group, uint32_t* previousGroup);
  void AddInode(CExt2Inode* inode);
  CFileNode* CreateInodeNode(CExt2Inode* inode);
  CExt2FileProperties* CreateInodeProperties(CExt2Inode* inode);
  // Counts and logs the sectors of the directory's blocks it cannot read.
  void ReadDirectoryNames(CExt2Inode* directory, CExt2FileProperties* props);
  static uint32_t GetParentInode(CExt2Inode* directory);
  IDataRunList* BuildDataRunList(CExt2Inode* inode);
  void DeleteUnlinkedNodes(CFileNode* root);

  int m_iLanguage;
  int m_iCancelled = 0;
  std::vector<bool> m_BlockBitmap;
  std::map<uint32_t, CFileNode*> m_Files;
  std::multimap<uint32_t, CFileNode*> m_Folders;
  IDIRBuildCallback* m_pCallback = nullptr;
  std::atomic<bool> m_bDone{false};
  TreeBuildLoss m_Loss;
};

// Links the nodes of a scan: child folders by their ".." entries, files by the names
// folders give them, and whatever is left under the root.
class CExt2DirectoryTreeLinker {
 public:
  CExt2DirectoryTreeLinker(std::map<uint32_t, CFileNode*>* files, std::multimap<uint32_t, CFileNode*>* folders,
                           int language);
  // 0 when the user cancelled (the nodes then stay in the maps), else 1.
  int LinkTree(CFileNode* root, IDIRBuildCallback* callback);

 private:
  void AttachChildFolders(CFileNode* folder);
  void AttachNamedInodes(CFileNode* folder);
  void AttachOrphans(CFileNode* root);
  static void AttachWithName(CFileNode* child, CFileNode* parent);

  std::map<uint32_t, CFileNode*>* m_pFiles;
  std::multimap<uint32_t, CFileNode*>* m_pFolders;
  int m_iLanguage;
};

// The tree of a file system found by the whole-device scan: named "<index + 1> <name>",
// with the carved files of the blocks no scanned file uses under it.
class CExt2CompleteRecoveryTreeBuilder : public CExt2DirectoryTreeBuilder {
 public:
  explicit CExt2CompleteRecoveryTreeBuilder(int language) : CExt2DirectoryTreeBuilder(language) {}

  // On a worker, as CExt2DirectoryTreeBuilder::Run; `rawFiles` may be null.
  CFileSystemNode* Run(CExt2FileSystem* fs, IDIRBuildCallback* callback, CRawFileInfoList* rawFiles,
                       int partitionIndex);
  // The same on the calling thread.
  CFileSystemNode* Build(CExt2FileSystem* fs, IDIRBuildCallback* callback, CRawFileInfoList* rawFiles,
                         int partitionIndex);

 private:
  std::atomic<bool> m_bJobDone{false};
};

// The carved files that start in blocks no file of the scan uses, as a "Raw Files"
// tree built on the calling thread; null when the bitmap does not cover the file
// system or there is nothing to show.
CFileSystemNode* BuildExt2RawFileTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, CRawFileInfoList* rawFiles,
                                      const std::vector<bool>& blockBitmap);
