/*
 * Finds files of an overwritten volume whose sectors a newer volume now occupies, and marks them
 * as reused. The tree is first built as usual. If the partition no longer stands at its start,
 * each overlapping candidate that does stand at its own start is asked which space it holds. The
 * tree is flattened into sector claims, one per mapped run, and these are checked against that
 * answer. The verdict is kept in each file's properties, which later passes read to skip files
 * already judged.
 */
#include "filetree/volume_generations.h"

#include <algorithm>
#include <memory>

#include "filetree/build_callbacks.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "filetree/partition_ranking.h"
#include "platform/log.h"

namespace {

constexpr uint64_t kSectorBytes = 512;

// A reason that says only that parts were left empty: the newer volume's bytes in the
// rest say more.
bool GivesWay(MetadataDamage d) {
  return d == MetadataDamage::kNone || d == MetadataDamage::kOutsideVolume || d == MetadataDamage::kMapDamaged ||
         d == MetadataDamage::kMapGap || d == MetadataDamage::kReusedSpaceSkipped;
}

// Sectors [first, first + count) one file's data lies in.
struct SectorClaim {
  uint64_t first;
  uint64_t count;
  // Borrowed from the tree, so the claims must not outlive it. A file with several runs has
  // several claims with the same owner.
  IFileProperties* owner;
};

// The sectors of `node`'s runs up to its size; nothing for folders, carved files, resident
// data and holes.
void AppendClaims(CFileNode* node, std::vector<SectorClaim>& out) {
  IFileProperties* p = node->GetProperties();
  if (p == nullptr || (p->GetAttributes() & kFileAttributeDirectory) != 0 ||
      p->GetPropertiesKind() == kPropertiesRAW || !GivesWay(p->GetMetadataDamage()))
    return;
  uint64_t base = 0;
  int perCluster = 0;
  if (!node->GetClusterGeometry(&base, &perCluster) || perCluster <= 0) return;
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  if (!runs || runs->IsResident()) return;
  const bool zeroIsHole = p->GetPropertiesKind() == kPropertiesExt2;
  const uint64_t spc = static_cast<uint64_t>(perCluster);
  // Rounded up to whole sectors: 1025 bytes give 2 + 1 = 3. Clusters allocated past the file's
  // size are not claimed.
  uint64_t left = p->GetSize() / kSectorBytes + (p->GetSize() % kSectorBytes != 0);
  for (size_t i = 0; i < runs->GetRunCount() && left != 0; ++i) {
    const DataRun& r = runs->RunAt(i);
    // Saturates instead of wrapping, so a damaged, huge run length is still capped by what is left
    // of the size.
    const uint64_t sectors = r.length > UINT64_MAX / spc ? UINT64_MAX : r.length * spc;
    const uint64_t take = std::min(sectors, left);
    // Holes use up size too, so this comes before the skip below. With 8 sectors per cluster and
    // 10 sectors of data, a one-cluster hole takes 8 and the next run claims only 2.
    left -= take;
    if (r.start < 0 || (r.start == 0 && zeroIsHole) || take == 0) continue;
    const auto start = static_cast<uint64_t>(r.start);
    // A start whose sector number would pass 64 bits is dropped; wrapped, it would claim unrelated
    // sectors.
    if (start > (UINT64_MAX - base) / spc) continue;
    // With base 63 and 8 sectors per cluster, a run at cluster 100 begins at sector 63 + 800 =
    // 863.
    out.push_back({base + start * spc, take, p});
  }
}

// The visiting order does not matter, as the caller sorts the claims. `root` must not be null.
void CollectClaims(CFileNode* root, std::vector<SectorClaim>& out) {
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    AppendClaims(node, out);
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
}

// End() is taken as exclusive: a range that starts exactly where the other ends does not overlap
// it.
bool Overlap(const CSectorRange& a, const CSectorRange& b) {
  return a.i64StartSector < b.End() && b.i64StartSector < a.End();
}

// The first match in list order wins; null entries are passed over.
IFileSystemSearchController* ControllerOf(std::list<IFileSystemSearchController*>& controllers,
                                          const CSearchedPartitionInfo* p) {
  for (IFileSystemSearchController* c : controllers)
    if (c != nullptr && c->SupportsFileSystemType(static_cast<int>(p->dwFileSystemType))) return c;
  return nullptr;
}

// One volume found twice (from its boot sector and from its folders, say, which may guess
// another start before the same data) is no format over itself.
bool SameVolume(const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) {
  // Starts 2048 and 2056 with one data area at 4096 are the same volume, given equal kind and
  // cluster size. A different cluster size makes them two volumes even at one start.
  return a->GetKind() == b->GetKind() && a->bySectorsPerCluster == b->bySectorsPerCluster &&
         (a->i64PartitionStartSector == b->i64PartitionStartSector ||
          a->i64DataAreaStartSector == b->i64DataAreaStartSector);
}

}  // namespace

size_t MarkFilesOnSpaceHeld(CFileNode* root, IVolumeSpaceHeld& newer) {
  if (root == nullptr) return 0;
  std::vector<SectorClaim> claims;
  CollectClaims(root, claims);
  // Rising order reads each piece of the newer volume's tables once.
  std::sort(claims.begin(), claims.end(), [](const SectorClaim& a, const SectorClaim& b) { return a.first < b.first; });
  size_t marked = 0;
  for (const SectorClaim& c : claims) {
    // kSpaceReused does not give way, so a file with three held runs is marked and counted once,
    // and its other claims need no lookup.
    if (!GivesWay(c.owner->GetMetadataDamage())) continue;  // marked already, or worse
    if (!newer.AnyHeld(c.first, c.count)) continue;
    c.owner->SetMetadataDamage(MetadataDamage::kSpaceReused);
    ++marked;
  }
  return marked;
}

CFileSystemNode* BuildFileTreeOverGenerations(std::list<IFileSystemSearchController*>& controllers,
                                              CSearchedPartitionInfo* partition,
                                              const std::vector<CSearchedPartitionInfo*>& candidates,
                                              IStorageDevice* device, int partitionIndex,
                                              IDIRBuildCallback* callback, TreeBuildLoss* loss) {
  CFileSystemNode* root =
      BuildFileTreeWithControllers(controllers, partition, device, partitionIndex, callback, loss);
  if (root == nullptr || device == nullptr) return root;
  IFileSystemSearchController* own = ControllerOf(controllers, partition);
  if (own == nullptr || own->StandsAtItsStart(partition, device)) return root;
  const CSectorRange range = PartitionRange(partition);
  for (CSearchedPartitionInfo* other : candidates) {
    if (other == nullptr || other == partition || SameVolume(other, partition) ||
        !Overlap(range, PartitionRange(other)))
      continue;
    // Cancelling ends only the judging: the tree is still returned, with the marks made so far.
    if (callback != nullptr && callback->IsCancelled() == -1) break;
    IFileSystemSearchController* theirs = ControllerOf(controllers, other);
    if (theirs == nullptr || !theirs->StandsAtItsStart(other, device)) continue;
    // A null result skips this candidate. Files marked for an earlier candidate yield no claims
    // here, so the count covers newly marked ones only.
    if (std::unique_ptr<IVolumeSpaceHeld> held = theirs->ReadSpaceHeld(other, device))
      if (const size_t marked = MarkFilesOnSpaceHeld(root, *held); marked != 0)
        ReleaseTrace("volume at sector %llu: %zu file(s) lie where the volume at sector %llu, formatted over it, "
                     "holds its metadata or files now",
                     static_cast<unsigned long long>(partition->i64PartitionStartSector), marked,
                     static_cast<unsigned long long>(other->i64PartitionStartSector));
  }
  return root;
}
