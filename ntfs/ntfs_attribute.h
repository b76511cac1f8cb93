// Reading inside the attributes of a FILE record: header fields, the values of
// $STANDARD_INFORMATION and $FILE_NAME, and mapping pairs.
//
// Every field read past the first 8 bytes of an attribute is bounded by the attribute's
// own length: a field the attribute does not hold reads as 0 (or null). The attribute
// walk of mft_record.h only hands out attributes that lie inside their record, so the
// getters never read outside the record, however damaged it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

inline constexpr uint32_t kNTFSAttrStandardInformation = 0x10;
inline constexpr uint32_t kNTFSAttrAttributeList = 0x20;
inline constexpr uint32_t kNTFSAttrFileName = 0x30;
inline constexpr uint32_t kNTFSAttrVolumeName = 0x60;
inline constexpr uint32_t kNTFSAttrData = 0x80;
inline constexpr uint32_t kNTFSAttrIndexRoot = 0x90;
inline constexpr uint32_t kNTFSAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kNTFSAttrLoggedUtilityStream = 0x100;
inline constexpr uint32_t kNTFSAttrEnd = 0xFFFFFFFF;

// Smallest header of a resident and of a non-resident attribute.
inline constexpr uint32_t kNTFSResidentHeaderSize = 0x18;
inline constexpr uint32_t kNTFSNonResidentHeaderSize = 0x40;
// A $FILE_NAME value is always read here, whatever the value-offset field says.
inline constexpr uint32_t kNTFSFixedValueOffset = 0x18;
inline constexpr uint32_t kNTFSFileNameFixedSize = 0x42;

// Header fields (the first two need 8 readable bytes at `attr`).
uint32_t GetAttributeType(const BYTE* attr);
uint32_t GetAttributeLength(const BYTE* attr);
bool IsAttributeResident(const BYTE* attr);
bool IsAttributeNamed(const BYTE* attr);
uint8_t GetAttributeNameLength(const BYTE* attr);
uint16_t GetAttributeNameOffset(const BYTE* attr);
uint16_t GetAttributeFlags(const BYTE* attr);
bool IsAttributeCompressed(const BYTE* attr);
bool IsAttributeEncrypted(const BYTE* attr);
uint16_t GetResidentValueOffset(const BYTE* attr);
uint32_t GetResidentValueLength(const BYTE* attr);
uint64_t GetStartingVCN(const BYTE* attr);
uint64_t GetLastVCN(const BYTE* attr);
uint16_t GetMappingPairsOffset(const BYTE* attr);
// The pairs and their length up to the end of the attribute; null / 0 when the offset
// lies outside the attribute.
const BYTE* GetMappingPairs(const BYTE* attr);
int GetMappingPairsLength(const BYTE* attr);
uint16_t GetCompressionUnit(const BYTE* attr);
uint64_t GetAllocatedSize(const BYTE* attr);
uint64_t GetDataSize(const BYTE* attr);
uint64_t GetInitializedSize(const BYTE* attr);

// $STANDARD_INFORMATION, value read at 0x18.
uint64_t GetSICreationTime(const BYTE* attr);
uint64_t GetSIModificationTime(const BYTE* attr);
uint64_t GetSIAccessTime(const BYTE* attr);
uint64_t GetSIRecordChangeTime(const BYTE* attr);
uint32_t GetSIFileAttributes(const BYTE* attr);
bool IsStandardInformationComplete(const BYTE* attr, uint32_t length);

// $FILE_NAME, value read at 0x18.
uint64_t GetFNParentReference(const BYTE* attr);  // 48-bit record number
uint64_t GetFNCreationTime(const BYTE* attr);
uint64_t GetFNModificationTime(const BYTE* attr);
uint64_t GetFNAccessTime(const BYTE* attr);
uint64_t GetFNDataSize(const BYTE* attr);
uint32_t GetFNFlags(const BYTE* attr);
bool IsFNDirectory(const BYTE* attr);
bool IsFNReadOnly(const BYTE* attr);
bool IsFNEncrypted(const BYTE* attr);
int GetFNNameLength(const BYTE* attr);
// The name's little-endian UTF-16 bytes (2 x GetFNNameLength), or null when the
// attribute does not hold the whole name.
const BYTE* GetFNName(const BYTE* attr);
std::u16string GetFNNameString(const BYTE* attr);
// The same into a buffer of the caller's (the length field is one byte), for the tree
// builders' one look at each name; the view is into `units`.
using FNNameUnits = std::array<char16_t, 255>;
std::u16string_view ReadFNName(const BYTE* attr, FNNameUnits& units);
// 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS; any other stored value reads as 4.
int GetFNNamespace(const BYTE* attr);
// How much a $FILE_NAME is preferred as the name a file is shown by, lowest first: a
// Win32 or Win32-and-DOS name, then a POSIX one, then a DOS short name, then anything else.
int GetFNPreference(const BYTE* attr);
// The stored name has exactly the length and code units of the zero-terminated `name`.
bool IsFNName(const BYTE* attr, const char16_t* name);

// Mapping pairs: each header byte below 0x80 with field sizes of at most 4 bytes, and
// the terminating zero inside `length`.
bool IsValidNTFSMappingPairs(const BYTE* pairs, int length);
// Sum of the length fields up to the terminator (or `length`), as decoded: zero-extended.
int64_t SumMappingPairLengths(const BYTE* pairs, int length);
// The attribute's cluster count from its pairs; -1 when they are not valid.
int64_t GetAttributeRunClusters(const BYTE* attr);

// Sectors per cluster from a byte size over a cluster count, rounded up to a power of
// two up to 128; 0 when no such size fits.
uint32_t SectorsPerClusterFromSizes(uint64_t bytes, int64_t clusters);
// The same from a non-resident attribute's initialized size and its runs.
uint32_t GetAttributeSectorsPerCluster(const BYTE* attr);
