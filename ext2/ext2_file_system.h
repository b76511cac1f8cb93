// Read-only access to an Ext2 or Ext3 file system on a sector device: the superblock,
// the choice among the copies of the group-descriptor table, and block reads. An Ext3
// volume left with changes only in its journal has them replayed in memory on request:
// every metadata read then sees the newest committed copy of its block.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "ext2/ext2_journal.h"
#include "platform/endian.h"
#include "platform/wintypes.h"

class CExt2InodeIterator;

// The on-disk superblock, kept as its 1024 raw bytes.
struct ext2_super_block {
  static constexpr size_t kSize = 1024;
  uint8_t bytes[kSize] = {};
};

// One 32-byte group descriptor; only the first three words are interpreted.
struct Ext2GroupDescriptor {
  static constexpr size_t kSize = 32;
  uint8_t bytes[kSize] = {};

  uint32_t GetBlockBitmap() const { return platform::LoadLE32(bytes + 0); }
  uint32_t GetInodeBitmap() const { return platform::LoadLE32(bytes + 4); }
  uint32_t GetInodeTable() const { return platform::LoadLE32(bytes + 8); }
  uint16_t GetFreeInodesCount() const { return platform::LoadLE16(bytes + 14); }
  bool operator==(const Ext2GroupDescriptor& o) const {
    return GetBlockBitmap() == o.GetBlockBitmap() && GetInodeBitmap() == o.GetInodeBitmap() &&
           GetInodeTable() == o.GetInodeTable();
  }
};

// The superblock fields the program reads, and the checks on them.
class CExt2SuperBlock {
 public:
  static constexpr uint16_t kMagic = 0xEF53;

  CExt2SuperBlock() = default;
  explicit CExt2SuperBlock(const ext2_super_block& raw) : m_raw(raw) {}

  const ext2_super_block& GetRaw() const { return m_raw; }
  ext2_super_block& GetRaw() { return m_raw; }

  uint32_t GetInodesCount() const { return U32(0); }
  uint32_t GetBlocksCount() const { return U32(4); }
  uint32_t GetFreeInodesCount() const { return U32(16); }
  uint32_t GetFirstDataBlock() const { return U32(20); }
  uint32_t GetLogBlockSize() const { return U32(24); }
  uint32_t GetBlocksPerGroup() const { return U32(32); }
  uint32_t GetInodesPerGroup() const { return U32(40); }
  uint32_t GetMountTime() const { return U32(44); }
  uint32_t GetWriteTime() const { return U32(48); }
  uint16_t GetMagic() const { return platform::LoadLE16(m_raw.bytes + 56); }
  uint32_t GetLastCheckTime() const { return U32(64); }
  uint32_t GetRevisionLevel() const { return U32(76); }
  uint32_t GetFirstInode() const { return U32(84); }
  uint16_t GetInodeSize() const { return platform::LoadLE16(m_raw.bytes + 88); }
  uint16_t GetBlockGroupNumber() const { return platform::LoadLE16(m_raw.bytes + 90); }
  const uint8_t* GetUuid() const { return m_raw.bytes + 104; }
  const uint8_t* GetVolumeNameField() const { return m_raw.bytes + 120; }  // 16 bytes, maybe unterminated
  uint32_t GetJournalInode() const { return U32(224); }
  // The first inode of the list of inodes that lost their last name while still open.
  uint32_t GetLastOrphan() const { return U32(232); }
  uint32_t GetCompatibleFeatures() const { return U32(92); }
  uint32_t GetIncompatibleFeatures() const { return U32(96); }
  uint32_t GetReadOnlyFeatures() const { return U32(100); }
  // Unmounted before the journal was written back: the newest changes are only there.
  bool NeedsRecovery() const { return (GetIncompatibleFeatures() & kIncompatRecover) != 0; }
  // A group's bitmaps and inode table may lie in another group.
  bool HasFlexibleGroups() const { return (GetIncompatibleFeatures() & kIncompatFlexBg) != 0; }
  const uint8_t* GetJournalUuid() const { return m_raw.bytes + 208; }
  // The bytes of one group descriptor on the disk: 32, or with 64bit the size the superblock
  // gives (a power of two up to 1 KiB). Only the first 32 bytes of each are read.
  uint32_t GetDescriptorSize() const {
    const uint32_t size = platform::LoadLE16(m_raw.bytes + 254);
    const bool wide = (GetIncompatibleFeatures() & 0x0080) != 0 && size > 32 && size <= 1024 && (size & (size - 1)) == 0;
    return wide ? size : 32;
  }
  uint32_t GetJournalDevice() const { return U32(228); }
  // With meta_bg: the descriptor blocks kept behind group 0's superblock before the meta groups.
  uint32_t GetFirstMetaGroup() const { return U32(260); }
  // With metadata_csum_seed: what checksums start from instead of the UUID's.
  uint32_t GetChecksumSeed() const { return U32(0x270); }

  static constexpr uint32_t kIncompatRecover = 0x0004;
  static constexpr uint32_t kIncompatJournalDevice = 0x0008;
  static constexpr uint32_t kIncompatExtents = 0x0040;
  static constexpr uint32_t kIncompatFlexBg = 0x0200;
  // Block counts of inodes may then be in other units than 512 bytes.
  bool HasHugeFiles() const { return (GetReadOnlyFeatures() & 0x0008) != 0; }

  uint32_t GetBlockSize() const { return 1u << ((GetLogBlockSize() + 10) % 32); }
  uint32_t GetSectorsPerBlock() const { return GetBlockSize() / kSectorSize; }
  uint32_t GetGroupCount() const;
  // How many sectors this copy lies behind the primary superblock.
  int64_t GetOwnSectorOffset() const;

  // Rewrites the fields the program derives itself; applied before every test or use.
  void Normalize();
  bool IsValid() const;
  // Same file system: geometry, counts and UUID; times, free counts, the copy's group
  // number and the name are not compared.
  bool Equals(const CExt2SuperBlock& other) const;

  void SetBlockGroupNumber(uint16_t group) { platform::StoreLE<uint16_t>(m_raw.bytes + 90, group); }

 private:
  uint32_t U32(size_t offset) const { return platform::LoadLE32(m_raw.bytes + offset); }

  ext2_super_block m_raw;
};

// A block read that a cancel check stopped before it asked the device.
class CExt2ReadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "CExt2ReadCancelled"; }
};

class CExt2FileSystem {
 public:
  // Opens the file system whose superblock copy lies at `superBlockSector`. Throws
  // CExt2ReadSectorError, CExt2BadSuperBlock or CExt2BadGroupDescriptor. Opening (and
  // so the volume probe) works on any thread; the inode scan's objects need a thread
  // registered with the collector (ext2_gc.h). `cancelled`, when given, is asked before
  // each of the opening's reads (the superblock, the descriptor tables and their copies) and
  // stays the cancel check of later reads (SetCancelCheck); once it answers true the opening
  // throws CExt2ReadCancelled.
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, std::function<bool()> cancelled = {});
  // What an opening keeps of the descriptor table: a probe asks only whether a sound one
  // exists, so it checks the table piece by piece and keeps none of it (GetGroupDescriptor then
  // throws, and no inode has a location).
  enum class Keep { kTable, kNothing };
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, Keep keep);
  // Opens a file system found by the disk scan from a superblock and descriptor table
  // already read (`table` holds GetGroupCount() descriptors); the file system starts at
  // `partitionStart`. Throws CExt2BadSuperBlock or CExt2BadGroupDescriptor.
  CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const ext2_super_block* superBlock,
                  const Ext2GroupDescriptor* table);
  virtual ~CExt2FileSystem() = default;
  CExt2FileSystem(const CExt2FileSystem&) = delete;
  CExt2FileSystem& operator=(const CExt2FileSystem&) = delete;

  // 5 (Ext3) when the superblock names a journal inode, else 4.
  int GetFileSystemType() const;
  // The label: at most the 16 bytes of the superblock field, always terminated.
  const char* GetVolumeName() const { return m_szVolumeName; }
  uint64_t GetSizeInBytes() const;
  uint64_t GetPrimarySuperblockSector() const;
  uint64_t BlockToSector(uint32_t block) const;
  BOOL IsValidBlock(uint32_t block) const { return block < m_superBlock.GetBlocksCount(); }
  // Where inode `number` lies: the block that holds it and the byte offset inside. FALSE
  // when it lies in no group or past the end of the file system.
  BOOL GetInodeLocation(uint32_t number, uint32_t* block, uint32_t* offset) const;
  // Reads `count` whole blocks into `buffer` (count x block size bytes). Throws
  // std::range_error for a range outside the device, CExt2ReadSectorError (after
  // zero-filling the buffer) when the device read fails.
  BOOL ReadBlocks(void* buffer, uint32_t firstBlock, uint32_t count);
  // Reads as ReadBlocks does, but a failed read costs only the sectors that cannot be
  // read: the others are read again one by one. Sectors past the device's end (a copy cut
  // short) are lost the same way. Returns the device sectors lost, which are zeros in
  // `buffer`.
  std::vector<uint64_t> ReadBlocksSalvaging(void* buffer, uint32_t firstBlock, uint32_t count);

  // When the superblock says the journal holds changes not yet written back, walks the
  // journal and from then on every block read (ReadBlocks, ReadBlocksSalvaging) sees the
  // newest committed copy of its block; the superblock and the primary descriptor table
  // are taken again from their copies there. Nothing is written. Once per file system.
  Ext2JournalState ReplayJournal();
  // While set, every block read, and every sector a salvaging read asks alone, first asks
  // `cancelled`: once it answers true the read throws CExt2ReadCancelled, and a journal walk
  // it stopped counts as not done, so that a later build replays it whole. Empty: none.
  void SetCancelCheck(std::function<bool()> cancelled) {
    m_CancelCheck = std::move(cancelled);
    m_bReadCancelled = false;
  }
  // While `count` is not 0, the last `count` single blocks read are kept as they were read
  // (journal copies applied, sectors lost) and handed out again without a device read: a
  // build reads a folder's or a map's block in more than one walk, close together. 0 drops
  // them.
  void KeepRecentBlocks(size_t count) {
    m_Recent.clear();
    m_Recent.shrink_to_fit();
    m_RecentLimit = count;
    m_RecentNext = 0;
  }
  // The blocks the replay took from the journal.
  size_t GetReplayedBlockCount() const { return m_JournalCopies.size(); }
  // Where the newest committed copy of `block` lies when the replay took one from the
  // journal, else null: a file's data is read from there as metadata is.
  const Ext2JournalCopy* FindJournalCopy(uint32_t block) const {
    const auto copy = m_JournalCopies.find(block);
    return copy == m_JournalCopies.end() ? nullptr : &copy->second;
  }
  // Whether a committed transaction the replay could not verify changed `block`: what its
  // own place holds is older than the volume's last state.
  bool IsSuperseded(uint32_t block) const { return m_SupersededBlocks.count(block) != 0; }

  IStorageDevice* GetDevice() const { return m_pDevice; }
  const CExt2SuperBlock& GetSuperBlock() const { return m_superBlock; }
  uint32_t GetBlockSize() const { return m_superBlock.GetBlockSize(); }
  uint32_t GetInodeSize() const { return m_superBlock.GetInodeSize(); }
  uint32_t GetGroupCount() const { return m_superBlock.GetGroupCount(); }
  const Ext2GroupDescriptor& GetGroupDescriptor(uint32_t group) const { return m_groupDescriptors.at(group); }

  // Inode numbers from min(first non-reserved inode, 11) up to and including the inodes
  // count: inode numbers start at 1, so the last one is a file's like any other.
  CExt2InodeIterator BeginInodes();
  CExt2InodeIterator EndInodes();

  // Every descriptor of the table (GetGroupCount() of them) each group's bitmaps and table
  // inside its own group; with flex_bg (where the descriptors say which group holds them)
  // anywhere inside the volume's groups. With `strict`, sane as IsGroupDescriptorSane says.
  static bool AreGroupDescriptorsValid(const Ext2GroupDescriptor* table, const CExt2SuperBlock& sb,
                                       bool strict = false);
  // With `strict`, descriptor `group`'s bitmaps and inode table also inside the volume, the
  // inode table whole, and none of the three over another or over the primary superblock and
  // descriptor table: what a table the file system keeps up to date always holds.
  static bool IsGroupDescriptorSane(const Ext2GroupDescriptor& descriptor, uint32_t group, const CExt2SuperBlock& sb,
                                    bool strict = true);
  // Whether the checksum a descriptor carries (gdt_csum or metadata_csum volumes) matches its
  // `raw` bytes (the descriptor size of `sb`); true on volumes without descriptor checksums.
  static bool DescriptorChecksumHolds(const uint8_t* raw, uint32_t group, const CExt2SuperBlock& sb);

 private:
  void Open(uint64_t superBlockSector, Keep keep);
  void SetVolumeName();
  void LoadGroupDescriptors(Keep keep);
  enum class TableRead { kSound, kUnsound, kUnreadable };
  // Reads the descriptor table kept behind the superblock copy of group `copyGroup` in
  // pieces, each descriptor checked as it comes; stops at the first that is not sound. With
  // `table`, the sound descriptors are put there; `hash` gets what tells two tables apart.
  TableRead ReadDescriptorTable(uint32_t copyGroup, std::vector<Ext2GroupDescriptor>* table, uint64_t* hash,
                                bool strict);
  // The copies' tables chosen among: a table seen twice wins at once; otherwise the last one
  // read, unless the last one read was not sound or a read failed, when the first does.
  bool ChooseCopyTable(std::vector<Ext2GroupDescriptor>* table, bool strict);
  // The blocks of a descriptor table that lie one after the other behind a superblock copy:
  // the whole table, or with meta_bg those before its first meta group.
  uint64_t ContiguousTableBlocks() const;
  // Puts the journal's copies over the blocks of [firstBlock, firstBlock + count) in
  // `buffer`. A copy that cannot be read makes its block's sectors lost: with `lost` they
  // are added there (zeros in the buffer), else the read throws CExt2ReadSectorError.
  void ApplyJournalCopies(uint8_t* buffer, uint32_t firstBlock, uint32_t count, std::vector<uint64_t>* lost);
  void AdoptJournaledSuperBlock();
  void AdoptJournaledDescriptors();
  void CheckCancel();
  struct RecentBlock {
    uint32_t block;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> lost;
  };
  const RecentBlock* FindRecent(uint32_t block) const;
  void KeepRecent(uint32_t block, const uint8_t* bytes, const std::vector<uint64_t>& lost);

  CExt2SuperBlock m_superBlock;
  std::vector<Ext2GroupDescriptor> m_groupDescriptors;
  IStorageDevice* m_pDevice;
  uint64_t m_u64SuperBlockSector;
  char m_szVolumeName[17] = {};
  Ext2JournalCopies m_JournalCopies;
  Ext2JournalPieces m_JournalPieces;  // what the journal walk read, where copies' bytes lie
  bool m_bJournalRead = false;
  Ext2JournalState m_JournalState = Ext2JournalState::kClean;
  std::unordered_set<uint32_t> m_SupersededBlocks;
  std::function<bool()> m_CancelCheck;
  bool m_bReadCancelled = false;
  std::vector<RecentBlock> m_Recent;
  size_t m_RecentLimit = 0;
  size_t m_RecentNext = 0;
};

// The incompatible features of `sb` this reader does not read, extents aside (files kept
// in extents are listed one by one); 0 for none.
uint32_t Ext2UnreadFeatures(const CExt2SuperBlock& sb);
// The name the volume is known by, from its features: "EXT4" when it has any the Ext3 driver
// does not take (extents, 64-bit numbers, flexible groups, checksums...), "EXT3" when it keeps
// a journal (in an inode or on another device), else "EXT2". The type codes stay 4 and 5:
// stored files rely on them; only the words differ.
const char* Ext2TypeName(const CExt2SuperBlock& sb);
// The names of incompatible-feature bits as the tools spell them ("64bit, inline_data"); an
// unknown bit by its value.
std::string Ext2FeatureNames(uint32_t incompatible);

// The Ext2/Ext3 volume probe. It never throws: anything that is not a readable Ext2 or
// Ext3 file system reports type 7, size 0 and an empty label, except a volume of a later Ext
// version with features the reader does not read, which reports Ext2 or Ext3 all the same.
class CExt2Volume final : public CVolumeProbeBase {
 public:
  CExt2Volume(IStorageDevice* device, uint64_t startSector);

  // Unlike the other probes, always terminates: at most len - 1 bytes of the label,
  // never half a UTF-8 character, then a zero; dst[len - 1] is zero as well. Nothing
  // for len 0.
  void GetVolumeLabel(char* dst, unsigned len) override;

 private:
  void ProbeUnreadVolume(IStorageDevice* device, uint64_t startSector);
};
