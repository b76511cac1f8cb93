/*
 * Turns a drive letter into a byte window of a device or image and serves sector reads from it.
 * Open finds the window and points the reader at it; reads then pass through the bad-sector
 * register, whose findings answer the later questions about unreadable sectors.
 */
#include "devices/volume_device.h"

#include <utility>

#include <sys/statvfs.h>

#include "platform/drive_letters.h"

CVolumeDevice::CVolumeDevice(char driveLetter, std::string sysRoot)
    : m_cDriveLetter(driveLetter), m_strSysRoot(std::move(sysRoot)) {
  Open();
}

BOOL CVolumeDevice::Open() {
  char upper = m_cDriveLetter;
  if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 'a' + 'A');
  if (upper < 'A' || upper > 'Z') return FALSE;
  // Closed before the lookup, so a letter the table no longer names leaves the device closed
  // instead of still reading the earlier volume.
  Close();
  auto volume = platform::FindLetteredVolume(upper, m_strSysRoot);
  if (!volume) return FALSE;
  // Both names outlast Close, which is why their users check the reader first.
  m_strPath = volume->path;
  m_strSysfsName = volume->sysfsName;
  return m_reader.Open(volume->path, volume->offset, volume->length) ? TRUE : FALSE;
}

BOOL CVolumeDevice::Close() {
  m_reader.Close();
  return TRUE;
}

BOOL CVolumeDevice::IsKnownUnreadable(uint64_t first, uint64_t count) {
  return m_badSectors.HoldsBadSector(first, count);
}

std::optional<uint64_t> CVolumeDevice::StoppedAnsweringAt() {
  std::optional<uint64_t> at = m_badSectors.StoppedAnsweringAt();
  if (!at) return at;
  char upper = m_cDriveLetter;
  if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 'a' + 'A');
  // The register counts from the volume's start: with 512-byte sectors, sector 10 of a volume at
  // byte 1,048,576 becomes 2048 + 10 = 2058.
  if (auto volume = platform::FindLetteredVolume(upper, m_strSysRoot)) *at += volume->offset / kSectorSize;
  return at;
}

BOOL CVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  return m_badSectors.ReadSectors(&m_reader, buffer, first, count, GetIgnoreBadSectors());
}

uint64_t CVolumeDevice::GetSectorCount() { return m_reader.IsOpen() ? m_reader.GetSectorCount() : 0; }

int CVolumeDevice::GetMediaType() {
  if (!m_reader.IsOpen()) return 0;
  return static_cast<int>(platform::QueryMediaType(m_strPath, m_strSysfsName, m_strSysRoot));
}

BOOL CVolumeDevice::IsAccessible() {
  if (!m_reader.IsOpen()) return FALSE;
  std::string mountPoint = platform::FindMountPoint(m_strPath);
  if (!mountPoint.empty()) {
    struct statvfs st {};
    return ::statvfs(mountPoint.c_str(), &st) == 0 ? TRUE : FALSE;
  }
  uint8_t sector[kSectorSize];
  // Bypasses the register, so a failed probe records no bad sector.
  return m_reader.GetSectorCount() > 0 && m_reader.ReadAt(sector, kSectorSize, 0) == kSectorSize ? TRUE : FALSE;
}
