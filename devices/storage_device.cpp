/*
 * Helpers shared by devices and file-system probes: reads that tell lost sectors from real zeros,
 * and volume labels cut to a fixed buffer without splitting a UTF-8 sequence.
 */
#include "devices/storage_device.h"

#include <algorithm>
#include <cstring>

bool ReadSectorsOrZero(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count) {
  if (count == 0) return true;
  // A device may leave the buffer untouched when it fails, so the zeros have to be there before
  // the read.
  std::memset(buffer, 0, count * kSectorSize);
  const BOOL read = device->ReadSectors(buffer, first, count);
  return read && !device->IsKnownUnreadable(first, count);
}

bool IsLostSector(IStorageDevice* device, const BYTE* bytes, uint64_t sector) {
  if (std::any_of(bytes, bytes + kSectorSize, [](BYTE b) { return b != 0; })) return false;
  if (device->IsKnownUnreadable(sector, 1)) return true;
  BYTE probe[kSectorSize];
  return !device->ReadSectors(probe, sector, 1);
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Cutting "aé" (61 C3 A9) to 2 bytes starts at A9, a continuation byte, so n drops to 1, where
  // C3 leads the sequence, and "a" is left.
  size_t n = maxBytes;
  // Step back over continuation bytes to the lead byte of the sequence that was cut.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

void CVolumeProbeBase::GetVolumeLabel(char* dst, unsigned len) {
  if (dst == nullptr) return;
  std::memcpy(dst, m_szLabel, std::min<unsigned>(len, kLabelBufferSize));
}

void CVolumeProbeBase::SetLabel(std::string_view label) {
  // Clearing the whole buffer supplies the terminator and wipes what a longer earlier label left
  // behind.
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  std::string_view cut = CutUtf8(label.substr(0, std::min(label.size(), label.find('\0'))), kLabelBufferSize - 1);
  std::memcpy(m_szLabel, cut.data(), cut.size());
}
