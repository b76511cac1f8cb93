/*
 * Reads fields of a raw NTFS attribute in the caller's buffer, without copying or changing it, and
 * derives names, run totals and a cluster size from them. Field getters go through one helper that
 * checks each read against the length the attribute itself states. The caller must therefore know
 * beforehand that this length lies inside the buffer. Resident and non-resident attributes use the
 * same offsets for different fields, and the getters do not test the form, so callers ask for it
 * first.
 */
#include "ntfs/ntfs_attribute.h"

#include <cmath>

#include "filetree/cluster_size_byte.h"
#include "platform/endian.h"

using platform::InBounds;
using platform::LoadLE;
using platform::LoadLE32;

namespace {

// Keeps the 48-bit record number of a file reference; the upper 16 bits hold the sequence number.
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;

// A field of the attribute, or 0 when the attribute's length does not cover it.
template <class T>
T Field(const BYTE* attr, uint32_t offset) {
  // The length at offset 4 is read before any check, so a non-null attribute needs at least 8
  // readable bytes.
  if (!attr || !InBounds(LoadLE32(attr + 4), offset, sizeof(T))) return 0;
  return LoadLE<T>(attr + offset);
}

// Counts from a fixed value offset, not from the value offset the attribute stores.
template <class T>
T ValueField(const BYTE* attr, uint32_t offset) {
  return Field<T>(attr, kNTFSFixedValueOffset + offset);
}

}  // namespace

uint32_t GetAttributeType(const BYTE* attr) { return attr ? LoadLE32(attr) : 0; }
uint32_t GetAttributeLength(const BYTE* attr) { return attr ? LoadLE32(attr + 4) : 0; }
// A null attribute, or one too short for the flag, reads as 0 and so counts as resident.
bool IsAttributeResident(const BYTE* attr) { return Field<uint8_t>(attr, 0x08) == 0; }
uint8_t GetAttributeNameLength(const BYTE* attr) { return Field<uint8_t>(attr, 0x09); }
bool IsAttributeNamed(const BYTE* attr) { return GetAttributeNameLength(attr) > 0; }
uint16_t GetAttributeNameOffset(const BYTE* attr) { return Field<uint16_t>(attr, 0x0A); }
uint16_t GetAttributeFlags(const BYTE* attr) { return Field<uint16_t>(attr, 0x0C); }
bool IsAttributeCompressed(const BYTE* attr) { return GetAttributeFlags(attr) & 0x0001; }
bool IsAttributeEncrypted(const BYTE* attr) { return GetAttributeFlags(attr) & 0x4000; }
uint16_t GetResidentValueOffset(const BYTE* attr) { return Field<uint16_t>(attr, 0x14); }
uint32_t GetResidentValueLength(const BYTE* attr) { return Field<uint32_t>(attr, 0x10); }
uint64_t GetStartingVCN(const BYTE* attr) { return Field<uint64_t>(attr, 0x10); }
uint64_t GetLastVCN(const BYTE* attr) { return Field<uint64_t>(attr, 0x18); }
uint16_t GetMappingPairsOffset(const BYTE* attr) { return Field<uint16_t>(attr, 0x20); }
uint16_t GetCompressionUnit(const BYTE* attr) { return Field<uint16_t>(attr, 0x22); }
uint64_t GetAllocatedSize(const BYTE* attr) { return Field<uint64_t>(attr, 0x28); }
uint64_t GetDataSize(const BYTE* attr) { return Field<uint64_t>(attr, 0x30); }
uint64_t GetInitializedSize(const BYTE* attr) { return Field<uint64_t>(attr, 0x38); }

const BYTE* GetMappingPairs(const BYTE* attr) {
  if (!attr) return nullptr;
  uint32_t offset = GetMappingPairsOffset(attr);
  if (offset == 0 || offset >= GetAttributeLength(attr)) return nullptr;
  return attr + offset;
}

// Runs to the end of the attribute, so it can include padding after the terminating zero byte.
int GetMappingPairsLength(const BYTE* attr) {
  if (!GetMappingPairs(attr)) return 0;
  return static_cast<int>(GetAttributeLength(attr) - GetMappingPairsOffset(attr));
}

uint64_t GetSICreationTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x00); }
uint64_t GetSIModificationTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x08); }
uint64_t GetSIAccessTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x18); }
uint64_t GetSIRecordChangeTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x10); }
uint32_t GetSIFileAttributes(const BYTE* attr) { return ValueField<uint32_t>(attr, 0x20); }

// With a value offset of 24, a length of 64 passes and 63 does not.
bool IsStandardInformationComplete(const BYTE* attr, uint32_t length) {
  if (!attr) return false;
  return (length & 0xFFFF) >= uint32_t{GetResidentValueOffset(attr)} + 40;
}

uint64_t GetFNParentReference(const BYTE* attr) {
  return ValueField<uint64_t>(attr, 0x00) & kReferenceMask;
}
uint64_t GetFNCreationTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x08); }
uint64_t GetFNModificationTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x10); }
uint64_t GetFNAccessTime(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x20); }
uint64_t GetFNDataSize(const BYTE* attr) { return ValueField<uint64_t>(attr, 0x30); }
uint32_t GetFNFlags(const BYTE* attr) { return ValueField<uint32_t>(attr, 0x38); }
bool IsFNReadOnly(const BYTE* attr) { return GetFNFlags(attr) & 0x00000001; }
bool IsFNEncrypted(const BYTE* attr) { return GetFNFlags(attr) & 0x00004000; }
bool IsFNDirectory(const BYTE* attr) { return GetFNFlags(attr) & 0x10000000; }
int GetFNNameLength(const BYTE* attr) { return ValueField<uint8_t>(attr, 0x40); }

int GetFNNamespace(const BYTE* attr) {
  uint8_t ns = ValueField<uint8_t>(attr, 0x41);
  return ns > 3 ? 4 : ns;
}

// Namespaces 1 and 3 rank 0, then 0, then 2, then unknown ones. A null attribute reads as
// namespace 0 and so gives 1.
int GetFNPreference(const BYTE* attr) {
  switch (GetFNNamespace(attr)) {
    case 1:
    case 3:
      return 0;
    case 0:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}

const BYTE* GetFNName(const BYTE* attr) {
  if (!attr) return nullptr;
  const uint32_t offset = kNTFSFixedValueOffset + kNTFSFileNameFixedSize;
  if (!InBounds(GetAttributeLength(attr), offset, 2u * GetFNNameLength(attr))) return nullptr;
  return attr + offset;
}

// The returned view points into `units`, which must outlive it; it is empty when the name does not
// fit in the attribute.
std::u16string_view ReadFNName(const BYTE* attr, FNNameUnits& units) {
  const BYTE* name = GetFNName(attr);
  if (!name) return {};
  const auto n = static_cast<size_t>(GetFNNameLength(attr));
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(platform::LoadLE16(name + 2 * i));
  return {units.data(), n};
}

std::u16string GetFNNameString(const BYTE* attr) {
  FNNameUnits units;
  return std::u16string(ReadFNName(attr, units));
}

bool IsFNName(const BYTE* attr, const char16_t* name) {
  if (!name) return false;
  const BYTE* stored = GetFNName(attr);
  if (!stored) return false;
  const int n = GetFNNameLength(attr);
  int i = 0;
  // Testing for the terminator first keeps the loop from reading past a shorter `name`. The final
  // test rejects a longer one: stored "$MFT" against "$MFTMirr" stops at i = 4, where 'M' is not
  // 0.
  for (; i < n; ++i)
    if (name[i] == 0 || platform::LoadLE16(stored + 2 * i) != name[i]) return false;
  return name[i] == 0;
}

// Walks from header to header and succeeds only on a zero header inside `length`. For 21 18 34 56
// 00, header 0x21 means one length byte and two offset bytes, so the walk moves 4 bytes to the
// terminator; with `length` 4 the same bytes fail.
bool IsValidNTFSMappingPairs(const BYTE* pairs, int length) {
  if (!pairs || length <= 0) return false;
  int64_t sum = 0;
  for (;;) {
    if (sum >= length) return false;
    const BYTE header = pairs[sum];
    if (header == 0) return true;
    if (header >= 0x80) return false;
    const int offsetSize = header >> 4, lengthSize = header & 0x0F;
    if (offsetSize > 4 || lengthSize > 4) return false;
    sum += offsetSize + lengthSize + 1;
    if (sum >= length) return false;
  }
}

// Adds up run lengths and ignores offsets, so sparse runs count too. A malformed pair ends the
// walk and the total so far is returned, which is why callers needing certainty validate first.
int64_t SumMappingPairLengths(const BYTE* pairs, int length) {
  if (!pairs) return 0;
  int64_t total = 0;
  int pos = 0;
  while (pos < length && pairs[pos] != 0) {
    const int lengthSize = pairs[pos] & 0x0F, offsetSize = pairs[pos] >> 4;
    if (lengthSize > 8 || pos + 1 + lengthSize > length) break;
    total += static_cast<int64_t>(platform::LoadLEN(pairs + pos + 1, lengthSize) & INT64_MAX);
    pos += 1 + lengthSize + offsetSize;
  }
  return total;
}

// Returns -1 for absent or malformed pairs, which keeps them apart from an empty run list's 0.
int64_t GetAttributeRunClusters(const BYTE* attr) {
  const BYTE* pairs = GetMappingPairs(attr);
  const int length = GetMappingPairsLength(attr);
  if (!IsValidNTFSMappingPairs(pairs, length)) return -1;
  return SumMappingPairLengths(pairs, length);
}

// The bytes may end before the last cluster does, so the quotient is rounded up to a power of two:
// 5000 bytes in 2 clusters give 4.88 sectors, then 5, then 8. Returns 0 for zero bytes, no
// clusters or a result above the maximum.
uint32_t SectorsPerClusterFromSizes(uint64_t bytes, int64_t clusters) {
  if (clusters <= 0) return 0;
  const double x = static_cast<double>(bytes) / static_cast<double>(clusters) / 512.0;
  const double n = std::ceil(x);
  for (uint32_t spc = 1; spc <= kMaxSectorsPerCluster; spc *= 2)
    if (n >= 1 && n <= spc) return spc;
  return 0;
}

uint32_t GetAttributeSectorsPerCluster(const BYTE* attr) {
  // As a signed value, a size with its top bit set turns negative and is refused along with zero.
  const auto initialized = static_cast<int64_t>(GetInitializedSize(attr));
  if (initialized <= 0) return 0;
  const int64_t clusters = GetAttributeRunClusters(attr);
  if (clusters <= 0) return 0;
  return SectorsPerClusterFromSizes(static_cast<uint64_t>(initialized), clusters);
}
