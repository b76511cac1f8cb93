/*
 * Serves sectors from a file opened by path, sending each read through the device's own bad-sector
 * register, and holds the overflow-checked conversion of sector ranges to byte ranges.
 */
#include "devices/image_file_device.h"

#include <cstdint>
#include <limits>

bool SectorRangeToBytes(uint64_t first, uint64_t count, uint64_t* offset, size_t* length) {
  // The largest sector number whose byte offset fits in 64 bits, 2^55 - 1. The outputs are written
  // only once both products are known to fit.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() / kSectorSize;
  if (first > kMax || count > kMax || count * kSectorSize > std::numeric_limits<size_t>::max()) return false;
  *offset = first * kSectorSize;
  *length = static_cast<size_t>(count * kSectorSize);
  return true;
}

CImageFileDevice::CImageFileDevice(const char* path) {
  if (path == nullptr) return;
  m_strPath = path;
  Open();
}

BOOL CImageFileDevice::Open() {
  // The path stays empty when the constructor was given null, so opening again fails here too.
  if (m_strPath.empty()) return FALSE;
  return m_reader.Open(m_strPath) ? TRUE : FALSE;
}

BOOL CImageFileDevice::Close() {
  m_reader.Close();
  return TRUE;
}

bool CImageFileDevice::IsImageFile() { return m_reader.IsOpen() && !m_reader.File().IsBlockDevice(); }

uint64_t CImageFileDevice::GetSectorCount() { return m_reader.IsOpen() ? m_reader.GetSectorCount() : 0; }

BOOL CImageFileDevice::IsKnownUnreadable(uint64_t first, uint64_t count) {
  return m_badSectors.HoldsBadSector(first, count);
}

BOOL CImageFileDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // A closed file fails in the register too, with zeros.
  return m_badSectors.ReadSectors(&m_reader, buffer, first, count, GetIgnoreBadSectors());
}
