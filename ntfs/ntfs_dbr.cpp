/*
 * Checks whether a 512-byte block is an NTFS boot sector, and restates one written for larger
 * sectors in 512-byte units. CNTFSDBR keeps a copy that passed the check, and its getters decode
 * fields from that copy on each call. A rejected sector leaves the earlier copy in place; before
 * the first accepted one, the getters read zeroed bytes.
 */
#include "ntfs/ntfs_dbr.h"

#include <cstring>

#include "filetree/cluster_size_byte.h"
#include "platform/endian.h"

using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;

namespace {

constexpr char kOemId[] = "NTFS    ";

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// 1 to 128 sectors as they are; 256 to 4,096 (128 KiB to 2 MiB) in the form above 0x80.
bool IsClusterSize(uint8_t raw) {
  const uint32_t spc = SectorsPerClusterFromByte(raw);
  // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
  return spc != 0 && (spc & (spc - 1)) == 0;
}

}  // namespace

bool IsNTFSDBROEMID(const BYTE* s) {
  if (!s) return false;
  // Letters match in either case, but the four trailing spaces must be there.
  for (int i = 0; i < 8; ++i)
    if (AsciiUpper(static_cast<char>(s[3 + i])) != kOemId[i]) return false;
  return true;
}

int NTFSBytesPerFileRecord(const BYTE* s) {
  const auto n = static_cast<int8_t>(s[0x40]);
  // A negative value is a power of two: 0xF6 is -10, giving 1 << 10 = 1024 bytes. The remainder
  // keeps the shift below the width of the type.
  if (n < 0) return static_cast<int>(1u << ((-n) % 32));
  if (n == 0) return 1024;
  // At most 127 * 65535 * 4096: fits in 64 bits; clamp what no int can hold.
  const int64_t bytes = int64_t{n} * LoadLE16(s + 0x0B) * SectorsPerClusterFromByte(s[0x0D]);
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}

bool IsValidNTFSDBR(const BYTE* s) {
  if (!s || !IsNTFSDBROEMID(s)) return false;
  // Larger sectors fail here and have to pass through NTFSDBRIn512ByteSectors first.
  if (LoadLE16(s + 0x0B) != 512) return false;
  if (LoadLE16(s + 0x0E) != 0) return false;
  if (!IsClusterSize(s[0x0D])) return false;
  // FAT boot sectors use these fields for their FAT count, root entries and sizes; NTFS keeps them
  // zero. Byte 0x15, the media descriptor, is not zero on NTFS and is therefore not tested.
  if (s[0x10] || s[0x11] || s[0x12]) return false;
  if (s[0x13] || s[0x14] || s[0x16] || s[0x17]) return false;
  if (LoadLE32(s + 0x20) != 0) return false;
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  const int recordSize = NTFSBytesPerFileRecord(s);
  return recordSize == 512 || recordSize == 1024 || recordSize == 2048 || recordSize == 4096;
}

bool NTFSDBRIn512ByteSectors(const BYTE* s, BYTE* out) {
  if (!s || !out) return false;
  if (IsValidNTFSDBR(s)) {
    std::memcpy(out, s, 512);
    return true;
  }
  const uint16_t bytes = LoadLE16(s + 0x0B);
  if (bytes != 1024 && bytes != 2048 && bytes != 4096) return false;
  // With 4096-byte sectors the scale is 8: one sector per cluster becomes 8, and a total of
  // 1,000,000 becomes 8,000,000. Cluster numbers need no change, as a cluster keeps its size in
  // bytes.
  const uint32_t scale = bytes / 512u;
  const uint32_t spc = SectorsPerClusterFromByte(s[0x0D]);
  const uint64_t total = LoadLE64(s + 0x28);
  const uint8_t scaledSpc = SectorsPerClusterByte(spc * scale);
  if (spc == 0 || scaledSpc == 0 || total > UINT64_MAX / scale) return false;
  // The changes go into a copy, so `out` is written only once the result has passed the check.
  BYTE copy[512];
  std::memcpy(copy, s, sizeof copy);
  platform::StoreLE<uint16_t>(copy + 0x0B, 512);
  copy[0x0D] = scaledSpc;
  platform::StoreLE<uint64_t>(copy + 0x28, total * scale);
  // A record size given in clusters keeps its bytes with the scaled cluster; one given as
  // a power of two needs nothing.
  if (!IsValidNTFSDBR(copy) || NTFSBytesPerFileRecord(copy) != NTFSBytesPerFileRecord(s)) return false;
  std::memcpy(out, copy, sizeof copy);
  return true;
}

CNTFSDBR::CNTFSDBR() { std::memset(m_abSector, 0, sizeof m_abSector); }

bool CNTFSDBR::SetDBR(const BYTE* sector512) {
  if (!IsValidNTFSDBR(sector512)) return false;
  std::memcpy(m_abSector, sector512, sizeof m_abSector);
  return true;
}

bool CNTFSDBR::SetDBRIn512ByteSectors(const BYTE* sector512) {
  BYTE scaled[kSize];
  // `scaled` is filled only when the conversion succeeds; the && keeps SetDBR from reading it
  // otherwise.
  return NTFSDBRIn512ByteSectors(sector512, scaled) && SetDBR(scaled);
}

uint64_t CNTFSDBR::GetMFTCluster() const { return LoadLE64(m_abSector + 0x30); }
uint64_t CNTFSDBR::GetMFTMirrCluster() const { return LoadLE64(m_abSector + 0x38); }
int CNTFSDBR::GetBytesPerFileRecord() const { return NTFSBytesPerFileRecord(m_abSector); }
uint32_t CNTFSDBR::GetSectorsPerCluster() const { return SectorsPerClusterFromByte(m_abSector[0x0D]); }
// Counts 512-byte sectors, the only size an accepted copy can have.
uint64_t CNTFSDBR::GetTotalSectors() const { return LoadLE64(m_abSector + 0x28); }
uint64_t CNTFSDBR::GetSerialNumber() const { return LoadLE64(m_abSector + 0x48); }
