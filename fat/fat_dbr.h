// The FAT boot sector ("DBR"): which of FAT12, FAT16 and FAT32 a sector is, and the
// layout fields every FAT reader turns into positions.
//
// Positions, all in sectors from the boot sector (512 bytes: a boot sector that gives another
// size is no volume this program reads, see IsFATWithUnreadSectorSize):
//   first FAT copy   = reserved sectors; second copy = reserved + sectors per FAT
//   FAT12/16 root    = reserved + FAT count x sectors per FAT, root entries x 32 / 512 long;
//                      the data area (cluster 2) follows it
//   FAT32 data area  = reserved + FAT count x sectors per FAT; the root is a cluster chain
//   cluster n (n>=2) = data start + (n - 2) x sectors per cluster
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Byte 0 non-zero and 0x55 0xAA at the end of the 512-byte sector.
BOOL HasBootSignature(const BYTE* sector512);

// A FAT boot sector of 512, 1,024, 2,048 or 4,096 bytes a sector, as the same volume's boot
// sector reads in 512-byte sectors: every count of sectors scaled, every byte offset it implies
// unchanged, so that the readers place its tables, folders and clusters where their bytes are.
// False, `out512` untouched, for anything else, and where the scaled counts do not fit their
// fields (clusters of more than 64 KiB, a volume beyond 2 TiB) or the root folder of FAT12 or
// FAT16 does not fill its last sector (a size no formatter writes).
bool FATDBRIn512ByteSectors(const BYTE* sector512, BYTE* out512);

// A read-only view of one 512-byte boot sector; it neither copies nor owns the bytes.
class CFATDBR {
 public:
  static constexpr int kFAT12 = 0;
  static constexpr int kFAT16 = 1;
  static constexpr int kFAT32 = 2;
  static constexpr int kNotFAT = 7;

  explicit CFATDBR(const BYTE* sector512);

  // kNotFAT also for a FAT boot sector whose sectors are not 512 bytes: every reader
  // places sectors 512 bytes apart, and such a volume read so gives other bytes.
  int GetFATType() const { return m_iFATType; }
  BOOL IsFAT() const { return m_iFATType != kNotFAT; }
  // A boot sector that passes every test of a FAT one but gives a sector size other
  // than 512 bytes: a FAT volume this program does not read, which callers name as
  // such instead of as no FAT volume at all.
  BOOL IsFATWithUnreadSectorSize() const { return m_iLayoutType != kNotFAT && m_iFATType == kNotFAT; }
  // The type the fields describe whatever the sector size (kNotFAT when they describe none).
  int GetLayoutType() const { return m_iLayoutType; }
  // The field at 0x0B, whatever the type.
  uint16_t GetBytesPerSector() const;

  // These answer 0 when the fields describe no FAT volume; counts of sectors are in the
  // boot sector's own sector size.
  uint8_t GetSectorsPerCluster() const;
  uint16_t GetReservedSectors() const;
  uint8_t GetFATCount() const;
  uint32_t GetSectorsPerFAT() const;
  uint32_t GetTotalSectors() const;
  uint32_t GetRootCluster() const;

  // These read the field whatever the type.
  uint16_t GetRootEntryCount() const;
  uint16_t GetBPBReservedSectors() const;

  // The field tests of each type; none of them looks at the sector size.
  BOOL IsValidFAT12() const;
  BOOL IsValidFAT16() const;
  BOOL IsValidFAT32() const;
  // Bytes per sector is 512.
  BOOL HasReadSectorSize() const;

 private:
  void DetectType();
  // The rules FAT12 and FAT16 share, apart from their type text and FAT size.
  BOOL HasCommonFAT1216Fields(const char* typeText) const;
  BOOL HasLayout() const { return m_iLayoutType != kNotFAT; }

  const BYTE* m_pSector;
  int m_iLayoutType = kNotFAT;
  int m_iFATType = kNotFAT;
};
