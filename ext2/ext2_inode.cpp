#include "ext2/ext2_inode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_gc.h"
#include "filetree/file_filters.h"

namespace {

// An entry's header and the longest name: the bytes that must be in the window.
constexpr uint64_t kLongestEntry = 264;

}  // namespace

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

// ---- CExt2Inode ----

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, uint32_t number) : m_pFileSystem(fs) { Load(number); }

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, const uint8_t* raw, uint32_t number)
    : m_pFileSystem(fs), m_u32Number(number) {
  if (raw) std::memcpy(m_raw, raw, kRawSize);
}

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, const CExt2DirEntry& entry)
    : m_pFileSystem(fs), m_u32Number(entry.GetInodeNumber()) {
  uint32_t nameLength = std::min<size_t>(entry.GetNameLength(), entry.GetNameBytesAvailable());
  m_u32NameLength = nameLength;
  if (nameLength != 0) {
    int converted = dnc::ConvertUtf8ToAnsi(entry.GetName(), static_cast<int>(nameLength), m_szName,
                                           static_cast<int>(nameLength));
    if (converted > 0) {
      m_u32NameLength = std::min<uint32_t>(static_cast<uint32_t>(converted), kMaxName);
    } else {
      std::memcpy(m_szName, entry.GetName(), nameLength);  // unconvertible: the raw bytes
    }
    m_szName[m_u32NameLength] = 0;
  }
  if (IsValidDirEntryRecord(entry)) Load(entry.GetInodeNumber());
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
  m_pFileSystem->ReadBlocks(buffer.data(), block, 1);
  if (platform::InBounds(buffer.size(), offset, kRawSize)) std::memcpy(m_raw, buffer.data() + offset, kRawSize);
}

uint64_t CExt2Inode::GetSize() const {
  uint64_t size = platform::LoadLE32(m_raw + 4);
  // The high word means the directory ACL block for anything but a regular file, and
  // revision 0 has no high word at all.
  if (IsRegularFile() && m_pFileSystem && m_pFileSystem->GetSuperBlock().GetRevisionLevel() >= 1)
    size |= uint64_t{platform::LoadLE32(m_raw + 108)} << 32;
  return size != 0 ? size : uint64_t{GetAllocatedSectors()} * kSectorSize;
}

BOOL CExt2Inode::IsSizeBeyondAllocation() const {
  // The allocated count (512-byte units) is compared as it stands with the number of
  // whole blocks: true only when far more is claimed than allocated, as in a deleted
  // Ext3 file whose block map was cleared.
  return GetSize() / m_pFileSystem->GetBlockSize() > GetAllocatedSectors();
}

uint32_t CExt2Inode::GetBlockCount() const {
  if (IsSizeBeyondAllocation())
    return static_cast<uint32_t>(std::min<uint64_t>(GetSize() / m_pFileSystem->GetBlockSize(), UINT32_MAX));
  return GetAllocatedSectors() / m_pFileSystem->GetSuperBlock().GetSectorsPerBlock();
}

BOOL CExt2Inode::IsValid() const {
  if (GetMode() == 0) return FALSE;
  uint64_t covered = GetSize() / m_pFileSystem->GetBlockSize();
  unsigned checked = covered >= 14 ? 13 : static_cast<unsigned>(covered);
  for (unsigned i = 0; i < checked; ++i)
    if (GetBlockPointer(i) >= m_pFileSystem->GetSuperBlock().GetBlocksCount()) return FALSE;
  // Only named entries are filtered by the chosen file types; an inode read by number
  // has no name to judge.
  if (m_u32NameLength == 0) return TRUE;
  return GetFileTypeSelectionCheck()->IsFileWanted(m_szName, IsDirectory() != FALSE) ? TRUE : FALSE;
}

uint32_t CExt2Inode::GetGroup() const {
  return (m_u32Number - 1) / m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
}

// ---- CExt2InodeIterator ----

CExt2Inode* CExt2InodeIterator::GetInode() {
  const CExt2SuperBlock& sb = m_pFileSystem->GetSuperBlock();
  const uint32_t perGroup = sb.GetInodesPerGroup();
  const uint32_t group = (m_u32Number - 1) / perGroup;
  const uint32_t index = (m_u32Number - 1) % perGroup;
  const uint8_t* raw = nullptr;
  if (group < m_pFileSystem->GetGroupCount()) {
    const uint64_t tableBytes = uint64_t{perGroup} * m_pFileSystem->GetInodeSize();
    const uint32_t blockSize = m_pFileSystem->GetBlockSize();
    if (group != m_u32CachedGroup || m_table.empty()) {
      // Recorded before the read: a table that cannot be read stays cached as zeros.
      m_u32CachedGroup = group;
      const uint64_t first = m_pFileSystem->GetGroupDescriptor(group).GetInodeTable();
      const uint64_t fsBlocks = sb.GetBlocksCount();
      // Only the part of the table inside the file system is read: past its end lie no
      // inodes, and the on-disk counts alone could size the buffer at 128 MiB.
      const uint64_t blocks =
          first < fsBlocks ? std::min<uint64_t>((tableBytes + blockSize - 1) / blockSize, fsBlocks - first) : 0;
      m_table.assign(blocks * blockSize, 0);
      if (blocks != 0)
        m_pFileSystem->ReadBlocks(m_table.data(), static_cast<uint32_t>(first), static_cast<uint32_t>(blocks));
    }
    const uint64_t at = uint64_t{index} * m_pFileSystem->GetInodeSize();
    if (platform::InBounds(m_table.size(), at, m_pFileSystem->GetInodeSize())) raw = m_table.data() + at;
  }
  static const uint8_t kNotInUse[CExt2Inode::kRawSize] = {};
  CExt2Inode inode(m_pFileSystem, raw ? raw : kNotInUse, m_u32Number);
  return inode.CloneCollected();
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

uint32_t CExt2BlockIterator::GetBlockNumber() {
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  const uint64_t p = fs->GetBlockSize() / 4;
  const uint64_t i = m_u32Index;
  uint32_t block = 0;
  if (i < 12) {
    block = m_pInode->GetBlockPointer(static_cast<unsigned>(i));
  } else if (i < 12 + p) {
    if (!LoadLevel(0, m_pInode->GetBlockPointer(12))) return 0;
    block = LevelEntry(0, i - 12);
  } else if (i < 12 + p + p * p) {
    uint64_t r = i - 12 - p;
    if (!LoadLevel(0, m_pInode->GetBlockPointer(13))) return 0;
    if (!LoadLevel(1, LevelEntry(0, r / p))) return 0;
    block = LevelEntry(1, r % p);
  } else {
    uint64_t r = i - (12 + p + p * p);
    if (r / (p * p) >= p) return 0;  // beyond what a triple indirect block maps
    if (!LoadLevel(0, m_pInode->GetBlockPointer(14))) return 0;
    if (!LoadLevel(1, LevelEntry(0, r / (p * p)))) return 0;
    if (!LoadLevel(2, LevelEntry(1, (r % (p * p)) / p))) return 0;
    block = LevelEntry(2, r % p);
  }
  return fs->IsValidBlock(block) ? block : 0;
}

CExt2BlockIterator::BlockData CExt2BlockIterator::GetBlockData() {
  CExt2FileSystem* fs = m_pInode->GetFileSystem();
  uint32_t block = GetBlockNumber();
  const uint32_t blockSize = fs->GetBlockSize();
  const uint64_t groupBlocks = uint64_t{fs->GetGroupCount()} * fs->GetSuperBlock().GetBlocksPerGroup();
  if (block == 0 || block > groupBlocks) return {nullptr, 0, block};
  m_data.resize(blockSize);
  try {
    fs->ReadBlocks(m_data.data(), block, 1);
  } catch (const std::exception&) {
    return {nullptr, 0, block};
  }
  uint32_t length = blockSize;
  uint64_t size = m_pInode->GetSize();
  if (size < (uint64_t{m_u32Index} + 1) * blockSize && size % blockSize != 0)
    length = static_cast<uint32_t>(size % blockSize);
  return {m_data.data(), length, block};
}

// ---- CExt2DirEntryIterator ----

CExt2DirEntryIterator::CExt2DirEntryIterator(CExt2Inode* directory, bool begin)
    : m_pDirectory(directory), m_u64Position(begin ? 0 : directory->GetSize()), m_blocks(directory, 0) {
  if (begin && !LoadWindow()) m_u64Position = m_pDirectory->GetSize();
}

bool CExt2DirEntryIterator::LoadWindow() {
  if (m_u64Position >= m_pDirectory->GetSize()) return false;
  CExt2BlockIterator::BlockData data = m_blocks.GetBlockData();
  if (data.block == 0 || data.length == 0 || data.data == nullptr) return false;
  const size_t blockSize = m_pDirectory->GetFileSystem()->GetBlockSize();
  if (m_window.empty()) m_window.assign(2 * blockSize, 0);
  uint8_t* half = m_window.data();
  if (m_blocks.GetIndex() >= 1) {
    if (m_blocks.GetIndex() >= 2) std::memmove(m_window.data(), m_window.data() + blockSize, blockSize);
    half = m_window.data() + blockSize;
  }
  std::memset(half, 0, blockSize);
  std::memcpy(half, data.data, std::min<size_t>(data.length, blockSize));
  return true;
}

CExt2DirEntry CExt2DirEntryIterator::GetEntry() const {
  if (m_window.empty()) throw CExt2DirEntry::CBadDir();
  const uint64_t blockSize = m_pDirectory->GetFileSystem()->GetBlockSize();
  const uint32_t index = m_blocks.GetIndex();
  uint64_t offset = index <= 1 ? m_u64Position : m_u64Position - (uint64_t{index} - 1) * blockSize;
  if (offset >= m_window.size()) return CExt2DirEntry(m_window.data(), 0);
  return CExt2DirEntry(m_window.data() + offset, m_window.size() - offset);
}

CExt2Inode CExt2DirEntryIterator::GetInode() const { return CExt2Inode(m_pDirectory->GetFileSystem(), GetEntry()); }

void CExt2DirEntryIterator::Advance() {
  const uint64_t size = m_pDirectory->GetSize();
  if (m_window.empty() || m_u64Position >= size) {
    m_u64Position = size;
    return;
  }
  const uint64_t blockSize = m_pDirectory->GetFileSystem()->GetBlockSize();
  CExt2DirEntry entry = GetEntry();
  if (!IsValidDirEntryRecord(entry) || entry.GetRecordLength() > blockSize) {
    m_u64Position = size;
    return;
  }
  m_u64Position += entry.GetRecordLength();
  if (m_u64Position >= size) {
    m_u64Position = size;
    return;
  }
  const uint64_t needed = (m_u64Position + kLongestEntry) / blockSize;
  const uint64_t index = m_blocks.GetIndex();
  if (needed == index) return;
  if (m_blocks == m_pDirectory->EndBlocks()) {
    m_u64Position = size;
    return;
  }
  // Everything left of the directory lies in the block already loaded: a last entry
  // that starts near the end of the last block is still read.
  if ((index + 1) * blockSize >= size) return;
  ++m_blocks;
  if (!LoadWindow()) m_u64Position = size;
}

bool CExt2DirEntryIterator::IsAtEnd() const {
  if (m_window.empty() || m_u64Position >= m_pDirectory->GetSize()) return true;
  CExt2DirEntry entry = GetEntry();
  if (!IsValidDirEntryRecord(entry)) return true;
  return entry.GetInodeNumber() == 0 && entry.GetNameLength() == 0;
}

bool CExt2DirEntryIterator::operator==(const CExt2DirEntryIterator& o) const {
  bool atEnd = IsAtEnd();
  bool otherAtEnd = o.IsAtEnd();
  if (atEnd || otherAtEnd) return atEnd == otherAtEnd;
  return m_pDirectory == o.m_pDirectory && m_u64Position == o.m_u64Position;
}
