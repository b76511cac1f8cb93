/*
 * Reduces FILE and INDX records to small objects that keep the sector a record was found at and
 * the few values later steps need, such as its cluster runs, sizes, parent or times. Parsers that
 * take a raw buffer wrap it in a CNTFSFileRecord view and work on that; others take a view the
 * caller already holds. No boot sector is consulted: where a cluster size is needed, it is derived
 * from the record's own attributes. A failed parse may leave an object partly filled, so its
 * fields count only after success. The stored forms are read back in exactly the order they were
 * written.
 */
#include "ntfs/ntfs_record_infos.h"

#include <algorithm>

#include "filetree/cluster_size_byte.h"
#include "filetree/rs_data.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_runs.h"

namespace {
constexpr int kNTFSFixupSector = 512;
}  // namespace

std::unique_ptr<NTFSIndexRecordInfo> NTFSIndexRecordInfo::Make(const BYTE* record, int length, uint64_t sector) {
  const uint64_t parent = GetFirstIndexEntryParent(record, length);
  // Must come before the mask, which would turn the "no entry" value into an ordinary-looking
  // 0xFFFFFFFF.
  if (parent == UINT64_MAX) return nullptr;
  // An NTFS file reference carries a sequence number in its top 16 bits; cutting it off lets the
  // root be recognised whatever its sequence: 0x0005000000000005 gives 5.
  const uint64_t directory = parent & 0xFFFFFFFFull;
  if (directory == kNTFSRootDirectoryRecord) return nullptr;
  auto info = std::make_unique<NTFSIndexRecordInfo>();
  info->u64Sector = sector;
  info->u64VCN = GetIndexRecordVCN(record);
  info->u64LogSequenceNumber = GetIndexRecordLSN(record);
  info->u64DirectoryRecord = directory;
  return info;
}

// --- NTFSFolderRecordInfo ---

bool NTFSFolderRecordInfo::Parse(BYTE* record, int length, uint64_t sector) {
  CNTFSFileRecord view(record, length, false);
  if (!view.IsValid() || view.IsExtension()) return false;
  // The parent named in the index root comes first; the record's own number, further down, only
  // fills in when this leaves UINT64_MAX.
  if (const BYTE* root = view.FindAttribute(kNTFSAttrIndexRoot, 0)) m_u64DirectoryRecord = GetIndexRootParent(root);

  const BYTE* allocation = view.FindAttribute(kNTFSAttrIndexAllocation, 0);
  // The length is tested as a signed number before the attribute is looked at further, so 0 or a
  // value with the top bit set ends the parse here.
  if (!allocation || static_cast<int32_t>(GetAttributeLength(allocation)) <= 0 || IsAttributeResident(allocation) ||
      !IsNTFSAttributeValid(allocation, GetAttributeLength(allocation)))
    return false;
  if (!LoadNTFSRunsFromMappingPairs(m_IndexRuns, GetMappingPairs(allocation), GetMappingPairsLength(allocation)))
    return false;
  m_dwSectorsPerCluster = GetAttributeSectorsPerCluster(allocation);
  if (m_dwSectorsPerCluster == 0) return false;

  m_u64RecordSector = sector;
  m_u64LogSequenceNumber = view.GetLogSequenceNumber();
  if (view.HasRecordNumberField()) {
    m_dwHasRecordNumber = 1;
    m_dwRecordNumber = view.GetRecordNumberField();
    // Entries of a directory's index name that directory as their parent, so its own record number
    // is an equal substitute.
    if (m_u64DirectoryRecord == UINT64_MAX) m_u64DirectoryRecord = m_dwRecordNumber;
  }
  return m_u64DirectoryRecord != kNTFSRootDirectoryRecord && m_u64DirectoryRecord != UINT64_MAX;
}

uint64_t NTFSFolderRecordInfo::VcnToLcn(uint64_t vcn) const { return NTFSRunVcnToLcn(m_IndexRuns, vcn); }

// --- CNTFSMetafileRecordInfo ---

bool CNTFSMetafileRecordInfo::Store(const CNTFSFileRecord& view, uint64_t sector) {
  if (!view.IsValid()) return false;
  m_Runs.DeleteAllRuns();
  // The old runs are already gone when this fails, while sector and sequence number change only on
  // success.
  if (!CollectDataRuns(view, m_Runs, false, nullptr) || m_Runs.empty()) return false;
  m_u64RecordSector = sector;
  m_u64LogSequenceNumber = view.GetLogSequenceNumber();
  return true;
}

// Leaves the cluster size untouched, which is 0 in a fresh object; only the routes through
// ParseView set it.
bool CNTFSMetafileRecordInfo::ParseFileRecord(BYTE* record, int length, uint64_t sector) {
  CNTFSFileRecord view(record, length, false);
  return Store(view, sector);
}

bool CNTFSMetafileRecordInfo::ParseWithGeometry(BYTE* record, int length, uint64_t sector) {
  CNTFSFileRecord view(record, length, false);
  return ParseView(view, sector);
}

bool CNTFSMetafileRecordInfo::ParseView(const CNTFSFileRecord& view, uint64_t sector) {
  if (!DeriveSectorsPerCluster(view, &m_bySectorsPerCluster) || m_bySectorsPerCluster == 0) return false;
  return Store(view, sector);
}

uint64_t CNTFSMetafileRecordInfo::GetFirstLCN() const { return NTFSRunVcnToLcn(m_Runs, 0); }

// --- NTFSMFTFileInfo ---

void NTFSMFTFileInfo::CopyRuns(NTFSRunList& to) const { CopyNTFSRuns(m_Runs, to); }

uint64_t NTFSMFTFileInfo::GetFirstLCN() const { return NTFSRunVcnToLcn(m_Runs, 0); }

// The cluster size is kept as 32 bits in memory but goes through a one-byte form here, which
// LoadFromStream must undo with the matching function.
void NTFSMFTFileInfo::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, m_u64RecordSector);
  rs::WriteU8(*writer, m_bySectorsPerFileRecord);
  rs::WriteU8(*writer, SectorsPerClusterByte(m_bySectorsPerCluster));
  SaveNTFSRunList(m_Runs, writer);
}

void NTFSMFTFileInfo::LoadFromStream(IRSData* reader) {
  m_u64RecordSector = rs::ReadU64(*reader);
  m_bySectorsPerFileRecord = rs::ReadU8(*reader);
  m_bySectorsPerCluster = SectorsPerClusterFromByte(rs::ReadU8(*reader));
  m_Runs.DeleteAllRuns();
  LoadNTFSRunList(m_Runs, reader);
}

namespace {

// The cluster size a non-resident attribute of one piece gives: its allocated size is a
// whole number of the clusters its runs hold. 0 when it gives none.
uint32_t SectorsPerClusterOfAllocation(const BYTE* attr) {
  // Only the piece that starts at VCN 0 carries the attribute's allocated size, so a later piece
  // can't be used.
  if (!attr || IsAttributeResident(attr) || GetStartingVCN(attr) != 0) return 0;
  const int64_t clusters = GetAttributeRunClusters(attr);
  const uint64_t allocated = GetAllocatedSize(attr);
  // With 8 clusters and 32,768 bytes allocated, 32,768 / (8 * 512) gives 8 sectors per cluster. If
  // the runs held just 3 of the clusters, 32,768 would not divide by 1,536 and the answer is 0.
  if (clusters <= 0 || allocated == 0 || allocated % (static_cast<uint64_t>(clusters) * kNTFSFixupSector) != 0) return 0;
  const uint64_t spc = allocated / (static_cast<uint64_t>(clusters) * kNTFSFixupSector);
  // The quotient is at least 1 here, and the bit test keeps powers of two: 8 & 7 is 0, but 6 & 5
  // is 4 and is refused.
  return spc <= kMaxSectorsPerCluster && (spc & (spc - 1)) == 0 ? static_cast<uint32_t>(spc) : 0;
}

}  // namespace

std::unique_ptr<NTFSMFTFileInfo> MakeMFTFileInfo(const CNTFSFileRecord& view, uint64_t sector) {
  constexpr uint32_t kBitmapAttribute = 0xB0;
  uint32_t spc = 0;
  // Once its runs go on in extension records, the record's own piece of $DATA holds fewer
  // clusters than the data size says: the cluster size is read from its $BITMAP instead.
  if (view.IsValid() && view.FindAttribute(kNTFSAttrAttributeList, 0))
    spc = SectorsPerClusterOfAllocation(view.FindAttribute(kBitmapAttribute, 0));
  // Also reached when the $BITMAP gave 0, so an attribute list alone doesn't rule a record out.
  if (spc == 0 && (!DeriveSectorsPerCluster(view, &spc) || spc == 0)) return nullptr;
  auto info = std::make_unique<NTFSMFTFileInfo>();
  info->SetSectorsPerCluster(spc);
  uint64_t dataSize = 0;
  if (!CollectDataRuns(view, info->GetRuns(), false, &dataSize)) return nullptr;
  // A size of 0 is stored as UINT64_MAX, meaning unknown.
  info->SetDataSize(dataSize);
  info->SetRecordSector(sector);
  // The record's own size is that of every record of its MFT.
  if (view.GetLength() >= 2 * kNTFSFixupSector)
    info->SetSectorsPerFileRecord(static_cast<uint8_t>(view.GetLength() / kNTFSFixupSector));
  // An MFT that starts in a hole is not an MFT anyone can read.
  const uint64_t first = info->GetFirstLCN();
  // Run offsets are signed deltas, so a damaged list can lead below cluster 0; the signed compare
  // catches that.
  if (info->GetRuns().empty() || first == kNTFSNoCluster || static_cast<int64_t>(first) < 0) return nullptr;
  return info;
}

// --- NTFSBitmapFileInfo ---

bool NTFSBitmapFileInfo::Parse(const CNTFSFileRecord& view, uint64_t sector) {
  if (!view.IsValid()) return false;
  // The runs serve only to prove that the file holds clusters and are then dropped. The members
  // are set after the last check, so a failure leaves them as they were.
  NTFSRunList runs;
  uint64_t dataSize = 0;
  if (!CollectDataRuns(view, runs, true, &dataSize)) return false;
  if (dataSize == 0 || GetNTFSRunTotalClusters(runs) == 0) return false;
  m_u64DataSize = dataSize;
  m_u64RecordSector = sector;
  return true;
}

// --- NTFSFileRecordExtent ---

namespace {
// Splits the stored 64-bit word: the low 56 bits hold the count, the top byte the record size.
constexpr int kExtentSizeShift = 56;
constexpr uint64_t kExtentCountMask = (uint64_t{1} << kExtentSizeShift) - 1;
}  // namespace

bool NTFSFileRecordExtent::TryExtend(uint64_t sector, uint8_t sectorsPerRecord) {
  // The member size is never 0, as both the constructor and the load replace 0, so this compare
  // also keeps a 0 argument from reaching the division below.
  if (sectorsPerRecord != m_bySectorsPerRecord || m_u64Count >= kExtentCountMask) return false;
  // Keeps first + size * count from wrapping around, which could make a low sector look like the
  // next one.
  if (m_u64Count > (UINT64_MAX - m_u64First) / sectorsPerRecord) return false;
  // From sector 100 with 3 records of 2 sectors, only 106 fits; a repeated 104 or a gap is
  // refused, and the extent stays unchanged.
  if (sector != m_u64First + uint64_t{sectorsPerRecord} * m_u64Count) return false;
  ++m_u64Count;
  return true;
}

void NTFSFileRecordExtent::SaveToStream(IRSData* writer) const {
  rs::WriteU64(*writer, m_u64First);
  // Three records of 8 sectors are stored as 0x0800000000000003, three of 2 sectors as plain 3.
  const uint64_t size = m_bySectorsPerRecord == kDefaultSectorsPerRecord ? 0 : m_bySectorsPerRecord;
  rs::WriteU64(*writer, (m_u64Count & kExtentCountMask) | size << kExtentSizeShift);
}

void NTFSFileRecordExtent::LoadFromStream(IRSData* reader) {
  m_u64First = rs::ReadU64(*reader);
  const uint64_t stored = rs::ReadU64(*reader);
  m_u64Count = stored & kExtentCountMask;
  const auto size = static_cast<uint8_t>(stored >> kExtentSizeShift);
  m_bySectorsPerRecord = size == 0 ? kDefaultSectorsPerRecord : size;
}

// --- NTFSFileRecordInfo ---

uint64_t RecordWrittenAt(const CNTFSFileRecord& view) {
  const BYTE* si = view.IsValid() ? view.FindAttribute(kNTFSAttrStandardInformation, 0) : nullptr;
  // The value must be resident and lie inside the attribute before the time getters may read it.
  if (!si || !IsAttributeResident(si) || !IsResidentValueInside(si)) return 0;
  return std::max({GetSICreationTime(si), GetSIModificationTime(si), GetSIRecordChangeTime(si), GetSIAccessTime(si)});
}

bool NTFSFileRecordInfo::ParseFromBuffer(BYTE* record, int length, uint64_t sector) {
  CNTFSFileRecord view(record, length, false);
  return ParseFromView(view, sector);
}

bool NTFSFileRecordInfo::ParseFromView(const CNTFSFileRecord& view, uint64_t sector) {
  if (!view.IsValid()) return false;
  m_dwIsDirectory = view.IsDirectory() ? 1 : 0;
  if (view.HasRecordNumberField()) m_u64RecordNumber = view.GetRecordNumberField();
  // Clears the parent of an earlier parse, so a record without names ends with none.
  m_u64ParentRecord = kNTFSNoRecord;
  // The folder of the name the file is shown by (see GetFNPreference), as far as the
  // base record holds its names; the properties, read through the extension records
  // too, have the last word.
  int chosen = -1;
  for (int index = 0;; ++index) {
    const BYTE* fn = view.FindAttribute(kNTFSAttrFileName, index);
    if (!fn) break;
    const int preference = GetFNPreference(fn);
    // The lowest preference wins and a tie keeps the earlier name: with 2, 1, 1 the second name
    // gives the parent. A 0 ends the search at once.
    if (chosen >= 0 && preference >= chosen) continue;
    chosen = preference;
    m_u64ParentRecord = GetFNParentReference(fn);
    if (preference == 0) break;
  }
  m_u64WrittenAt = RecordWrittenAt(view);
  m_u64RecordSector = sector;
  return true;
}
