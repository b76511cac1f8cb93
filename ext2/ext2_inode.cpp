#include "ext2/ext2_inode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_gc.h"
#include "filetree/file_filters.h"

uint64_t Ext2BlockMapReach(uint64_t blockSize) {
  // Ext2 blocks are 1 KiB to 64 KiB; beyond that the product would overflow, and no
  // map of such blocks exists.
  constexpr uint64_t kLargestBlock = 64 * 1024;
  if (blockSize > kLargestBlock) return UINT64_MAX;
  const uint64_t pointers = blockSize / 4;
  return (12 + pointers + pointers * pointers + pointers * pointers * pointers) * blockSize;
}

bool IsValidDirEntryRecord(const CExt2DirEntry& entry) {
  uint32_t length = entry.GetRecordLength();
  uint32_t nameLength = entry.GetNameLength();
  return length % 4 == 0 && length >= ((nameLength + 11) & ~3u) && nameLength <= entry.GetNameBytesAvailable();
}

bool BeginsWithOwnDotEntries(std::span<const uint8_t> block, uint32_t inode) {
  const CExt2DirEntry dot(block.data(), block.size());
  if (!IsValidDirEntryRecord(dot) || dot.GetInodeNumber() != inode || dot.GetNameLength() != 1 ||
      dot.GetName()[0] != '.' || dot.GetRecordLength() >= block.size())
    return false;
  const CExt2DirEntry dotdot(block.data() + dot.GetRecordLength(), block.size() - dot.GetRecordLength());
  return IsValidDirEntryRecord(dotdot) && dotdot.GetInodeNumber() == inode && dotdot.GetNameLength() == 2 &&
         dotdot.GetName()[0] == '.' && dotdot.GetName()[1] == '.';
}

// ---- CExt2Inode ----

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, uint32_t number) : m_pFileSystem(fs) { Load(number); }

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, const uint8_t* raw, uint32_t number)
    : m_pFileSystem(fs), m_u32Number(number) {
  if (raw) std::memcpy(m_raw, raw, kRawSize);
}

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, const CExt2DirEntry& entry, bool load)
    : m_pFileSystem(fs), m_u32Number(entry.GetInodeNumber()) {
  m_u32NameLength = DecodeEntryName(entry, m_szName);
  if (load && IsValidDirEntryRecord(entry)) Load(entry.GetInodeNumber());
}

uint32_t CExt2Inode::DecodeEntryName(const CExt2DirEntry& entry, char* name) {
  uint32_t nameLength = std::min<size_t>(entry.GetNameLength(), entry.GetNameBytesAvailable());
  if (nameLength == 0) return 0;
  uint32_t length = nameLength;
  int converted = dnc::ConvertUtf8ToAnsi(entry.GetName(), static_cast<int>(nameLength), name,
                                         static_cast<int>(nameLength));
  if (converted > 0) {
    length = std::min<uint32_t>(static_cast<uint32_t>(converted), kMaxName);
  } else {
    std::memcpy(name, entry.GetName(), nameLength);  // unconvertible: the raw bytes
  }
  name[length] = 0;
  return length;
}

CExt2Inode* CExt2Inode::CloneCollected() const {
  return new (ext2::AllocateCollectedAtomic(sizeof(CExt2Inode))) CExt2Inode(*this);
}

void CExt2Inode::Load(uint32_t number) {
  m_u32Number = number;
  std::memset(m_raw, 0, kRawSize);
  uint32_t block = 0, offset = 0;
  if (m_pFileSystem == nullptr || !m_pFileSystem->GetInodeLocation(number, &block, &offset)) return;
  std::vector<uint8_t> buffer(m_pFileSystem->GetBlockSize());
  // Only the sector that holds the inode matters: an unreadable neighbour in the same
  // block costs this inode nothing.
  const std::vector<uint64_t> lost = m_pFileSystem->ReadBlocksSalvaging(buffer.data(), block, 1);
  const uint64_t first = m_pFileSystem->BlockToSector(block) + offset / kSectorSize;
  const uint64_t last = m_pFileSystem->BlockToSector(block) + (offset + kRawSize - 1) / kSectorSize;
  for (uint64_t sector : lost)
    if (sector >= first && sector <= last) throw CExt2ReadSectorError();
  if (platform::InBounds(buffer.size(), offset, kRawSize)) std::memcpy(m_raw, buffer.data() + offset, kRawSize);
}

uint64_t CExt2Inode::GetSize() const {
  const uint64_t size = GetRecordedSize();
  return size != 0 ? size : uint64_t{GetAllocatedSectors()} * kSectorSize;
}

uint64_t CExt2Inode::GetRecordedSize() const {
  uint64_t size = platform::LoadLE32(m_raw + 4);
  // The high word means the directory ACL block for anything but a regular file, and
  // revision 0 has no high word at all.
  if (IsRegularFile() && m_pFileSystem && m_pFileSystem->GetSuperBlock().GetRevisionLevel() >= 1)
    size |= uint64_t{platform::LoadLE32(m_raw + 108)} << 32;
  return size;
}

BOOL CExt2Inode::IsSizeBeyondAllocation() const {
  // The allocated count (512-byte units) is compared as it stands with the blocks the size
  // needs: true only when far more is claimed than allocated, as in a deleted Ext3 file whose
  // block map was cleared. Rounded up, so that a file of less than one block whose data was
  // never allocated (delayed allocation) claims one block and not zero.
  const uint64_t blockSize = m_pFileSystem->GetBlockSize();
  const uint64_t size = GetSize();
  return size / blockSize + (size % blockSize != 0 ? 1 : 0) > GetAllocatedSectors();
}

uint32_t CExt2Inode::GetBlockCount() const {
  if (IsSizeBeyondAllocation())
    return static_cast<uint32_t>(std::min<uint64_t>(GetSize() / m_pFileSystem->GetBlockSize(), UINT32_MAX));
  return GetAllocatedSectors() / m_pFileSystem->GetSuperBlock().GetSectorsPerBlock();
}

BOOL CExt2Inode::IsFastSymbolicLink() const {
  if (!IsSymbolicLink()) return FALSE;
  const uint32_t attributeShare = GetFileAcl() != 0 ? m_pFileSystem->GetSuperBlock().GetSectorsPerBlock() : 0;
  return GetAllocatedSectors() == attributeShare ? TRUE : FALSE;
}

BOOL CExt2Inode::IsValidNamed(uint16_t mode, const char* name, uint32_t length) {
  if (mode == 0) return FALSE;
  // Only named entries are filtered by the chosen file types; an inode read by number
  // has no name to judge.
  if (length == 0) return TRUE;
  return GetFileTypeSelectionCheck()->IsFileWanted(name, (mode & 0xF000) == 0x4000) ? TRUE : FALSE;
}

uint32_t CExt2Inode::GetGroup() const {
  return (m_u32Number - 1) / m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
}

// ---- CExt2InodeIterator ----

const uint8_t* CExt2InodeIterator::Slot(uint32_t group, uint32_t index) {
  const CExt2SuperBlock& sb = m_pFileSystem->GetSuperBlock();
  const uint64_t inodeSize = m_pFileSystem->GetInodeSize();
  const uint64_t blockSize = m_pFileSystem->GetBlockSize();
  const uint64_t perGroup = sb.GetInodesPerGroup();
  const uint64_t first = m_pFileSystem->GetGroupDescriptor(group).GetInodeTable();
  const uint64_t fsBlocks = sb.GetBlocksCount();
  // Only the part of the table inside the file system is read: past its end lie no
  // inodes, and the on-disk counts alone could make a table of 128 MiB.
  const uint64_t tableBlocks =
      first < fsBlocks ? std::min<uint64_t>((perGroup * inodeSize + blockSize - 1) / blockSize, fsBlocks - first) : 0;
  const uint64_t byte = uint64_t{index} * inodeSize;
  const uint64_t block = byte / blockSize;
  if (block >= tableBlocks) return nullptr;
  const uint64_t pieceBlocks = std::max<uint64_t>(kPieceBytes / blockSize, 1);
  const uint64_t pieceFirst = block / pieceBlocks * pieceBlocks;
  if (group != m_u32PieceGroup || pieceFirst != m_u64PieceFirstBlock || m_piece.empty()) {
    // Recorded before the read: a piece outside the device stays cached as zeros.
    m_u32PieceGroup = group;
    m_u64PieceFirstBlock = pieceFirst;
    m_u64PieceBlocks = std::min(pieceBlocks, tableBlocks - pieceFirst);
    m_piece.resize(m_u64PieceBlocks * blockSize);
    std::memset(m_piece.data(), 0, m_piece.size());  // at once: a piece is megabytes
    m_pieceLost.clear();
    m_bPieceCounted = false;
    const uint32_t firstBlock = static_cast<uint32_t>(first + pieceFirst);
    const std::vector<uint64_t> lost =
        m_pFileSystem->ReadBlocksSalvaging(m_piece.data(), firstBlock, static_cast<uint32_t>(m_u64PieceBlocks));
    const uint64_t tableStart = m_pFileSystem->BlockToSector(static_cast<uint32_t>(first));
    const uint64_t groupBase = uint64_t{group} * perGroup + 1;
    for (uint64_t sector : lost) {
      const uint64_t at = (sector - tableStart) * kSectorSize;
      const uint64_t firstSlot = at / inodeSize;
      const uint64_t lastSlot = std::min<uint64_t>((at + kSectorSize - 1) / inodeSize, perGroup - 1);
      if (firstSlot >= perGroup) continue;  // the slack after the table's last inode
      m_pieceLost.push_back({group, sector, static_cast<uint32_t>(groupBase + firstSlot),
                             static_cast<uint32_t>(groupBase + lastSlot)});
    }
  }
  const uint64_t at = byte - pieceFirst * blockSize;
  return platform::InBounds(m_piece.size(), at, inodeSize) ? m_piece.data() + at : nullptr;
}

CExt2Inode* CExt2InodeIterator::GetInode() { return Current().CloneCollected(); }

CExt2Inode CExt2InodeIterator::Current() {
  const uint32_t perGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
  const uint32_t group = (m_u32Number - 1) / perGroup;
  const uint8_t* raw = nullptr;
  if (group < m_pFileSystem->GetGroupCount()) {
    raw = Slot(group, (m_u32Number - 1) % perGroup);
    if (!m_bPieceCounted && m_u32PieceGroup == group) {
      m_bPieceCounted = true;
      m_lost.insert(m_lost.end(), m_pieceLost.begin(), m_pieceLost.end());
    }
  }
  static const uint8_t kNotInUse[CExt2Inode::kRawSize] = {};
  return CExt2Inode(m_pFileSystem, raw ? raw : kNotInUse, m_u32Number);
}

const uint8_t* CExt2InodeIterator::PeekInode(uint32_t number) {
  const uint32_t perGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
  if (perGroup == 0) return nullptr;
  const uint32_t group = (number - 1) / perGroup;  // inode 0 wraps into no group
  if (group >= m_pFileSystem->GetGroupCount()) return nullptr;
  const uint32_t index = (number - 1) % perGroup;
  const uint8_t* raw = Slot(group, index);
  if (raw == nullptr) return nullptr;
  // Only the sectors of the bytes read matter, as for an inode loaded alone.
  const uint64_t tableStart = m_pFileSystem->BlockToSector(m_pFileSystem->GetGroupDescriptor(group).GetInodeTable());
  const uint64_t byte = uint64_t{index} * m_pFileSystem->GetInodeSize();
  const uint64_t first = tableStart + byte / kSectorSize;
  const uint64_t last = tableStart + (byte + CExt2Inode::kRawSize - 1) / kSectorSize;
  for (const Ext2LostInodeSector& lost : m_pieceLost)
    if (lost.sector >= first && lost.sector <= last) throw CExt2ReadSectorError();
  return raw;
}

// ---- CExt2BlockIterator ----

CExt2BlockIterator::CExt2BlockIterator(CExt2Inode* inode, uint32_t index) : m_pInode(inode), m_u32Index(index) {}

bool CExt2BlockIterator::LoadLevel(int level, uint32_t block) {
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  if (block == 0 || !fs->IsValidBlock(block)) return false;
  if (m_levelBlock[level] == block) return true;
  m_level[level].assign(fs->GetBlockSize(), 0);
  m_levelBlock[level] = block;
  try {
    fs->ReadBlocks(m_level[level].data(), block, 1);
  } catch (const std::exception&) {
    // An unreadable indirect block reads as holes.
    std::fill(m_level[level].begin(), m_level[level].end(), 0);
  }
  return true;
}

uint32_t CExt2BlockIterator::LevelEntry(int level, uint64_t entry) const {
  const std::vector<uint8_t>& b = m_level[level];
  return platform::InBounds(b.size(), entry * 4, 4) ? platform::LoadLE32(b.data() + entry * 4) : 0;
}

uint32_t CExt2BlockIterator::LeafEntry(int level, uint64_t entry, uint64_t i, uint64_t* next) const {
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  const uint64_t p = fs->GetBlockSize() / 4;
  auto at = [&](uint64_t e) -> uint32_t {
    const uint32_t b = level < 0 ? m_pInode->GetBlockPointer(static_cast<unsigned>(e)) : LevelEntry(level, e);
    return fs->IsValidBlock(b) ? b : 0;
  };
  const uint64_t entries = level < 0 ? 12 : p;
  if (const uint32_t block = at(entry); block != 0) return block;
  uint64_t e = entry + 1;
  while (e < entries && at(e) == 0) ++e;
  *next = i + (e - entry);
  return 0;
}

uint32_t CExt2BlockIterator::Resolve(uint64_t i, uint64_t* next) {
  if (m_pInode->HasUnreadMapForm()) {  // an extent tree's words are no block numbers
    *next = UINT64_MAX;
    return 0;
  }
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  const uint64_t p = fs->GetBlockSize() / 4;
  *next = i + 1;
  if (i < 12) return LeafEntry(-1, i, i, next);
  uint64_t base = 12;
  if (i < base + p) {
    if (!LoadLevel(0, m_pInode->GetBlockPointer(12))) {
      *next = base + p;
      return 0;
    }
    return LeafEntry(0, i - base, i, next);
  }
  base += p;
  if (i < base + p * p) {
    const uint64_t r = i - base;
    if (!LoadLevel(0, m_pInode->GetBlockPointer(13))) {
      *next = base + p * p;
      return 0;
    }
    if (!LoadLevel(1, LevelEntry(0, r / p))) {
      *next = base + (r / p + 1) * p;
      return 0;
    }
    return LeafEntry(1, r % p, i, next);
  }
  base += p * p;
  const uint64_t r = i - base;
  if (r / (p * p) >= p) {  // beyond what a triple indirect block maps
    *next = UINT64_MAX;
    return 0;
  }
  if (!LoadLevel(0, m_pInode->GetBlockPointer(14))) {
    *next = base + p * p * p;
    return 0;
  }
  if (!LoadLevel(1, LevelEntry(0, r / (p * p)))) {
    *next = base + (r / (p * p) + 1) * p * p;
    return 0;
  }
  if (!LoadLevel(2, LevelEntry(1, (r % (p * p)) / p))) {
    *next = base + (r / p + 1) * p;
    return 0;
  }
  return LeafEntry(2, r % p, i, next);
}

uint32_t CExt2BlockIterator::GetBlockNumber() {
  uint64_t next = 0;
  return Resolve(m_u32Index, &next);
}

bool CExt2BlockIterator::SeekNamed(uint64_t limit, uint64_t* steps, uint64_t maxSteps) {
  uint64_t i = m_u32Index;
  bool found = false;
  while (i < limit && *steps < maxSteps) {
    ++*steps;
    uint64_t next = i + 1;
    if (Resolve(i, &next) != 0) {
      found = true;
      break;
    }
    i = std::max(next, i + 1);
  }
  m_u32Index = static_cast<uint32_t>(std::min<uint64_t>(found ? i : std::min(i, limit), UINT32_MAX));
  return found;
}

uint64_t CExt2BlockIterator::LeafMapOf(uint64_t i) const {
  const uint64_t p = m_pInode->GetFileSystem()->GetBlockSize() / 4;
  if (i < 12) return 0;
  return 1 + (i - 12) / p;
}

uint32_t CExt2BlockIterator::RunAhead(uint32_t block, uint32_t limit) {
  // Only within the map block that names this one: looking into the next would load it
  // in place of the one the walk is in.
  if (m_pInode->HasUnreadMapForm()) return 1;
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  const uint64_t size = m_pInode->GetSize();
  const uint64_t blockSize = fs->GetBlockSize();
  const uint64_t endIndex = (size + blockSize - 1) / blockSize;
  const uint64_t leaf = LeafMapOf(m_u32Index);
  uint32_t n = 1;
  while (n < limit) {
    const uint64_t i = uint64_t{m_u32Index} + n;
    if (i >= endIndex || LeafMapOf(i) != leaf || uint64_t{block} + n > UINT32_MAX) break;
    uint64_t next = 0;
    if (Resolve(i, &next) != block + n) break;
    ++n;
  }
  return n;
}

CExt2BlockIterator::BlockData CExt2BlockIterator::GetBlockData(std::vector<uint64_t>* lost) {
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  uint32_t block = GetBlockNumber();
  const uint32_t blockSize = fs->GetBlockSize();
  const uint64_t groupBlocks = uint64_t{fs->GetGroupCount()} * fs->GetSuperBlock().GetBlocksPerGroup();
  if (block == 0 || block > groupBlocks) return {nullptr, 0, block};
  uint32_t length = blockSize;
  uint64_t size = m_pInode->GetSize();
  if (size < (uint64_t{m_u32Index} + 1) * blockSize && size % blockSize != 0)
    length = static_cast<uint32_t>(size % blockSize);
  const bool held = m_u32RunCount != 0 && m_u32Index >= m_u32RunIndex && m_u32Index - m_u32RunIndex < m_u32RunCount &&
                    block == m_u32RunBlock + (m_u32Index - m_u32RunIndex) && m_bRunSalvaged == (lost != nullptr);
  if (!held) {
    m_u32RunCount = 0;
    // A folder's blocks mostly lie side by side: the ones that follow in the map are read
    // with this one, in one request, and handed out in turn.
    const uint32_t most = std::max<uint32_t>(1, static_cast<uint32_t>(kRunBytes / blockSize));
    const uint32_t count = std::min<uint64_t>(RunAhead(block, most), groupBlocks - block + 1);
    m_data.resize(uint64_t{count} * blockSize);
    try {
      if (lost != nullptr) {
        m_runLost = fs->ReadBlocksSalvaging(m_data.data(), block, count);
      } else {
        fs->ReadBlocks(m_data.data(), block, count);
      }
    } catch (const std::exception&) {
      // Read alone, a block of a run that failed may still come whole.
      if (count == 1 || lost != nullptr) return {nullptr, 0, block};
      m_data.resize(blockSize);
      try {
        fs->ReadBlocks(m_data.data(), block, 1);
      } catch (const std::exception&) {
        return {nullptr, 0, block};
      }
      return {m_data.data(), length, block};
    }
    m_u32RunIndex = m_u32Index;
    m_u32RunBlock = block;
    m_u32RunCount = count;
    m_bRunSalvaged = lost != nullptr;
  }
  const uint32_t k = m_u32Index - m_u32RunIndex;
  if (lost != nullptr) {
    const uint64_t first = fs->BlockToSector(block);
    const uint64_t perBlock = fs->GetSuperBlock().GetSectorsPerBlock();
    for (uint64_t sector : m_runLost)
      if (sector >= first && sector - first < perBlock) lost->push_back(sector);
  }
  return {m_data.data() + uint64_t{k} * blockSize, length, block};
}

// ---- CExt2DirEntryIterator ----

CExt2DirEntryIterator::CExt2DirEntryIterator(CExt2Inode* directory, bool begin)
    : m_pDirectory(directory), m_u64Position(directory->GetSize()), m_blocks(directory, 0) {
  if (!begin || m_u64Position == 0) return;
  CExt2FileSystem* fs = m_pDirectory->GetFileSystem();
  // No folder holds more blocks than its volume: a map that names more is garbage.
  m_u64StepLimit = fs->GetSuperBlock().GetBlocksCount();
  // Nor more than the inode counts as its own (its map blocks included): a map or a size that
  // says more is damage, the count the truth, and the walk reads no block beyond it.
  m_u64ReadLimit = std::min<uint64_t>(m_u64StepLimit, m_pDirectory->GetAllocatedSectors() /
                                                          std::max<uint32_t>(fs->GetSuperBlock().GetSectorsPerBlock(), 1));
  if (EnterBlock()) Settle();
}

bool CExt2DirEntryIterator::EnterBlock() {
  const uint64_t size = m_pDirectory->GetSize();
  const uint64_t blockSize = m_pDirectory->GetFileSystem()->GetBlockSize();
  const uint64_t endIndex = (size + blockSize - 1) / blockSize;
  while (m_blocks.SeekNamed(endIndex, &m_u64Steps, m_u64StepLimit)) {
    if (m_u64Reads >= m_u64ReadLimit) {
      // The map names more than the inode counts: what lies there is not walked, and said.
      NoteBlockSectors(m_blocks.GetBlockNumber());
      break;
    }
    // A block named a second time holds the same entries again: the map contradicts itself,
    // and a walk over it would cost as much as the map claims, not as the folder holds.
    if (!m_loadedBlocks.insert(m_blocks.GetBlockNumber()).second) {
      NoteBlockSectors(m_blocks.GetBlockNumber());
      break;
    }
    if (m_skip && m_skip(m_blocks.GetBlockNumber())) {
      ++m_blocks;
      continue;
    }
    ++m_u64Reads;
    m_u64Position = uint64_t{m_blocks.GetIndex()} * blockSize;
    if (LoadBlock()) return true;
    ++m_blocks;
  }
  m_u64Position = size;
  return false;
}

bool CExt2DirEntryIterator::LoadBlock() {
  std::vector<uint64_t> lost;
  const CExt2BlockIterator::BlockData data = m_blocks.GetBlockData(&lost);
  // A block that cannot be read at all costs its own entries; the tree builder counts such
  // blocks from the map itself.
  if (data.block == 0 || data.length == 0 || data.data == nullptr) return false;
  CExt2FileSystem* fs = m_pDirectory->GetFileSystem();
  const size_t blockSize = fs->GetBlockSize();
  const size_t sectorsPerBlock = blockSize / kSectorSize;
  m_window.assign(blockSize, 0);
  std::memcpy(m_window.data(), data.data, std::min<size_t>(data.length, blockSize));
  m_windowLost.assign(sectorsPerBlock, false);
  m_u32WindowBlock = data.block;
  const uint64_t blockStart = fs->BlockToSector(data.block);
  for (uint64_t sector : lost) {
    if (sector >= blockStart && sector - blockStart < sectorsPerBlock) m_windowLost[sector - blockStart] = true;
    m_lostSectors.push_back(sector);
  }
  return true;
}

void CExt2DirEntryIterator::NoteBlockSectors(uint32_t block) {
  if (block == 0) return;
  CExt2FileSystem* fs = m_pDirectory->GetFileSystem();
  const uint64_t first = fs->BlockToSector(block);
  for (uint32_t k = 0; k < fs->GetSuperBlock().GetSectorsPerBlock(); ++k) m_unsoundSectors.push_back(first + k);
}

uint64_t CExt2DirEntryIterator::BlockOffset() const {
  const uint64_t start = uint64_t{m_blocks.GetIndex()} * m_pDirectory->GetFileSystem()->GetBlockSize();
  return m_u64Position >= start ? m_u64Position - start : UINT64_MAX;
}

CExt2DirEntry CExt2DirEntryIterator::GetEntry() const {
  if (m_window.empty()) throw CExt2DirEntry::CBadDir();
  const uint64_t offset = BlockOffset();
  if (offset >= m_window.size()) return CExt2DirEntry(m_window.data(), 0);
  return CExt2DirEntry(m_window.data() + offset, m_window.size() - offset);
}

bool CExt2DirEntryIterator::CurrentEntryTouchesLost() const {
  const uint64_t offset = BlockOffset();
  if (offset >= m_window.size()) return false;
  auto lostIn = [&](uint64_t from, uint64_t length) {
    const uint64_t last = std::min<uint64_t>((from + length - 1) / kSectorSize, m_windowLost.size() - 1);
    for (uint64_t s = from / kSectorSize; s <= last; ++s)
      if (m_windowLost[s]) return true;
    return false;
  };
  if (lostIn(offset, CExt2DirEntry::kHeaderSize)) return true;
  const uint8_t nameLength = GetEntry().GetNameLength();
  return nameLength != 0 && lostIn(offset + CExt2DirEntry::kHeaderSize, nameLength);
}

bool CExt2DirEntryIterator::CurrentEntryIsSound() const {
  const CExt2DirEntry entry = GetEntry();
  return IsValidDirEntryRecord(entry) && entry.GetRecordLength() <= m_window.size() - BlockOffset();
}

void CExt2DirEntryIterator::Settle() {
  while (!m_window.empty() && m_u64Position < m_pDirectory->GetSize()) {
    const bool lost = CurrentEntryTouchesLost();
    if (!lost && CurrentEntryIsSound()) return;
    // Where the next entry starts is written in the lost or unsound one: the walk can only
    // go on where a block starts. A block unsound from its first record gave nothing.
    if (!lost && BlockOffset() == 0) NoteBlockSectors(m_u32WindowBlock);
    ++m_blocks;
    if (!EnterBlock()) return;
  }
}

CExt2Inode CExt2DirEntryIterator::GetInode() const { return CExt2Inode(m_pDirectory->GetFileSystem(), GetEntry()); }

void CExt2DirEntryIterator::Advance() {
  const uint64_t size = m_pDirectory->GetSize();
  if (IsAtEnd()) {
    m_u64Position = size;
    return;
  }
  // Settled on a sound entry: its record ends inside its block.
  m_u64Position += GetEntry().GetRecordLength();
  if (m_u64Position >= size) {
    m_u64Position = size;
    return;
  }
  if (BlockOffset() >= m_window.size()) {
    ++m_blocks;
    if (!EnterBlock()) return;
  }
  Settle();
}

bool CExt2DirEntryIterator::IsAtEnd() const { return m_window.empty() || m_u64Position >= m_pDirectory->GetSize(); }

bool CExt2DirEntryIterator::operator==(const CExt2DirEntryIterator& o) const {
  bool atEnd = IsAtEnd();
  bool otherAtEnd = o.IsAtEnd();
  if (atEnd || otherAtEnd) return atEnd == otherAtEnd;
  return m_pDirectory == o.m_pDirectory && m_u64Position == o.m_u64Position;
}
