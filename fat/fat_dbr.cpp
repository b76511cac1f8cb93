/*
 * Recognises a FAT boot sector by its fields and reads the volume's layout from it. Constructing a
 * view classifies the sector once; the getters then read the same bytes on demand, so the buffer
 * must outlive the view. Two types result: the layout type, which ignores the sector size, and the
 * FAT type, which becomes kNotFAT unless sectors are 512 bytes. FATDBRIn512ByteSectors bridges the
 * two: it rescales a larger-sectored volume's fields in a local copy, classifies that copy again
 * and hands it out only if type and total agree.
 */
#include "fat/fat_dbr.h"

#include <cctype>
#include <cstring>

#include "platform/endian.h"

using platform::LoadLE16;
using platform::LoadLE32;

namespace {

// Byte offsets into the boot sector. Multi-byte fields are little-endian and some start at odd
// offsets, such as 0x0B, hence the LoadLE and StoreLE calls.
constexpr size_t kOffBytesPerSector = 0x0B;
constexpr size_t kOffSectorsPerCluster = 0x0D;
constexpr size_t kOffReservedSectors = 0x0E;
constexpr size_t kOffFATCount = 0x10;
constexpr size_t kOffRootEntries = 0x11;
constexpr size_t kOffSmallTotal = 0x13;
constexpr size_t kOffSectorsPerFAT16 = 0x16;
constexpr size_t kOffLargeTotal = 0x20;
constexpr size_t kOffSectorsPerFAT32 = 0x24;
constexpr size_t kOffRootCluster = 0x2C;
constexpr size_t kOffFSInfoSector = 0x30;
constexpr size_t kOffBackupBootSector = 0x32;
constexpr size_t kOffTypeText16 = 0x36;
constexpr size_t kOffTypeText32 = 0x52;

// The tools write root folders from 16 entries (mkfs.fat -r 16) up: 64 on the 160/180 KB
// floppies, 112 on the 320/360/720 KB ones, 224 and 240 on the larger ones, 512 on disks.
constexpr uint16_t kMaxRootEntries = 4096;

// The only sector size the readers place sectors by.
constexpr uint16_t kReadSectorSize = 512;

// One copy (mkfs.fat -f 1) or the usual two.
bool IsFATCountRead(BYTE count) { return count == 1 || count == 2; }

// Case is folded on the sector's side only, so text8 must be in capitals and padded with blanks to
// eight characters.
bool TypeTextIs(const BYTE* p, const char* text8) {
  for (int i = 0; i < 8; ++i)
    if (std::toupper(p[i]) != static_cast<unsigned char>(text8[i])) return false;
  return true;
}

// A power of two has one bit set, so clearing the lowest leaves nothing: 8 & 7 is 0, while 6 & 5
// is 4. Zero would pass that test and is excluded first.
bool IsPowerOfTwoClusterSize(uint8_t spc) {
  return spc != 0 && (spc & (spc - 1)) == 0;  // 1, 2, 4 ... 128 all fit a byte
}

bool HasEndSignature(const BYTE* s) { return s[510] == 0x55 && s[511] == 0xAA; }

}  // namespace

// The type tests use HasEndSignature alone, so a sector with a zero first byte can be classified
// as FAT and still fail here.
BOOL HasBootSignature(const BYTE* s) { return s[0] != 0 && HasEndSignature(s); }

bool FATDBRIn512ByteSectors(const BYTE* s, BYTE* out) {
  if (s == nullptr || out == nullptr) return false;
  const CFATDBR dbr(s);
  // The layout type is asked for because GetFATType answers kNotFAT for the very sizes that need
  // converting.
  const int type = dbr.GetLayoutType();
  if (type == CFATDBR::kNotFAT) return false;
  const uint32_t bytes = dbr.GetBytesPerSector();
  if (bytes == kReadSectorSize) {
    std::memcpy(out, s, kReadSectorSize);
    return true;
  }
  if (bytes != 1024 && bytes != 2048 && bytes != 4096) return false;
  // The scale is 2, 4 or 8. In 64 bits a 32-bit count times 8 cannot wrap, so the range checks see
  // the true product.
  const uint64_t scale = bytes / kReadSectorSize;
  const uint64_t spc = uint64_t{dbr.GetSectorsPerCluster()} * scale;
  const uint64_t reserved = uint64_t{dbr.GetReservedSectors()} * scale;
  const uint64_t perFAT = uint64_t{dbr.GetSectorsPerFAT()} * scale;
  const uint64_t total = uint64_t{dbr.GetTotalSectors()} * scale;
  // At 2,048 bytes a sector, 32 sectors per cluster become 128 and fit; 64 would become 256 and
  // are refused.
  if (spc > 128 || reserved > UINT16_MAX || total > UINT32_MAX) return false;
  // Edits go to a local copy because later checks can still refuse, and out must then be
  // unchanged.
  BYTE copy[kReadSectorSize];
  std::memcpy(copy, s, sizeof copy);
  platform::StoreLE<uint16_t>(copy + kOffBytesPerSector, kReadSectorSize);
  copy[kOffSectorsPerCluster] = static_cast<BYTE>(spc);
  platform::StoreLE<uint16_t>(copy + kOffReservedSectors, static_cast<uint16_t>(reserved));
  if (type == CFATDBR::kFAT32) {
    if (perFAT > UINT32_MAX) return false;
    platform::StoreLE<uint32_t>(copy + kOffSectorsPerFAT32, static_cast<uint32_t>(perFAT));
    platform::StoreLE<uint32_t>(copy + kOffLargeTotal, static_cast<uint32_t>(total));
    // The information sector and the backup boot sector, where they are given; one that
    // cannot be named in 512-byte sectors is taken as not given, not left pointing elsewhere.
    for (size_t at : {kOffFSInfoSector, kOffBackupBootSector}) {
      const uint16_t given = LoadLE16(s + at);
      if (given == 0 || given == UINT16_MAX) continue;
      // With 4,096-byte sectors the scale is 8, so a backup boot sector at 6 is written as 48.
      const uint64_t sector = uint64_t{given} * scale;
      platform::StoreLE<uint16_t>(copy + at, sector < UINT16_MAX ? static_cast<uint16_t>(sector) : UINT16_MAX);
    }
  } else {
    // The root folder is read in whole 512-byte sectors: it must end where a sector does.
    if (perFAT > UINT16_MAX || uint64_t{dbr.GetRootEntryCount()} * 32 % bytes != 0) return false;
    platform::StoreLE<uint16_t>(copy + kOffSectorsPerFAT16, static_cast<uint16_t>(perFAT));
    // The small count stays in use only if the source used it and the scaled total fits. Otherwise
    // it is zeroed, since GetTotalSectors prefers any non-zero small count: 40,000 sectors of
    // 1,024 bytes become 80,000 and move to the large field.
    const bool small = total <= UINT16_MAX && LoadLE16(s + kOffSmallTotal) != 0;
    platform::StoreLE<uint16_t>(copy + kOffSmallTotal, small ? static_cast<uint16_t>(total) : 0);
    if (!small) platform::StoreLE<uint32_t>(copy + kOffLargeTotal, static_cast<uint32_t>(total));
  }
  // Reading the copy back checks the field choices above, and GetFATType now demands the 512-byte
  // size as well.
  const CFATDBR scaled(copy);
  if (scaled.GetFATType() != type || scaled.GetTotalSectors() != total) return false;
  std::memcpy(out, copy, sizeof copy);
  return true;
}

// The sector must be filled before construction: the types are worked out here and do not follow
// later changes to the bytes.
CFATDBR::CFATDBR(const BYTE* sector512) : m_pSector(sector512) { DetectType(); }

// FAT12 and FAT16 are tried first, so a sector that also passes the FAT32 test, whose type text
// lies elsewhere, is not taken as FAT32.
void CFATDBR::DetectType() {
  if (IsValidFAT12())
    m_iLayoutType = kFAT12;
  else if (IsValidFAT16())
    m_iLayoutType = kFAT16;
  else if (IsValidFAT32())
    m_iLayoutType = kFAT32;
  else
    m_iLayoutType = kNotFAT;
  m_iFATType = HasReadSectorSize() ? m_iLayoutType : kNotFAT;
}

BOOL CFATDBR::HasReadSectorSize() const { return GetBytesPerSector() == kReadSectorSize; }

uint16_t CFATDBR::GetBytesPerSector() const { return LoadLE16(m_pSector + kOffBytesPerSector); }

BOOL CFATDBR::HasCommonFAT1216Fields(const char* typeText) const {
  const BYTE* s = m_pSector;
  uint16_t roots = LoadLE16(s + kOffRootEntries);
  // Sixteen 32-byte entries fill 512 bytes, so a multiple of 16 makes the root folder end on a
  // 512-byte boundary.
  bool rootsPlausible = roots != 0 && roots <= kMaxRootEntries && roots % 16 == 0;
  return TypeTextIs(s + kOffTypeText16, typeText) && IsFATCountRead(s[kOffFATCount]) &&
         IsPowerOfTwoClusterSize(s[kOffSectorsPerCluster]) && rootsPlausible && HasEndSignature(s);
}

BOOL CFATDBR::IsValidFAT12() const {
  const BYTE* s = m_pSector;
  uint16_t spf = LoadLE16(s + kOffSectorsPerFAT16);
  return spf >= 1 && spf <= 200 && HasCommonFAT1216Fields("FAT12   ");
}

BOOL CFATDBR::IsValidFAT16() const {
  return LoadLE16(m_pSector + kOffSectorsPerFAT16) != 0 && HasCommonFAT1216Fields("FAT16   ");
}

// The root entry count and the 16-bit FAT size are not looked at, because a FAT32 root is a
// cluster chain and the FAT size is at 0x24.
BOOL CFATDBR::IsValidFAT32() const {
  const BYTE* s = m_pSector;
  return TypeTextIs(s + kOffTypeText32, "FAT32   ") && IsFATCountRead(s[kOffFATCount]) &&
         IsPowerOfTwoClusterSize(s[kOffSectorsPerCluster]) && LoadLE32(s + kOffSectorsPerFAT32) != 0 &&
         HasEndSignature(s);
}

// Guarded by the layout type, not the FAT type, so that the rescaling can read volumes with larger
// sectors.
uint8_t CFATDBR::GetSectorsPerCluster() const { return HasLayout() ? m_pSector[kOffSectorsPerCluster] : 0; }
uint16_t CFATDBR::GetReservedSectors() const { return HasLayout() ? LoadLE16(m_pSector + kOffReservedSectors) : 0; }
uint8_t CFATDBR::GetFATCount() const { return HasLayout() ? m_pSector[kOffFATCount] : 0; }

uint32_t CFATDBR::GetSectorsPerFAT() const {
  switch (m_iLayoutType) {
    case kFAT12:
    case kFAT16:
      return LoadLE16(m_pSector + kOffSectorsPerFAT16);
    case kFAT32:
      return LoadLE32(m_pSector + kOffSectorsPerFAT32);
    default:
      return 0;
  }
}

uint32_t CFATDBR::GetTotalSectors() const {
  switch (m_iLayoutType) {
    // A FAT12 volume over 65,535 sectors (mkfs.fat makes them up to 128 MiB) keeps its
    // size in the large count, as FAT16 does.
    case kFAT12:
    case kFAT16: {
      uint16_t small = LoadLE16(m_pSector + kOffSmallTotal);
      return small != 0 ? small : LoadLE32(m_pSector + kOffLargeTotal);
    }
    case kFAT32:
      return LoadLE32(m_pSector + kOffLargeTotal);
    default:
      return 0;
  }
}

uint32_t CFATDBR::GetRootCluster() const {
  return m_iLayoutType == kFAT32 ? LoadLE32(m_pSector + kOffRootCluster) : 0;
}

uint16_t CFATDBR::GetRootEntryCount() const { return LoadLE16(m_pSector + kOffRootEntries); }
uint16_t CFATDBR::GetBPBReservedSectors() const { return LoadLE16(m_pSector + kOffReservedSectors); }
