/*
 * Recognises an NTFS boot sector and fetches the volume's label. The CNtfsVolumeAnalyze
 * constructor reads one sector, lets CNTFSDBR check it and passes the decoded geometry to
 * CNTFSVolumeLabelReader, which locates the $Volume record and has ReadVolumeRecordLabel extract
 * the name. A label that cannot be read does not undo the recognition: the label is then empty.
 */
#include "ntfs/ntfs_volume_probe.h"

#include <memory>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "platform/endian.h"
#include "platform/utf.h"

namespace {

constexpr size_t kMaxLabelBytes = 80;
constexpr uint64_t kVolumeRecordNumber = 3;

// A power of two has one bit set, so the mask test gives 0: 1024 passes, while 1536 & 1535 is 1024
// and fails.
bool IsRecordSize(int bytes) { return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0; }

// UTF-16LE bytes as the program's UTF-8.
std::string Utf16LeToUtf8(const BYTE* p, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(platform::LoadLE16(p + 2 * i));
  return platform::Utf16ToUtf8(text);
}

}  // namespace

bool ReadVolumeRecordLabel(BYTE* record, int length, std::string* label) {
  label->clear();
  CNTFSFileRecord view(record, length, false);
  if (!view.IsValid() || !IsNamedMetafileRecord(view, u"$Volume")) return false;
  const BYTE* attr = view.FindAttribute(kNTFSAttrVolumeName, 0);
  if (attr == nullptr || !IsAttributeResident(attr) || !IsResidentValueInside(attr)) return true;
  // The length is in bytes; halving it to UTF-16 units drops an odd last byte.
  const uint32_t bytes = GetResidentValueLength(attr);
  *label = std::string(CutUtf8(Utf16LeToUtf8(attr + GetResidentValueOffset(attr), bytes / 2), kMaxLabelBytes));
  return true;
}

bool CNTFSVolumeLabelReader::ReadVolumeLabel(uint64_t volumeStart, const CNTFSDBR& dbr, std::string* label) {
  label->clear();
  const int recordBytes = dbr.GetBytesPerFileRecord();
  const uint64_t spc = dbr.GetSectorsPerCluster();
  if (m_pDevice == nullptr || spc == 0 || !IsRecordSize(recordBytes)) return false;
  const uint64_t sectorsPerRecord = static_cast<uint64_t>(recordBytes) / kSectorSize;
  const uint64_t mftCluster = dbr.GetMFTCluster();
  // The sector number must not wrap: a damaged MFT cluster field points nowhere.
  uint64_t sector = 0;
  // Sector = MFT cluster * sectors per cluster + volume start + 3 records. Cluster 786432 with 8
  // sectors each, a start of 2048 and two-sector records give 6291456 + 2048 + 6 = 6293510.
  if (__builtin_mul_overflow(mftCluster, spc, &sector) || __builtin_add_overflow(sector, volumeStart, &sector) ||
      __builtin_add_overflow(sector, kVolumeRecordNumber * sectorsPerRecord, &sector))
    return false;
  auto buffer = std::make_unique<BYTE[]>(static_cast<size_t>(recordBytes));
  if (!m_pDevice->ReadSectors(buffer.get(), sector, sectorsPerRecord)) return false;
  ReadVolumeRecordLabel(buffer.get(), recordBytes, label);
  return true;
}

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t startSector) {
  if (device == nullptr) return;
  BYTE sector[kSectorSize];
  if (!device->ReadSectors(sector, startSector, 1)) return;
  CNTFSDBR dbr;
  if (!dbr.SetDBRIn512ByteSectors(sector)) return;
  m_iFileSystemType = FS_NTFS;
  m_u64SectorCount = dbr.GetTotalSectors();
  CNTFSVolumeLabelReader reader;
  reader.SetDevice(device);
  std::string label;
  reader.ReadVolumeLabel(startSector, dbr, &label);
  SetLabel(label);
}
