#include "ext2/ext2_file_properties.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/rs_data.h"
#include "platform/endian.h"

namespace {

// The low half of the saved runs flag: runs follow, and after them the escaped blocks.
constexpr uint32_t kRunsSaved = 0x1;
constexpr uint32_t kEscapesSaved = 0x2;
// More escaped blocks than any journal the kernel writes holds for one file: damage to the state.
constexpr uint32_t kMostEscapes = 1u << 20;
// The smallest Ext2 block: a file of n bytes has no block at or past ceil(n / 1,024).
constexpr uint64_t kSmallestBlockBytes = 1024;

// How many blocks the runs cover, holes included, as logical block numbers count them.
uint64_t RunBlocks(const CPackedDataRunList& packed) {
  const std::unique_ptr<IDataRunList> runs = packed.Unpack();
  uint64_t blocks = 0;
  for (size_t i = 0; runs && i < runs->GetRunCount(); ++i) {
    const uint64_t length = runs->RunAt(i).length;
    if (length > UINT64_MAX - blocks) return UINT64_MAX;
    blocks += length;
  }
  return blocks;
}

// A value the builder never stores is damage to the state itself: the file is not vouched for.
MetadataDamage DamageFromState(uint32_t value) {
  switch (value) {
    case 0: return MetadataDamage::kNone;
    case static_cast<uint32_t>(MetadataDamage::kSpaceReused): return MetadataDamage::kSpaceReused;
    case static_cast<uint32_t>(MetadataDamage::kOutsideVolume): return MetadataDamage::kOutsideVolume;
    case static_cast<uint32_t>(MetadataDamage::kSharedSpace): return MetadataDamage::kSharedSpace;
    case static_cast<uint32_t>(MetadataDamage::kUnreadMapForm): return MetadataDamage::kUnreadMapForm;
    case static_cast<uint32_t>(MetadataDamage::kStaleInode): return MetadataDamage::kStaleInode;
    case static_cast<uint32_t>(MetadataDamage::kClearedAtDeletion): return MetadataDamage::kClearedAtDeletion;
    case static_cast<uint32_t>(MetadataDamage::kSizeCleared): return MetadataDamage::kSizeCleared;
    default: return MetadataDamage::kMapDamaged;
  }
}

}  // namespace

IDataRunList* CExt2FileProperties::CreateDataRunList() {
  return m_pPackedRuns ? m_pPackedRuns->Unpack().release() : nullptr;
}

int CExt2FileProperties::SetMark(BYTE mark) {
  int previous = m_byMark;
  m_byMark = mark != 0 ? 1 : 0;
  return previous;
}

void CExt2FileProperties::SetDataRunList(IDataRunList* list) {
  m_pPackedRuns.reset();
  if (list == nullptr) return;
  std::unique_ptr<IDataRunList> owned(list);
  m_pPackedRuns = PackDataRunList(owned.get());
}

void CExt2FileProperties::AddChildName(uint32_t inode, const std::string& name) {
  if (!m_pChildNames) m_pChildNames = std::make_unique<ChildNames>();
  m_pChildNames->Add(inode, name);
}

std::string CExt2FileProperties::GetChildName(uint32_t inode) const {
  return m_pChildNames ? std::string(m_pChildNames->Find(inode)) : std::string();
}

namespace {

bool ByInode(const CExt2ChildNames::Entry& a, const CExt2ChildNames::Entry& b) { return a.inode < b.inode; }

}  // namespace

CExt2ChildNames::CExt2ChildNames(std::vector<Entry> entries, std::string names)
    : m_Entries(std::move(entries)), m_Names(std::move(names)) {
  // Stable, so that of one inode's names the last given comes last and is the one kept.
  if (!std::is_sorted(m_Entries.begin(), m_Entries.end(), ByInode))
    std::stable_sort(m_Entries.begin(), m_Entries.end(), ByInode);
  auto kept = m_Entries.begin();
  for (const Entry& e : m_Entries) {
    if (kept != m_Entries.begin() && std::prev(kept)->inode == e.inode)
      *std::prev(kept) = e;
    else
      *kept++ = e;
  }
  m_Entries.erase(kept, m_Entries.end());
}

void CExt2ChildNames::Add(uint32_t inode, std::string_view name) {
  const Entry added{inode, static_cast<uint32_t>(m_Names.size()), static_cast<uint32_t>(name.size())};
  m_Names.append(name).push_back('\0');
  auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), added, ByInode);
  if (at != m_Entries.end() && at->inode == inode)
    *at = added;  // the earlier name's bytes stay behind, unused
  else
    m_Entries.insert(at, added);
}

std::string_view CExt2ChildNames::Find(uint32_t inode) const {
  auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), Entry{inode, 0, 0}, ByInode);
  if (at == m_Entries.end() || at->inode != inode) return {};
  return std::string_view(m_Names).substr(at->offset, at->length);
}

void CExt2FileProperties::SaveToStream(IRSData* writer) {
  if (writer == nullptr) return;
  // Ext2 names are at most 255 bytes; anything longer is cut to what the field holds.
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(m_strName.size(), UINT16_MAX));
  rs::WriteU16(*writer, length);
  if (length) writer->Write(m_strName.data(), length);
  rs::WriteU64(*writer, m_u64Size);
  rs::WriteU16(*writer, m_wAttributes);
  rs::WriteFileTime(*writer, m_ftCreation);
  rs::WriteFileTime(*writer, m_ftModification);
  rs::WriteFileTime(*writer, m_ftLastAccess);
  rs::WriteU8(*writer, m_byFileState);
  // The damage rides in the high half of the runs flag, where states written before it
  // have zeros.
  const std::vector<uint64_t>& journalEscapes = GetJournalEscapes();
  const bool escapes = m_pPackedRuns && !journalEscapes.empty();
  rs::WriteU32(*writer, (m_pPackedRuns ? kRunsSaved : 0u) | (escapes ? kEscapesSaved : 0u) |
                            static_cast<uint32_t>(m_eDamage) << 16);
  if (m_pPackedRuns) m_pPackedRuns->SaveToStream(writer);
  if (!escapes) return;
  rs::WriteU32(*writer, static_cast<uint32_t>(journalEscapes.size()));
  for (uint64_t block : journalEscapes) rs::WriteU64(*writer, block);
}

void CExt2FileProperties::LoadFromStream(IRSData* reader) {
  if (reader == nullptr) return;
  const uint16_t length = rs::ReadU16(*reader);
  if (length) {
    std::string name(length, '\0');
    reader->Read(name.data(), length);
    m_strName = std::move(name);
  }
  m_u64Size = rs::ReadU64(*reader);
  m_wAttributes = rs::ReadU16(*reader);
  m_ftCreation = rs::ReadFileTime(*reader);
  m_ftModification = rs::ReadFileTime(*reader);
  m_ftLastAccess = rs::ReadFileTime(*reader);
  m_byFileState = rs::ReadU8(*reader);
  m_byCheckState = 0;
  m_byMark = 0;
  m_pPackedRuns.reset();
  const uint32_t runsAndDamage = rs::ReadU32(*reader);
  m_eDamage = DamageFromState(runsAndDamage >> 16);
  m_pJournalEscapes.reset();
  if ((runsAndDamage & 0xFFFF) == 0) return;
  m_pPackedRuns = LoadPackedDataRunList(reader);
  if ((runsAndDamage & kEscapesSaved) == 0) return;
  const uint32_t count = rs::ReadU32(*reader);
  // No file has more escaped blocks than blocks; a count past what any journal holds is
  // damage to the state, and the file is not vouched for.
  if (count > kMostEscapes) {
    m_eDamage = MetadataDamage::kMapDamaged;
    return;
  }
  if (uint64_t{count} * sizeof(uint64_t) > reader->GetSectionRemaining())
    throw CRSException(CRSException::kDataMissing);
  // In one read: a million calls of eight bytes each would cost more than the rest.
  const auto stored = std::make_unique_for_overwrite<uint64_t[]>(count);
  if (count != 0) reader->Read(stored.get(), static_cast<unsigned>(count * sizeof(uint64_t)));
  uint64_t* const first = stored.get();
  for (uint64_t* at = first; at != first + count; ++at) *at = platform::LoadLE64(reinterpret_cast<const uint8_t*>(at));
  // Each escaped block is one of the file's own, named once. One past its runs is no block
  // of it: the state is damaged and the file not vouched for. One past what its size reaches
  // touches no byte written, and is let go. Repeats side by side, as damage to a state gives
  // them, are folded before the sort.
  uint64_t* last = std::unique(first, first + count);
  std::sort(first, last);
  last = std::unique(first, last);
  const uint64_t runBlocks = m_pPackedRuns ? RunBlocks(*m_pPackedRuns) : 0;
  const uint64_t sizeBlocks = m_u64Size / kSmallestBlockBytes + (m_u64Size % kSmallestBlockBytes != 0 ? 1 : 0);
  if (last != first && *(last - 1) >= runBlocks && m_eDamage == MetadataDamage::kNone)
    m_eDamage = MetadataDamage::kMapDamaged;
  last = std::lower_bound(first, last, std::min(runBlocks, sizeBlocks));
  SetJournalEscapes(std::vector<uint64_t>(first, last));
}

void CExt2FileProperties::SetJournalEscapes(std::vector<uint64_t> blocks) {
  m_pJournalEscapes = blocks.empty() ? nullptr : std::make_unique<std::vector<uint64_t>>(std::move(blocks));
}

const std::vector<uint64_t>& CExt2FileProperties::GetJournalEscapes() const {
  static const std::vector<uint64_t> kNone;
  return m_pJournalEscapes ? *m_pJournalEscapes : kNone;
}

CExt2FileProperties* CreateExt2FileProperties() { return new CExt2FileProperties(); }
