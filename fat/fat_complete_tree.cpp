// The rebuild of a lost FAT volume from the directory sectors a whole-device scan kept:
// neither the root nor the chain of parent folders can be trusted, so every folder whose
// first sector was seen is read on its own and the folders are linked by their ".."
// entries afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "devices/storage_device.h"
#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "fat/fat_table.h"
#include "fat/fat_tree_internal.h"
#include "filetree/advance_settings.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/tree_deleter.h"
#include "platform/log.h"
#include "raw/raw_file_tree.h"

using namespace fattree;

namespace {

// Made-up folders are numbered on over the whole run of the program, so that the folders
// of two builds never share a name.
std::atomic<int> g_nextTempFolder{0};

// Progress of the repair pass is reported only once a few folders show its pace.
constexpr uint64_t kRepairReportAfter = 5;

CFATFileProperties* NewMadeUpFolder(const char* name, uint32_t firstCluster, uint32_t parentCluster) {
  auto* props = new CFATFileProperties();
  props->SetName(name);
  props->SetAttributes(kFATAttrDirectory);
  props->SetFileState(kFATFileStateMadeUp);
  props->SetFirstCluster(firstCluster);
  props->SetParentCluster(parentCluster);
  return props;
}

bool IsFolder(CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  return p != nullptr && (p->GetAttributes() & kFATAttrDirectory) != 0;
}

}  // namespace

CFileNode* CFATDirectoryTreeContext::CreateLostFoldersNode() {
  CFileNode* node = NewFileNode();
  node->SetProperties(NewMadeUpFolder("Lost Folders", kFATNoCluster, kFATNoCluster));
  return node;
}

CFileNode* CFATDirectoryTreeContext::CreateTempFolderNode(uint32_t firstCluster, uint32_t parentCluster) {
  char name[32];
  std::snprintf(name, sizeof name, "DIR%d", g_nextTempFolder.fetch_add(1));
  CFileNode* node = NewFileNode();
  node->SetProperties(NewMadeUpFolder(name, firstCluster, parentCluster));
  return node;
}

std::pair<DirSectorSet::const_iterator, DirSectorSet::const_iterator> CFATDirectoryTreeContext::RecordsInDataArea(
    const DirSectorSet& dirSectors) const {
  const uint64_t last = m_Layout.partitionStart + m_u64PartitionSectors;
  auto first = dirSectors.lower_bound(DirSectorRecord{m_Layout.dataStart, 0, 0});
  auto end = last < m_Layout.dataStart ? first : dirSectors.upper_bound(DirSectorRecord{last, 0, 0});
  return {first, end};
}

void CFATDirectoryTreeContext::LinkFolders(CFileNode*& lostFolders) {
  auto lost = [&]() -> CFileNode* {
    if (lostFolders == nullptr) {
      lostFolders = CreateLostFoldersNode();
      m_pRoot->AddChild(lostFolders);
    }
    return lostFolders;
  };
  for (auto& [cluster, folder] : m_Folders) {
    CallStep(m_pCallback, 1);
    if (folder == m_pRoot || folder->GetParent() != nullptr) continue;
    CFATFileProperties* props = FATProperties(folder);
    const uint32_t parentCluster = props ? props->GetParentCluster() : kFATNoCluster;
    CFileNode* parent = nullptr;
    if (parentCluster != kFATNoCluster) {
      auto it = m_Folders.find(parentCluster);
      if (it != m_Folders.end()) parent = it->second;
    }
    // A ".." naming the folder itself or one of its own subfolders would hang the folder
    // under itself and out of the tree; such a folder is as lost as one whose parent is
    // gone. A folder with no parent cluster at all would otherwise stay out of the tree.
    if (parent == nullptr || IsSelfOrAncestor(folder, parent)) parent = lost();
    parent->AddChild(folder);
  }
}

CFileSystemNode* CFATDirectoryTreeContext::BuildComplete(const DirSectorSet& dirSectors, int partitionIndex) {
  const bool german = m_iLanguage == 1;
  m_pRoot = CreateRootNode(partitionIndex);
  FolderQueue queue;
  if (m_Layout.hasRoot) ReadRootDirectory(m_pRoot, queue, 1);
  queue.clear();
  // ".." entries name the root by cluster 0. An entry of the root itself that claims
  // cluster 0 never takes the root's place: a live root beats every other folder.
  m_Folders[0] = m_pRoot;

  const auto [first, end] = RecordsInDataArea(dirSectors);
  const int total = static_cast<int>(std::min<size_t>(std::distance(first, end), INT32_MAX));
  CFileNode* lostFolders = nullptr;
  if (first != end && m_dwSectorsPerCluster != 0) {
    CallBegin(m_pCallback, german ? "Erstelle normale Daten..." : "Building normal files...", total);
    for (auto it = first; it != end; ++it) {
      CallStep(m_pCallback, 1);
      const DirSectorRecord& rec = *it;
      if (rec.dotCluster == DirSectorRecord::kNoCluster || !IsClusterStartSector(rec.sector)) continue;
      // Whole cluster numbers: a sector far past a small cluster must not wrap onto it.
      if ((rec.sector - m_Layout.dataStart) / m_dwSectorsPerCluster + 2 != rec.dotCluster) continue;
      DebugTrace("Build Cluster %d Sector %lld", static_cast<int>(rec.dotCluster), static_cast<long long>(rec.sector));
      CFileNode* node;
      auto found = m_Folders.find(rec.dotCluster);
      if (found != m_Folders.end()) {
        node = found->second;
      } else {
        node = CreateTempFolderNode(rec.dotCluster, rec.dotDotCluster);
        m_Folders.emplace(rec.dotCluster, node);
      }
      const BOOL ok = ReadFolderClusters(node, rec.dotCluster, queue, FALSE, 1);
      queue.clear();
      if (!ok && m_iState == 2) break;
    }
    CallEnd(m_pCallback);
  }

  if (m_iState != 2 && m_dwSectorsPerCluster != 0) ReadFoldersOfUnreadableStart(queue);

  if (m_iState != 2) {
    CallBegin(m_pCallback, german ? "Erstelle Layout..." : "Building layout...",
              static_cast<int>(std::min<size_t>(m_Folders.size(), INT32_MAX)));
    LinkFolders(lostFolders);
    CallEnd(m_pCallback);
    if (lostFolders == nullptr) {
      lostFolders = CreateLostFoldersNode();
      m_pRoot->AddChild(lostFolders);
    }
    BuildLostFiles(lostFolders, dirSectors, total);
  }

  if (m_iState != 2) {
    CallBegin(m_pCallback, german ? "Ordner reparieren..." : "Fixing directories...", 100);
    std::deque<CFileNode*> folders{m_pRoot};
    uint64_t processed = 0;
    int highMark = 0;
    while (!folders.empty()) {
      CFileNode* folder = folders.front();
      folders.pop_front();
      ReplaceTempFolders(folder);
      for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        if (IsFolder(c)) folders.push_back(c);
      if (++processed > kRepairReportAfter) {
        const int percent = static_cast<int>(processed * 100 / (processed + folders.size()));
        if (percent > highMark) {
          highMark = percent;
          if (CallSetPos(m_pCallback, percent) == -1) {
            m_iState = 2;
            break;
          }
        }
      }
    }
    CallEnd(m_pCallback);
  }

  return FinishWalk();
}

void CFATDirectoryTreeContext::ReadFoldersOfUnreadableStart(FolderQueue& queue) {
  // A folder whose first sector the device cannot deliver left the scan no record to
  // build it from, yet its entry names it: it is read from that entry as the quick build
  // reads it, its lost sector counted and its other clusters read, so that its files do
  // not vanish unsaid. Folders met there may be such folders in turn.
  const uint32_t lastCluster = GetLastCluster();
  for (bool more = true; more && m_iState != 2;) {
    more = false;
    std::vector<std::pair<uint32_t, CFileNode*>> pending;
    for (const auto& [cluster, node] : m_Folders)
      if (node != m_pRoot && cluster >= 2 && cluster <= lastCluster && m_VisitedClusters.count(cluster) == 0 &&
          IsSectorUnreadable(ClusterToSector(cluster)))
        pending.emplace_back(cluster, node);
    for (const auto& [cluster, node] : pending) {
      if (m_VisitedClusters.count(cluster) != 0) continue;
      more = true;
      const BOOL ok = ReadFolderClusters(node, cluster, queue, FALSE, 1);
      queue.clear();
      if (!ok && m_iState == 2) return;
      // A folder refused before any cluster was read is not tried again.
      m_VisitedClusters.insert(cluster);
    }
  }
}

int CFATDirectoryTreeContext::BuildLostFiles(CFileNode* lostFolders, const DirSectorSet& dirSectors, int total) {
  const auto [first, end] = RecordsInDataArea(dirSectors);
  if (first == end || m_dwSectorsPerCluster == 0 || m_pDevice == nullptr) return 0;
  CallBegin(m_pCallback, m_iLanguage == 1 ? "Erstelle verlorene Daten..." : "Building lost files...", total);
  std::vector<BYTE> buffer(uint64_t{m_dwSectorsPerCluster} * kSectorSize);
  FolderQueue queue;
  for (auto it = first; it != end; ++it) {
    CallStep(m_pCallback, 1);
    const DirSectorRecord& rec = *it;
    if (rec.dotCluster != DirSectorRecord::kNoCluster || !IsClusterStartSector(rec.sector)) continue;
    const uint64_t cluster = (rec.sector - m_Layout.dataStart) / m_dwSectorsPerCluster + 2;
    if (cluster > UINT32_MAX || m_VisitedClusters.count(static_cast<uint32_t>(cluster)) != 0) continue;
    CallIsCancelled(m_pCallback);
    std::fill(buffer.begin(), buffer.end(), BYTE{0});
    m_pDevice->ReadSectors(buffer.data(), rec.sector, m_dwSectorsPerCluster);  // unreadable sectors: zeros
    DebugTrace("Build Lost Cluster %d Sector %lld", static_cast<int>(cluster), static_cast<long long>(rec.sector));
    CFileNode* folder = CreateTempFolderNode(kFATNoCluster, kFATNoCluster);
    lostFolders->AddChild(folder);
    ParseDirEntries(buffer.data(), static_cast<uint32_t>(buffer.size()), folder, queue, TRUE, 1);
    queue.clear();
  }
  CallEnd(m_pCallback);
  return 1;
}

BOOL CFATDirectoryTreeContext::ReplaceTempFolders(CFileNode* folder) {
  if (folder->GetFirstChild() == nullptr) return FALSE;
  std::vector<CFileNode*> madeUp, emptyDeleted;
  for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    CFATFileProperties* p = FATProperties(c);
    if (p == nullptr || !(p->GetAttributes() & kFATAttrDirectory)) continue;
    if (p->GetFileState() & kFileStateTemp) {
      // "Lost Folders" and loose pieces were read from no known cluster.
      if (p->GetFirstCluster() != kFATNoCluster) madeUp.push_back(c);
    } else if ((p->GetFileState() & kFileStateDeleted) && c->GetFirstChild() == nullptr) {
      emptyDeleted.push_back(c);
    }
  }
  for (CFileNode* d : emptyDeleted) {
    CFATFileProperties* dp = FATProperties(d);
    auto t = std::find_if(madeUp.begin(), madeUp.end(), [&](CFileNode* n) {
      return (FATProperties(n)->GetFirstCluster() & 0xFFFF) == dp->GetFirstCluster();
    });
    if (t == madeUp.end()) continue;
    CFileNode* tn = *t;
    CFATFileProperties* tp = FATProperties(tn);
    ReleaseTrace("Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!", tp->GetName(),
                 tp->GetFirstCluster(), dp->GetName(), dp->GetFirstCluster());
    dp->SetFirstCluster(tp->GetFirstCluster());
    tn->SetProperties(dp);
    d->SetProperties(tp);
    madeUp.erase(t);
  }
  return TRUE;
}

// ---- the builder ----

CFileNode* CFATDirectoryTreeBuilder::RunCompleteBuild(IDIRBuildCallback* callback, const DirSectorSet& dirSectors,
                                                      CFATSearchedPartitionInfo* partition,
                                                      CRawFileInfoList* rawFiles, IStorageDevice* device,
                                                      int partitionIndex) {
  return RunOnWorker(
      [&] { return CompleteBuild(callback, dirSectors, partition, rawFiles, device, partitionIndex); });
}

CFileNode* CFATDirectoryTreeBuilder::CompleteBuild(IDIRBuildCallback* callback, const DirSectorSet& dirSectors,
                                                   CFATSearchedPartitionInfo* partition, CRawFileInfoList* rawFiles,
                                                   IStorageDevice* device, int partitionIndex) {
  if (partition == nullptr || device == nullptr) return nullptr;
  const auto began = BeginBuild(callback);
  const uint64_t start = partition->GetPartitionStartSector();
  const uint32_t flags = partition->GetFlags();
  const int type = static_cast<int>(partition->dwFileSystemType);
  const uint32_t spc = partition->bySectorsPerCluster;
  const uint64_t fat1 = start + partition->GetReservedSectors();
  // A candidate the scan made only after it had passed the FAT's first sectors (a volume whose
  // boot sector is gone is known from its folders) never saw them: its copies are still
  // looked for where its layout puts them, and taken only when they pass the table's own
  // tests. Without them every file longer than a cluster would be a guess.
  const bool fatSeen = (flags & (kFATFlagFAT1Seen | kFATFlagFAT2Seen)) != 0;
  const CAdvanceSettings* settings = GetAdvanceSettings();
  const bool useFAT1 = fatSeen ? (flags & kFATFlagUseFAT1) != 0 : settings->bUseFirstFATCopy != FALSE;
  // A volume of one copy has its root folder or data where a second copy would be.
  const bool useFAT2 = partition->GetFATCopyCount() >= 2 &&
                       (fatSeen ? (flags & kFATFlagUseFAT2) != 0 : settings->bUseSecondFATCopy != FALSE);
  // The volume's clusters, which bound what a FAT12 copy's entries may name.
  const uint64_t volumeEnd = start + partition->GetSectorCount();
  const uint64_t dataStart = partition->i64DataAreaStartSector;
  const uint64_t clusters = spc != 0 && volumeEnd > dataStart ? (volumeEnd - dataStart) / spc : 0;
  std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(device, fat1, type, partition->GetSectorsPerFat(),
                                                              useFAT1, useFAT2,
                                                              static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX))));
  CallStep(callback, 50);

  CFATDirectoryTreeContext::Layout layout;
  layout.fatType = type;
  layout.partitionStart = start;
  layout.dataStart = partition->i64DataAreaStartSector;
  constexpr uint32_t kBootSectorSeen = kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagBootFAT32 |
                                       kFATFlagBackupBootFAT32;
  if (flags & kBootSectorSeen) {
    layout.hasRoot = TRUE;
    if (type == CFATDBR::kFAT32) {
      layout.rootCluster = partition->GetRootDirInfo();
    } else {
      // The root folder ends where the data area starts, whatever the count of copies.
      layout.rootSectors = partition->GetRootDirInfo();
      layout.rootSector = layout.dataStart >= layout.rootSectors ? layout.dataStart - layout.rootSectors : 0;
    }
  }
  CallEnd(callback);

  const uint64_t partitionSectors = partition->GetSectorCount();
  const uint64_t end = ReadableVolumeEnd(device, start, partitionSectors, layout.dataStart);
  const uint64_t clusterBits = spc != 0 && end > layout.dataStart ? (end - layout.dataStart) / spc + 3 : 3;
  CFATDirectoryTreeContext context(table.get(), spc, partitionSectors, clusterBits);
  context.SetWalk(callback, device, layout, m_iLanguage);
  CFileNode* root = context.BuildComplete(dirSectors, partitionIndex);
  NoteFolderLoss(context.GetFolderLoss());
  // The full scan keeps every folder sector it met: the further clusters of a deleted folder
  // come back below the lost folders, and nothing of them is missing.
  m_FolderLoss.cutDeletedFolders = 0;

  if (root != nullptr) {
    // Carved files join the tree, leaving out those that start inside clusters the
    // rebuilt live files use.
    if (rawFiles != nullptr) {
      ClusterUseBitMapInfo used;
      used.pBits = &context.GetClusterBitmap();
      used.u64FirstSector = layout.dataStart;
      used.dwSectorsPerBit = spc;
      used.u64BitCount = spc != 0 && end > layout.dataStart ? (end - layout.dataStart) / spc : 0;
      CClusterUseBitMap usedClusters(used);
      CRAWFileTreeBuilder raw;
      if (CFileNode* rawRoot = raw.Run(device, rawFiles->GetIterator(), &usedClusters, callback, 0))
        root->AddChild(rawRoot);
    }
    if (CallIsCancelled(callback) != -1) PruneEmptyDeletedFolders(root);
    if (CallIsCancelled(callback) == -1) {
      DeleteFileTree(root);
      root = nullptr;
    }
  }
  table.reset();
  TraceBuildTime("Complete", began);
  return root;
}
