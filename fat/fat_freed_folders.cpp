// A deleted folder read past its first cluster. Deleting a folder frees its chain, so its
// entry leads to its first cluster only; a folder that grew while files were copied into it
// goes on in clusters that nothing leads to, usually after the data of its own files. They
// are looked for once for all such folders: one pass upward over the clusters that no chain
// and no deleted file's guess holds, where a cluster that reads as a piece of a directory is
// given to the folder the disk says it belongs to, or to the lost folders where it cannot
// tell, never to a wrong folder.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <queue>
#include <set>
#include <unordered_set>
#include <vector>

#include "devices/storage_device.h"
#include "fat/fat_data_runs.h"
#include "fat/fat_dbr.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_table.h"
#include "fat/fat_tree_internal.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "platform/endian.h"
#include "platform/log.h"

using namespace fattree;

namespace {

// No FAT folder holds more entries than this.
constexpr uint64_t kMaxFolderBytes = uint64_t{65536} * kFATDirEntrySize;
// Clusters of this size or smaller are read whole and many at a time; of larger ones the
// first sector tells whether the rest is wanted.
constexpr uint32_t kWholeClusterSectors = 16;
constexpr uint32_t kReadAheadSectors = 256;
// Passes again for folders met behind a pass (found in a piece after their own further
// clusters); a bound for damaged volumes whose folders keep leading backwards.
constexpr int kMaxSweeps = 8;
// How often the pass asks whether the user cancelled.
constexpr uint32_t kCancelCheckClusters = 4096;

uint8_t ShortNameChecksum(const BYTE* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool IsLongName(const BYTE* e) { return e[11] == kFATAttrLongName; }

// Whether a sector's entries read as a piece of a directory in the middle of one: entries that
// pass the entry checks and the fields a writer leaves clear, up to its end or an end mark,
// with at least one short entry. `lastCluster` bounds the first clusters they may name.
enum class PieceKind { kNone, kFolderStart, kPiece };

PieceKind ClassifySector(const BYTE* s, uint32_t lastCluster, uint64_t volumeBytes) {
  if (IsDotEntry(s) && IsDotDotEntry(s + kFATDirEntrySize)) return PieceKind::kFolderStart;
  int shorts = 0, longs = 0;
  for (uint32_t o = 0; o < kSectorSize; o += kFATDirEntrySize) {
    const BYTE* e = s + o;
    if (e[0] == 0) {
      // An end mark: what follows must be unused too.
      if (!std::all_of(e, s + kSectorSize, [](BYTE b) { return b == 0; })) return PieceKind::kNone;
      break;
    }
    CFATDirEntry entry(e);
    if (!entry.IsValid(FALSE) || e[0] == '.') return PieceKind::kNone;
    if (IsLongName(e)) {
      // A long-name entry names no cluster and has no type.
      if (platform::LoadLE16(e + 26) != 0 || e[12] != 0) return PieceKind::kNone;
      ++longs;
      continue;
    }
    const BYTE attr = e[11];
    if ((attr & 0xC0) != 0 || (attr & kFATAttrVolumeLabel) != 0) return PieceKind::kNone;
    if ((e[12] & ~0x18) != 0) return PieceKind::kNone;  // only the case bits
    // Writers store short names in capitals (the case bits tell small letters) and stamp every
    // entry they write: a file's bytes that pass the other tests (eleven letters and a zero)
    // fail these.
    if (std::any_of(e, e + 11, [](BYTE b) { return b >= 'a' && b <= 'z'; })) return PieceKind::kNone;
    const uint16_t date = platform::LoadLE16(e + 0x18);
    const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
    if (month < 1 || month > 12 || day == 0) return PieceKind::kNone;
    const uint32_t c = entry.GetFirstCluster();
    const uint32_t size = entry.GetSize();
    if (c > lastCluster || c == 1) return PieceKind::kNone;
    if (entry.IsDirectory() ? (size != 0 || c < 2) : (size != 0 && (c < 2 || size > volumeBytes)))
      return PieceKind::kNone;
    ++shorts;
  }
  // A long name's entries may fill a whole sector.
  return shorts != 0 || longs == static_cast<int>(kFATEntriesPerSector) ? PieceKind::kPiece : PieceKind::kNone;
}

// The short name's first letter as a writer makes it from the long name's first character,
// when that tells it; 0 otherwise.
BYTE ShortFirstLetterOf(uint16_t unit) {
  if (unit >= 0x80 || unit <= 0x20 || unit == '.') return 0;
  return static_cast<BYTE>(std::toupper(static_cast<int>(unit)));
}

// How a piece's first entries fit the long-name run a folder's last cluster left open.
enum class RunFit { kUnknown, kFits, kBreaks };

RunFit FitOfOpenRun(const std::vector<BYTE>& carried, const BYTE* piece) {
  const bool open = carried.size() >= kFATDirEntrySize && IsLongName(carried.data());
  if (IsLongName(piece)) {
    // Parts of one name carry the same checksum of its short name.
    if (!open) return RunFit::kUnknown;
    return piece[13] == carried[13] ? RunFit::kFits : RunFit::kBreaks;
  }
  if (!open) return RunFit::kUnknown;
  // The piece starts with a short entry: the name the run began must end here.
  BYTE name[11];
  std::memcpy(name, piece, 11);
  if (name[0] == kFATDeletedMark) {
    // A deleted entry lost its first letter; the run's part 1 (its last entry) begins the name.
    const BYTE* part1 = carried.data() + carried.size() - kFATDirEntrySize;
    name[0] = ShortFirstLetterOf(platform::LoadLE16(part1 + 1));
    if (name[0] == 0) return RunFit::kUnknown;
    return ShortNameChecksum(name) == carried[13] ? RunFit::kFits : RunFit::kUnknown;
  }
  return ShortNameChecksum(name) == carried[13] ? RunFit::kFits : RunFit::kBreaks;
}

// The largest first cluster the short entries of `data` name, within the volume.
uint32_t NamedMax(const BYTE* data, uint64_t bytes, uint32_t lastCluster) {
  uint32_t max = 0;
  for (uint64_t o = 0; o + kFATDirEntrySize <= bytes; o += kFATDirEntrySize) {
    const BYTE* e = data + o;
    if (e[0] == 0) break;
    if (IsLongName(e) || e[0] == '.') continue;
    const uint32_t c = CFATDirEntry(e).GetFirstCluster();
    if (c <= lastCluster) max = std::max(max, c);
  }
  return max;
}

bool HasEndMark(const BYTE* data, uint64_t bytes) {
  for (uint64_t o = 0; o + kFATDirEntrySize <= bytes; o += kFATDirEntrySize)
    if (data[o] == 0) return true;
  return false;
}

}  // namespace

void CFATDirectoryTreeContext::NoteFreedFolderCut(CFileNode* folder, uint32_t first, uint32_t last, const BYTE* data,
                                                  std::vector<BYTE> carried) {
  FreedFolderWalk walk;
  walk.folder = folder;
  walk.first = first;
  walk.last = last;
  walk.carried = std::move(carried);
  walk.namedMax = NamedMax(data, uint64_t{m_dwSectorsPerCluster} * kSectorSize, GetLastCluster());
  walk.clusters = uint64_t{last} - first + 1;
  m_FreedWalks.push_back(std::move(walk));
}

void CFATDirectoryTreeContext::EndFreedWalk(FreedFolderWalk& walk, bool inPart, const char* why) {
  if (!walk.open) return;
  walk.open = false;
  walk.swept = true;
  if (!inPart && !walk.inPart) return;
  IFileProperties* p = walk.folder->GetProperties();
  ReleaseTrace("FAT: deleted folder \"%s\" from cluster %u was read as far as cluster %u (%llu clusters); %s",
               p ? p->GetName() : "", walk.first, walk.last, static_cast<unsigned long long>(walk.clusters), why);
  ++m_FolderLoss.cutDeletedFolders;
}

void CFATDirectoryTreeContext::DrainFolderQueue(FolderQueue& queue, int listAllFiles) {
  while (!queue.empty() && m_iState != 2) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    if (folder->GetFirstChild() != nullptr) continue;  // it took over another folder's children
    CFATFileProperties* props = FATProperties(folder);
    ReadFolderClusters(folder, props ? props->GetFirstCluster() : 0, queue, FALSE, listAllFiles);
  }
}

uint32_t CFATDirectoryTreeContext::ReadDotDotOf(uint32_t cluster) {
  BYTE sector[kSectorSize] = {};
  if (cluster < 2 || cluster > GetLastCluster() || !m_pDevice->ReadSectors(sector, ClusterToSector(cluster), 1))
    return kFATNoCluster;
  if (!IsDotEntry(sector) || !IsDotDotEntry(sector + kFATDirEntrySize) ||
      CFATDirEntry(sector).GetFirstCluster() != cluster)
    return kFATNoCluster;
  return CFATDirEntry(sector + kFATDirEntrySize).GetFirstCluster();
}

void CFATDirectoryTreeContext::ReadFreedFoldersOn(FolderQueue& queue, int listAllFiles) {
  if (m_FreedWalks.empty() || m_pFATTable == nullptr || m_pDevice == nullptr || m_dwSectorsPerCluster == 0) return;
  // Every live chain is known now: the live files' runs are laid, and the deleted files'
  // guesses, which the pass must not take for a folder's clusters.
  m_GuessedBits.assign(m_ClusterBits.size(), false);
  FinishPendingFiles();
  if (m_iState == 2) return;
  // A folder whose first cluster a chain holds again was overwritten: what it read is not its
  // own, and nothing of it is looked for.
  for (FreedFolderWalk& walk : m_FreedWalks)
    if (m_pFATTable->GetEntry(walk.first) != 0 || IsHeldLive(walk.first))
      EndFreedWalk(walk, true, "its first cluster belongs to a live file now");

  std::set<uint32_t> deferred;
  for (int round = 0; round < kMaxSweeps && m_iState != 2; ++round) {
    uint64_t from = UINT64_MAX;
    for (const FreedFolderWalk& walk : m_FreedWalks)
      if (walk.open && !walk.swept) from = std::min<uint64_t>(from, walk.last);
    if (from == UINT64_MAX) break;
    SweepFreedClusters(static_cast<uint32_t>(from) + 1, queue, listAllFiles, deferred);
  }
  if (m_iState == 2) return;
  for (FreedFolderWalk& walk : m_FreedWalks) EndFreedWalk(walk, true, "its further clusters were not found");
  // Pieces no folder could take: their entries are kept under the lost folders.
  for (uint32_t cluster : deferred) {
    if (m_VisitedClusters.count(cluster) != 0) continue;
    std::vector<BYTE> data(uint64_t{m_dwSectorsPerCluster} * kSectorSize);
    m_pDevice->ReadSectors(data.data(), ClusterToSector(cluster), m_dwSectorsPerCluster);
    AddPieceToLostFolders(cluster, data.data(), queue, listAllFiles);
  }
  DrainFolderQueue(queue, listAllFiles);
  // Folders met in those pieces leave no walk open: what they lead to is counted.
  for (FreedFolderWalk& walk : m_FreedWalks) EndFreedWalk(walk, true, "its further clusters were not found");
  FinishPendingFiles();
}

void CFATDirectoryTreeContext::SweepFreedClusters(uint32_t from, FolderQueue& queue, int listAllFiles,
                                                  std::set<uint32_t>& deferred) {
  const uint32_t lastCluster = GetLastCluster();
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  const uint64_t volumeBytes = m_u64PartitionSectors * kSectorSize;
  // Walks wait until the pass is past their last cluster; those noted behind it wait for the
  // next pass.
  auto later = [&](size_t a, size_t b) { return m_FreedWalks[a].last > m_FreedWalks[b].last; };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> waiting(later);
  size_t known = 0;
  auto takeNewWalks = [&](uint32_t pos) {
    for (; known < m_FreedWalks.size(); ++known) {
      FreedFolderWalk& walk = m_FreedWalks[known];
      if (walk.open && !walk.swept && walk.last >= pos - 1) waiting.push(known);
    }
  };
  takeNewWalks(from);
  std::vector<size_t> active;
  uint64_t used = 0;  // clusters a chain holds, passed while a walk was active

  // Reading ahead: whole clusters where they are small, else first sectors.
  const bool whole = m_dwSectorsPerCluster <= kWholeClusterSectors;
  const uint32_t windowClusters = whole ? std::max<uint32_t>(1, kReadAheadSectors / m_dwSectorsPerCluster) : 1;
  std::vector<BYTE> window(whole ? uint64_t{windowClusters} * clusterBytes : kSectorSize);
  std::vector<BYTE> cluster(clusterBytes);
  uint64_t windowStart = 0, windowCount = 0;
  auto firstSectorOf = [&](uint32_t c) -> const BYTE* {
    if (!whole) {
      std::memset(window.data(), 0, kSectorSize);
      m_pDevice->ReadSectors(window.data(), ClusterToSector(c), 1);
      return window.data();
    }
    if (c < windowStart || c >= windowStart + windowCount) {
      windowStart = c;
      windowCount = std::min<uint64_t>(windowClusters, uint64_t{lastCluster} - c + 1);
      std::memset(window.data(), 0, window.size());
      // Unreadable sectors are zeros, which read as no piece.
      m_pDevice->ReadSectors(window.data(), ClusterToSector(c), windowCount * m_dwSectorsPerCluster);
    }
    return window.data() + (c - windowStart) * clusterBytes;
  };
  auto wholeClusterOf = [&](uint32_t c, const BYTE* first) -> const BYTE* {
    if (whole) return first;
    std::memset(cluster.data(), 0, cluster.size());
    m_pDevice->ReadSectors(cluster.data(), ClusterToSector(c), m_dwSectorsPerCluster);
    return cluster.data();
  };
  // A folder begins at `start`: the walks it is no subfolder of, and whose entries were all
  // written before it, end there, as their folders' further clusters would have been written
  // before it too. A folder made beside one still being filled is no end of that one.
  auto folderStart = [&](uint32_t start, uint32_t parent) {
    for (size_t i : active) {
      FreedFolderWalk& walk = m_FreedWalks[i];
      if (walk.open && walk.first != parent && walk.namedMax < start)
        EndFreedWalk(walk, true, "another folder begins after it");
    }
    active.erase(std::remove_if(active.begin(), active.end(), [&](size_t i) { return !m_FreedWalks[i].open; }),
                 active.end());
  };

  uint32_t sinceCheck = 0;
  for (uint64_t pos = from; pos <= lastCluster && m_iState != 2; ++pos) {
    const auto c = static_cast<uint32_t>(pos);
    while (!waiting.empty() && m_FreedWalks[waiting.top()].last < c) {
      const size_t i = waiting.top();
      waiting.pop();
      if (!m_FreedWalks[i].open) continue;
      m_FreedWalks[i].usedAtLast = used;
      active.push_back(i);
    }
    if (active.empty()) {
      if (waiting.empty()) break;
      // Nothing walks here: on to where the next folder's clusters end.
      pos = m_FreedWalks[waiting.top()].last;
      continue;
    }
    if (++sinceCheck >= kCancelCheckClusters) {
      sinceCheck = 0;
      if (CallIsCancelled(m_pCallback) == -1) {
        m_iState = 2;
        return;
      }
    }
    const uint32_t entry = m_pFATTable->GetEntry(c);
    const bool visited = m_VisitedClusters.count(c) != 0;
    if (entry != 0 || visited || IsHeldLive(c)) {
      if (const auto start = m_FolderStartParent.find(c); start != m_FolderStartParent.end()) {
        folderStart(c, start->second);
      } else if (entry != 0 && !visited) {
        ++used;  // a chain's, or marked bad since
      }
      continue;
    }
    if (c - 2 < m_GuessedBits.size() && m_GuessedBits[c - 2]) continue;

    const BYTE* first = firstSectorOf(c);
    const PieceKind kind = ClassifySector(first, lastCluster, volumeBytes);
    if (kind == PieceKind::kNone) continue;
    if (kind == PieceKind::kFolderStart) {
      if (CFATDirEntry(first).GetFirstCluster() == c)
        folderStart(c, CFATDirEntry(first + kFATDirEntrySize).GetFirstCluster());
      continue;
    }
    const BYTE* data = wholeClusterOf(c, first);
    const int owner = ChoosePieceOwner(c, data, active);
    if (owner == -2) {
      deferred.insert(c);
      continue;
    }
    // Reading the folders its entries name may reuse the buffers the pass reads into.
    std::vector<BYTE> copy(data, data + clusterBytes);
    if (owner == -1) {
      AddPieceToLostFolders(c, copy.data(), queue, listAllFiles);
    } else {
      FreedFolderWalk& walk = m_FreedWalks[static_cast<size_t>(owner)];
      // A cluster a chain holds between two of its clusters may have held one more of them.
      if (used != walk.usedAtLast) walk.inPart = true;
      AddPieceToWalk(walk, c, copy.data(), queue, listAllFiles);
      walk.usedAtLast = used;
    }
    // The folders its entries name are read now, their walks noted, and the files' guesses
    // laid before the pass goes over their clusters.
    DrainFolderQueue(queue, listAllFiles);
    FinishPendingFiles();
    takeNewWalks(c + 1);
    active.erase(std::remove_if(active.begin(), active.end(), [&](size_t i) { return !m_FreedWalks[i].open; }),
                 active.end());
  }
  // Walks the pass went past to the end: their further clusters were not found. A folder whose
  // last cluster is full may end there; it may go on only where a cluster after it is held by
  // a chain, or marked bad, now.
  for (size_t i : active) {
    FreedFolderWalk& walk = m_FreedWalks[i];
    EndFreedWalk(walk, used != walk.usedAtLast, "its further clusters were not found");
  }
  while (!waiting.empty()) {
    FreedFolderWalk& walk = m_FreedWalks[waiting.top()];
    waiting.pop();
    if (walk.open) EndFreedWalk(walk, true, "its further clusters lie past the volume's end");
  }
}

int CFATDirectoryTreeContext::ChoosePieceOwner(uint32_t cluster, const BYTE* data, const std::vector<size_t>& active) {
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  std::vector<size_t> possible, fitting;
  for (size_t i : active) {
    const FreedFolderWalk& walk = m_FreedWalks[i];
    if (!walk.open) continue;
    // A folder holds no more entries than a FAT folder may.
    if ((walk.clusters + 1) * clusterBytes > kMaxFolderBytes) continue;
    // Its files were written before it grew: an entry naming a cluster past this one was
    // written after this cluster was taken for something else.
    if (walk.namedMax >= cluster) continue;
    const RunFit fit = FitOfOpenRun(walk.carried, data);
    if (fit == RunFit::kBreaks) continue;
    possible.push_back(i);
    if (fit == RunFit::kFits) fitting.push_back(i);
  }
  // Subfolders listed here name their folder in their "..".
  uint32_t parent = kFATNoCluster;
  bool parentsDisagree = false;
  for (uint64_t o = 0; o + kFATDirEntrySize <= clusterBytes; o += kFATDirEntrySize) {
    const BYTE* e = data + o;
    if (e[0] == 0) break;
    if (IsLongName(e) || !(e[11] & kFATAttrDirectory) || e[0] == '.') continue;
    const uint32_t dotDot = ReadDotDotOf(CFATDirEntry(e).GetFirstCluster());
    if (dotDot == kFATNoCluster) continue;
    if (parent != kFATNoCluster && parent != dotDot) parentsDisagree = true;
    parent = dotDot;
  }
  if (parentsDisagree) return -1;
  if (parent != kFATNoCluster) {
    for (size_t i : possible)
      if (m_FreedWalks[i].first == parent) return static_cast<int>(i);
    // Its folder is none of those walking here: perhaps one met later.
    return -2;
  }
  if (fitting.size() == 1) return static_cast<int>(fitting.front());
  if (fitting.size() > 1) return -1;
  if (possible.size() == 1) return static_cast<int>(possible.front());
  if (possible.size() > 1) {
    // Any of them may have held it: each may miss entries.
    for (size_t i : possible) m_FreedWalks[i].inPart = true;
    return -1;
  }
  return -2;
}

void CFATDirectoryTreeContext::AddPieceToWalk(FreedFolderWalk& walk, uint32_t cluster, const BYTE* data,
                                              FolderQueue& queue, int listAllFiles) {
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  m_VisitedClusters.insert(cluster);
  std::vector<BYTE> buffer(walk.carried);
  buffer.insert(buffer.end(), data, data + clusterBytes);
  IFileProperties* p = walk.folder->GetProperties();
  DebugTrace("FAT: cluster %u read as part of deleted folder \"%s\"", cluster, p ? p->GetName() : "");
  const int r = ParseDirEntries(buffer.data(), static_cast<uint32_t>(buffer.size()), walk.folder, queue, FALSE,
                                listAllFiles);
  walk.last = cluster;
  ++walk.clusters;
  walk.namedMax = std::max(walk.namedMax, NamedMax(data, clusterBytes, GetLastCluster()));
  walk.carried.clear();
  if (r == -1) {
    EndFreedWalk(walk, true, "a cluster read as its own holds a third \".\" entry");
    return;
  }
  if (HasEndMark(data, clusterBytes)) {
    EndFreedWalk(walk, false, "");
    return;
  }
  const uint64_t rest = buffer.size() - static_cast<uint64_t>(r);
  if (rest != 0 && rest < 1024) walk.carried.assign(buffer.begin() + r, buffer.end());
}

void CFATDirectoryTreeContext::AddPieceToLostFolders(uint32_t cluster, const BYTE* data, FolderQueue& queue,
                                                     int listAllFiles) {
  m_VisitedClusters.insert(cluster);
  if (m_pLostFolders == nullptr) {
    m_pLostFolders = CreateLostFoldersNode();
    m_pRoot->AddChild(m_pLostFolders);
  }
  CFileNode* folder = CreateTempFolderNode(kFATNoCluster, kFATNoCluster);
  // What it lists was freed with the folder it belonged to.
  FATProperties(folder)->SetContentFreed(true);
  m_pLostFolders->AddChild(folder);
  ReleaseTrace("FAT: cluster %u reads as part of a deleted folder that cannot be told; its entries are kept in \"%s\"",
               cluster, folder->GetProperties()->GetName());
  ParseDirEntries(data, m_dwSectorsPerCluster * kSectorSize, folder, queue, TRUE, listAllFiles);
}
