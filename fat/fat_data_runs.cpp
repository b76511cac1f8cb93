#include "fat/fat_data_runs.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_set>

#include "devices/storage_device.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_file_properties.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/log.h"

CFATDirectoryTreeContext::CFATDirectoryTreeContext(IFATTable* table, uint32_t sectorsPerCluster,
                                                   uint64_t partitionSectors, uint64_t clusterCount)
    : m_pFATTable(table),
      m_dwSectorsPerCluster(sectorsPerCluster),
      m_u64PartitionSectors(partitionSectors),
      m_ClusterBits(clusterCount, false),
      m_LiveFirst(clusterCount, false),
      m_LiveFolderBits(clusterCount, false) {}

uint64_t CFATDirectoryTreeContext::LastPartitionCluster() const {
  if (m_dwSectorsPerCluster == 0) return 1;
  // The sectors before the data area hold no clusters, when the walk knows where it starts.
  uint64_t sectors = m_u64PartitionSectors;
  if (m_Layout.dataStart > m_Layout.partitionStart && m_Layout.dataStart - m_Layout.partitionStart < sectors)
    sectors -= m_Layout.dataStart - m_Layout.partitionStart;
  return sectors / m_dwSectorsPerCluster + 1;
}

uint32_t CFATDirectoryTreeContext::GetLastCluster() const {
  // The bitmap has a bit for every data cluster (cluster 2 is bit 0) and three to spare.
  const uint64_t bits = m_ClusterBits.size();
  return bits >= 3 ? static_cast<uint32_t>(std::min<uint64_t>(bits - 2, UINT32_MAX)) : 1;
}

void CFATDirectoryTreeContext::NoteLiveFirstCluster(uint32_t cluster) {
  if (cluster >= 2 && cluster - 2 < m_LiveFirst.size()) m_LiveFirst[cluster - 2] = true;
}

void CFATDirectoryTreeContext::NoteNamedFirstCluster(uint32_t cluster) {
  if (cluster >= 2) ++m_NamedFirst[cluster];
}

bool CFATDirectoryTreeContext::IsHeldLive(uint32_t cluster) const {
  if (cluster < 2) return false;
  const uint64_t bit = cluster - 2;
  return (bit < m_ClusterBits.size() && m_ClusterBits[bit]) || (bit < m_LiveFolderBits.size() && m_LiveFolderBits[bit]) ||
         (bit < m_LiveFirst.size() && m_LiveFirst[bit]);
}

uint32_t CFATDirectoryTreeContext::BadClusterMark() const {
  return m_Layout.fatType == 0 ? 0xFF7 : m_Layout.fatType == 1 ? 0xFFF7 : kFATLastClusterValue;
}

CFATDirectoryTreeContext::ChainJudgement CFATDirectoryTreeContext::JudgeChain(IFATTable* table, uint32_t first,
                                                                              uint64_t needed,
                                                                              CFATDataRunList* runs) const {
  ChainJudgement j;
  // The volume's clusters as its boot sector counts them: a link past the end of a device
  // cut short is no broken link, only one that cannot be read.
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(LastPartitionCluster(), UINT32_MAX));
  if (table == nullptr || first < 2 || first > last) return j;
  const CFATInboundLinks* links = table->GetInboundLinks();
  // Without the counts, the clusters passed tell a chain that comes back on itself; a
  // file's walk is bounded by its size, a folder's by the volume.
  std::unordered_set<uint32_t> passed;
  // The other copy is read only where asked and counts no links of its own. The copy in
  // use tells which clusters may lead into a cluster besides the chain's own link: where
  // the other copy has such a link too, the chain runs into another there, or is run into.
  IFATTable* inUse = links == nullptr && table != m_pFATTable ? m_pFATTable : nullptr;
  const CFATInboundLinks* inUseLinks = inUse != nullptr ? inUse->GetInboundLinks() : nullptr;
  std::vector<uint32_t> from;
  auto linkedFromElsewhere = [&](uint32_t cluster, uint32_t own) {
    if (inUseLinks == nullptr || inUseLinks->Count(cluster) == 0) return false;
    if (inUseLinks->Count(cluster) == 1 && own != 0 && inUse->GetEntry(own) == cluster) return false;
    if (!inUse->FindLinksInto(cluster, &from)) return true;  // in doubt: not followed
    return std::any_of(from.begin(), from.end(),
                       [&](uint32_t p) { return p != own && table->GetEntry(p) == cluster; });
  };
  if (links == nullptr) passed.insert(first);
  const bool reached = links != nullptr ? links->Count(first) != 0 : linkedFromElsewhere(first, 0);
  const uint64_t bound = needed != 0 ? needed : uint64_t{last} - 1;
  auto add = [&](uint32_t cluster) {
    if (runs != nullptr) runs->AddRun(DataRun{int64_t{cluster} - 2, 1});
  };
  uint32_t cur = first;
  add(cur);
  uint64_t count = 1;
  for (;;) {
    // A file's chain is followed for its size only: what lies further along is none of
    // its data, and a damaged table may link thousands of entries on.
    if (count >= bound) {
      ChainJudgement done{count, cur, needed != 0 && !reached};
      if (needed != 0) {
        const uint32_t after = table->GetEntry(cur);
        done.runsPast = after >= 2 && after <= last;
      }
      return done;
    }
    const uint32_t next = table->GetEntry(cur);
    if (next >= kFATEndOfChain) return ChainJudgement{count, cur, needed == 0 && !reached};
    if (next < 2 || next > last) break;  // free, entry 1, a bad-cluster mark, past the volume
    if (next == first) break;             // round to its start, whose one link is this one
    if (links != nullptr ? links->Count(next) != 1 : !passed.insert(next).second) break;
    if (links == nullptr && linkedFromElsewhere(next, cur)) break;
    if (next - 2 < m_LiveFirst.size() && m_LiveFirst[next - 2]) break;  // into another entry's first cluster
    cur = next;
    add(cur);
    ++count;
  }
  return ChainJudgement{count, cur, false};
}

std::unique_ptr<CFATDataRunList> CFATDirectoryTreeContext::BuildDataRunList(uint32_t firstCluster, uint64_t size,
                                                                            BOOL deleted, bool* unsoundChain) {
  if (m_dwSectorsPerCluster == 0) return nullptr;
  auto list = std::make_unique<CFATDataRunList>();
  if (size == 0) return list;  // an empty file has no clusters, whatever its entry says
  if (firstCluster < 2) {
    // Clusters 0 and 1 do not exist: such an entry names no data.
    ReleaseTrace("File overflows partition! first cluster %u, size %" PRIu64, firstCluster, size);
    return nullptr;
  }

  if (deleted && m_pFATTable != nullptr) {
    BuildDeletedFileDataRuns(list.get(), firstCluster, size, m_pFATTable, m_dwSectorsPerCluster,
                             m_u64PartitionSectors);
    if (list->GetRunCount() == 0) return nullptr;
    return list;
  }
  bool unsound = false;
  list = BuildLiveRuns(firstCluster, size, &unsound);
  if (!list) {
    ReleaseTrace("File overflows partition! first cluster %u, size %" PRIu64, firstCluster, size);
    return nullptr;
  }
  // A deleted file without a table is guessed contiguous by design, like every deleted
  // file's clusters: only a live file's chain can be broken.
  if (unsound && !deleted) {
    ReleaseTrace("FAT: the chain from cluster %u is broken; the clusters of its %" PRIu64
                 " bytes past its sound part are guessed as one contiguous run",
                 firstCluster, size);
    if (unsoundChain != nullptr) *unsoundChain = true;
  }

  for (size_t i = 0; i < list->GetRunCount(); ++i) {
    const DataRun& run = list->RunAt(i);
    for (uint64_t k = 0; k < run.length; ++k) {
      uint64_t bit = static_cast<uint64_t>(run.start) + k;
      if (bit >= m_ClusterBits.size()) break;
      m_ClusterBits[bit] = true;
    }
  }
  return list;
}

namespace {
bool SameRuns(const CFATDataRunList& a, const CFATDataRunList& b) {
  if (a.GetRunCount() != b.GetRunCount()) return false;
  for (size_t i = 0; i < a.GetRunCount(); ++i)
    if (a.RunAt(i).start != b.RunAt(i).start || a.RunAt(i).length != b.RunAt(i).length) return false;
  return true;
}
}  // namespace

IFATTable* CFATDirectoryTreeContext::ChooseCopy(uint32_t first, uint64_t needed, bool askOther,
                                                ChainJudgement* judgement) {
  *judgement = JudgeChain(m_pFATTable, first, needed);
  if (m_pFATTable == nullptr || judgement->sound || !askOther) return m_pFATTable;
  if (IFATTable* other = m_pFATTable->GetOtherCopy()) {
    const ChainJudgement there = JudgeChain(other, first, needed);
    if (there.sound) {
      *judgement = there;
      return other;
    }
  }
  return m_pFATTable;
}

// The runs along the sound part of the chain (in the other copy where only that one has
// the chain sound), then the rest of the size guessed as one contiguous run from the
// cluster after the sound part, as far as the partition reaches.
std::unique_ptr<CFATDataRunList> CFATDirectoryTreeContext::BuildLiveRuns(uint32_t firstCluster, uint64_t size,
                                                                         bool* unsoundChain) {
  auto list = std::make_unique<CFATDataRunList>();
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  const uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
  ChainJudgement j;
  if (m_pFATTable != nullptr) {
    j = JudgeChain(m_pFATTable, firstCluster, needed, list.get());
    if (!j.sound) {
      if (IFATTable* other = m_pFATTable->GetOtherCopy()) {
        auto there = std::make_unique<CFATDataRunList>();
        const ChainJudgement o = JudgeChain(other, firstCluster, needed, there.get());
        if (o.sound) {
          list = std::move(there);
          j = o;
        }
      }
    } else if (j.runsPast) {
      // A chain longer than its file is sound, but when the copies disagree within the
      // size and only the other one ends where the size does, a link was put in: the
      // copy that fits the file is the evidence.
      if (IFATTable* other = m_pFATTable->GetOtherCopy()) {
        auto there = std::make_unique<CFATDataRunList>();
        const ChainJudgement o = JudgeChain(other, firstCluster, needed, there.get());
        if (o.sound && !o.runsPast && !SameRuns(*list, *there)) {
          list = std::move(there);
          j = o;
        }
      }
    }
  } else if (firstCluster <= LastPartitionCluster()) {
    // No table: the first cluster needs no entry, the rest does.
    list->AddRun(DataRun{int64_t{firstCluster} - 2, 1});
    j = ChainJudgement{1, firstCluster, needed <= 1};
  }
  if (!j.sound) *unsoundChain = true;
  if (j.soundClusters < needed) {
    const uint64_t from = j.soundClusters == 0 ? firstCluster : uint64_t{j.lastSound} + 1;
    const uint64_t lastCluster = LastPartitionCluster();
    if (from <= lastCluster)
      list->AddRun(DataRun{static_cast<int64_t>(from) - 2, std::min(needed - j.soundClusters, lastCluster - from + 1)});
  }
  if (list->GetRunCount() == 0) return nullptr;
  return list;
}

void CFATDirectoryTreeContext::AddPendingFile(const PendingFile& file) {
  (file.node != nullptr ? m_PendingDeleted : m_PendingFiles).push_back(file);
}

void CFATDirectoryTreeContext::FinishPendingFiles() {
  std::vector<PendingFile> files, deleted;
  files.swap(m_PendingFiles);
  deleted.swap(m_PendingDeleted);
  if (m_iState == 2) return;
  for (const PendingFile& f : files) FinishLiveFile(f);
  // Every live chain is laid now: the guesses may take nothing of theirs.
  for (const PendingFile& f : deleted) FinishDeletedFile(f);
}

void CFATDirectoryTreeContext::FinishLiveFile(const PendingFile& f) {
  const uint32_t first = f.firstCluster;
  // A folder's chain that ran on into a file's start read the file's clusters as entries:
  // whatever the folder held past them is missing.
  if (first >= 2 && first - 2 < m_LiveFolderBits.size() && m_LiveFolderBits[first - 2]) {
    ReleaseTrace("FAT: a folder's chain runs into the first cluster %u of file \"%s\"", first, f.props->GetName());
    ++m_FolderLoss.unsoundChains;
  }
  if (f.damage == MetadataDamage::kOutsideVolume) {
    // Nothing of it lies where the entry says: it is listed with no data.
    ReleaseTrace("FAT: file \"%s\" names cluster %u, which holds no data of the volume", f.props->GetName(), first);
    f.props->SetDataRuns(nullptr);
    f.props->SetMetadataDamage(MetadataDamage::kOutsideVolume);
    return;
  }
  const auto named = m_NamedFirst.find(first);
  const bool shared = first >= 2 && named != m_NamedFirst.end() && named->second > 1;
  if (shared)
    ReleaseTrace("FAT: file \"%s\" starts at cluster %u, which another live entry names too", f.props->GetName(),
                 first);
  if (f.sizeFromChain) {
    // Its size says nothing is there, or more than the volume holds, while its entry names
    // a chain: the chain's clusters are what there is, and the file is listed since the
    // two disagree.
    auto runs = std::make_unique<CFATDataRunList>();
    ChainJudgement j;
    if (m_pFATTable != nullptr) j = JudgeChain(m_pFATTable, first, 0, runs.get());
    if (j.soundClusters == 0) {
      runs->AddRun(DataRun{int64_t{first} - 2, 1});
      j.soundClusters = 1;
    }
    const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
    f.props->SetSize(std::min<uint64_t>(j.soundClusters * clusterBytes, kFATMaxFileSize));
    ReleaseTrace("FAT: the size %llu of file \"%s\" disagrees with its chain of %llu clusters from cluster %u; "
                 "they are written",
                 static_cast<unsigned long long>(f.props->GetSize()), f.props->GetName(),
                 static_cast<unsigned long long>(j.soundClusters), first);
    for (size_t i = 0; i < runs->GetRunCount(); ++i)
      for (uint64_t k = 0; k < runs->RunAt(i).length; ++k)
        if (const uint64_t bit = static_cast<uint64_t>(runs->RunAt(i).start) + k; bit < m_ClusterBits.size())
          m_ClusterBits[bit] = true;
    f.props->SetDataRuns(std::move(runs));
    f.props->SetMetadataDamage(shared ? MetadataDamage::kSharedSpace : MetadataDamage::kSizeDisagrees);
    return;
  }
  bool unsound = false;
  auto runs = BuildDataRunList(first, f.props->GetSize(), FALSE, &unsound);
  // A file the partition has no cluster for keeps no runs and is listed all the same.
  if (!runs) unsound = true;
  f.props->SetDataRuns(std::move(runs));
  if (shared)
    f.props->SetMetadataDamage(MetadataDamage::kSharedSpace);
  else if (unsound)
    f.props->SetMetadataDamage(MetadataDamage::kUnsoundChain);
}

void CFATDirectoryTreeContext::FinishDeletedFile(const PendingFile& f) {
  MetadataDamage damage = MetadataDamage::kNone;
  auto runs = GuessDeletedRuns(f.firstCluster, f.props->GetSize(), &damage);
  if (!runs || runs->GetRunCount() == 0) {
    // Nothing of the volume is left for it: dropped, as a deleted file whose clusters
    // all lie past the volume always was.
    if (CFileNode* parent = f.node->GetParent()) parent->RemoveChild(f.node);
    DeleteFileTree(f.node);
    return;
  }
  // The sweep for deleted folders' further clusters passes over what the guesses hold.
  if (!m_GuessedBits.empty())
    for (size_t i = 0; i < runs->GetRunCount(); ++i)
      for (uint64_t k = 0; k < runs->RunAt(i).length; ++k)
        if (const uint64_t bit = static_cast<uint64_t>(runs->RunAt(i).start) + k; bit < m_GuessedBits.size())
          m_GuessedBits[bit] = true;
  f.props->SetDataRuns(std::move(runs));
  if (damage != MetadataDamage::kNone) f.props->SetMetadataDamage(damage);
}

std::unique_ptr<CFATDataRunList> CFATDirectoryTreeContext::GuessDeletedRuns(uint32_t firstCluster, uint64_t size,
                                                                            MetadataDamage* damage) {
  auto list = std::make_unique<CFATDataRunList>();
  *damage = MetadataDamage::kNone;
  if (m_pFATTable == nullptr) {
    // Without a table nothing tells a used cluster from a free one: the guess runs on
    // over every cluster from the first.
    BuildDeletedFileDataRuns(list.get(), firstCluster, size, nullptr, m_dwSectorsPerCluster, m_u64PartitionSectors);
    return list;
  }
  if (firstCluster < 2 || m_dwSectorsPerCluster == 0) return list;
  const uint64_t clusterBytes = uint64_t{m_dwSectorsPerCluster} * kSectorSize;
  const uint32_t bad = BadClusterMark();
  const CFATInboundLinks* links = m_pFATTable->GetInboundLinks();
  bool reused = false, overUsed = false, markedBad = false;
  uint64_t covered = 0;
  for (uint64_t cur = firstCluster; covered < size && cur <= kFATLastClusterValue; ++cur) {
    if ((cur - 2) * m_dwSectorsPerCluster >= m_u64PartitionSectors) break;  // beyond the partition
    const auto cluster = static_cast<uint32_t>(cur);
    const uint32_t entry = m_pFATTable->GetEntry(cluster);
    const bool liveFirst = cur - 2 < m_LiveFirst.size() && m_LiveFirst[cur - 2];
    if (entry == 0 && !liveFirst) {
      list->AddRun(DataRun{static_cast<int64_t>(cur) - 2, 1});
      covered += clusterBytes;
      continue;
    }
    // The entry names its first cluster: no file is written onto a bad cluster, so a mark
    // there came after the file, and skipping it would write the file shifted by a cluster.
    if (cur == firstCluster && entry == bad) {
      ReleaseTrace("FAT: the first cluster %u of a deleted file is marked bad; it is taken all the same",
                   firstCluster);
      list->AddRun(DataRun{static_cast<int64_t>(cur) - 2, 1});
      covered += clusterBytes;
      markedBad = true;
      continue;
    }
    // A mark the other copy does not hold, where that copy reads the cluster free, was put
    // there after the file was written (the copies were last written together while the
    // file lived): skipping it would write the rest of the file shifted by a cluster. It is
    // read as the other copy says, and the file listed for the mark.
    if (entry == bad && !IsHeldLive(cluster) && !liveFirst) {
      IFATTable* other = m_pFATTable->GetOtherCopy();
      if (other != nullptr && other->GetEntry(cluster) == 0) {
        ReleaseTrace("FAT: cluster %u in the guess of a deleted file from cluster %u is marked bad in one FAT copy "
                     "only; it is taken as the other copy reads it, free",
                     cluster, firstCluster);
        list->AddRun(DataRun{static_cast<int64_t>(cur) - 2, 1});
        covered += clusterBytes;
        markedBad = true;
        continue;
      }
    }
    // Skipped: a bad cluster holds no one's data; a cluster a live file or folder holds,
    // or one a chain leads into (a file the walk did not list), is another's now; a used
    // entry nothing leads to and no entry names is damage of the table the guess went
    // over.
    if (entry == bad) continue;
    uint32_t inbound = links != nullptr ? links->Count(cluster) : 1u;
    if (entry == cluster && inbound != 0) --inbound;  // a link to itself leads nowhere
    if (IsHeldLive(cluster) || inbound != 0)
      reused = true;
    else
      overUsed = true;
  }
  if (markedBad) {
    *damage = MetadataDamage::kBadClusterMarked;
  } else if (overUsed) {
    ReleaseTrace("FAT: the guess of a deleted file from cluster %u skipped clusters that read used though no chain "
                 "holds them",
                 firstCluster);
    *damage = MetadataDamage::kGuessOverUsed;
  } else if (reused) {
    // What was written is the file's own guess without those clusters: it may miss what lay
    // there, but holds none of the other file's bytes.
    *damage = MetadataDamage::kReusedSpaceSkipped;
  }
  return list;
}

void BuildDeletedFileDataRuns(CFATDataRunList* list, uint32_t firstCluster, uint64_t size, IFATTable* table,
                              uint32_t sectorsPerCluster, uint64_t partitionSectors) {
  if (list == nullptr || firstCluster < 2 || sectorsPerCluster == 0) return;
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSectorSize;
  uint64_t covered = 0;
  for (uint64_t cur = firstCluster; covered < size && cur <= kFATLastClusterValue; ++cur) {
    if ((cur - 2) * sectorsPerCluster >= partitionSectors) break;  // beyond the partition
    // A cluster some chain uses (or a bad one) holds none of this file's data.
    if (table != nullptr && table->GetEntry(static_cast<uint32_t>(cur)) != 0) continue;
    list->AddRun(DataRun{static_cast<int64_t>(cur) - 2, 1});
    covered += clusterBytes;
  }
}
