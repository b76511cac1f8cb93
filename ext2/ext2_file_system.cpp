#include "ext2/ext2_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <span>
#include <string_view>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_gc.h"
#include "ext2/ext2_inode.h"
#include "platform/crc32.h"

namespace {

// Inode size of revision 0 file systems, and the first inode they leave to files.
constexpr uint16_t kGoodOldInodeSize = 128;
constexpr uint32_t kGoodOldFirstInode = 11;

// Descriptor tables spread over the volume, one block per meta group.
constexpr uint32_t kIncompatMetaGroups = 0x0010;

// Groups whose superblock copy is followed by a copy of the descriptor table, in the
// order they are tried.
constexpr uint32_t kCandidateGroups[] = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125};

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// ---- CExt2SuperBlock ----

uint32_t CExt2SuperBlock::GetGroupCount() const {
  uint64_t perGroup = GetBlocksPerGroup();
  if (perGroup == 0) return 0;
  uint64_t top = uint64_t{GetBlocksCount()} + perGroup - 1;
  if (top < GetFirstDataBlock()) return 0;
  return static_cast<uint32_t>((top - GetFirstDataBlock()) / perGroup);
}

int64_t CExt2SuperBlock::GetOwnSectorOffset() const {
  // Widened: a 32-bit product wraps for copies in high groups of large file systems.
  int64_t offset = int64_t{GetBlockGroupNumber()} * GetBlocksPerGroup() * GetSectorsPerBlock();
  if (GetFirstDataBlock() == 0) offset -= 2;
  return offset;
}

void CExt2SuperBlock::Normalize() {
  uint8_t* b = m_raw.bytes;
  // Revision 0 has fixed 128-byte inodes and no first-inode field; later revisions
  // store both, and mke2fs writes 256-byte inodes today, so the stored size is kept.
  if (GetRevisionLevel() == 0) {
    platform::StoreLE<uint16_t>(b + 88, kGoodOldInodeSize);
    platform::StoreLE<uint32_t>(b + 84, kGoodOldFirstInode);
  }
  platform::StoreLE<uint32_t>(b + 20, GetBlockSize() == 1024 ? 1u : 0u);
  if (GetBlocksPerGroup() != 0) {
    uint64_t groups = GetGroupCount();
    uint64_t perGroup = GetInodesPerGroup();
    uint64_t inodes = GetInodesCount();
    bool plausible = groups > 0 && inodes > GetFirstInode() && inodes > (groups - 1) * perGroup &&
                     inodes <= groups * perGroup;
    if (!plausible && groups * perGroup <= UINT32_MAX)
      platform::StoreLE<uint32_t>(b + 0, static_cast<uint32_t>(groups * perGroup));
  }
}

bool CExt2SuperBlock::IsValid() const {
  if (GetMagic() != kMagic) return false;
  if (GetBlocksCount() == 0 || GetInodesCount() == 0 || GetBlocksPerGroup() == 0 || GetInodesPerGroup() == 0)
    return false;
  uint32_t groups = GetGroupCount();
  if (GetBlockGroupNumber() > groups) return false;
  uint32_t blockSize = GetBlockSize();
  uint32_t inodeSize = GetInodeSize();
  if (!IsPowerOfTwo(inodeSize) || inodeSize < kGoodOldInodeSize || inodeSize > blockSize) return false;
  if (blockSize != 1024 && blockSize != 2048 && blockSize != 4096) return false;
  // One bitmap block describes at most 8 x block size blocks or inodes; larger groups
  // are damage, and bounding them here bounds every table allocated from them.
  uint64_t bitsPerBitmap = uint64_t{8} * blockSize;
  if (GetBlocksPerGroup() > bitsPerBitmap || GetInodesPerGroup() > bitsPerBitmap) return false;
  // Groups may be smaller than one bitmap block can describe (mke2fs -g), so their number
  // has no bound beyond the one the blocks count and the group size already give.
  if (!(GetFirstInode() < GetInodesCount() && GetInodesCount() <= uint64_t{groups} * GetInodesPerGroup()))
    return false;
  // mke2fs gives small file systems on 4 KiB blocks one inode per block, so equal
  // counts are a real file system, not damage.
  return GetInodesCount() <= GetBlocksCount();
}

bool CExt2SuperBlock::Equals(const CExt2SuperBlock& o) const {
  return GetMagic() == o.GetMagic() && GetLogBlockSize() == o.GetLogBlockSize() &&
         GetBlocksCount() == o.GetBlocksCount() && GetInodesCount() == o.GetInodesCount() &&
         GetBlocksPerGroup() == o.GetBlocksPerGroup() && GetInodesPerGroup() == o.GetInodesPerGroup() &&
         GetInodeSize() == o.GetInodeSize() && GetFirstDataBlock() == o.GetFirstDataBlock() &&
         std::memcmp(GetUuid(), o.GetUuid(), 16) == 0;
}

// ---- CExt2FileSystem ----

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, std::function<bool()> cancelled)
    : m_pDevice(device), m_u64SuperBlockSector(superBlockSector), m_CancelCheck(std::move(cancelled)) {
  Open(superBlockSector, Keep::kTable);
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, Keep keep)
    : m_pDevice(device), m_u64SuperBlockSector(superBlockSector) {
  Open(superBlockSector, keep);
}

void CExt2FileSystem::Open(uint64_t superBlockSector, Keep keep) {
  ext2::InitCollector();
  ext2_super_block raw;
  CheckCancel();
  IStorageDevice* device = m_pDevice;
  if (device == nullptr || !ext2::ReadDeviceSectors(device, raw.bytes, superBlockSector, 2)) throw CExt2ReadSectorError();
  m_superBlock = CExt2SuperBlock(raw);
  m_superBlock.Normalize();
  if (!m_superBlock.IsValid()) throw CExt2BadSuperBlock();
  // The file system must fit between its start and the end of the device. A copy that
  // claims a group lying before the start of the device is damage as well.
  int64_t primary = m_superBlock.GetBlockGroupNumber() == 0
                        ? static_cast<int64_t>(superBlockSector)
                        : static_cast<int64_t>(superBlockSector) - m_superBlock.GetOwnSectorOffset();
  uint64_t deviceSectors = device->GetSectorCount();
  if (primary < 2 || static_cast<uint64_t>(primary - 2) >= deviceSectors) throw CExt2BadSuperBlock();
  if (GetSizeInBytes() > (deviceSectors - static_cast<uint64_t>(primary - 2)) * kSectorSize)
    throw CExt2BadSuperBlock();
  SetVolumeName();
  LoadGroupDescriptors(keep);
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const ext2_super_block* superBlock,
                                 const Ext2GroupDescriptor* table)
    : m_pDevice(device), m_u64SuperBlockSector(partitionStart + 2) {
  ext2::InitCollector();
  if (superBlock == nullptr) throw CExt2BadSuperBlock();
  m_superBlock = CExt2SuperBlock(*superBlock);
  m_superBlock.Normalize();
  if (!m_superBlock.IsValid()) throw CExt2BadSuperBlock();
  m_superBlock.SetBlockGroupNumber(0);
  uint32_t groups = m_superBlock.GetGroupCount();
  if (table == nullptr || !AreGroupDescriptorsValid(table, m_superBlock)) throw CExt2BadGroupDescriptor();
  m_groupDescriptors.assign(table, table + groups);
  SetVolumeName();
}

void CExt2FileSystem::SetVolumeName() {
  std::memcpy(m_szVolumeName, m_superBlock.GetVolumeNameField(), 16);
  m_szVolumeName[16] = 0;
}

int CExt2FileSystem::GetFileSystemType() const { return m_superBlock.GetJournalInode() != 0 ? FS_EXT3 : FS_EXT2; }

uint64_t CExt2FileSystem::GetSizeInBytes() const {
  return uint64_t{m_superBlock.GetBlocksCount()} * m_superBlock.GetBlockSize();
}

uint64_t CExt2FileSystem::GetPrimarySuperblockSector() const {
  if (m_superBlock.GetBlockGroupNumber() == 0) return m_u64SuperBlockSector;
  return m_u64SuperBlockSector - static_cast<uint64_t>(m_superBlock.GetOwnSectorOffset());
}

uint64_t CExt2FileSystem::BlockToSector(uint32_t block) const {
  return GetPrimarySuperblockSector() - 2 + uint64_t{block} * m_superBlock.GetSectorsPerBlock();
}

BOOL CExt2FileSystem::GetInodeLocation(uint32_t number, uint32_t* block, uint32_t* offset) const {
  uint32_t perGroup = m_superBlock.GetInodesPerGroup();
  if (perGroup == 0) return FALSE;
  uint32_t group = (number - 1) / perGroup;  // inode 0 wraps into no group
  uint32_t index = (number - 1) % perGroup;
  if (group >= GetGroupCount() || group >= m_groupDescriptors.size()) return FALSE;
  uint64_t byteOffset = uint64_t{index} * GetInodeSize();
  uint64_t target = m_groupDescriptors[group].GetInodeTable() + byteOffset / GetBlockSize();
  // A slot past the end of the file system holds no inode, whatever the device has there.
  if (target >= m_superBlock.GetBlocksCount()) return FALSE;
  if (block) *block = static_cast<uint32_t>(target);
  if (offset) *offset = static_cast<uint32_t>(byteOffset % GetBlockSize());
  return TRUE;
}

void CExt2FileSystem::CheckCancel() {
  if (m_bReadCancelled || (m_CancelCheck && m_CancelCheck())) {
    m_bReadCancelled = true;
    throw CExt2ReadCancelled();
  }
}

const CExt2FileSystem::RecentBlock* CExt2FileSystem::FindRecent(uint32_t block) const {
  for (const RecentBlock& r : m_Recent)
    if (r.block == block) return &r;
  return nullptr;
}

void CExt2FileSystem::KeepRecent(uint32_t block, const uint8_t* bytes, const std::vector<uint64_t>& lost) {
  if (m_RecentLimit == 0) return;
  RecentBlock* slot = const_cast<RecentBlock*>(FindRecent(block));
  if (slot == nullptr) {
    if (m_Recent.size() < m_RecentLimit) {
      slot = &m_Recent.emplace_back();
    } else {
      slot = &m_Recent[m_RecentNext];
      m_RecentNext = (m_RecentNext + 1) % m_RecentLimit;
    }
  }
  slot->block = block;
  slot->bytes.assign(bytes, bytes + GetBlockSize());
  slot->lost = lost;
}

BOOL CExt2FileSystem::ReadBlocks(void* buffer, uint32_t firstBlock, uint32_t count) {
  CheckCancel();
  if (m_pDevice == nullptr) throw CExt2ReadSectorError();
  uint64_t start = BlockToSector(firstBlock);
  uint64_t sectors = uint64_t{count} * m_superBlock.GetSectorsPerBlock();
  uint64_t deviceSectors = m_pDevice->GetSectorCount();
  if (static_cast<int64_t>(start) < 0 || start >= deviceSectors || sectors > deviceSectors)
    throw std::range_error("CExt2FileSystem::ReadBlocks");
  if (count == 1 && start + sectors <= deviceSectors) {
    if (const RecentBlock* recent = FindRecent(firstBlock)) {
      if (!recent->lost.empty()) {
        std::memset(buffer, 0, GetBlockSize());
        throw CExt2ReadSectorError();
      }
      std::memcpy(buffer, recent->bytes.data(), GetBlockSize());
      return TRUE;
    }
  }
  // A piece that begins with a block read alone moments before (the journal's inode, read
  // before the tables are scanned) takes it from there, so that no block is read twice.
  if (count > 1 && start + sectors <= deviceSectors) {
    if (const RecentBlock* recent = FindRecent(firstBlock); recent != nullptr && recent->lost.empty()) {
      auto* out = static_cast<uint8_t*>(buffer);
      std::memcpy(out, recent->bytes.data(), GetBlockSize());
      try {
        return ReadBlocks(out + GetBlockSize(), firstBlock + 1, count - 1);
      } catch (const CExt2ReadSectorError&) {
        std::memset(out, 0, GetBlockSize());
        throw;
      }
    }
  }
  // A device that ignores bad sectors reports success with zeros; its record of them
  // still tells that these bytes are not the file system's.
  BOOL ok = ext2::ReadDeviceSectors(m_pDevice, buffer, start, sectors) && !m_pDevice->IsKnownUnreadable(start, sectors);
  if (!ok) {
    std::memset(buffer, 0, static_cast<size_t>(count) * GetBlockSize());
    throw CExt2ReadSectorError();
  }
  if (!m_JournalCopies.empty()) ApplyJournalCopies(static_cast<uint8_t*>(buffer), firstBlock, count, nullptr);
  if (count == 1) KeepRecent(firstBlock, static_cast<const uint8_t*>(buffer), {});
  return ok;
}

void CExt2FileSystem::ApplyJournalCopies(uint8_t* buffer, uint32_t firstBlock, uint32_t count,
                                         std::vector<uint64_t>* lost) {
  const uint32_t blockSize = GetBlockSize();
  const uint32_t perBlock = m_superBlock.GetSectorsPerBlock();
  for (uint32_t i = 0; i < count; ++i) {
    const auto copy = m_JournalCopies.find(firstBlock + i);
    if (copy == m_JournalCopies.end()) continue;
    uint8_t* at = buffer + uint64_t{i} * blockSize;
    const uint64_t own = BlockToSector(firstBlock + i);
    const uint64_t source = BlockToSector(copy->second.block);
    bool read = false;
    if (copy->second.bytes != nullptr) {
      // The walk kept what it read of the copy.
      std::memcpy(at, copy->second.bytes, blockSize);
      read = true;
    } else {
      CheckCancel();  // each copy is a read of its own
      read = source + perBlock <= m_pDevice->GetSectorCount() && ext2::ReadDeviceSectors(m_pDevice, at, source, perBlock) &&
             !m_pDevice->IsKnownUnreadable(source, perBlock);
    }
    if (lost != nullptr) {
      // What the block's own sectors held is not the volume's any more: whether they could
      // be read no longer matters, only whether the copy could.
      lost->erase(std::remove_if(lost->begin(), lost->end(),
                                 [&](uint64_t sector) { return sector >= own && sector < own + perBlock; }),
                  lost->end());
    }
    if (!read) {
      std::memset(at, 0, blockSize);
      if (lost == nullptr) {
        std::memset(buffer, 0, uint64_t{count} * blockSize);
        throw CExt2ReadSectorError();
      }
      for (uint64_t k = 0; k < perBlock; ++k) lost->push_back(own + k);
      continue;
    }
    if (copy->second.escaped) {
      // The journal zeroed the magic its copy began with, so that it is not taken for a header.
      for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(kExt2JournalMagic >> (24 - 8 * k));
    }
  }
  if (lost != nullptr) std::sort(lost->begin(), lost->end());
}

Ext2JournalState CExt2FileSystem::ReplayJournal() {
  if (m_bJournalRead) return m_JournalState;
  m_bJournalRead = true;
  Ext2JournalCopies copies;
  m_JournalState = ReadExt2Journal(this, &copies, &m_SupersededBlocks, &m_JournalPieces);
  if (m_bReadCancelled) {
    // Stopped half way: nothing of it is kept, and the next build walks it again.
    m_bJournalRead = false;
    m_SupersededBlocks.clear();
    m_JournalPieces.clear();
    m_JournalState = Ext2JournalState::kClean;
    return m_JournalState;
  }
  if (m_JournalState != Ext2JournalState::kReplayed && m_JournalState != Ext2JournalState::kUnverified) {
    m_JournalPieces.clear();
    return m_JournalState;
  }
  m_JournalCopies = std::move(copies);
  // What was kept of a block the journal holds a newer copy of is not the volume's any more.
  std::erase_if(m_Recent, [this](const RecentBlock& r) { return m_JournalCopies.count(r.block) != 0; });
  m_RecentNext = 0;
  if (!m_JournalCopies.empty()) {
    AdoptJournaledSuperBlock();
    AdoptJournaledDescriptors();
  }
  return m_JournalState;
}

void CExt2FileSystem::AdoptJournaledSuperBlock() {
  // The primary superblock: 1 KiB into the volume, in block 1 of 1 KiB blocks, else block 0.
  if (m_superBlock.GetBlockGroupNumber() != 0) return;
  const uint32_t block = GetBlockSize() == 1024 ? 1 : 0;
  if (m_JournalCopies.count(block) == 0) return;
  std::vector<uint8_t> bytes(GetBlockSize());
  try {
    ReadBlocks(bytes.data(), block, 1);
  } catch (const std::exception&) {
    return;
  }
  ext2_super_block raw;
  std::memcpy(raw.bytes, bytes.data() + (block == 0 ? 1024 : 0), ext2_super_block::kSize);
  CExt2SuperBlock copy(raw);
  copy.Normalize();
  // Only a copy of this same file system replaces what was read: its geometry is what every
  // block number so far was computed with.
  if (!copy.IsValid() || !copy.Equals(m_superBlock) || copy.GetBlockGroupNumber() != 0) return;
  m_superBlock = copy;
}

void CExt2FileSystem::AdoptJournaledDescriptors() {
  const uint32_t groups = GetGroupCount();
  const uint32_t first = m_superBlock.GetFirstDataBlock() + 1;
  const uint32_t size = m_superBlock.GetDescriptorSize();
  const uint64_t blocks = (uint64_t{groups} * size + GetBlockSize() - 1) / GetBlockSize();
  bool journaled = false;
  for (uint64_t b = 0; b < blocks && !journaled; ++b) journaled = m_JournalCopies.count(static_cast<uint32_t>(first + b)) != 0;
  if (!journaled || first + blocks > m_superBlock.GetBlocksCount()) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * GetBlockSize());
  try {
    ReadBlocks(bytes.data(), first, static_cast<uint32_t>(blocks));
  } catch (const std::exception&) {
    return;
  }
  std::vector<Ext2GroupDescriptor> table(groups);
  for (uint32_t i = 0; i < groups; ++i) {
    const uint8_t* raw = bytes.data() + uint64_t{i} * size;
    std::memcpy(table[i].bytes, raw, Ext2GroupDescriptor::kSize);
    if (!IsGroupDescriptorSane(table[i], i, m_superBlock, false)) return;
  }
  m_groupDescriptors = std::move(table);
}

std::vector<uint64_t> CExt2FileSystem::ReadBlocksSalvaging(void* buffer, uint32_t firstBlock, uint32_t count) {
  std::vector<uint64_t> lost;
  CheckCancel();
  if (m_pDevice == nullptr) throw CExt2ReadSectorError();
  const uint64_t start = BlockToSector(firstBlock);
  const uint64_t sectors = uint64_t{count} * m_superBlock.GetSectorsPerBlock();
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  if (count == 1) {
    if (const RecentBlock* recent = FindRecent(firstBlock)) {
      std::memcpy(buffer, recent->bytes.data(), GetBlockSize());
      return recent->lost;
    }
  }
  // What lies past the device's end is lost as an unreadable sector is.
  const uint64_t inside = start >= deviceSectors ? 0 : std::min(sectors, deviceSectors - start);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out + inside * kSectorSize, 0, static_cast<size_t>((sectors - inside) * kSectorSize));
  bool whole = false;
  if (inside == sectors) {
    try {
      ReadBlocks(buffer, firstBlock, count);
      whole = true;
    } catch (const CExt2ReadSectorError&) {
    }
  } else if (inside != 0) {
    whole = ext2::ReadDeviceSectors(m_pDevice, out, start, inside) && !m_pDevice->IsKnownUnreadable(start, inside);
  }
  if (!whole) {
    // Sector by sector: a failing disk's register answers for the bad ones without asking
    // the medium again, so this costs one read per good sector of the damaged range.
    for (uint64_t i = 0; i < inside; ++i) {
      CheckCancel();  // a failing disk may take seconds for each
      uint8_t* at = out + i * kSectorSize;
      if (ext2::ReadDeviceSectors(m_pDevice, at, start + i, 1) && !m_pDevice->IsKnownUnreadable(start + i, 1)) continue;
      std::memset(at, 0, kSectorSize);
      lost.push_back(start + i);
    }
  }
  for (uint64_t i = inside; i < sectors; ++i) lost.push_back(start + i);
  if (!whole && !m_JournalCopies.empty()) ApplyJournalCopies(out, firstBlock, count, &lost);
  if (count == 1) KeepRecent(firstBlock, out, lost);
  return lost;
}

bool CExt2FileSystem::AreGroupDescriptorsValid(const Ext2GroupDescriptor* table, const CExt2SuperBlock& sb, bool strict) {
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < sb.GetGroupCount(); ++i)
    if (!IsGroupDescriptorSane(table[i], i, sb, strict)) return false;
  return true;
}

bool CExt2FileSystem::IsGroupDescriptorSane(const Ext2GroupDescriptor& d, uint32_t group, const CExt2SuperBlock& sb,
                                            bool strict) {
  const uint64_t blocks = sb.GetBlocksCount();
  const uint64_t perGroup = sb.GetBlocksPerGroup();
  const uint64_t first = sb.GetFirstDataBlock();
  const bool flexible = sb.HasFlexibleGroups();
  const uint64_t low = first + (flexible ? 0 : uint64_t{group} * perGroup);
  if (!strict) {
    // Where a damaged table may still be read: the inode table is then judged by what it holds.
    const uint64_t high = flexible ? first + uint64_t{sb.GetGroupCount()} * perGroup : low + perGroup;
    for (uint64_t block : {d.GetBlockBitmap(), d.GetInodeBitmap(), d.GetInodeTable()})
      if (block < low || block >= high) return false;
    return true;
  }
  const uint64_t high = flexible ? blocks : std::min(blocks, low + perGroup);
  const uint64_t tableBlocks =
      std::max<uint64_t>(1, (uint64_t{sb.GetInodesPerGroup()} * sb.GetInodeSize() + sb.GetBlockSize() - 1) / sb.GetBlockSize());
  // The primary superblock and the descriptor blocks behind it belong to no group's maps.
  const uint64_t tableBytes = uint64_t{sb.GetGroupCount()} * sb.GetDescriptorSize();
  uint64_t reserved = (tableBytes + sb.GetBlockSize() - 1) / sb.GetBlockSize();
  if ((sb.GetIncompatibleFeatures() & kIncompatMetaGroups) != 0) reserved = std::min<uint64_t>(reserved, sb.GetFirstMetaGroup());
  const uint64_t lowest = std::max(low, first + 1 + reserved);
  const uint64_t blockBitmap = d.GetBlockBitmap(), inodeBitmap = d.GetInodeBitmap(), inodeTable = d.GetInodeTable();
  for (uint64_t block : {blockBitmap, inodeBitmap, inodeTable})
    if (block < lowest || block >= high) return false;
  if (inodeTable + tableBlocks > high) return false;
  const auto inTable = [&](uint64_t block) { return block >= inodeTable && block < inodeTable + tableBlocks; };
  return blockBitmap != inodeBitmap && !inTable(blockBitmap) && !inTable(inodeBitmap);
}

namespace {

// CRC-16 with the polynomial 0x8005, reflected, as the descriptors of gdt_csum volumes carry it.
uint16_t Crc16(uint16_t crc, std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

constexpr uint32_t kReadOnlyGdtChecksum = 0x0010;
constexpr uint32_t kReadOnlyMetadataChecksum = 0x0400;
constexpr uint32_t kIncompatChecksumSeed = 0x2000;
constexpr size_t kDescriptorChecksum = 0x1E;

}  // namespace

bool CExt2FileSystem::DescriptorChecksumHolds(const uint8_t* raw, uint32_t group, const CExt2SuperBlock& sb) {
  const uint32_t readOnly = sb.GetReadOnlyFeatures();
  const bool metadata = (readOnly & kReadOnlyMetadataChecksum) != 0;
  if (!metadata && (readOnly & kReadOnlyGdtChecksum) == 0) return true;
  const size_t size = sb.GetDescriptorSize();
  const std::span<const uint8_t> before(raw, kDescriptorChecksum);
  const std::span<const uint8_t> after(raw + kDescriptorChecksum + 2, size - kDescriptorChecksum - 2);
  uint8_t number[4];
  platform::StoreLE<uint32_t>(number, group);
  const uint16_t stored = platform::LoadLE16(raw + kDescriptorChecksum);
  if (metadata) {
    static constexpr uint8_t kZeros[2] = {};
    uint32_t crc = (sb.GetIncompatibleFeatures() & kIncompatChecksumSeed) != 0
                       ? sb.GetChecksumSeed()
                       : platform::Crc32c(~0u, std::span<const uint8_t>(sb.GetUuid(), 16));
    crc = platform::Crc32c(crc, number);
    crc = platform::Crc32c(crc, before);
    crc = platform::Crc32c(crc, kZeros);
    crc = platform::Crc32c(crc, after);
    return static_cast<uint16_t>(crc) == stored;
  }
  uint16_t crc = Crc16(0xFFFF, std::span<const uint8_t>(sb.GetUuid(), 16));
  crc = Crc16(crc, number);
  crc = Crc16(crc, before);
  // Only 64-bit descriptors carry bytes past the checksum that it covers.
  if (size > Ext2GroupDescriptor::kSize) crc = Crc16(crc, after);
  return crc == stored;
}

uint64_t CExt2FileSystem::ContiguousTableBlocks() const {
  const uint64_t blocks = (uint64_t{GetGroupCount()} * m_superBlock.GetDescriptorSize() + GetBlockSize() - 1) / GetBlockSize();
  if ((m_superBlock.GetIncompatibleFeatures() & kIncompatMetaGroups) == 0) return blocks;
  return std::min<uint64_t>(blocks, m_superBlock.GetFirstMetaGroup());
}

namespace {

// Groups that hold a superblock copy: every one, or with sparse_super group 0, 1 and the
// powers of 3, 5 and 7.
bool HoldsSuperBlock(const CExt2SuperBlock& sb, uint32_t group) {
  constexpr uint32_t kReadOnlySparseSuper = 0x0001;
  if ((sb.GetReadOnlyFeatures() & kReadOnlySparseSuper) == 0 || group <= 1) return true;
  for (uint32_t base : {3u, 5u, 7u}) {
    uint64_t power = base;
    while (power < group) power *= base;
    if (power == group) return true;
  }
  return false;
}

// What tells one table from another: the three words of each descriptor that are read.
uint64_t HashDescriptor(uint64_t hash, const Ext2GroupDescriptor& d) {
  for (uint32_t word : {d.GetBlockBitmap(), d.GetInodeBitmap(), d.GetInodeTable()}) {
    hash ^= word;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Pieces in which a table is read: large enough for few reads, small enough that a table
// the superblock merely claims costs no memory before its first descriptor is seen.
constexpr uint64_t kTablePieceBytes = 256 * 1024;

}  // namespace

CExt2FileSystem::TableRead CExt2FileSystem::ReadDescriptorTable(uint32_t copyGroup,
                                                                std::vector<Ext2GroupDescriptor>* table, uint64_t* hash,
                                                                bool strict) {
  const uint32_t groups = GetGroupCount();
  const uint32_t size = m_superBlock.GetDescriptorSize();
  const uint32_t blockSize = GetBlockSize();
  const uint32_t perBlock = blockSize / size;
  const uint64_t perGroup = m_superBlock.GetBlocksPerGroup();
  const uint64_t firstData = m_superBlock.GetFirstDataBlock();
  const uint64_t tableBlocks = (uint64_t{groups} * size + blockSize - 1) / blockSize;
  const uint64_t contiguous = ContiguousTableBlocks();
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  *hash = 0xCBF29CE484222325ull;
  if (table != nullptr) table->clear();
  std::vector<uint8_t> piece;
  uint32_t group = 0;
  // Blocks [b, b + count) of the table, read from `at` on.
  const auto readBlocks = [&](uint64_t at, uint64_t count) -> TableRead {
    if (at + count > m_superBlock.GetBlocksCount() || at + count > UINT32_MAX) return TableRead::kUnreadable;
    const uint64_t sector = BlockToSector(static_cast<uint32_t>(at));
    const uint64_t sectors = count * m_superBlock.GetSectorsPerBlock();
    if (sector > deviceSectors || sectors > deviceSectors - sector) return TableRead::kUnreadable;
    piece.resize(static_cast<size_t>(count * blockSize));
    CheckCancel();  // on a failing disk each read may take seconds
    if (!ext2::ReadDeviceSectors(m_pDevice, piece.data(), sector, sectors)) return TableRead::kUnreadable;
    for (uint64_t i = 0; i < count * perBlock && group < groups; ++i, ++group) {
      const uint8_t* raw = piece.data() + i * size;
      Ext2GroupDescriptor d;
      std::memcpy(d.bytes, raw, Ext2GroupDescriptor::kSize);
      if (!IsGroupDescriptorSane(d, group, m_superBlock, strict) ||
          (strict && !DescriptorChecksumHolds(raw, group, m_superBlock)))
        return TableRead::kUnsound;
      *hash = HashDescriptor(*hash, d);
      if (table != nullptr) table->push_back(d);
    }
    return TableRead::kSound;
  };
  const uint64_t copyStart = uint64_t{copyGroup} * perGroup + firstData + 1;
  const uint64_t piecesOf = std::max<uint64_t>(1, kTablePieceBytes / blockSize);
  for (uint64_t b = 0; b < contiguous; b += piecesOf)
    if (TableRead r = readBlocks(copyStart + b, std::min(piecesOf, contiguous - b)); r != TableRead::kSound) return r;
  // meta_bg: each further block of the table lies in the first group of the meta group it
  // describes, its copies in the group after and in the meta group's last.
  for (uint64_t b = contiguous; b < tableBlocks; ++b) {
    uint64_t holder = b * perBlock;
    if (copyGroup != 0 && holder + 1 < groups) ++holder;
    const uint64_t at = holder * perGroup + firstData + (HoldsSuperBlock(m_superBlock, static_cast<uint32_t>(holder)) ? 1 : 0);
    if (TableRead r = readBlocks(at, 1); r != TableRead::kSound) return r;
  }
  return group == groups ? TableRead::kSound : TableRead::kUnsound;
}

void CExt2FileSystem::LoadGroupDescriptors(Keep keep) {
  const uint32_t groups = GetGroupCount();
  const uint32_t size = m_superBlock.GetDescriptorSize();
  const uint64_t tableBlocks = (uint64_t{groups} * size + GetBlockSize() - 1) / GetBlockSize();
  const uint64_t tableSectors = (uint64_t{groups} * size + kSectorSize - 1) / kSectorSize;
  const uint32_t perGroup = m_superBlock.GetBlocksPerGroup();
  const uint32_t firstData = m_superBlock.GetFirstDataBlock();
  // The table lies inside the volume and on the device, and the part of it behind a
  // superblock copy inside that copy's group, whatever meta_bg says: counts that say it is
  // larger describe no table that could be read.
  const uint64_t deviceSectors = m_pDevice != nullptr ? m_pDevice->GetSectorCount() : 0;
  if (tableBlocks + 1 + firstData > m_superBlock.GetBlocksCount() || tableSectors > deviceSectors ||
      ContiguousTableBlocks() + 1 > perGroup)
    throw CExt2BadGroupDescriptor();

  // The primary table is the one the file system keeps up to date; its copies are written
  // when the volume is made or resized and never again. It is read whenever it is sound, a
  // copy when it is not; a table that is merely damaged (its bitmaps over its inode table,
  // say) only when no sound one is left, for the build to judge its inode tables by what they
  // hold.
  std::vector<Ext2GroupDescriptor> table;
  std::vector<Ext2GroupDescriptor>* into = keep == Keep::kTable ? &table : nullptr;
  for (bool strict : {true, false}) {
    uint64_t hash = 0;
    if (ReadDescriptorTable(0, into, &hash, strict) == TableRead::kSound || ChooseCopyTable(into, strict)) {
      m_groupDescriptors = std::move(table);
      return;
    }
  }
  throw CExt2BadGroupDescriptor();
}

bool CExt2FileSystem::ChooseCopyTable(std::vector<Ext2GroupDescriptor>* table, bool strict) {
  const uint32_t perGroup = m_superBlock.GetBlocksPerGroup();
  const uint32_t firstData = m_superBlock.GetFirstDataBlock();
  std::vector<uint64_t> accepted;
  std::vector<Ext2GroupDescriptor> first;
  bool chosen = false;
  for (size_t k = 1; k < std::size(kCandidateGroups); ++k) {
    const uint64_t sbBlock = uint64_t{kCandidateGroups[k]} * perGroup + firstData;
    if (sbBlock + 1 > UINT32_MAX) break;
    ext2_super_block raw;
    CheckCancel();  // on a failing disk each copy may take seconds
    if (!ext2::ReadDeviceSectors(m_pDevice, raw.bytes, BlockToSector(static_cast<uint32_t>(sbBlock)), 2)) {
      chosen = false;
      break;
    }
    CExt2SuperBlock copy(raw);
    copy.Normalize();
    if (!copy.Equals(m_superBlock)) continue;
    uint64_t hash = 0;
    const TableRead read = ReadDescriptorTable(kCandidateGroups[k], table, &hash, strict);
    if (read == TableRead::kUnreadable) {
      chosen = false;
      break;
    }
    if (read == TableRead::kUnsound) {
      chosen = false;
      continue;
    }
    chosen = true;
    if (std::find(accepted.begin(), accepted.end(), hash) != accepted.end()) break;
    if (accepted.empty() && table != nullptr) first = *table;
    accepted.push_back(hash);
  }
  if (chosen) return true;
  if (accepted.empty()) return false;
  if (table != nullptr) *table = std::move(first);
  return true;
}

CExt2InodeIterator CExt2FileSystem::BeginInodes() {
  return CExt2InodeIterator(this, std::min<uint32_t>(m_superBlock.GetFirstInode(), 11));
}

CExt2InodeIterator CExt2FileSystem::EndInodes() {
  // One past the last number; for a count of UINT32_MAX this wraps to 0, which the
  // walk reaches right after the last inode as well.
  return CExt2InodeIterator(this, m_superBlock.GetInodesCount() + 1);
}

// ---- features ----

namespace {

// Incompatible features this reader reads: the entries' type byte, a journal to replay,
// meta_bg descriptor placement, multi-mount protection, flexible groups, a checksum seed
// and case-folded names (looked up, never read differently); extents file by file.
constexpr uint32_t kReadFeatures = 0x0002 | CExt2SuperBlock::kIncompatRecover | 0x0010 | 0x0100 |
                                   CExt2SuperBlock::kIncompatFlexBg | 0x2000 | 0x20000 |
                                   CExt2SuperBlock::kIncompatExtents;

struct FeatureName {
  uint32_t bit;
  const char* name;
};
constexpr FeatureName kFeatureNames[] = {
    {0x0001, "compression"}, {0x0002, "filetype"},  {0x0004, "needs_recovery"}, {0x0008, "journal_dev"},
    {0x0010, "meta_bg"},     {0x0040, "extents"},   {0x0080, "64bit"},          {0x0100, "mmp"},
    {0x0200, "flex_bg"},     {0x0400, "ea_inode"},  {0x1000, "dirdata"},        {0x2000, "metadata_csum_seed"},
    {0x4000, "large_dir"},   {0x8000, "inline_data"}, {0x10000, "encrypt"},     {0x20000, "casefold"},
};

}  // namespace

uint32_t Ext2UnreadFeatures(const CExt2SuperBlock& sb) { return sb.GetIncompatibleFeatures() & ~kReadFeatures; }

std::string Ext2FeatureNames(uint32_t incompatible) {
  std::string names;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((incompatible & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    const auto* known = std::find_if(std::begin(kFeatureNames), std::end(kFeatureNames),
                                     [bit](const FeatureName& f) { return f.bit == bit; });
    if (known != std::end(kFeatureNames)) {
      names += known->name;
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", bit);
      names += hex;
    }
  }
  return names;
}

const char* Ext2TypeName(const CExt2SuperBlock& sb) {
  // The first revision has no feature fields: whatever lies there means nothing.
  if (sb.GetRevisionLevel() == 0) return sb.GetJournalInode() != 0 ? "EXT3" : "EXT2";
  // The features an Ext3 volume may have: the entries' type byte, a journal to replay, a
  // journal device's own mark, meta_bg; sparse superblocks, large files and hashed folders.
  constexpr uint32_t kExt3Incompatible = 0x0002 | CExt2SuperBlock::kIncompatRecover |
                                         CExt2SuperBlock::kIncompatJournalDevice | 0x0010;
  constexpr uint32_t kExt3ReadOnly = 0x0001 | 0x0002 | 0x0004;
  if ((sb.GetIncompatibleFeatures() & ~kExt3Incompatible) != 0 || (sb.GetReadOnlyFeatures() & ~kExt3ReadOnly) != 0)
    return "EXT4";
  constexpr uint32_t kCompatHasJournal = 0x0004;
  if ((sb.GetCompatibleFeatures() & kCompatHasJournal) != 0 || sb.GetJournalInode() != 0) return "EXT3";
  return "EXT2";
}

// ---- CExt2Volume ----

CExt2Volume::CExt2Volume(IStorageDevice* device, uint64_t startSector) {
  try {
    CExt2FileSystem fs(device, startSector + 2, CExt2FileSystem::Keep::kNothing);
    SetLabel(fs.GetVolumeName());
    m_u64SectorCount = fs.GetSizeInBytes() / kSectorSize;
    m_iFileSystemType = fs.GetFileSystemType();
  } catch (const std::exception&) {
    m_iFileSystemType = FS_NONE;
    m_u64SectorCount = 0;
    SetLabel("");
    ProbeUnreadVolume(device, startSector);
  }
}

void CExt2Volume::ProbeUnreadVolume(IStorageDevice* device, uint64_t startSector) {
  // A volume of a later Ext version (64-byte descriptors, say) does not open, but it is one:
  // named as such, choosing it leads to the tree build's refusal, which says what it does
  // not read, rather than to no file system at all.
  ext2_super_block raw;
  if (device == nullptr || !ext2::ReadDeviceSectors(device, raw.bytes, startSector + 2, 2)) return;
  CExt2SuperBlock sb(raw);
  sb.Normalize();
  if (!sb.IsValid() || sb.GetBlockGroupNumber() != 0 || Ext2UnreadFeatures(sb) == 0) return;
  const uint64_t bytes = uint64_t{sb.GetBlocksCount()} * sb.GetBlockSize();
  const uint64_t deviceSectors = device->GetSectorCount();
  if (deviceSectors <= startSector || bytes > (deviceSectors - startSector) * kSectorSize) return;
  char name[17] = {};
  std::memcpy(name, sb.GetVolumeNameField(), 16);
  SetLabel(name);
  m_u64SectorCount = bytes / kSectorSize;
  m_iFileSystemType = sb.GetJournalInode() != 0 ? FS_EXT3 : FS_EXT2;
}

void CExt2Volume::GetVolumeLabel(char* dst, unsigned len) {
  if (dst == nullptr || len < 1) return;
  std::string_view label = CutUtf8(m_szLabel, len - 1);
  std::memcpy(dst, label.data(), label.size());
  dst[label.size()] = 0;
  dst[len - 1] = 0;
}
