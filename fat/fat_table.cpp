#include "fat/fat_table.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

constexpr uint32_t kReadChunkSectors = 128;
constexpr uint32_t kFAT16Limit = 0xFFF6;
constexpr uint32_t kFAT32Limit = 0x0FFFFFF6;
constexpr uint32_t kFAT32Mask = 0x0FFFFFFF;

// Raw FAT16 and FAT12 values in the common vocabulary of the header.
uint32_t MapEndMarks(uint32_t e, uint32_t allOnes, uint32_t firstEnd) {
  if (e == allOnes) return kFATEndOfChainAllOnes;
  if (e >= firstEnd) return kFATEndOfChain;
  return e;
}

// The plausibility test of FAT16 and FAT32 copies over N entries read by `raw`, each
// already reduced to its meaningful bits: no pointer past the table that is not a
// reserved value, no entry 1, no cluster pointing at itself, no two clusters leading
// to the same cluster and no cycle.
//
// Entries from `present` on are 0 (sectors past the device end, not held): they can
// neither point anywhere nor start a walk, so the scans stop there, though walks may
// still end on them.
template <class Slot, class RawEntry>
bool EntriesAreConsistent(uint32_t n, uint32_t present, uint32_t limit, RawEntry raw) {
  present = std::min(present, n);
  for (uint32_t i = 2; i < present; ++i) {
    uint32_t e = raw(i);
    if ((e >= n && e <= limit) || e == 1 || e == i) return false;
  }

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

}  // namespace

// --- one copy ---------------------------------------------------------------------

IRealFATTable::IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount,
                             bool sizeAccepted)
    : m_pDevice(device),
      m_u64FirstSector(firstSector),
      m_dwSectorCount(sectorCount),
      m_dwEntryCount32(0),
      m_pTable(nullptr) {
  if (!sizeAccepted) return;
  // Sectors past the device end cannot be read and would only ever hold zeros (free
  // clusters): the table keeps the sectors that exist, so a damaged size costs no more
  // memory than the device has, and lookups past them answer 0 as those zeros would.
  uint64_t deviceSectors = device != nullptr ? device->GetSectorCount() : 0;
  uint64_t readable = deviceSectors > firstSector ? deviceSectors - firstSector : 0;
  m_dwTableSectors = static_cast<uint32_t>(std::clamp<uint64_t>(readable, 1, sectorCount));
  // Not through the program's allocator: a damaged size must not end the program.
  m_pTable.reset(static_cast<BYTE*>(std::calloc(TableBytes(), 1)));
  if (m_pTable) m_dwEntryCount32 = sectorCount * 128;
}

BOOL IRealFATTable::Load() {
  if (!m_pTable || m_pDevice == nullptr) return FALSE;
  BYTE* table = m_pTable.get();
  BOOL all = m_dwTableSectors == m_dwSectorCount;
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

CFAT12Table::CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount, sectorCount >= kMinSectors && sectorCount <= kMaxSectors) {
  Load();
}

uint32_t CFAT12Table::GetEntry(uint32_t cluster) {
  if (!m_pTable) return 0;
  uint64_t offset = uint64_t{cluster} * 3 / 2;
  if (!platform::InBounds(TableBytes(), offset, 2)) return 0;
  uint16_t word = LoadLE16(m_pTable.get() + offset);
  uint32_t e = (cluster & 1) ? (word >> 4) : (word & 0x0FFF);
  return MapEndMarks(e, 0xFFF, 0xFF8);
}

BOOL CFAT12Table::IsValid() { return m_pTable && IsFAT12StartSector(m_pTable.get()); }

CFAT16Table::CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount, sectorCount >= kMinSectors && sectorCount <= kMaxSectors) {
  Load();
}

uint32_t CFAT16Table::GetEntry(uint32_t cluster) {
  if (!m_pTable || cluster / 256 >= m_dwTableSectors) return 0;
  return MapEndMarks(LoadLE16(m_pTable.get() + size_t{cluster} * 2), 0xFFFF, 0xFFF8);
}

BOOL CFAT16Table::IsValid() {
  if (!m_pTable || !IsFAT16StartSector(m_pTable.get())) return FALSE;
  const BYTE* t = m_pTable.get();
  const uint32_t held = m_dwTableSectors * 256;
  return EntriesAreConsistent<uint16_t>(m_dwSectorCount * 256, held, kFAT16Limit, [t, held](uint32_t i) -> uint32_t {
    return i < held ? LoadLE16(t + size_t{i} * 2) : 0;
  });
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

BOOL CFAT32Table::IsValid() {
  if (!m_pTable || !IsFAT32StartSector(m_pTable.get())) return FALSE;
  const BYTE* t = m_pTable.get();
  const uint32_t held = m_dwTableSectors * 128;
  return EntriesAreConsistent<uint32_t>(m_dwEntryCount32, held, kFAT32Limit, [t, held](uint32_t i) -> uint32_t {
    return i < held ? LoadLE32(t + size_t{i} * 4) & kFAT32Mask : 0;
  });
}

// --- the pair ---------------------------------------------------------------------

uint32_t CDoubleFATTable::GetEntry(uint32_t cluster) {
  if (m_pFirst) {
    const uint32_t entry = m_pFirst->GetEntry(cluster);
    // An unreadable sector of the first copy reads as free clusters: its mirror knows.
    if (entry == 0 && m_pSecond) return m_pSecond->GetEntry(cluster);
    return entry;
  }
  if (m_pSecond) return m_pSecond->GetEntry(cluster);
  return 0;
}

IRealFATTable* CreateRealFATTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount) {
  std::unique_ptr<IRealFATTable> table;
  switch (fatType) {
    case 0:
      table = std::make_unique<CFAT12Table>(device, firstSector, sectorCount);
      break;
    case 1:
      table = std::make_unique<CFAT16Table>(device, firstSector, sectorCount);
      break;
    case 2:
      table = std::make_unique<CFAT32Table>(device, firstSector, sectorCount);
      break;
    default:
      return nullptr;
  }
  return table->IsValid() ? table.release() : nullptr;
}

CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t fat1Sector, int fatType,
                                      uint32_t sectorsPerFAT, BOOL useFAT1, BOOL useFAT2) {
  IRealFATTable* first = useFAT1 ? CreateRealFATTable(device, fatType, fat1Sector, sectorsPerFAT) : nullptr;
  IRealFATTable* second = nullptr;
  // The second copy stands in for the first, or fills in where the first had sectors
  // that could not be read.
  if (useFAT2 && (first == nullptr || !first->IsComplete()))
    second = CreateRealFATTable(device, fatType, fat1Sector + sectorsPerFAT, sectorsPerFAT);
  return new CDoubleFATTable(first, second);
}

void DeleteFATTable(IFATTable* table) { delete table; }

// --- start patterns ---------------------------------------------------------------

BOOL IsFAT12StartSector(const BYTE* s) { return (LoadLE32(s) & 0x00FFFFF0) == 0x00FFFFF0; }
BOOL IsFAT16StartSector(const BYTE* s) { return LoadLE32(s) == 0xFFFFFFF8; }
BOOL IsFAT32StartSector(const BYTE* s) {
  return (LoadLE32(s) & 0x0FFFFFFF) == 0x0FFFFFF8 && (LoadLE32(s + 4) & 0x0FFFFFF8) == 0x0FFFFFF8;
}
BOOL IsFATStartSector(const BYTE* s) { return IsFAT32StartSector(s) || IsFAT16StartSector(s) || IsFAT12StartSector(s); }
