// The directory tree of an existing NTFS volume, deleted files included, rebuilt from
// its master file table rather than from its directory indexes: a file whose directory
// entry is gone still appears under its parent folder, and files whose parent cannot be
// found are gathered in a "LostFiles" folder. The tree assembly and several helpers are
// shared with the rebuilding of lost NTFS volumes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "filetree/search_controller.h"
#include "filetree/tree_arena.h"
#include "ntfs/ntfs_record_infos.h"
#include "platform/wintypes.h"

class CFileNode;
class CFileSystemNode;
class CNTFSDBR;
class IDIRBuildCallback;
class IStorageDevice;

inline constexpr int kNTFSBatchSectors = 128;
// Record numbers up to this one belong to metafiles and never adopt orphans.
inline constexpr uint64_t kNTFSLastReservedRecord = 24;
// The volume's own files by their numbers: records up to this one, and every record
// below $Extend, are never shown, whatever their names.
inline constexpr uint64_t kNTFSLastMetafileRecord = 15;
inline constexpr uint64_t kNTFSExtendRecord = 11;
inline constexpr size_t kNTFSMaxShownLabel = 64;

// One master file table and what was read through it. Destroying it deletes its root
// node with whatever still hangs below it, and every info left.
struct NTFSMFTRecordGroup {
  NTFSMFTRecordGroup();
  ~NTFSMFTRecordGroup();
  NTFSMFTRecordGroup(const NTFSMFTRecordGroup&) = delete;
  NTFSMFTRecordGroup& operator=(const NTFSMFTRecordGroup&) = delete;

  std::unique_ptr<NTFSMFTFileInfo> pMFT;
  // In blocks of many rather than one heap block each; an info never moves once added.
  std::pmr::monotonic_buffer_resource infoMemory{KeptBlockResource()};
  std::pmr::deque<NTFSFileRecordInfo> infos{&infoMemory};
  CFileNode* pRoot;  // stands for record 5, the root directory
  // The records the reading accounted for without listing them: counted as lost, or passed
  // over by choice (metafiles, the file-type filter). Any other record an index names and
  // the tree does not list is a file lost.
  std::vector<uint64_t> accounted;
  // A record in use gave no file and no reason: none of its names could be found.
  bool bNameless = false;
};

// What became of a record that parsed.
enum class NTFSRecordOutcome {
  kListed,      // it gave properties
  kLost,        // torn so that no name of it is left: counted
  kPassedOver,  // not wanted (a name the file types do not want), or free
  kNameless,    // in use, yet no name of it can be found: the folders' indexes decide
};

// Infos by parent record number (signed order; equal keys keep insertion order). Its
// entries, one per file, are best taken from a std::pmr::monotonic_buffer_resource that
// lives as long as the index: allocating each on its own was a tenth of a build.
using NTFSAssemblyIndex = std::pmr::multimap<int64_t, NTFSFileRecordInfo*>;

class CNTFSDirectoryTreeBuilder {
 public:
  // 0 English, 1 German stage texts; by default the language of the settings.
  explicit CNTFSDirectoryTreeBuilder(int language = DefaultLanguage());
  ~CNTFSDirectoryTreeBuilder();
  CNTFSDirectoryTreeBuilder(const CNTFSDirectoryTreeBuilder&) = delete;
  CNTFSDirectoryTreeBuilder& operator=(const CNTFSDirectoryTreeBuilder&) = delete;

  static int DefaultLanguage();

  // Builds on a worker while this thread pumps its events. Null when the boot sector
  // is not NTFS, the worker cannot start, nothing usable was found, or the callback
  // (which may be null) cancelled. The caller owns the tree (DeleteFileTree).
  CFileSystemNode* Run(uint64_t volumeStart, IStorageDevice* device, IDIRBuildCallback* callback);
  // The worker's body, callable on any thread.
  CFileSystemNode* Build(const CSearchedPartitionInfo& job, IStorageDevice* device, IDIRBuildCallback* callback);
  // Reads the MFT through its runs in batches of 128 sectors; every record that is read
  // whole and yields an info joins the group of the build (a new one outside a build).
  void ReadFileRecords(const NTFSRunList& mftRuns, IStorageDevice* device, uint8_t sectorsPerRecord,
                       uint32_t sectorsPerCluster, uint64_t volumeStart, IDIRBuildCallback* callback);

  bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
  // The MFT records that the reading could not deliver whole and that are no records
  // without their lost sectors, and those torn so that none of their names is left:
  // whatever files they held are missing from the tree.
  uint64_t GetUnreadableRecordCount() const { return m_u64UnreadableRecords; }
  const NTFSMFTRecordGroup* GetGroup() const { return m_pGroup.get(); }

 private:
  // Hands the whole records of the batch to ProcessRecordBatch; returns the sectors
  // used, a multiple of the record size.
  int ProcessRecords(BYTE* buffer, int sectors, uint8_t spr, uint64_t firstIndex, uint32_t spc,
                     uint64_t volumeStart, const NTFSRunList& mftRuns, IStorageDevice* device,
                     const uint64_t* sectorNumbers, IDIRBuildCallback* callback);

  std::unique_ptr<NTFSMFTRecordGroup> m_pGroup;  // of the build in progress
  CSearchedPartitionInfo m_Job;
  IStorageDevice* m_pDevice = nullptr;
  IDIRBuildCallback* m_pCallback = nullptr;
  std::atomic<bool> m_bDone{false};
  int m_iLanguage;
  uint64_t m_u64UnreadableRecords = 0;
  uint64_t m_u64VolumeClusters = 0;  // by the boot sector; 0 when unknown
  uint64_t m_u64VolumeEnd = UINT64_MAX;  // the sector after the volume's last, by its boot sector
  uint64_t m_u64MFTDataSectors = UINT64_MAX;  // MFT positions that hold its records
  bool m_bZeroedAmongRecords = false;  // a record's sector 0 read as zeros, with records after it
};

// Runs `build` on a worker while this thread pumps its events, then sets `done`. What
// `build` throws is logged under `what`; a tree built after the callback (which may be
// null) cancelled is deleted. Null also when the worker cannot start.
CFileSystemNode* RunNTFSBuildOnWorker(const char* what, std::atomic<bool>& done, IDIRBuildCallback* callback,
                                      const std::function<CFileSystemNode*()>& build);

// Turns every whole record of a batch into an info of the group (records that are not
// valid, or extension records, are skipped; the volume's own files are dropped afterwards
// by HideMetafiles). `sectors` counts whole records only. Once the callback (which may
// be null) reports a cancel, the records left are not read: one record can take long.
// Records torn so badly that no name of theirs is left are added to `tornUnlisted` when
// given. A file's runs outside the volume's `volumeClusters` (by its boot sector; 0 when
// unknown) or on `mftRuns` are no clusters of its own.
void ProcessRecordBatch(NTFSMFTRecordGroup& group, BYTE* buffer, int sectors, uint8_t sectorsPerRecord,
                        uint64_t firstSectorIndex, uint32_t sectorsPerCluster, uint64_t volumeStart,
                        const NTFSRunList& mftRuns, IStorageDevice* device, const uint64_t* sectorNumbers,
                        IDIRBuildCallback* callback = nullptr, uint64_t* tornUnlisted = nullptr,
                        uint64_t volumeClusters = 0);

// The volume's own files are known by their place: records 0 to kNTFSLastMetafileRecord,
// and every record below $Extend whatever its name ($ObjId, $UsnJrnl, $RmMetadata and its
// folders, what later versions add). Their properties are dropped and their numbers added
// to `accounted`, so that they are neither shown nor taken for files lost. Runs once every
// record is read, before the folders' indexes are checked.
void HideMetafiles(std::pmr::deque<NTFSFileRecordInfo>& infos, std::vector<uint64_t>& accounted);
void HideMetafiles(std::deque<NTFSFileRecordInfo>& infos, std::vector<uint64_t>& accounted);

// Why a record set gave no properties.
class CNTFSFileRecordSet;
NTFSRecordOutcome JudgeRecordWithoutFile(CNTFSFileRecordSet& set);

// The records that live entries of the group's folders (the root's too) name, that the
// tree does not list and that the reading did not account for, and that do not read back
// as a free record or one reused since (its sequence number not the entry's): files whose
// record cannot be read, is zeroed or torn, or keeps no name (a name in a lost extension
// record, a first-attribute offset past the names, a $FILE_NAME gone). Each counts once,
// however many names point at it. With `runsMayBeShort` (the MFT's runs came from a copy
// that may be older than the MFT) a record past the runs is one not read, and counts too.
uint64_t CountIndexedRecordsNotListed(const NTFSMFTRecordGroup& group, uint64_t volumeStart,
                                      uint32_t sectorsPerCluster, IStorageDevice* device,
                                      bool runsMayBeShort = false);

// Links the group's infos below its root node from record 5 downwards, and gathers the
// rest below a "LostFiles" folder. The group's root, or null when cancelled first.
CFileNode* AssembleMFTGroupTree(NTFSMFTRecordGroup& group, const CSearchedPartitionInfo& job,
                                IDIRBuildCallback* callback);
// Gives `node` a child for every indexed info with parent `key` that has properties,
// taking them out of the index; directories join `queue`. False when cancelled.
bool AttachChildren(CFileNode* node, uint64_t key, NTFSAssemblyIndex& index, std::vector<CFileNode*>& queue,
                    IDIRBuildCallback* callback);
// Folders left over adopt the files that name them; what stays unplaced goes below a
// new "LostFiles" folder, which is returned (null when nothing is left).
CFileNode* AdoptOrphans(NTFSAssemblyIndex& index, IDIRBuildCallback* callback);
// `a` is `b` or one of its ancestors.
bool IsAncestorOf(const CFileNode* a, const CFileNode* b);

uint64_t RecordNumberFromSector(uint64_t recordSector, const NTFSMFTFileInfo& mft, uint64_t volumeStart,
                                uint32_t sectorsPerCluster);
// The $MFT record at the MFT's place, or else at the mirror's (then `fromMirror` is set).
bool LocateMFT(const CNTFSDBR& dbr, const CSearchedPartitionInfo& job, IStorageDevice* device,
               NTFSMFTFileInfo& out, bool* fromMirror = nullptr);
bool LoadMFTRecord(uint64_t sector, int sectorsPerRecord, const CSearchedPartitionInfo& job,
                   IStorageDevice* device, NTFSMFTFileInfo& out);
// The $MFT whose own runs continue in extension records.
void ResolveMFTExtensionRuns(BYTE* record, int length, const CSearchedPartitionInfo& job,
                             IStorageDevice* device, NTFSMFTFileInfo& out);

// The label of the $Volume record (record 3), found through the MFT's runs.
bool ReadVolumeLabelFromMFT(const NTFSMFTFileInfo& mft, uint64_t volumeStart, uint32_t sectorsPerCluster,
                            IStorageDevice* device, std::string* label);
// The $VOLUME_NAME of a $Volume record, at most 80 bytes of UTF-8; empty without one.
std::string GetNTFSVolumeLabel(BYTE* record, int length);

CFileSystemNode* CreateNTFSPartitionRootNode(uint64_t volumeStart, uint32_t sectorsPerCluster, int index,
                                             const char* label);
CNTFSFileProperties* CreateNTFSRootFolderProperties(int index);
void MoveChildrenToNode(NTFSMFTRecordGroup& group, CFileNode* node);
// Sets the user data of every node of the tree to null, once the infos they pointed at go.
void ClearNodeUserData(CFileNode* root);
// "LostFiles%d" folders are numbered per thread: a build resets the count at its start
// and makes its folders on its own worker, so builds running at once never share it.
CNTFSFileProperties* CreateLostFilesFolderProperties();
CFileNode* NewLostFilesFolderNode();
void ResetLostFilesCounter();

void DeleteMFTRecordGroupList(std::list<NTFSMFTRecordGroup*>& groups);
