// The file trees of Ext2 and Ext3 file systems. The builders do not walk the folders
// from the root: they scan every inode table, make a node for every inode in use
// (deleted ones included), then link the nodes into folders by the ".." entry of each
// directory and the names that directories give. Inodes that no directory names keep
// the name "Inode_<number>" and go under the root.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filetree/file_properties.h"
#include "filetree/tree_build_loss.h"
#include "platform/wintypes.h"

class CExt2DataRunList;
class CExt2FileProperties;
class CExt2FileSystem;
class CExt2Inode;
class CExt2InodeIterator;
class CFileNode;
class CFileSystemNode;
class CRawFileInfoList;
class IDataRunList;
class IDIRBuildCallback;
class IStorageDevice;

// The nodes of a scan's files by inode number, in ascending order; a node linked into the
// tree is taken out by leaving null in its place.
using Ext2InodeNodes = std::vector<std::pair<uint32_t, CFileNode*>>;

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
  // The same with the name the volume's features give ("EXT4" makes "Ext4"), so that the tree
  // calls the volume what every page does.
  static std::string MakeRootName(std::string_view typeName, const char* volumeName);

  // What a walk of one inode's whole block map found.
  struct MapAudit {
    uint64_t mappedBlocks = 0;     // data and map blocks it names inside the volume
    uint64_t outsidePointers = 0;  // pointers past the volume's end
    bool unreadable = false;       // a map block, or part of one, could not be read
    bool overflow = false;         // it names more blocks than the volume has: garbage
    bool holes = false;            // the runs hold holes, sparse or damaged
    // A map block lies past the source's end (a copy cut short): the runs end there, and
    // the file is said as one that claims more than the source holds, not as damaged.
    bool beyondSource = false;
    bool namedTwice = false;  // it names one block twice: a map that contradicts itself
    uint64_t mappedEnd = 0;   // logical blocks up to and with the last data block it names
    // Data blocks whose journal copy the runs point to, where that copy lost its first four
    // bytes to the journal's escape: logical block numbers.
    std::vector<uint64_t> journalEscapes;
  };

  const std::vector<bool>& GetBlockBitmap() const { return m_BlockBitmap; }
  int GetLanguage() const { return m_iLanguage; }
  // What the last build could not read of the file system's own records: the sectors
  // of the inode tables, and of the folders' blocks, that could not be read, and the
  // sectors of an inode table that was not trusted.
  TreeBuildLoss GetTreeBuildLoss() const { return m_Loss; }
  // The most entries the last build kept of one folder while its folders waited to be
  // resolved.
  size_t GetMostFolderEntriesKept() const { return m_MostEntriesKept; }

 private:
  friend class CExt2DirectoryTreeLinker;


  // A folder's entries as its walk found them, waiting for the modes of the inodes they
  // name: those are known only once the scan has read every inode table, each piece once.
  // A folder's names wait side by side in one buffer, each ended by a zero: a hundred
  // thousand strings of their own would cost a build more than reading them.
  struct PendingEntry {
    uint32_t number;
    uint32_t nameOffset;  // into the folder's names
    uint16_t nameLength;
    bool sound;  // a record of sound length, whose inode is read
    uint32_t block;  // the folder block it lies in
    // Where the folder last gave it: an entry the folder repeats (blocks that hold the same
    // entries again) is kept once, where its last copy stands, as the last name given wins.
    uint32_t order;
  };
  struct PendingFolder {
    CFileNode* node;
    bool scanned;           // a folder of the scan, filed under its parent once resolved
    bool parentFromSecond;  // its walk began at its first byte: the second entry is ".."
    std::vector<PendingEntry> entries;
    std::string names;
    bool live = true;
  };
  // Runs of blocks, [start, start + count).
  using BlockRuns = std::vector<std::pair<uint32_t, uint32_t>>;

  // True when inode 2 reads as a folder whose first entries name inode 2, or cannot be
  // read at all (then the unreadable sectors say the loss); false when it reads as
  // something else: the inode table does not lie where its descriptor says.
  bool RootVouchesForInodeTable(CExt2FileSystem* fs);
  // The incompatible features of the volume this reader does not read, with extents when the
  // root folder itself is kept in them; 0 for none.
  uint32_t UnreadFeatures(CExt2FileSystem* fs);
  // Inode `number` read by number. During a build the reserved inodes come from the piece of
  // group 0's table the scan reads as well, and are kept; others are read alone.
  CExt2Inode ReadInode(uint32_t number);
  // The mode of inode `number`: from what the scan found where it walked, else read.
  uint16_t ModeOf(uint32_t number);
  // Gives the pending folders their names and files them under their parents, in the order
  // the scan met them.
  void ResolveFolders();
  // The first stage's answer to the user: true (and the build cancelled) when cancelled.
  bool StageCancelled();
  // The first stage's text, in the builder's language.
  const char* ReadingFilesText() const;
  // The quick build's refusal of a volume with such features: said and logged.
  void RefuseFeatures(uint32_t features);
  // Replays the journal's committed changes when the volume needs it; one that cannot be
  // replayed is counted and logged, and the build goes on with what the volume's own
  // places hold.
  void ReplayJournal(CExt2FileSystem* fs);
  // Inodes on the orphan list are files still open when their last name went: live.
  void ReadOrphanList(CExt2FileSystem* fs);
  bool IsDeletedFile(const CExt2Inode& inode) const;
  // Walks the whole map of `inode`: runs into `list` (may be null) up to the size; with
  // `claim`, every block it names is claimed for it.
  // With `visited` (never with `claim`), every block it names is added there.
  MapAudit WalkMap(const CExt2Inode& inode, CExt2DataRunList* list, bool claim, BlockRuns* visited = nullptr);
  // The damage an audit shows; a deleted file's reused space is judged after the scan.
  MetadataDamage JudgeMap(const CExt2Inode& inode, const MapAudit& audit) const;
  // Folder sectors a live folder's map loses: its blocks that the map cannot name.
  uint64_t LostFolderSectors(const CExt2Inode& inode, const MapAudit& audit) const;
  // Claims the blocks of a live inode's map; a block claimed twice is shared.
  void Claim(uint32_t block);
  bool IsMarkedUsed(uint32_t block);
  // After the scan: the live files whose blocks another live inode claims, and the deleted
  // ones whose blocks are now in use.
  void JudgeSpace();

  CFileSystemNode* CreateRootNode(CExt2FileSystem* fs);
  void ReadAllInodes(CExt2FileSystem* fs);
  // False when the user cancelled.
  bool PollCancel(uint32_t group, uint32_t* previousGroup);
  void AddInode(CExt2Inode* inode);
  CFileNode* CreateInodeNode(CExt2Inode* inode);
  CExt2FileProperties* CreateInodeProperties(CExt2Inode* inode);
  // Walks the directory once, keeping its entries in `pending`; counts and logs the sectors
  // of the directory's blocks it cannot read.
  void ReadDirectoryNames(CExt2Inode* directory, PendingFolder* pending);
  // `visited` as for WalkMap; false when the map was not walked. `mappedEnd`: the logical
  // blocks up to and with the last data block the map names.
  IDataRunList* BuildDataRunList(CExt2Inode* inode, MetadataDamage* damage, BlockRuns* visited, bool* walked,
                                 std::vector<uint64_t>* journalEscapes, uint64_t* mappedEnd);
  void DeleteUnlinkedNodes(CFileNode* root);

  int m_iLanguage;
  int m_iCancelled = 0;
  // The first stage began before the volume was opened: the build goes on in it.
  bool m_bReadingBegun = false;
  std::vector<bool> m_BlockBitmap;
  Ext2InodeNodes m_Files;
  std::multimap<uint32_t, CFileNode*> m_Folders;
  IDIRBuildCallback* m_pCallback = nullptr;
  std::atomic<bool> m_bDone{false};
  TreeBuildLoss m_Loss;

  CExt2FileSystem* m_pFs = nullptr;
  bool m_bQuickRoad = false;        // a refusal beats a guess: the full scan is the other road
  bool m_bSkipFirstGroup = false;   // group 0's inode table is not where it is said to be
  std::set<uint32_t> m_Orphans;
  std::vector<bool> m_Claimed;      // a bit per block: named by a live inode's map
  std::set<uint32_t> m_SharedBlocks;
  std::vector<std::vector<uint8_t>> m_BlockBitmaps;  // per group, read when first asked
  std::vector<uint8_t> m_BlockBitmapState;           // 0 not read, 1 read, 2 unreadable
  std::map<uint32_t, BlockRuns> m_DeletedBlocks;  // what each deleted file's map names
  std::unique_ptr<CExt2InodeIterator> m_pScan;      // the inode tables, a piece at a time
  std::map<uint32_t, std::vector<uint8_t>> m_ReservedInodes;  // empty: unreadable
  std::vector<std::pair<uint32_t, uint16_t>> m_Modes;         // the scan's inodes in use, in order
  uint32_t m_u32ScanFirst = 0;
  uint64_t m_u64ScanNext = 0;  // the scan walked [first, next)
  std::vector<PendingFolder> m_PendingFolders;
  // Which pending folder keeps the entries of each folder block: one block's entries are kept
  // once (a live folder's over a deleted one's, whose block it now is), so that folders whose
  // maps name the same blocks cost what the volume's blocks hold, not that times the folders.
  std::unordered_map<uint32_t, uint32_t> m_FolderBlockKeeper;
  // One folder's walk, kept from folder to folder so that each folder keeps just what it needs.
  std::vector<PendingEntry> m_WalkEntries;
  std::string m_WalkNames;
  // The walk's entries by a hash of inode number, name and soundness: what a folder repeats
  // costs nothing more.
  std::unordered_map<uint64_t, uint32_t> m_WalkSeen;
  size_t m_MostEntriesKept = 0;
};

// Links the nodes of a scan: child folders by their ".." entries, files by the names
// folders give them, and whatever is left under the root.
class CExt2DirectoryTreeLinker {
 public:
  CExt2DirectoryTreeLinker(Ext2InodeNodes* files, std::multimap<uint32_t, CFileNode*>* folders,
                           int language);
  // 0 when the user cancelled (the nodes then stay in the maps), else 1.
  int LinkTree(CFileNode* root, IDIRBuildCallback* callback);

 private:
  void AttachChildFolders(CFileNode* folder);
  void AttachNamedInodes(CFileNode* folder);
  void AttachOrphans(CFileNode* root);
  static void AttachWithName(CFileNode* child, CFileNode* parent);

  Ext2InodeNodes* m_pFiles;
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
