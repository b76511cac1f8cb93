#include "fat/fat_table.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"
#include "platform/log.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

constexpr uint32_t kReadChunkSectors = 128;
constexpr uint32_t kFAT12Limit = 0xFF6;
constexpr uint32_t kFAT16Limit = 0xFFF6;
constexpr uint32_t kFAT32Limit = 0x0FFFFFF6;
constexpr uint32_t kFAT32Mask = 0x0FFFFFFF;

// Raw FAT16 and FAT12 values in the common vocabulary of the header.
uint32_t MapEndMarks(uint32_t e, uint32_t allOnes, uint32_t firstEnd) {
  if (e == allOnes) return kFATEndOfChainAllOnes;
  if (e >= firstEnd) return kFATEndOfChain;
  return e;
}

// The range test of a copy over N entries read by `raw`, each already
// reduced to its meaningful bits: no pointer past the table that is not a reserved
// value, no entry 1, no cluster pointing at itself.
//
// Entries from `present` on are 0 (sectors past the device end, not held): they can
// neither point anywhere nor start a walk, so the scans stop there, though walks may
// still end on them.
template <class RawEntry>
bool EntriesAreInRange(uint32_t n, uint32_t present, uint32_t limit, RawEntry raw) {
  present = std::min(present, n);
  for (uint32_t i = 2; i < present; ++i) {
    uint32_t e = raw(i);
    if ((e >= n && e <= limit) || e == 1 || e == i) return false;
  }
  return true;
}

// The chain test of a copy that passed the range test: no two clusters leading to the
// same cluster and no cycle.
template <class Slot, class RawEntry>
bool ChainsAreSound(uint32_t n, uint32_t present, uint32_t limit, RawEntry raw) {
  present = std::min(present, n);
  // Predecessor of each cluster, 0 while none is known. Allocated without the
  // program's out-of-memory handler: a table too large to check is simply not used.
  std::unique_ptr<Slot, void (*)(void*)> pred(static_cast<Slot*>(std::calloc(n, sizeof(Slot))), std::free);
  if (!pred) return false;
  Slot* slot = pred.get();

  for (uint32_t i = 2; i < present; ++i) {
    if (slot[i] != 0) continue;  // not the head of a chain: walked from its head
    uint32_t cur = i;
    uint32_t steps = 0;
    while (steps < n) {
      uint32_t next = raw(cur);
      if (next < 2 || next > limit) break;
      if (next == i) return false;  // back at the walk's start: a cycle
      if (slot[next] == 0) {
        slot[next] = static_cast<Slot>(cur);
      } else if (slot[next] != cur) {
        return false;  // cross-linked
      } else {
        break;  // this link and everything after it was checked by an earlier walk
      }
      cur = next;
      ++steps;
    }
    if (n >= 2 && steps >= n - 2) return false;
  }
  return true;
}

// The links into each cluster, counting the entries the chain test counts as links.
template <class RawEntry>
std::unique_ptr<CFATInboundLinks> CountLinks(uint32_t n, uint32_t present, uint32_t limit, RawEntry raw) {
  std::unique_ptr<CFATInboundLinks> links = CFATInboundLinks::Create(n);
  if (!links) return nullptr;
  present = std::min(present, n);
  for (uint32_t i = 2; i < present; ++i) {
    const uint32_t e = raw(i);
    if (e >= 2 && e <= limit && e < n) links->Add(e);
  }
  return links;
}

}  // namespace

// --- links into clusters ---

std::unique_ptr<CFATInboundLinks> CFATInboundLinks::Create(uint32_t entryCount) {
  // Not through the program's allocator: a copy too large to count is not followed.
  BYTE* counters = static_cast<BYTE*>(std::calloc(size_t{entryCount} / 4 + 1, 1));
  if (counters == nullptr) return nullptr;
  return std::unique_ptr<CFATInboundLinks>(new CFATInboundLinks(entryCount, counters));
}

void CFATInboundLinks::Add(uint32_t cluster) {
  if (cluster >= m_dwEntryCount) return;
  BYTE& b = m_pCounters.get()[cluster / 4];
  const int shift = (cluster % 4) * 2;
  const uint32_t count = (b >> shift) & 3;
  if (count < 2) b = static_cast<BYTE>((b & ~(3 << shift)) | ((count + 1) << shift));
}

uint32_t CFATInboundLinks::Count(uint32_t cluster) const {
  if (cluster >= m_dwEntryCount) return 0;
  return (m_pCounters.get()[cluster / 4] >> ((cluster % 4) * 2)) & 3;
}

// --- one copy ---------------------------------------------------------------------

IRealFATTable::IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount,
                             bool sizeAccepted, uint32_t heldLimit)
    : m_pDevice(device),
      m_u64FirstSector(firstSector),
      m_dwSectorCount(sectorCount),
      m_dwEntryCount32(0),
      m_dwHeldLimit(heldLimit),
      m_pTable(nullptr) {
  if (!sizeAccepted) return;
  // Sectors past the device end cannot be read and would only ever hold zeros (free
  // clusters): the table keeps the sectors that exist, so a damaged size costs no more
  // memory than the device has, and lookups past them answer 0 as those zeros would.
  uint64_t deviceSectors = device != nullptr ? device->GetSectorCount() : 0;
  uint64_t readable = deviceSectors > firstSector ? deviceSectors - firstSector : 0;
  m_dwTableSectors = static_cast<uint32_t>(std::clamp<uint64_t>(readable, 1, std::min(sectorCount, heldLimit)));
  // Not through the program's allocator: a damaged size must not end the program.
  m_pTable.reset(static_cast<BYTE*>(std::calloc(TableBytes(), 1)));
  if (m_pTable) m_dwEntryCount32 = sectorCount * 128;
}

BOOL IRealFATTable::Load() {
  if (!m_pTable || m_pDevice == nullptr) return FALSE;
  BYTE* table = m_pTable.get();
  // Sectors past the device end count as unreadable ones; those past the entries the width
  // can name are not needed.
  BOOL all = m_dwTableSectors == std::min(m_dwSectorCount, m_dwHeldLimit);
  for (uint32_t done = 0; done < m_dwTableSectors;) {
    uint32_t count = std::min(kReadChunkSectors, m_dwTableSectors - done);
    BYTE* dst = table + size_t{done} * kSectorSize;
    // The device delivers every readable sector of a failed read; the rest are zeros,
    // which read as free clusters.
    std::memset(dst, 0, size_t{count} * kSectorSize);
    if (!m_pDevice->ReadSectors(dst, m_u64FirstSector + done, count)) all = FALSE;
    done += count;
  }
  m_bComplete = all;
  return all;
}

void IRealFATTable::FindLinksInto(uint32_t cluster, std::vector<uint32_t>* from) {
  from->clear();
  if (!m_pTable || cluster < 2 || cluster > kFATLastClusterValue) return;
  // Every entry the held sectors can hold; those past them read 0.
  const uint64_t entries = uint64_t{m_dwTableSectors} * kSectorSize * 8 / EntryBits();
  for (uint64_t i = 2; i < entries; ++i)
    if (GetEntry(static_cast<uint32_t>(i)) == cluster) from->push_back(static_cast<uint32_t>(i));
}

CFAT12Table::CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount, uint32_t clusterCount)
    : IRealFATTable(device, firstSector, sectorCount, sectorCount >= kMinSectors && sectorCount <= kMaxSectors,
                    kEntrySectors),
      m_dwClusterCount(clusterCount) {
  Load();
}

uint32_t CFAT12Table::EntryCount() const {
  // Past the volume's last cluster no entry belongs to a cluster: a pointer there is out
  // of range, however long the table.
  const uint64_t held = uint64_t{m_dwTableSectors} * kSectorSize * 2 / 3;
  const uint64_t n = m_dwClusterCount != 0 ? uint64_t{m_dwClusterCount} + 2 : held;
  return static_cast<uint32_t>(std::min<uint64_t>(n, 0x1000));
}

uint32_t CFAT12Table::GetEntry(uint32_t cluster) {
  if (!m_pTable) return 0;
  uint64_t offset = uint64_t{cluster} * 3 / 2;
  if (!platform::InBounds(TableBytes(), offset, 2)) return 0;
  uint16_t word = LoadLE16(m_pTable.get() + offset);
  uint32_t e = (cluster & 1) ? (word >> 4) : (word & 0x0FFF);
  return MapEndMarks(e, 0xFFF, 0xFF8);
}

namespace {

// The 12-bit entries of a FAT12 copy as the plausibility tests read them; entries whose
// two bytes are not held read 0.
auto FAT12Raw(const BYTE* t, size_t bytes) {
  return [t, bytes](uint32_t i) -> uint32_t {
    const size_t offset = size_t{i} * 3 / 2;
    if (offset + 2 > bytes) return 0;
    const uint16_t word = LoadLE16(t + offset);
    return (i & 1) ? (word >> 4) : (word & 0x0FFF);
  };
}

}  // namespace

BOOL CFAT12Table::PassesStartPattern() { return m_pTable && IsFAT12CopyStart(m_pTable.get()); }

// The same tests as the wider copies: a FAT12 copy followed blindly writes one file with
// another's bytes wherever two chains meet.
BOOL CFAT12Table::IsValid() {
  if (!PassesStartPattern()) return FALSE;
  const uint32_t held = static_cast<uint32_t>(TableBytes() * 2 / 3);
  auto raw = FAT12Raw(m_pTable.get(), TableBytes());
  return EntriesAreInRange(EntryCount(), held, kFAT12Limit, raw) &&
         ChainsAreSound<uint16_t>(EntryCount(), held, kFAT12Limit, raw);
}

std::unique_ptr<CFATInboundLinks> CFAT12Table::CountInboundLinks() {
  if (!m_pTable) return nullptr;
  const uint32_t held = static_cast<uint32_t>(TableBytes() * 2 / 3);
  return CountLinks(EntryCount(), held, kFAT12Limit, FAT12Raw(m_pTable.get(), TableBytes()));
}

CFAT16Table::CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount, sectorCount >= kMinSectors && sectorCount <= kMaxSectors) {
  Load();
}

uint32_t CFAT16Table::GetEntry(uint32_t cluster) {
  if (!m_pTable || cluster / 256 >= m_dwTableSectors) return 0;
  return MapEndMarks(LoadLE16(m_pTable.get() + size_t{cluster} * 2), 0xFFFF, 0xFFF8);
}

namespace {

// The entries of a FAT16 copy as the plausibility tests read them.
auto FAT16Raw(const BYTE* t, uint32_t held) {
  return [t, held](uint32_t i) -> uint32_t { return i < held ? LoadLE16(t + size_t{i} * 2) : 0; };
}

// The entries of a FAT32 copy as the plausibility tests read them: the upper four
// bits are not part of the value.
auto FAT32Raw(const BYTE* t, uint32_t held) {
  return [t, held](uint32_t i) -> uint32_t { return i < held ? LoadLE32(t + size_t{i} * 4) & kFAT32Mask : 0; };
}

}  // namespace

BOOL CFAT16Table::PassesStartPattern() { return m_pTable && IsFAT16CopyStart(m_pTable.get()); }

BOOL CFAT16Table::IsValid() {
  if (!PassesStartPattern()) return FALSE;
  const uint32_t held = m_dwTableSectors * 256;
  auto raw = FAT16Raw(m_pTable.get(), held);
  return EntriesAreInRange(m_dwSectorCount * 256, held, kFAT16Limit, raw) &&
         ChainsAreSound<uint16_t>(m_dwSectorCount * 256, held, kFAT16Limit, raw);
}

std::unique_ptr<CFATInboundLinks> CFAT16Table::CountInboundLinks() {
  if (!m_pTable) return nullptr;
  const uint32_t held = m_dwTableSectors * 256;
  return CountLinks(m_dwSectorCount * 256, held, kFAT16Limit, FAT16Raw(m_pTable.get(), held));
}

CFAT32Table::CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount, sectorCount >= kMinSectors && sectorCount <= kMaxSectors) {
  Load();
}

uint32_t CFAT32Table::GetEntry(uint32_t cluster) {
  if (!m_pTable || cluster / 128 >= m_dwTableSectors) return 0;
  // The upper four bits are reserved: formatters write end marks as 0x0FFFFFFF and
  // some systems leave other bits there.
  uint32_t e = LoadLE32(m_pTable.get() + size_t{cluster} * 4) & kFAT32Mask;
  return MapEndMarks(e, kFAT32Mask, 0x0FFFFFF8);
}

BOOL CFAT32Table::PassesStartPattern() { return m_pTable && IsFAT32CopyStart(m_pTable.get()); }

BOOL CFAT32Table::IsValid() {
  if (!PassesStartPattern()) return FALSE;
  const uint32_t held = m_dwTableSectors * 128;
  auto raw = FAT32Raw(m_pTable.get(), held);
  return EntriesAreInRange(m_dwEntryCount32, held, kFAT32Limit, raw) &&
         ChainsAreSound<uint32_t>(m_dwEntryCount32, held, kFAT32Limit, raw);
}

std::unique_ptr<CFATInboundLinks> CFAT32Table::CountInboundLinks() {
  if (!m_pTable) return nullptr;
  const uint32_t held = m_dwTableSectors * 128;
  return CountLinks(m_dwEntryCount32, held, kFAT32Limit, FAT32Raw(m_pTable.get(), held));
}

// --- a copy read where asked ------------------------------------------------------

CFATSectorCopy::CFATSectorCopy(IStorageDevice* device, int type, uint64_t firstSector, uint32_t sectorCount)
    : m_pDevice(device),
      m_iType(type),
      m_u64FirstSector(firstSector),
      m_dwSectorCount(type == 0 ? std::min(sectorCount, CFAT12Table::kEntrySectors) : sectorCount) {}

BYTE CFATSectorCopy::ByteAt(uint64_t offset) {
  const uint64_t sector = offset / kSectorSize;
  if (m_pDevice == nullptr || sector >= m_dwSectorCount) return 0;
  const uint32_t index = static_cast<uint32_t>(sector / kChunkSectors);
  Chunk& chunk = m_Chunks[index % kChunks];
  if (chunk.index != index) {
    if (!chunk.bytes) chunk.bytes = std::make_unique<BYTE[]>(size_t{kChunkSectors} * kSectorSize);
    const uint64_t first = uint64_t{index} * kChunkSectors;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, m_dwSectorCount - first));
    std::memset(chunk.bytes.get(), 0, size_t{kChunkSectors} * kSectorSize);
    // Sectors past the device end, like unreadable ones, stay zeros: free clusters.
    const uint64_t deviceSectors = m_pDevice->GetSectorCount();
    const uint64_t at = m_u64FirstSector + first;
    const uint64_t readable = deviceSectors > at ? std::min<uint64_t>(count, deviceSectors - at) : 0;
    if (readable != 0) ReadSectorsOrZero(m_pDevice, chunk.bytes.get(), at, readable);
    m_u64SectorsRead += readable;
    chunk.index = index;
  }
  return chunk.bytes[offset - uint64_t{index} * kChunkSectors * kSectorSize];
}

uint32_t CFATSectorCopy::GetEntry(uint32_t cluster) {
  switch (m_iType) {
    case 0: {
      const uint64_t offset = uint64_t{cluster} * 3 / 2;
      if (offset + 2 > uint64_t{m_dwSectorCount} * kSectorSize) return 0;
      const uint16_t word = static_cast<uint16_t>(ByteAt(offset) | (ByteAt(offset + 1) << 8));
      return MapEndMarks((cluster & 1) ? (word >> 4) : (word & 0x0FFF), 0xFFF, 0xFF8);
    }
    case 1: {
      const uint64_t offset = uint64_t{cluster} * 2;
      if (offset + 2 > uint64_t{m_dwSectorCount} * kSectorSize) return 0;
      return MapEndMarks(ByteAt(offset) | (ByteAt(offset + 1) << 8), 0xFFFF, 0xFFF8);
    }
    case 2: {
      const uint64_t offset = uint64_t{cluster} * 4;
      if (offset + 4 > uint64_t{m_dwSectorCount} * kSectorSize) return 0;
      // An entry's four bytes never straddle a sector.
      const uint32_t e = (ByteAt(offset) | (ByteAt(offset + 1) << 8) | (ByteAt(offset + 2) << 16) |
                          (uint32_t{ByteAt(offset + 3)} << 24)) &
                         kFAT32Mask;
      return MapEndMarks(e, kFAT32Mask, 0x0FFFFFF8);
    }
    default: return 0;
  }
}

bool CFATSectorCopy::PassesStartPattern() {
  BYTE start[8];
  for (uint64_t i = 0; i < sizeof start; ++i) start[i] = ByteAt(i);
  switch (m_iType) {
    case 0: return IsFAT12CopyStart(start);
    case 1: return IsFAT16CopyStart(start);
    case 2: return IsFAT32CopyStart(start);
    default: return false;
  }
}

// --- the pair ---------------------------------------------------------------------

IRealFATTable* CDoubleFATTable::InUse() const {
  if (m_pFirst) return m_pFirst.get();
  if (m_pSecond) return m_pSecond.get();
  return m_pDamaged.get();
}

uint32_t CDoubleFATTable::GetEntry(uint32_t cluster) {
  if (m_pFirst) {
    const uint32_t entry = m_pFirst->GetEntry(cluster);
    // An unreadable sector of the first copy reads as free clusters: its mirror knows.
    if (entry == 0 && m_pSecond) return m_pSecond->GetEntry(cluster);
    return entry;
  }
  if (m_pSecond) return m_pSecond->GetEntry(cluster);
  if (m_pDamaged) return m_pDamaged->GetEntry(cluster);
  return 0;
}

void CDoubleFATTable::KeepDamagedCopy(std::unique_ptr<IRealFATTable> copy) {
  if (m_pFirst || m_pSecond || !copy) return;
  m_pDamaged = std::move(copy);
}

void CDoubleFATTable::CountLinks() {
  IRealFATTable* copy = InUse();
  m_pLinks = copy != nullptr ? copy->CountInboundLinks() : nullptr;
}

void CDoubleFATTable::SetOtherCopy(IStorageDevice* device, int type, uint64_t sector, uint32_t sectorCount) {
  m_pDevice = device;
  m_iType = type;
  m_u64OtherSector = sector;
  m_dwSectorCount = sectorCount;
}

namespace {

std::unique_ptr<IRealFATTable> LoadRealFATTable(IStorageDevice* device, int fatType, uint64_t firstSector,
                                                uint32_t sectorCount, uint32_t clusterCount) {
  switch (fatType) {
    case 0: return std::make_unique<CFAT12Table>(device, firstSector, sectorCount, clusterCount);
    case 1: return std::make_unique<CFAT16Table>(device, firstSector, sectorCount);
    case 2: return std::make_unique<CFAT32Table>(device, firstSector, sectorCount);
    default: return nullptr;
  }
}

}  // namespace

bool CDoubleFATTable::FindLinksInto(uint32_t cluster, std::vector<uint32_t>* from) {
  IRealFATTable* copy = InUse();
  if (copy == nullptr) return false;
  if (auto known = m_LinksFound.find(cluster); known != m_LinksFound.end()) {
    *from = known->second;
    return true;
  }
  // Each answer is a pass over the whole copy: a volume with more places in doubt than
  // this has its chains there judged broken instead.
  if (m_LinksFound.size() >= kMaxLinkSearches) return false;
  copy->FindLinksInto(cluster, from);
  m_LinksFound.emplace(cluster, *from);
  return true;
}

IFATTable* CDoubleFATTable::GetOtherCopy() {
  if (!m_bOtherAsked) {
    m_bOtherAsked = true;
    if (m_u64OtherSector != UINT64_MAX && InUse() != nullptr) {
      auto copy = std::make_unique<CFATSectorCopy>(m_pDevice, m_iType, m_u64OtherSector, m_dwSectorCount);
      if (copy->PassesStartPattern()) {
        ReleaseTrace("FAT: a chain of the FAT copy in use is broken or in doubt; the copy at sector %llu is asked too",
                     static_cast<unsigned long long>(m_u64OtherSector));
        m_pOther = std::move(copy);
      }
    }
  }
  return m_pOther.get();
}

IRealFATTable* CreateRealFATTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount,
                                  uint32_t clusterCount) {
  std::unique_ptr<IRealFATTable> table = LoadRealFATTable(device, fatType, firstSector, sectorCount, clusterCount);
  return table && table->IsValid() ? table.release() : nullptr;
}

CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t fat1Sector, int fatType,
                                      uint32_t sectorsPerFAT, BOOL useFAT1, BOOL useFAT2, uint32_t clusterCount) {
  std::unique_ptr<IRealFATTable> first, second, damaged;
  uint64_t damagedSector = UINT64_MAX;
  // A copy that fails the range or chain test is held back: one bad link anywhere fails a
  // whole copy, and when both copies carry it (a common sight on a damaged volume) their
  // other chains are still the best map there is. The bad link breaks its own chain only.
  auto load = [&](uint64_t sector, std::unique_ptr<IRealFATTable>& acceptable) {
    std::unique_ptr<IRealFATTable> copy = LoadRealFATTable(device, fatType, sector, sectorsPerFAT, clusterCount);
    if (!copy) return;
    if (copy->IsValid()) {
      acceptable = std::move(copy);
    } else if (!damaged && copy->PassesStartPattern()) {
      damaged = std::move(copy);
      damagedSector = sector;
    }
  };
  const uint64_t fat2Sector = fat1Sector + sectorsPerFAT;
  if (useFAT1) load(fat1Sector, first);
  // The second copy stands in for the first, or fills in where the first had sectors
  // that could not be read.
  if (useFAT2 && (first == nullptr || !first->IsComplete())) load(fat2Sector, second);
  const bool firstInUse = first != nullptr;
  auto* table = new CDoubleFATTable(first.release(), second.release());
  uint64_t inUse = UINT64_MAX;
  if (firstInUse) {
    inUse = fat1Sector;
  } else if (table->GetSecondCopy() != nullptr) {
    inUse = fat2Sector;
  } else if (damaged) {
    ReleaseTrace("FAT: no FAT copy passes the range and chain tests; the chains of the damaged copy at sector %llu "
                 "are followed where they are sound",
                 static_cast<unsigned long long>(damagedSector));
    table->KeepDamagedCopy(std::move(damaged));
    inUse = damagedSector;
  }
  table->CountLinks();
  // The copy not in use is asked only for the chains the one in use breaks.
  if (inUse == fat1Sector && useFAT2)
    table->SetOtherCopy(device, fatType, fat2Sector, sectorsPerFAT);
  else if (inUse == fat2Sector && useFAT1)
    table->SetOtherCopy(device, fatType, fat1Sector, sectorsPerFAT);
  return table;
}

void DeleteFATTable(IFATTable* table) { delete table; }

// --- start patterns ---------------------------------------------------------------

namespace {
bool IsMediaByte(BYTE m) { return m == 0xF0 || m >= 0xF8; }
}  // namespace

bool IsFAT12CopyStart(const BYTE* s) {
  const uint32_t word = LoadLE32(s) & 0x00FFFFFF;
  return (word & 0xFF0) == 0xFF0 && (word >> 12) >= 0xFF8;
}
bool IsFAT16CopyStart(const BYTE* s) {
  return IsMediaByte(s[0]) && s[1] == 0xFF && (LoadLE16(s + 2) | 0xC000) >= 0xFFF8;
}
bool IsFAT32CopyStart(const BYTE* s) {
  return IsMediaByte(s[0]) && (LoadLE32(s) & 0x0FFFFF00) == 0x0FFFFF00 &&
         ((LoadLE32(s + 4) | 0x0C000000) & kFAT32Mask) >= 0x0FFFFFF8;
}

BOOL IsFAT12StartSector(const BYTE* s) { return (LoadLE32(s) & 0x00FFFFF0) == 0x00FFFFF0; }
BOOL IsFAT16StartSector(const BYTE* s) { return LoadLE32(s) == 0xFFFFFFF8; }
BOOL IsFAT32StartSector(const BYTE* s) {
  return (LoadLE32(s) & 0x0FFFFFFF) == 0x0FFFFFF8 && (LoadLE32(s + 4) & 0x0FFFFFF8) == 0x0FFFFFF8;
}
BOOL IsFATStartSector(const BYTE* s) { return IsFAT32StartSector(s) || IsFAT16StartSector(s) || IsFAT12StartSector(s); }
