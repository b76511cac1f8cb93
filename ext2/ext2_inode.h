// The objects of an open Ext2 file system that the tree builders read: inodes (singly
// and all in number order), the blocks of an inode through its block map, and the
// entries of a directory. Everything goes through CExt2FileSystem::ReadBlocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "ext2/ext2_file_system.h"
#include "platform/endian.h"
#include "platform/wintypes.h"

class CExt2Inode;
class CExt2BlockIterator;
class CExt2DirEntryIterator;

// A view of one on-disk directory entry inside a loaded window; `available` is how
// many bytes of the window lie from the entry on. Fields that do not fit read as 0.
class CExt2DirEntry {
 public:
  // Asking a directory walk for an entry before any block of it was loaded.
  class CBadDir : public std::exception {};

  static constexpr size_t kHeaderSize = 8;

  CExt2DirEntry(const uint8_t* p, size_t available) : m_p(p), m_available(available) {}

  uint32_t GetInodeNumber() const { return m_available >= 4 ? platform::LoadLE32(m_p) : 0; }
  uint16_t GetRecordLength() const { return m_available >= 6 ? platform::LoadLE16(m_p + 4) : 0; }
  uint8_t GetNameLength() const { return m_available >= 7 ? m_p[6] : 0; }
  // The name bytes that lie inside the window (UTF-8 on the disk, not terminated).
  const uint8_t* GetName() const { return m_p + kHeaderSize; }
  size_t GetNameBytesAvailable() const { return m_available > kHeaderSize ? m_available - kHeaderSize : 0; }

 private:
  const uint8_t* m_p;
  size_t m_available;
};

// The bytes an inode's block map reaches at `blockSize` (12 direct pointers, then a
// single, double and triple indirect block of blockSize / 4 pointers each): no file of
// the volume can be larger; a larger size is damage.
uint64_t Ext2BlockMapReach(uint64_t blockSize);

// Record length a multiple of 4 and at least 8 + name length rounded up to 4, with the
// name inside the bytes loaded.
bool IsValidDirEntryRecord(const CExt2DirEntry& entry);

// Whether a folder block begins with "." and "..", both naming `inode`: the first block of the
// root folder, which is its own parent.
bool BeginsWithOwnDotEntries(std::span<const uint8_t> block, uint32_t inode);

// Walks the logical blocks of one inode through its 12 direct pointers and its single,
// double and triple indirect blocks, one cached block per indirect level. Never throws:
// a damaged map ends the walk (block number 0) or leaves the data absent.
class CExt2BlockIterator {
 public:
  struct BlockData {
    const uint8_t* data;  // null when the block is absent or unreadable
    uint32_t length;
    uint32_t block;
  };

  CExt2BlockIterator(CExt2Inode* inode, uint32_t index);

  // The block that holds logical block GetIndex(); 0 for a hole or the end of the map.
  uint32_t GetBlockNumber();
  // Moves on from GetIndex() to the first index below `limit` whose block the map names: a
  // run of holes, or the whole span an absent or unusable map block covers, is one step.
  // Each step counts in `*steps`; false, at `limit`, when none is named before it or the
  // steps reach `maxSteps`.
  bool SeekNamed(uint64_t limit, uint64_t* steps, uint64_t maxSteps);
  // With `lost`, a block that cannot be read whole is read sector by sector: its data
  // comes back with zeros where sectors were lost, and those sectors land in `lost`.
  BlockData GetBlockData(std::vector<uint64_t>* lost = nullptr);
  CExt2BlockIterator& operator++() {
    ++m_u32Index;
    return *this;
  }
  uint32_t GetIndex() const { return m_u32Index; }
  bool operator==(const CExt2BlockIterator& o) const { return m_pInode == o.m_pInode && m_u32Index == o.m_u32Index; }

 private:
  bool LoadLevel(int level, uint32_t block);
  uint32_t LevelEntry(int level, uint64_t entry) const;
  // The block of logical index `i`, or 0 with `*next` the first index past the holes and
  // absent map blocks that cover `i`.
  uint32_t Resolve(uint64_t i, uint64_t* next);
  // A leaf entry of `level` at `entry`: 0 when it names nothing of the volume, with `*next`
  // past the run of such entries that follows it in the same map block.
  uint32_t LeafEntry(int level, uint64_t entry, uint64_t i, uint64_t* next) const;
  // Which map block names logical index `i` (0 for the inode's direct pointers).
  uint64_t LeafMapOf(uint64_t i) const;
  // How many blocks from GetIndex(), at most `limit`, lie side by side from `block` on.
  uint32_t RunAhead(uint32_t block, uint32_t limit);

  static constexpr uint64_t kRunBytes = 256 * 1024;

  CExt2Inode* m_pInode;
  uint32_t m_u32Index;
  // The run of blocks read with the last one asked for: logical index and block of its
  // first, how many, and the sectors of it that were lost.
  std::vector<uint8_t> m_data;
  uint32_t m_u32RunIndex = 0;
  uint32_t m_u32RunBlock = 0;
  uint32_t m_u32RunCount = 0;
  bool m_bRunSalvaged = false;
  std::vector<uint64_t> m_runLost;
  std::vector<uint8_t> m_level[3];
  uint32_t m_levelBlock[3] = {0, 0, 0};
};

// Walks the entries of one directory, a block at a time: no sound entry crosses a block's
// end. Every record whose length is sound is an entry, an empty one (inode 0, no name) too;
// where a record is not sound, or lies in sectors that cannot be read, the rest of its block
// is skipped and the walk goes on at the next block. The work is bounded by what the map
// names, not by the size: holes and absent map blocks are passed at once, and the walk never
// steps or reads more blocks than the volume holds.
class CExt2DirEntryIterator {
 public:
  // `begin` positions on the first entry; otherwise the iterator is the end.
  CExt2DirEntryIterator(CExt2Inode* directory, bool begin);

  // Throws CExt2DirEntry::CBadDir when no block was loaded.
  CExt2DirEntry GetEntry() const;
  // The inode the current entry names, with the entry's name.
  CExt2Inode GetInode() const;
  void Advance();
  CExt2DirEntryIterator& operator++() {
    Advance();
    return *this;
  }
  // Without a block loaded, or at the end of the walk.
  bool IsAtEnd() const;
  bool operator==(const CExt2DirEntryIterator& o) const;
  uint64_t GetPosition() const { return m_u64Position; }
  // The block the current entry lies in.
  uint32_t GetBlock() const { return m_u32WindowBlock; }
  // From the next block on, a block for which `skip` answers true is passed over unread.
  void SetBlockSkip(std::function<bool(uint32_t)> skip) { m_skip = std::move(skip); }
  // The sectors of the directory's blocks the walk could not read, in the order met.
  const std::vector<uint64_t>& GetLostSectors() const { return m_lostSectors; }
  // The sectors of blocks whose first record is not sound, so that none of their entries
  // could be read, and of a named block the walk did not reach because the folder holds
  // fewer blocks than its size says.
  const std::vector<uint64_t>& GetUnsoundSectors() const { return m_unsoundSectors; }

 private:
  // From the block iterator's index on, loads the first block the map names that can be
  // read; at the end of the walk when there is none.
  bool EnterBlock();
  // Loads the block at the block iterator's index; false when nothing of it can be read.
  bool LoadBlock();
  // Until the current entry is sound and was read: the rest of its block is skipped.
  void Settle();
  // The offset of the position in the loaded block.
  uint64_t BlockOffset() const;
  bool CurrentEntryTouchesLost() const;
  bool CurrentEntryIsSound() const;
  void NoteBlockSectors(uint32_t block);

  CExt2Inode* m_pDirectory;
  std::vector<uint8_t> m_window;     // the loaded block
  std::vector<bool> m_windowLost;    // per sector of the loaded block
  uint32_t m_u32WindowBlock = 0;
  std::vector<uint64_t> m_lostSectors;
  std::vector<uint64_t> m_unsoundSectors;
  uint64_t m_u64Position;
  uint64_t m_u64Steps = 0;
  uint64_t m_u64StepLimit = 0;
  uint64_t m_u64Reads = 0;
  uint64_t m_u64ReadLimit = 0;
  std::unordered_set<uint32_t> m_loadedBlocks;
  CExt2BlockIterator m_blocks;
  std::function<bool(uint32_t)> m_skip;
};

// One inode: its first 128 bytes (every field the program reads lies there, whatever
// the file system's inode size) and, when it was reached through a directory entry, the
// entry's name. CExt2InodeIterator::GetInode hands them out on the collected heap.
class CExt2Inode {
 public:
  static constexpr size_t kRawSize = 128;
  static constexpr size_t kMaxName = 255;
  static constexpr uint32_t kExtentsFlag = 0x80000;
  static constexpr uint32_t kInlineDataFlag = 0x10000000;

  // Reads inode `number` (may throw what CExt2FileSystem::ReadBlocks throws).
  CExt2Inode(CExt2FileSystem* fs, uint32_t number);
  // From kRawSize bytes already read.
  CExt2Inode(CExt2FileSystem* fs, const uint8_t* raw, uint32_t number);
  // The inode an entry names, with the entry's name converted; an invalid record gives
  // the entry's number with all-zero inode bytes. Without `load` only the name and number
  // are taken: the inode bytes stay zeros.
  CExt2Inode(CExt2FileSystem* fs, const CExt2DirEntry& entry, bool load = true);
  // The entry's name converted as above into `name` (room for kMaxName + 1 bytes), ended by
  // a zero; returns its length.
  static uint32_t DecodeEntryName(const CExt2DirEntry& entry, char* name);

  // A copy on the collected heap (never null).
  CExt2Inode* CloneCollected() const;

  // Zero bytes when the number has no location.
  void Load(uint32_t number);

  // The byte size: on revision 1 and later a regular file's size has a high word. When
  // the size is 0, the allocated 512-byte units stand for it.
  uint64_t GetSize() const;
  // The size as the inode records it, high word included, with nothing standing in for a 0.
  uint64_t GetRecordedSize() const;
  BOOL IsSizeBeyondAllocation() const;
  uint32_t GetBlockCount() const;
  // In use and, for an inode reached by name, a file of a chosen type (folders always
  // pass). A block pointer past the volume does not make an inode invalid: it costs that
  // block, which the tree builder makes a hole and says.
  BOOL IsValid() const { return IsValidNamed(GetMode(), m_szName, m_u32NameLength); }
  // IsValid of an inode of `mode` reached by the name `name` (none when `length` is 0).
  static BOOL IsValidNamed(uint16_t mode, const char* name, uint32_t length);
  BOOL IsDirectory() const { return (GetMode() & 0xF000) == 0x4000; }
  BOOL IsRegularFile() const { return (GetMode() & 0xF000) == 0x8000; }
  BOOL IsSymbolicLink() const { return (GetMode() & 0xF000) == 0xA000; }
  // A link whose target lies in the block array itself, told as the kernel tells it: no
  // blocks counted but an extended-attribute block's.
  BOOL IsFastSymbolicLink() const;
  // Files, folders and slow links keep block pointers in the block array; fast links keep
  // text there, device inodes device numbers, and fifos and sockets nothing.
  // An inode whose block array holds an extent tree or inline data instead holds no block map
  // this reader reads: nothing of it is read as block numbers.
  BOOL HasBlockMap() const {
    return !HasUnreadMapForm() && (IsRegularFile() || IsDirectory() || (IsSymbolicLink() && !IsFastSymbolicLink()));
  }
  BOOL HasExtents() const { return (GetFlags() & kExtentsFlag) != 0; }
  BOOL HasUnreadMapForm() const { return (GetFlags() & (kExtentsFlag | kInlineDataFlag)) != 0; }
  BOOL IsDeleted() const { return GetDeletionTime() != 0; }

  uint16_t GetMode() const { return platform::LoadLE16(m_raw + 0); }
  uint32_t GetAccessTime() const { return platform::LoadLE32(m_raw + 8); }
  uint32_t GetChangeTime() const { return platform::LoadLE32(m_raw + 12); }
  uint32_t GetModificationTime() const { return platform::LoadLE32(m_raw + 16); }
  uint32_t GetDeletionTime() const { return platform::LoadLE32(m_raw + 20); }
  uint16_t GetLinksCount() const { return platform::LoadLE16(m_raw + 26); }
  uint32_t GetAllocatedSectors() const { return platform::LoadLE32(m_raw + 28); }
  uint32_t GetFlags() const { return platform::LoadLE32(m_raw + 32); }
  // The extended-attribute block; 0 for none.
  uint32_t GetFileAcl() const { return platform::LoadLE32(m_raw + 104); }
  // Pointers 0-11 direct, 12 single, 13 double, 14 triple indirect.
  uint32_t GetBlockPointer(unsigned i) const { return i < 15 ? platform::LoadLE32(m_raw + 40 + 4 * i) : 0; }

  uint32_t GetNumber() const { return m_u32Number; }
  const char* GetName() const { return m_szName; }
  uint32_t GetNameLength() const { return m_u32NameLength; }
  uint32_t GetGroup() const;
  CExt2FileSystem* GetFileSystem() const { return m_pFileSystem; }
  const uint8_t* GetRaw() const { return m_raw; }

  CExt2BlockIterator BeginBlocks() { return CExt2BlockIterator(this, 0); }
  CExt2BlockIterator EndBlocks() { return CExt2BlockIterator(this, GetBlockCount()); }
  CExt2DirEntryIterator BeginEntries() { return CExt2DirEntryIterator(this, true); }
  CExt2DirEntryIterator EndEntries() { return CExt2DirEntryIterator(this, false); }

 private:
  CExt2FileSystem* m_pFileSystem;
  uint8_t m_raw[kRawSize] = {};
  char m_szName[kMaxName + 1] = {};
  uint32_t m_u32Number = 0;
  uint32_t m_u32NameLength = 0;
};

// One sector of an inode table that could not be read, and the inodes it held.
struct Ext2LostInodeSector {
  uint32_t group;
  uint64_t sector;  // on the device
  uint32_t firstInode;
  uint32_t lastInode;  // inclusive
};

// Walks inode numbers in order, reading each group's inode table once, in sequential
// pieces of at most kPieceBytes: what is held while reading is one piece, whatever the
// volume's geometry. A mebibyte is read at the disk's pace all the same, and a larger
// piece costs a fault for each page it adds.
class CExt2InodeIterator {
 public:
  static constexpr uint64_t kPieceBytes = uint64_t{1} << 20;

  CExt2InodeIterator(CExt2FileSystem* fs, uint32_t number) : m_pFileSystem(fs), m_u32Number(number) {}

  // The current inode on the collected heap: Current() copied there.
  CExt2Inode* GetInode();
  // The current inode. A piece that cannot be read whole is read
  // again sector by sector: the inodes of the sectors that cannot be read read as not in
  // use and are kept in GetLostSectors. Throws std::range_error when the table lies
  // outside the device; the piece then stays cached as zeros. Slots of a table that runs
  // past the end of the file system read as not in use as well.
  CExt2Inode Current();
  // The first kRawSize bytes of inode `number` from the piece that holds it, read unless it
  // is the piece held; null when the number lies in no group or past the file system.
  // Throws CExt2ReadSectorError when a sector of the inode could not be read, as a load of
  // the inode alone does. The sectors such a look-up loses are not counted: only the scan's
  // own walk (Current, GetInode) counts them, once.
  const uint8_t* PeekInode(uint32_t number);
  // The inode-table sectors lost so far, in the order met.
  const std::vector<Ext2LostInodeSector>& GetLostSectors() const { return m_lost; }
  CExt2InodeIterator& operator++() {
    ++m_u32Number;
    return *this;
  }
  uint32_t GetNumber() const { return m_u32Number; }
  bool operator==(const CExt2InodeIterator& o) const { return m_u32Number == o.m_u32Number; }

 private:
  // The slot of inode `index` of `group` in the piece held, reading its piece first; null
  // when the slot lies past the file system.
  const uint8_t* Slot(uint32_t group, uint32_t index);

  CExt2FileSystem* m_pFileSystem;
  std::vector<uint8_t> m_piece;
  uint32_t m_u32PieceGroup = UINT32_MAX;
  uint64_t m_u64PieceFirstBlock = 0;        // of the group's table
  uint64_t m_u64PieceBlocks = 0;
  std::vector<Ext2LostInodeSector> m_pieceLost;
  bool m_bPieceCounted = false;
  uint32_t m_u32Number;
  std::vector<Ext2LostInodeSector> m_lost;
};
