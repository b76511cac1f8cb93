/*
 * Reads a whole disk through a raw file reader behind a bad-sector register, and answers questions
 * about its hardware from sysfs. Open settles the path and the sysfs name, either given at
 * construction or looked up by drive number, and the later queries rely on both. A read that
 * starts at sector 0 also leaves a copy of that sector behind under a lock, which
 * GetFirstSectorAsRead hands out until Close discards it.
 */
#include "devices/disk_device.h"

#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/endian.h"
#include "platform/raw_file.h"

const char* BusTypeName(DWORD busType) {
  switch (busType) {
    case 1: return "SCSI Disk Device";
    case 2: return "ATAPI Bus";
    case 3: return "ATA Bus";
    case 4: return "1394 Disk Device";
    case 5: return "SSA Disk Device";
    case 6: return "FIBER Disk Device";
    case 7: return "USB Device";
    case 8: return "RAID Disk Device";
    default: return "";
  }
}

char* TrimDeviceText(char* text) {
  size_t n = std::strlen(text);
  // The scan runs from the end, so the last cut made is the leftmost: in "AB   C" the spaces at 4
  // and then 3 become terminators, which leaves "AB " with one space.
  for (size_t i = n; i >= 1; --i)
    if (text[i] == ' ' && text[i - 1] == ' ') text[i] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (text[i] != ' ') return text + i;
  return text;
}

namespace {

// Trims a sysfs text into a fixed field, cut so that no UTF-8 sequence is split.
void StoreDeviceText(char (&field)[DiskDeviceProperties::kTextSize], const std::string& text) {
  // Trimming writes into its text, so it gets a copy, and both views below point into that copy.
  std::string copy = text;
  std::string_view trimmed = TrimDeviceText(copy.data());
  std::string_view cut = CutUtf8(trimmed, DiskDeviceProperties::kTextSize - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}

}  // namespace

CDiskDevice::CDiskDevice(int driveNumber, std::string sysRoot)
    : m_iDriveNumber(driveNumber), m_strSysRoot(std::move(sysRoot)) {
  Open();
}

CDiskDevice::CDiskDevice(int driveNumber, platform::PhysicalDrive drive, std::string sysRoot)
    : m_iDriveNumber(driveNumber),
      m_strSysRoot(std::move(sysRoot)),
      m_bDriveGiven(true),
      m_strPath(std::move(drive.path)),
      m_strSysfsName(std::move(drive.sysfsName)) {
  Open();
}

BOOL CDiskDevice::Open() {
  if (m_iDriveNumber < 0) return FALSE;
  // Closing first also forgets the remembered sector 0, so a reopened disk answers kNotRead until
  // a read asks for it again. The bad-sector register is not reset here.
  Close();
  if (!m_bDriveGiven) {
    auto drive = platform::FindPhysicalDrive(m_iDriveNumber, m_strSysRoot);
    if (!drive) return FALSE;
    m_strPath = drive->path;
    m_strSysfsName = drive->sysfsName;
  }
  return m_reader.Open(m_strPath) ? TRUE : FALSE;
}

BOOL CDiskDevice::Close() {
  m_reader.Close();
  std::lock_guard<std::mutex> lock(m_firstSectorLock);
  m_eFirstSector = FirstSector::kNotRead;
  return TRUE;
}

BOOL CDiskDevice::IsKnownUnreadable(uint64_t first, uint64_t count) { return m_badSectors.HoldsBadSector(first, count); }

BOOL CDiskDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  const BOOL read = m_badSectors.ReadSectors(&m_reader, buffer, first, count, GetIgnoreBadSectors());
  // A read given up on, or one of a disk that is not there, says nothing of what sector 0 holds.
  if (first == 0 && count > 0 && m_reader.IsOpen() && m_reader.GetSectorCount() > 0 && !platform::ReadCancelled()) {
    // The result in `read` speaks for the whole request, not for sector 0: a read of sectors 0 to
    // 7 that lost only sector 5 still delivered the first one. So the register is asked about
    // sector 0 alone.
    const bool lost = m_badSectors.HoldsBadSector(0, 1) != FALSE;
    std::lock_guard<std::mutex> lock(m_firstSectorLock);
    m_eFirstSector = lost ? FirstSector::kUnreadable : FirstSector::kRead;
    if (!lost) std::memcpy(m_firstSector.data(), buffer, kSectorSize);
  }
  return read;
}

CDiskDevice::FirstSector CDiskDevice::GetFirstSectorAsRead(uint8_t out[kSectorSize]) {
  std::lock_guard<std::mutex> lock(m_firstSectorLock);
  if (m_eFirstSector == FirstSector::kRead) std::memcpy(out, m_firstSector.data(), kSectorSize);
  return m_eFirstSector;
}

std::string CDiskDevice::GetBackingPath() const {
  if (!m_reader.IsOpen() || m_strPath.empty()) return {};
  if (!m_strSysfsName.empty()) return platform::QueryBackingFile(m_strSysfsName, m_strSysRoot);
  // Without a sysfs name the path itself is the file. It is made absolute and tidied as text only,
  // with symbolic links left unresolved, and returned as it stands if that fails.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(m_strPath, error);
  return error ? m_strPath : absolute.lexically_normal().string();
}

uint64_t CDiskDevice::GetSectorCount() { return m_reader.IsOpen() ? m_reader.GetSectorCount() : 0; }

int CDiskDevice::GetDriveNumber() const {
  return m_iDriveNumber >= 0 ? m_iDriveNumber : -1;
}

DWORD CDiskDevice::GetLogicalSectorSize() { return platform::QueryLogicalSectorSize(m_reader.File()); }

unsigned CDiskDevice::GetTracksPerCylinder() { return platform::QueryHeads(m_reader.File()); }

BOOL CDiskDevice::GetDriveGeometry(platform::DISK_GEOMETRY* out) {
  if (!m_reader.IsOpen()) return FALSE;
  DWORD media = platform::QueryMediaType(m_strPath, m_strSysfsName, m_strSysRoot);
  *out = platform::MakeGeometry(m_reader.File(), m_reader.GetSectorCount() * 512, media);
  return TRUE;
}

int CDiskDevice::GetDiskSignature() {
  uint8_t sector[kSectorSize];
  // Going through this device's own ReadSectors means that asking for the signature also refreshes
  // the remembered sector 0.
  if (!ReadSectors(sector, 0, 1)) return -1;
  // The value is little-endian: bytes 78 56 34 12 give 0x12345678.
  return static_cast<int>(platform::LoadLE32(sector + 440));
}

BOOL CDiskDevice::GetDriveLayout(std::vector<platform::DriveLayoutEntry>* out) {
  out->clear();
  if (!m_reader.IsOpen()) return FALSE;
  return platform::QueryDriveLayout(m_strSysfsName, out, m_strSysRoot) ? TRUE : FALSE;
}

BOOL CDiskDevice::GetDeviceProperties(DiskDeviceProperties* out) {
  // Cleared before the first check, so a failed lookup or query leaves zeros and not the caller's
  // old contents.
  std::memset(out, 0, sizeof(*out));
  if (m_iDriveNumber < 0) return FALSE;
  std::string sysfsName = m_strSysfsName;
  // A drive known only by its number is looked up anew, which is why this works on a closed
  // device; the name found serves this call and is not stored.
  if (!m_bDriveGiven) {
    auto drive = platform::FindPhysicalDrive(m_iDriveNumber, m_strSysRoot);
    if (!drive) return FALSE;
    sysfsName = drive->sysfsName;
  }
  platform::HardwareDescription hw;
  if (!platform::QueryHardwareDescription(sysfsName, &hw, m_strSysRoot)) return FALSE;
  out->dwBusType = hw.busType;
  std::strcpy(out->szBusTypeName, BusTypeName(hw.busType));
  StoreDeviceText(out->szProduct, hw.product);
  StoreDeviceText(out->szRevision, hw.revision);
  StoreDeviceText(out->szVendor, hw.vendor);
  StoreDeviceText(out->szSerialNumber, hw.serial);
  return TRUE;
}
