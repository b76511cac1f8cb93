// Where a FAT file's content lies, as runs of clusters: along the FAT chain for a live
// file, and cluster by cluster upward over free clusters for a deleted one, whose chain
// the file system has already cleared.
//
// Runs are CFATDataRunList runs whose start is the cluster number minus 2 (the index in
// the data area) and whose length counts clusters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fat/fat_searched_partition.h"
#include "fat/fat_table.h"
#include "filetree/data_runs.h"
#include "filetree/file_properties.h"

class CFATFileProperties;
class CFileNode;
class CFileSystemNode;
class IDIRBuildCallback;
class IFileProperties;
class IStorageDevice;

// The working state of one directory build: the volume's layout, the table, the bitmap
// of clusters live files use, and the walk's bookkeeping (folders by first cluster, the
// clusters already read as directory data). Computing run lists needs only the first
// four, so it can be made from them alone.
class CFATDirectoryTreeContext {
 public:
  // `table` may be NULL (no usable FAT copy) and is not owned; `clusterCount` sizes the
  // bitmap, one bit per data-area cluster.
  CFATDirectoryTreeContext(IFATTable* table, uint32_t sectorsPerCluster, uint64_t partitionSectors,
                           uint64_t clusterCount);

  // The runs of one file, or NULL when the file names no cluster of the partition (it
  // is then dropped). An empty file gets an empty list and is kept. Runs laid along a
  // chain (or guessed for want of one, deleted files without a table included) are
  // marked in the bitmap; the free clusters a deleted file is gathered from are not.
  // A live file whose chain is not sound (JudgeChain) in the copy in use, nor in the
  // other copy, keeps the clusters of its sound part and the rest guessed contiguous
  // from the cluster after it, cut at the partition's end; `unsoundChain`, when given,
  // is then set.
  std::unique_ptr<CFATDataRunList> BuildDataRunList(uint32_t firstCluster, uint64_t size, BOOL deleted,
                                                    bool* unsoundChain = nullptr);

  // How much of the chain from `first` through `table` may be followed. A link breaks
  // the chain when it names no cluster of the volume (free, 1, a bad-cluster mark, past
  // the last cluster), when another link leads to the same cluster (a cross-link, or the
  // chain coming back on itself), or when it leads to the first cluster of a live entry.
  // A file's chain (`needed` clusters, its size) is followed that far and no further: an
  // end mark before is a break too. A folder's (`needed` 0) runs to its end mark, within
  // the volume's clusters. The chain is sound when nothing broke it and no link leads
  // to `first` either.
  struct ChainJudgement {
    uint64_t soundClusters = 0;  // from `first` on, in chain order
    uint32_t lastSound = 0;      // the last of them
    bool sound = false;
    // A file's chain that links on to a cluster of the volume past the clusters its size
    // needs (sound all the same): telling it costs the walk the entry of its last cluster.
    bool runsPast = false;
  };
  // `runs`, when given, gets the clusters of the sound part.
  ChainJudgement JudgeChain(IFATTable* table, uint32_t first, uint64_t needed,
                            CFATDataRunList* runs = nullptr) const;
  // Whether the chain from `first` may be followed as a whole through the table in use,
  // with `maxClusters` its bound (a file's size in clusters, or 0 for a folder's).
  bool IsChainSound(uint32_t first, uint64_t maxClusters) {
    return JudgeChain(m_pFATTable, first, maxClusters).sound;
  }
  // Notes the first cluster of a live entry: no other chain may lead into it.
  void NoteLiveFirstCluster(uint32_t cluster);
  // Notes that a live entry (file or folder, listed or not) names `cluster` as its first:
  // a cluster two live entries name is shared by both, and both are listed.
  void NoteNamedFirstCluster(uint32_t cluster);
  // The last cluster number of the volume's data area (1 when it has none).
  uint32_t GetLastCluster() const;

  const std::vector<bool>& GetClusterBitmap() const { return m_ClusterBits; }
  IFATTable* GetFATTable() const { return m_pFATTable; }
  uint32_t GetSectorsPerCluster() const { return m_dwSectorsPerCluster; }
  uint64_t GetPartitionSectors() const { return m_u64PartitionSectors; }

  // --- The directory walk (fat_directory_tree.cpp) ---
  using FolderQueue = std::deque<CFileNode*>;
  struct Layout {
    int fatType = 0;  // 0 FAT12, 1 FAT16, 2 FAT32
    uint64_t partitionStart = 0;
    uint64_t rootSector = 0;   // FAT12/16
    uint32_t rootSectors = 0;  // FAT12/16
    uint32_t rootCluster = 0;  // FAT32
    BOOL hasRoot = FALSE;
    uint64_t dataStart = 0;  // the sector of cluster 2
  };
  // Readies the walk. Neither the callback (which may be NULL) nor the device is owned.
  void SetWalk(IDIRBuildCallback* callback, IStorageDevice* device, const Layout& layout, int language);
  const Layout& GetLayout() const { return m_Layout; }
  // 2 once the user cancelled.
  int GetState() const { return m_iState; }

  uint32_t SectorToCluster(uint64_t sector) const;
  uint64_t ClusterToSector(uint32_t cluster) const;
  BOOL IsClusterStartSector(uint64_t sector) const;

  // The tree from the root folder, or NULL when the user cancelled (nothing is left).
  CFileSystemNode* BuildFromRoot(int listAllFiles);
  BOOL ReadRootDirectory(CFileNode* root, FolderQueue& queue, int listAllFiles);
  // FALSE when the folder could not be read (not a folder, data already read, or the
  // user cancelled); TRUE otherwise, also when the folder was abandoned part way.
  BOOL ReadFolderClusters(CFileNode* folder, uint32_t firstCluster, FolderQueue& queue, BOOL isRoot,
                          int listAllFiles);
  // What the walk could not read of the folders it reached.
  struct FolderLoss {
    uint64_t unreadableSectors = 0;           // folder sectors the device could not deliver
    uint64_t foldersWithUnreadableStart = 0;  // folders read without their "." and ".." sector
    // Live folders whose chain is not sound in either copy, read as far as its sound
    // part goes: the entries of their later clusters may be missing. Also live folders
    // whose entry names no cluster of theirs (none, one past the volume, its own
    // folder's, a file's, one another folder's chain ran into): their content is missing.
    uint64_t unsoundChains = 0;
    // Deleted folders whose clusters read end without an end mark: their chain is gone, so
    // their further clusters are unknown.
    uint64_t cutDeletedFolders = 0;
  };
  const FolderLoss& GetFolderLoss() const { return m_FolderLoss; }
  // Adds the entries of `length` bytes to `folder`. Answers the offset of a long-name
  // run still open at the end, else `length`, or -1 when the folder is to be abandoned.
  int ParseDirEntries(const BYTE* buffer, uint32_t length, CFileNode* folder, FolderQueue& queue, BOOL lostMode,
                      int listAllFiles);
  // >= 0 keeps the existing folder of a first cluster, < 0 lets the candidate replace it.
  int CompareSameClusterFolders(IFileProperties* existing, IFileProperties* candidate);
  CFileSystemNode* CreateRootNode(int partitionIndex);
  static void RemoveFromQueue(CFileNode* node, FolderQueue& queue);
  // Deletes the tree and every folder the walk made that never joined it.
  void DeleteTreeAndFolders(CFileNode* root);

  // --- Deleted folders read past their first cluster (fat_freed_folders.cpp) ---
  // Asks the walk to look for the further clusters of deleted folders whose clusters read
  // end full, among the clusters no chain and no deleted file's guess holds, instead of
  // counting those folders as read in part at once.
  void FollowFreedFolders(bool follow) { m_bFollowFreedFolders = follow; }

  // --- The rebuild of a lost volume from the directory sectors a scan kept
  // (fat_complete_tree.cpp) ---
  // The tree with folders linked by their ".." entries, those whose parent is gone
  // under "Lost Folders", loose pieces of directories as made-up folders; NULL when the
  // user cancelled (nothing is left).
  CFileSystemNode* BuildComplete(const DirSectorSet& dirSectors, int partitionIndex);
  // Reads every loose piece of a directory that no folder's chain covered into a
  // made-up folder under `lostFolders`.
  int BuildLostFiles(CFileNode* lostFolders, const DirSectorSet& dirSectors, int total);
  CFileNode* CreateLostFoldersNode();
  // A made-up folder "DIR<n>", numbered on from every such folder made before in this
  // run of the program.
  CFileNode* CreateTempFolderNode(uint32_t firstCluster, uint32_t parentCluster);
  // Gives an empty deleted child folder the content of the made-up child folder read
  // from the cluster its entry names (whose high 16 bits the entry lost).
  BOOL ReplaceTempFolders(CFileNode* folder);

 private:
  // The runs of a live file: along the chain where it is sound, the rest guessed.
  std::unique_ptr<CFATDataRunList> BuildLiveRuns(uint32_t firstCluster, uint64_t size, bool* unsoundChain);
  // The table whose chain from `first` is sound, the other copy (when `askOther`) where
  // only that one has it sound, else the table in use with its judgement; NULL without
  // a table.
  IFATTable* ChooseCopy(uint32_t first, uint64_t needed, bool askOther, ChainJudgement* judgement);
  // The last cluster a guessed run may reach: the partition's end.
  uint64_t LastPartitionCluster() const;
  // Files wait for their runs until the walk has seen every live first cluster and every
  // live folder's clusters: a live file's chain may not run into another's start, and a
  // deleted file's guess may not take what a live file or folder holds.
  struct PendingFile {
    CFATFileProperties* props;
    uint32_t firstCluster;
    CFileNode* node = nullptr;  // a deleted file's, dropped when its guess finds nothing
    MetadataDamage damage = MetadataDamage::kNone;  // known from its entry alone
    bool sizeFromChain = false;  // a live file of size 0 whose entry names a chain
  };
  void AddPendingFile(const PendingFile& file);
  // Builds the runs of the files that waited, the live ones first; nothing when the user
  // cancelled.
  void FinishPendingFiles();
  void FinishLiveFile(const PendingFile& f);
  void FinishDeletedFile(const PendingFile& f);
  // The guess of a deleted file: from its first cluster upward over the clusters that read
  // free and are no live entry's first. `damage` says why it cannot be vouched for: a
  // cluster it skipped (its own first among them) belongs to a live file or folder
  // (kReusedSpaceSkipped), or reads used although no chain reaches it (kGuessOverUsed). Its own
  // first cluster marked bad is taken, not skipped, and so is a cluster only the copy in use
  // marks bad where the other copy reads it free (kBadClusterMarked).
  std::unique_ptr<CFATDataRunList> GuessDeletedRuns(uint32_t firstCluster, uint64_t size, MetadataDamage* damage);
  // Whether a live file's runs or a live folder's clusters hold `cluster`.
  bool IsHeldLive(uint32_t cluster) const;
  // The table's bad-cluster mark for the volume's FAT width.
  uint32_t BadClusterMark() const;
  // Whether the cluster's first sector begins with "." naming it and "..": a folder's start.
  bool LooksLikeFolderStart(uint32_t cluster);
  // Counts the live folders of the map that the walk never read as their own.
  void CountUnreadFolders();
  // Whether a folder's first sector `data` has "." naming `first` and ".." naming the
  // folder whose entry led here (the root by 0, or on FAT32 by its cluster too).
  bool DotsName(const BYTE* data, uint32_t first, const CFATFileProperties* folder) const;
  // Hands the walk's tree over, or deletes everything when the user cancelled (NULL).
  CFileSystemNode* FinishWalk();
  // The records whose sector lies in the data area of the partition.
  std::pair<DirSectorSet::const_iterator, DirSectorSet::const_iterator> RecordsInDataArea(
      const DirSectorSet& dirSectors) const;
  // Hangs every folder of the map that no parse placed under its parent, or under
  // "Lost Folders" when the parent is gone or would make a cycle.
  void LinkFolders(CFileNode*& lostFolders);
  // Whether the device failed `sector`: from its record of unreadable sectors, else by
  // reading it alone.
  BOOL IsSectorUnreadable(uint64_t sector);
  // For a folder whose sound chain in the copy in use ended on a full cluster: the
  // clusters still to read when the other copy has the chain sound, longer, and through
  // the same clusters so far (then `chainTable` becomes it and `next` its next cluster),
  // else 0.
  // In the complete build: reads the folders known by an entry whose first sector cannot
  // be read, and so has no record of the scan.
  void ReadFoldersOfUnreadableStart(FolderQueue& queue);
  uint64_t ContinueInOtherCopy(uint32_t firstCluster, const ChainJudgement& chain, bool contentFreed,
                               IFATTable** chainTable, uint32_t* next);
  // A deleted folder whose clusters read so far end full: where its entries may go on.
  struct FreedFolderWalk {
    CFileNode* folder = nullptr;
    uint32_t first = 0;
    uint32_t last = 0;            // the cluster read last
    std::vector<BYTE> carried;    // a long-name run its last cluster leaves open
    uint32_t namedMax = 0;        // the largest first cluster its entries name
    uint64_t clusters = 1;        // read so far
    uint64_t usedAtLast = 0;      // used clusters the sweep had passed when its last was read
    bool open = true;
    bool swept = false;
    bool inPart = false;          // its further entries may be missing
  };
  // Notes a deleted folder read as far as `last`, whose last cluster holds `data` and leaves
  // `carried` open.
  void NoteFreedFolderCut(CFileNode* folder, uint32_t first, uint32_t last, const BYTE* data,
                          std::vector<BYTE> carried);
  // Reads every queued folder, as the walk from the root does.
  void DrainFolderQueue(FolderQueue& queue, int listAllFiles);
  // Finds the further clusters of the noted folders: one pass upward over the clusters from
  // the lowest noted folder's last one, again only for folders noted behind the pass.
  void ReadFreedFoldersOn(FolderQueue& queue, int listAllFiles);
  // Pieces no walk could take yet are gathered in `deferred`.
  void SweepFreedClusters(uint32_t from, FolderQueue& queue, int listAllFiles, std::set<uint32_t>& deferred);
  // Where the sweep gives a piece of a directory found at `cluster`: the walk it belongs to
  // (by index), -1 for the lost folders, -2 to leave it for a later round.
  int ChoosePieceOwner(uint32_t cluster, const BYTE* data, const std::vector<size_t>& active);
  void AddPieceToWalk(FreedFolderWalk& walk, uint32_t cluster, const BYTE* data, FolderQueue& queue,
                      int listAllFiles);
  void AddPieceToLostFolders(uint32_t cluster, const BYTE* data, FolderQueue& queue, int listAllFiles);
  // Ends a walk; `inPart` when its entries may go on past what was found.
  void EndFreedWalk(FreedFolderWalk& walk, bool inPart, const char* why);
  // The ".." of the folder whose first cluster is `cluster`, or kFATNoCluster when it does not
  // begin as a folder naming itself.
  uint32_t ReadDotDotOf(uint32_t cluster);

  // How many of the `count` sectors read into `data` from `first` were lost.
  // Sectors that came back as zeros are read again one by one into `data`.
  uint64_t CountUnreadableSectors(BYTE* data, uint64_t first, uint64_t count);

  IFATTable* m_pFATTable;
  uint32_t m_dwSectorsPerCluster;
  uint64_t m_u64PartitionSectors;
  std::vector<bool> m_ClusterBits;
  // The first clusters of live entries (cluster 2 is bit 0), so that a chain running
  // into another file's start is caught.
  std::vector<bool> m_LiveFirst;
  std::vector<PendingFile> m_PendingFiles;
  std::vector<PendingFile> m_PendingDeleted;
  // The clusters live folders were read from (cluster 2 is bit 0).
  std::vector<bool> m_LiveFolderBits;
  // How many live entries name each first cluster.
  std::unordered_map<uint32_t, uint32_t> m_NamedFirst;
  // The first clusters of the folders read as their own (their "." and ".." matched).
  std::unordered_set<uint32_t> m_FoldersRead;

  IDIRBuildCallback* m_pCallback = nullptr;
  IStorageDevice* m_pDevice = nullptr;
  Layout m_Layout;
  int m_iLanguage = 0;
  int m_iState = 0;
  std::map<uint32_t, CFileNode*> m_Folders;
  std::unordered_set<uint32_t> m_VisitedClusters;
  CFileSystemNode* m_pRoot = nullptr;
  FolderLoss m_FolderLoss;

  bool m_bFollowFreedFolders = false;
  std::vector<FreedFolderWalk> m_FreedWalks;
  // The clusters deleted files' guesses hold (cluster 2 is bit 0), once they are made.
  std::vector<bool> m_GuessedBits;
  // The first clusters of the folders read, with the cluster their ".." names.
  std::unordered_map<uint32_t, uint32_t> m_FolderStartParent;
  CFileNode* m_pLostFolders = nullptr;
};

// Fills `list` for a deleted file of `size` bytes from its first cluster upward,
// taking only clusters the table shows free (a non-zero entry belongs to a live chain
// or is a bad cluster) and stopping at the end of the partition. A first cluster below
// 2 names no data and gives no runs.
void BuildDeletedFileDataRuns(CFATDataRunList* list, uint32_t firstCluster, uint64_t size, IFATTable* table,
                              uint32_t sectorsPerCluster, uint64_t partitionSectors);
