// File Allocation Tables: one copy loaded into memory and checked for plausibility,
// and the pair of copies the directory builders look clusters up in.
//
// Every width answers in one vocabulary: 0xFFFFFFFF is the all-ones end-of-chain mark,
// 0x0FFFFFF8 any other end-of-chain value, 0 a free cluster, an index out of range or
// no table. Callers treat values below 2 or above 0x0FFFFFF7 as the end of a chain.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "devices/storage_device.h"
#include "platform/wintypes.h"

inline constexpr uint32_t kFATEndOfChainAllOnes = 0xFFFFFFFF;
inline constexpr uint32_t kFATEndOfChain = 0x0FFFFFF8;
inline constexpr uint32_t kFATLastClusterValue = 0x0FFFFFF7;

// True when a looked-up value does not lead on to another cluster.
inline bool IsFATChainEnd(uint32_t next) { return next < 2 || next > kFATLastClusterValue; }

// How many clusters of a FAT copy lead to each cluster: 0, 1, or 2 for two or more.
// Two bits a cluster, so that a copy of any size can be counted.
class CFATInboundLinks {
 public:
  // NULL when the memory for `entryCount` counters cannot be had.
  static std::unique_ptr<CFATInboundLinks> Create(uint32_t entryCount);
  void Add(uint32_t cluster);
  // 0 for a cluster past the counted entries.
  uint32_t Count(uint32_t cluster) const;

 private:
  explicit CFATInboundLinks(uint32_t entryCount, BYTE* counters) : m_dwEntryCount(entryCount), m_pCounters(counters) {}
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  uint32_t m_dwEntryCount;
  std::unique_ptr<BYTE, FreeDeleter> m_pCounters;
};

class IFATTable {
 public:
  virtual ~IFATTable() = default;
  virtual uint32_t GetEntry(uint32_t cluster) = 0;
  // The links into each cluster of the copy that answers the lookups, by which a walker
  // tells a chain it may follow from one that runs into another (a cross-link, a cycle,
  // a stray link into a file's start). NULL when no copy answers or the memory could not
  // be had; walkers then remember the clusters they passed instead.
  virtual const CFATInboundLinks* GetInboundLinks() const { return nullptr; }
  // The clusters whose entries in the copy that answers the lookups lead to `cluster`, by
  // one pass over it (asked only where the links show more than a chain's own one).
  // False when that cannot be told: no copy answers, or too many were asked for.
  virtual bool FindLinksInto(uint32_t cluster, std::vector<uint32_t>* from) {
    (void)cluster;
    (void)from;
    return false;
  }
  // The copy not in use, asked only where a chain of the one in use is broken or in doubt:
  // made on the first call and read sector by sector as its entries are asked for; NULL
  // when there is none or it lacks the start pattern.
  virtual IFATTable* GetOtherCopy() { return nullptr; }
};

// One copy of the FAT held in memory. Lookups never read outside the loaded sectors.
class IRealFATTable {
 public:
  virtual ~IRealFATTable() = default;
  virtual uint32_t GetEntry(uint32_t cluster) = 0;
  virtual BOOL IsValid() = 0;
  // Whether the first bytes of the copy carry its width's start pattern: a copy without
  // it is no FAT at all, while one with it is followed chain by chain even where it
  // fails the range or chain test.
  virtual BOOL PassesStartPattern() = 0;
  // The links into every cluster of the copy, one pass over it; NULL when memory cannot
  // be had or the copy is not loaded.
  virtual std::unique_ptr<CFATInboundLinks> CountInboundLinks() = 0;
  // The clusters whose entries lead to `cluster`, in one pass over the entries held.
  void FindLinksInto(uint32_t cluster, std::vector<uint32_t>* from);

  // Reads the copy's sectors into the table; sectors that cannot be read stay zero.
  // FALSE when there is no table or device, or some sector failed.
  BOOL Load();

  uint32_t GetSectorCount() const { return m_dwSectorCount; }
  uint64_t GetFirstSector() const { return m_u64FirstSector; }
  BOOL IsLoaded() const { return m_pTable != nullptr; }
  // Whether every sector of the copy could be read.
  bool IsComplete() const { return m_bComplete; }

 protected:
  // Allocates the table only when `sizeAccepted`; an allocation that fails leaves it
  // absent as well, and such a copy is never valid. At most `heldLimit` sectors are held:
  // those past it can hold no entry of the width.
  IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount, bool sizeAccepted,
                uint32_t heldLimit = UINT32_MAX);

  size_t TableBytes() const { return size_t{m_dwTableSectors} * kSectorSize; }
  virtual int EntryBits() const = 0;

  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  IStorageDevice* m_pDevice;  // not owned
  uint64_t m_u64FirstSector;
  uint32_t m_dwSectorCount;
  uint32_t m_dwEntryCount32;  // 32-bit entries the loaded sectors hold
  uint32_t m_dwHeldLimit;         // sectors past it hold no entry of the width
  uint32_t m_dwTableSectors = 0;  // sectors held: those within the device, at least one
  std::unique_ptr<BYTE, FreeDeleter> m_pTable;
  bool m_bComplete = false;
};

// 12-bit entries, two in three bytes. A copy may be longer than its entries need (mkfs.fat
// gives a 16 MiB volume a 16-sector FAT): only the first 12 sectors, which hold every
// entry 12 bits can name, are read.
class CFAT12Table : public IRealFATTable {
 public:
  static constexpr uint32_t kMinSectors = 1;
  static constexpr uint32_t kMaxSectors = 0xFFFF;  // what the boot sector's field holds
  static constexpr uint32_t kEntrySectors = 12;    // 4,096 entries of 12 bits
  // `clusterCount`: the volume's data clusters, over which (and clusters 0 and 1) the
  // range and chain tests run; 0 when unknown, and they run over the entries held.
  CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount, uint32_t clusterCount = 0);
  uint32_t GetEntry(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL PassesStartPattern() override;
  std::unique_ptr<CFATInboundLinks> CountInboundLinks() override;

 protected:
  int EntryBits() const override { return 12; }

 private:
  // The entries the tests run over.
  uint32_t EntryCount() const;
  uint32_t m_dwClusterCount;
};

// 16-bit entries; 12 to 256 sectors.
class CFAT16Table : public IRealFATTable {
 public:
  static constexpr uint32_t kMinSectors = 12;
  static constexpr uint32_t kMaxSectors = 256;
  CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetEntry(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL PassesStartPattern() override;
  std::unique_ptr<CFATInboundLinks> CountInboundLinks() override;

 protected:
  int EntryBits() const override { return 16; }
};

// 32-bit entries of which the low 28 bits count; any size up to the one that holds
// every 28-bit cluster number, so that chains of large volumes are followed too.
class CFAT32Table : public IRealFATTable {
 public:
  static constexpr uint32_t kMinSectors = 1;
  static constexpr uint32_t kMaxSectors = (1u << 28) / 128;
  CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetEntry(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL PassesStartPattern() override;
  std::unique_ptr<CFATInboundLinks> CountInboundLinks() override;

 protected:
  int EntryBits() const override { return 32; }
};

// A copy of the FAT read sector by sector as its entries are asked for, a few sectors at a
// time and a bounded number of them kept: the copy not in use, which walkers ask only for
// the chains the one in use breaks or leaves in doubt, so that a volume whose chains are
// sound reads no more than the copy in use. Sectors that cannot be read, or lie past the
// device's end, read as free clusters, as they do in a loaded copy. It counts no links
// into its clusters (that would read it whole): walkers judge its chains against the
// links of the copy in use.
class CFATSectorCopy : public IFATTable {
 public:
  // `type` as for CreateRealFATTable.
  CFATSectorCopy(IStorageDevice* device, int type, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetEntry(uint32_t cluster) override;
  // Whether its first sector carries its width's start pattern (IsFAT..CopyStart).
  bool PassesStartPattern();
  // The sectors read so far.
  uint64_t GetSectorsRead() const { return m_u64SectorsRead; }

 private:
  static constexpr uint32_t kChunkSectors = 8;
  static constexpr size_t kChunks = 32;
  struct Chunk {
    uint32_t index = UINT32_MAX;  // of the chunk of the copy held, UINT32_MAX for none
    std::unique_ptr<BYTE[]> bytes;
  };
  // The byte at `offset` into the copy; 0 past it.
  BYTE ByteAt(uint64_t offset);

  IStorageDevice* m_pDevice;  // not owned
  int m_iType;
  uint64_t m_u64FirstSector;
  uint32_t m_dwSectorCount;  // that hold entries of the width
  uint64_t m_u64SectorsRead = 0;
  Chunk m_Chunks[kChunks];
};

// The first acceptable copy answers every lookup. With neither, a damaged copy kept
// in their stead answers; without that too, lookups answer 0.
class CDoubleFATTable : public IFATTable {
 public:
  CDoubleFATTable(IRealFATTable* first, IRealFATTable* second) : m_pFirst(first), m_pSecond(second) {}
  uint32_t GetEntry(uint32_t cluster) override;
  const CFATInboundLinks* GetInboundLinks() const override { return m_pLinks.get(); }
  bool FindLinksInto(uint32_t cluster, std::vector<uint32_t>* from) override;
  IFATTable* GetOtherCopy() override;

  IRealFATTable* GetFirstCopy() const { return m_pFirst.get(); }
  IRealFATTable* GetSecondCopy() const { return m_pSecond.get(); }
  IRealFATTable* GetDamagedCopy() const { return m_pDamaged.get(); }
  // Keeps a copy that passed the start pattern but not every test; ignored while an
  // acceptable copy is held.
  void KeepDamagedCopy(std::unique_ptr<IRealFATTable> copy);
  // Counts the links into the clusters of the copy in use (one pass over it).
  void CountLinks();
  // Where the copy not in use lies, for GetOtherCopy: `type` as for CreateRealFATTable;
  // no sector (UINT64_MAX) when no other copy may be read.
  void SetOtherCopy(IStorageDevice* device, int type, uint64_t sector, uint32_t sectorCount);

 private:
  IRealFATTable* InUse() const;

  std::unique_ptr<IRealFATTable> m_pFirst;
  std::unique_ptr<IRealFATTable> m_pSecond;
  std::unique_ptr<IRealFATTable> m_pDamaged;
  std::unique_ptr<CFATInboundLinks> m_pLinks;
  static constexpr size_t kMaxLinkSearches = 64;
  std::unordered_map<uint32_t, std::vector<uint32_t>> m_LinksFound;  // by FindLinksInto
  // The other copy, made at most once.
  IStorageDevice* m_pDevice = nullptr;
  int m_iType = -1;
  uint64_t m_u64OtherSector = UINT64_MAX;
  uint32_t m_dwSectorCount = 0;
  bool m_bOtherAsked = false;
  std::unique_ptr<CFATSectorCopy> m_pOther;
};

// fatType 0 FAT12, 1 FAT16, 2 FAT32; NULL for any other type or a copy that fails
// its plausibility test. `clusterCount` as for CFAT12Table.
IRealFATTable* CreateRealFATTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount,
                                  uint32_t clusterCount = 0);

// Loads the first copy when useFAT1 is set, and the second (at fat1Sector +
// sectorsPerFAT) only when useFAT2 is set and no first copy was had (or the first has
// sectors that could not be read). When no allowed copy is acceptable, the first of
// them that passes the start pattern is kept as a damaged copy. The other allowed copy
// is left to GetOtherCopy. `clusterCount`: the volume's data clusters, 0 when unknown.
// Never NULL.
CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t fat1Sector, int fatType,
                                      uint32_t sectorsPerFAT, BOOL useFAT1, BOOL useFAT2, uint32_t clusterCount = 0);

void DeleteFATTable(IFATTable* table);

// Whether a copy of the width starts as formatters and systems leave it: entry 0 the media
// byte (0xF0 or 0xF8 to 0xFF; FAT12 any of 0xF0 to 0xFF) with its other bits set, entry 1
// an end-of-chain value whose clean-shutdown and hard-error bits (FAT16 bits 15 and 14,
// FAT32 bits 27 and 26) may be in either state: a volume pulled out without unmounting,
// or of removable media, is a healthy one. The copies are judged by these; the narrower
// patterns below recognise a FAT's first sector where no width is known yet.
bool IsFAT12CopyStart(const BYTE* sector);
bool IsFAT16CopyStart(const BYTE* sector);
bool IsFAT32CopyStart(const BYTE* sector);

// Start patterns of a FAT's first sector (media byte and end-of-chain fill).
BOOL IsFAT12StartSector(const BYTE* sector);
BOOL IsFAT16StartSector(const BYTE* sector);
BOOL IsFAT32StartSector(const BYTE* sector);
BOOL IsFATStartSector(const BYTE* sector512);
