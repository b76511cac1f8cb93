/*
 * Recognises FAT volumes from single sectors met during a forward scan, then scores them and has
 * their file trees built. Each non-empty sector is tried as a boot sector, then as the start of a
 * FAT, then as a piece of a directory. Boot sectors and folder starts create candidate layouts
 * keyed by the first sector of their data area, while FAT starts and further folders raise the
 * trust in layouts already kept. GetResults ends this phase by handing the surviving candidates to
 * the caller. The directory sectors stay behind, can be saved and loaded, and feed BuildFileTree.
 * The device must be set before the scan, and sectors must come in ascending order, because passed
 * FAT positions are forgotten.
 */
#include "fat/fat_search_controller.h"

#include <algorithm>
#include <string>
#include <vector>

#include "devices/storage_device.h"
#include "devices/storage_device_with_cache.h"
#include "fat/fat_dbr.h"
#include "fat/fat_dir_entry.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_table.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/rs_data.h"
#include "platform/log.h"

namespace {

// The most sectors read at once.
constexpr uint64_t kMaxSectorsPerRead = 1024;

// One of these flags is enough for GetResults to count a candidate as backed by a boot sector.
constexpr uint32_t kBootFlags = kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagBootFAT32 | kFATFlagBackupBootFAT32;

// What each FAT type allows: its cluster counts [min, max) and the half-bytes one FAT
// entry takes.
struct FATTypeLimits {
  uint64_t minClusters;
  uint64_t maxClusters;
  uint32_t halfBytes;
};

// The ranges meet without overlapping, so a cluster count fits one type at most: 4084 clusters is
// still FAT12, 4085 is FAT16. For another type it returns false and leaves *out untouched.
bool LimitsOf(int type, FATTypeLimits* out) {
  switch (type) {
    case CFATDBR::kFAT12: *out = {1, 4085, 3}; return true;
    case CFATDBR::kFAT16: *out = {4085, 65524, 4}; return true;
    case CFATDBR::kFAT32: *out = {65524, 0x0FFFFFF4, 8}; return true;
    default: return false;
  }
}

// A 512-byte sector holds 1024 half-bytes, and adding 1023 rounds up. For 4085 FAT16 clusters, 4 *
// 4085 = 16340 half-bytes need 16 sectors.
uint64_t FATSectorsFor(uint64_t clusters, uint32_t halfBytes) { return (halfBytes * clusters + 1023) / 1024; }

// How many of the scan's 512-byte sectors one sector of the boot sector's volume spans:
// 1 to 64 for 512 to 32,768 bytes a sector, 0 for a size no FAT volume has. The table's
// entries and the folders' entries do not depend on the sector size, so a volume of larger
// sectors is read whole once its fields are counted in 512-byte sectors.
uint32_t SectorScaleOf(const CFATDBR& dbr) {
  const uint32_t size = dbr.GetBytesPerSector();
  // size & (size - 1) is zero just for powers of two, so 4096 passes and gives 8, while 3000 is
  // refused. Callers must treat the 0 as a refusal before they multiply with it.
  if (size < kSectorSize || size > 32768 || (size & (size - 1)) != 0) return 0;
  return size / kSectorSize;
}

// The space a FAT volume holds: everything before its data area, and the clusters its
// first FAT copy hands out, read a few sectors at a time.
class CFATSpaceHeld final : public IVolumeSpaceHeld {
 public:
  // The numbers are copied out of p, so the partition record may go away afterwards. The first FAT
  // copy begins right behind the reserved sectors.
  CFATSpaceHeld(IStorageDevice* device, const CFATSearchedPartitionInfo& p)
      : m_u64Start(p.i64PartitionStartSector),
        m_u64DataStart(p.i64DataAreaStartSector),
        m_u64PerCluster(p.bySectorsPerCluster),
        m_u64Clusters(p.dwClusterCount),
        m_Copy(device, static_cast<int>(p.dwFileSystemType), p.i64PartitionStartSector + p.wReservedSectors,
               p.dwSectorsPerFAT) {}

  // Must hold before AnyHeld is called: that method divides by the sectors per cluster and relies
  // on the data area not lying in front of the volume.
  bool Sound() { return m_u64PerCluster != 0 && m_u64DataStart >= m_u64Start && m_Copy.PassesStartPattern(); }

  // Tells whether the sectors [first, first + count) touch space in use. Sectors behind the last
  // cluster count as not held.
  bool AnyHeld(uint64_t first, uint64_t count) override {
    // The second test keeps first + count from wrapping round. A range that ends at or before the
    // volume's first sector does not touch it.
    if (count == 0 || first > UINT64_MAX - count || first + count <= m_u64Start) return false;
    const uint64_t end = first + count;
    if (first < m_u64DataStart) return true;  // the boot area, the FAT copies, a root folder
    // These are cluster indexes from 0, with the end exclusive. With data at sector 1000 and 8
    // sectors per cluster, sectors 1010 to 1019 give from = 10 / 8 = 1 and to = 19 / 8 + 1 = 3. A
    // partly touched cluster thus counts, and the FAT entries read are 3 and 4, since cluster
    // numbering starts at 2.
    const uint64_t from = (first - m_u64DataStart) / m_u64PerCluster;
    const uint64_t to = std::min((end - 1 - m_u64DataStart) / m_u64PerCluster + 1, m_u64Clusters);
    for (uint64_t c = from; c < to; ++c)
      if (m_Copy.GetEntry(static_cast<uint32_t>(c + 2)) != 0) return true;
    return false;
  }

 private:
  uint64_t m_u64Start;
  uint64_t m_u64DataStart;  // the sector of cluster 2
  uint64_t m_u64PerCluster;
  // A count, not the highest number: the clusters run from 2 to this value plus 1.
  uint64_t m_u64Clusters;
  CFATSectorCopy m_Copy;
};

}  // namespace

// Reads the partition's first sector again and compares its layout with the record. Null arguments
// and partitions of another kind give true, as there is nothing here to hold against them; a
// failed read gives false.
bool CFATSearchController::StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindFAT || device == nullptr)
    return true;
  const auto* p = static_cast<const CFATSearchedPartitionInfo*>(partition);
  BYTE sector[kSectorSize] = {};
  if (p->i64PartitionStartSector >= device->GetSectorCount() ||
      !device->ReadSectors(sector, p->i64PartitionStartSector, 1))
    return false;
  const CFATDBR dbr(sector);
  const uint64_t scale = SectorScaleOf(dbr);
  if (dbr.GetLayoutType() == CFATDBR::kNotFAT || scale == 0) return false;
  // The record counts in 512-byte sectors, so the boot sector's fields are scaled first: one
  // 4096-byte sector per cluster must match a recorded 8. The total size is left out of the
  // comparison, since CreateCandidateFromDBR may have cut it at the end of the disk.
  return dbr.GetSectorsPerCluster() * scale == p->bySectorsPerCluster &&
         dbr.GetReservedSectors() * scale == p->wReservedSectors &&
         dbr.GetSectorsPerFAT() * scale == p->dwSectorsPerFAT;
}

std::unique_ptr<IVolumeSpaceHeld> CFATSearchController::ReadSpaceHeld(CSearchedPartitionInfo* partition,
                                                                      IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindFAT || device == nullptr ||
      partition->dwFileSystemType > FS_FAT32)
    return nullptr;
  // The downcast relies on the kind check above. Sound() can be asked only once the object exists,
  // so an unusable one is built and then dropped.
  auto held = std::make_unique<CFATSpaceHeld>(device, *static_cast<const CFATSearchedPartitionInfo*>(partition));
  if (!held->Sound()) return nullptr;
  return held;
}

CFATSearchController::~CFATSearchController() { ClearCandidates(); }

// m_Candidates owns the records and m_FATStarts merely points at them, so both must be emptied
// together or the second would keep dangling pointers. The directory sectors are not touched.
void CFATSearchController::ClearCandidates() {
  for (auto& [dataStart, candidate] : m_Candidates) delete candidate;
  m_Candidates.clear();
  m_FATStarts.clear();
}

void CFATSearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  // Null when the device is not a caching one; AnalyzeSectors then reads through m_pDevice. Both
  // pointers name the same object, which the destructor here does not delete.
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
}

// Passes the run on sector by sector in ascending order, which MatchFATStart depends on across
// calls too. It returns TRUE even without a device or after a failed read, so the result says
// nothing about read errors.
BOOL CFATSearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* statistics) {
  if (m_pDevice == nullptr || sectorCount == 0) return TRUE;
  // A run the scan's cache holds is read where it lies.
  if (const BYTE* run = m_pCache ? m_pCache->GetLoadedSectors(firstSector, sectorCount) : nullptr) {
    for (uint64_t i = 0; i < sectorCount; ++i) AnalyzeSector(firstSector + i, run + i * kSectorSize, statistics);
    return TRUE;
  }
  // One read per piece of the run; the device delivers every readable sector of a piece
  // that fails, the rest are zeros and show nothing. Pieces keep the buffer small
  // whatever the run.
  const uint64_t piece = std::min<uint64_t>(sectorCount, kMaxSectorsPerRead);
  // At most 1024 * 512 bytes, 512 KB. A run of 2500 sectors goes through it as pieces of 1024,
  // 1024 and 452.
  std::vector<BYTE> buffer(piece * kSectorSize);
  for (uint64_t done = 0; done < sectorCount;) {
    const uint64_t first = firstSector + done;
    const uint64_t count = std::min<uint64_t>(piece, sectorCount - done);
    // The buffer is reused. Without this, a sector that could not be read would still show the
    // previous piece's content and be recorded at the wrong position.
    std::fill(buffer.begin(), buffer.end(), BYTE{0});
    m_pDevice->ReadSectors(buffer.data(), first, count);
    for (uint64_t i = 0; i < count; ++i) {
      BYTE* sector = buffer.data() + i * kSectorSize;
      AnalyzeSector(first + i, sector, statistics);
    }
    done += count;
  }
  return TRUE;
}

void CFATSearchController::AnalyzeSector(uint64_t s, const BYTE* sector, CSearchStatistics* statistics) {
  // A zero here marks the end of a directory and begins neither a boot sector nor a FAT. It also
  // disposes of unread sectors at little cost.
  if (sector[0] == 0) return;
  // A sector with the signature that AnalyzeDBR refuses falls through to the tests below.
  if (HasBootSignature(sector) && AnalyzeDBR(s, sector)) {
    ReleaseTrace("Found a valid DBR at sector:%llu", static_cast<unsigned long long>(s));
    if (statistics) ++statistics->i64FATBootRecords;
    return;
  }
  if (IsFATStartSector(sector)) {
    MatchFATStart(s);
    return;
  }
  CFATDirSectorAnalysis analysis;
  if (!analysis.Analyze(sector)) return;
  DirSectorRecord record;
  record.sector = s;
  if (analysis.GetKind() == CFATDirSectorAnalysis::kDirectoryStart) {
    DebugTrace("Found a valid first dir entry at sector:%llu", static_cast<unsigned long long>(s));
    // Runs for each folder start, even when the list of directory sectors is full, so folders go
    // on confirming layouts after the cut.
    AnalyzeFirstDirCluster(s, analysis.GetDotCluster());
    if (statistics) ++statistics->i64FATFolders;
    record.dotCluster = analysis.GetDotCluster();
    record.dotDotCluster = analysis.GetDotDotCluster();
  } else {
    DebugTrace("Found a valid part dir entry at sector:%llu", static_cast<unsigned long long>(s));
    if (statistics) ++statistics->i64FATFolderParts;
  }
  // The limit stops just the storing. The flag makes the log line appear once, while the
  // statistics are marked at each directory sector from then on.
  if (m_DirSectors.size() < m_limits.dirSectors) {
    m_DirSectors.insert(record);
  } else if (!m_bDirSectorsCut) {
    ReleaseTrace("FAT directory sectors full at %zu; directory sectors found later are not kept",
                 m_DirSectors.size());
    m_bDirSectorsCut = true;
  }
  if (m_bDirSectorsCut && statistics) statistics->dwResultsCut |= CSearchStatistics::kCutDirSectors;
  if (statistics) statistics->i64TotalFilesFound += analysis.GetEntryCount();
  // Every file named here, deleted ones too, is evidence for the layouts that put its
  // first cluster on a carved file of its type.
  for (uint32_t o = 0; o < kSectorSize; o += kFATDirEntrySize) {
    CFATDirEntry entry(sector + o);
    // The 512 bytes hold 16 entries of 32 bytes; the first invalid one ends the reading of this
    // sector.
    if (!entry.IsValid(FALSE)) break;
    if (entry.IsLongNameEntry() || entry.IsDirectory() || entry.IsVolumeLabel()) continue;
    const std::string name = entry.GetShortName(FALSE);
    const uint32_t dataCluster = entry.GetFirstCluster() - 2;  // wraps for clusters 0 and 1: lands nowhere
    m_Evidence.AddNarrowName(name.c_str(), static_cast<uint8_t>(std::min<size_t>(name.size(), 255)),
                             int64_t{dataCluster}, static_cast<int64_t>(s));
  }
}

// One boot sector can be read in two ways: as the start of a volume at s, and for FAT32 as the
// backup copy of a volume that starts earlier. Both readings may leave a candidate, and later
// evidence decides between them.
BOOL CFATSearchController::AnalyzeDBR(uint64_t s, const BYTE* sector) {
  if (!GetAdvanceSettings()->bUseBootRecords) return FALSE;
  CFATDBR dbr(sector);
  if (!dbr.IsFAT() && !dbr.IsFATWithUnreadSectorSize()) return FALSE;
  const uint32_t scale = SectorScaleOf(dbr);
  if (scale == 0) return FALSE;
  BOOL result = FALSE;
  if (CFATSearchedPartitionInfo* c = CreateCandidateFromDBR(s, sector, false)) {
    AddCandidate(c, true);
    result = TRUE;
  }
  // A FAT32 boot sector may also be the backup of a partition six of its sectors earlier.
  const uint64_t backupOffset = 6 * uint64_t{scale};
  if (dbr.GetLayoutType() == CFATDBR::kFAT32 && s >= backupOffset) {
    if (CFATSearchedPartitionInfo* b = CreateCandidateFromDBR(s - backupOffset, sector, true)) {
      // With a boot sector at 2048 and its copy at 2054, the copy leads back to 2048 and finds the
      // layout already kept. That one gets the backup flag and the duplicate is freed. The reading
      // of 2054 as a start of its own is dropped in GetResults unless other evidence supports it.
      if (CFATSearchedPartitionInfo* same = FindCandidateWithSameLayout(b->i64DataAreaStartSector,
                                                                        b->bySectorsPerCluster)) {
        same->AddFlags(kFATFlagBackupBootFAT32);
        delete b;
      } else {
        AddCandidate(b, true);
      }
    }
    result = TRUE;
  }
  return result;
}

// Turns the boot sector's fields into a layout for a volume starting at start, which need not be
// where the sector was found. Returns null when the numbers contradict each other or the device;
// otherwise the caller owns the record until AddCandidate takes it.
CFATSearchedPartitionInfo* CFATSearchController::CreateCandidateFromDBR(uint64_t start, const BYTE* bootSector,
                                                                        bool backup) {
  CFATDBR dbr(bootSector);
  FATTypeLimits limits;
  const int type = dbr.GetLayoutType();
  // The fields of a volume whose sectors are larger count in its own sectors: this
  // many of ours each.
  const uint64_t scale = SectorScaleOf(dbr);
  if (scale == 0 || !LimitsOf(type, &limits) || m_pDevice == nullptr) return nullptr;
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  if (start >= deviceSectors) return nullptr;
  uint64_t size = dbr.GetTotalSectors() * scale;
  // On a disk a volume never reaches past the end. An image file may be a partial copy:
  // the volume keeps its size, so that the files whose data the copy lost are still
  // listed, and counted as not recovered.
  if (size > deviceSectors - start && !m_pDevice->IsImageFile()) size = deviceSectors - start;

  const uint64_t spc = dbr.GetSectorsPerCluster() * scale;
  const uint64_t reserved = dbr.GetReservedSectors() * scale;
  const uint64_t sectorsPerFAT = dbr.GetSectorsPerFAT() * scale;
  // Only what fits the record's fields; a volume of 512-byte sectors always does.
  if (spc > 128 || reserved > UINT16_MAX || sectorsPerFAT > UINT32_MAX) return nullptr;
  const uint64_t fatsEnd = start + reserved + uint64_t{dbr.GetFATCount()} * sectorsPerFAT;
  uint64_t dataStart;
  // Has two meanings: the root folder's first cluster on FAT32, and the number of 512-byte sectors
  // of the fixed root folder on FAT12 and FAT16.
  uint32_t rootInfo;
  uint32_t flag;
  if (type == CFATDBR::kFAT32) {
    dataStart = fatsEnd;
    rootInfo = dbr.GetRootCluster();
    flag = backup ? kFATFlagBackupBootFAT32 : kFATFlagBootFAT32;
  } else {
    // Rounds up to whole sectors of the volume, then counts them in 512-byte ones. 512 entries
    // take 16384 bytes: 32 sectors at scale 1, and 4 * 8 = 32 at scale 8.
    rootInfo = static_cast<uint32_t>((uint64_t{dbr.GetRootEntryCount()} * 32 + kSectorSize * scale - 1) /
                                     (kSectorSize * scale) * scale);
    dataStart = fatsEnd + rootInfo;
    flag = backup ? 0u : uint32_t{type == CFATDBR::kFAT12 ? kFATFlagBootFAT12 : kFATFlagBootFAT16};
  }
  // Guards the next line against dividing by zero and against a subtraction that would wrap when
  // no data area is left.
  if (spc == 0 || start + size <= dataStart) return nullptr;
  // For FAT16 with start 2048, size 204800, 1 reserved sector, two FATs of 200 and a root of 32,
  // the data begins at 2481. With 4 sectors per cluster, (206848 - 2481) / 4 gives 51091 clusters,
  // which need 200 FAT sectors, so the layout holds together.
  const uint64_t clusters = (start + size - dataStart) / spc;
  if (clusters < limits.minClusters || clusters >= limits.maxClusters) return nullptr;
  if (sectorsPerFAT < FATSectorsFor(clusters, limits.halfBytes)) return nullptr;
  if (type == CFATDBR::kFAT32 && clusters < rootInfo) return nullptr;

  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo();
  if (c == nullptr) return nullptr;
  c->dwFileSystemType = static_cast<DWORD>(type);
  c->bySectorsPerCluster = static_cast<BYTE>(spc);
  c->i64DataAreaStartSector = dataStart;
  c->i64PartitionStartSector = start;
  c->SetSectorCount(size);
  c->SetSectorsPerFat(static_cast<uint32_t>(sectorsPerFAT));
  c->SetClusterCount(static_cast<uint32_t>(clusters));
  c->SetReservedSectors(static_cast<uint16_t>(reserved));
  c->SetRootDirInfo(rootInfo);
  c->AddFlags(flag);
  return c;
}

// Takes ownership and may delete the candidate at once when the list is full, so callers must not
// use the pointer afterwards. withFATStarts is true for layouts from boot sectors, whose FAT
// positions are stated; those derived from a folder have estimated ones.
void CFATSearchController::AddCandidate(CFATSearchedPartitionInfo* candidate, bool withFATStarts) {
  if (m_Candidates.size() >= m_limits.candidates) {
    if (!m_bCandidatesFullLogged)
      ReleaseTrace("FAT candidates full at %zu; evidence found later only confirms those kept", m_Candidates.size());
    m_bCandidatesFullLogged = true;
    delete candidate;
    return;
  }
  m_Candidates.emplace(candidate->i64DataAreaStartSector, candidate);
  if (!withFATStarts) return;
  const uint64_t fat1 = candidate->GetPartitionStartSector() + candidate->GetReservedSectors();
  m_FATStarts.emplace(fat1, candidate);
  // With one copy the sectors after it are the root folder's or the data's.
  if (candidate->GetFATCopyCount() >= 2) m_FATStarts.emplace(fat1 + candidate->GetSectorsPerFat(), candidate);
}

void CFATSearchController::MatchFATStart(uint64_t s) {
  const CAdvanceSettings* settings = GetAdvanceSettings();
  // Several candidates can expect a FAT at the same sector, and each gets its flag. The range up
  // to upTo also covers expected positions the scan has passed without a match; these go in the
  // erase below.
  const auto upTo = m_FATStarts.upper_bound(s);
  for (auto it = m_FATStarts.lower_bound(s); it != upTo; ++it) {
    CFATSearchedPartitionInfo* c = it->second;
    const uint64_t fat1 = c->GetPartitionStartSector() + c->GetReservedSectors();
    if (s == fat1) {
      // The seen flag records the evidence for scoring; the use flag is added only if the settings
      // allow this copy.
      c->AddFlags(kFATFlagFAT1Seen | (settings->bUseFirstFATCopy ? uint32_t{kFATFlagUseFAT1} : 0u));
    } else if (s == fat1 + c->GetSectorsPerFat()) {
      c->AddFlags(kFATFlagFAT2Seen | (settings->bUseSecondFATCopy ? uint32_t{kFATFlagUseFAT2} : 0u));
    }
  }
  // The scan never comes back to sectors behind it.
  m_FATStarts.erase(m_FATStarts.begin(), upTo);
}

// A folder's "." entry names its own cluster, so each cluster size k implies one data area start:
// s - k * (dotCluster - 2). At sector 10000 with cluster 102, k = 8 gives 9200. If a kept
// candidate agrees, it alone is credited; otherwise up to eight new guesses are made, for k = 1 to
// 128.
void CFATSearchController::AnalyzeFirstDirCluster(uint64_t s, uint32_t dotCluster) {
  // Clusters 0 and 1 are no data clusters: a "." naming them places nothing.
  if (dotCluster < 2) return;
  std::vector<uint32_t> unmatched;
  for (uint32_t k = 1; k <= 128; k *= 2) {
    const uint64_t offset = uint64_t{k} * (dotCluster - 2);
    // The data area would begin in front of sector 0.
    if (offset > s) continue;
    if (CFATSearchedPartitionInfo* c = FindCandidateWithSameLayout(s - offset, k)) {
      c->AddFlags(kFATFlagDirectoryFits);
      ++c->i64FoldersMatch;
      return;
    }
    unmatched.push_back(k);
  }
  // Waits until each size has been tried, because a match at a larger k makes the guesses for
  // smaller ones needless.
  for (uint32_t k : unmatched)
    if (CFATSearchedPartitionInfo* c = CreateCandidateFromDirCluster(s, dotCluster, k)) AddCandidate(c, false);
}

CFATSearchedPartitionInfo* CFATSearchController::FindCandidateWithSameLayout(uint64_t dataStart,
                                                                             uint32_t sectorsPerCluster) const {
  // Layouts with different cluster sizes can share a data area start, so the key alone does not
  // identify one.
  const auto [first, last] = m_Candidates.equal_range(dataStart);
  for (auto it = first; it != last; ++it)
    if (it->second->bySectorsPerCluster == sectorsPerCluster) return it->second;
  return nullptr;
}

// With no boot sector to state a size, the volume is first assumed to reach the end of the device.
// For 1,000,000 sectors, data at 4000 and k = 8, that gives 124500 clusters, within FAT32's range,
// and 973 sectors per FAT. The outputs may be written even when the result is false.
bool CFATSearchController::FitsFATType(uint64_t dataStart, uint32_t k, int type, uint64_t* clusters,
                                       uint64_t* fatSectors) {
  FATTypeLimits limits;
  if (!LimitsOf(type, &limits) || k == 0 || m_pDevice == nullptr) return false;
  const uint64_t deviceSectors = m_pDevice->GetSectorCount();
  if (dataStart >= deviceSectors) return false;
  *clusters = (deviceSectors - dataStart) / k;
  if (*clusters < limits.minClusters || *clusters >= limits.maxClusters) return false;
  *fatSectors = FATSectorsFor(*clusters, limits.halfBytes);
  if (dataStart / 2 >= *fatSectors) return true;
  // Two FATs that large do not fit in front of the data area; what a FAT of the room
  // there could describe decides instead.
  *clusters = (dataStart / 2) * 1024 / limits.halfBytes;
  return *clusters >= limits.minClusters && *clusters < limits.maxClusters;
}

// The outputs belong to the returned type; after kNotFAT they may hold leftovers of a failed
// attempt.
int CFATSearchController::GuessFATType(uint64_t dataStart, uint32_t k, uint64_t* clusters, uint64_t* fatSectors) {
  for (int type : {CFATDBR::kFAT32, CFATDBR::kFAT16, CFATDBR::kFAT12})
    if (FitsFATType(dataStart, k, type, clusters, fatSectors)) return type;
  return CFATDBR::kNotFAT;
}

// Works backwards from the data area to a volume start. With data at 4000 and 973 sectors per FAT,
// the space in front is 2 * 973 + 1 = 1947, so a FAT32 volume starts at 2053.
CFATSearchedPartitionInfo* CFATSearchController::CreateCandidateFromDirCluster(uint64_t s, uint32_t dotCluster,
                                                                               uint32_t k) {
  if (dotCluster < 2) return nullptr;
  const uint64_t offset = uint64_t{k} * (dotCluster - 2);
  if (offset > s) return nullptr;
  const uint64_t dataStart = s - offset;
  uint64_t clusters = 0, fatSectors = 0;
  const int type = GuessFATType(dataStart, k, &clusters, &fatSectors);
  if (type == CFATDBR::kNotFAT) return nullptr;
  // One reserved sector and two FAT copies in front of the data area.
  const uint64_t fatArea = 2 * fatSectors + 1;
  if (dataStart < fatArea) return nullptr;
  uint64_t start = dataStart - fatArea;
  uint64_t rootSectors = 0;
  // Stands for root cluster 2 on FAT32; the other types replace it with their root folder's sector
  // count.
  uint32_t rootInfo = 2;
  if (type != CFATDBR::kFAT32) {
    // 32 sectors hold 512 entries. If fewer sectors lie in front, the root folder gets what there
    // is, so start cannot wrap.
    rootSectors = std::min<uint64_t>(start, 32);
    start -= rootSectors;
    rootInfo = static_cast<uint32_t>(rootSectors);
  }
  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo();
  if (c == nullptr) return nullptr;
  c->dwFileSystemType = static_cast<DWORD>(type);
  c->bySectorsPerCluster = static_cast<BYTE>(k);
  c->i64DataAreaStartSector = dataStart;
  c->i64PartitionStartSector = start;
  c->SetSectorCount(k * clusters + rootSectors + fatArea);
  c->SetSectorsPerFat(static_cast<uint32_t>(fatSectors));
  c->SetClusterCount(static_cast<uint32_t>(clusters));
  c->SetReservedSectors(1);
  c->SetRootDirInfo(rootInfo);
  // The folder that led to this layout is not added to i64FoldersMatch; a second one must land on
  // it to count there.
  c->AddFlags(kFATFlagDirectoryFits);
  return c;
}

// Moves the credible candidates to out, whose receiver then owns them, and deletes the others.
// Must come after the scan, as it also discards the FAT positions and the name evidence.
void CFATSearchController::GetResults(std::list<CSearchedPartitionInfo*>& out) {
  for (auto& [dataStart, c] : m_Candidates) {
    const uint32_t flags = c->GetFlags();
    const bool boot = (flags & kBootFlags) != 0;
    const bool fatSeen = (flags & (kFATFlagFAT1Seen | kFATFlagFAT2Seen)) != 0;
    // One matching folder is enough to stay. Without it, a boot sector and a FAT at the expected
    // place are both required.
    if (c->i64FoldersMatch == 0 && (!boot || !fatSeen)) {
      delete c;
      continue;
    }
    const bool fat1 = (flags & kFATFlagFAT1Seen) != 0, fat2 = (flags & kFATFlagFAT2Seen) != 0;
    // The FAT copies and the boot sectors give up to 50 points each, so scores run from 20 to 100.
    // A FAT32 layout with both boot sectors and one FAT copy seen gets 45 + 50 = 95.
    const uint64_t a = fat1 && fat2 ? 50 : (fat1 || fat2 ? 45 : 10);
    uint64_t b;
    if (c->dwFileSystemType == CFATDBR::kFAT32) {
      const bool primary = (flags & kFATFlagBootFAT32) != 0, backup = (flags & kFATFlagBackupBootFAT32) != 0;
      b = primary && backup ? 50 : (primary || backup ? 45 : 10);
    } else {
      // There is no backup boot sector to look for on these types, so a single one earns the full
      // share.
      b = (flags & (kFATFlagBootFAT12 | kFATFlagBootFAT16)) ? 50 : 10;
    }
    c->i64Score = a + b;
    if (m_pRawFiles != nullptr) m_Evidence.CountTypeMatches(m_pRawFiles, c);
    out.push_back(c);
  }
  // No deleting here: each record was either freed above or now belongs to out. Keeping the
  // pointers would let the destructor free them a second time.
  m_Candidates.clear();
  m_FATStarts.clear();
  m_Evidence.Clear();
}

// Writes a 32-bit count and then the records, the order LoadState expects. Candidates and name
// evidence are not part of the state.
void CFATSearchController::SaveState(IRSData* writer) {
  rs::WriteU32(*writer, static_cast<uint32_t>(m_DirSectors.size()));
  for (const DirSectorRecord& r : m_DirSectors) r.SaveToStream(writer);
}

void CFATSearchController::SetListLimits(const ListLimits& limits) {
  // Consulted when something is about to be added, so a lower limit does not shrink lists that are
  // already longer.
  m_limits = limits;
  m_Evidence.SetLimit(limits.evidence);
}

void CFATSearchController::LoadState(IRSData* reader) {
  // The loaded records replace those held, they are not merged.
  m_DirSectors.clear();
  const uint32_t count = rs::ReadU32(*reader);
  for (uint32_t i = 0; i < count; ++i) {
    DirSectorRecord r;
    r.LoadFromStream(reader);
    m_DirSectors.insert(r);
  }
}

// Needs the directory sectors from a scan or from LoadState; the partition supplies the layout to
// place them in. Returns null for a missing argument or a partition that is not FAT.
CFileSystemNode* CFATSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device,
                                                     int partitionIndex, IDIRBuildCallback* callback) {
  // Reset before the checks, so that an early return does not leave the losses of an earlier build
  // on show.
  m_lastBuildLoss = {};
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindFAT || device == nullptr)
    return nullptr;
  CFATDirectoryTreeBuilder builder;
  CFileNode* root = builder.RunCompleteBuild(callback, m_DirSectors, static_cast<CFATSearchedPartitionInfo*>(partition),
                                             m_pRawFiles, device, partitionIndex);
  // Fetched now because the builder ends with this call.
  m_lastBuildLoss = builder.GetTreeBuildLoss();
  return static_cast<CFileSystemNode*>(root);
}
