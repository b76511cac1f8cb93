#include "ntfs/ntfs_complete_recovery.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/build_callbacks.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/file_node.h"
#include "filetree/tree_arena.h"
#include "filetree/tree_deleter.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_content.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_space.h"
#include "platform/endian.h"
#include "platform/log.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"

namespace {

constexpr int kCancelled = -1;
constexpr uint64_t kSector = 512;
constexpr uint64_t kWindowSectors = 128;
// A record starting in a window's last sectors is read whole from behind the window.
constexpr uint64_t kLookAheadSectors = 15;
constexpr uint64_t kRecordLookSectors = 16;
constexpr uint8_t kScanSectorsPerRecord = 2;  // a record's sectors where nothing says otherwise
constexpr uint64_t kVolumeRecord = 3;          // $Volume's record, 3 records after the $MFT's
constexpr uint64_t kMaxRecordSectors = 16;

const char* const kReadingText[] = {"NTFS:Reading files", "NTFS: Lese Daten"};
const char* const kBuildingText[] = {"NTFS:Building directory tree", "NTFS: Erstelle Verzeichnissbaum"};

bool Cancelled(IDIRBuildCallback* callback) { return callback && callback->IsCancelled() == kCancelled; }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Records of the extents, one after the other, in list order.
class ExtentRecordCursor {
 public:
  explicit ExtentRecordCursor(const NTFSFileRecordExtentList& extents) : m_extents(extents) {}
  bool Done() const { return m_e >= m_extents.size(); }
  uint64_t Sector() const { return m_extents[m_e].GetFirst() + Apart() * m_j; }
  // Sectors from one record of the current extent to the next: the record's size.
  uint64_t Apart() const { return m_extents[m_e].GetSectorsPerRecord(); }
  void Next() {
    if (++m_j >= m_extents[m_e].GetCount()) NextExtent();
  }
  // Skips the records of the current extent below `sector`, then the extent when none
  // is left.
  void SkipBelow(uint64_t sector) {
    const NTFSFileRecordExtent& x = m_extents[m_e];
    if (sector <= x.GetFirst()) return;
    const uint64_t j = (sector - x.GetFirst() + Apart() - 1) / Apart();
    if (j >= x.GetCount()) NextExtent();
    else m_j = std::max(m_j, j);
  }
  void NextExtent() {
    ++m_e;
    m_j = 0;
    while (m_e < m_extents.size() && m_extents[m_e].GetCount() == 0) ++m_e;
  }
  void Start() {
    m_e = 0;
    m_j = 0;
    if (!m_extents.empty() && m_extents[0].GetCount() == 0) NextExtent();
  }

 private:
  const NTFSFileRecordExtentList& m_extents;
  size_t m_e = 0;
  uint64_t m_j = 0;
};

// Appends the runs of the record's index blocks: a folder's clusters, written as its index
// grows, as a file's are with its data.
void AppendIndexRuns(const CNTFSFileRecord& view, NTFSRunList& runs) {
  constexpr int kMostIndexAttributes = 64;
  for (int k = 0; k < kMostIndexAttributes; ++k) {
    const BYTE* attr = view.FindAttribute(kNTFSAttrIndexAllocation, k);
    if (!attr) break;
    if (!IsAttributeResident(attr)) DecodeAttributeRuns(attr, runs);
  }
}

// The size a FILE record gives itself through its update sequence, within `available`.
int RecordLength(const BYTE* bytes, int available) {
  const int count = platform::LoadLE16(bytes + 6);
  const int length = count > 1 ? (count - 1) * static_cast<int>(kSector) : kNTFSDefaultRecordSize;
  return std::min(length, available);
}

}  // namespace

uint64_t NTFSCandidateSectors(const CSearchedNTFSPartitionInfo& p) {
  const uint64_t clusters = p.i64TotalClusters;
  const uint64_t spc = p.bySectorsPerCluster;
  if (clusters != CSearchedNTFSPartitionInfo::kUnknown && spc != 0 && clusters <= UINT64_MAX / spc)
    return clusters * spc;
  return p.dwSectorsCount;
}

std::vector<NTFSRecordWindow> ListRecordWindows(const NTFSFileRecordExtentList& extents, uint64_t start,
                                                uint64_t sectors, uint64_t deviceSectors) {
  std::vector<NTFSRecordWindow> out;
  // Records past the device's end cannot be read and no window there is listed: an
  // extent or a volume size from a damaged saved state must not make the walk step
  // through them one window at a time.
  const uint64_t end = std::min(SaturatingAdd(start, sectors), deviceSectors);
  ExtentRecordCursor cur(extents);
  cur.Start();
  // The first record inside the volume.
  while (!cur.Done()) {
    cur.SkipBelow(start);
    if (cur.Done()) break;
    const uint64_t s = cur.Sector();
    if (s >= start && s < end) break;
    if (s >= end) cur.NextExtent();
  }
  while (!cur.Done() && cur.Sector() < end) {
    const uint64_t v = cur.Sector();
    const uint64_t limit = std::min(SaturatingAdd(v, kWindowSectors), end);
    while (!cur.Done() && cur.Sector() < limit) {
      cur.SkipBelow(limit);
      if (!cur.Done() && cur.Sector() < limit) cur.Next();
    }
    // `end` is at most the device's end, so the window never reaches past it.
    const uint64_t length = SaturatingAdd(v, kWindowSectors) <= end ? kWindowSectors : end - v;
    if (length >= 1) out.push_back({v, length});
  }
  return out;
}

// --- the builder ---

CNTFSCompleteRecoveryTreeBuilder::CNTFSCompleteRecoveryTreeBuilder(int language)
    : m_iLanguage(language == 1 ? 1 : 0), m_window((kWindowSectors + kLookAheadSectors) * kSector) {}

CNTFSCompleteRecoveryTreeBuilder::~CNTFSCompleteRecoveryTreeBuilder() { Clear(); }

void CNTFSCompleteRecoveryTreeBuilder::Clear() {
  DeleteMFTRecordGroupList(m_groups);
  m_loose.clear();
  m_otherRecords.clear();
  m_otherRecordIndex.clear();
  m_otherRecordCopies.clear();
  m_u64OtherRuns = 0;
  m_otherVolumes.clear();
  m_folderClaims.clear();
}

CFileSystemNode* CNTFSCompleteRecoveryTreeBuilder::Run(const NTFSCompleteRecoveryJob* job,
                                                       CSearchedPartitionInfo* partition, CRawFileInfoList* rawFiles,
                                                       IStorageDevice* device, int partitionIndex,
                                                       IDIRBuildCallback* callback) {
  if (m_bDone.load()) return nullptr;  // one build per builder
  m_pJob = job;
  m_pPartition = partition;
  m_pRawFiles = rawFiles;
  m_pDevice = device;
  m_iPartitionIndex = partitionIndex;
  m_pCallback = callback;
  CFileSystemNode* result = RunNTFSBuildOnWorker("NTFS complete recovery", m_bDone, callback, [this] { return Build(); });
  Clear();
  return result;
}

uint8_t RecordSectors(const NTFSMFTFileInfo& mft, const CSearchedNTFSPartitionInfo&) {
  // The $MFT record's own size, as its update sequence gave it to the scan: the rebuild
  // reads no boot sector, and the candidate's record size is not kept through the merging
  // of evidence. A state saved before records of other sizes were kept says 2.
  const uint8_t own = mft.GetSectorsPerFileRecord();
  return own >= 1 && own <= kMaxRecordSectors ? own : kScanSectorsPerRecord;
}

bool IsMFTInsideNTFSPartition(const NTFSMFTFileInfo& mft, const CSearchedNTFSPartitionInfo& p,
                              uint64_t deviceSectors) {
  const uint64_t start = p.i64DataAreaStartSector;
  const uint32_t spc = p.bySectorsPerCluster;
  const uint64_t lcn = mft.GetFirstLCN();
  if (spc == 0 || lcn == UINT64_MAX || !IsAtClusterOf(mft.GetRecordSector(), lcn, start, spc)) return false;
  uint64_t last = 0;
  for (const NTFSRun& run : mft.GetRuns()) {
    if (run.lcn < 0 || run.length == 0) continue;
    const auto first = static_cast<uint64_t>(run.lcn);
    if (run.length - 1 > UINT64_MAX - first) return false;
    last = std::max(last, first + run.length - 1);
  }
  if (last > UINT64_MAX / spc) return false;
  const uint64_t sectors = NTFSCandidateSectors(p);
  if (last * spc < sectors) return true;
  // A volume that reaches the device's end was cut there (an image that stopped short, a
  // disk that lost its end): its MFT goes on past it, and what it lost is counted.
  return deviceSectors != 0 && start < deviceSectors && sectors + spc > deviceSectors - start;
}

CFileSystemNode* CNTFSCompleteRecoveryTreeBuilder::Build() {
  // One node, properties and run list per file found, made in few blocks.
  TreeArenaScope arena;
  ResetLostFilesCounter();
  auto* partition = dynamic_cast<CSearchedNTFSPartitionInfo*>(m_pPartition);
  if (!partition || !m_pJob || !m_pDevice || partition->bySectorsPerCluster == 0) return nullptr;
  m_u64VolumeStart = partition->i64DataAreaStartSector;
  m_bySectorsPerCluster = partition->bySectorsPerCluster;
  const uint64_t sectors = NTFSCandidateSectors(*partition);

  if (m_pJob->pMFTList) {
    for (const auto& m : *m_pJob->pMFTList) {
      if (!IsMFTInsideNTFSPartition(*m, *partition, m_pDevice->GetSectorCount())) continue;
      auto group = std::make_unique<NTFSMFTRecordGroup>();
      group->pMFT = std::make_unique<NTFSMFTFileInfo>();
      group->pMFT->SetRecordSector(m->GetRecordSector());
      group->pMFT->SetSectorsPerFileRecord(RecordSectors(*m, *partition));
      ReadMFTRuns(*m, *partition, *group->pMFT);
      group->pMFT->SetSectorsPerCluster(m->GetSectorsPerCluster());
      // Its pieces in extension records may reach where the base record's did not.
      if (!IsMFTInsideNTFSPartition(*group->pMFT, *partition, m_pDevice->GetSectorCount())) continue;
      m_groups.push_back(group.release());
    }
  }

  FindRecordCopyRuns();
  FindOtherVolumes();
  ReadFileRecords(sectors, partition->dwProcessFilesFromMFTOnly != 0, partition->dwUseMFT != 0);
  for (NTFSMFTRecordGroup* g : m_groups) HideMetafiles(g->infos, g->accounted);
  std::vector<uint64_t> looseAccounted;  // no MFT of theirs checks its folders' entries
  HideMetafiles(m_loose, looseAccounted);
  if (!Cancelled(m_pCallback)) m_u64UnreadableRecords += CountRecordsTheScanCouldNotRead();
  for (NTFSMFTRecordGroup* g : m_groups)
    if (!Cancelled(m_pCallback))
      m_u64UnreadableRecords += CountIndexedRecordsNotListed(*g, m_u64VolumeStart, m_bySectorsPerCluster, m_pDevice);

  // Deleted files on space given to others since, and live files that share theirs: by the
  // chosen MFT's $Bitmap where it has one, else by the live files' runs alone.
  for (NTFSMFTRecordGroup* g : m_groups)
    if (!Cancelled(m_pCallback))
      MarkGroupSpaceOfOthers(*g, m_u64VolumeStart, m_bySectorsPerCluster, m_pDevice,
                             m_groups.size() == 1 || g->pMFT->GetRecordSector() == partition->i64MFTSector,
                             sectors / m_bySectorsPerCluster);
  if (!Cancelled(m_pCallback)) MarkSpaceOfOtherFormats(*partition);
  // Records outside every MFT, an older volume's after a format or copies no MFT keeps:
  // their clusters are judged by the volume's own MFT, as its deleted files' are.
  if (NTFSMFTRecordGroup* own = OwnGroup(*partition); own && !Cancelled(m_pCallback))
    MarkLooseSpaceOfOthers(m_loose, *own, m_u64VolumeStart, m_bySectorsPerCluster, m_pDevice,
                           sectors / m_bySectorsPerCluster);

  size_t total = m_loose.size();
  for (NTFSMFTRecordGroup* g : m_groups) total += g->infos.size();
  if (m_pCallback) m_pCallback->Begin(kBuildingText[m_iLanguage], static_cast<int>(std::min<size_t>(total, INT32_MAX)));
  for (NTFSMFTRecordGroup* g : m_groups) AssembleMFTGroupTree(*g, *partition, m_pCallback);

  std::string label;
  // $Volume is the third record after the $MFT's, of the size of that MFT's records.
  uint64_t spr = kScanSectorsPerRecord;
  for (const NTFSMFTRecordGroup* g : m_groups)
    if (g->pMFT->GetRecordSector() == partition->i64MFTSector) spr = g->pMFT->GetSectorsPerFileRecord();
  if (partition->i64MFTSector != CSearchedNTFSPartitionInfo::kUnknown && spr != 0 && spr <= kMaxRecordSectors &&
      partition->i64MFTSector <= UINT64_MAX - kVolumeRecord * spr) {
    std::vector<BYTE> record(spr * kSector, 0);
    if (m_pDevice->ReadSectors(record.data(), partition->i64MFTSector + kVolumeRecord * spr, spr))
      label = GetNTFSVolumeLabel(record.data(), static_cast<int>(record.size()));
  }
  CFileSystemNode* root = CreateNTFSPartitionRootNode(m_u64VolumeStart, m_bySectorsPerCluster, m_iPartitionIndex,
                                                      label.empty() ? nullptr : label.c_str());
  for (NTFSMFTRecordGroup* g : m_groups) MoveChildrenToNode(*g, root);

  std::pmr::monotonic_buffer_resource entries(KeptBlockResource());
  NTFSAssemblyIndex index(&entries);
  for (NTFSFileRecordInfo& info : m_loose) index.emplace(static_cast<int64_t>(info.GetParentRecordNumber()), &info);
  if (CFileNode* lost = AdoptOrphans(index, m_pCallback)) root->AddChild(lost);
  // The infos the nodes point at are freed below.
  ClearNodeUserData(root);

  if (CFileNode* raw = AddRawFiles(*partition, root)) root->AddChild(raw);
  Clear();

  if (!root->GetFirstChild()) {
    DeleteFileTree(root);
    return nullptr;
  }
  return root;
}

void CNTFSCompleteRecoveryTreeBuilder::ReadFileRecords(uint64_t sectors, bool onlyInMFT, bool useMFT) {
  if (!m_pJob->pExtentList) return;
  const std::vector<NTFSRecordWindow> windows =
      ListRecordWindows(*m_pJob->pExtentList, m_u64VolumeStart, sectors, m_pDevice->GetSectorCount());
  if (m_pCallback)
    m_pCallback->Begin(kReadingText[m_iLanguage], static_cast<int>(std::min<size_t>(windows.size(), INT32_MAX)));
  // The records the scan found, walked beside the windows that hold them (both in extent
  // order): one that its window could not deliver again is counted.
  ExtentRecordCursor records(*m_pJob->pExtentList);
  records.Start();
  for (const NTFSRecordWindow& w : windows) {
    const bool whole = ReadFileRecordWindow(w, onlyInMFT, useMFT);
    for (; !records.Done() && records.Sector() < w.first + w.length; records.Next())
      if (!whole && records.Sector() >= w.first && !LiesInRecordCopies(records.Sector()) &&
          IsRecordLost(w, records.Sector(), records.Apart())) {
        ++m_u64UnreadableRecords;
        Account(records.Sector());
      }
    if (m_pCallback && m_pCallback->Step(1) == kCancelled) break;
  }
  if (m_u64UnreadableRecords != 0)
    ReleaseTrace("NTFS: %llu FILE record(s) the scan found could not be read again or were torn; the files they "
                 "held are missing from the tree",
                 static_cast<unsigned long long>(m_u64UnreadableRecords));
}

bool CNTFSCompleteRecoveryTreeBuilder::IsRecordLost(const NTFSRecordWindow& window, uint64_t sector,
                                                    uint64_t apart) {
  // The window's read reaches past its end by more than a record's sectors, unless the
  // device ends first.
  const uint64_t end = window.first + ReadableSectors(window);
  BYTE* bytes = m_window.data() + (sector - window.first) * kSector;
  const int available = static_cast<int>(std::min(end - sector, kRecordLookSectors) * kSector);
  // Every sector of the record counts, however large the record: a lost sector far into a
  // 4,096-byte record can hold what the record uses as well as its first two can. Without
  // its header (a lost first sector) the record is as long as the scan's.
  const bool header = IsNTFSFileRecordHeader(bytes, available);
  const uint64_t sectors = header ? static_cast<uint64_t>(RecordLength(bytes, available)) / kSector : apart;
  bool lost = false;
  for (uint64_t s = sector; s < sector + sectors && s < end && !lost; ++s)
    lost = IsLostSector(m_pDevice, m_window.data() + (s - window.first) * kSector, s);
  if (!lost) return false;
  // One that lost a later sector reads as a torn record: the window's walk counts it when
  // nothing of it is left to list.
  return !header;
}

uint64_t CNTFSCompleteRecoveryTreeBuilder::ReadableSectors(const NTFSRecordWindow& window) const {
  return std::min(window.length + kLookAheadSectors, m_pDevice->GetSectorCount() - window.first);
}

bool CNTFSCompleteRecoveryTreeBuilder::ReadFileRecordWindow(const NTFSRecordWindow& window, bool onlyInMFT,
                                                            bool useMFT) {
  const uint64_t readable = ReadableSectors(window);
  std::fill(m_window.begin(), m_window.end(), BYTE{0});
  // A sector that cannot be read is zeros, whose records fail. The device itself retries
  // a failed read piece by piece, delivering every readable sector.
  const bool whole = ReadSectorsOrZero(m_pDevice, m_window.data(), window.first, readable);

  for (uint64_t i = 0; i < window.length; ++i) {
    BYTE* bytes = m_window.data() + i * kSector;
    if (std::memcmp(bytes, "FILE", 4) != 0) continue;
    const int available = static_cast<int>(std::min(readable - i, kRecordLookSectors) * kSector);
    if (!IsNTFSFileRecordHeader(bytes, available)) continue;
    const int length = RecordLength(bytes, available);
    // One record can take long (an attribute list of thousands of records): a cancel
    // leaves the rest of the window unread.
    if (Cancelled(m_pCallback)) return whole;
    const uint64_t s = window.first + i;
    if (LiesInRecordCopies(s)) continue;
    // By the size the record says it has, not what the window holds of it.
    NTFSMFTRecordGroup* group = FindMFTGroupOfSector(s, RecordLength(bytes, INT_MAX));
    if (!group && !IsExtensionFileRecord(bytes)) {
      // A record of another volume's MFT, laid out otherwise: read with this volume's
      // clusters its runs would name other bytes, whatever size its clusters seem to have.
      if (const int other = OtherVolumeOfSector(s); other >= 0) {
        KeepOtherVolumeRecord(bytes, length, s, other);
        continue;
      }
    }
    if (onlyInMFT && !group) continue;
    if (!useMFT) group = nullptr;
    const uint64_t number =
        group ? RecordNumberFromSector(s, *group->pMFT, m_u64VolumeStart, m_bySectorsPerCluster) : kNTFSNoRecord;
    if (group && IsMisplacedInMFT(bytes, length, s, *group)) {
      ++m_u64UnreadableRecords;
      group->accounted.push_back(number);
      continue;
    }
    // A torn record is opened for what its sound sectors still hold.
    if (IsExtensionFileRecord(bytes)) continue;
    if (IsOfOtherClusters(bytes, length)) {
      // Another volume's record, one formatted over or under this one: read with this
      // volume's clusters its runs would name other bytes. In use in this volume's MFT, the
      // file of that number is lost. What it claims, once placed in its own volume, was
      // written when its record says.
      KeepOtherVolumeRecord(bytes, length, s, -1);
      if (group && IsFileRecordInUse(bytes)) {
        ++m_u64UnreadableRecords;
        group->accounted.push_back(number);
      }
      continue;
    }
    NTFSRecordOutcome outcome = NTFSRecordOutcome::kListed;
    auto info = MakeFileRecordInfo(bytes, length, s, group, &outcome);
    // Without its MFT the records an attribute list names cannot be found: a file in use
    // whose names all lay in them is lost, as one torn past its names is.
    const bool lostNames = outcome == NTFSRecordOutcome::kNameless && !group && HasAttributeList(bytes, length);
    if (outcome == NTFSRecordOutcome::kLost || lostNames) ++m_u64UnreadableRecords;
    if (group && number != kNTFSNoRecord &&
        (outcome == NTFSRecordOutcome::kLost || outcome == NTFSRecordOutcome::kPassedOver))
      group->accounted.push_back(number);
    if (!info) continue;
    if (info->IsDirectory() && info->GetWrittenAt() != 0) KeepFolderIndexClaims(bytes, length, info->GetWrittenAt());
    if (group) group->infos.push_back(std::move(*info));
    else m_loose.push_back(std::move(*info));
  }
  return whole;
}

void CNTFSCompleteRecoveryTreeBuilder::ReadMFTRuns(const NTFSMFTFileInfo& found,
                                                   const CSearchedNTFSPartitionInfo& partition, NTFSMFTFileInfo& out) {
  // The scan kept the runs its base record holds; once $MFT's record is full the rest of
  // them lie in extension records its attribute list names, found through the runs
  // gathered so far. A record that cannot be read again keeps what the scan saw.
  const uint8_t spr = out.GetSectorsPerFileRecord();
  std::vector<BYTE> record(size_t{spr} * kSector, 0);
  const int length = static_cast<int>(record.size());
  if (spr != 0 && spr <= kMaxRecordSectors && m_pDevice->ReadSectors(record.data(), found.GetRecordSector(), spr) &&
      IsValidNTFSFileRecord(record.data(), length)) {
    if (HasAttributeList(record.data(), length)) {
      ResolveMFTExtensionRuns(record.data(), length, partition, m_pDevice, out);
      if (!out.GetRuns().empty()) return;
    } else {
      uint64_t dataSize = 0;
      NTFSRunList runs;
      if (CollectDataRunsFromBuffer(record.data(), length, runs, false, &dataSize) && NTFSRunListsEqual(runs, found.GetRuns()))
        out.SetDataSize(dataSize);
    }
  }
  out.GetRuns().DeleteAllRuns();
  found.CopyRuns(out.GetRuns());
}

uint64_t CNTFSCompleteRecoveryTreeBuilder::FormattedAt(uint64_t mftSector, uint8_t spr) const {
  if (spr == 0 || spr > kMaxRecordSectors) return 0;
  // The $MFT's own creation time; some drivers write its record back with its times
  // cleared, and then that of $MFTMirr or $Volume, which the format made with it and which
  // lie right behind it in the MFT's first cluster.
  constexpr uint64_t kMadeWithTheMFT[] = {0, 1, 3};
  std::vector<BYTE> record(size_t{spr} * kSector, 0);
  for (const uint64_t number : kMadeWithTheMFT) {
    if (mftSector > UINT64_MAX - number * spr) return 0;
    std::fill(record.begin(), record.end(), BYTE{0});
    if (!m_pDevice->ReadSectors(record.data(), mftSector + number * spr, spr)) return 0;
    CNTFSFileRecord view(record.data(), static_cast<int>(record.size()), false);
    if (!view.IsValid() || view.IsExtension() || !view.IsInUse() ||
        (view.HasRecordNumberField() && view.GetRecordNumberField() != number))
      return 0;
    const BYTE* si = view.FindAttribute(kNTFSAttrStandardInformation, 0);
    if (!si || !IsAttributeResident(si) || !IsResidentValueInside(si)) return 0;
    if (const uint64_t time = GetSICreationTime(si); time != 0) return time;
  }
  return 0;
}

void CNTFSCompleteRecoveryTreeBuilder::MarkSpaceOfOtherFormats(const CSearchedNTFSPartitionInfo& partition) {
  // Volumes formatted over this one (or over part of it), or this one over older ones: a
  // file written before a format holds none of the clusters that format's volume took
  // since (its $Bitmap says which), nor any a file written after it claims, whatever the
  // file's own record says. Each file is placed by its own record's times: the $MFT of an
  // older format is mostly written over by the newer one's, and a volume whose own $MFT
  // is gone is judged too. A live file of an MFT of this volume is judged by that MFT's
  // $Bitmap and live runs alone: its own volume's metadata vouches for it.
  std::vector<NTFSDatedFile> files;
  for (NTFSMFTRecordGroup* g : m_groups)
    for (NTFSFileRecordInfo& info : g->infos)
      if (CNTFSFileProperties* p = info.GetProperties())
        files.push_back({p, info.GetWrittenAt(), (p->GetFileState() & kFileStateDeleted) != 0});
  for (NTFSFileRecordInfo& info : m_loose)
    if (info.GetProperties()) files.push_back({info.GetProperties(), info.GetWrittenAt(), true});
  if (files.empty()) return;
  const NTFSMFTRecordGroup* own = OwnGroup(partition);
  const uint64_t ownTime =
      own ? FormattedAt(own->pMFT->GetRecordSector(), own->pMFT->GetSectorsPerFileRecord()) : 0;
  std::set<uint64_t> groupTimes;
  for (const NTFSMFTRecordGroup* g : m_groups)
    if (const uint64_t t = FormattedAt(g->pMFT->GetRecordSector(), g->pMFT->GetSectorsPerFileRecord()); t != 0)
      groupTimes.insert(t);
  std::vector<NTFSDatedClaim> others(m_folderClaims);
  PlaceOtherVolumeRecords(others);
  if (m_pJob->pMFTList) {
    // The scan may have found one volume's $MFT many times (copies, candidates): each volume,
    // by its start and cluster size, marks the files once; and only so many are read again.
    constexpr size_t kMostFormatsRead = 256;
    std::set<uint64_t> read;
    std::set<std::pair<uint64_t, uint32_t>> seen;
    for (const auto& m : *m_pJob->pMFTList) {
      if (read.size() >= kMostFormatsRead || Cancelled(m_pCallback)) break;
      const uint32_t spc = m->GetSectorsPerCluster();
      const uint64_t lcn = m->GetFirstLCN();
      const uint64_t at = m->GetRecordSector();
      if (spc == 0 || lcn == kNTFSNoCluster || lcn > at / spc || !read.insert(at).second) continue;
      if (std::any_of(m_groups.begin(), m_groups.end(),
                      [at](const NTFSMFTRecordGroup* g) { return g->pMFT->GetRecordSector() == at; }))
        continue;
      const uint64_t start = at - lcn * spc;
      const uint64_t time = FormattedAt(at, m->GetSectorsPerFileRecord());
      if (time == 0) continue;
      // This build's own volume found again elsewhere, or one made in the same moment.
      if (groupTimes.count(time) != 0 || time == ownTime) continue;
      if (seen.count({start, spc}) != 0) continue;
      CNTFSVolumeBitmap newer(*m, start, spc, m_pDevice, 0);
      // Only a bitmap that knows its own MFT is taken for that volume's.
      if (!newer.IsKnown() || !newer.AnyUsed(lcn, 1)) continue;
      seen.insert({start, spc});
      // The files written before that format; one whose record keeps no time, when this
      // volume was formatted before it. A volume formatted before this one speaks for none
      // of this one's files.
      const uint64_t over = ownTime > time ? std::min(NTFSFormatSurelyOver(time), ownTime) : NTFSFormatSurelyOver(time);
      std::vector<CNTFSFileProperties*> older;
      for (const NTFSDatedFile& f : files)
        if (f.writtenAt != 0 ? f.writtenAt < over : ownTime != 0 && ownTime < time) older.push_back(f.properties);
      MarkSpaceOfNewerVolume(older, m_u64VolumeStart, m_bySectorsPerCluster, newer, start, spc);
    }
  }
  if (!Cancelled(m_pCallback)) MarkSpaceWrittenLater(files, others);
}

void CNTFSCompleteRecoveryTreeBuilder::FindOtherVolumes() {
  // Only volumes whose $MFT tells when they were made: a stray copy of a record 0 is none.
  m_otherVolumes.clear();
  if (!m_pJob->pMFTList) return;
  constexpr size_t kMostVolumes = 256;
  std::set<uint64_t> read;
  std::set<std::pair<uint64_t, uint32_t>> seen;
  for (const auto& m : *m_pJob->pMFTList) {
    if (read.size() >= kMostVolumes || m_otherVolumes.size() >= kMostVolumes) break;
    const uint32_t spc = m->GetSectorsPerCluster();
    const uint64_t lcn = m->GetFirstLCN();
    const uint64_t at = m->GetRecordSector();
    const uint8_t spr = m->GetSectorsPerFileRecord();
    if (spc == 0 || spr == 0 || spr > kMaxRecordSectors || lcn == kNTFSNoCluster || lcn > at / spc ||
        !read.insert(at).second)
      continue;
    // This volume's own $MFT, or one of its MFTs, is no other volume's.
    if (std::any_of(m_groups.begin(), m_groups.end(),
                    [at](const NTFSMFTRecordGroup* g) { return g->pMFT->GetRecordSector() == at; }))
      continue;
    const uint64_t start = at - lcn * spc;
    if ((start == m_u64VolumeStart && spc == m_bySectorsPerCluster) || !seen.insert({start, spc}).second) continue;
    if (FormattedAt(at, spr) == 0) continue;
    OtherVolume v;
    v.start = start;
    v.sectorsPerCluster = spc;
    std::vector<BYTE> record(size_t{spr} * kSector, 0);
    uint64_t dataSize = UINT64_MAX;
    NTFSRunList runs;
    if (m_pDevice->ReadSectors(record.data(), at, spr) &&
        CollectDataRunsFromBuffer(record.data(), static_cast<int>(record.size()), runs, false, &dataSize) &&
        NTFSRunListsEqual(runs, m->GetRuns()) && dataSize != UINT64_MAX)
      v.mftSectors = dataSize / kSector;
    m->CopyRuns(v.mftRuns);
    m_otherVolumes.push_back(std::move(v));
  }
}

int CNTFSCompleteRecoveryTreeBuilder::OtherVolumeOfSector(uint64_t sector) const {
  for (size_t i = 0; i < m_otherVolumes.size(); ++i) {
    const OtherVolume& v = m_otherVolumes[i];
    if (sector < v.start) continue;
    const uint64_t lcn = (sector - v.start) / v.sectorsPerCluster;
    const uint64_t vcn = NTFSRunLcnToVcn(v.mftRuns, lcn);
    if (vcn == kNTFSNoCluster || vcn > UINT64_MAX / v.sectorsPerCluster) continue;
    // Past the $MFT's data its runs hold no records of that volume's own.
    if (vcn * v.sectorsPerCluster + (sector - v.start) % v.sectorsPerCluster >= v.mftSectors) continue;
    return static_cast<int>(i);
  }
  return -1;
}

void CNTFSCompleteRecoveryTreeBuilder::KeepOtherVolumeRecord(BYTE* bytes, int length, uint64_t sector, int volume) {
  constexpr size_t kMostOtherRecords = size_t{1} << 20;
  if (m_otherRecords.size() >= kMostOtherRecords) return;
  if (volume < 0) volume = OtherVolumeOfSector(sector);
  // A copy of a record met before, byte for byte, in the same volume, adds nothing.
  uint64_t copy = 1469598103934665603ull;
  const auto mixCopy = [&copy](uint64_t v) { copy = (copy ^ v) * 1099511628211ull; };
  mixCopy(static_cast<uint64_t>(volume));
  mixCopy(static_cast<uint64_t>(length));
  for (int i = 0; i < length; ++i) mixCopy(bytes[i]);
  if (!m_otherRecordCopies.insert(copy).second) return;
  CNTFSFileRecord view(bytes, length, false);
  OtherVolumeRecord r;
  if (volume >= 0) {
    r.start = m_otherVolumes[static_cast<size_t>(volume)].start;
    r.sectorsPerCluster = m_otherVolumes[static_cast<size_t>(volume)].sectorsPerCluster;
  } else {
    // Its volume's $MFT is gone, written over by a newer format of the same place, which
    // starts where this one does: of its geometry only its own cluster size is known.
    uint32_t spc = 0;
    if (!DeriveSectorsPerCluster(view, &spc) || spc == 0 || spc == m_bySectorsPerCluster) return;
    r.start = m_u64VolumeStart;
    r.sectorsPerCluster = spc;
  }
  r.writtenAt = RecordWrittenAt(view);
  if (r.writtenAt == 0) return;
  if (!view.IsDirectory() && !CollectDataRuns(view, r.runs, false, nullptr)) r.runs.DeleteAllRuns();
  AppendIndexRuns(view, r.runs);
  if (r.runs.empty()) return;
  // A record found again (copies of it in free space, versions that claim the same runs)
  // claims nothing more: of claims on the same clusters only the latest judges anything.
  uint64_t hash = 1469598103934665603ull;
  const auto mix = [&hash](uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
  mix(r.start);
  mix(r.sectorsPerCluster);
  for (const NTFSRun& run : r.runs) {
    mix(static_cast<uint64_t>(run.lcn));
    mix(run.length);
  }
  const auto [from, to] = m_otherRecordIndex.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    OtherVolumeRecord& kept = m_otherRecords[it->second];
    if (kept.start == r.start && kept.sectorsPerCluster == r.sectorsPerCluster &&
        NTFSRunListsEqual(kept.runs, r.runs)) {
      kept.writtenAt = std::max(kept.writtenAt, r.writtenAt);
      return;
    }
  }
  // What differs is bounded by the runs it holds: each becomes a claim.
  constexpr uint64_t kMostOtherRuns = uint64_t{1} << 21;
  if (m_u64OtherRuns + r.runs.size() > kMostOtherRuns) return;
  m_u64OtherRuns += r.runs.size();
  m_otherRecordIndex.emplace(hash, m_otherRecords.size());
  m_otherRecords.push_back(std::move(r));
  m_otherRecordsKept = std::max(m_otherRecordsKept, m_otherRecords.size());
}

void CNTFSCompleteRecoveryTreeBuilder::KeepFolderIndexClaims(BYTE* bytes, int length, uint64_t writtenAt) {
  constexpr size_t kMostFolderClaims = size_t{1} << 20;
  if (m_folderClaims.size() >= kMostFolderClaims) return;
  CNTFSFileRecord view(bytes, length, false);
  NTFSRunList runs;
  AppendIndexRuns(view, runs);
  for (const NTFSRun& run : runs) {
    if (run.lcn < 0 || run.length == 0) continue;
    const auto first = static_cast<uint64_t>(run.lcn);
    m_folderClaims.push_back({first, run.length > UINT64_MAX - first ? UINT64_MAX : first + run.length, writtenAt});
  }
}

void CNTFSCompleteRecoveryTreeBuilder::PlaceOtherVolumeRecords(std::vector<NTFSDatedClaim>& out) const {
  // Their runs count their own volume's clusters, turned into this volume's, rounded out.
  const uint64_t mySpc = m_bySectorsPerCluster;
  auto toSector = [](uint64_t base, uint64_t cluster, uint64_t perCluster) {
    return cluster > (UINT64_MAX - base) / perCluster ? UINT64_MAX : base + cluster * perCluster;
  };
  for (const OtherVolumeRecord& r : m_otherRecords) {
    for (const NTFSRun& run : r.runs) {
      if (run.lcn < 0 || run.length == 0) continue;
      const uint64_t from = toSector(r.start, static_cast<uint64_t>(run.lcn), r.sectorsPerCluster);
      const uint64_t to = toSector(from, run.length, r.sectorsPerCluster);
      if (to <= m_u64VolumeStart || from == UINT64_MAX) continue;
      const uint64_t first = (std::max(from, m_u64VolumeStart) - m_u64VolumeStart) / mySpc;
      const uint64_t end = (to - m_u64VolumeStart) / mySpc + ((to - m_u64VolumeStart) % mySpc != 0);
      out.push_back({first, end, r.writtenAt});
      ++m_otherClaimsMade;
    }
  }
}

NTFSMFTRecordGroup* CNTFSCompleteRecoveryTreeBuilder::OwnGroup(const CSearchedNTFSPartitionInfo& partition) const {
  if (m_groups.size() == 1) return m_groups.front();
  for (NTFSMFTRecordGroup* g : m_groups)
    if (g->pMFT->GetRecordSector() == partition.i64MFTSector) return g;
  return nullptr;
}

void CNTFSCompleteRecoveryTreeBuilder::FindRecordCopyRuns() {
  // $LogFile (record 2) keeps copies of records in its pages; $MFTMirr (record 1) copies
  // the first four, and with clusters of 128 KiB or more its one cluster holds more,
  // which the driver keeps in step as well.
  constexpr uint64_t kCopyingRecords[] = {2, 1};
  m_copyRuns.clear();
  for (const NTFSMFTRecordGroup* g : m_groups) {
    const uint8_t spr = g->pMFT->GetSectorsPerFileRecord();
    if (spr == 0 || spr > kMaxRecordSectors) continue;
    for (const uint64_t number : kCopyingRecords) {
      const uint64_t sector =
          MFTRecordNumberToSector(number, m_bySectorsPerCluster, m_u64VolumeStart, g->pMFT->GetRuns(), spr);
      if (sector == kNTFSUnknownSector) continue;
      std::vector<BYTE> record(size_t{spr} * kSector, 0);
      if (!m_pDevice->ReadSectors(record.data(), sector, spr)) continue;
      const int length = static_cast<int>(record.size());
      CNTFSFileRecord view(record.data(), length, false);
      // Only the record of its place, in use, with runs of its own.
      if (!view.IsValid() || !view.IsInUse() || view.IsExtension() ||
          (view.HasRecordNumberField() && view.GetRecordNumberField() != number))
        continue;
      NTFSRunList runs;
      if (CollectDataRuns(view, runs, false, nullptr) && !runs.empty()) m_copyRuns.push_back(std::move(runs));
    }
  }
}

bool CNTFSCompleteRecoveryTreeBuilder::LiesInRecordCopies(uint64_t sector) const {
  if (m_copyRuns.empty() || sector < m_u64VolumeStart || m_bySectorsPerCluster == 0) return false;
  const uint64_t lcn = (sector - m_u64VolumeStart) / m_bySectorsPerCluster;
  if (std::none_of(m_copyRuns.begin(), m_copyRuns.end(),
                   [lcn](const NTFSRunList& runs) { return NTFSRunListContainsLcn(runs, lcn); }))
    return false;
  // A volume formatted again may have laid its MFT where the older one kept its log: a
  // record of a known MFT is read as one.
  return FindMFTGroupOfSector(sector) == nullptr;
}

void CNTFSCompleteRecoveryTreeBuilder::Account(uint64_t sector) {
  if (NTFSMFTRecordGroup* g = FindMFTGroupOfSector(sector)) {
    const uint64_t number = RecordNumberFromSector(sector, *g->pMFT, m_u64VolumeStart, m_bySectorsPerCluster);
    if (number != kNTFSNoRecord) g->accounted.push_back(number);
  }
}

uint64_t CNTFSCompleteRecoveryTreeBuilder::CountRecordsTheScanCouldNotRead() {
  if (!m_pJob->pExtentList || m_groups.empty()) return 0;
  // The records the scan found are judged by the windows that read them again.
  // First sector, {records, sectors from one to the next}.
  std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> found;
  for (const NTFSFileRecordExtent& x : *m_pJob->pExtentList)
    if (x.GetCount() != 0) found.push_back({x.GetFirst(), {x.GetCount(), x.GetSectorsPerRecord()}});
  std::sort(found.begin(), found.end());
  auto scanned = [&found](uint64_t s) {
    auto it = std::upper_bound(found.begin(), found.end(), std::pair{s, std::pair{UINT64_MAX, UINT64_MAX}});
    if (it == found.begin()) return false;
    --it;
    const uint64_t apart = it->second.second;
    return (s - it->first) % apart == 0 && (s - it->first) / apart < it->second.first;
  };
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  const uint64_t spc = m_bySectorsPerCluster;
  // Two MFTs the scan found may share their clusters: a record is lost once.
  std::unordered_set<uint64_t> counted;
  std::vector<BYTE> buffer(kWindowSectors * kSector);
  uint64_t pastTheEnd = 0;
  std::vector<const NTFSRunList*> seen;
  for (const NTFSMFTRecordGroup* g : m_groups) {
    // Two MFTs the scan found with the same runs are one MFT.
    const NTFSRunList& runs = g->pMFT->GetRuns();
    if (std::any_of(seen.begin(), seen.end(), [&](const NTFSRunList* r) { return NTFSRunListsEqual(*r, runs); }))
      continue;
    seen.push_back(&runs);
    for (const NTFSRun& run : runs) {
      if (run.lcn < 0 || run.length == 0) continue;
      const auto lcn = static_cast<uint64_t>(run.lcn);
      if (lcn > (UINT64_MAX - m_u64VolumeStart) / spc || run.length > UINT64_MAX / spc || run.vcn > UINT64_MAX / spc)
        continue;
      const uint64_t first = m_u64VolumeStart + lcn * spc;
      const uint64_t apart = g->pMFT->GetSectorsPerFileRecord();
      if (apart == 0) break;
      // The records of the run that do not lie wholly before the device's end were cut off
      // with it, as the quick build counts them.
      const uint64_t position = run.vcn * spc;
      // Records past the $MFT's data size are none of its own.
      const uint64_t data = g->pMFT->GetDataSectors();
      const uint64_t runSectors = std::min(run.length * spc, data > position ? data - position : 0);
      const uint64_t k0 = (apart - position % apart) % apart;
      const uint64_t inside = deviceSectors > first ? deviceSectors - first : 0;
      const uint64_t cut = inside + 1 > apart ? inside + 1 - apart : 0;  // a record from here is not whole
      const uint64_t from = cut <= k0 ? k0 : k0 + (cut - k0 + apart - 1) / apart * apart;
      if (from < runSectors) pastTheEnd += (runSectors - from + apart - 1) / apart;
      if (first >= deviceSectors) continue;
      const uint64_t sectors = std::min(runSectors, deviceSectors - first);
      // A record whose first sector cannot be read was never found by the scan, and
      // whatever it held is missing, as the quick build counts it. Only the records the
      // scan did not find are read again, a window at a time.
      uint64_t k = k0;
      while (k < sectors) {
        if (Cancelled(m_pCallback)) return counted.size() + pastTheEnd;
        const uint64_t end = std::min(sectors, k + kWindowSectors);
        std::vector<uint64_t> unscanned;
        for (; k < end; k += apart)
          if (!scanned(first + k)) unscanned.push_back(first + k);
        if (unscanned.empty()) continue;
        const uint64_t from = unscanned.front(), count = unscanned.back() - from + 1;
        if (ReadSectorsOrZero(m_pDevice, buffer.data(), from, count)) continue;
        for (uint64_t at : unscanned)
          if (IsLostSector(m_pDevice, buffer.data() + (at - from) * kSector, at) && counted.insert(at).second)
            Account(at);
      }
    }
  }
  return counted.size() + pastTheEnd;
}

bool CNTFSCompleteRecoveryTreeBuilder::IsMisplacedInMFT(BYTE* bytes, int length, uint64_t sector,
                                                        const NTFSMFTRecordGroup& group) const {
  // Inside a known MFT the record's place gives its number, and a record that is not the
  // one of its place is a damaged record, as the quick build finds it. The place counts in
  // records of the scan's size only; a FILE sector in free space proves nothing.
  if (length != static_cast<int>(group.pMFT->GetSectorsPerFileRecord() * kSector)) return false;
  const uint64_t number = RecordNumberFromSector(sector, *group.pMFT, m_u64VolumeStart, m_bySectorsPerCluster);
  if (number == kNTFSNoRecord) return false;
  CNTFSFileRecord view(bytes, length, false);
  return IsMisplacedOrBrokenRecord(view, bytes, length, number);
}

bool CNTFSCompleteRecoveryTreeBuilder::IsOfOtherClusters(BYTE* bytes, int length) const {
  CNTFSFileRecord view(bytes, length, false);
  return view.IsValid() && !FitsClusterSize(view, m_bySectorsPerCluster);
}

NTFSMFTRecordGroup* CNTFSCompleteRecoveryTreeBuilder::FindMFTGroupOfSector(uint64_t sector, int recordBytes) const {
  if (sector < m_u64VolumeStart || m_bySectorsPerCluster == 0) return nullptr;
  const uint64_t lcn = (sector - m_u64VolumeStart) / m_bySectorsPerCluster;
  for (NTFSMFTRecordGroup* g : m_groups) {
    const bool sized = recordBytes == 0 || g->pMFT->GetSectorsPerFileRecord() * kSector == static_cast<uint64_t>(recordBytes);
    if (!sized) continue;
    const uint64_t vcn = NTFSRunLcnToVcn(g->pMFT->GetRuns(), lcn);
    if (vcn == kNTFSNoCluster) continue;
    // Past the $MFT's data size its runs hold no records of its own: after a quick format
    // the older volume's stay there, and belong to no MFT of this volume.
    const uint64_t data = g->pMFT->GetDataSectors();
    const uint64_t rest = (sector - m_u64VolumeStart) % m_bySectorsPerCluster;
    if (data != UINT64_MAX && (vcn > data / m_bySectorsPerCluster || vcn * m_bySectorsPerCluster + rest >= data))
      continue;
    return g;
  }
  return nullptr;
}

std::optional<NTFSFileRecordInfo> CNTFSCompleteRecoveryTreeBuilder::MakeFileRecordInfo(BYTE* bytes, int length,
                                                                                         uint64_t sector,
                                                                                         NTFSMFTRecordGroup* group,
                                                                                         NTFSRecordOutcome* outcome) {
  uint64_t number = kNTFSNoRecord;
  if (group) number = RecordNumberFromSector(sector, *group->pMFT, m_u64VolumeStart, m_bySectorsPerCluster);
  std::optional<NTFSFileRecordInfo> info(std::in_place);
  if (!info->ParseFromBuffer(bytes, length, sector)) return std::nullopt;
  // The volume's own files by their place in their MFT, else by the number the record
  // keeps; only a record that has neither (NTFS before 3.1, found outside any MFT) is
  // judged by its name.
  const uint64_t own = number != kNTFSNoRecord ? number : info->GetRecordNumber();
  if (own != kNTFSNoRecord ? own <= kNTFSLastMetafileRecord : IsMetafileFileRecord(bytes, length)) {
    *outcome = NTFSRecordOutcome::kPassedOver;
    return std::nullopt;
  }
  if (number != kNTFSNoRecord) info->SetRecordNumber(number);

  std::unique_ptr<NTFSExtensionRecordList> ext;
  if (group)
    ext = CollectExtensionRecords(bytes, length, sector, m_bySectorsPerCluster, m_u64VolumeStart, m_pDevice,
                                  group->pMFT->GetRuns(), group->pMFT->GetSectorsPerFileRecord());
  // Without its place in an MFT the record's number is unknown, and so are its extensions.
  CNTFSFileRecordSet set(bytes, length, sector, m_pDevice, ext.get(), number);
  uint64_t parent = kNTFSNoRecord;
  NTFSVolumeGeometry volume;
  volume.sectorsPerCluster = m_bySectorsPerCluster;
  // The volume's clusters as the scan best knows them: by its boot sector and its $Bitmap.
  const auto* partition = dynamic_cast<const CSearchedNTFSPartitionInfo*>(m_pPartition);
  if (partition && partition->i64TotalClusters != CSearchedNTFSPartitionInfo::kUnknown)
    volume.clusters = partition->i64TotalClusters;
  if (const uint64_t deviceSectors = m_pDevice->GetSectorCount(); m_bySectorsPerCluster && deviceSectors > m_u64VolumeStart)
    volume.deviceClusters = (deviceSectors - m_u64VolumeStart) / m_bySectorsPerCluster;
  if (group) volume.mftRuns = &group->pMFT->GetRuns();
  auto props = BuildNTFSFileProperties(sector, set, &parent, volume);
  if (!props) {
    *outcome = JudgeRecordWithoutFile(set);
    return std::nullopt;
  }
  FixNegativeFileSize(props.get(), m_bySectorsPerCluster);
  props->SetExtensionRecords(std::move(ext));
  info->SetProperties(std::move(props));
  if (parent != kNTFSNoRecord) info->SetParentRecordNumber(parent);
  return info;
}

CFileNode* CNTFSCompleteRecoveryTreeBuilder::AddRawFiles(CSearchedNTFSPartitionInfo& partition, CFileNode* root) {
  if (Cancelled(m_pCallback) || !m_pRawFiles) return nullptr;
  uint64_t clusters = partition.i64TotalClusters;
  if (clusters == CSearchedNTFSPartitionInfo::kUnknown) clusters = NTFSCandidateSectors(partition) / m_bySectorsPerCluster;
  // The count comes from a boot sector or a saved state, either of them damaged: no
  // carved file lies past the device's end, and a bitmap reaching there could ask for
  // more memory than exists. A device of unknown size (0) keeps the count.
  if (const uint64_t deviceSectors = m_pDevice->GetSectorCount(); deviceSectors != 0)
    clusters = std::min(clusters, deviceSectors > m_u64VolumeStart
                                      ? (deviceSectors - m_u64VolumeStart) / m_bySectorsPerCluster + 1
                                      : uint64_t{0});
  std::vector<bool> bits(clusters, false);
  NTFSClusterUseBitmapBuilder maker;
  std::unique_ptr<CClusterUseBitMap> bitmap(maker.BuildNTFSClusterUseBitmap(root, bits, clusters));
  CRAWFileTreeBuilder raw;
  return raw.Run(m_pDevice, m_pRawFiles->GetIterator(), bitmap.get(), m_pCallback, 0);
}
