#include "ext2/ext2_journal.h"

#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_inode.h"
#include "platform/endian.h"

namespace {

// Block types of the journal's headers.
constexpr uint32_t kDescriptor = 1;
constexpr uint32_t kCommit = 2;
constexpr uint32_t kSuperBlockV1 = 3;
constexpr uint32_t kSuperBlockV2 = 4;
constexpr uint32_t kRevoke = 5;

// Journal features (v2 superblock) that change the layout of what is walked.
constexpr uint32_t kIncompatRevoke = 0x01;
constexpr uint32_t kIncompat64Bit = 0x02;
constexpr uint32_t kIncompatAsyncCommit = 0x04;
constexpr uint32_t kIncompatCsumV2 = 0x08;
constexpr uint32_t kIncompatCsumV3 = 0x10;
constexpr uint32_t kIncompatFastCommit = 0x20;
constexpr uint32_t kKnownIncompat =
    kIncompatRevoke | kIncompat64Bit | kIncompatAsyncCommit | kIncompatCsumV2 | kIncompatCsumV3 | kIncompatFastCommit;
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

uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? platform::LoadBE<uint32_t>(b.data() + at) : 0;
}
uint16_t BE16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? platform::LoadBE<uint16_t>(b.data() + at) : 0;
}

class CJournalWalk {
 public:
  explicit CJournalWalk(CExt2FileSystem* fs) : m_pFs(fs), m_u32BlockSize(fs->GetBlockSize()) {}

  Ext2JournalState Run(Ext2JournalCopies* copies) {
    const CExt2SuperBlock& sb = m_pFs->GetSuperBlock();
    if (!sb.NeedsRecovery()) return Ext2JournalState::kClean;
    const uint32_t number = sb.GetJournalInode();
    if ((sb.GetIncompatibleFeatures() & CExt2SuperBlock::kIncompatJournalDevice) != 0 || number == 0)
      return Ext2JournalState::kExternal;
    if (!MapJournalFile(number)) return Ext2JournalState::kUnreadable;
    std::vector<uint8_t> block;
    if (!ReadLogBlock(0, &block)) return Ext2JournalState::kUnreadable;
    const uint32_t type = BE32(block, 4);
    if (BE32(block, 0) != kExt2JournalMagic || (type != kSuperBlockV1 && type != kSuperBlockV2))
      return Ext2JournalState::kUnreadable;
    if (BE32(block, 0x0C) != m_u32BlockSize) return Ext2JournalState::kUnreadable;
    uint32_t incompat = 0;
    uint32_t fastCommitBlocks = 0;
    if (type == kSuperBlockV2) {
      incompat = BE32(block, 0x28);
      if ((incompat & ~kKnownIncompat) != 0) return Ext2JournalState::kUnreadable;
      if ((incompat & kIncompatFastCommit) != 0) {
        fastCommitBlocks = BE32(block, 0x54);
        if (fastCommitBlocks == 0) fastCommitBlocks = kDefaultFastCommitBlocks;
      }
    }
    const uint32_t maxLength = BE32(block, 0x10);
    m_u32First = BE32(block, 0x14);
    const uint32_t sequence = BE32(block, 0x18);
    const uint32_t start = BE32(block, 0x1C);
    if (maxLength > m_Blocks.size() || fastCommitBlocks >= maxLength) return Ext2JournalState::kUnreadable;
    m_u32End = maxLength - fastCommitBlocks;
    if (m_u32First == 0 || m_u32First >= m_u32End) return Ext2JournalState::kUnreadable;
    if (start == 0) return Ext2JournalState::kClean;  // written back already: nothing to replay
    if (start < m_u32First || start >= m_u32End) return Ext2JournalState::kUnreadable;

    m_b64Bit = (incompat & kIncompat64Bit) != 0;
    const bool csum3 = (incompat & kIncompatCsumV3) != 0;
    const bool csum2 = (incompat & kIncompatCsumV2) != 0;
    m_tagBytes = csum3 ? 16 : 8 + (csum2 ? 2 : 0) + (m_b64Bit ? 4 : 0);
    m_bCsum3 = csum3;
    m_tail = csum2 || csum3 ? kChecksumTail : 0;
    if (!Walk(start, sequence)) return Ext2JournalState::kUnreadable;
    Replay(copies);
    return Ext2JournalState::kReplayed;
  }

 private:
  struct Copy {
    uint32_t sequence;
    uint32_t block;
    uint32_t logBlock;
    bool escaped;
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

  // The blocks of the volume that start on its device.
  uint64_t BlocksOnDevice() const {
    IStorageDevice* device = m_pFs->GetDevice();
    const uint64_t sectors = device != nullptr ? device->GetSectorCount() : 0;
    const uint64_t start = m_pFs->BlockToSector(0);
    const uint64_t perBlock = m_pFs->GetSuperBlock().GetSectorsPerBlock();
    return sectors > start && perBlock != 0 ? (sectors - start + perBlock - 1) / perBlock : 0;
  }

  bool ReadLogBlock(uint32_t index, std::vector<uint8_t>* out) {
    if (index >= m_Blocks.size()) return false;
    out->assign(m_u32BlockSize, 0);
    try {
      m_pFs->ReadBlocks(out->data(), m_Blocks[index], 1);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  uint32_t Next(uint32_t position) const { return position + 1 >= m_u32End ? m_u32First : position + 1; }

  // Walks the log from `start` for as long as its blocks carry the expected sequence;
  // keeps the copies and revokes of the transactions that reached their commit block.
  // False when a block of the log cannot be read.
  bool Walk(uint32_t start, uint32_t sequence) {
    const uint64_t logLength = m_u32End - m_u32First;
    uint32_t position = start;
    uint64_t stepped = 0;
    std::vector<Copy> pending;
    std::map<uint32_t, uint32_t> pendingRevokes;
    std::vector<uint8_t> block;
    // Every block of the log is stepped over at most once: a log that names more is damage.
    while (stepped < logLength) {
      if (!ReadLogBlock(position, &block)) return false;
      if (BE32(block, 0) != kExt2JournalMagic || BE32(block, 8) != sequence) break;  // the end of the log
      const uint32_t type = BE32(block, 4);
      position = Next(position);
      ++stepped;
      if (type == kDescriptor) {
        const size_t space = m_u32BlockSize - m_tail;
        size_t at = kHeaderSize;
        while (at + m_tagBytes <= space) {
          const uint32_t low = BE32(block, at);
          const uint32_t flags = m_bCsum3 ? BE32(block, at + 4) : BE16(block, at + 6);
          const uint32_t high = m_b64Bit ? BE32(block, at + 8) : 0;
          at += m_tagBytes;
          if ((flags & kTagSameUuid) == 0) at += kUuidSize;
          if (stepped >= logLength) return true;  // the data would run past the log: torn
          // A block past what 32 bits number cannot belong to this volume: its copy is skipped.
          if (high == 0) pending.push_back({sequence, low, position, (flags & kTagEscaped) != 0});
          position = Next(position);
          ++stepped;
          if ((flags & kTagLast) != 0) break;
        }
      } else if (type == kCommit) {
        m_Committed.insert(m_Committed.end(), pending.begin(), pending.end());
        for (const auto& [revoked, at] : pendingRevokes) {
          uint32_t& newest = m_Revoked[revoked];
          newest = std::max(newest, at);
        }
        pending.clear();
        pendingRevokes.clear();
        ++sequence;
      } else if (type == kRevoke) {
        const size_t used = std::min<size_t>(BE32(block, kHeaderSize), m_u32BlockSize - m_tail);
        const size_t record = m_b64Bit ? 8 : 4;
        for (size_t at = kRevokeHeaderSize; at + record <= used; at += record) {
          const uint32_t high = m_b64Bit ? BE32(block, at) : 0;
          const uint32_t low = BE32(block, at + (m_b64Bit ? 4 : 0));
          if (high == 0) pendingRevokes[low] = sequence;
        }
      } else {
        break;  // not a block of this log
      }
    }
    // A transaction without its commit block was never complete: nothing of it is replayed.
    return true;
  }

  void Replay(Ext2JournalCopies* copies) const {
    const uint32_t blocks = m_pFs->GetSuperBlock().GetBlocksCount();
    for (const Copy& c : m_Committed) {
      if (c.block >= blocks) continue;  // not a block of this volume
      const auto revoked = m_Revoked.find(c.block);
      // Sequence numbers wrap: the revoke's transaction is the same or later when the
      // distance forward from the copy's is small.
      if (revoked != m_Revoked.end() && static_cast<int32_t>(revoked->second - c.sequence) >= 0) continue;
      (*copies)[c.block] = Ext2JournalCopy{m_Blocks[c.logBlock], c.escaped};
    }
  }

  CExt2FileSystem* m_pFs;
  uint32_t m_u32BlockSize;
  std::vector<uint32_t> m_Blocks;
  uint32_t m_u32First = 0;
  uint32_t m_u32End = 0;
  size_t m_tagBytes = 8;
  size_t m_tail = 0;
  bool m_b64Bit = false;
  bool m_bCsum3 = false;
  std::vector<Copy> m_Committed;
  std::map<uint32_t, uint32_t> m_Revoked;  // block -> newest transaction that revoked it
};

}  // namespace

Ext2JournalState ReadExt2Journal(CExt2FileSystem* fs, Ext2JournalCopies* copies) {
  if (fs == nullptr || copies == nullptr) return Ext2JournalState::kUnreadable;
  try {
    CJournalWalk walk(fs);
    return walk.Run(copies);
  } catch (const std::exception&) {
    return Ext2JournalState::kUnreadable;  // memory, or a read the walk did not expect to throw
  }
}
