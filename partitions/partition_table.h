// Partition tables: the MBR with its chain of extended boot records, the GUID partition
// table behind a protective MBR, and a disk whose sector 0 is itself a boot sector. Each
// partition becomes a record with a window device, the file-system type and the label
// that the volume probes find there.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devices/basic_partition_device.h"
#include "devices/storage_device.h"
#include "platform/wintypes.h"

// Where a partition of a table lies against the end of its disk. A disk image taken from
// a failing disk may stop inside a partition, or before it.
enum class PartitionExtent : uint8_t {
  kOnDisk,        // every sector the table gives it is on the disk
  kCutAtDiskEnd,  // it runs past the disk's end: its window ends with the disk
  kPastDiskEnd,   // it starts past the disk's end: its window holds no sector
};

// One partition from a table. The record owns its window device; a collector that
// keeps the device beyond the record takes it out of `device`.
struct BasicPartitionInfo {
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  char label[100] = {};
  char driveLetter = 0;
  int fileSystemType = FS_NONE;
  char spareText1[20] = {};
  char spareText2[40] = {};
  std::unique_ptr<CBasicPartitionDevice> device;
  PartitionExtent extent = PartitionExtent::kOnDisk;
  // The length the table gives, before it was cut to the disk.
  uint64_t tableSectorCount = 0;
};
using BasicPartitionList = std::list<std::unique_ptr<BasicPartitionInfo>>;

// The NTFS, FAT and Ext2 probes of one position of a device, in that order.
class CVolumeAnalyzeList {
 public:
  CVolumeAnalyzeList(IStorageDevice* device, uint64_t startSector);
  // The first probe that recognised its file system, else the last one (type 7). The
  // probe belongs to the list.
  IVolume* GetRecognizedVolume();

 private:
  void AttachAnalyzers(IStorageDevice* device, uint64_t startSector);

  std::vector<std::unique_ptr<IVolume>> m_probes;
};

class CPartitionTableAnalyze {
 public:
  virtual ~CPartitionTableAnalyze() = default;
};

// Appends one record per partition of `disk` and returns the size of `out` afterwards
// (records already there count too). A dynamic disk (an MBR entry of type 0x42) adds
// nothing and answers 0: its volumes come from its own database. A GPT is read from its
// header (the backup one when the primary is damaged); a partition that runs past the
// disk's end is cut to it, and one that starts past it is kept with an empty window, both
// marked in `extent`. A volume made on the whole disk is one record from sector 0, also
// when its boot sector carries a partition entry naming it. A disk whose sectors are not
// 512 bytes (ForeignSectorSize) adds nothing.
int AnalyzePartitionTable(IStorageDevice* disk, BasicPartitionList& out);

// The partitions of a disk whose sectors are larger than 512 bytes (ForeignSectorSize), from
// its GPT or its MBR with the logical partitions of its extended one (the chain read in the
// disk's sectors and bounded as on any disk), or a volume made on the whole disk, appended as
// records in 512-byte sectors like any other; returns the size of `out` afterwards. Nothing for a disk of 512-byte sectors. The
// FAT and NTFS volumes found there name sectors of the disk's size, which only some readers
// here read: they are listed so that choosing one says what reads it.
int AnalyzeForeignSectorPartitionTable(IStorageDevice* disk, BasicPartitionList& out);

// MBR partition entry types the reader acts on.
inline constexpr BYTE kMbrTypeExtendedChs = 0x05;
inline constexpr BYTE kMbrTypeExtendedLba = 0x0F;
inline constexpr BYTE kMbrTypeDynamic = 0x42;
inline constexpr BYTE kMbrTypeGptProtective = 0xEE;
inline constexpr size_t kMbrEntriesOffset = 446;
inline constexpr size_t kMbrEntrySize = 16;

// One 16-byte MBR or EBR entry, decoded.
struct MbrPartitionEntry {
  BYTE status = 0;
  BYTE type = 0;
  uint32_t firstSector = 0;
  uint32_t sectorCount = 0;
  bool empty = true;  // all 16 bytes zero
};
MbrPartitionEntry DecodeMbrEntry(const BYTE* sector512, int index);

bool IsDynamicDiskMbr(const BYTE* sector512);
bool HasMbrSignature(const BYTE* sector512);
// The status byte of each of the four entries is 0x00 or 0x80.
bool HasValidBootIndicators(const BYTE* sector512);
// An MBR with the signature and a protective (0xEE) entry in any of its four slots; a
// hybrid MBR, which also lists some partitions, counts too, so that its disk is read as GPT.
bool IsGptProtectiveMbr(const BYTE* sector512);

// The fields of a GPT header this reader uses.
struct GptHeader {
  uint64_t myLba = 0;
  uint64_t alternateLba = 0;
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entriesCrc = 0;
};
// The largest entry array read: 8,192 entries of 128 bytes, far beyond any table a tool makes.
inline constexpr uint32_t kMaxGptArrayBytes = 1u << 20;
// Decodes the header in `sector512` that belongs at `lba`: its signature, size, CRC and own
// LBA check out, and its entry size (a multiple of 128) and count bound an array of at most
// kMaxGptArrayBytes. False for anything else.
bool DecodeGptHeader(const BYTE* sector512, uint64_t lba, GptHeader* out);

// "%08X-%04X-%04X-" then the last eight bytes as "%02X", a '-' after the second: the
// 36-character upper-case text of a GUID stored in its mixed-endian on-disk form.
std::string FormatGuidText(const BYTE* guid16);
// Whether the type GUID text names a partition type the table of known types lists.
bool IsKnownGptPartitionType(const std::string& guidText);
