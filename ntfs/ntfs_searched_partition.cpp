/*
 * Carries a found NTFS volume and the scan's two record lists to and from saved state, and turns
 * the volume's fields into property rows. The streams hold bare values without tags or field
 * names, so each load function must read exactly what its save counterpart wrote, in the same
 * order and widths. A volume's stream starts with the base class's fields, and loading ends by
 * repairing a sector count that was too large to store. The lists carry a leading count, which is
 * tested against the bytes left in the section before any entry is read.
 */
#include "ntfs/ntfs_searched_partition.h"

#include <limits>

#include "devices/storage_device.h"
#include "filetree/property_rows.h"
#include "filetree/rs_data.h"

namespace {

// Sector, two size bytes and an empty run list.
constexpr uint64_t kMinStoredMFTInfo = 8 + 1 + 1 + 8;
// Must follow what NTFSFileRecordExtent writes: a figure above the true size would make CheckCount
// refuse sound lists, while one below it only weakens the check.
constexpr uint64_t kStoredExtent = 16;

// Dividing the remaining bytes avoids the overflow that count * entryBytes could hit with a
// damaged count. With 100 bytes left and 18-byte entries, 100 / 18 gives 5, so a count of 6
// throws. For entries of varying length the minimum size is passed, so a count that gets through
// can still run out of data later.
void CheckCount(uint64_t count, uint64_t entryBytes, IRSData* reader) {
  if (count > reader->GetSectionRemaining() / entryBytes) throw CRSException(CRSException::kDataMissing);
}

}  // namespace

// AppendPropertyRows joins the result to a std::string without a null test, so each single bit up
// to kNTFSFromFilesAnalysis needs a case here.
const char* GetNTFSEvidenceFlagCaption(uint32_t bit) {
  switch (bit) {
    case kNTFSFromFirstBootRecord: return "From first boot record";
    case kNTFSFromLastBootRecord: return "From last boot record";
    case kNTFSFromMFTPair: return "From mft files pair";
    case kNTFSFromSingleMFT: return "From single $mft";
    case kNTFSFromMFTMirr: return "From $mftMirr";
    case kNTFSFromIndexFolder: return "From index/folder comparision";
    case kNTFSFromFirstRestartPage: return "From First RSTR";
    case kNTFSFromSecondRestartPage: return "From Second RSTR";
    case kNTFSFromFilesAnalysis: return "From files analysis";
    default: return nullptr;
  }
}

// The NTFS part takes 8 + 4 * 4 + 9 * 8 = 96 bytes, the figure kStoredSize adds to the base size;
// a new field has to change that constant, this method and LoadFromStream together.
void CSearchedNTFSPartitionInfo::SaveToStream(IRSData* writer) {
  CSearchedPartitionInfo::SaveToStream(writer);
  rs::WriteU64(*writer, i64SerialNumber);
  rs::WriteU32(*writer, dwSectorsPerFileRecord);
  rs::WriteU32(*writer, dwFlags);
  rs::WriteU32(*writer, dwUseMFT);
  rs::WriteU32(*writer, dwProcessFilesFromMFTOnly);
  for (uint64_t v : {i64TotalClusters, i64LogFileMatch, i64AttrDefMatch, i64UpcaseMatch, i64MFTSector,
                     i64LogFileSector, i64AttrDefSector, i64UpcaseSector, i64SectorsCountFromSystemFiles})
    rs::WriteU64(*writer, v);
}

void CSearchedNTFSPartitionInfo::LoadFromStream(IRSData* reader) {
  CSearchedPartitionInfo::LoadFromStream(reader);
  i64SerialNumber = rs::ReadU64(*reader);
  dwSectorsPerFileRecord = rs::ReadU32(*reader);
  dwFlags = rs::ReadU32(*reader);
  dwUseMFT = rs::ReadU32(*reader);
  dwProcessFilesFromMFTOnly = rs::ReadU32(*reader);
  for (uint64_t* v : {&i64TotalClusters, &i64LogFileMatch, &i64AttrDefMatch, &i64UpcaseMatch, &i64MFTSector,
                      &i64LogFileSector, &i64AttrDefSector, &i64UpcaseSector, &i64SectorsCountFromSystemFiles})
    *v = rs::ReadU64(*reader);

  // The stored count saturates at 32 bits; the cluster count still knows the true size.
  constexpr uint64_t kStoredMax = std::numeric_limits<uint32_t>::max();
  // The division keeps the product below from overflowing 64 bits, and an unknown cluster count is
  // left out because it is no size at all.
  if (dwSectorsCount == kStoredMax && i64TotalClusters != kUnknown && bySectorsPerCluster != 0 &&
      i64TotalClusters <= UINT64_MAX / bySectorsPerCluster) {
    // For example, 600,000,000 clusters of 8 sectors give 4,800,000,000, above the 4,294,967,295
    // that was stored, and replace it. A smaller product contradicts a saturated count, so the
    // stored value stays.
    const uint64_t sectors = i64TotalClusters * bySectorsPerCluster;
    if (sectors > kStoredMax) dwSectorsCount = sectors;
  }
}

void SaveMFTList(const NTFSMFTFileInfoList& list, IRSData* writer) {
  rs::WriteU64(*writer, list.size());
  // Entries are dereferenced untested, so the list must hold no null pointers.
  for (const auto& info : list) info->SaveToStream(writer);
}

void SaveExtentList(const NTFSFileRecordExtentList& list, IRSData* writer) {
  rs::WriteU64(*writer, list.size());
  for (const NTFSFileRecordExtent& extent : list) extent.SaveToStream(writer);
}

void LoadMFTList(NTFSMFTFileInfoList& list, IRSData* reader) {
  const uint64_t count = rs::ReadU64(*reader);
  CheckCount(count, kMinStoredMFTInfo, reader);
  for (uint64_t i = 0; i < count; ++i) {
    auto info = std::make_unique<NTFSMFTFileInfo>();
    info->LoadFromStream(reader);
    // Added only once fully read, so a throw while loading leaves no half-filled entry in the
    // list.
    list.push_back(std::move(info));
  }
}

void LoadExtentList(NTFSFileRecordExtentList& list, IRSData* reader) {
  const uint64_t count = rs::ReadU64(*reader);
  CheckCount(count, kStoredExtent, reader);
  for (uint64_t i = 0; i < count; ++i) {
    NTFSFileRecordExtent extent;
    extent.LoadFromStream(reader);
    list.push_back(extent);
  }
}

namespace {

// A field the scan did not find holds all bits set; it is shown as the signed -1 it
// always read as.
PropertyText Signed(uint64_t v) { return DecimalValue(static_cast<int64_t>(v)); }

}  // namespace

void CSearchedNTFSPartitionInfo::AppendPropertyRows(CPropertyRows& rows) const {
  if (dwFileSystemType != FS_NTFS) {
    CSearchedPartitionInfo::AppendPropertyRows(rows);
    return;
  }
  // Doubling the bit from 1 to 256 gives nine rows, shown whether or not the evidence was found.
  // The loop relies on kNTFSFromFilesAnalysis being the highest flag: one added above it would get
  // no row until the bound moves.
  for (uint32_t bit = 1; bit <= kNTFSFromFilesAnalysis; bit <<= 1)
    rows.AddLiteral(std::string("  ") + GetNTFSEvidenceFlagCaption(bit), YesDashValue(dwFlags & bit));
  rows.AddLiteral("partition sectors count", DecimalValue(GetSectorCount()));
  rows.AddLiteral("data area start sector", DecimalValue(i64DataAreaStartSector));
  rows.AddLiteral("sectors per cluster", DecimalValue(uint32_t{bySectorsPerCluster}));
  rows.AddLiteral("Total Clusters", Signed(i64TotalClusters));
  rows.AddLiteral("Use$MFT", YesNoValue(dwUseMFT != 0));
  rows.AddLiteral("ProcessFilesfrom$MFTonly", YesNoValue(dwProcessFilesFromMFTOnly != 0));
  rows.AddLiteral("Folders match", Signed(i64FoldersMatch));
  rows.AddLiteral("Files match", Signed(i64FilesMatch));
  rows.AddLiteral("Sectors per $mft file record", DecimalValue(GetSectorsPerFileRecord()));
  rows.AddLiteral("$LogFileMatch", Signed(i64LogFileMatch));
  rows.AddLiteral("$AttrDefMatch", Signed(i64AttrDefMatch));
  rows.AddLiteral("$UpcaseMatch", Signed(i64UpcaseMatch));
  rows.AddLiteral("$MFTSector", Signed(i64MFTSector));
  rows.AddLiteral("$LogFileSector", Signed(i64LogFileSector));
  rows.AddLiteral("$AttrDefSector", Signed(i64AttrDefSector));
  rows.AddLiteral("$UpcaseSector", Signed(i64UpcaseSector));
  rows.AddLiteral("SectorsCountfromSystemFiles", Signed(i64SectorsCountFromSystemFiles));
}
