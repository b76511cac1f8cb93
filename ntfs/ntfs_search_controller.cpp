#include "ntfs/ntfs_search_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/storage_device.h"
#include "devices/storage_device_with_cache.h"
#include "filetree/advance_settings.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_complete_recovery.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_space.h"
#include "platform/endian.h"
#include "platform/log.h"

namespace {

constexpr int kSector = 512;
constexpr int kRecordBytes = kNTFSDefaultRecordSize;
constexpr int kWindowSectors = 16;
constexpr int kMaxRecordBytes = kWindowSectors * kSector;
constexpr int kIndexRecordBytes = 4096;
constexpr uint64_t kIndexRecordSectors = kIndexRecordBytes / kSector;
constexpr int kRestartPageBytes = 4096;
constexpr long kSlowStepMs = 30;

// Reports a step that took longer than it should to the debug log.
class NTFSTraceTimer {
 public:
  NTFSTraceTimer(const char* label, uint64_t sector)
      : m_label(label), m_sector(sector), m_start(std::chrono::steady_clock::now()) {}
  ~NTFSTraceTimer() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    if (ms > kSlowStepMs)
      DebugTrace("%s curSector %lld dwElapsedTime %u", m_label, static_cast<long long>(m_sector),
                 static_cast<unsigned>(ms));
  }

 private:
  const char* m_label;
  uint64_t m_sector;
  std::chrono::steady_clock::time_point m_start;
};

bool IsLogFileRestartPage(const BYTE* bytes, int length) {
  if (length < kRestartPageBytes || std::memcmp(bytes, "RSTR", 4) != 0) return false;
  static const BYTE kNTFS[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  if (std::memcmp(bytes + 0x90, kNTFS, sizeof kNTFS) != 0) return false;
  const uint16_t usn = platform::LoadLE16(bytes + 0x1E);
  for (int i = 1; i <= kRestartPageBytes / kSector; ++i)
    if (platform::LoadLE16(bytes + i * kSector - 2) != usn) return false;
  return true;
}

// The bytes a FILE header says its record has: its update sequence counts the record's
// sectors. Never below 1,024, the size the search takes when the header says less.
int HeaderRecordBytes(const BYTE* header) {
  const int count = platform::LoadLE16(header + 6);
  return std::clamp((count - 1) * kSector, kRecordBytes, kMaxRecordBytes);
}

constexpr uint64_t kRootFolderRecord = 5;

// Whether the volume `c` names stands whole at its start: its first boot sector lies there
// and names its cluster size, and the MFT that boot sector names holds the root folder, a
// sound record in use as a folder. A volume formatted over an older one stands so; the
// older one, found from its records under it, does not.
bool StandsWhole(IStorageDevice* device, const CSearchedNTFSPartitionInfo& c) {
  if (device == nullptr || (c.dwFlags & kNTFSFromFirstBootRecord) == 0) return false;
  if (c.i64DataAreaStartSector >= device->GetSectorCount()) return false;
  BYTE sector[kSector], boot[kSector];
  if (!ReadSectorsOrZero(device, sector, c.i64DataAreaStartSector, 1)) return false;
  CNTFSDBR dbr;
  if (!IsNTFSDBROEMID(sector) || !NTFSDBRIn512ByteSectors(sector, boot) || !dbr.SetDBR(boot)) return false;
  const uint64_t spc = dbr.GetSectorsPerCluster();
  const int recordBytes = dbr.GetBytesPerFileRecord();
  if (spc != c.bySectorsPerCluster || recordBytes < kRecordBytes || recordBytes > kMaxRecordBytes ||
      recordBytes % kSector != 0)
    return false;
  const uint64_t mftCluster = dbr.GetMFTCluster();
  const uint64_t sectors = device->GetSectorCount();
  if (mftCluster > (sectors - c.i64DataAreaStartSector) / spc) return false;
  const uint64_t at = c.i64DataAreaStartSector + mftCluster * spc + kRootFolderRecord * recordBytes / kSector;
  const uint64_t count = static_cast<uint64_t>(recordBytes / kSector);
  if (at > sectors || sectors - at < count) return false;
  std::vector<BYTE> record(static_cast<size_t>(recordBytes));
  if (!ReadSectorsOrZero(device, record.data(), at, count)) return false;
  if (!CheckUpdateSequence(record.data(), recordBytes) || !ApplyUpdateSequence(record.data(), recordBytes))
    return false;
  if (!IsFileRecordInUse(record.data()) || !IsDirectoryFileRecord(record.data())) return false;
  return !HasRecordNumberField(record.data()) || GetRecordNumberField(record.data()) == kRootFolderRecord;
}

}  // namespace

CNTFSSearchController::CNTFSSearchController()
    : m_fileCarry(kMaxRecordBytes), m_indexCarry(kIndexRecordBytes), m_record(kMaxRecordBytes), m_view(kMaxRecordBytes) {}

CNTFSSearchController::~CNTFSSearchController() {
  // The candidates still held were never handed out; the set frees them.
  FreeScanState();
}

void CNTFSSearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
  m_merger.SetDeviceSectors(device ? device->GetSectorCount() : 0);
}

void CNTFSSearchController::FreeScanState() {
  m_readBuffer = {};
  // The pair tracker and the pairs point into the MFT and mirror lists: they go first.
  m_pMFTPairs.reset();
  m_pAttrDef.reset();
  m_pUpCase.reset();
  m_pLogFile.reset();
  m_pairs.clear();
  m_mirrorRecords.clear();
  m_folderRecords.clear();
  m_indexRecords.clear();
  m_evidence.Clear();
  m_bIndexRecordsFullLogged = false;
  m_bFolderRecordsFullLogged = false;
  m_bExtentsCut = false;
}

void CNTFSSearchController::SetListLimits(const ListLimits& limits) {
  m_limits = limits;
  m_evidence.SetLimit(limits.evidence);
}

void CNTFSSearchController::BeginSearch() {
  FreeScanState();
  const uint64_t sectors = m_merger.GetDeviceSectors();
  m_pAttrDef = std::make_unique<NTFSAttrDefTracker>();
  m_pUpCase = std::make_unique<NTFSUpCaseTracker>();
  m_pLogFile = std::make_unique<NTFSLogFileTracker>(m_merger);
  m_pMFTPairs = std::make_unique<NTFSMFTPairTracker>(m_mftList, m_mirrorRecords, m_merger, m_pairs);
  m_pLogFile->SetDeviceSectors(sectors);
  m_pMFTPairs->SetDeviceSectors(sectors);
  m_bFileCarry = false;
  m_bIndexCarry = false;
  m_u64IndexCarryCount = 0;
  m_readBuffer.assign(static_cast<size_t>(std::max(m_iSectorsPerRead, 1)) * kSector, 0);
}

void CNTFSSearchController::EndSearch() {
  NTFSTraceTimer timer("EndSearch", UINT64_MAX);
  if (m_pAttrDef && m_pUpCase && m_pLogFile) {
    const CAdvanceSettings* settings = GetAdvanceSettings();
    ScoreAndPruneCandidates(
        m_candidates,
        [&](CSearchedNTFSPartitionInfo& c) {
          m_pAttrDef->MatchCandidate(c);
          m_pUpCase->MatchCandidate(c);
          m_pLogFile->MatchCandidate(c);
          if (c.i64MFTSector != CSearchedNTFSPartitionInfo::kUnknown) {
            c.dwUseMFT = settings->bUseMFTFile ? 1 : 0;
            c.dwProcessFilesFromMFTOnly = settings->bMFTFilesOnly ? 1 : 0;
          }
        },
        [&](CSearchedNTFSPartitionInfo& c) {
          m_evidence.CountTypeMatches(m_pResultSink, &c);
          c.bStandsWhole = StandsWhole(m_pDevice, c);
        });
  }
  FreeScanState();
}

namespace {
constexpr uint64_t kPrefetchSectors = 16;
}  // namespace

BOOL CNTFSSearchController::AnalyzeSectors(uint64_t first, uint64_t count, CSearchStatistics* statistics) {
  if (!m_pMFTPairs || !m_pDevice || count == 0) return TRUE;
  const size_t bytes = static_cast<size_t>(count) * kSector;
  // A run the scan's cache holds is read where it lies.
  const BYTE* chunk = m_pCache ? m_pCache->GetLoadedSectors(first, count) : nullptr;
  if (!chunk) {
    if (m_readBuffer.size() < bytes) m_readBuffer.assign(bytes, 0);
    // What cannot be read stays zero: it is no evidence, and no stale bytes pose as some.
    // The sectors that were delivered count, whether or not the read was whole.
    std::memset(m_readBuffer.data(), 0, bytes);
    m_pDevice->ReadSectors(m_readBuffer.data(), first, count);
    chunk = m_readBuffer.data();
  }

  const bool useBootRecords = GetAdvanceSettings()->bUseBootRecords != 0;
  uint64_t bootRecords = 0, fileRecords = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t k = first + i;
    const BYTE* sector = chunk + i * kSector;
    // Each sector is read at its start and, when it starts with zeros, in its second
    // line (the $AttrDef template): both asked for well ahead, the walk does not wait on
    // memory for them.
    if (i + kPrefetchSectors < count) {
      __builtin_prefetch(sector + kPrefetchSectors * kSector);
      __builtin_prefetch(sector + kPrefetchSectors * kSector + 64);
    }
    const int window = static_cast<int>(std::min<uint64_t>(count - i, kWindowSectors) * kSector);
    // A boot sector of larger sectors (mkntfs -s, disks of 4,096-byte sectors) places its
    // volume in the scan's 512-byte sectors where its bytes lie, as its records and runs,
    // which count in bytes and clusters, already do.
    BYTE boot[kSector];
    if (IsNTFSDBROEMID(sector) && NTFSDBRIn512ByteSectors(sector, boot)) {
      if (useBootRecords) {
        NTFSTraceTimer timer("AnalyzeNTFSDBRSector", k);
        AnalyzeNTFSDBRSector(m_merger, k, boot);
        ++bootRecords;
      }
    } else if (IsLogFileRestartPage(sector, window)) {
      NTFSTraceTimer timer("AnalyzeRSTRRecord", k);
      m_pLogFile->AnalyzeRSTRRecord(k, sector, window);
    } else {
      AnalyzeIndexRecordSector(k, sector, window);
    }
    if (AnalyzeNTFSFileRecordSector(k, sector, window) == kValidRecord) ++fileRecords;
    m_pAttrDef->TestSector(k, sector);
    m_pUpCase->TestSector(k, sector);
  }
  m_pLogFile->ScanLogPages({chunk, bytes}, first);

  if (statistics) {
    statistics->i64NTFSBootRecords += bootRecords;
    statistics->i64NTFSFileRecords += fileRecords;
    statistics->i64TotalFilesFound += fileRecords;
    if (m_bExtentsCut) statistics->dwResultsCut |= CSearchStatistics::kCutNTFSRecords;
  }
  return TRUE;
}

// --- index blocks ---

void CNTFSSearchController::AnalyzeIndexRecordSector(uint64_t k, const BYTE* window, int windowLength) {
  if (m_bIndexCarry) {
    const uint64_t end = m_u64IndexCarrySector + m_u64IndexCarryCount;
    if (k < end) return;  // a sector of the carried block
    const uint64_t missing = kIndexRecordSectors - m_u64IndexCarryCount;
    const bool completes = k == end && static_cast<uint64_t>(windowLength) >= missing * kSector;
    m_bIndexCarry = false;
    if (completes) {
      std::memcpy(m_indexCarry.data() + m_u64IndexCarryCount * kSector, window, missing * kSector);
      AnalyzeIndexRecord(m_u64IndexCarrySector, m_indexCarry.data(), kIndexRecordBytes);
      return;
    }
  }
  if (windowLength < kIndexRecordBytes) {
    if (IsIndexRecordSignature(window, windowLength)) {
      m_bIndexCarry = true;
      m_u64IndexCarrySector = k;
      m_u64IndexCarryCount = static_cast<uint64_t>(windowLength / kSector);
      std::memcpy(m_indexCarry.data(), window, static_cast<size_t>(windowLength));
    }
    return;
  }
  if (!IsIndexRecordSignature(window, windowLength)) return;
  // The check fixes the block up in place and back; work on a copy of its sectors.
  std::memcpy(m_indexCarry.data(), window, kIndexRecordBytes);
  AnalyzeIndexRecord(k, m_indexCarry.data(), kIndexRecordBytes);
}

void CNTFSSearchController::AnalyzeIndexRecord(uint64_t sector, BYTE* record, int length) {
  if (!CheckIndexRecord(record, length)) return;
  auto info = NTFSIndexRecordInfo::Make(record, length, sector);
  if (!info) return;
  auto [it, last] = m_folderRecords.equal_range(info->u64DirectoryRecord);
  for (; it != last; ++it) {
    const NTFSFolderRecordInfo& folder = *it->second;
    const uint64_t lcn = folder.VcnToLcn(info->u64VCN);
    if (lcn != UINT64_MAX) AddIndexCandidate(sector, lcn, folder.GetSectorsPerCluster());
  }
  // Past the bound the block still pairs with the folders kept, but is not kept itself.
  // Blocks of one folder all place the same volume, so a folder keeps only its first
  // ones: every folder record of that folder pairs with each of them, and copies of one
  // folder without end would make that work grow with the square of their number.
  const uint64_t key = info->u64DirectoryRecord;
  if (m_indexRecords.count(key) >= m_limits.indexRecordsPerFolder) return;
  if (m_indexRecords.size() >= m_limits.indexRecords) {
    if (!m_bIndexRecordsFullLogged)
      ReleaseTrace("NTFS index blocks full at %zu; blocks found later are not kept", m_indexRecords.size());
    m_bIndexRecordsFullLogged = true;
    return;
  }
  m_indexRecords.emplace(key, std::move(info));
}

void CNTFSSearchController::AddIndexCandidate(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster) {
  auto c = NewCandidateFromLCN(sector, lcn, sectorsPerCluster, kNTFSFromIndexFolder, m_merger.GetDeviceSectors());
  if (c && !MergeIndexCandidate(m_candidates, *c)) m_candidates.Insert(std::move(c));
}

// --- FILE records ---

int CNTFSSearchController::AnalyzeNTFSFileRecordSector(uint64_t k, const BYTE* window, int windowLength) {
  if (m_bFileCarry) {
    // The sectors of the chunk behind the carried start are looked at on their own too; the
    // record is whole once the next chunk's first sector comes.
    const uint64_t next = m_u64FileCarrySector + static_cast<uint64_t>(m_iFileCarryBytes / kSector);
    if (k >= next) {
      m_bFileCarry = false;
      const int missing = m_iFileCarryLength - m_iFileCarryBytes;
      if (k == next && windowLength >= missing) {
        std::memcpy(m_record.data(), m_fileCarry.data(), static_cast<size_t>(m_iFileCarryBytes));
        std::memcpy(m_record.data() + m_iFileCarryBytes, window, static_cast<size_t>(missing));
        return AnalyzeRecord(m_u64FileCarrySector, m_record.data(), m_iFileCarryLength, true) ? kValidRecord
                                                                                             : kNoRecord;
      }
    }
  }
  const bool header = windowLength >= kSector && std::memcmp(window, "FILE", 4) == 0;
  // Records of 4,096 bytes are as common as those of 1,024: the header says which.
  const int length = header ? HeaderRecordBytes(window) : kRecordBytes;
  if (header && windowLength < length && !m_bFileCarry) {
    // The carry test sees the header as a record of its length would have it.
    std::memset(m_fileCarry.data(), 0, static_cast<size_t>(length));
    std::memcpy(m_fileCarry.data(), window, static_cast<size_t>(windowLength));
    if (IsNTFSFileRecordHeader(m_fileCarry.data(), length)) {
      m_bFileCarry = true;
      m_u64FileCarrySector = k;
      m_iFileCarryBytes = windowLength / kSector * kSector;
      m_iFileCarryLength = length;
      return kRecordCarried;
    }
  }
  if (!header || windowLength < length) {
    // No record here: the pair tracker still learns of the gap, without a copy.
    m_pMFTPairs->AnalyzeFileRecord(k, CNTFSFileRecord(nullptr, kRecordBytes, false));
    return kNoRecord;
  }
  std::memcpy(m_record.data(), window, static_cast<size_t>(length));
  return AnalyzeRecord(k, m_record.data(), length, true) ? kValidRecord : kNoRecord;
}

bool CNTFSSearchController::AnalyzeRecord(uint64_t sector, BYTE* record, int length, bool whole) {
  NTFSTraceTimer timer("AnalyzeNTFSFileRecordSector begin", sector);
  // Handlers read the on-disk form in `record`; the view works on its own copy.
  const bool header = whole && std::memcmp(record, "FILE", 4) == 0;
  if (header) std::memcpy(m_view.data(), record, static_cast<size_t>(length));
  CNTFSFileRecord view(header ? m_view.data() : nullptr, length, false);
  m_pMFTPairs->AnalyzeFileRecord(sector, view);
  if (!view.IsValid()) return false;
  if (IsIndexedDirectoryFileRecord(m_view.data())) {
    NTFSTraceTimer folderTimer("AnalyzeFolderFileRecordHavingIndexAllocation", sector);
    AnalyzeFolderFileRecordHavingIndexAllocation(sector, record, length);
  } else if (IsLogFileFileRecord(view)) {
    m_pLogFile->AddLogFileRecord(sector, record, length);
  } else if (IsNamedMetafileRecord(view, u"$AttrDef")) {
    m_pAttrDef->AddAttrDefRecord(sector, record, length);
  } else if (IsNamedMetafileRecord(view, u"$UpCase")) {
    m_pUpCase->AddUpCaseRecord(sector, record, length);
  } else {
    AnalyzeOrdinaryFileRecord(sector, view);
  }
  return true;
}

void CNTFSSearchController::AnalyzeFolderFileRecordHavingIndexAllocation(uint64_t sector, BYTE* record, int length) {
  auto info = std::make_unique<NTFSFolderRecordInfo>();
  if (!info->Parse(record, length, sector)) return;
  {
    NTFSTraceTimer timer("BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation", sector);
    BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(*info);
  }
  // Past the bound the record still pairs with the index blocks kept, and its sector
  // still joins the records a rebuild reads, but it is not kept as evidence.
  // Copies of one folder's record are kept only a few times, for the same reason as its
  // index blocks.
  const uint64_t key = info->GetDirectoryRecordNumber();
  if (m_folderRecords.count(key) >= m_limits.folderRecordsPerFolder) {
    // kept often enough already
  } else if (m_folderRecords.size() < m_limits.folderRecords) {
    m_folderRecords.emplace(key, std::move(info));
  } else if (!m_bFolderRecordsFullLogged) {
    ReleaseTrace("NTFS folder records full at %zu; records found later are not kept", m_folderRecords.size());
    m_bFolderRecordsFullLogged = true;
  }
  if (!ExtentListFull()) m_extentList.emplace_back(sector, static_cast<uint8_t>(length / kSector));
}

void CNTFSSearchController::BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(
    const NTFSFolderRecordInfo& folder) {
  auto [it, last] = m_indexRecords.equal_range(folder.GetDirectoryRecordNumber());
  for (; it != last; ++it) {
    const uint64_t lcn = folder.VcnToLcn(it->second->u64VCN);
    if (lcn != UINT64_MAX) AddIndexCandidate(it->second->u64Sector, lcn, folder.GetSectorsPerCluster());
  }
}

void CNTFSSearchController::AnalyzeOrdinaryFileRecord(uint64_t sector, const CNTFSFileRecord& view) {
  if (view.IsExtension()) return;
  if (IsMFTFileRecord(view) && m_mftList.size() >= kNTFSTrackerListLimit) return;
  if (IsMFTMirrFileRecord(view) && m_mirrorRecords.size() >= kNTFSTrackerListLimit) return;
  if (m_pLogFile->RecordsFull()) return;
  AddFileRecordExtent(sector, static_cast<uint8_t>(view.GetLength() / kSector));

  // A named file whose content starts at a known cluster: evidence for the candidate
  // whose geometry puts a carved file of the same type there.
  const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, 0);
  if (!fn) return;
  const int nameLength = GetFNNameLength(fn);
  const BYTE* nameBytes = GetFNName(fn);
  if (nameLength <= 0 || !nameBytes) return;
  NTFSRunList runs;
  if (!CollectDataRuns(view, runs, true, nullptr) || runs.empty()) return;
  const uint64_t lcn = NTFSRunVcnToLcn(runs, 0);
  if (lcn == kNTFSNoCluster || lcn > static_cast<uint64_t>(INT64_MAX)) return;
  WCHAR name[256];
  for (int i = 0; i < nameLength; ++i) name[i] = static_cast<WCHAR>(platform::LoadLE16(nameBytes + 2 * i));
  CFileTypeEvidence evidence;
  if (evidence.SetFromWideName(name, static_cast<uint8_t>(nameLength), static_cast<int64_t>(lcn),
                               static_cast<int64_t>(sector)))
    m_evidence.Add(evidence);
}

void CNTFSSearchController::AddFileRecordExtent(uint64_t sector, uint8_t sectorsPerRecord) {
  if (!m_extentList.empty() && m_extentList.back().TryExtend(sector, sectorsPerRecord)) return;
  if (!ExtentListFull()) m_extentList.emplace_back(sector, sectorsPerRecord);
}

bool CNTFSSearchController::ExtentListFull() {
  if (m_extentList.size() < m_limits.extents) return false;
  if (!m_bExtentsCut) {
    ReleaseTrace("NTFS record extents full at %zu; records found later are not read by the rebuild",
                 m_extentList.size());
    m_bExtentsCut = true;
  }
  return true;
}

// --- state and tree ---

void CNTFSSearchController::SaveState(IRSData* writer) {
  SaveMFTList(m_mftList, writer);
  SaveExtentList(m_extentList, writer);
}

void CNTFSSearchController::LoadState(IRSData* reader) {
  LoadMFTList(m_mftList, reader);
  LoadExtentList(m_extentList, reader);
}

CFileSystemNode* CNTFSSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDevice* device,
                                                      int partitionIndex, IDIRBuildCallback* callback) {
  NTFSCompleteRecoveryJob job{&m_mftList, &m_extentList};
  CNTFSCompleteRecoveryTreeBuilder builder;
  CFileSystemNode* root = builder.Run(&job, partition, m_pResultSink, device, partitionIndex, callback);
  m_lastBuildLoss = {};
  m_lastBuildLoss.mftRecords = builder.GetUnreadableRecordCount();
  return root;
}

namespace {

// What an NTFS volume's $Bitmap marks used, by device sector.
class CNTFSSpaceHeld final : public IVolumeSpaceHeld {
 public:
  CNTFSSpaceHeld(const NTFSMFTFileInfo& mft, uint64_t start, uint32_t sectorsPerCluster, IStorageDevice* device,
                 uint64_t clusters)
      : m_Bitmap(mft, start, sectorsPerCluster, device, clusters),
        m_u64Start(start),
        m_u64PerCluster(sectorsPerCluster) {}

  bool IsKnown() const { return m_Bitmap.IsKnown(); }
  bool AnyHeld(uint64_t first, uint64_t count) override {
    if (count == 0 || first > UINT64_MAX - count || first + count <= m_u64Start) return false;
    const uint64_t from = (std::max(first, m_u64Start) - m_u64Start) / m_u64PerCluster;
    const uint64_t to = (first + count - 1 - m_u64Start) / m_u64PerCluster + 1;
    return m_Bitmap.AnyUsed(from, to - from);
  }

 private:
  CNTFSVolumeBitmap m_Bitmap;
  uint64_t m_u64Start;
  uint64_t m_u64PerCluster;
};

}  // namespace

bool CNTFSSearchController::StandsAtItsStart(CSearchedPartitionInfo* partition, IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindNTFS || device == nullptr)
    return true;
  const auto* p = static_cast<const CSearchedNTFSPartitionInfo*>(partition);
  const uint64_t start = p->i64DataAreaStartSector;
  BYTE sector[CNTFSDBR::kSize] = {};
  if (start >= device->GetSectorCount() || !device->ReadSectors(sector, start, 1)) return false;
  CNTFSDBR dbr;
  if (!dbr.SetDBRIn512ByteSectors(sector) || dbr.GetSectorsPerCluster() != p->bySectorsPerCluster) return false;
  if (p->i64MFTSector == CSearchedNTFSPartitionInfo::kUnknown) return true;
  const uint64_t spc = dbr.GetSectorsPerCluster();
  return spc != 0 && dbr.GetMFTCluster() <= (UINT64_MAX - start) / spc &&
         start + dbr.GetMFTCluster() * spc == p->i64MFTSector;
}

std::unique_ptr<IVolumeSpaceHeld> CNTFSSearchController::ReadSpaceHeld(CSearchedPartitionInfo* partition,
                                                                       IStorageDevice* device) {
  if (partition == nullptr || partition->GetKind() != CSearchedPartitionInfo::kKindNTFS || device == nullptr ||
      partition->bySectorsPerCluster == 0)
    return nullptr;
  const auto* p = static_cast<const CSearchedNTFSPartitionInfo*>(partition);
  for (const auto& mft : m_mftList) {
    if (mft->GetRecordSector() != p->i64MFTSector) continue;
    const uint64_t clusters = NTFSCandidateSectors(*p) / p->bySectorsPerCluster;
    auto held = std::make_unique<CNTFSSpaceHeld>(*mft, p->i64DataAreaStartSector, p->bySectorsPerCluster, device,
                                                 clusters);
    if (held->IsKnown()) return held;
  }
  return nullptr;
}
