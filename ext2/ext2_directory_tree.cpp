#include "ext2/ext2_directory_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_gc.h"
#include "ext2/ext2_inode.h"
#include "filetree/build_callbacks.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/tree_arena.h"
#include "filetree/tree_deleter.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"

namespace {

constexpr uint32_t kRootInode = 2;
// The longest target a symbolic link holds, its ending zero included.
constexpr uint64_t kLinkTargetLimit = 4096;
// Blocks a build keeps as read: enough for a folder's map blocks to serve both the walk of
// its map and the walk of its entries, and the journal's for its replay and its claim.
constexpr size_t kRecentBlocks = 64;
// What one inode's node, properties and run list take of the tree arena.
constexpr size_t kTreeBytesPerInode = 256;

int CallBegin(IDIRBuildCallback* cb, const char* text, int total) { return cb ? cb->Begin(text, total) : 0; }
int CallStep(IDIRBuildCallback* cb, int delta) { return cb ? cb->Step(delta) : 0; }
int CallIsCancelled(IDIRBuildCallback* cb) { return cb ? cb->IsCancelled() : 0; }

CExt2FileProperties* Ext2Properties(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && p->GetPropertiesKind() == kPropertiesExt2 ? static_cast<CExt2FileProperties*>(p) : nullptr;
}

uint32_t InodeOf(CFileNode* node) {
  CExt2FileProperties* p = Ext2Properties(node);
  return p ? p->GetInodeNumber() : 0;
}

// What the tree of `fs` is expected to take, by the inodes in use: the larger of what the
// superblock counts and what the group descriptors do. Either may be stale (a volume still
// mounted keeps its superblock's count old; a backup table of descriptors keeps the counts of
// its making). Only a hint: each count is bounded, and so is the sum.
size_t ExpectedTreeBytes(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  const uint32_t perGroup = sb.GetInodesPerGroup();
  const uint64_t counted = sb.GetInodesCount() - std::min(sb.GetFreeInodesCount(), sb.GetInodesCount());
  uint64_t inUse = 0;
  try {
    for (uint32_t group = 0; group < fs->GetGroupCount() && inUse < (uint64_t{1} << 24); ++group)
      inUse += perGroup - std::min<uint32_t>(fs->GetGroupDescriptor(group).GetFreeInodesCount(), perGroup);
  } catch (const std::out_of_range&) {
    // Fewer descriptors than groups: the hint is what they count.
  }
  return static_cast<size_t>(std::min<uint64_t>(std::max(inUse, counted), uint64_t{1} << 24) * kTreeBytesPerInode);
}

// Where inode `number`'s node is kept, or would be.
Ext2InodeNodes::iterator FindInodeNode(Ext2InodeNodes& nodes, uint32_t number) {
  return std::lower_bound(nodes.begin(), nodes.end(), number,
                          [](const Ext2InodeNodes::value_type& e, uint32_t n) { return e.first < n; });
}

bool IsSelfOrAncestor(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* n = node; n != nullptr; n = n->GetParent())
    if (n == candidate) return true;
  return false;
}

// Ext2 keeps seconds since 1970. Like FAT, the tree holds the wall-clock time of the
// running system's zone; a time that cannot be broken down gives 1601-01-01.
FILETIME Ext2TimeToFileTime(uint32_t raw) {
  const int32_t signedSeconds = static_cast<int32_t>(raw);
  const time_t seconds = signedSeconds > 0 ? signedSeconds : 0;
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return FILETIME{};
  const int64_t wall = static_cast<int64_t>(timegm(&local)) + 11'644'473'600LL;
  if (wall < 0) return FILETIME{};
  return platform::U64ToFileTime(static_cast<uint64_t>(wall) * 10'000'000ULL);
}

// The same conversion, with the zone's offset asked of the C library once per quarter hour
// of times met rather than three times per file: a volume's files fall into few quarter
// hours. A quarter hour whose two ends differ in offset (a change of clocks, a leap second)
// is converted second by second as above.
class CExt2TimeConverter {
 public:
  void Reset() { m_Buckets.fill(Bucket{}); }
  FILETIME Convert(uint32_t raw) {
    const int32_t signedSeconds = static_cast<int32_t>(raw);
    const int64_t seconds = signedSeconds > 0 ? signedSeconds : 0;
    const int64_t index = seconds / kSpan;
    Bucket& bucket = m_Buckets[static_cast<size_t>(index) % m_Buckets.size()];
    if (bucket.index != index) {
      int64_t last = 0;
      bucket.index = index;
      bucket.uniform = Offset(index * kSpan, &bucket.offset) && Offset(index * kSpan + kSpan - 1, &last) &&
                       last == bucket.offset;
    }
    if (!bucket.uniform) return Ext2TimeToFileTime(raw);
    const int64_t wall = seconds + bucket.offset + 11'644'473'600LL;
    if (wall < 0) return FILETIME{};
    return platform::U64ToFileTime(static_cast<uint64_t>(wall) * 10'000'000ULL);
  }

 private:
  static constexpr int64_t kSpan = 15 * 60;
  struct Bucket {
    int64_t index = -1;
    int64_t offset = 0;
    bool uniform = false;
  };
  static bool Offset(int64_t at, int64_t* offset) {
    const time_t seconds = static_cast<time_t>(at);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return false;
    *offset = static_cast<int64_t>(timegm(&local)) - at;
    return true;
  }
  std::array<Bucket, 256> m_Buckets{};
};

// One per worker; emptied at the start of every build, so that a zone changed since is seen.
CExt2TimeConverter& TimeConverter() {
  thread_local CExt2TimeConverter converter;
  return converter;
}

// Walks an inode's whole block map, past its size too, so that what the map names can be
// held against the inode's own block count. Runs go up to the size: holes (pointers 0) as
// runs of block 0, which the recovery writes as zeros. Whole indirect subtrees that are
// absent are skipped at once, so a large sparse file costs nothing. A pointer past the
// volume, or a map block that cannot be read, costs the blocks behind it: they become holes
// and the audit says why.
class CMapWalk {
 public:
  using Visitor = std::function<void(uint32_t)>;

  // `budget`: past the size, the walk goes on only while it has named fewer blocks than
  // this (what the inode's count allows); what lies beyond is garbage or unknown.
  // `namedLimit`: how many of the blocks it names are held to find one named twice.
  // `toMapEnd`: the runs end with the last data block the map names, not in a hole up to
  // `logicalEnd` (a file whose size is not known).
  CMapWalk(CExt2FileSystem* fs, CExt2DataRunList* list, std::vector<bool>* bitmap, uint64_t logicalEnd,
           uint64_t budget, const Visitor* visit, uint64_t namedLimit = 0, bool toMapEnd = false)
      : m_pFs(fs), m_pList(list), m_pBitmap(bitmap), m_u64End(logicalEnd), m_u64Budget(budget), m_pVisit(visit),
        m_u64NamedLimit(namedLimit), m_bToMapEnd(toMapEnd) {}

  void Walk(const CExt2Inode& inode, CExt2DirectoryTreeBuilder::MapAudit* audit) {
    m_pAudit = audit;
    const uint64_t p = m_pFs->GetBlockSize() / 4;
    for (unsigned i = 0; i < 12; ++i) Visit(inode.GetBlockPointer(i), 0, i, p);
    uint64_t base = 12, span = 1;
    for (unsigned level = 1; level <= 3; ++level) {
      span *= p;
      Visit(inode.GetBlockPointer(11 + level), level, base, p);
      base += span;
    }
    if (m_pList && m_u64Next < m_u64End && !audit->beyondSource && !m_bToMapEnd) {
      m_pList->AddRun(DataRun{0, m_u64End - m_u64Next});
      audit->holes = true;
    }
    audit->mappedEnd = m_u64MappedEnd;
    std::sort(m_Named.begin(), m_Named.end());
    audit->namedTwice = std::adjacent_find(m_Named.begin(), m_Named.end()) != m_Named.end();
  }

 private:
  // `level` 0: a data block at logical `base`; else a map block whose entries each cover
  // p^(level-1) logical blocks from `base` on.
  void Visit(uint32_t block, unsigned level, uint64_t base, uint64_t p) {
    if (block == 0 || m_pAudit->overflow) return;  // a hole, of whatever size
    if (base >= m_u64End && m_pAudit->mappedBlocks >= m_u64Budget) return;
    if (!m_pFs->IsValidBlock(block)) {
      ++m_pAudit->outsidePointers;
      return;
    }
    // A file cannot hold more blocks than the file system has: a map that claims so is
    // garbage, and walking it further would only take time.
    if (++m_pAudit->mappedBlocks > m_pFs->GetSuperBlock().GetBlocksCount()) {
      m_pAudit->overflow = true;
      return;
    }
    if (m_pVisit) (*m_pVisit)(block);
    // Held up to what the device holds: a claimed volume may be far larger than its source.
    if (m_Named.size() < m_u64NamedLimit) m_Named.push_back(block);
    if (level == 0) {
      if (base < m_u64End) {
        m_u64MappedEnd = std::max(m_u64MappedEnd, base + 1);
        Emit(base, block);
      }
      return;
    }
    std::vector<uint8_t> entries(m_pFs->GetBlockSize());
    try {
      const std::vector<uint64_t> lost = m_pFs->ReadBlocksSalvaging(entries.data(), block, 1);
      const uint64_t deviceSectors = m_pFs->GetDevice()->GetSectorCount();
      if (!lost.empty() && lost.back() >= deviceSectors) {
        m_pAudit->beyondSource = true;
        m_u64End = std::min(m_u64End, base);
        return;
      }
      if (!lost.empty()) m_pAudit->unreadable = true;
    } catch (const std::exception&) {
      m_pAudit->unreadable = true;
      return;
    }
    uint64_t childSpan = 1;
    for (unsigned l = 1; l < level; ++l) childSpan *= p;
    for (uint64_t i = 0; i < p && !m_pAudit->overflow; ++i)
      Visit(platform::LoadLE32(entries.data() + i * 4), level - 1, base + i * childSpan, p);
  }

  void Emit(uint64_t logical, uint32_t block) {
    if (m_pList == nullptr) return;
    if (logical > m_u64Next) {
      m_pList->AddRun(DataRun{0, logical - m_u64Next});
      m_pAudit->holes = true;
    }
    // The kernel's replay would have put the journal's newest copy here: the data is read
    // from that copy, whatever kind of block it was journalled as.
    uint32_t source = block;
    if (const Ext2JournalCopy* copy = m_pFs->FindJournalCopy(block)) {
      source = copy->block;
      if (copy->escaped) m_pAudit->journalEscapes.push_back(logical);
    }
    m_pList->AddRun(DataRun{source, 1});
    if (m_pBitmap && block < m_pBitmap->size()) (*m_pBitmap)[block] = true;
    m_u64Next = logical + 1;
  }

  CExt2FileSystem* m_pFs;
  CExt2DataRunList* m_pList;
  std::vector<bool>* m_pBitmap;
  uint64_t m_u64End;
  uint64_t m_u64Budget;
  const Visitor* m_pVisit;
  CExt2DirectoryTreeBuilder::MapAudit* m_pAudit = nullptr;
  uint64_t m_u64Next = 0;
  std::vector<uint32_t> m_Named;  // the blocks the map names, to find one named twice
  uint64_t m_u64NamedLimit = 0;
  bool m_bToMapEnd = false;
  uint64_t m_u64MappedEnd = 0;
};

// The blocks an inode's own count says its map names (512-byte units, an extended-attribute
// block's share taken off); nothing is known when the volume may count in other units.
bool CountedBlocks(const CExt2Inode& inode, uint64_t* blocks) {
  CExt2FileSystem* fs = inode.GetFileSystem();
  if (fs->GetSuperBlock().HasHugeFiles()) return false;
  const uint64_t perBlock = fs->GetSuperBlock().GetSectorsPerBlock();
  uint64_t units = inode.GetAllocatedSectors();
  if (inode.GetFileAcl() != 0) units = units >= perBlock ? units - perBlock : 0;
  *blocks = units / perBlock;
  return true;
}

// A file whose size reads 0 while its map still names blocks: the kernel clears the size
// first when it deletes or cuts a file, and frees the blocks after. The size says nothing of
// the file then; the map is all there is to go by.
bool SizeFromMapOnly(const CExt2Inode& inode) {
  if (!inode.IsRegularFile() || !inode.HasBlockMap() || inode.GetRecordedSize() != 0) return false;
  for (unsigned i = 0; i < 15; ++i)
    if (inode.GetBlockPointer(i) != 0) return true;
  return false;
}

// How far into the file an inode's map is read, in blocks: what its size covers. A regular
// file's size is never made up from its block count, which counts map blocks too: a file
// whose size was cleared is read as far as its map reaches.
uint64_t MapLogicalEnd(const CExt2Inode& inode) {
  const uint64_t blockSize = inode.GetFileSystem()->GetBlockSize();
  if (SizeFromMapOnly(inode)) return Ext2BlockMapReach(blockSize) / blockSize;
  const uint64_t size = inode.IsRegularFile() ? inode.GetRecordedSize() : inode.GetSize();
  return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

// A deleted regular file whose file system emptied its inode as it deleted it: no links,
// size 0, and no map left (for an extent tree, one with no entries). Nothing says where its
// data lay. A file that was empty when alive looks the same once the kernel deleted it; one
// deleted with a link left (by a tool, not the kernel) kept its own size, which is 0.
bool ClearedAtDeletion(const CExt2Inode& inode) {
  if (!inode.IsRegularFile() || !inode.IsDeleted() || inode.GetLinksCount() != 0 || inode.GetRecordedSize() != 0)
    return false;
  if ((inode.GetFlags() & CExt2Inode::kExtentsFlag) != 0) {
    // The tree's root lies in the block array: magic 0xF30A, then its count of entries.
    const uint8_t* root = inode.GetRaw() + 40;
    return platform::LoadLE16(root) == 0xF30A && platform::LoadLE16(root + 2) == 0;
  }
  if (inode.HasUnreadMapForm()) return false;
  for (unsigned i = 0; i < 15; ++i)
    if (inode.GetBlockPointer(i) != 0) return false;
  return true;
}

// Offers every block an inode's map names, as far as its size and count go, to `visit`.
void WalkBlocks(const CExt2Inode& inode, const CMapWalk::Visitor& visit) {
  CExt2FileSystem* fs = inode.GetFileSystem();
  uint64_t counted = 0;
  const uint64_t budget = CountedBlocks(inode, &counted) ? counted : 0;
  CMapWalk walk(fs, nullptr, nullptr, MapLogicalEnd(inode), budget, &visit);
  CExt2DirectoryTreeBuilder::MapAudit audit;
  walk.Walk(inode, &audit);
}

void AddToRuns(std::vector<std::pair<uint32_t, uint32_t>>* runs, uint32_t block) {
  if (!runs->empty() && uint64_t{runs->back().first} + runs->back().second == block && runs->back().second < UINT32_MAX)
    ++runs->back().second;
  else
    runs->emplace_back(block, 1);
}

// Keeps the first reason a file was found to have: it is the one said.
void AddDamage(CExt2FileProperties* props, MetadataDamage damage) {
  if (props && damage != MetadataDamage::kNone && props->GetMetadataDamage() == MetadataDamage::kNone)
    props->SetMetadataDamage(damage);
}

// Both logs get a line for every sector lost: the program's log and the Ext2 error log.
void LogLost(const std::string& line) {
  ReleaseTrace("%s", line.c_str());
  AppendExt2ErrorLog(line.c_str());
}

void LogLostInodeSector(const Ext2LostInodeSector& lost) {
  LogLost("Ext2: inode table sector " + std::to_string(lost.sector) + " of group " + std::to_string(lost.group) +
          " cannot be read; inodes " + std::to_string(lost.firstInode) + " to " + std::to_string(lost.lastInode) +
          " are lost");
}

void LogLostFolderSector(uint32_t directory, uint64_t sector) {
  LogLost("Ext2: sector " + std::to_string(sector) + " of folder inode " + std::to_string(directory) +
          " cannot be read; the entries in it are lost");
}

void LogUnsoundFolderSector(uint32_t directory, uint64_t sector) {
  LogLost("Ext2: sector " + std::to_string(sector) + " of folder inode " + std::to_string(directory) +
          " holds no entry that could be read; the entries in it are lost");
}

// Runs `build` on a worker registered with the collector while this thread keeps the
// interface's events flowing.
template <class F>
CFileSystemNode* RunOnWorker(std::atomic<bool>& done, F build) {
  CFileSystemNode* result = nullptr;
  platform::RunWorker("Ext2 tree build", [&] {
    ext2::CCollectorThreadScope collector;
    result = build();
  }, done);
  return result;
}

}  // namespace

// ---- CExt2DirectoryTreeBuilder ----

CExt2DirectoryTreeBuilder::CExt2DirectoryTreeBuilder(int language) : m_iLanguage(language) {}

CExt2DirectoryTreeBuilder::~CExt2DirectoryTreeBuilder() = default;

const char* CExt2DirectoryTreeBuilder::ReadingFilesText() const {
  return m_iLanguage == 1 ? "Lese Daten" : "Reading files";
}

CFileSystemNode* CExt2DirectoryTreeBuilder::Run(IStorageDevice* volume, IDIRBuildCallback* callback,
                                                uint64_t superBlockSector, int withBitmap) {
  return RunOnWorker(m_bDone, [&] { return Build(volume, callback, superBlockSector, withBitmap); });
}

CFileSystemNode* CExt2DirectoryTreeBuilder::Build(IStorageDevice* volume, IDIRBuildCallback* callback,
                                                  uint64_t superBlockSector, int withBitmap) {
  m_Loss = {};
  struct StageBegun {
    bool& begun;
    ~StageBegun() { begun = false; }
  } stage{m_bReadingBegun};
  {
    // Named before the volume is opened: a table of 64-byte descriptors would not open as one
    // of 32-byte ones, and the refusal would say nothing of why.
    ext2_super_block raw;
    if (volume != nullptr && ext2::ReadDeviceSectors(volume, raw.bytes, superBlockSector, 2)) {
      CExt2SuperBlock sb(raw);
      const uint32_t unread = Ext2UnreadFeatures(sb);
      if (sb.GetMagic() == CExt2SuperBlock::kMagic && unread != 0) {
        RefuseFeatures(unread | (sb.GetIncompatibleFeatures() & CExt2SuperBlock::kIncompatExtents));
        return nullptr;
      }
      // Opening reads the superblock again and the descriptor tables with their copies: on a
      // failing disk each read may take seconds, so they are the first stage's, and Cancel is
      // asked before each.
      sb.Normalize();
      CallBegin(callback, ReadingFilesText(), static_cast<int>(sb.GetGroupCount()));
      m_bReadingBegun = true;
    }
  }
  auto cancelled = [callback] { return CallIsCancelled(callback) == -1; };
  try {
    CExt2FileSystem fs(volume, superBlockSector, cancelled);
    if (const uint32_t refused = UnreadFeatures(&fs); refused != 0) {
      RefuseFeatures(refused);
      return nullptr;
    }
    m_bQuickRoad = true;
    CFileSystemNode* root = BuildTree(&fs, callback, withBitmap);
    m_bQuickRoad = false;
    return root;
  } catch (const CExt2ReadCancelled&) {
    m_iCancelled = 1;
    return nullptr;  // the user's wish, not damage
  } catch (const std::exception& e) {
    LogExt2Exception(e);
    return nullptr;
  }
}

CFileSystemNode* CExt2DirectoryTreeBuilder::BuildTree(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                      int withBitmap) {
  if (fs == nullptr) return nullptr;
  // The tree's nodes, properties and run lists, one of each per inode, come in few blocks.
  std::optional<TreeArenaScope> arena(std::in_place);
  ext2::CCollectorThreadScope collector;
  m_pCallback = callback;
  m_iCancelled = 0;
  m_Loss = {};
  m_Files.clear();
  m_Folders.clear();
  m_BlockBitmap.clear();
  m_pFs = fs;
  m_Orphans.clear();
  m_SharedBlocks.clear();
  m_DeletedBlocks.clear();
  m_Modes.clear();
  m_ReservedInodes.clear();
  m_PendingFolders.clear();
  m_FolderBlockKeeper.clear();
  m_pScan.reset();
  TimeConverter().Reset();
  // The first stage begins before the journal is read: on a slow disk its replay is most of
  // the wait, and the user must be able to leave it.
  if (!m_bReadingBegun) CallBegin(m_pCallback, ReadingFilesText(), static_cast<int>(fs->GetGroupCount()));
  m_bReadingBegun = false;
  struct CancelHook {
    CExt2FileSystem* fs;
    CExt2DirectoryTreeBuilder* builder;
    CancelHook(CExt2FileSystem* f, CExt2DirectoryTreeBuilder* b) : fs(f), builder(b) {
      fs->SetCancelCheck([this] { return CallIsCancelled(builder->m_pCallback) == -1; });
      fs->KeepRecentBlocks(kRecentBlocks);
    }
    ~CancelHook() {
      fs->SetCancelCheck({});
      fs->KeepRecentBlocks(0);
      builder->m_pScan.reset();
      builder->m_ReservedInodes.clear();
      builder->m_Modes = {};
    }
  } hook(fs, this);
  {
    // Only blocks that start on the device can be claimed: a superblock that says more (a
    // copy cut short, or damage) must not size the bits beyond what the device holds.
    const uint64_t deviceSectors = fs->GetDevice() ? fs->GetDevice()->GetSectorCount() : 0;
    const uint64_t start = fs->BlockToSector(0);
    const uint64_t perBlock = fs->GetSuperBlock().GetSectorsPerBlock();
    const uint64_t onDevice = deviceSectors > start ? (deviceSectors - start + perBlock - 1) / perBlock : 0;
    m_Claimed.assign(std::min<uint64_t>(fs->GetSuperBlock().GetBlocksCount(), onDevice), false);
  }
  ReplayJournal(fs);
  if (StageCancelled()) return nullptr;
  // Now that the descriptors are the volume's last ones, their counts of inodes in use size the
  // arena's first block. Nothing of the tree is made before.
  arena.emplace(ExpectedTreeBytes(fs));
  // Made after the replay: the journal may move the tables and change what they hold.
  m_pScan = std::make_unique<CExt2InodeIterator>(fs->BeginInodes());
  m_u32ScanFirst = m_pScan->GetNumber();
  m_u64ScanNext = m_u32ScanFirst;
  // The full scan reads what it can of a volume with features it does not read, and says them.
  if (!m_bQuickRoad) {
    m_Loss.unreadFeatures = UnreadFeatures(fs);
    if (m_Loss.unreadFeatures != 0)
      LogLost("Ext2: the volume uses features this program does not read: " +
              Ext2FeatureNames(static_cast<uint32_t>(m_Loss.unreadFeatures)));
  }
  m_BlockBitmaps.assign(fs->GetGroupCount(), {});
  m_BlockBitmapState.assign(fs->GetGroupCount(), 0);
  m_bSkipFirstGroup = !RootVouchesForInodeTable(fs);
  if (m_bSkipFirstGroup) {
    // Whatever lies where group 0's table is said to be, it is not the volume's inodes.
    const uint64_t tableBytes = uint64_t{fs->GetSuperBlock().GetInodesPerGroup()} * fs->GetInodeSize();
    const uint64_t sectors = (tableBytes + kSectorSize - 1) / kSectorSize;
    LogLost("Ext2: inode 2 is not the root folder: the inode table of group 0 is not where its descriptor says; "
            "its " + std::to_string(sectors) + " sectors are not read as inodes");
    // The quick build refuses such a volume and sends the user to the full scan; the full
    // scan reads the other groups, and its words say so.
    if (m_bQuickRoad) {
      m_Loss.untrustedInodeTableSectors = sectors;
      return nullptr;
    }
    m_Loss.untrustedInodeTableSectorsScanned = sectors;
  }
  ReadOrphanList(fs);
  CFileSystemNode* root = CreateRootNode(fs);
  if (withBitmap) m_BlockBitmap.assign(fs->GetSuperBlock().GetBlocksCount(), false);
  // The journal's blocks are a live inode's as well: a file's pointer into them is damage.
  // A journal made on a mounted volume is an ordinary file that the scan claims itself.
  const uint32_t journal = fs->GetSuperBlock().GetJournalInode();
  if (journal != 0 && journal != kRootInode && journal < fs->BeginInodes().GetNumber() &&
      !(m_bSkipFirstGroup && journal <= fs->GetSuperBlock().GetInodesPerGroup())) {
    try {
      CExt2Inode inode = ReadInode(journal);
      if (inode.GetMode() != 0 && inode.HasBlockMap()) WalkMap(inode, nullptr, true);
    } catch (const std::exception&) {
      // An unreadable journal inode claims nothing.
    }
  }
  if (!StageCancelled()) {
    try {
      ReadAllInodes(fs);
    } catch (const std::exception& e) {
      LogExt2Exception(e);
    }
  }
  ResolveFolders();
  if (!m_iCancelled) JudgeSpace();
  int linked = 0;
  if (!m_iCancelled) {
    CExt2DirectoryTreeLinker linker(&m_Files, &m_Folders, m_iLanguage);
    linked = linker.LinkTree(root, callback);
  }
  if (m_iCancelled || !linked) {
    DeleteUnlinkedNodes(root);
    return nullptr;
  }
  m_Files = {};
  m_Folders.clear();
  return root;
}

uint32_t CExt2DirectoryTreeBuilder::UnreadFeatures(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  uint32_t unread = Ext2UnreadFeatures(sb);
  // Extents turned on later leave the older files and folders, the root among them, in block
  // maps: those are read and the newer files listed. A volume made with extents keeps its root
  // in them, and so every folder: nothing of its tree could be read by name.
  if ((sb.GetIncompatibleFeatures() & CExt2SuperBlock::kIncompatExtents) != 0) {
    try {
      const CExt2Inode root = m_pScan != nullptr ? ReadInode(kRootInode) : CExt2Inode(fs, kRootInode);
      if (root.HasExtents()) unread |= CExt2SuperBlock::kIncompatExtents;
    } catch (const std::exception&) {
    }
  }
  if (unread != 0) unread |= sb.GetIncompatibleFeatures() & CExt2SuperBlock::kIncompatExtents;
  return unread;
}

void CExt2DirectoryTreeBuilder::RefuseFeatures(uint32_t features) {
  m_Loss.unreadFeatures = features;
  LogLost("Ext2: the volume uses features this program does not read: " + Ext2FeatureNames(features) +
          "; it is not read");
}

void CExt2DirectoryTreeBuilder::ReplayJournal(CExt2FileSystem* fs) {
  const Ext2JournalState state = fs->ReplayJournal();
  if (state == Ext2JournalState::kReplayed ||
      (state == Ext2JournalState::kUnverified && fs->GetReplayedBlockCount() != 0)) {
    LogLost("Ext3: the journal's committed changes were replayed in memory: " +
            std::to_string(fs->GetReplayedBlockCount()) + " blocks read from their journal copies");
    if (state == Ext2JournalState::kReplayed) return;
  }
  if (state == Ext2JournalState::kClean) return;
  ++m_Loss.unreplayedJournals;
  if (state == Ext2JournalState::kUnverified) {
    LogLost("Ext3: a committed transaction of the journal does not verify (a checksum or a block it names is wrong); "
            "it and the ones after it are not replayed");
    return;
  }
  LogLost(state == Ext2JournalState::kExternal
              ? "Ext3: the volume's last changes are in a journal on another device, which is not read"
              : "Ext3: the volume's last changes are in its journal, which cannot be read; they are not replayed");
}

std::string CExt2DirectoryTreeBuilder::MakeRootName(int fileSystemType, const char* volumeName) {
  return MakeRootName(fileSystemType == FS_EXT3 ? "EXT3" : "EXT2", volumeName);
}

std::string CExt2DirectoryTreeBuilder::MakeRootName(std::string_view typeName, const char* volumeName) {
  std::string name(typeName);
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  if (volumeName == nullptr || volumeName[0] == 0) return name;
  std::string label(volumeName, strnlen(volumeName, 16));
  for (char& c : label)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = '_';
  return name + "(" + label + ")";
}

CFileSystemNode* CExt2DirectoryTreeBuilder::CreateRootNode(CExt2FileSystem* fs) {
  auto* props = new CExt2FileProperties();
  props->SetName(MakeRootName(Ext2TypeName(fs->GetSuperBlock()), fs->GetVolumeName()).c_str());
  props->SetAttributes(kExt2AttributeFolder);
  props->SetInodeNumber(kRootInode);
  CFileSystemNode* root = NewFileSystemNode();
  root->SetProperties(props);
  root->SetFileSystemType(fs->GetFileSystemType());
  root->SetClusterGeometry(fs->BlockToSector(0), static_cast<int>(fs->GetSuperBlock().GetSectorsPerBlock()));
  if (m_bSkipFirstGroup) return root;
  try {
    CExt2Inode rootInode = ReadInode(kRootInode);
    if (rootInode.IsValid() && rootInode.HasBlockMap()) {
      m_PendingFolders.push_back({root, false, false, {}, {}});
      ReadDirectoryNames(&rootInode, &m_PendingFolders.back());
      if (rootInode.IsDirectory()) m_Loss.folderSectors += LostFolderSectors(rootInode, WalkMap(rootInode, nullptr, true));
    }
  } catch (const std::exception&) {
    // A root that cannot be read leaves its children nameless, nothing more.
  }
  return root;
}

void CExt2DirectoryTreeBuilder::ReadAllInodes(CExt2FileSystem* fs) {
  const uint32_t perGroup = fs->GetSuperBlock().GetInodesPerGroup();
  {
    // Room for as many entries as the scan walks inodes, up to a bound: room not filled is
    // never touched, while growing by doubling touches every page twice.
    constexpr uint64_t kMostReserved = uint64_t{1} << 20;
    const auto room = static_cast<size_t>(std::min<uint64_t>(uint64_t{fs->GetGroupCount()} * perGroup, kMostReserved));
    m_Modes.reserve(room);
    m_Files.reserve(room);
  }
  uint32_t previousGroup = 0;
  const CExt2InodeIterator end = fs->EndInodes();
  CExt2InodeIterator& it = *m_pScan;
  // However the scan ends, the sectors it lost are counted and logged.
  struct LossNote {
    const CExt2InodeIterator& it;
    TreeBuildLoss& loss;
    ~LossNote() {
      loss.inodeTableSectors = it.GetLostSectors().size();
      // A copy cut short loses whole tables: the count says it all, the log names the first.
      constexpr size_t kLogged = 1000;
      const std::vector<Ext2LostInodeSector>& lost = it.GetLostSectors();
      for (size_t i = 0; i < lost.size() && i < kLogged; ++i) LogLostInodeSector(lost[i]);
      if (lost.size() > kLogged)
        LogLost("Ext2: " + std::to_string(lost.size() - kLogged) + " more inode table sectors cannot be read");
    }
  } note{it, m_Loss};
  for (; !(it == end); ++it) {
    if (m_bSkipFirstGroup && it.GetNumber() <= perGroup) {
      if (!PollCancel(0, &previousGroup)) return;
      continue;
    }
    // Read into a local: only what it is made into outlives the step, and the collector
    // need not see a hundred thousand copies.
    std::optional<CExt2Inode> read;
    try {
      read.emplace(it.Current());
    } catch (const std::range_error&) {
      throw;
    } catch (const std::exception&) {
      read.reset();
    }
    CExt2Inode* inode = read ? &*read : nullptr;
    if (!PollCancel((it.GetNumber() - 1) / perGroup, &previousGroup)) return;
    m_u64ScanNext = uint64_t{it.GetNumber()} + 1;
    if (inode != nullptr && inode->GetMode() != 0) m_Modes.emplace_back(it.GetNumber(), inode->GetMode());
    if (inode != nullptr && inode->IsValid()) AddInode(inode);
  }
}

CExt2Inode CExt2DirectoryTreeBuilder::ReadInode(uint32_t number) {
  if (m_pScan == nullptr || number == 0 || number >= m_u32ScanFirst) return CExt2Inode(m_pFs, number);
  if (m_ReservedInodes.count(number) == 0) {
    // All of them at once, from the piece the first one brings: asked for later, after the
    // scan has moved on, none costs that piece again.
    for (uint32_t n = 1; n < m_u32ScanFirst; ++n) {
      if (m_ReservedInodes.count(n) != 0) continue;
      std::vector<uint8_t> raw;
      try {
        const uint8_t* at = m_pScan->PeekInode(n);
        raw.assign(CExt2Inode::kRawSize, 0);
        if (at != nullptr) std::memcpy(raw.data(), at, CExt2Inode::kRawSize);
      } catch (const CExt2ReadSectorError&) {
        // Kept as unreadable: asked again, it answers as a read of it alone would.
      }
      m_ReservedInodes.emplace(n, std::move(raw));
    }
  }
  const auto kept = m_ReservedInodes.find(number);
  if (kept->second.empty()) throw CExt2ReadSectorError();
  return CExt2Inode(m_pFs, kept->second.data(), number);
}

uint16_t CExt2DirectoryTreeBuilder::ModeOf(uint32_t number) {
  const bool skipped = m_bSkipFirstGroup && number <= m_pFs->GetSuperBlock().GetInodesPerGroup();
  if (number >= m_u32ScanFirst && number < m_u64ScanNext && !skipped) {
    auto it = std::lower_bound(m_Modes.begin(), m_Modes.end(), std::make_pair(number, uint16_t{0}));
    return it != m_Modes.end() && it->first == number ? it->second : 0;
  }
  // Where the scan did not walk: the reserved inodes, group 0 when it is not trusted, and what
  // lies past a table that ended the scan.
  return ReadInode(number).GetMode();
}

void CExt2DirectoryTreeBuilder::ResolveFolders() {
  for (PendingFolder& folder : m_PendingFolders) {
    if (m_iCancelled) {
      // Filed only so that they are freed with the rest.
      if (folder.scanned) m_Folders.emplace(kRootInode, folder.node);
      continue;
    }
    CExt2FileProperties* props = Ext2Properties(folder.node);
    uint32_t parent = kRootInode;
    std::vector<CExt2ChildNames::Entry> names;
    const auto index = static_cast<uint32_t>(&folder - m_PendingFolders.data());
    for (size_t i = 0; i < folder.entries.size(); ++i) {
      const PendingEntry& entry = folder.entries[i];
      if (const auto keeper = m_FolderBlockKeeper.find(entry.block);
          i >= 2 && keeper != m_FolderBlockKeeper.end() && keeper->second != index)
        continue;  // a live folder took the block over
      const uint32_t length = entry.nameLength;
      const char* name = folder.names.data() + entry.nameOffset;
      bool valid = false;
      try {
        valid = entry.sound && CExt2Inode::IsValidNamed(ModeOf(entry.number), name, length);
      } catch (const std::exception&) {
        // An entry whose inode cannot be read names nothing.
      }
      if (!valid) continue;
      if (i == 1 && folder.parentFromSecond) parent = entry.number;
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) continue;
      names.push_back({entry.number, entry.nameOffset, length});
    }
    // The folder's names move on with it; its walk's entries are freed, folder by folder.
    folder.entries = {};
    if (props != nullptr && !names.empty())
      props->SetChildNames(CExt2ChildNames(std::move(names), std::move(folder.names)));
    folder.names = {};
    if (folder.scanned) m_Folders.emplace(parent, folder.node);
  }
  m_PendingFolders.clear();
  m_FolderBlockKeeper.clear();
}

bool CExt2DirectoryTreeBuilder::StageCancelled() {
  if (!m_iCancelled && CallIsCancelled(m_pCallback) == -1) m_iCancelled = 1;
  return m_iCancelled != 0;
}

bool CExt2DirectoryTreeBuilder::PollCancel(uint32_t group, uint32_t* previousGroup) {
  if (group != *previousGroup) {
    *previousGroup = group;
    CallStep(m_pCallback, 1);
  }
  if (CallIsCancelled(m_pCallback) == -1) {
    m_iCancelled = 1;
    return false;
  }
  return true;
}

void CExt2DirectoryTreeBuilder::AddInode(CExt2Inode* inode) {
  if (inode->IsDirectory()) {
    CFileNode* node = CreateInodeNode(inode);
    // A folder kept in extents names nothing this reader can read: its files go under the
    // root by number, each read by its own map.
    m_PendingFolders.push_back({node, true, false, {}, {}});
    if (inode->HasUnreadMapForm()) return;
    ReadDirectoryNames(inode, &m_PendingFolders.back());
  } else if (m_Files.empty() || m_Files.back().first < inode->GetNumber()) {
    m_Files.emplace_back(inode->GetNumber(), CreateInodeNode(inode));  // the scan's order
  } else if (auto at = FindInodeNode(m_Files, inode->GetNumber());
             at == m_Files.end() || at->first != inode->GetNumber()) {
    m_Files.emplace(at, inode->GetNumber(), CreateInodeNode(inode));
  }
}

CFileNode* CExt2DirectoryTreeBuilder::CreateInodeNode(CExt2Inode* inode) {
  CFileNode* node = NewFileNode();
  node->SetProperties(CreateInodeProperties(inode));
  return node;
}

CExt2FileProperties* CExt2DirectoryTreeBuilder::CreateInodeProperties(CExt2Inode* inode) {
  auto* props = new CExt2FileProperties();
  if (inode->GetNameLength() != 0)
    props->SetName(inode->GetName());
  else
    props->SetName(("Inode_" + std::to_string(inode->GetNumber())).c_str());
  CExt2TimeConverter& times = TimeConverter();
  props->SetCreationTime(times.Convert(inode->GetChangeTime()));
  props->SetModificationTime(times.Convert(inode->GetModificationTime()));
  props->SetLastAccessTime(times.Convert(inode->GetAccessTime()));
  // A regular file's size is what its inode records: a 0 there is never made up from the count
  // of its blocks, which counts its map blocks and an attribute block as well.
  props->SetSize(inode->IsRegularFile() ? inode->GetRecordedSize() : inode->GetSize());
  const bool deleted = IsDeletedFile(*inode);
  if (inode->IsDirectory()) {
    props->SetAttributes(kExt2AttributeFolder);
    if (!deleted && inode->HasBlockMap())
      m_Loss.folderSectors += LostFolderSectors(*inode, WalkMap(*inode, nullptr, true));
  } else if (deleted && ClearedAtDeletion(*inode)) {
    // Listed, so that the user learns of it, and never counted as recovered: an empty file
    // written for it would say it was empty.
    props->SetMetadataDamage(MetadataDamage::kClearedAtDeletion);
  } else if (inode->HasUnreadMapForm() && !inode->IsFastSymbolicLink()) {
    // Its block array is an extent tree (or data kept inline): read as block numbers it would
    // name other files' blocks. Listed, and nothing of it written; an empty file has nothing
    // to lose.
    if (props->GetSize() != 0) props->SetMetadataDamage(MetadataDamage::kUnreadMapForm);
  } else if (inode->IsFastSymbolicLink()) {
    // Its target lies in the inode: there is no data to lose, and none to write.
    props->SetSize(0);
  } else {
    WORD attributes = 0;
    if (inode->IsSizeBeyondAllocation()) attributes |= kExt2AttributeBeyondAllocation;
    MetadataDamage damage = MetadataDamage::kNone;
    // What a deleted file's map names is judged once every live map has claimed its blocks;
    // kept from this walk, so that its map blocks are read once.
    BlockRuns visited;
    const bool keepVisited = deleted && inode->HasBlockMap();
    bool walked = false;
    std::vector<uint64_t> escapes;
    uint64_t mappedEnd = 0;
    IDataRunList* runs =
        BuildDataRunList(inode, &damage, keepVisited ? &visited : nullptr, &walked, &escapes, &mappedEnd);
    if (SizeFromMapOnly(*inode)) {
      // Its size was cleared: it is written as far as its map goes, and said.
      props->SetSize(mappedEnd * inode->GetFileSystem()->GetBlockSize());
      damage = MetadataDamage::kSizeCleared;
    }
    const uint64_t blockBytes = inode->GetFileSystem()->GetBlockSize();
    if (inode->IsSymbolicLink()) {
      // A link's target is shorter than a page and lies in the blocks its map names: a size
      // beyond either is no target (an inode table another volume wrote over reads so), and
      // written as it reads it would be gigabytes of holes.
      const uint64_t held = std::min<uint64_t>(mappedEnd * blockBytes, kLinkTargetLimit);
      if (props->GetSize() > held) {
        props->SetSize(held);
        if (damage == MetadataDamage::kNone) damage = MetadataDamage::kSizeDisagrees;
      }
    } else if (damage != MetadataDamage::kNone && props->GetSize() > inode->GetFileSystem()->GetSizeInBytes()) {
      // A damaged map under a size larger than the whole volume: the size is damage too, and
      // the file is written as far as its map names data, not as holes up to that size.
      props->SetSize(mappedEnd * blockBytes);
    }
    // Holes are part of the runs; the mark tells the recovery to write them as zeros.
    for (size_t i = 0; runs && i < runs->GetRunCount(); ++i)
      if (runs->RunAt(i).start == 0) attributes |= kExt2AttributeBeyondAllocation;
    props->SetAttributes(attributes);
    props->SetDataRunList(runs);
    props->SetJournalEscapes(std::move(escapes));
    props->SetMetadataDamage(damage);
    if (keepVisited) {
      if (!walked) WalkBlocks(*inode, [&](uint32_t block) { AddToRuns(&visited, block); });
      m_DeletedBlocks[inode->GetNumber()] = std::move(visited);
    }
  }
  if (!inode->IsDirectory()) {
    // A committed change to its inode could not be replayed: what was read is older than the
    // volume's last state, and its blocks may hold another file's data by now.
    CExt2FileSystem* fs = inode->GetFileSystem();
    uint32_t block = 0;
    if (fs->GetInodeLocation(inode->GetNumber(), &block, nullptr) && fs->IsSuperseded(block))
      AddDamage(props, MetadataDamage::kStaleInode);
  }
  props->SetInodeNumber(inode->GetNumber());
  if (deleted) props->SetFileState(kFileStateDeleted);
  return props;
}

IDataRunList* CExt2DirectoryTreeBuilder::BuildDataRunList(CExt2Inode* inode, MetadataDamage* damage,
                                                          BlockRuns* visited, bool* walked,
                                                          std::vector<uint64_t>* journalEscapes, uint64_t* mappedEnd) {
  *walked = false;
  *mappedEnd = 0;
  auto* list = new CExt2DataRunList();
  // A deleted Ext3 file's map is cleared: its size is known, where its data lay is not.
  // Reading it as one long hole would hand out zeros as the file, so it gets no runs.
  bool mapEmpty = true;
  for (unsigned i = 0; i < 15; ++i) mapEmpty = mapEmpty && inode->GetBlockPointer(i) == 0;
  if (inode->IsSizeBeyondAllocation() && (!inode->IsRegularFile() || (inode->IsDeleted() && mapEmpty)))
    return list;
  // Devices keep numbers where files keep pointers, fifos and sockets nothing.
  if (!inode->HasBlockMap()) return list;
  const bool deleted = IsDeletedFile(*inode);
  MapAudit audit = WalkMap(*inode, list, !deleted, deleted ? visited : nullptr);
  *walked = true;
  *damage = JudgeMap(*inode, audit);
  *journalEscapes = std::move(audit.journalEscapes);
  *mappedEnd = audit.mappedEnd;
  return list;
}

CExt2DirectoryTreeBuilder::MapAudit CExt2DirectoryTreeBuilder::WalkMap(const CExt2Inode& inode, CExt2DataRunList* list,
                                                                       bool claim, BlockRuns* visited) {
  CExt2FileSystem* fs = inode.GetFileSystem();
  uint64_t counted = 0;
  const uint64_t budget = CountedBlocks(inode, &counted) ? counted : 0;
  std::vector<bool>* bitmap = list && !m_BlockBitmap.empty() ? &m_BlockBitmap : nullptr;
  const CMapWalk::Visitor claimer = [this](uint32_t block) { Claim(block); };
  const CMapWalk::Visitor collector = [visited](uint32_t block) { AddToRuns(visited, block); };
  const CMapWalk::Visitor* visit = claim ? &claimer : visited != nullptr ? &collector : nullptr;
  // The blocks that start on the device: no sound map names more of them.
  CMapWalk walk(fs, list, bitmap, MapLogicalEnd(inode), budget, visit, m_Claimed.size(), SizeFromMapOnly(inode));
  MapAudit audit;
  walk.Walk(inode, &audit);
  return audit;
}

MetadataDamage CExt2DirectoryTreeBuilder::JudgeMap(const CExt2Inode& inode, const MapAudit& audit) const {
  if (audit.outsidePointers != 0) return MetadataDamage::kOutsideVolume;
  // The runs end where the source does: the recovery says it.
  if (audit.beyondSource) return MetadataDamage::kNone;
  // Two logical blocks of one file in the same place: one of them is not the file's.
  if (audit.unreadable || audit.overflow || audit.namedTwice) return MetadataDamage::kMapDamaged;
  uint64_t counted = 0;
  // Fewer blocks named than counted: a map block lost its pointers. A sparse file's count
  // agrees with its map.
  if (CountedBlocks(inode, &counted) && audit.mappedBlocks < counted) return MetadataDamage::kMapDamaged;
  return MetadataDamage::kNone;
}

uint64_t CExt2DirectoryTreeBuilder::LostFolderSectors(const CExt2Inode& inode, const MapAudit& audit) const {
  uint64_t counted = 0;
  uint64_t missing = CountedBlocks(inode, &counted) && audit.mappedBlocks < counted ? counted - audit.mappedBlocks : 0;
  if (audit.unreadable || audit.overflow || audit.outsidePointers != 0 || audit.beyondSource)
    missing = std::max<uint64_t>(missing, 1);
  missing = std::max<uint64_t>(missing, audit.outsidePointers);
  if (missing == 0) return 0;
  AppendExt2ErrorLog(("Ext2: the map of folder inode " + std::to_string(inode.GetNumber()) + " lacks " +
                      std::to_string(missing) + " blocks; the entries in them are lost").c_str());
  return missing * inode.GetFileSystem()->GetSuperBlock().GetSectorsPerBlock();
}

void CExt2DirectoryTreeBuilder::Claim(uint32_t block) {
  if (block >= m_Claimed.size()) return;
  if (m_Claimed[block])
    m_SharedBlocks.insert(block);
  else
    m_Claimed[block] = true;
}

bool CExt2DirectoryTreeBuilder::IsMarkedUsed(uint32_t block) {
  const CExt2SuperBlock& sb = m_pFs->GetSuperBlock();
  const uint32_t first = sb.GetFirstDataBlock();
  const uint32_t perGroup = sb.GetBlocksPerGroup();
  if (block < first || perGroup == 0) return false;
  const uint32_t group = (block - first) / perGroup;
  const uint32_t bit = (block - first) % perGroup;
  if (group >= m_BlockBitmapState.size()) return false;
  if (m_BlockBitmapState[group] == 0) {
    m_BlockBitmapState[group] = 2;
    const uint32_t bitmapBlock = m_pFs->GetGroupDescriptor(group).GetBlockBitmap();
    std::vector<uint8_t> bits(m_pFs->GetBlockSize());
    try {
      if (m_pFs->IsValidBlock(bitmapBlock) && m_pFs->ReadBlocksSalvaging(bits.data(), bitmapBlock, 1).empty()) {
        m_BlockBitmaps[group] = std::move(bits);
        m_BlockBitmapState[group] = 1;
      }
    } catch (const std::exception&) {
      // An unreadable bitmap tells nothing; the live maps still do.
    }
  }
  const std::vector<uint8_t>& bits = m_BlockBitmaps[group];
  return m_BlockBitmapState[group] == 1 && bit / 8 < bits.size() && (bits[bit / 8] >> (bit % 8) & 1) != 0;
}

void CExt2DirectoryTreeBuilder::JudgeSpace() {
  // A deleted file whose blocks the bitmap marks used, or a live inode's map names, is
  // handed out with what lies there now.
  auto deletedProps = [this](uint32_t number) -> CExt2FileProperties* {
    auto it = FindInodeNode(m_Files, number);
    return it == m_Files.end() || it->first != number ? nullptr : Ext2Properties(it->second);
  };
  for (const auto& [number, runs] : m_DeletedBlocks) {
    CExt2FileProperties* props = deletedProps(number);
    if (props == nullptr) continue;
    // A file caught half way through its deletion still holds its blocks in the bitmap: only a
    // live map's claim on them says another file took them.
    const bool ownMarks = props->GetMetadataDamage() == MetadataDamage::kSizeCleared;
    bool reused = false;
    for (auto run = runs.begin(); run != runs.end() && !reused; ++run)
      for (uint64_t block = run->first; block < uint64_t{run->first} + run->second && !reused; ++block)
        reused = (block < m_Claimed.size() && m_Claimed[block]) ||
                 (!ownMarks && IsMarkedUsed(static_cast<uint32_t>(block)));
    // Said above any other reason: on a healthy volume it is the only one.
    if (reused) props->SetMetadataDamage(MetadataDamage::kSpaceReused);
  }
  m_DeletedBlocks.clear();
  if (m_SharedBlocks.empty()) return;
  // Blocks two live inodes claim: the second claimant was seen in the scan, the first is
  // found by walking the live maps once more, which only a damaged volume costs.
  auto names = [this](const CExt2Inode& inode) {
    uint64_t shared = 0;
    WalkBlocks(inode, [&](uint32_t block) { shared += m_SharedBlocks.count(block); });
    return shared;
  };
  const uint64_t perBlock = m_pFs->GetSuperBlock().GetSectorsPerBlock();
  auto judge = [&](CFileNode* node) {
    CExt2FileProperties* props = Ext2Properties(node);
    if (props == nullptr || props->GetFileState() == kFileStateDeleted) return;
    try {
      CExt2Inode inode(m_pFs, props->GetInodeNumber());
      if (inode.GetMode() == 0 || !inode.HasBlockMap()) return;
      const uint64_t shared = names(inode);
      if (shared == 0) return;
      // A folder is not written: what another inode's claim may have cost it is its entries.
      if (inode.IsDirectory())
        m_Loss.folderSectors += shared * perBlock;
      else
        AddDamage(props, MetadataDamage::kSharedSpace);
    } catch (const std::exception&) {
      // Read once in the scan; a second read that fails leaves the file as the first found it.
    }
  };
  for (auto& [number, node] : m_Files) judge(node);
  for (auto& [parent, node] : m_Folders) judge(node);
  if (!m_bSkipFirstGroup) {
    try {
      CExt2Inode root = ReadInode(kRootInode);
      if (root.IsDirectory()) m_Loss.folderSectors += names(root) * perBlock;
    } catch (const std::exception&) {
    }
  }
}

bool CExt2DirectoryTreeBuilder::RootVouchesForInodeTable(CExt2FileSystem* fs) {
  try {
    CExt2Inode root = ReadInode(kRootInode);
    if (!root.IsDirectory()) return false;
    // A folder kept in extents or inline: that the inode reads as one is what can be told.
    if (root.HasUnreadMapForm()) return true;
    const uint32_t block = root.GetBlockPointer(0);
    if (block == 0 || !fs->IsValidBlock(block)) return false;
    std::vector<uint8_t> bytes(fs->GetBlockSize());
    const std::vector<uint64_t> lost = fs->ReadBlocksSalvaging(bytes.data(), block, 1);
    // "." and ".." lie at the start of the block: its first sector tells.
    if (std::find(lost.begin(), lost.end(), fs->BlockToSector(block)) != lost.end()) return true;
    return BeginsWithOwnDotEntries(bytes, kRootInode);
  } catch (const std::exception&) {
    return true;  // unreadable: the sectors lost are counted where they are read
  }
}

void CExt2DirectoryTreeBuilder::ReadOrphanList(CExt2FileSystem* fs) {
  // The chain runs through the inodes' deletion times; a damaged one may loop or run long.
  constexpr uint32_t kLongestChain = 1u << 16;
  const uint32_t count = fs->GetSuperBlock().GetInodesCount();
  uint32_t number = fs->GetSuperBlock().GetLastOrphan();
  for (uint32_t steps = 0; number != 0 && number <= count && steps < kLongestChain; ++steps) {
    if (!m_Orphans.insert(number).second) break;
    if (m_bSkipFirstGroup && number <= fs->GetSuperBlock().GetInodesPerGroup()) break;
    try {
      number = ReadInode(number).GetDeletionTime();
    } catch (const std::exception&) {
      break;
    }
  }
}

bool CExt2DirectoryTreeBuilder::IsDeletedFile(const CExt2Inode& inode) const {
  return inode.IsDeleted() && m_Orphans.count(inode.GetNumber()) == 0;
}

void CExt2DirectoryTreeBuilder::ReadDirectoryNames(CExt2Inode* directory, PendingFolder* pending) {
  const CExt2DirEntryIterator end = directory->EndEntries();
  CExt2DirEntryIterator it = directory->BeginEntries();
  struct LossNote {
    const CExt2DirEntryIterator& it;
    uint32_t directory;
    bool live;
    TreeBuildLoss& loss;
    ~LossNote() {
      loss.folderSectors += it.GetLostSectors().size();
      for (uint64_t sector : it.GetLostSectors()) LogLostFolderSector(directory, sector);
      // A deleted folder's blocks may hold anything since: only a live one's are damage.
      if (!live) return;
      loss.folderSectors += it.GetUnsoundSectors().size();
      for (uint64_t sector : it.GetUnsoundSectors()) LogUnsoundFolderSector(directory, sector);
    }
  } note{it, directory->GetNumber(), !IsDeletedFile(*directory), m_Loss};
  // ".." is the second entry of the first block: a walk that had to start later has none.
  pending->parentFromSecond = !(it == end) && it.GetPosition() == 0;
  m_WalkEntries.clear();
  m_WalkNames.clear();
  m_WalkSeen.clear();
  uint32_t order = 0;
  bool repeated = false;
  // Kept however the walk ends: one that an exception leaves keeps what it read before.
  const auto keep = [&] {
    // A repeated entry stands where the folder last gave it; the first two stay first.
    if (repeated && m_WalkEntries.size() > 2)
      std::sort(m_WalkEntries.begin() + 2, m_WalkEntries.end(),
                [](const PendingEntry& a, const PendingEntry& b) { return a.order < b.order; });
    pending->entries.assign(m_WalkEntries.begin(), m_WalkEntries.end());
    pending->names.assign(m_WalkNames);
    m_MostEntriesKept = std::max(m_MostEntriesKept, m_WalkEntries.size());
  };
  // Adds the entry just decoded at the end of the walk's names, or, when the walk holds it
  // already, moves that one to here and lets the copy go.
  const auto add = [&](const PendingEntry& entry) {
    if (m_WalkEntries.size() < 2) {
      m_WalkEntries.push_back(entry);
      return;
    }
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
    mix(entry.number);
    mix(entry.sound ? 1 : 2);
    for (uint16_t i = 0; i < entry.nameLength; ++i) mix(static_cast<uint8_t>(m_WalkNames[entry.nameOffset + i]));
    const auto [seen, first] = m_WalkSeen.emplace(hash, static_cast<uint32_t>(m_WalkEntries.size()));
    if (!first) {
      PendingEntry& kept = m_WalkEntries[seen->second];
      if (kept.number == entry.number && kept.sound == entry.sound && kept.nameLength == entry.nameLength &&
          m_WalkNames.compare(kept.nameOffset, kept.nameLength, m_WalkNames, entry.nameOffset, entry.nameLength) == 0) {
        kept.order = entry.order;
        kept.block = entry.block;
        m_WalkNames.resize(entry.nameOffset);
        repeated = true;
        return;
      }
    }
    m_WalkEntries.push_back(entry);
  };
  pending->live = note.live;
  const auto index = static_cast<uint32_t>(pending - m_PendingFolders.data());
  // Whether this folder keeps the entries of `block`: another folder that walked it first
  // keeps them, unless that one is deleted and this one lives.
  uint32_t lastBlock = 0;
  bool keepBlock = true;
  const auto keeps = [&](uint32_t block) {
    if (block == lastBlock) return keepBlock;
    lastBlock = block;
    const auto [keeper, first] = m_FolderBlockKeeper.emplace(block, index);
    if (!first && keeper->second != index && note.live && !m_PendingFolders[keeper->second].live) keeper->second = index;
    keepBlock = keeper->second == index;
    return keepBlock;
  };
  // Blocks another folder keeps are not read again.
  it.SetBlockSkip([&](uint32_t block) { return !keeps(block); });
  try {
    char name[CExt2Inode::kMaxName + 1];
    for (; !(it == end); ++it) {
      const auto offset = static_cast<uint32_t>(m_WalkNames.size());
      const uint32_t block = it.GetBlock();
      // The first two entries stay whatever block holds them: ".." is read from the second.
      if (m_WalkEntries.size() >= 2 && !keeps(block)) continue;
      try {
        const CExt2DirEntry entry = it.GetEntry();
        const auto length = static_cast<uint16_t>(CExt2Inode::DecodeEntryName(entry, name));
        m_WalkNames.append(name, length).push_back('\0');
        add({entry.GetInodeNumber(), offset, length, IsValidDirEntryRecord(entry) != false, block, order++});
      } catch (const std::exception&) {
        m_WalkNames.resize(offset);
        m_WalkNames.push_back('\0');
        add({0, offset, 0, false, block, order++});  // names nothing, and keeps ".." second
      }
    }
  } catch (...) {
    keep();
    throw;
  }
  keep();
}

void CExt2DirectoryTreeBuilder::DeleteUnlinkedNodes(CFileNode* root) {
  // Linking may have been cancelled half way: nodes already hang below folders that
  // are still in the maps, so every node reachable from the root or the maps is freed,
  // each once.
  std::vector<CFileNode*> roots{root};
  for (auto& [number, node] : m_Files)
    if (node != nullptr) roots.push_back(node);
  for (auto& [parent, node] : m_Folders) roots.push_back(node);
  m_Files.clear();
  m_Folders.clear();
  DeleteFileTrees(roots);
}

// ---- CExt2DirectoryTreeLinker ----

CExt2DirectoryTreeLinker::CExt2DirectoryTreeLinker(Ext2InodeNodes* files,
                                                   std::multimap<uint32_t, CFileNode*>* folders, int language)
    : m_pFiles(files), m_pFolders(folders), m_iLanguage(language) {}

int CExt2DirectoryTreeLinker::LinkTree(CFileNode* root, IDIRBuildCallback* callback) {
  CallBegin(callback, m_iLanguage == 1 ? "Erstelle Verzeichnissbaum..." : "Building directory tree...",
            static_cast<int>(m_pFolders->size()));
  for (auto& [parent, folder] : *m_pFolders) {
    CallStep(callback, 1);
    if (CallIsCancelled(callback) == -1) return 0;
    AttachChildFolders(folder);
    AttachNamedInodes(folder);
  }
  for (auto it = m_pFolders->begin(); it != m_pFolders->end();) {
    if (CExt2FileProperties* p = Ext2Properties(it->second)) p->FreeChildNames();
    it = it->second->GetParent() != nullptr ? m_pFolders->erase(it) : std::next(it);
  }
  AttachOrphans(root);
  return 1;
}

void CExt2DirectoryTreeLinker::AttachChildFolders(CFileNode* folder) {
  auto [first, last] = m_pFolders->equal_range(InodeOf(folder));
  for (auto it = first; it != last; ++it) {
    CFileNode* child = it->second;
    if (child->GetParent() != nullptr || IsSelfOrAncestor(child, folder)) continue;
    AttachWithName(child, folder);
  }
}

void CExt2DirectoryTreeLinker::AttachNamedInodes(CFileNode* folder) {
  CExt2FileProperties* props = Ext2Properties(folder);
  if (props == nullptr || props->GetChildNames() == nullptr) return;
  for (const CExt2ChildNames::Entry& named : *props->GetChildNames()) {
    auto file = FindInodeNode(*m_pFiles, named.inode);
    if (file == m_pFiles->end() || file->first != named.inode || file->second == nullptr) continue;
    AttachWithName(file->second, folder);
    file->second = nullptr;
  }
  props->FreeChildNames();
}

void CExt2DirectoryTreeLinker::AttachOrphans(CFileNode* root) {
  for (auto& [parent, folder] : *m_pFolders) AttachWithName(folder, root);
  for (auto& [number, file] : *m_pFiles)
    if (file != nullptr) AttachWithName(file, root);
  if (CExt2FileProperties* p = Ext2Properties(root)) p->FreeChildNames();
}

void CExt2DirectoryTreeLinker::AttachWithName(CFileNode* child, CFileNode* parent) {
  CExt2FileProperties* parentProps = Ext2Properties(parent);
  CExt2FileProperties* childProps = Ext2Properties(child);
  if (parentProps && childProps && parentProps->GetChildNames() != nullptr) {
    // Zero-ended in the folder's buffer: set as far as its first zero, with no copy between.
    const std::string_view name = parentProps->GetChildNames()->Find(childProps->GetInodeNumber());
    if (!name.empty()) childProps->SetName(name.data());
  }
  parent->AddChild(child);
}

// ---- CExt2CompleteRecoveryTreeBuilder ----

CFileSystemNode* CExt2CompleteRecoveryTreeBuilder::Run(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                       CRawFileInfoList* rawFiles, int partitionIndex) {
  return RunOnWorker(m_bJobDone, [&] { return Build(fs, callback, rawFiles, partitionIndex); });
}

CFileSystemNode* CExt2CompleteRecoveryTreeBuilder::Build(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                         CRawFileInfoList* rawFiles, int partitionIndex) {
  CFileSystemNode* root = BuildTree(fs, callback, 1);
  if (root == nullptr) return nullptr;
  if (CExt2FileProperties* props = Ext2Properties(root)) {
    std::string name = std::to_string(partitionIndex + 1) + " " + props->GetName();
    props->SetName(name.c_str());
  }
  if (CFileSystemNode* raw = BuildExt2RawFileTree(fs, callback, rawFiles, GetBlockBitmap())) root->AddChild(raw);
  return root;
}

CFileSystemNode* BuildExt2RawFileTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, CRawFileInfoList* rawFiles,
                                      const std::vector<bool>& blockBitmap) {
  if (fs == nullptr || rawFiles == nullptr) return nullptr;
  const uint64_t blocks = fs->GetSuperBlock().GetBlocksCount();
  if (blockBitmap.size() < blocks) return nullptr;
  ClusterUseBitMapInfo info;
  info.pBits = &blockBitmap;
  info.u64FirstSector = fs->BlockToSector(0);
  info.dwSectorsPerBit = fs->GetSuperBlock().GetSectorsPerBlock();
  info.u64BitCount = blocks;
  CClusterUseBitMap used(info);
  CRAWFileTreeBuilder builder;
  return builder.Run(fs->GetDevice(), rawFiles->GetIterator(), &used, callback, 0);
}
