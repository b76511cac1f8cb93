// The NTFS boot sector ("DBR"): the tests every NTFS reader applies before trusting a
// 512-byte sector, and a validated copy with the fields the readers need.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// True when the OEM identifier at offset 3 reads "NTFS    " in any case. Nothing else is
// looked at, so this also accepts damaged boot sectors.
bool IsNTFSDBROEMID(const BYTE* sector512);

// The strict test: the OEM identifier, the sector and cluster geometry, the zeroed FAT
// fields, a file-record size that is a power of two from 512 to 4096 bytes, and the
// 0x55 0xAA signature. Every reader of the record size relies on this one rule.
bool IsValidNTFSDBR(const BYTE* sector512);

// A boot sector of 512, 1,024, 2,048 or 4,096 bytes a sector, as the same volume's boot sector
// reads in 512-byte sectors: its sector counts (sectors per cluster, total sectors) scaled,
// every byte offset it implies unchanged. False, `out` untouched, for anything else, or when
// the scaled counts do not fit their fields (clusters above 2 MiB). The whole-device scan
// counts in 512-byte sectors: this places such a volume where its bytes are.
bool NTFSDBRIn512ByteSectors(const BYTE* sector512, BYTE* out512);

// Bytes per file record encoded by the clusters-per-record byte, given the sector and
// cluster sizes of the same boot sector.
int NTFSBytesPerFileRecord(const BYTE* sector512);

class CNTFSDBR {
 public:
  static constexpr int kSize = 512;

  CNTFSDBR();
  ~CNTFSDBR() = default;

  // Copies the sector in when IsValidNTFSDBR accepts it; otherwise keeps what it held.
  bool SetDBR(const BYTE* sector512);
  // The same for a boot sector of any sector size NTFSDBRIn512ByteSectors takes, kept as it
  // reads in 512-byte sectors: for the readers that place a volume's sectors 512 bytes apart.
  bool SetDBRIn512ByteSectors(const BYTE* sector512);

  uint64_t GetMFTCluster() const;
  uint64_t GetMFTMirrCluster() const;
  int GetBytesPerFileRecord() const;
  uint32_t GetSectorsPerCluster() const;
  // The whole 64-bit count: volumes beyond 2 TiB keep their true size.
  uint64_t GetTotalSectors() const;
  uint64_t GetSerialNumber() const;

 private:
  BYTE m_abSector[kSize];
};
