#include "ext2/ext2_search_controller.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <tuple>

#include "devices/storage_device.h"
#include "devices/storage_device_with_cache.h"
#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_errors.h"
#include "ext2/ext2_gc.h"
#include "ext2/ext2_inode.h"
#include "filetree/file_node.h"
#include "filetree/rs_data.h"
#include "platform/endian.h"
#include "platform/home.h"
#include "platform/log.h"

namespace {

// A volume with 64bit keeps wider descriptors: fewer to a sector, of which the first 32 bytes
// are the ones read.
uint64_t TableSectors(uint32_t groups, uint32_t descriptorSize) {
  return (uint64_t{groups} * descriptorSize + kSectorSize - 1) / kSectorSize;
}

// The blocks a file system's block bitmaps mark used, one group's bitmap read at a time.
class CExt2SpaceHeld final : public IVolumeSpaceHeld {
 public:
  CExt2SpaceHeld(IStorageDevice* device, uint64_t start, const CExt2SuperBlock& sb,
                 std::vector<Ext2GroupDescriptor> table)
      : m_pDevice(device), m_u64Start(start), m_SuperBlock(sb), m_Table(std::move(table)) {}

  bool AnyHeld(uint64_t first, uint64_t count) override {
    const uint64_t perBlock = m_SuperBlock.GetSectorsPerBlock();
    const uint64_t blocks = m_SuperBlock.GetBlocksCount();
    if (count == 0 || perBlock == 0 || first > UINT64_MAX - count || first + count <= m_u64Start) return false;
    const uint64_t from = (std::max(first, m_u64Start) - m_u64Start) / perBlock;
    const uint64_t to = std::min((first + count - 1 - m_u64Start) / perBlock + 1, blocks);
    for (uint64_t block = from; block < to; ++block)
      if (IsUsed(block)) return true;
    return false;
  }

 private:
  bool IsUsed(uint64_t block) {
    const uint64_t firstData = m_SuperBlock.GetFirstDataBlock();
    const uint64_t perGroup = m_SuperBlock.GetBlocksPerGroup();
    if (block < firstData) return true;  // the boot block: the volume's own
    if (perGroup == 0) return false;
    const uint64_t group = (block - firstData) / perGroup;
    const uint64_t bit = (block - firstData) % perGroup;
    if (group >= m_Table.size()) return false;
    if (group != m_u64Group) Load(group);
    return m_bSound && bit / 8 < m_Bits.size() && (m_Bits[bit / 8] >> (bit % 8) & 1) != 0;
  }

  void Load(uint64_t group) {
    m_u64Group = group;
    m_bSound = false;
    const Ext2GroupDescriptor& d = m_Table[group];
    // A bitmap the volume never wrote (its group's blocks not yet handed out) tells nothing.
    constexpr uint16_t kBlockBitmapUnwritten = 0x0002;
    constexpr uint32_t kDescriptorChecksums = 0x0010 | 0x0400;
    if ((m_SuperBlock.GetReadOnlyFeatures() & kDescriptorChecksums) != 0 &&
        (platform::LoadLE16(d.bytes + 18) & kBlockBitmapUnwritten) != 0)
      return;
    const uint64_t perBlock = m_SuperBlock.GetSectorsPerBlock();
    const uint32_t at = d.GetBlockBitmap();
    if (at >= m_SuperBlock.GetBlocksCount() || uint64_t{at} > (UINT64_MAX - m_u64Start) / perBlock) return;
    m_Bits.assign(m_SuperBlock.GetBlockSize(), 0);
    m_bSound = ext2::ReadDeviceSectors(m_pDevice, m_Bits.data(), m_u64Start + at * perBlock, perBlock);
  }

  IStorageDevice* m_pDevice;
  uint64_t m_u64Start;
  CExt2SuperBlock m_SuperBlock;
  std::vector<Ext2GroupDescriptor> m_Table;
  uint64_t m_u64Group = UINT64_MAX;  // the group whose bitmap m_Bits holds
  std::vector<uint8_t> m_Bits;
  bool m_bSound = false;
};

constexpr uint32_t kRootInode = 2;

// Whether the file system of `record`, read with its own table from its own start, holds its
// root folder: inode 2 a folder whose first block begins with "." and ".." naming inode 2. A
// superblock copy that lies anywhere but at its volume's start places its inode tables where
// other data lies, and reads no root folder there.
bool RootFolderHolds(IStorageDevice* device, const CExt2SearchedPartitionInfo& record) {
  if (device == nullptr || !record.IsTableComplete()) return false;
  try {
    CExt2FileSystem fs(device, record.i64PartitionStartSector, &record.GetStoredSuperBlock(),
                       record.GetTable().data());
    const CExt2Inode root(&fs, kRootInode);
    if (!root.IsDirectory() || root.HasUnreadMapForm()) return root.IsDirectory() && root.GetLinksCount() >= 2;
    const uint32_t block = root.GetBlockPointer(0);
    if (block == 0 || !fs.IsValidBlock(block)) return false;
    std::vector<uint8_t> bytes(fs.GetBlockSize());
    fs.ReadBlocks(bytes.data(), block, 1);
    return BeginsWithOwnDotEntries(bytes, kRootInode);
  } catch (const std::exception&) {
    return false;  // what cannot be read does not stand
  }
}

bool SameUuid(const CExt2SearchedPartitionInfo& a, const CExt2SearchedPartitionInfo& b) {
  const CExt2SuperBlock x(a.GetStoredSuperBlock()), y(b.GetStoredSuperBlock());
  return std::memcmp(x.GetUuid(), y.GetUuid(), 16) == 0;
}

// Whether `copy` is a superblock copy kept inside the blocks of `volume` (its journal, its
// inode tables, a file), not a volume of its own: the same file system by its UUID, found
// inside the sectors `volume` covers but not at its start, while `volume` stands whole at its
// start and `copy` reads no root folder where it would start.
bool IsCopyInside(const CExt2SearchedPartitionInfo& copy, const CExt2SearchedPartitionInfo& volume) {
  if (&copy == &volume || copy.bStandsWhole || !volume.bStandsWhole) return false;
  if (copy.i64PartitionStartSector == volume.i64PartitionStartSector || !SameUuid(copy, volume)) return false;
  const uint64_t at = copy.GetSuperBlockSector();
  return at > volume.i64PartitionStartSector && at - volume.i64PartitionStartSector < volume.GetSectorCount();
}

}  // namespace

// ---- CExt2SearchedPartitionInfo ----

CExt2SearchedPartitionInfo::CExt2SearchedPartitionInfo(const uint8_t* bytes, uint64_t superBlockSector) {
  std::memcpy(m_StoredSuperBlock.bytes, bytes, ext2_super_block::kSize);
  const CExt2SuperBlock n = GetNormalized();
  const uint64_t primary =
      n.GetBlockGroupNumber() == 0 ? superBlockSector : superBlockSector - static_cast<uint64_t>(n.GetOwnSectorOffset());
  SetStartSector(primary - 2);
  m_u32HitCount = 1;
  i64DataAreaStartSector = superBlockSector;
  m_u64FirstSuperBlockSector = superBlockSector;
  SetGeometry(n);
  m_u32SuperBlockValid = CExt2SuperBlock(m_StoredSuperBlock).IsValid() ? 1 : 0;
}

void CExt2SearchedPartitionInfo::SetGeometry(const CExt2SuperBlock& n) {
  dwFileSystemType = n.GetJournalInode() != 0 ? FS_EXT3 : FS_EXT2;
  bySectorsPerCluster = static_cast<BYTE>(n.GetSectorsPerBlock());
  // The stored field is 32 bits wide; in memory the whole size is kept.
  SetSectorCount(uint64_t{n.GetBlocksCount()} * n.GetSectorsPerBlock());
}

CExt2SuperBlock CExt2SearchedPartitionInfo::GetNormalized() const {
  CExt2SuperBlock n(m_StoredSuperBlock);
  n.Normalize();
  return n;
}

uint64_t CExt2SearchedPartitionInfo::GetDescriptorTableStart() const {
  const uint64_t k = GetNormalized().GetSectorsPerBlock();
  const uint64_t p = i64PartitionStartSector;
  return p + ((i64DataAreaStartSector - p) / k + 1) * k;
}

void CExt2SearchedPartitionInfo::AddDescriptors(const uint8_t* sector, uint64_t sectorNumber) {
  if (m_Table.empty()) {
    m_Table.resize(GetNormalized().GetGroupCount());
    m_u64TableSector = sectorNumber;
    m_u32Collected = 0;
  }
  const uint32_t size = GetNormalized().GetDescriptorSize();
  const uint32_t take = std::min<uint32_t>(kSectorSize / size, static_cast<uint32_t>(m_Table.size()) - m_u32Collected);
  const CExt2SuperBlock n = GetNormalized();
  for (uint32_t i = 0; i < take; ++i) {
    std::memcpy(m_Table[m_u32Collected + i].bytes, sector + i * size, Ext2GroupDescriptor::kSize);
    if (!CExt2FileSystem::DescriptorChecksumHolds(sector + i * size, m_u32Collected + i, n)) m_bChecksumFailed = true;
  }
  m_u32Collected += take;
}

bool CExt2SearchedPartitionInfo::IsTableValid() const {
  const CExt2SuperBlock n = GetNormalized();
  if (!n.IsValid() || m_Table.size() != n.GetGroupCount()) return false;
  return CExt2FileSystem::AreGroupDescriptorsValid(m_Table.data(), n);
}

bool CExt2SearchedPartitionInfo::IsSamePartition(const CExt2SearchedPartitionInfo& o) const {
  if (this == &o) return true;
  if (!HasTable() || !o.HasTable()) return false;
  const CExt2SuperBlock mine(m_StoredSuperBlock), theirs(o.m_StoredSuperBlock);
  if ((mine.GetBlockGroupNumber() != 0 || theirs.GetBlockGroupNumber() != 0) &&
      i64PartitionStartSector != o.i64PartitionStartSector)
    return false;
  if (!mine.Equals(theirs)) return false;
  const uint32_t groups = mine.GetGroupCount();
  if (groups > m_Table.size() || groups > o.m_Table.size()) return false;
  for (uint32_t i = 0; i < groups; ++i)
    if (!(m_Table[i] == o.m_Table[i])) return false;
  return true;
}

bool CExt2SearchedPartitionInfo::IsPrimaryOf(const CExt2SearchedPartitionInfo& o) const {
  if (this == &o || !HasTable() || !o.HasTable()) return false;
  const CExt2SuperBlock mine(m_StoredSuperBlock), theirs(o.m_StoredSuperBlock);
  if (mine.GetBlockGroupNumber() != 0 || theirs.GetBlockGroupNumber() == 0) return false;
  if (i64DataAreaStartSector != i64PartitionStartSector + 2 || i64PartitionStartSector != o.i64PartitionStartSector)
    return false;
  const CExt2SuperBlock n = GetNormalized();
  return n.Equals(o.GetNormalized()) && m_Table.size() == n.GetGroupCount() && !m_bChecksumFailed &&
         CExt2FileSystem::AreGroupDescriptorsValid(m_Table.data(), n, true);
}

bool CExt2SearchedPartitionInfo::FitsDevice(uint64_t sectors) const {
  // Everything is read before the tree is built: the copy found, and a table sized by
  // the superblock's own counts. Neither may lie past the device, and a table larger
  // than the device is damage, never an allocation.
  const CExt2SuperBlock n = GetNormalized();
  if (static_cast<int64_t>(i64PartitionStartSector) < 0 || i64PartitionStartSector >= sectors) return false;
  if (i64DataAreaStartSector > sectors || sectors - i64DataAreaStartSector < 2) return false;
  const uint64_t tableStart = HasTable() ? m_u64TableSector : GetDescriptorTableStart();
  return tableStart <= sectors && TableSectors(n.GetGroupCount(), n.GetDescriptorSize()) <= sectors - tableStart;
}

void CExt2SearchedPartitionInfo::SaveToStream(IRSData* writer) {
  CSearchedPartitionInfo::SaveToStream(writer);
  rs::WriteU64(*writer, m_u64TableSector);
  rs::WriteU32(*writer, m_u32SuperBlockValid);
}

void CExt2SearchedPartitionInfo::LoadFromStream(IRSData* reader) {
  CSearchedPartitionInfo::LoadFromStream(reader);
  m_u64TableSector = rs::ReadU64(*reader);
  m_u32SuperBlockValid = rs::ReadU32(*reader);
}

BOOL CExt2SearchedPartitionInfo::ReloadFromDevice(IStorageDevice* device) {
  if (device == nullptr) return FALSE;
  const uint64_t sectors = device->GetSectorCount();
  if (i64DataAreaStartSector > sectors || sectors - i64DataAreaStartSector < 2) return FALSE;
  ext2_super_block raw;
  if (!ext2::ReadDeviceSectors(device, raw.bytes, i64DataAreaStartSector, 2)) return FALSE;
  m_StoredSuperBlock = raw;
  const CExt2SuperBlock n = GetNormalized();
  if (!n.IsValid()) return FALSE;
  m_Table.clear();
  m_u32Collected = 0;
  const uint32_t groups = n.GetGroupCount();
  // The saved table sector is trusted no more than the superblock's counts.
  const uint32_t size = n.GetDescriptorSize();
  if (!FitsDevice(sectors) || m_u64TableSector > sectors || TableSectors(groups, size) > sectors - m_u64TableSector)
    return FALSE;
  std::vector<uint8_t> bytes(TableSectors(groups, size) * kSectorSize);
  if (!ext2::ReadDeviceSectors(device, bytes.data(), m_u64TableSector, TableSectors(groups, size))) return FALSE;
  std::vector<Ext2GroupDescriptor> table(groups);
  m_bChecksumFailed = false;
  for (uint32_t i = 0; i < groups; ++i) {
    std::memcpy(table[i].bytes, bytes.data() + uint64_t{i} * size, Ext2GroupDescriptor::kSize);
    if (!CExt2FileSystem::DescriptorChecksumHolds(bytes.data() + uint64_t{i} * size, i, n)) m_bChecksumFailed = true;
  }
  m_Table = std::move(table);
  m_u32Collected = groups;
  if (!IsTableValid()) {
    m_Table.clear();
    m_u32Collected = 0;
    return FALSE;
  }
  SetGeometry(n);
  m_u32HitCount = 1;
  return TRUE;
}

// ---- CEXT2SearchController ----

CEXT2SearchController::CEXT2SearchController() : m_iLanguage(platform::IsGermanLanguage() ? 1 : 0) {}

CEXT2SearchController::~CEXT2SearchController() {
  for (CExt2SearchedPartitionInfo* r : m_Found) delete r;
  delete m_pPending;
}

void CEXT2SearchController::EndSearch() {
  // Read while the scanned device is still there: only a record found at its primary
  // superblock can stand at its start.
  for (CExt2SearchedPartitionInfo* r : m_Found)
    r->bStandsWhole = r->GetSuperBlockSector() - r->i64PartitionStartSector == 2 && RootFolderHolds(m_pDevice, *r);
  m_u32WindowFill = 0;
  m_pDevice = nullptr;
}

void CEXT2SearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
}

BOOL CEXT2SearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics*) {
  try {
    if (m_pDevice == nullptr) return TRUE;
    const uint8_t* run = m_pCache ? m_pCache->GetLoadedSectors(firstSector, sectorCount) : nullptr;
    if (run == nullptr) {
      for (uint64_t s = firstSector; s < firstSector + sectorCount; ++s) SlideWindow(s, nullptr);
      return TRUE;
    }
    // The cache holds the run: the windows that begin in the sectors carried over from
    // before are put together in m_Window, every later one is read where it lies, and
    // the run's last sectors are carried on to the next run.
    constexpr uint64_t kCarried = kWindowSectors - 1;
    const uint64_t head = std::min<uint64_t>(sectorCount, kCarried);
    for (uint64_t i = 0; i < head; ++i) SlideWindow(firstSector + i, run + i * kSectorSize);
    if (sectorCount <= kCarried) return TRUE;
    for (uint64_t i = kCarried; i < sectorCount; ++i)
      AnalyzeWindow(run + (i - kCarried) * kSectorSize, firstSector + i - kCarried);
    std::memcpy(m_Window, run + (sectorCount - kWindowSectors) * kSectorSize, sizeof m_Window);
    m_u32WindowFill = kWindowSectors;
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
  return TRUE;
}

void CEXT2SearchController::SlideWindow(uint64_t s, const uint8_t* bytes) {
  uint8_t* slot;
  if (m_u32WindowFill < kWindowSectors) {
    slot = m_Window + m_u32WindowFill * kSectorSize;
    ++m_u32WindowFill;
  } else {
    std::memmove(m_Window, m_Window + kSectorSize, (kWindowSectors - 1) * kSectorSize);
    slot = m_Window + (kWindowSectors - 1) * kSectorSize;
  }
  if (bytes != nullptr)
    std::memcpy(slot, bytes, kSectorSize);
  else if (!ext2::ReadDeviceSectors(m_pDevice, slot, s, 1))
    std::memset(slot, 0, kSectorSize);  // what an unreadable sector held is unknown; zeros match nothing
  if (m_u32WindowFill == kWindowSectors) AnalyzeWindow(m_Window, s - (kWindowSectors - 1));
}

void CEXT2SearchController::AnalyzeWindow(const uint8_t* window, uint64_t w) {
  // The magic first: this runs for every sector of the device.
  if (platform::LoadLE16(window + 56) == CExt2SuperBlock::kMagic) {
    ext2_super_block raw;
    std::memcpy(raw.bytes, window, ext2_super_block::kSize);
    CExt2SuperBlock n(raw);
    n.Normalize();
    if (n.IsValid()) {
      // The file system must start at or after sector 0: a copy that claims more
      // space before it than the device has is no candidate.
      const int64_t before = (n.GetBlockGroupNumber() == 0 ? 0 : n.GetOwnSectorOffset()) + 2;
      if (static_cast<int64_t>(w) >= before) {
        auto* candidate = new CExt2SearchedPartitionInfo(window, w);
        if (candidate->FitsDevice(m_pDevice->GetSectorCount())) {
          delete m_pPending;
          m_pPending = candidate;
          return;
        }
        delete candidate;
      }
    }
  }
  if (m_pPending == nullptr || m_pPending->IsTableComplete() || w < m_pPending->GetDescriptorTableStart()) return;
  m_pPending->AddDescriptors(window, w);
  if (!m_pPending->IsTableComplete()) return;
  CExt2SearchedPartitionInfo* done = m_pPending;
  m_pPending = nullptr;
  if (done->IsTableValid())
    AddFoundPartition(done);
  else
    delete done;
}

void CEXT2SearchController::AddFoundPartition(CExt2SearchedPartitionInfo* record) {
  for (CExt2SearchedPartitionInfo*& r : m_Found) {
    if (r->IsSamePartition(*record)) {
      ++r->m_u32HitCount;
      delete record;
      return;
    }
    // The table behind the primary superblock is the one the file system keeps up to date;
    // those behind the copies keep the layout of the volume's making. Where they differ and
    // the primary's is sound, a copy is one more sighting of the primary, never a volume of
    // its own whose older table could win on its number of copies.
    const CExt2SearchedPartitionInfo* primary = r->IsPrimaryOf(*record) ? r : record->IsPrimaryOf(*r) ? record : nullptr;
    if (primary == nullptr) continue;
    if (primary == record) std::swap(r, record);
    r->m_u32HitCount += record->m_u32HitCount;
    delete record;
    return;
  }
  m_Found.push_back(record);
}

uint64_t CEXT2SearchController::ScoreRecord(const CExt2SearchedPartitionInfo& r) {
  const bool valid = CExt2SuperBlock(r.GetStoredSuperBlock()).IsValid();
  const bool primary = r.i64DataAreaStartSector - r.i64PartitionStartSector == 2;
  const bool flag = r.m_u32SuperBlockValid != 0;
  if (r.m_u32HitCount <= 1) {
    if (valid) return primary ? 60 : 45;
    return primary ? 30 : 20;
  }
  if (valid) return primary && flag ? 100 : 90;
  return primary && flag ? 80 : 70;
}

void CEXT2SearchController::GetResults(std::list<CSearchedPartitionInfo*>& out) {
  try {
    using Key = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    std::map<Key, CExt2SearchedPartitionInfo*> byFileSystem;
    for (CExt2SearchedPartitionInfo* r : m_Found) {
      const CExt2SuperBlock sb(r->GetStoredSuperBlock());
      const Key key{platform::LoadLE64(sb.GetUuid()), platform::LoadLE64(sb.GetUuid() + 8),
                    sb.GetLogBlockSize(), sb.GetBlocksCount(), sb.GetMountTime(), sb.GetWriteTime(),
                    sb.GetLastCheckTime()};
      auto [it, inserted] = byFileSystem.emplace(key, r);
      if (inserted) continue;
      CExt2SearchedPartitionInfo* winner = it->second;
      CExt2SearchedPartitionInfo* loser = r;
      if (winner->m_u32HitCount < r->m_u32HitCount) std::swap(winner, loser);
      it->second = winner;
      // The earliest copy tells where the file system starts.
      if (loser->i64DataAreaStartSector < winner->m_u64FirstSuperBlockSector &&
          CExt2SuperBlock(winner->GetStoredSuperBlock()).GetBlockGroupNumber() == 0) {
        winner->m_u64FirstSuperBlockSector = loser->i64DataAreaStartSector;
        winner->SetStartSector(loser->i64PartitionStartSector);
        winner->m_u32SuperBlockValid = CExt2SuperBlock(loser->GetStoredSuperBlock()).IsValid() ? 1 : 0;
      }
      if (loser->bStandsWhole && loser->i64PartitionStartSector == winner->i64PartitionStartSector)
        winner->bStandsWhole = true;
    }
    // An older state of a volume's superblock that its journal (or a file) keeps is offered
    // as a volume of its own by nothing but the table behind it; the volume it belongs to is
    // the one offered.
    for (auto it = byFileSystem.begin(); it != byFileSystem.end();) {
      const bool copy = std::any_of(byFileSystem.begin(), byFileSystem.end(),
                                    [&](const auto& other) { return IsCopyInside(*it->second, *other.second); });
      it = copy ? byFileSystem.erase(it) : std::next(it);  // left in m_Found, deleted with the controller
    }
    for (auto& [key, r] : byFileSystem) {
      r->i64Score = ScoreRecord(*r);
      out.push_back(r);
      m_Found.remove(r);
    }
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
}

CFileSystemNode* CEXT2SearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device,
                                                      int partitionIndex, IDIRBuildCallback* callback) {
  m_lastBuildLoss = {};
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindExt2 || device == nullptr)
    return nullptr;
  auto* record = static_cast<CExt2SearchedPartitionInfo*>(partition);
  if (!record->HasTable() && !record->ReloadFromDevice(device)) return nullptr;
  try {
    CExt2FileSystem fs(device, record->i64PartitionStartSector, &record->GetStoredSuperBlock(),
                       record->GetTable().data());
    CExt2CompleteRecoveryTreeBuilder builder(m_iLanguage);
    CFileSystemNode* root = builder.Run(&fs, callback, m_pResultSink, partitionIndex);
    m_lastBuildLoss = builder.GetTreeBuildLoss();
    return root;
  } catch (const std::exception& e) {
    LogExt2Exception(e);
    return nullptr;
  }
}

bool CEXT2SearchController::StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindExt2 || device == nullptr)
    return true;
  auto* record = static_cast<CExt2SearchedPartitionInfo*>(partition);
  const uint64_t at = record->i64PartitionStartSector;
  if (at > UINT64_MAX - 2 || at + 2 > device->GetSectorCount() || device->GetSectorCount() - at - 2 < 2) return false;
  ext2_super_block raw;
  if (!ext2::ReadDeviceSectors(device, raw.bytes, at + 2, 2)) return false;
  CExt2SuperBlock there(raw);
  if (!there.IsValid() || there.GetBlockGroupNumber() != 0) return false;
  there.Normalize();
  return there.Equals(record->GetNormalized());
}

std::unique_ptr<IVolumeSpaceHeld> CEXT2SearchController::ReadSpaceHeld(CSearchedPartitionInfo* partition,
                                                                       IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindExt2 || device == nullptr)
    return nullptr;
  auto* record = static_cast<CExt2SearchedPartitionInfo*>(partition);
  if (!record->HasTable() && !record->ReloadFromDevice(device)) return nullptr;
  const CExt2SuperBlock n = record->GetNormalized();
  if (!n.IsValid() || record->GetTable().size() != n.GetGroupCount()) return nullptr;
  return std::make_unique<CExt2SpaceHeld>(device, record->i64PartitionStartSector, n, record->GetTable());
}
