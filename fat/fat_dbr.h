// The FAT boot sector ("DBR"): which of FAT12, FAT16 and FAT32 a sector is, and the
// layout fields every FAT reader turns into positions.
//
// Positions, all in 512-byte sectors from the boot sector:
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

// A read-only view of one 512-byte boot sector; it neither copies nor owns the bytes.
class CFATDBR {
 public:
  static constexpr int kFAT12 = 0;
  static constexpr int kFAT16 = 1;
  static constexpr int kFAT32 = 2;
  static constexpr int kNotFAT = 7;

  explicit CFATDBR(const BYTE* sector512);

  int GetFATType() const { return m_iFATType; }
  BOOL IsFAT() const { return m_iFATType != kNotFAT; }

  // These answer 0 when the sector is not a FAT boot sector.
  uint8_t GetSectorsPerCluster() const;
  uint16_t GetReservedSectors() const;
  uint8_t GetFATCount() const;
  uint32_t GetSectorsPerFAT() const;
  uint32_t GetTotalSectors() const;
  uint32_t GetRootCluster() const;

  // These read the field whatever the type.
  uint16_t GetRootEntryCount() const;
  uint16_t GetBPBReservedSectors() const;

  BOOL IsValidFAT12() const;
  BOOL IsValidFAT16() const;
  BOOL IsValidFAT32() const;

 private:
  void DetectType();
  // The rules FAT12 and FAT16 share, apart from their type text and FAT size; only
  // FAT12 knows the 112-entry root of the 360 KB and 720 KB floppies.
  BOOL HasCommonFAT1216Fields(const char* typeText, bool allowFloppyRoot) const;

  const BYTE* m_pSector;
  int m_iFATType = kNotFAT;
};
