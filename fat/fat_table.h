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
  // The copy not in use, asked only where a chain of the one in use is broken: loaded
  // on the first call, and NULL when there is none or it lacks the start pattern.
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
  // absent as well, and such a copy is never valid.
  IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount, bool sizeAccepted);

  size_t TableBytes() const { return size_t{m_dwTableSectors} * kSectorSize; }

  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  IStorageDevice* m_pDevice;  // not owned
  uint64_t m_u64FirstSector;
  uint32_t m_dwSectorCount;
  uint32_t m_dwEntryCount32;  // 32-bit entries the loaded sectors hold
  uint32_t m_dwTableSectors = 0;  // sectors held: those within the device, at least one
  std::unique_ptr<BYTE, FreeDeleter> m_pTable;
  bool m_bComplete = false;
};

// 12-bit entries, two in three bytes; 1 to 12 sectors.
class CFAT12Table : public IRealFATTable {
 public:
  static constexpr uint32_t kMinSectors = 1;
  static constexpr uint32_t kMaxSectors = 12;
  CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount);
  uint32_t GetEntry(uint32_t cluster) override;
  BOOL IsValid() override;
  BOOL PassesStartPattern() override;
  std::unique_ptr<CFATInboundLinks> CountInboundLinks() override;

 private:
  // The entries the loaded sectors hold, two in three bytes.
  uint32_t EntryCount() const { return static_cast<uint32_t>(uint64_t{m_dwSectorCount} * kSectorSize * 2 / 3); }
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
};

// A copy of the FAT with the links into its clusters: what a walker judges chains by.
class CFATCopy : public IFATTable {
 public:
  // NULL when `copy` is NULL.
  static std::unique_ptr<CFATCopy> Create(std::unique_ptr<IRealFATTable> copy);
  uint32_t GetEntry(uint32_t cluster) override { return m_pCopy->GetEntry(cluster); }
  const CFATInboundLinks* GetInboundLinks() const override { return m_pLinks.get(); }
  IRealFATTable* GetRealTable() const { return m_pCopy.get(); }

 private:
  CFATCopy(std::unique_ptr<IRealFATTable> copy, std::unique_ptr<CFATInboundLinks> links)
      : m_pCopy(std::move(copy)), m_pLinks(std::move(links)) {}
  std::unique_ptr<IRealFATTable> m_pCopy;
  std::unique_ptr<CFATInboundLinks> m_pLinks;
};

// The first acceptable copy answers every lookup. With neither, a damaged copy kept
// in their stead answers; without that too, lookups answer 0.
class CDoubleFATTable : public IFATTable {
 public:
  CDoubleFATTable(IRealFATTable* first, IRealFATTable* second) : m_pFirst(first), m_pSecond(second) {}
  uint32_t GetEntry(uint32_t cluster) override;
  const CFATInboundLinks* GetInboundLinks() const override { return m_pLinks.get(); }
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
  // The other copy, loaded at most once.
  IStorageDevice* m_pDevice = nullptr;
  int m_iType = -1;
  uint64_t m_u64OtherSector = UINT64_MAX;
  uint32_t m_dwSectorCount = 0;
  bool m_bOtherAsked = false;
  std::unique_ptr<CFATCopy> m_pOther;
};

// fatType 0 FAT12, 1 FAT16, 2 FAT32; NULL for any other type or a copy that fails
// its plausibility test.
IRealFATTable* CreateRealFATTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount);

// Loads the first copy when useFAT1 is set, and the second (at fat1Sector +
// sectorsPerFAT) only when useFAT2 is set and no first copy was had (or the first has
// sectors that could not be read). When no allowed copy is acceptable, the first of
// them that passes the start pattern is kept as a damaged copy. The other allowed copy
// is left to GetOtherCopy. Never NULL.
CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t fat1Sector, int fatType,
                                      uint32_t sectorsPerFAT, BOOL useFAT1, BOOL useFAT2);

void DeleteFATTable(IFATTable* table);

// Start patterns of a FAT's first sector (media byte and end-of-chain fill).
BOOL IsFAT12StartSector(const BYTE* sector);
BOOL IsFAT16StartSector(const BYTE* sector);
BOOL IsFAT32StartSector(const BYTE* sector);
BOOL IsFATStartSector(const BYTE* sector512);
