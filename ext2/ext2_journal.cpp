#include "ext2/ext2_journal.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "platform/crc32.h"
#include "platform/endian.h"
#include "platform/memory.h"

namespace {

// Block types of the journal's headers.
constexpr uint32_t kDescriptor = 1;
constexpr uint32_t kCommit = 2;
constexpr uint32_t kSuperBlockV1 = 3;
constexpr uint32_t kSuperBlockV2 = 4;
constexpr uint32_t kRevoke = 5;

// Journal features (v2 superblock) that change the layout of what is walked.
constexpr uint32_t kCompatChecksum = 0x01;  // a CRC-32 of each transaction's blocks in its commit
constexpr uint32_t kIncompatRevoke = 0x01;
constexpr uint32_t kIncompat64Bit = 0x02;
constexpr uint32_t kIncompatAsyncCommit = 0x04;
constexpr uint32_t kIncompatCsumV2 = 0x08;
constexpr uint32_t kIncompatCsumV3 = 0x10;
constexpr uint32_t kIncompatFastCommit = 0x20;
constexpr uint32_t kKnownIncompat =
    kIncompatRevoke | kIncompat64Bit | kIncompatAsyncCommit | kIncompatCsumV2 | kIncompatCsumV3 | kIncompatFastCommit;
// The log is read in pieces of this many bytes at most.
constexpr uint32_t kPieceBytes = 1 << 20;
// The log's bytes kept from the walk for the replay: beyond this, copies are read again.
constexpr uint64_t kKeptBytes = 64ull << 20;
// The blocks kept pieces are placed in: a whole number of huge pages, and of pieces.
constexpr uint64_t kKeptBlockBytes = 8ull << 20;
// What a fast-commit area holds when the superblock leaves its size at 0.
constexpr uint32_t kDefaultFastCommitBlocks = 256;

// Tag flags.
constexpr uint32_t kTagEscaped = 0x1;
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLast = 0x8;

constexpr size_t kHeaderSize = 12;
constexpr size_t kUuidSize = 16;
constexpr size_t kRevokeHeaderSize = 16;
constexpr size_t kChecksumTail = 4;
constexpr size_t kSuperBlockSize = 1024;
constexpr size_t kSuperBlockChecksum = 0xFC;
constexpr uint32_t kMaxUsers = 48;  // the users' UUIDs fill the superblock's last 768 bytes
constexpr uint8_t kChecksumCrc32c = 4;
// Where a commit block keeps its checksum, and the form of the older CRC-32 one.
constexpr size_t kCommitChecksumType = 0x0C;
constexpr size_t kCommitChecksumSize = 0x0D;
constexpr size_t kCommitChecksum = 0x10;
constexpr uint8_t kCommitCrc32 = 1;
constexpr uint8_t kCommitCrc32Size = 4;

// The journal's CRC-32C over `bytes` as they are but with the four at `hole` read as zeros:
// where a block keeps its own checksum.
uint32_t Crc32cWithHole(uint32_t seed, const std::vector<uint8_t>& bytes, size_t size, size_t hole) {
  const std::span<const uint8_t> all(bytes.data(), std::min(size, bytes.size()));
  static constexpr uint8_t kZeros[4] = {};
  seed = platform::Crc32c(seed, all.first(hole));
  seed = platform::Crc32c(seed, kZeros);
  return platform::Crc32c(seed, all.subspan(hole + 4));
}

uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? platform::LoadBE<uint32_t>(b.data() + at) : 0;
}
uint16_t BE16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? platform::LoadBE<uint16_t>(b.data() + at) : 0;
}

class CJournalWalk {
 public:
  explicit CJournalWalk(CExt2FileSystem* fs) : m_pFs(fs), m_u32BlockSize(fs->GetBlockSize()) {}

  Ext2JournalState Run(Ext2JournalCopies* copies, std::unordered_set<uint32_t>* superseded) {
    const CExt2SuperBlock& sb = m_pFs->GetSuperBlock();
    // The superblock in use may not say that the journal holds transactions: a backup copy
    // never does, and a copy of a mounted volume may lack it. The journal's own superblock
    // says it as well (a log that does not start at 0); until one of the two says so, a
    // journal that cannot be read is no loss, as it holds nothing to replay.
    m_bBusy = sb.NeedsRecovery();
    const uint32_t number = sb.GetJournalInode();
    if ((sb.GetIncompatibleFeatures() & CExt2SuperBlock::kIncompatJournalDevice) != 0 || number == 0)
      return m_bBusy ? Ext2JournalState::kExternal : Ext2JournalState::kClean;
    if (!MapJournalFile(number)) return Fail();
    std::vector<uint8_t> block;
    if (!ReadLogBlock(0, &block)) return Fail();
    const uint32_t type = BE32(block, 4);
    if (BE32(block, 0) != kExt2JournalMagic || (type != kSuperBlockV1 && type != kSuperBlockV2)) return Fail();
    const uint32_t start = BE32(block, 0x1C);
    if (start == 0) return Ext2JournalState::kClean;  // written back already: nothing to replay
    m_bBusy = true;
    if (BE32(block, 0x0C) != m_u32BlockSize) return Fail();
    uint32_t incompat = 0;
    uint32_t compat = 0;
    uint32_t fastCommitBlocks = 0;
    if (type == kSuperBlockV2) {
      compat = BE32(block, 0x24);
      incompat = BE32(block, 0x28);
      if ((incompat & ~kKnownIncompat) != 0) return Fail();
      if ((incompat & kIncompatFastCommit) != 0) {
        fastCommitBlocks = BE32(block, 0x54);
        if (fastCommitBlocks == 0) fastCommitBlocks = kDefaultFastCommitBlocks;
      }
      if (BE32(block, 0x40) > kMaxUsers) return Fail();
    }
    const uint32_t maxLength = BE32(block, 0x10);
    m_u32First = BE32(block, 0x14);
    const uint32_t sequence = BE32(block, 0x18);
    if (maxLength > m_Blocks.size() || fastCommitBlocks >= maxLength) return Fail();
    m_u32End = maxLength - fastCommitBlocks;
    if (m_u32First == 0 || m_u32First >= m_u32End) return Fail();
    if (start < m_u32First || start >= m_u32End) return Fail();

    m_b64Bit = (incompat & kIncompat64Bit) != 0;
    const bool csum3 = (incompat & kIncompatCsumV3) != 0;
    const bool csum2 = (incompat & kIncompatCsumV2) != 0;
    m_bCrc32 = (compat & kCompatChecksum) != 0;
    // A journal claims one form of checksum at most; one that claims two is not trusted.
    if ((csum2 && csum3) || ((csum2 || csum3) && m_bCrc32)) return Fail();
    m_bCsum2 = csum2;
    m_bCsum3 = csum3;
    m_bAsyncCommit = (incompat & kIncompatAsyncCommit) != 0;
    if (csum2 || csum3) {
      if (m_u32BlockSize < kSuperBlockSize || block[0x50] != kChecksumCrc32c) return Fail();
      if (Crc32cWithHole(~0u, block, kSuperBlockSize, kSuperBlockChecksum) != BE32(block, kSuperBlockChecksum))
        return Fail();
      m_u32Seed = platform::Crc32c(~0u, std::span<const uint8_t>(block.data() + 0x30, kUuidSize));
    }
    m_tagBytes = csum3 ? 16 : 8 + (csum2 ? 2 : 0) + (m_b64Bit ? 4 : 0);
    m_tail = csum2 || csum3 ? kChecksumTail : 0;
    // A block of the volume is at most one block of the journal: a map that names one twice
    // is damage, and a walk over it would read the same block again at every step.
    if (NamesABlockTwice()) return Fail();
    if (!Walk(start, sequence)) return Fail();
    Replay(copies);
    if (!m_bUnverified) return Ext2JournalState::kReplayed;
    *superseded = std::move(m_Superseded);
    return Ext2JournalState::kUnverified;
  }

 private:
  // A journal that holds transactions but cannot be read is a loss; one not known to hold
  // any is not.
  Ext2JournalState Fail() const { return m_bBusy ? Ext2JournalState::kUnreadable : Ext2JournalState::kClean; }

  struct Copy {
    uint32_t sequence;
    uint32_t block;
    uint32_t logBlock;
    bool escaped;
    const uint8_t* bytes;
  };

  // The journal file's blocks in order: its map read once, so that a walk over a log of
  // many thousand blocks does not read its indirect blocks again for each.
  bool MapJournalFile(uint32_t number) {
    try {
      CExt2Inode inode(m_pFs, number);
      if (!inode.IsRegularFile() || inode.HasUnreadMapForm()) return false;
      const uint64_t length = inode.GetSize() / m_u32BlockSize;
      // The journal lies inside the volume and on the device: a longer one is damage. A
      // found volume's superblock may claim more blocks than the disk holds, so the map is
      // never walked nor sized for more than the device's blocks.
      if (length < 2 || length > m_pFs->GetSuperBlock().GetBlocksCount() || length > BlocksOnDevice()) return false;
      m_Blocks.reserve(static_cast<size_t>(length));
      CExt2BlockIterator it = inode.BeginBlocks();
      for (uint64_t i = 0; i < length; ++i, ++it) {
        const uint32_t block = it.GetBlockNumber();
        if (block == 0) return false;  // a journal has no holes
        m_Blocks.push_back(block);
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool NamesABlockTwice() const {
    std::vector<uint32_t> sorted(m_Blocks.begin(), m_Blocks.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }

  // The blocks of the volume that start on its device.
  uint64_t BlocksOnDevice() const {
    IStorageDevice* device = m_pFs->GetDevice();
    const uint64_t sectors = device != nullptr ? device->GetSectorCount() : 0;
    const uint64_t start = m_pFs->BlockToSector(0);
    const uint64_t perBlock = m_pFs->GetSuperBlock().GetSectorsPerBlock();
    return sectors > start && perBlock != 0 ? (sectors - start + perBlock - 1) / perBlock : 0;
  }

  // Log block `index`, from the piece last read when it holds it; else a new piece is read
  // from there on, as far as the journal's blocks lie one after the other on the volume.
  bool ReadLogBlock(uint32_t index, std::vector<uint8_t>* out) {
    const uint8_t* at = LogBlockAt(index, out);
    if (at == nullptr) return false;
    if (at != out->data()) out->assign(at, at + m_u32BlockSize);
    return true;
  }

  // Log block `index` where it lies: inside the piece last read when that holds it (valid
  // until the next piece is read), else read into `scratch`. Null when it cannot be read.
  // Most of a log is copies whose first words are all the walk looks at.
  const uint8_t* LogBlockAt(uint32_t index, std::vector<uint8_t>* scratch) {
    if (index >= m_Blocks.size()) return nullptr;
    // The journal's superblock lies apart from where the log is walked: it is read alone.
    if (index != 0 && !InPiece(index)) ReadPiece(index);
    if (InPiece(index)) return m_pPiece->bytes + uint64_t{index - m_u32PieceFirst} * m_u32BlockSize;
    scratch->assign(m_u32BlockSize, 0);
    try {
      m_pFs->ReadBlocks(scratch->data(), m_Blocks[index], 1);
      return scratch->data();
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  bool InPiece(uint32_t index) const {
    return m_pPiece != nullptr && index >= m_u32PieceFirst && index - m_u32PieceFirst < m_u32PieceCount;
  }

  // A piece is kept while the kept bytes stay in bounds, else read into one reused buffer. One
  // that cannot be read whole is dropped: its blocks are then read one by one, so that a bad
  // sector costs only its own block.
  void ReadPiece(uint32_t index) {
    const uint32_t limit = std::max<uint32_t>(1, kPieceBytes / m_u32BlockSize);
    uint32_t count = 1;
    while (count < limit && index + count < m_Blocks.size() && m_Blocks[index + count] == m_Blocks[index] + count)
      ++count;
    m_pPiece = nullptr;
    m_u32PieceFirst = index;
    m_u32PieceCount = 0;
    if (count == 1) return;  // a block alone is read as one
    const uint64_t bytes = uint64_t{count} * m_u32BlockSize;
    const bool keep = m_u64KeptBytes + bytes <= kKeptBytes;
    Ext2JournalPiece* piece = keep ? &m_Pieces.emplace_back() : &m_Scratch;
    // Not cleared first: the read fills it whole, or it is not used.
    if (keep) {
      // Kept pieces lie side by side in blocks large enough for huge pages: a log of many
      // megabytes otherwise costs a page fault per 4 KiB, as much as reading it.
      // A log smaller than a block gets a block its own size.
      if (!m_keptBlock || m_u64KeptBlockUsed + bytes > m_u64KeptBlockBytes) {
        const uint64_t log = uint64_t{m_u32End - m_u32First} * m_u32BlockSize;
        m_u64KeptBlockBytes = std::min(kKeptBlockBytes, std::max(bytes, log));
        constexpr uintptr_t kPage = 4096;
        const uint64_t slack = m_u64KeptBlockBytes < kKeptBlockBytes ? kPage : 0;
        m_keptBlock = std::make_shared<platform::LargeBuffer>(static_cast<size_t>(m_u64KeptBlockBytes + slack));
        const auto at = reinterpret_cast<uintptr_t>(m_keptBlock->get());
        m_u64KeptBlockUsed = (kPage - at % kPage) % kPage;
        m_u64KeptBlockBytes += m_u64KeptBlockUsed;
      }
      piece->storage = m_keptBlock;
      piece->bytes = m_keptBlock->get() + m_u64KeptBlockUsed;
      m_u64KeptBlockUsed += bytes;
      platform::MapInPages(piece->bytes, static_cast<size_t>(bytes));  // not a fault per page
    } else if (piece->size < bytes) {
      constexpr uintptr_t kPage = 4096;
      piece->storage = std::make_shared<platform::LargeBuffer>(static_cast<size_t>(bytes + kPage));
      const auto at = reinterpret_cast<uintptr_t>(piece->storage->get());
      piece->bytes = piece->storage->get() + ((kPage - at % kPage) % kPage);
      platform::MapInPages(piece->bytes, static_cast<size_t>(bytes));
    }
    piece->size = static_cast<size_t>(bytes);
    try {
      m_pFs->ReadBlocks(piece->bytes, m_Blocks[index], count);
    } catch (const std::exception&) {
      if (keep) {
        m_Pieces.pop_back();
        m_u64KeptBlockUsed -= bytes;  // the last in its block: the next piece takes its place
      }
      return;
    }
    if (keep) m_u64KeptBytes += bytes;
    m_pPiece = piece;
    m_u32PieceCount = count;
  }

  // Where the bytes of log block `index` stay for the replay: inside a kept piece, else null.
  const uint8_t* KeptBytes(uint32_t index) const {
    if (!InPiece(index) || m_pPiece == &m_Scratch) return nullptr;
    return m_pPiece->bytes + uint64_t{index - m_u32PieceFirst} * m_u32BlockSize;
  }

  uint32_t Next(uint32_t position) const { return position + 1 >= m_u32End ? m_u32First : position + 1; }

  // Whether a descriptor or revoke block of a journal with checksums holds its own.
  bool TailVerifies(const std::vector<uint8_t>& block) const {
    if (m_tail == 0) return true;
    const size_t at = m_u32BlockSize - kChecksumTail;
    return Crc32cWithHole(m_u32Seed, block, m_u32BlockSize, at) == BE32(block, at);
  }

  bool CommitVerifies(const std::vector<uint8_t>& block, uint32_t crc32) const {
    if (m_bCsum2 || m_bCsum3)
      return Crc32cWithHole(m_u32Seed, block, m_u32BlockSize, kCommitChecksum) == BE32(block, kCommitChecksum);
    if (!m_bCrc32) return true;
    const uint8_t type = block[kCommitChecksumType], size = block[kCommitChecksumSize];
    const uint32_t found = BE32(block, kCommitChecksum);
    // A commit written without the CRC leaves all three at zero.
    return (type == kCommitCrc32 && size == kCommitCrc32Size && found == crc32) || (type == 0 && size == 0 && found == 0);
  }

  // A data block's own checksum in its tag: the CRC-32C of the transaction's sequence number
  // and of the block as the log holds it (escaped).
  bool DataVerifies(std::span<const uint8_t> block, const std::vector<uint8_t>& descriptor, size_t tag,
                    uint32_t sequence) const {
    const uint8_t number[4] = {static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                               static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    const uint32_t crc = platform::Crc32c(platform::Crc32c(m_u32Seed, number), block);
    if (m_bCsum3) return BE32(descriptor, tag + 12) == crc;
    return BE16(descriptor, tag + 4) == static_cast<uint16_t>(crc);
  }

  // Ends the walk at a committed transaction that did not verify. With asynchronous commits
  // it is one whose blocks had not all reached the log: the volume's own places were never
  // changed by it. Else the blocks it names are not the volume's as its own places hold them.
  void Stop(const std::vector<Copy>& pending, bool torn) {
    if (torn) return;
    m_bUnverified = true;
    for (const Copy& c : pending) m_Superseded.insert(c.block);
  }

  // Walks the log from `start` for as long as its blocks carry the expected sequence;
  // keeps the copies and revokes of the transactions that reached their commit block and
  // verify. A committed transaction that does not verify ends the walk: with asynchronous
  // commits that is how a transaction whose blocks did not all reach the log shows, else it
  // is damage and said. False when a block of the log cannot be read, or a count runs past
  // its block.
  bool Walk(uint32_t start, uint32_t sequence) {
    const uint64_t logLength = m_u32End - m_u32First;
    const uint32_t volumeBlocks = m_pFs->GetSuperBlock().GetBlocksCount();
    uint32_t position = start;
    uint64_t stepped = 0;
    std::vector<Copy> pending;
    // The blocks the open transaction revokes, as they come (duplicates too): a u32 for each
    // record, so never more than the log's own bytes, and sorted out at its commit.
    std::vector<uint32_t> pendingRevokes;
    bool pendingSound = true;
    uint32_t crc32 = ~0u;
    std::vector<uint8_t> block, data;
    // Every block of the log is stepped over at most once: a log that names more is damage.
    while (stepped < logLength) {
      if (!ReadLogBlock(position, &block)) return false;
      if (BE32(block, 0) != kExt2JournalMagic || BE32(block, 8) != sequence) break;  // the end of the log
      const uint32_t type = BE32(block, 4);
      position = Next(position);
      ++stepped;
      if (type == kDescriptor) {
        if (!TailVerifies(block)) pendingSound = false;
        if (m_bCrc32) crc32 = platform::Crc32Be(crc32, block);
        const size_t space = m_u32BlockSize - m_tail;
        size_t at = kHeaderSize;
        while (at + m_tagBytes <= space) {
          const size_t tag = at;
          const uint32_t low = BE32(block, at);
          const uint32_t flags = m_bCsum3 ? BE32(block, at + 4) : BE16(block, at + 6);
          const uint32_t high = m_b64Bit ? BE32(block, at + 8) : 0;
          at += m_tagBytes;
          if ((flags & kTagSameUuid) == 0) at += kUuidSize;
          if (stepped >= logLength) return true;  // the data would run past the log: torn
          const uint8_t* copy = LogBlockAt(position, &data);
          if (copy == nullptr) return false;
          const std::span<const uint8_t> bytes(copy, m_u32BlockSize);
          // A copy that began with the magic was escaped: a header of this very transaction
          // where a copy should be means the tags ran on past the descriptor's real ones.
          if (platform::LoadBE<uint32_t>(copy) == kExt2JournalMagic && platform::LoadBE<uint32_t>(copy + 8) == sequence) {
            Stop(pending, false);
            return true;
          }
          if (m_bCrc32) crc32 = platform::Crc32Be(crc32, bytes);
          if ((m_bCsum2 || m_bCsum3) && !DataVerifies(bytes, block, tag, sequence)) pendingSound = false;
          // A block this volume does not have, one past what 32 bits number too, is never
          // taken for another: the tag is damage, and so is its transaction.
          if (high != 0 || low >= volumeBlocks)
            pendingSound = false;
          else
            pending.push_back({sequence, low, position, (flags & kTagEscaped) != 0, KeptBytes(position)});
          if (high == 0 && low < volumeBlocks) m_CopiedBlocks.insert(low);
          position = Next(position);
          ++stepped;
          if ((flags & kTagLast) != 0) break;
        }
      } else if (type == kCommit) {
        if (!pendingSound || !CommitVerifies(block, crc32)) {
          Stop(pending, m_bAsyncCommit);
          return true;
        }
        m_Committed.insert(m_Committed.end(), pending.begin(), pending.end());
        // A revoke matters only to copies of its own transaction and earlier ones, which are
        // all seen by now: those of blocks that have none are dropped, so that what is kept
        // is bounded by the copies, not by what the records name.
        std::sort(pendingRevokes.begin(), pendingRevokes.end());
        pendingRevokes.erase(std::unique(pendingRevokes.begin(), pendingRevokes.end()), pendingRevokes.end());
        for (uint32_t revoked : pendingRevokes)
          if (m_CopiedBlocks.count(revoked) != 0) m_Revoked[revoked] = sequence;
        pending.clear();
        pendingRevokes.clear();
        crc32 = ~0u;
        ++sequence;
      } else if (type == kRevoke) {
        if (!TailVerifies(block)) pendingSound = false;
        const size_t used = BE32(block, kHeaderSize);
        if (used > m_u32BlockSize - m_tail) return false;  // a count past its block
        const size_t record = m_b64Bit ? 8 : 4;
        for (size_t at = kRevokeHeaderSize; at + record <= used; at += record) {
          const uint32_t high = m_b64Bit ? BE32(block, at) : 0;
          const uint32_t low = BE32(block, at + (m_b64Bit ? 4 : 0));
          // A block the volume does not have has no copy to revoke.
          if (high == 0 && low < volumeBlocks) pendingRevokes.push_back(low);
        }
      } else {
        break;  // not a block of this log
      }
    }
    // A transaction without its commit block was never complete: nothing of it is replayed.
    return true;
  }

  void Replay(Ext2JournalCopies* copies) {
    const uint32_t blocks = m_pFs->GetSuperBlock().GetBlocksCount();
    for (const Copy& c : m_Committed) {
      if (c.block >= blocks) continue;  // not a block of this volume
      const auto revoked = m_Revoked.find(c.block);
      // Sequence numbers wrap: the revoke's transaction is the same or later when the
      // distance forward from the copy's is small.
      if (revoked != m_Revoked.end() && static_cast<int32_t>(revoked->second - c.sequence) >= 0) continue;
      (*copies)[c.block] = Ext2JournalCopy{m_Blocks[c.logBlock], c.escaped, c.bytes};
    }
  }

 public:
  // The bytes of the copies the map names, packed; the map's offsets moved with them.
  // The kept pieces that hold a copy the map names; the others are freed.
  void HandOverKept(const Ext2JournalCopies& copies, Ext2JournalPieces* kept) {
    std::vector<const uint8_t*> used;
    for (const auto& [block, copy] : copies)
      if (copy.bytes != nullptr) used.push_back(copy.bytes);
    std::sort(used.begin(), used.end());
    kept->clear();
    for (Ext2JournalPiece& piece : m_Pieces) {
      const uint8_t* begin = piece.bytes;
      const auto first = std::lower_bound(used.begin(), used.end(), begin);
      if (first != used.end() && *first < begin + piece.size) kept->push_back(std::move(piece));
    }
    m_Pieces.clear();
  }

 private:

  CExt2FileSystem* m_pFs;
  uint32_t m_u32BlockSize;
  std::vector<uint32_t> m_Blocks;
  uint32_t m_u32First = 0;
  uint32_t m_u32End = 0;
  size_t m_tagBytes = 8;
  size_t m_tail = 0;
  uint32_t m_u32Seed = 0;
  bool m_b64Bit = false;
  bool m_bCsum2 = false;
  bool m_bCsum3 = false;
  bool m_bCrc32 = false;
  bool m_bAsyncCommit = false;
  bool m_bUnverified = false;  // a committed transaction did not verify and ended the walk
  bool m_bBusy = false;        // the volume's or the journal's superblock says the log holds transactions
  std::unordered_set<uint32_t> m_Superseded;
  std::vector<Copy> m_Committed;
  std::unordered_set<uint32_t> m_CopiedBlocks;           // every block a transaction seen so far copies
  std::unordered_map<uint32_t, uint32_t> m_Revoked;  // block -> newest transaction that revoked it
  // The log blocks [m_u32PieceFirst, + m_u32PieceCount) as last read in one piece.
  Ext2JournalPiece* m_pPiece = nullptr;
  uint32_t m_u32PieceFirst = 0;
  uint32_t m_u32PieceCount = 0;
  Ext2JournalPieces m_Pieces;  // every piece read while in bounds; moving one keeps its bytes in place
  uint64_t m_u64KeptBytes = 0;
  Ext2JournalPiece m_Scratch;  // the piece read once the bound is reached
  std::shared_ptr<platform::LargeBuffer> m_keptBlock;  // where the next kept piece goes
  uint64_t m_u64KeptBlockUsed = 0;   // from its start, alignment included
  uint64_t m_u64KeptBlockBytes = 0;  // the same, as far as pieces may go
};

}  // namespace

Ext2JournalState ReadExt2Journal(CExt2FileSystem* fs, Ext2JournalCopies* copies,
                                 std::unordered_set<uint32_t>* superseded, Ext2JournalPieces* kept) {
  if (fs == nullptr || copies == nullptr || superseded == nullptr || kept == nullptr)
    return Ext2JournalState::kUnreadable;
  try {
    CJournalWalk walk(fs);
    const Ext2JournalState state = walk.Run(copies, superseded);
    walk.HandOverKept(*copies, kept);
    return state;
  } catch (const std::exception&) {
    return Ext2JournalState::kUnreadable;  // memory, or a read the walk did not expect to throw
  }
}
