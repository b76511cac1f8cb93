#include "ntfs/ntfs_volume_probe.h"

#include <memory>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "platform/endian.h"

namespace {

constexpr size_t kMaxLabelBytes = 80;
constexpr uint64_t kVolumeRecordNumber = 3;

bool IsRecordSize(int bytes) { return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0; }

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE bytes to UTF-8; a lone surrogate becomes '_' so that no character is lost
// silently and the text stays valid.
std::string Utf16LeToUtf8(const BYTE* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = platform::LoadLE16(p + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = platform::LoadLE16(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = '_';
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

bool ReadVolumeRecordLabel(BYTE* record, int length, std::string* label) {
  label->clear();
  CNTFSFileRecord view(record, length, false);
  if (!view.IsValid() || !IsNamedMetafileRecord(view, u"$Volume")) return false;
  const BYTE* attr = view.FindAttribute(kNTFSAttrVolumeName, 0);
  if (attr == nullptr || !IsAttributeResident(attr) || !IsResidentValueInside(attr)) return true;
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
  if (!dbr.SetDBR(sector)) return;
  m_iFileSystemType = FS_NTFS;
  m_u64SectorCount = dbr.GetTotalSectors();
  CNTFSVolumeLabelReader reader;
  reader.SetDevice(device);
  std::string label;
  reader.ReadVolumeLabel(startSector, dbr, &label);
  SetLabel(label);
}
