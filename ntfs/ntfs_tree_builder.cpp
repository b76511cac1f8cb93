#include "ntfs/ntfs_tree_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "devices/storage_device.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/tree_arena.h"
#include "filetree/tree_deleter.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_space.h"
#include "platform/endian.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/utf.h"
#include "platform/worker.h"

namespace {

constexpr int kCancelled = -1;
constexpr int kMFTRecordBuffer = 8192;
constexpr size_t kMaxLabelBytes = 80;
constexpr uint64_t kVolumeRecord = 3;

// Each build runs whole on one worker thread and starts by resetting it: builds on
// different threads number their "LostFiles" folders each from 1.
thread_local int t_lostFilesCounter = 0;

const char* const kReadingText[] = {"NTFS:Reading files", "NTFS: Lese Daten"};
const char* const kBuildingText[] = {"NTFS:Building directory tree", "NTFS: Erstelle Verzeichnissbaum"};

bool Cancelled(IDIRBuildCallback* callback) { return callback && callback->IsCancelled() == kCancelled; }

// Reads sectors; what could not be read is zeros, whose records then fail validation
// and are passed over. The records in the sectors that were delivered all count. False
// when some sectors could not be read.
bool ReadOrZero(IStorageDevice* device, BYTE* buffer, uint64_t first, uint64_t count) {
  if (device) return ReadSectorsOrZero(device, buffer, first, count);
  std::memset(buffer, 0, count * kSectorSize);
  return true;
}

bool IsDirectoryNode(const CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  return p && (p->GetAttributes() & kFileAttributeDirectory);
}

NTFSFileRecordInfo* InfoOf(const CFileNode* node) { return static_cast<NTFSFileRecordInfo*>(node->GetUserData()); }

CFileNode* MakeNode(NTFSFileRecordInfo* info) {
  CFileNode* node = NewFileNode();
  node->SetUserData(info);
  node->SetProperties(info->ReleaseProperties());
  return node;
}

CNTFSFileProperties* MadeUpFolder(const char* name, BYTE state) {
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->SetName(name);
  p->SetAttributes(kFileAttributeDirectory);
  p->SetFileState(state);
  return p;
}

// The topmost node above each node placed by the adoption, so that asking whether a
// parentless node is an ancestor of another costs next to nothing however long the
// chains of orphan folders are.
class TopOfTree {
 public:
  CFileNode* Find(CFileNode* node) {
    CFileNode* top = node;
    for (auto it = up_.find(top); it != up_.end(); it = up_.find(top)) top = it->second;
    for (auto it = up_.find(node); it != up_.end() && it->second != top; it = up_.find(node)) {
      CFileNode* next = it->second;
      it->second = top;
      node = next;
    }
    return top;
  }
  void Join(CFileNode* child, CFileNode* parent) { up_[child] = Find(parent); }

 private:
  std::unordered_map<CFileNode*, CFileNode*> up_;
};

// Gives `info` the properties `set` yields, with the extension records they were read
// through, and the parent of the name they are shown by.
NTFSRecordOutcome TakeProperties(NTFSFileRecordInfo& info, CNTFSFileRecordSet& set, uint64_t sector,
                                 const NTFSVolumeGeometry& volume, std::unique_ptr<NTFSExtensionRecordList> extensions) {
  uint64_t parent = kNTFSNoRecord;
  auto props = BuildNTFSFileProperties(sector, set, &parent, volume);
  if (!props) return JudgeRecordWithoutFile(set);
  FixNegativeFileSize(props.get(), volume.sectorsPerCluster);
  props->SetExtensionRecords(std::move(extensions));
  info.SetProperties(std::move(props));
  // The folder of the name the properties chose, which may lie in an extension record.
  if (parent != kNTFSNoRecord) info.SetParentRecordNumber(parent);
  return NTFSRecordOutcome::kListed;
}

}  // namespace

// --- group ---

NTFSMFTRecordGroup::NTFSMFTRecordGroup() : pRoot(NewFileNode()) {}

NTFSMFTRecordGroup::~NTFSMFTRecordGroup() { DeleteFileTree(pRoot); }

void DeleteMFTRecordGroupList(std::list<NTFSMFTRecordGroup*>& groups) {
  for (NTFSMFTRecordGroup* g : groups) delete g;
  groups.clear();
}

// --- builder ---

int CNTFSDirectoryTreeBuilder::DefaultLanguage() { return platform::IsGermanLanguage() ? 1 : 0; }

CNTFSDirectoryTreeBuilder::CNTFSDirectoryTreeBuilder(int language) : m_iLanguage(language) {}

CNTFSDirectoryTreeBuilder::~CNTFSDirectoryTreeBuilder() = default;

CFileSystemNode* CNTFSDirectoryTreeBuilder::Run(uint64_t volumeStart, IStorageDevice* device,
                                                IDIRBuildCallback* callback) {
  if (!device || IsDone()) return nullptr;
  const uint64_t sectors = device->GetSectorCount();
  m_Job.SetSectorCount(sectors ? sectors - 1 : 0);
  m_Job.i64DataAreaStartSector = volumeStart;
  m_Job.bySectorsPerCluster = 1;
  m_pDevice = device;
  m_pCallback = callback;

  BYTE sector[kSectorSize] = {};
  CNTFSDBR dbr;
  if (!device->ReadSectors(sector, volumeStart, 1) || !dbr.SetDBRIn512ByteSectors(sector)) return nullptr;
  m_Job.bySectorsPerCluster = dbr.GetSectorsPerCluster();

  return RunNTFSBuildOnWorker("NTFS tree", m_bDone, callback, [this] { return Build(m_Job, m_pDevice, m_pCallback); });
}

CFileSystemNode* RunNTFSBuildOnWorker(const char* what, std::atomic<bool>& done, IDIRBuildCallback* callback,
                                      const std::function<CFileSystemNode*()>& build) {
  // Set only when the build returns: a build that throws leaves no tree behind.
  CFileSystemNode* result = nullptr;
  platform::RunWorker(what, [&] {
    CFileSystemNode* tree = build();
    if (Cancelled(callback)) {
      DeleteFileTree(tree);
      tree = nullptr;
    }
    result = tree;
  }, done);
  return result;
}

CFileSystemNode* CNTFSDirectoryTreeBuilder::Build(const CSearchedPartitionInfo& job, IStorageDevice* device,
                                                  IDIRBuildCallback* callback) {
  // The tree's nodes, properties and run lists, one of each per file, come in few blocks.
  TreeArenaScope arena;
  ResetLostFilesCounter();
  const uint64_t volumeStart = job.i64DataAreaStartSector;
  BYTE sector[kSectorSize] = {};
  CNTFSDBR dbr;
  if (!device || !device->ReadSectors(sector, volumeStart, 1) || !dbr.SetDBRIn512ByteSectors(sector)) return nullptr;
  const uint32_t spc = dbr.GetSectorsPerCluster();
  const auto spr = static_cast<uint8_t>(dbr.GetBytesPerFileRecord() / kSectorSize);
  const uint64_t total = dbr.GetTotalSectors();
  m_u64VolumeEnd = total > UINT64_MAX - volumeStart ? UINT64_MAX : volumeStart + total + 1;

  m_u64VolumeClusters = spc ? total / spc : 0;
  auto mft = std::make_unique<NTFSMFTFileInfo>();
  bool fromMirror = false;
  if (!LocateMFT(dbr, job, device, *mft, &fromMirror)) return nullptr;
  mft->SetSectorsPerFileRecord(spr);

  m_pGroup = std::make_unique<NTFSMFTRecordGroup>();
  NTFSMFTRecordGroup* group = m_pGroup.get();
  group->pMFT = std::move(mft);

  std::string label;
  const bool haveLabel = ReadVolumeLabelFromMFT(*group->pMFT, volumeStart, spc, device, &label);

  // The mirror's copy of record 0 may be older than the MFT, its data size too.
  m_u64MFTDataSectors = fromMirror ? UINT64_MAX : group->pMFT->GetDataSectors();
  ReadFileRecords(group->pMFT->GetRuns(), device, spr, spc, volumeStart, callback);
  HideMetafiles(group->infos, group->accounted);
  // The folders' indexes are read only when some record gave no file for no reason the
  // reading knows: on a healthy volume they are not read twice.
  // The mirror's copy of record 0 may be older than the MFT: records the MFT has gained
  // since lie past its runs, and the files the folders name there are counted as not read.
  if ((m_bZeroedAmongRecords || group->bNameless || fromMirror) && !Cancelled(callback))
    m_u64UnreadableRecords += CountIndexedRecordsNotListed(*group, volumeStart, spc, device, fromMirror);
  if (!Cancelled(callback)) MarkGroupSpaceOfOthers(*group, volumeStart, spc, device, true, m_u64VolumeClusters);
  const int language = m_iLanguage == 0 || m_iLanguage == 1 ? m_iLanguage : -1;
  if (callback && language >= 0) callback->Begin(kBuildingText[language], static_cast<int>(group->infos.size()));
  else if (callback) callback->Begin("", static_cast<int>(group->infos.size()));

  CSearchedPartitionInfo geometry = job;
  geometry.bySectorsPerCluster = spc;
  AssembleMFTGroupTree(*group, geometry, callback);

  CFileSystemNode* root =
      CreateNTFSPartitionRootNode(volumeStart, spc, 0, haveLabel && !label.empty() ? label.c_str() : nullptr);
  MoveChildrenToNode(*group, root);
  m_pGroup.reset();
  // The infos the nodes pointed at are gone with the group.
  ClearNodeUserData(root);
  if (!root->GetFirstChild()) {
    DeleteFileTree(root);
    return nullptr;
  }
  return root;
}

void CNTFSDirectoryTreeBuilder::ReadFileRecords(const NTFSRunList& mftRuns, IStorageDevice* device,
                                                uint8_t spr, uint32_t spc, uint64_t volumeStart,
                                                IDIRBuildCallback* callback) {
  if (spr == 0 || spc == 0 || spr > kNTFSBatchSectors) return;
  if (!m_pGroup) m_pGroup = std::make_unique<NTFSMFTRecordGroup>();
  NTFSRunList runs;
  CopyNTFSRuns(mftRuns, runs);
  SortNTFSRunsByVcn(runs);
  const int language = m_iLanguage == 0 || m_iLanguage == 1 ? m_iLanguage : -1;
  const uint64_t total = GetNTFSRunTotalClusters(runs) * spc / kNTFSBatchSectors;
  if (callback) callback->Begin(language >= 0 ? kReadingText[language] : "", static_cast<int>(total));

  std::vector<BYTE> buffer(size_t{kNTFSBatchSectors} * kSectorSize);
  uint64_t table[kNTFSBatchSectors] = {};
  bool lost[kNTFSBatchSectors] = {};  // the sectors the device could not deliver
  int filled = 0;
  uint64_t batchStart = 0;  // MFT position, in sectors, of the buffer's first sector
  uint64_t batches = 0;
  bool sawZeroed = false;
  auto flush = [&] {
    // A record that lost the sector with its header is passed over, and whatever it held is
    // missing from the tree: it is counted. One that lost a later sector reads as a torn
    // record, counted by the batch when nothing of it is left to list.
    for (int f = 0; f + spr <= filled; f += spr) {
      const BYTE* record = buffer.data() + size_t(f) * kSectorSize;
      const bool header = IsNTFSFileRecordHeader(record, static_cast<int>(spr * kSectorSize));
      if (std::any_of(lost + f, lost + f + spr, [](bool l) { return l; }) && !header) {
        ++m_u64UnreadableRecords;
        m_pGroup->accounted.push_back((batchStart + static_cast<uint64_t>(f)) / spr);
      }
      // A zeroed sector 0 before the last record is worth asking the folders about; the
      // zeros past it are the MFT's room to grow.
      if (!lost[f] && std::all_of(record, record + kSectorSize, [](BYTE b) { return b == 0; }))
        sawZeroed = true;
      else if (header && sawZeroed)
        m_bZeroedAmongRecords = true;
    }
    const int used =
        ProcessRecords(buffer.data(), filled, spr, batchStart, spc, volumeStart, runs, device, table, callback);
    // A record cut by the end of the batch moves to the front and is read whole next time.
    std::memmove(buffer.data(), buffer.data() + size_t(used) * kSectorSize, size_t(filled - used) * kSectorSize);
    std::memmove(table, table + used, sizeof(uint64_t) * size_t(filled - used));
    std::memmove(lost, lost + used, sizeof(bool) * size_t(filled - used));
    filled -= used;
    batchStart += static_cast<uint64_t>(used);
  };
  // An MFT is never larger than its device; damaged runs must not keep the reading
  // going for longer than that.
  uint64_t budget = device ? device->GetSectorCount() : 0;
  const uint64_t deviceEnd = device ? device->GetSectorCount() : 0;
  for (const NTFSRun& run : runs) {
    if (run.lcn < 0) continue;  // an MFT has no holes; nothing of it lies there
    if (run.vcn > UINT64_MAX / spc) break;
    const uint64_t at = run.vcn * spc;
    uint64_t pos = 0;
    if (at != batchStart + static_cast<uint64_t>(filled)) {
      // A hole in the runs or a piece seen twice: the records after it keep the numbers
      // their place in the MFT gives them; a record cut there is no record.
      flush();
      filled = 0;
      pos = (spr - at % spr) % spr;
      batchStart = at + pos;
    }
    const uint64_t start = volumeStart + static_cast<uint64_t>(run.lcn) * spc;
    // Past the $MFT's data size its runs hold no records of this volume, whatever they
    // hold (an older volume's, after a quick format): neither files nor records lost.
    const uint64_t runSectors = std::min(
        static_cast<uint64_t>(run.length) > UINT64_MAX / spc ? UINT64_MAX : run.length * spc,
        m_u64MFTDataSectors > at ? m_u64MFTDataSectors - at : 0);
    // A device that ends inside the MFT (an image cut short) cut off the records that do
    // not lie wholly before its end: they are lost, and counted without reading; a run
    // that reaches past the volume's own end is damage, not a cut.
    const uint64_t inside = start >= deviceEnd ? 0 : std::min(runSectors, deviceEnd - start);
    if (inside < runSectors && start < m_u64VolumeEnd) {
      const uint64_t end = std::min(runSectors, m_u64VolumeEnd - start);
      const uint64_t first = (spr - at % spr) % spr;  // the run's first record, in sectors
      const uint64_t cut = inside + 1 > spr ? inside + 1 - spr : 0;  // a record from here is not whole
      const uint64_t from = cut <= first ? first : first + (cut - first + spr - 1) / spr * spr;
      if (from < end) m_u64UnreadableRecords += (end - from + spr - 1) / spr;
    }
    const uint64_t count = std::min<uint64_t>(inside, budget);
    budget -= count;
    while (pos < count) {
      const auto n = static_cast<int>(std::min<uint64_t>(count - pos, kNTFSBatchSectors - filled));
      BYTE* at = buffer.data() + size_t(filled) * kSectorSize;
      const uint64_t from = start + pos;
      const bool whole = ReadOrZero(device, at, from, static_cast<uint64_t>(n));
      for (int i = 0; i < n; ++i) {
        table[filled + i] = from + static_cast<uint64_t>(i);
        lost[filled + i] = !whole && IsLostSector(device, at + size_t(i) * kSectorSize, table[filled + i]);
      }
      pos += static_cast<uint64_t>(n);
      filled += n;
      if (filled == kNTFSBatchSectors) {
        flush();
        ++batches;
        if (callback) {
          callback->SetPos(static_cast<int>(batches));
          if (Cancelled(callback)) return;
        }
      }
    }
    if (budget == 0) break;
  }
  flush();  // the last records; a piece shorter than a record is no record
  if (m_u64UnreadableRecords != 0)
    ReleaseTrace("NTFS: %llu MFT record(s) could not be read or were torn; the files they held are missing from the tree",
                 static_cast<unsigned long long>(m_u64UnreadableRecords));
}

int CNTFSDirectoryTreeBuilder::ProcessRecords(BYTE* buffer, int sectors, uint8_t spr, uint64_t firstIndex,
                                              uint32_t spc, uint64_t volumeStart, const NTFSRunList& mftRuns,
                                              IStorageDevice* device, const uint64_t* sectorNumbers,
                                              IDIRBuildCallback* callback) {
  const int whole = sectors - sectors % spr;
  ProcessRecordBatch(*m_pGroup, buffer, whole, spr, firstIndex, spc, volumeStart, mftRuns, device, sectorNumbers,
                     callback, &m_u64UnreadableRecords, m_u64VolumeClusters);
  return whole;
}

NTFSRecordOutcome JudgeRecordWithoutFile(CNTFSFileRecordSet& set) {
  if (IsTornWithoutName(set)) return NTFSRecordOutcome::kLost;
  // A name was there: the user's choice of file types passed it over.
  if (const BYTE* fn = set.FindAttribute(kNTFSAttrFileName, 0, nullptr, nullptr); fn && GetFNNameLength(fn) > 0)
    return NTFSRecordOutcome::kPassedOver;
  return set.IsInUse() ? NTFSRecordOutcome::kNameless : NTFSRecordOutcome::kPassedOver;
}

void ProcessRecordBatch(NTFSMFTRecordGroup& group, BYTE* buffer, int sectors, uint8_t spr, uint64_t firstIndex,
                        uint32_t spc, uint64_t volumeStart, const NTFSRunList& mftRuns, IStorageDevice* device,
                        const uint64_t* sectorNumbers, IDIRBuildCallback* callback, uint64_t* tornUnlisted,
                        uint64_t volumeClusters) {
  if (spr == 0) return;
  const int length = spr * kSectorSize;
  NTFSVolumeGeometry volume;
  volume.sectorsPerCluster = spc;
  volume.clusters = volumeClusters;
  volume.mftRuns = &mftRuns;
  if (const uint64_t deviceSectors = device ? device->GetSectorCount() : 0; spc != 0 && deviceSectors > volumeStart)
    volume.deviceClusters = (deviceSectors - volumeStart) / spc;
  for (int f = 0; f + spr <= sectors; f += spr) {
    if (Cancelled(callback)) return;
    BYTE* record = buffer + size_t(f) * kSectorSize;
    const uint64_t number = (firstIndex + static_cast<uint64_t>(f)) / spr;
    const uint64_t sector = sectorNumbers[f];
    NTFSFileRecordInfo info;
    bool listsExtensions = false;
    NTFSRecordOutcome outcome = NTFSRecordOutcome::kListed;
    {
      // One check and one fix-up of the record serve every look at it: checking it anew
      // for each was most of the cost of a build.
      CNTFSFileRecord view(record, length, false);
      if (IsMisplacedOrBrokenRecord(view, record, length, number)) {
        if (tornUnlisted) ++*tornUnlisted;
        group.accounted.push_back(number);
        continue;
      }
      if (!view.IsValid()) continue;
      if (view.IsExtension()) continue;
      // A record of the volume this one was formatted over, with other clusters: read with
      // these its runs would name other bytes. One in use is this volume's file, lost.
      if (!FitsClusterSize(view, spc)) {
        if (view.IsInUse() && tornUnlisted) ++*tornUnlisted;
        group.accounted.push_back(number);
        continue;
      }
      if (!info.ParseFromView(view, sector)) continue;
      info.SetRecordNumber(number);
      listsExtensions = view.FindAttribute(kNTFSAttrAttributeList, 0) != nullptr;
      if (!listsExtensions) {
        CNTFSFileRecordSet set(view, sector, device, nullptr, number);
        outcome = TakeProperties(info, set, sector, volume, nullptr);
      }
    }
    if (listsExtensions) {
      // The attribute list is read from the record as it lies in the buffer.
      auto ext = CollectExtensionRecords(record, length, sector, spc, volumeStart, device, mftRuns, spr);
      CNTFSFileRecordSet set(record, length, sector, device, ext.get(), number);
      outcome = TakeProperties(info, set, sector, volume, std::move(ext));
    }
    if (outcome == NTFSRecordOutcome::kLost && tornUnlisted) ++*tornUnlisted;
    if (outcome == NTFSRecordOutcome::kLost || outcome == NTFSRecordOutcome::kPassedOver)
      group.accounted.push_back(number);
    // The reserved records after the volume's own files may be in use without a name.
    if (outcome == NTFSRecordOutcome::kNameless && number > kNTFSLastReservedRecord) group.bNameless = true;
    group.infos.push_back(std::move(info));
  }
}

namespace {

// The volume's own files by their place, not their names: a user's file may be named
// "$MFT" too, and what Windows keeps below $Extend has names no list can know.
void HideByPlace(const std::vector<NTFSFileRecordInfo*>& infos, std::vector<uint64_t>& accounted) {
  std::unordered_multimap<uint64_t, NTFSFileRecordInfo*> byParent;
  for (NTFSFileRecordInfo* info : infos) {
    const uint64_t number = info->GetRecordNumber();
    if (number == kNTFSNoRecord) continue;
    if (number <= kNTFSLastMetafileRecord) {
      info->DeleteProperties();
      accounted.push_back(number);
      continue;
    }
    byParent.emplace(info->GetParentRecordNumber(), info);
  }
  // Damaged records can make a loop of parents: each folder is walked once.
  std::unordered_set<uint64_t> walked{kNTFSExtendRecord};
  std::vector<uint64_t> folders{kNTFSExtendRecord};
  while (!folders.empty()) {
    const uint64_t folder = folders.back();
    folders.pop_back();
    auto [it, end] = byParent.equal_range(folder);
    for (; it != end; ++it) {
      NTFSFileRecordInfo* info = it->second;
      info->DeleteProperties();
      accounted.push_back(info->GetRecordNumber());
      if (walked.insert(info->GetRecordNumber()).second) folders.push_back(info->GetRecordNumber());
    }
  }
}

template <class Infos>
void HideMetafilesOf(Infos& infos, std::vector<uint64_t>& accounted) {
  std::vector<NTFSFileRecordInfo*> all;
  all.reserve(infos.size());
  for (NTFSFileRecordInfo& info : infos) all.push_back(&info);
  HideByPlace(all, accounted);
}

}  // namespace

void HideMetafiles(std::pmr::deque<NTFSFileRecordInfo>& infos, std::vector<uint64_t>& accounted) {
  HideMetafilesOf(infos, accounted);
}

void HideMetafiles(std::deque<NTFSFileRecordInfo>& infos, std::vector<uint64_t>& accounted) {
  HideMetafilesOf(infos, accounted);
}

// --- records named by folders ---

namespace {

constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kFirstUserRecord = 16;  // records below belong to the volume's own files
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
constexpr uint32_t kNTFSAttrBitmap = 0xB0;
constexpr uint32_t kIndexNodeHeader = 16;
constexpr uint32_t kIndexEntryHeader = 16;
constexpr uint32_t kIndexRootHeader = 16;
constexpr uint32_t kIndexBlockNode = 0x18;  // the node header's place in an INDX block
constexpr uint16_t kIndexEntryLast = 0x02;
// One folder's blocks are read at most this far: a damaged allocated size must not ask
// for more memory than a real index holds.
constexpr uint64_t kMaxIndexBytes = 64ull << 20;

// The file references (record number and sequence number) the named entries of one index
// node hold; `available` bytes from the node header belong to the node.
void CollectNodeEntries(const BYTE* node, uint64_t available, std::vector<uint64_t>& out) {
  if (available < kIndexNodeHeader) return;
  const uint64_t end = std::min<uint64_t>(platform::LoadLE32(node + 4), available);
  for (uint64_t pos = platform::LoadLE32(node); pos < end && end - pos >= kIndexEntryHeader;) {
    const BYTE* entry = node + pos;
    const uint16_t length = platform::LoadLE16(entry + 8);
    if ((platform::LoadLE16(entry + 12) & kIndexEntryLast) || length < kIndexEntryHeader || length > end - pos) break;
    if (platform::LoadLE16(entry + 10) != 0) out.push_back(platform::LoadLE64(entry));
    pos += length;
  }
}

// The file references the live entries of a folder's index hold: those of its $INDEX_ROOT and
// of the blocks of its $INDEX_ALLOCATION that its $BITMAP marks in use.
void CollectIndexedRecords(const CNTFSFileRecord& folder, uint64_t volumeStart, uint32_t spc,
                           IStorageDevice* device, std::vector<uint64_t>& out) {
  const BYTE* root = folder.FindAttribute(kNTFSAttrIndexRoot, 0);
  if (!root || !IsAttributeResident(root) || !IsResidentValueInside(root)) return;
  const uint32_t rootLength = GetResidentValueLength(root);
  if (rootLength < kIndexRootHeader + kIndexNodeHeader) return;
  const BYTE* value = root + GetResidentValueOffset(root);
  CollectNodeEntries(value + kIndexRootHeader, rootLength - kIndexRootHeader, out);

  const uint32_t blockSize = platform::LoadLE32(value + 8);
  const BYTE* allocation = folder.FindAttribute(kNTFSAttrIndexAllocation, 0);
  if (!allocation || IsAttributeResident(allocation) || !device || spc == 0) return;
  if (blockSize < kSectorSize || blockSize > 65536 || blockSize % kSectorSize != 0) return;
  const BYTE* bitmap = folder.FindAttribute(kNTFSAttrBitmap, 0);
  if (bitmap && (!IsAttributeResident(bitmap) || !IsResidentValueInside(bitmap))) bitmap = nullptr;
  const uint64_t bytes = std::min(GetAllocatedSize(allocation), kMaxIndexBytes) / blockSize * blockSize;
  if (bytes == 0) return;
  std::vector<BYTE> blocks(bytes, 0);
  if (!ReadNonResidentValue(GetMappingPairs(allocation), GetMappingPairsLength(allocation), blocks.data(),
                            static_cast<uint32_t>(bytes), volumeStart, spc, device))
    return;
  for (uint64_t i = 0; i < bytes / blockSize; ++i) {
    if (bitmap) {
      const uint64_t byte = i / 8;
      if (byte >= GetResidentValueLength(bitmap) || !(bitmap[GetResidentValueOffset(bitmap) + byte] >> (i % 8) & 1))
        continue;
    }
    BYTE* block = blocks.data() + i * blockSize;
    const int length = static_cast<int>(blockSize);
    // A block whose sectors do not all carry its number is not read: its entries are suspect.
    if (!IsIndexRecordHeader(block, length) || !ApplyIndexUpdateSequence(block, length)) continue;
    CollectNodeEntries(block + kIndexBlockNode, blockSize - kIndexBlockNode, out);
  }
}

}  // namespace

uint64_t CountIndexedRecordsNotListed(const NTFSMFTRecordGroup& group, uint64_t volumeStart, uint32_t spc,
                                      IStorageDevice* device, bool runsMayBeShort) {
  if (!device || !group.pMFT || spc == 0) return 0;
  const uint8_t spr = group.pMFT->GetSectorsPerFileRecord();
  const NTFSRunList& runs = group.pMFT->GetRuns();
  if (spr == 0) return 0;
  std::vector<uint64_t> present = group.accounted;
  std::vector<uint64_t> folders{kRootRecord};  // the root is a metafile: it has no info
  for (const NTFSFileRecordInfo& info : group.infos) {
    if (info.GetProperties()) present.push_back(info.GetRecordNumber());
    if (info.IsDirectory()) folders.push_back(info.GetRecordNumber());
  }
  std::sort(present.begin(), present.end());
  std::vector<uint64_t> named;
  const int length = spr * static_cast<int>(kSectorSize);
  std::vector<BYTE> record(size_t{spr} * kSectorSize);
  for (uint64_t number : folders) {
    const uint64_t sector = MFTRecordNumberToSector(number, spc, volumeStart, runs, spr);
    if (sector == kNTFSUnknownSector || !device->ReadSectors(record.data(), sector, spr)) continue;
    CNTFSFileRecord folder(record.data(), length, false);
    if (folder.IsValid() && folder.IsInUse() && folder.IsDirectory())
      CollectIndexedRecords(folder, volumeStart, spc, device, named);
  }
  // By record number: a file's names (a short name, hard links) name it more than once.
  std::sort(named.begin(), named.end(), [](uint64_t a, uint64_t b) { return (a & kReferenceMask) < (b & kReferenceMask); });
  named.erase(std::unique(named.begin(), named.end(),
                          [](uint64_t a, uint64_t b) { return (a & kReferenceMask) == (b & kReferenceMask); }),
              named.end());
  uint64_t lost = 0;
  for (uint64_t reference : named) {
    const uint64_t number = reference & kReferenceMask;
    const auto sequence = static_cast<uint16_t>(reference >> 48);
    // The volume's own files, which no tree lists.
    if (number < kFirstUserRecord || std::binary_search(present.begin(), present.end(), number)) continue;
    const uint64_t sector = MFTRecordNumberToSector(number, spc, volumeStart, runs, spr);
    if (sector == kNTFSUnknownSector) {
      // Not a record of this MFT: the entry is wrong, not the record; unless the runs are
      // those of an older MFT, which had not yet the record the entry names.
      if (runsMayBeShort) ++lost;
      continue;
    }
    // Not wholly before the device's end: counted with the records the reading lost there.
    if (sector >= device->GetSectorCount() || spr > device->GetSectorCount() - sector) continue;
    std::fill(record.begin(), record.end(), BYTE{0});
    if (!device->ReadSectors(record.data(), sector, spr)) {
      ++lost;
      continue;
    }
    CNTFSFileRecord view(record.data(), length, false);
    if (!view.IsValid()) {
      ++lost;  // zeroed, torn past its check, or no record at all
      continue;
    }
    // Read cleanly: a free record, or one used again since the entry was written, is a
    // deleted file, and the volume's own files are passed over.
    if (!view.IsInUse() || (sequence != 0 && platform::LoadLE16(view.GetRecord() + 0x10) != sequence)) continue;
    if (IsMetafileRecord(view)) continue;
    ++lost;
  }
  return lost;
}

// --- assembly ---

bool AttachChildren(CFileNode* node, uint64_t key, NTFSAssemblyIndex& index, std::vector<CFileNode*>& queue,
                    IDIRBuildCallback* callback) {
  auto [it, end] = index.equal_range(static_cast<int64_t>(key));
  while (it != end) {
    NTFSFileRecordInfo* info = it->second;
    if (info->GetProperties()) {
      CFileNode* child = MakeNode(info);
      node->AddChild(child);
      if (info->IsDirectory()) queue.push_back(child);
      if (callback) callback->Step(1);
    }
    it = index.erase(it);
    if (Cancelled(callback)) return false;
  }
  return true;
}

bool IsAncestorOf(const CFileNode* a, const CFileNode* b) {
  for (const CFileNode* n = b; n; n = n->GetParent())
    if (n == a) return true;
  return false;
}

CFileNode* AdoptOrphans(NTFSAssemblyIndex& index, IDIRBuildCallback* callback) {
  if (Cancelled(callback)) return nullptr;
  std::multimap<int64_t, CFileNode*> orphans;
  for (auto& [parent, info] : index)
    if (info->GetProperties()) orphans.emplace(parent, MakeNode(info));

  TopOfTree tops;
  for (auto& [parent, r] : orphans) {
    const uint64_t number = InfoOf(r)->GetRecordNumber();
    if (!IsDirectoryNode(r) || number == kNTFSNoRecord || number <= kNTFSLastReservedRecord) continue;
    auto [it, end] = orphans.equal_range(static_cast<int64_t>(number));
    for (; it != end; ++it) {
      CFileNode* c = it->second;
      // c has no parent yet, so it is an ancestor of r exactly when it tops r's tree.
      if (c->GetParent() || c == r || tops.Find(r) == c) continue;
      r->AddChild(c);
      tops.Join(c, r);
    }
    if (callback && callback->Step(1) == kCancelled) break;
  }

  std::vector<CFileNode*> left;
  for (auto& [parent, node] : orphans)
    if (!node->GetParent()) left.push_back(node);
  if (left.empty()) return nullptr;
  // Even after a cancel every node made is placed, so the tree's owner frees it.
  CFileNode* lost = NewLostFilesFolderNode();
  for (CFileNode* node : left) lost->AddChild(node);
  return lost;
}

CFileNode* AssembleMFTGroupTree(NTFSMFTRecordGroup& group, const CSearchedPartitionInfo& job,
                                IDIRBuildCallback* callback) {
  if (Cancelled(callback)) return nullptr;
  std::pmr::monotonic_buffer_resource entries(KeptBlockResource());
  NTFSAssemblyIndex index(&entries);
  for (NTFSFileRecordInfo& info : group.infos) index.emplace(static_cast<int64_t>(info.GetParentRecordNumber()), &info);

  std::vector<CFileNode*> queue;
  size_t head = 0;
  bool go = AttachChildren(group.pRoot, kNTFSRootDirectoryRecord, index, queue, callback);
  while (go && head < queue.size()) {
    CFileNode* node = queue[head++];
    NTFSFileRecordInfo* info = InfoOf(node);
    uint64_t key = info->GetRecordNumber();
    if (key == kNTFSNoRecord && group.pMFT)
      key = RecordNumberFromSector(info->GetRecordSector(), *group.pMFT, job.i64DataAreaStartSector,
                                   job.bySectorsPerCluster);
    if (IsDirectoryNode(node) && Cancelled(callback)) break;
    // Record 5 is the root itself: its children were attached first.
    if (key == kNTFSNoRecord || key == kNTFSRootDirectoryRecord) continue;
    go = AttachChildren(node, key, index, queue, callback);
  }

  if (CFileNode* lost = AdoptOrphans(index, callback)) group.pRoot->AddChild(lost);
  return group.pRoot;
}

uint64_t RecordNumberFromSector(uint64_t recordSector, const NTFSMFTFileInfo& mft, uint64_t volumeStart,
                                uint32_t spc) {
  const uint8_t spr = mft.GetSectorsPerFileRecord();
  if (spc == 0 || spr == 0 || recordSector < volumeStart) return kNTFSNoRecord;
  const uint64_t lcn = (recordSector - volumeStart) / spc, rest = (recordSector - volumeStart) % spc;
  const uint64_t vcn = NTFSRunLcnToVcn(mft.GetRuns(), lcn);
  if (vcn == kNTFSNoCluster) return kNTFSNoRecord;
  const uint64_t s = vcn * spc + rest;
  return s % spr ? kNTFSNoRecord : s / spr;
}

// --- the MFT ---

bool LocateMFT(const CNTFSDBR& dbr, const CSearchedPartitionInfo& job, IStorageDevice* device,
               NTFSMFTFileInfo& out, bool* fromMirror) {
  const uint64_t start = job.i64DataAreaStartSector;
  const uint32_t spc = dbr.GetSectorsPerCluster();
  const int spr = dbr.GetBytesPerFileRecord() / kSectorSize;
  CSearchedPartitionInfo geometry = job;
  geometry.bySectorsPerCluster = spc;
  if (LoadMFTRecord(start + dbr.GetMFTCluster() * spc, spr, geometry, device, out)) return true;
  out = NTFSMFTFileInfo();
  if (fromMirror) *fromMirror = true;
  return LoadMFTRecord(start + dbr.GetMFTMirrCluster() * spc, spr, geometry, device, out);
}

bool LoadMFTRecord(uint64_t sector, int spr, const CSearchedPartitionInfo& job, IStorageDevice* device,
                   NTFSMFTFileInfo& out) {
  if (!device || spr <= 0 || spr * kSectorSize > kMFTRecordBuffer) return false;
  std::vector<BYTE> buffer(kMFTRecordBuffer, 0);
  const int length = spr * kSectorSize;
  if (!device->ReadSectors(buffer.data(), sector, static_cast<uint64_t>(spr))) return false;
  if (!IsValidNTFSFileRecord(buffer.data(), length)) return false;
  {
    // Record 0 at its place, whether its name is in the record or in an extension record
    // its list names; one that keeps another number is some other record.
    CNTFSFileRecord view(buffer.data(), length, false);
    if (!IsMFTFileRecord(view) || (view.HasRecordNumberField() && view.GetRecordNumberField() != 0)) return false;
  }
  if (HasAttributeList(buffer.data(), length)) {
    ResolveMFTExtensionRuns(buffer.data(), length, job, device, out);
    out.SetRecordSector(sector);
    return !out.GetRuns().empty();
  }
  CNTFSFileRecord view(buffer.data(), length, false);
  auto info = MakeMFTFileInfo(view, sector);
  if (!info) return false;
  out.SetRecordSector(info->GetRecordSector());
  out.SetSectorsPerCluster(info->GetSectorsPerCluster());
  out.SetDataSize(info->GetDataSize());
  out.GetRuns().DeleteAllRuns();
  info->CopyRuns(out.GetRuns());
  return true;
}

void ResolveMFTExtensionRuns(BYTE* record, int length, const CSearchedPartitionInfo& job, IStorageDevice* device,
                             NTFSMFTFileInfo& out) {
  const uint64_t start = job.i64DataAreaStartSector;
  const uint32_t spc = job.bySectorsPerCluster;
  const auto spr = static_cast<uint8_t>(length / kSectorSize);
  NTFSRunList& runs = out.GetRuns();
  uint64_t dataSize = 0;
  CollectDataRunsFromBuffer(record, length, runs, false, &dataSize);
  out.SetDataSize(dataSize);
  auto entries = ReadAttributeListEntries(record, length, start, spc, device);
  if (!entries) return;
  std::erase_if(*entries, [](const NTFSExtensionRecord& e) { return e.u64RecordNumber == 0; });
  std::vector<BYTE> buffer(static_cast<size_t>(length));
  for (bool progress = true; progress && !entries->empty();) {
    progress = false;
    for (auto it = entries->begin(); it != entries->end();) {
      const uint64_t sector = MFTRecordNumberToSector(it->u64RecordNumber, spc, start, runs, spr);
      if (sector == kNTFSUnknownSector) {
        ++it;
        continue;
      }
      std::fill(buffer.begin(), buffer.end(), BYTE{0});
      ReadOrZero(device, buffer.data(), sector, spr);
      // Only the $MFT's own extensions: another record's runs would place MFT records wrongly.
      if (IsValidNTFSFileRecord(buffer.data(), length) && IsExtensionOf(buffer.data(), 0))
        CollectDataRunsFromBuffer(buffer.data(), length, runs, false, nullptr);
      it = entries->erase(it);
      progress = true;
    }
  }
  SortNTFSRunsByVcn(runs);
  if (spc) out.SetSectorsPerCluster(spc);
}

// --- label ---

std::string GetNTFSVolumeLabel(BYTE* record, int length) {
  if (!record || !IsValidNTFSFileRecord(record, length)) return {};
  CNTFSFileRecord view(record, length, false);
  if (!IsNamedMetafileRecord(view, u"$Volume")) return {};
  const BYTE* attr = view.FindAttribute(kNTFSAttrVolumeName, 0);
  if (!attr || !IsAttributeResident(attr) || !IsResidentValueInside(attr)) return {};
  const BYTE* value = attr + GetResidentValueOffset(attr);
  std::u16string units(GetResidentValueLength(attr) / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(value[2 * i] | (value[2 * i + 1] << 8));
  const std::string label = platform::Utf16ToUtf8(units);
  return std::string(CutUtf8(label, kMaxLabelBytes));
}

bool ReadVolumeLabelFromMFT(const NTFSMFTFileInfo& mft, uint64_t volumeStart, uint32_t spc, IStorageDevice* device,
                            std::string* label) {
  const uint8_t spr = mft.GetSectorsPerFileRecord();
  const uint64_t sector = MFTRecordNumberToSector(kVolumeRecord, spc, volumeStart, mft.GetRuns(), spr);
  if (!device || sector == kNTFSUnknownSector || spr == 0) return false;
  std::vector<BYTE> buffer(size_t{spr} * kSectorSize, 0);
  if (!device->ReadSectors(buffer.data(), sector, spr)) return false;
  *label = GetNTFSVolumeLabel(buffer.data(), static_cast<int>(buffer.size()));
  return true;
}

// --- made-up nodes ---

CNTFSFileProperties* CreateNTFSRootFolderProperties(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%d NTFS", index + 1);
  return MadeUpFolder(name, 0);
}

CFileSystemNode* CreateNTFSPartitionRootNode(uint64_t volumeStart, uint32_t spc, int index, const char* label) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetProperties(CreateNTFSRootFolderProperties(index));
  root->SetClusterGeometry(volumeStart, spc);
  root->SetFileSystemType(3);
  if (label) {
    const size_t n = std::strlen(label);
    if (n >= 1 && n <= kNTFSMaxShownLabel) root->SetName(label);
  }
  return root;
}

void MoveChildrenToNode(NTFSMFTRecordGroup& group, CFileNode* node) {
  while (CFileNode* child = group.pRoot->GetFirstChild()) {
    group.pRoot->RemoveChild(child);
    node->AddChild(child);
  }
}

void ClearNodeUserData(CFileNode* root) {
  // Without recursion: a chain of folders from damaged records can be as deep as the tree is big.
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    n->SetUserData(nullptr);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
  }
}

void ResetLostFilesCounter() { t_lostFilesCounter = 0; }

CNTFSFileProperties* CreateLostFilesFolderProperties() {
  char name[32];
  std::snprintf(name, sizeof name, "LostFiles%d", ++t_lostFilesCounter);
  return MadeUpFolder(name, kNTFSFileStateLostFolder);
}

CFileNode* NewLostFilesFolderNode() {
  CFileNode* node = NewFileNode();
  node->SetProperties(CreateLostFilesFolderProperties());
  return node;
}

