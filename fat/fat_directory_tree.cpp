#include "fat/fat_directory_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <unordered_set>
#include <vector>

#include "devices/storage_device.h"
#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "fat/fat_table.h"
#include "fat/fat_tree_internal.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/worker.h"

using namespace fattree;

namespace {

// Folder data are read in runs of this many sectors.
constexpr uint32_t kRunSectors = 128;
// An unfinished long-name run this long or longer at the end of a read is no name.
constexpr uint32_t kMaxCarriedBytes = 1024;

// Moves every child of `from` to `to`, keeping their order.
void MoveChildren(CFileNode* from, CFileNode* to) {
  std::vector<CFileNode*> children;
  for (CFileNode* c = from->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) children.push_back(c);
  for (CFileNode* c : children) from->RemoveChild(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) to->AddChild(*it);
}

uint64_t FileTimeValue(IFileProperties* p) {
  FILETIME ft{};
  p->GetModificationTime(&ft);
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

uint32_t RootSectorsOf(const CFATDBR& dbr) {
  return dbr.GetFATType() == CFATDBR::kFAT32 ? 0 : uint32_t{dbr.GetRootEntryCount()} * 32 / kSectorSize;
}

}  // namespace

// ---- the walk ----

void CFATDirectoryTreeContext::SetWalk(IDIRBuildCallback* callback, IStorageDevice* device, const Layout& layout,
                                       int language) {
  m_pCallback = callback;
  m_pDevice = device;
  m_Layout = layout;
  m_iLanguage = language;
  m_iState = 0;
}

uint32_t CFATDirectoryTreeContext::SectorToCluster(uint64_t sector) const {
  return static_cast<uint32_t>((sector - m_Layout.dataStart) / m_dwSectorsPerCluster + 2);
}

uint64_t CFATDirectoryTreeContext::ClusterToSector(uint32_t cluster) const {
  return m_Layout.dataStart + uint64_t{cluster - 2} * m_dwSectorsPerCluster;
}

BOOL CFATDirectoryTreeContext::IsClusterStartSector(uint64_t sector) const {
  return (sector - m_Layout.dataStart) % m_dwSectorsPerCluster == 0 ? TRUE : FALSE;
}

CFileSystemNode* CFATDirectoryTreeContext::CreateRootNode(int partitionIndex) {
  static const char* const kTypeNames[] = {"FAT12", "FAT16", "FAT32"};
  const char* type = m_Layout.fatType >= 0 && m_Layout.fatType <= 2 ? kTypeNames[m_Layout.fatType] : "UNKNOWN";
  char name[51];
  std::snprintf(name, sizeof name, "%d %s", partitionIndex + 1, type);

  auto* props = new CFATFileProperties();
  props->SetName(name);
  props->SetAttributes(kFATAttrDirectory);
  props->SetFirstCluster(0);
  props->SetParentCluster(kFATNoCluster);
  if (m_Layout.hasRoot) {
    if (m_Layout.fatType == CFATDBR::kFAT32) {
      if (m_Layout.rootCluster >= 2 && m_dwSectorsPerCluster != 0) props->SetRootDirectorySector(ClusterToSector(m_Layout.rootCluster));
    } else if (m_Layout.rootSectors != 0) {
      props->SetRootDirectorySector(m_Layout.rootSector);
    }
  }
  CFileSystemNode* root = NewFileSystemNode();
  root->SetClusterGeometry(m_Layout.dataStart, static_cast<int>(m_dwSectorsPerCluster));
  root->SetFileSystemType(m_Layout.fatType);
  root->SetProperties(props);
  return root;
}

void CFATDirectoryTreeContext::RemoveFromQueue(CFileNode* node, FolderQueue& queue) {
  queue.erase(std::remove(queue.begin(), queue.end(), node), queue.end());
}

int CFATDirectoryTreeContext::CompareSameClusterFolders(IFileProperties* existing, IFileProperties* candidate) {
  const WORD s = existing->GetFileState();
  const WORD t = candidate->GetFileState();
  if (s & kFileStateTemp) return (t & kFileStateTemp) ? 0 : -1;
  if (s & kFileStateDeleted) {
    if (t & kFileStateTemp) return 1;
    if (t & kFileStateDeleted) {
      const uint64_t a = FileTimeValue(existing), b = FileTimeValue(candidate);
      return a > b ? 1 : (a == b ? 0 : -1);
    }
    return -1;
  }
  if (t & (kFileStateTemp | kFileStateDeleted)) return 1;
  ReleaseTrace("Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first cluster number!");
  return 0;
}

int CFATDirectoryTreeContext::ParseDirEntries(const BYTE* buffer, uint32_t length, CFileNode* folder,
                                              FolderQueue& queue, BOOL lostMode, int listAllFiles) {
  CFATFileProperties* folderProps = FATProperties(folder);
  if (folderProps == nullptr) return static_cast<int>(length);
  const uint32_t parentCluster = folderProps->GetFirstCluster();
  const bool parentDeleted = (folderProps->GetFileState() & kFileStateDeleted) != 0;
  const bool folderFreed = folderProps->IsContentFreed();
  const uint64_t clusterLimit = m_u64PartitionSectors;
  const uint64_t lastCluster = LastPartitionCluster();

  int64_t pending = -1;
  int dots = 0;
  bool endSeen = false;
  for (uint32_t o = 0; o + kFATDirEntrySize <= length; o += kFATDirEntrySize) {
    const BYTE* raw = buffer + o;
    CFATDirEntry e(raw);
    // A live entry read through its folder's chain whose name is sound is kept although
    // its stamps or reserved bits fail: a date that cannot be read shows as unknown, and
    // for a folder its whole subtree would go with it. Past the folder's end mark lies no
    // entry of it: what reads there is kept only when it passes the whole test.
    const bool live = raw[0] != kFATDeletedMark && !folderFreed;
    if (raw[0] == 0) endSeen = true;
    if (!e.IsValid(FALSE) && (lostMode || !live || endSeen || e.IsLongNameEntry() || e.IsVolumeLabel() ||
                              !HasValidShortNameChars(raw))) {
      pending = -1;
      if (lostMode) break;
      continue;
    }
    if (e.IsLongNameEntry()) {
      if (pending == -1) pending = o;
      continue;
    }
    if (e.IsVolumeLabel()) {
      if (!lostMode && m_pRoot != nullptr) m_pRoot->SetName(e.GetShortName(TRUE).c_str());
      pending = -1;
      continue;
    }
    if (raw[0] == '.') {
      pending = -1;
      if (dots >= 2) return -1;
      ++dots;
      continue;
    }
    const uint32_t c = e.GetFirstCluster();
    // The first clusters of live entries are learnt before any of them is left out (not
    // listed, or not of the types wanted): no other chain may run into them, and a cluster
    // two of them name is listed with both.
    const bool inVolume = c >= 2 && c <= lastCluster;
    if (live && inVolume) {
      // A loose piece of a folder may be a stale copy of entries read elsewhere.
      if (!lostMode) NoteNamedFirstCluster(c);
      if (e.GetSize() != 0 || e.IsDirectory()) NoteLiveFirstCluster(c);
    }
    // A live entry that says file, is empty and names a cluster that begins as a folder
    // does ("." naming it, then "..") is that folder, its folder bit lost. Asked before any
    // filter may pass the entry over: a filter that keeps folders keeps this one too.
    bool folderBitLost = false;
    if (live && !lostMode && !e.IsDirectory() && e.GetSize() == 0 && inVolume && c != parentCluster)
      folderBitLost = LooksLikeFolderStart(c);
    if (listAllFiles == 0 && !parentDeleted && !e.IsDirectory() && !folderBitLost && raw[0] != kFATDeletedMark) {
      pending = -1;
      continue;
    }
    if (live && !lostMode && e.IsDirectory() && (!inVolume || c == parentCluster)) {
      // A live folder whose entry names no cluster of its own: its content cannot be
      // found from here, and the user is told.
      ReleaseTrace("FAT: folder entry \"%s\" names cluster %u, which cannot be its own; its content is lost",
                   e.GetShortName(FALSE).c_str(), c);
      ++m_FolderLoss.unsoundChains;
      pending = -1;
      continue;
    }
    if (c > 2 && clusterLimit < (uint64_t{1} << 32) && clusterLimit < uint64_t{c - 2} * m_dwSectorsPerCluster &&
        (lostMode || !live)) {
      pending = -1;
      if (lostMode) break;
      continue;
    }
    // An entry naming its own folder's cluster would loop; an empty file names cluster
    // 0, which is also the root's, and is kept. A live file that names it is kept and
    // listed: the folder's clusters are shared.
    if (c == parentCluster && (c != 0 || e.IsDirectory()) && !live) {
      pending = -1;
      continue;
    }
    // The properties of a folder whose bit was lost are made with the bit back, so that the
    // chosen file types, which pass every folder, pass it too.
    const BYTE* run = pending != -1 ? buffer + pending : raw;
    const uint32_t runLength = pending != -1 ? static_cast<uint32_t>(o - pending + 32) : kFATDirEntrySize;
    std::vector<BYTE> mended;
    if (folderBitLost) {
      mended.assign(run, run + runLength);
      mended[runLength - kFATDirEntrySize + 11] |= kFATAttrDirectory;
      run = mended.data();
    }
    CFATFileProperties* props = CreateFATFilePropertiesFromEntries(run, runLength);
    pending = -1;
    if (props == nullptr) continue;
    if (folderBitLost) {
      ReleaseTrace("FAT: entry \"%s\" says file, but its cluster %u begins as a folder; it is read as one",
                   props->GetName(), c);
      props->SetAttributes(static_cast<WORD>(props->GetAttributes() | kFATAttrDirectory));
    }
    // Content is looked for among free clusters only when the entry itself is deleted or
    // a real folder above it was: a folder the builder made up is marked deleted too, and
    // so is everything below it, but the live files there still own their chains.
    const bool contentFreed = (props->GetFileState() & kFileStateDeleted) != 0 || folderProps->IsContentFreed();
    props->SetContentFreed(contentFreed);
    if (parentDeleted) props->SetFileState(kFileStateDeleted);
    props->SetParentCluster(parentCluster);
    props->SetFirstCluster(c);
    CFileNode* node = NewFileNode();
    node->SetProperties(props);

    if (props->GetAttributes() & kFATAttrDirectory) {
      DebugTrace("Find directory: %s at cluster :%x, parent :%x", props->GetName(), c, parentCluster);
      if (!contentFreed) NoteLiveFirstCluster(c);
      auto it = m_Folders.find(c);
      if (it != m_Folders.end() && live && !lostMode) {
        // Two live folders naming one cluster: one of them has lost its own content.
        CFATFileProperties* other = FATProperties(it->second);
        if (other != nullptr && !(other->GetFileState() & (kFileStateDeleted | kFileStateTemp)) &&
            !other->IsContentFreed() && it->second != m_pRoot) {
          ReleaseTrace("FAT: folders \"%s\" and \"%s\" both name cluster %u", props->GetName(), other->GetName(), c);
          ++m_FolderLoss.unsoundChains;
        }
      }
      if (it == m_Folders.end()) {
        m_Folders.emplace(c, node);
        queue.push_back(node);
        folder->AddChild(node);
        continue;
      }
      CFileNode* existing = it->second;
      int r = CompareSameClusterFolders(existing->GetProperties(), props);
      // Replacing the folder being read, or one above it, would hang the new folder
      // under the subtree it takes over and cut that subtree off the root.
      if (r < 0 && IsSelfOrAncestor(existing, folder)) r = 0;
      if (r >= 0) {
        DebugTrace("Discard a directory named %s, cur:%x, parent:%x", props->GetName(), c, parentCluster);
        DeleteFileTree(node);
        continue;
      }
      CFATFileProperties* old = FATProperties(existing);
      if (lostMode) {
        if (old) props->SetParentCluster(old->GetParentCluster());
        DebugTrace("Discard a directory named %s, cur: %x, parent:%x", existing->GetProperties()->GetName(), c,
                   old ? old->GetParentCluster() : 0);
        delete existing->GetProperties();
        existing->SetProperties(props);
        node->SetProperties(nullptr);
        DeleteFileTree(node);
        continue;
      }
      if (CFileNode* parent = existing->GetParent()) parent->RemoveChild(existing);
      MoveChildren(existing, node);
      it->second = node;
      RemoveFromQueue(existing, queue);
      DebugTrace("Discard a directory named %s, cur: %x, parent:%x", existing->GetProperties()->GetName(), c,
                 old ? old->GetParentCluster() : 0);
      DeleteFileTree(existing);
      queue.push_back(node);
      folder->AddChild(node);
      continue;
    }

    DebugTrace("Found a File %s!", props->GetName());
    if (!contentFreed && (props->GetSize() != 0 || inVolume)) {
      // Its chain is judged once the walk knows every live first cluster. A size with no
      // cluster of the volume to hold it, or a chain with no size, is listed.
      PendingFile waiting{props, c};
      const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
      if (!inVolume)
        waiting.damage = MetadataDamage::kOutsideVolume;
      else if (props->GetSize() == 0 || props->GetSize() > (lastCluster - 1) * clusterBytes)
        waiting.sizeFromChain = true;  // no size, or one the volume cannot hold
      AddPendingFile(waiting);
      folder->AddChild(node);
      continue;
    }
    if (contentFreed && props->GetSize() != 0 && c >= 2 && m_pFATTable != nullptr) {
      // Its guess waits until every live chain is known.
      AddPendingFile(PendingFile{props, c, node});
      folder->AddChild(node);
      continue;
    }
    bool unsoundChain = false;
    auto runs = BuildDataRunList(c, props->GetSize(), contentFreed ? TRUE : FALSE, &unsoundChain);
    if (!runs) {
      DebugTrace("Failed build Datarun list!");
      DeleteFileTree(node);
      continue;
    }
    props->SetDataRuns(std::move(runs));
    if (unsoundChain) props->SetMetadataDamage(MetadataDamage::kUnsoundChain);
    folder->AddChild(node);
  }
  if (pending != -1) {
    DebugTrace("Unporcessed long file name directory entry at %d", static_cast<int>(pending));
    return static_cast<int>(pending);
  }
  return static_cast<int>(length);
}

BOOL CFATDirectoryTreeContext::ReadFolderClusters(CFileNode* folder, uint32_t firstCluster, FolderQueue& queue,
                                                  BOOL isRoot, int listAllFiles) {
  if (m_dwSectorsPerCluster == 0 || m_pDevice == nullptr) return FALSE;
  // Cluster numbers past the last cluster of the volume name no data; they end a chain
  // the way its end mark does.
  const uint32_t lastCluster = GetLastCluster();
  // A folder's entry gives it no size: its chain is judged by its links alone, within
  // the volume's clusters, and read as far as it is sound (in the other copy where only
  // that one has it sound). Without a table that is its first cluster.
  // A deleted folder's chain was cleared when it was deleted: no copy knows its later
  // clusters, and asking the other one for it would read a table for nothing.
  const CFATFileProperties* folderProps = FATProperties(folder);
  const bool contentFreed = folderProps != nullptr && folderProps->IsContentFreed();
  ChainJudgement chain;
  IFATTable* chainTable = ChooseCopy(firstCluster, 0, !contentFreed, &chain);
  if (chainTable == nullptr && firstCluster >= 2 && firstCluster <= lastCluster)
    chain = ChainJudgement{1, firstCluster, false};
  if (!chain.sound && chain.soundClusters != 0)
    ReleaseTrace("FAT: the chain of folder \"%s\" from cluster %u is broken after %llu clusters; only those are read",
                 folder->GetProperties() ? folder->GetProperties()->GetName() : "", firstCluster,
                 static_cast<unsigned long long>(chain.soundClusters));
  auto entryOf = [&](uint32_t cluster) -> uint32_t { return chainTable ? chainTable->GetEntry(cluster) : 0; };
  const uint32_t maxRunClusters = std::max<uint32_t>(1, kRunSectors / m_dwSectorsPerCluster);
  std::vector<BYTE> buffer(uint64_t{maxRunClusters} * m_dwSectorsPerCluster * kSectorSize + kMaxCarriedBytes);
  uint32_t carried = 0;

  uint32_t cur = firstCluster;
  uint64_t left = chain.soundClusters;
  while (left != 0) {
    bool freedCut = false;
    const uint32_t runStart = cur;
    uint32_t last = cur, count = 1;
    --left;
    uint32_t next = left != 0 ? entryOf(last) : 0;
    while (count < maxRunClusters && left != 0 && next == last + 1) {
      last = next;
      ++count;
      --left;
      next = left != 0 ? entryOf(last) : 0;
    }

    if (CallIsCancelled(m_pCallback) == -1) {
      m_iState = 2;
      return FALSE;
    }

    const uint64_t sectors = uint64_t{count} * m_dwSectorsPerCluster;
    const uint64_t runSector = ClusterToSector(runStart);
    BYTE* data = buffer.data() + carried;
    std::memset(data, 0, sectors * kSectorSize);
    // Unreadable sectors are zeros: the entries in the sectors around them still count.
    const BOOL whole = m_pDevice->ReadSectors(data, runSector, sectors);

    if (m_VisitedClusters.count(runStart) != 0) return FALSE;  // a loop or a cross-link
    for (uint32_t k = 0; k < count; ++k) m_VisitedClusters.insert(runStart + k);

    const uint64_t lost = whole && !m_pDevice->IsKnownUnreadable(runSector, sectors)
                              ? 0
                              : CountUnreadableSectors(data, runSector, sectors);
    if (runStart == firstCluster) {
      if (isRoot) {
        if (IsDotEntry(data) || IsDotDotEntry(data + kFATDirEntrySize)) return FALSE;
      } else if (!IsDotEntry(data) || !IsDotDotEntry(data + kFATDirEntrySize) ||
                 (!contentFreed && !DotsName(data, firstCluster, folderProps))) {
        // The check keeps a deleted folder whose cluster now holds something else from
        // being read as entries. A first sector the device could not deliver says
        // nothing either way, and refusing the folder would lose every entry in its
        // other sectors and every folder below it.
        if (lost == 0 || !IsSectorUnreadable(runSector)) return FALSE;
        ++m_FolderLoss.foldersWithUnreadableStart;
        ReleaseTrace("FAT: the first sector %llu of folder \"%s\" cannot be read; its other sectors are read",
                     static_cast<unsigned long long>(runSector),
                     folder->GetProperties() ? folder->GetProperties()->GetName() : "");
      }
      // Counted once the cluster is known to be the folder's; a deleted folder's chain is
      // gone by design.
      if (!chain.sound && !contentFreed) ++m_FolderLoss.unsoundChains;
      m_FoldersRead.insert(firstCluster);
      if (m_bFollowFreedFolders && !isRoot && IsDotEntry(data))
        m_FolderStartParent.emplace(firstCluster, CFATDirEntry(data + kFATDirEntrySize).GetFirstCluster());
    }
    if (!contentFreed)
      for (uint32_t k = 0; k < count; ++k)
        if (uint64_t bit = uint64_t{runStart} + k - 2; bit < m_LiveFolderBits.size()) m_LiveFolderBits[bit] = true;
    m_FolderLoss.unreadableSectors += lost;

    if (left == 0) {
      const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
      const BYTE* tail = data + (uint64_t{count} - 1) * clusterBytes;
      bool endMark = false;
      for (uint64_t o = 0; o < clusterBytes && !endMark; o += kFATDirEntrySize) endMark = tail[o] == 0;
      // A last cluster with every slot used may be followed by more of the folder, cut
      // off by an end mark put in too soon: where the other copy links the folder on,
      // soundly, past the cluster read last, its further clusters are read through it.
      if (!endMark) left = ContinueInOtherCopy(firstCluster, chain, contentFreed, &chainTable, &next);
      // A deleted folder keeps no chain: a folder that grew after other files were written
      // goes on in clusters nothing leads to, and guessing them would read another's data
      // as its entries. What was read is kept, and the rest is said.
      if (!endMark && contentFreed && firstCluster != 0 && m_bFollowFreedFolders && m_pFATTable != nullptr) {
        freedCut = true;
      } else if (!endMark && contentFreed && firstCluster != 0) {
        ReleaseTrace("FAT: deleted folder \"%s\" from cluster %u is full to its last entry after %llu clusters; "
                     "its further clusters are not known",
                     folder->GetProperties() ? folder->GetProperties()->GetName() : "", firstCluster,
                     static_cast<unsigned long long>(chain.soundClusters));
        ++m_FolderLoss.cutDeletedFolders;
      }
    }
    const uint32_t length = static_cast<uint32_t>(sectors * kSectorSize) + carried;
    const int r = ParseDirEntries(buffer.data(), length, folder, queue, FALSE, listAllFiles);
    if (r == -1) {
      if (freedCut) ++m_FolderLoss.cutDeletedFolders;
      return TRUE;
    }
    const uint32_t rest = length - static_cast<uint32_t>(r);
    if (freedCut) {
      const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
      std::vector<BYTE> open;
      if (rest != 0 && rest < kMaxCarriedBytes) open.assign(buffer.data() + r, buffer.data() + length);
      NoteFreedFolderCut(folder, firstCluster, runStart + count - 1, data + (uint64_t{count} - 1) * clusterBytes,
                         std::move(open));
    }
    if (rest == 0 || rest >= kMaxCarriedBytes) {
      carried = 0;
    } else {
      DebugTrace("Found unproessed buffer, lengh:%d bytes", static_cast<int>(rest));
      std::memmove(buffer.data(), buffer.data() + r, rest);
      carried = rest;
    }
    cur = next;
  }
  return TRUE;
}

uint64_t CFATDirectoryTreeContext::ContinueInOtherCopy(uint32_t firstCluster, const ChainJudgement& chain,
                                                       bool contentFreed, IFATTable** chainTable, uint32_t* next) {
  if (!chain.sound || contentFreed || *chainTable == nullptr || *chainTable != m_pFATTable) return 0;
  IFATTable* other = m_pFATTable->GetOtherCopy();
  if (other == nullptr) return 0;
  const ChainJudgement there = JudgeChain(other, firstCluster, 0);
  if (!there.sound || there.soundClusters <= chain.soundClusters) return 0;
  // The other copy must lead through the clusters already read, in their order.
  uint32_t a = firstCluster, b = firstCluster;
  for (uint64_t k = 1; k < chain.soundClusters; ++k) {
    a = m_pFATTable->GetEntry(a);
    b = other->GetEntry(b);
    if (a != b) return 0;
  }
  ReleaseTrace("FAT: the chain of the folder from cluster %u ends after %llu clusters in one copy and goes on in "
               "the other; its further clusters are read through that one",
               firstCluster, static_cast<unsigned long long>(chain.soundClusters));
  *chainTable = other;
  *next = other->GetEntry(b);
  return there.soundClusters - chain.soundClusters;
}

bool CFATDirectoryTreeContext::DotsName(const BYTE* data, uint32_t first, const CFATFileProperties* folder) const {
  if (CFATDirEntry(data).GetFirstCluster() != first) return false;
  const uint32_t parent = folder != nullptr ? folder->GetParentCluster() : kFATNoCluster;
  if (parent == kFATNoCluster) return true;
  const uint32_t dotDot = CFATDirEntry(data + kFATDirEntrySize).GetFirstCluster();
  if (dotDot == parent) return true;
  // The root is named by 0; some writers give a FAT32 root's cluster instead.
  const uint32_t root = m_Layout.fatType == CFATDBR::kFAT32 ? m_Layout.rootCluster : 0;
  return root != 0 && ((parent == 0 && dotDot == root) || (parent == root && dotDot == 0));
}

bool CFATDirectoryTreeContext::LooksLikeFolderStart(uint32_t cluster) {
  if (m_pDevice == nullptr || m_dwSectorsPerCluster == 0) return false;
  BYTE sector[kSectorSize] = {};
  if (!m_pDevice->ReadSectors(sector, ClusterToSector(cluster), 1)) return false;
  return IsDotEntry(sector) && IsDotDotEntry(sector + kFATDirEntrySize) &&
         CFATDirEntry(sector).GetFirstCluster() == cluster;
}

void CFATDirectoryTreeContext::CountUnreadFolders() {
  for (const auto& [cluster, node] : m_Folders) {
    if (node == m_pRoot) continue;
    CFATFileProperties* p = FATProperties(node);
    if (p == nullptr || (p->GetFileState() & (kFileStateDeleted | kFileStateTemp)) || p->IsContentFreed()) continue;
    if (m_FoldersRead.count(cluster) != 0) continue;
    // Its cluster is no folder of its own (another's, a file's, one a chain ran into),
    // or the walk never came to it: what it held is missing.
    ReleaseTrace("FAT: folder \"%s\" at cluster %u could not be read as a folder; its content is lost", p->GetName(),
                 cluster);
    ++m_FolderLoss.unsoundChains;
  }
}

BOOL CFATDirectoryTreeContext::IsSectorUnreadable(uint64_t sector) {
  if (m_pDevice->IsKnownUnreadable(sector, 1)) return TRUE;
  BYTE probe[kSectorSize];
  return m_pDevice->ReadSectors(probe, sector, 1) ? FALSE : TRUE;
}

uint64_t CFATDirectoryTreeContext::CountUnreadableSectors(BYTE* data, uint64_t first, uint64_t count) {
  uint64_t lost = 0;
  // Only a sector that came back as zeros can be one that was lost. Read alone, it may
  // come back after all: a read that runs past the device's end fails as a whole, and
  // the sectors before the end hold entries.
  for (uint64_t i = 0; i < count; ++i) {
    BYTE* s = data + i * kSectorSize;
    if (!std::all_of(s, s + kSectorSize, [](BYTE b) { return b == 0; })) continue;
    if (!m_pDevice->IsKnownUnreadable(first + i, 1) && m_pDevice->ReadSectors(s, first + i, 1)) continue;
    std::memset(s, 0, kSectorSize);
    ++lost;
  }
  return lost;
}

BOOL CFATDirectoryTreeContext::ReadRootDirectory(CFileNode* root, FolderQueue& queue, int listAllFiles) {
  if (!m_Layout.hasRoot) return FALSE;
  if (m_Layout.fatType == CFATDBR::kFAT32) {
    const uint32_t first = m_Layout.rootCluster;
    if (first < 2 || first > LastPartitionCluster()) {
      // No other record says where the root lies: its files are lost, and the user is told.
      ReleaseTrace("FAT: the root folder's cluster %u lies outside the volume; its entries cannot be read", first);
      ++m_FolderLoss.unsoundChains;
      return FALSE;
    }
    NoteLiveFirstCluster(first);
    NoteNamedFirstCluster(first);
    const BOOL read = ReadFolderClusters(root, first, queue, TRUE, listAllFiles);
    // Read as the root, its cluster is no other folder's: an entry naming it is still
    // counted as a folder never read.
    if (m_FoldersRead.erase(first) == 0 && m_iState != 2) {
      ReleaseTrace("FAT: the root folder's cluster %u does not hold a root folder", first);
      ++m_FolderLoss.unsoundChains;
    }
    return read;
  }
  if (m_pDevice == nullptr || m_Layout.rootSectors == 0) return FALSE;
  // The size may come from a found or a restored record rather than a boot sector: it is
  // believed no further than 65,535 entries reach and the device holds, before any room
  // is made for it.
  constexpr uint32_t kMaxRootSectors = (0xFFFFu * 32 + kSectorSize - 1) / kSectorSize;
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  if (m_Layout.rootSectors > kMaxRootSectors) return FALSE;
  // Sectors past the device's end (an image cut short) are lost like unreadable ones.
  uint32_t inside = m_Layout.rootSectors;
  if (deviceSectors != 0)
    inside = m_Layout.rootSector >= deviceSectors
                 ? 0
                 : static_cast<uint32_t>(std::min<uint64_t>(inside, deviceSectors - m_Layout.rootSector));
  std::vector<BYTE> buffer(uint64_t{m_Layout.rootSectors} * kSectorSize);
  if (inside < m_Layout.rootSectors) {
    ReleaseTrace("FAT: %u sectors of the root folder lie past the device's end", m_Layout.rootSectors - inside);
    m_FolderLoss.unreadableSectors += m_Layout.rootSectors - inside;
  }
  // A root folder with unreadable sectors still lists the entries of the others.
  const BOOL whole = inside == 0 || m_pDevice->ReadSectors(buffer.data(), m_Layout.rootSector, inside);
  if (!whole || (inside != 0 && m_pDevice->IsKnownUnreadable(m_Layout.rootSector, inside))) {
    ReleaseTrace("FAT: the root folder could not be read whole");
    m_FolderLoss.unreadableSectors += CountUnreadableSectors(buffer.data(), m_Layout.rootSector, inside);
  }
  return ParseDirEntries(buffer.data(), static_cast<uint32_t>(buffer.size()), root, queue, FALSE, listAllFiles) != 0
             ? TRUE
             : FALSE;
}

CFileSystemNode* CFATDirectoryTreeContext::BuildFromRoot(int listAllFiles) {
  m_pRoot = CreateRootNode(0);
  CallSetPos(m_pCallback, 1);
  int highMark = 1;
  FolderQueue queue;
  if (ReadRootDirectory(m_pRoot, queue, listAllFiles)) {
    uint64_t processed = 1;
    while (!queue.empty()) {
      ++processed;
      const int percent = static_cast<int>(processed * 100 / (processed + queue.size()));
      if (percent > highMark) {
        highMark = percent;
        if (CallSetPos(m_pCallback, percent) == -1) {
          m_iState = 2;
          break;
        }
      }
      CFileNode* folder = queue.front();
      queue.pop_front();
      if (folder->GetFirstChild() != nullptr) continue;  // it took over another folder's children
      CFATFileProperties* props = FATProperties(folder);
      if (!ReadFolderClusters(folder, props ? props->GetFirstCluster() : 0, queue, FALSE, listAllFiles) &&
          m_iState == 2)
        break;
    }
    if (m_iState != 2) ReadFreedFoldersOn(queue, listAllFiles);
  }
  return FinishWalk();
}

CFileSystemNode* CFATDirectoryTreeContext::FinishWalk() {
  if (m_iState != 2) CountUnreadFolders();
  FinishPendingFiles();
  CFileSystemNode* root = m_pRoot;
  if (m_iState == 2) {
    DeleteTreeAndFolders(root);
    root = nullptr;
  }
  m_pRoot = nullptr;
  m_pLostFolders = nullptr;
  m_Folders.clear();
  m_FreedWalks.clear();
  return root;
}

void CFATDirectoryTreeContext::DeleteTreeAndFolders(CFileNode* root) {
  // Folders that never joined the tree may hold files and folders of their own, and
  // folders may sit in the map under a cluster their properties no longer name.
  std::vector<CFileNode*> roots{root};
  for (auto& [cluster, node] : m_Folders) roots.push_back(node);
  DeleteFileTrees(roots);
  m_Folders.clear();
}

// ---- the builder ----

CFATDirectoryTreeBuilder::CFATDirectoryTreeBuilder() : m_iLanguage(platform::IsGermanLanguage() ? 1 : 0) {}

CFileNode* CFATDirectoryTreeBuilder::RunQuickBuild(IDIRBuildCallback* callback, CFATSearchedPartitionInfo* partition,
                                                   IStorageDevice* volume, int listAllFiles) {
  return RunOnWorker([&] { return QuickBuild(callback, partition, volume, listAllFiles); });
}

CFileNode* CFATDirectoryTreeBuilder::RunOnWorker(const std::function<CFileNode*()>& job) {
  CFileNode* result = nullptr;
  platform::RunWorker("FAT tree build", [&] { result = job(); }, m_bDone);
  return result;
}

BOOL CFATDirectoryTreeBuilder::CheckDBRAndFAT(const BYTE* bootSector, uint64_t start, IStorageDevice* device) {
  if (bootSector == nullptr || device == nullptr) return FALSE;
  CFATDBR dbr(bootSector);
  if (!dbr.IsFAT()) return FALSE;
  const uint64_t total = dbr.GetTotalSectors();
  const uint64_t fats = uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  if (total < fats) return FALSE;
  // A data area that starts at or past the volume's end leaves no cluster to read.
  if (uint64_t{dbr.GetReservedSectors()} + fats + RootSectorsOf(dbr) >= total) return FALSE;
  BYTE sector[kSectorSize];
  const uint64_t fat1 = start + dbr.GetReservedSectors();
  if (device->ReadSectors(sector, fat1, 1) && IsFATStartSector(sector)) return TRUE;
  // With one copy, what follows it is the root folder or the data area: no second copy.
  if (dbr.GetFATCount() >= 2 && device->ReadSectors(sector, fat1 + dbr.GetSectorsPerFAT(), 1) &&
      IsFATStartSector(sector))
    return TRUE;
  return FALSE;
}

CFileNode* CFATDirectoryTreeBuilder::QuickBuild(IDIRBuildCallback* callback, CFATSearchedPartitionInfo* partition,
                                                IStorageDevice* device, int listAllFiles) {
  if (partition == nullptr || device == nullptr) return nullptr;
  const auto began = BeginBuild(callback);
  const uint64_t start = partition->GetPartitionStartSector();
  const uint32_t flags = partition->GetFlags();
  BYTE boot[kSectorSize] = {};
  // A volume of larger sectors is read through its boot sector described in 512-byte ones.
  auto readBoot = [&](uint64_t sector) {
    BYTE raw[kSectorSize];
    return device->ReadSectors(raw, sector, 1) && FATDBRIn512ByteSectors(raw, boot);
  };
  BOOL ok = FALSE;
  if ((flags & (kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagBootFAT32)) && readBoot(start))
    ok = CheckDBRAndFAT(boot, start, device);
  CallStep(callback, 30);
  if (!ok && (flags & kFATFlagBackupBootFAT32) && readBoot(start + 6))
    ok = CheckDBRAndFAT(boot, start, device);
  CallStep(callback, 30);
  if (!ok) {
    ReleaseTrace("Failed to read DBR information!");
    CallEnd(callback);
    return nullptr;
  }

  CFATDBR dbr(boot);
  const int type = dbr.GetFATType();
  const uint32_t spc = dbr.GetSectorsPerCluster();
  const uint64_t fatsEnd = start + dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  // The volume's clusters, which bound what a FAT12 copy's entries may name.
  const uint64_t dataOffset = fatsEnd - start + (type == CFATDBR::kFAT32 ? 0 : RootSectorsOf(dbr));
  const uint64_t clusters = dbr.GetTotalSectors() > dataOffset ? (dbr.GetTotalSectors() - dataOffset) / spc : 0;
  // With one copy, what follows it is the root folder or the data area: no second copy.
  const bool useFAT2 = (flags & kFATFlagUseFAT2) != 0 && dbr.GetFATCount() >= 2;
  std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(
      device, start + dbr.GetReservedSectors(), type, dbr.GetSectorsPerFAT(), (flags & kFATFlagUseFAT1) != 0,
      useFAT2, static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX))));
  if (CallEnd(callback) == -1) {
    ReleaseTrace("User abort searching!");
    return nullptr;
  }

  CFATDirectoryTreeContext::Layout layout;
  layout.fatType = type;
  layout.partitionStart = start;
  layout.hasRoot = TRUE;
  if (type == CFATDBR::kFAT32) {
    layout.dataStart = fatsEnd;
    layout.rootCluster = dbr.GetRootCluster();
    layout.rootSector = layout.dataStart + uint64_t{layout.rootCluster - 2} * spc;
  } else {
    layout.rootSector = fatsEnd;
    layout.rootSectors = RootSectorsOf(dbr);
    layout.dataStart = layout.rootSector + layout.rootSectors;
  }
  const uint64_t partitionSectors = dbr.GetTotalSectors();
  // CheckDBRAndFAT made sure the data area starts inside the volume.
  const uint64_t clusterBits =
      (ReadableVolumeEnd(device, start, partitionSectors, layout.dataStart) - layout.dataStart) / spc + 3;

  CFATDirectoryTreeContext context(table.get(), spc, partitionSectors, clusterBits);
  context.SetWalk(callback, device, layout, m_iLanguage);
  context.FollowFreedFolders(true);
  CallBegin(callback, m_iLanguage == 1 ? "Erstelle Verzeichnisse..." : "Building Directories...", 100);
  CFileNode* root = context.BuildFromRoot(listAllFiles);
  table.reset();
  NoteFolderLoss(context.GetFolderLoss());
  if (root != nullptr) {
    if (CallEnd(callback) == -1) {
      DeleteFileTree(root);
      return nullptr;
    }
    PruneEmptyDeletedFolders(root);
  }
  TraceBuildTime("Quick", began);
  return root;
}

std::chrono::steady_clock::time_point CFATDirectoryTreeBuilder::BeginBuild(IDIRBuildCallback* callback) const {
  const auto began = std::chrono::steady_clock::now();
  CallBegin(callback, m_iLanguage == 1 ? "Lese Partitionsparameter..." : "Reading partition parameters...", 100);
  return began;
}

void CFATDirectoryTreeBuilder::TraceBuildTime(const char* build, std::chrono::steady_clock::time_point began) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  ReleaseTrace("FAT %s Build directory tree used %d millseconds!", build, static_cast<int>(ms));
}

uint64_t CFATDirectoryTreeBuilder::ReadableVolumeEnd(IStorageDevice* device, uint64_t start, uint64_t sectors,
                                                     uint64_t dataStart) {
  uint64_t end = sectors > UINT64_MAX - start ? UINT64_MAX : start + sectors;
  if (const uint64_t deviceEnd = device->GetSectorCount(); deviceEnd != 0)
    end = std::min(end, std::max(deviceEnd, dataStart));
  return end;
}

void CFATDirectoryTreeBuilder::NoteFolderLoss(const CFATDirectoryTreeContext::FolderLoss& loss) {
  m_FolderLoss = loss;
  if (loss.unreadableSectors != 0)
    ReleaseTrace("FAT: %llu folder sectors could not be read (%llu of them the first sector of a folder); the entries "
                 "they held are lost",
                 static_cast<unsigned long long>(loss.unreadableSectors),
                 static_cast<unsigned long long>(loss.foldersWithUnreadableStart));
}

void CFATDirectoryTreeBuilder::PruneEmptyDeletedFolders(CFileNode* root) {
  std::deque<CFileNode*> queue;
  if (root) queue.push_back(root);
  while (!queue.empty()) {
    CFileNode* node = queue.front();
    queue.pop_front();
    IFileProperties* p = node->GetProperties();
    if (p == nullptr || !(p->GetAttributes() & kFATAttrDirectory)) continue;
    if (node != root && (p->GetFileState() & kFileStateDeleted) && node->GetFirstChild() == nullptr) {
      if (CFileNode* parent = node->GetParent()) parent->RemoveChild(node);
      DeleteFileTree(node);
      continue;
    }
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) queue.push_back(c);
  }
}
