/*
 * Recognises NTFS index blocks, resident index roots and log record pages in raw buffers, and
 * reads the parent directory out of their entries. A full check of an index block judges the
 * header, applies the update-sequence array, walks the entries and then undoes the array, so the
 * caller gets its bytes back. The walk depends on that order, because the last two bytes of each
 * protected sector hold the sequence number until the fix-up restores the real data. Log pages are
 * only compared, not patched. No state is shared between calls.
 */
#include "ntfs/ntfs_index_record.h"

#include <algorithm>
#include <cstring>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "platform/endian.h"

using platform::InBounds;
using platform::LoadLE16;
using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE;

namespace {

constexpr int kSector = 512;
constexpr uint32_t kHeaderSize = 0x28;
constexpr uint32_t kEntriesBase = 0x18;  // entry offsets count from the node header here
constexpr uint32_t kEntryHeaderSize = 0x10;
// A key of this length also covers the reads at key offsets 0x28, 0x30 and 0x40 below, so lowering
// it would let them run past the entry.
constexpr uint32_t kKeyMinimum = 0x42;  // a $FILE_NAME value up to its namespace byte
constexpr uint32_t kIndexRootNodeHeader = 0x10;
constexpr uint16_t kEntryHasSubNode = 0x0001;
constexpr uint16_t kEntryLast = 0x0002;
// The low 48 bits of a file reference are the record number and the high 16 its sequence number:
// 0x0005000000000005 masks to record 5.
constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;
constexpr uint64_t kNone = UINT64_MAX;
constexpr int kLogPageUsaOffset = 40;
constexpr int kLogPageUsaCount = 9;

uint16_t EntryLength(const BYTE* entry) { return LoadLE16(entry + 0x08); }
uint16_t KeyLength(const BYTE* entry) { return LoadLE16(entry + 0x0A); }
uint16_t EntryFlags(const BYTE* entry) { return LoadLE16(entry + 0x0C); }
uint64_t ParentReference(const BYTE* entry) { return LoadLE64(entry + kEntryHeaderSize); }

// The update-sequence array of an index block, when it lies inside the buffer.
bool GetIndexUpdateSequence(const BYTE* record, int length, uint32_t* offset, uint32_t* count) {
  if (!record || length < kSector) return false;
  *offset = LoadLE16(record + 0x04);
  *count = LoadLE16(record + 0x06);
  // These limits keep the callers' loops in bounds: with count - 1 no larger than the number of
  // whole sectors in the buffer, trailer i * 512 - 2 exists for each i below count. The array ends
  // at 256 + 2 * 16 = 288 at the latest, before the first trailer at 510, so patching a trailer
  // cannot overwrite it.
  return *offset >= 40 && *offset <= 256 && *count >= 1 && *count <= 16 &&
         *count - 1 <= static_cast<uint32_t>(length) / kSector &&
         InBounds(static_cast<size_t>(length), *offset, 2u * *count);
}

}  // namespace

bool IsIndexRecordSignature(const BYTE* record, int length) {
  return record && length >= 4 && std::memcmp(record, "INDX", 4) == 0;
}

bool IsIndexRecordHeader(const BYTE* record, int length) {
  if (!IsIndexRecordSignature(record, length) || length < static_cast<int>(kHeaderSize)) return false;
  const uint32_t firstEntry = LoadLE32(record + 0x18);
  const uint32_t inUse = LoadLE32(record + 0x1C);
  const uint32_t allocated = LoadLE32(record + 0x20);
  if (allocated > static_cast<uint32_t>(length) || inUse > allocated) return false;
  const uint32_t count = LoadLE16(record + 0x06);
  // A count of 0 wraps to a huge value in count - 1 and fails here. As an example of the test that
  // follows, a 4096-byte block has count 9, allocated 0xFE8 and first entry 0x28: (4072 + 40) /
  // 512 = 8, which is 9 - 1.
  if (count > 16 || count - 1 > static_cast<uint32_t>(length) / kSector) return false;
  // The array covers exactly the sectors of the block.
  if (static_cast<uint16_t>(count - 1) != static_cast<uint16_t>((uint64_t{allocated} + firstEntry) / kSector))
    return false;
  const uint32_t usaOffset = LoadLE16(record + 0x04);
  return usaOffset >= 40 && usaOffset <= 256;
}

bool CheckIndexUpdateSequence(const BYTE* record, int length) {
  uint32_t offset = 0, count = 0;
  if (!GetIndexUpdateSequence(record, length, &offset, &count)) return false;
  const uint16_t usn = LoadLE16(record + offset);
  for (uint32_t i = 1; i < count; ++i)
    if (LoadLE16(record + i * kSector - 2) != usn) return false;
  return true;
}

bool ApplyIndexUpdateSequence(BYTE* record, int length) {
  // Checking before the first write means that a block with a mismatched trailer is refused
  // unchanged, not half patched.
  if (!CheckIndexUpdateSequence(record, length)) return false;
  const uint32_t offset = LoadLE16(record + 0x04), count = LoadLE16(record + 0x06);
  for (uint32_t i = 1; i < count; ++i) StoreLE<uint16_t>(record + i * kSector - 2, LoadLE16(record + offset + 2 * i));
  return true;
}

// Must follow a successful apply on the same block. On a block still in its on-disk form the
// trailers hold the sequence number, and copying them into the array would destroy the saved
// words. Edits made to trailer bytes in between are carried into the array.
void UndoIndexUpdateSequence(BYTE* record, int length) {
  uint32_t offset = 0, count = 0;
  if (!GetIndexUpdateSequence(record, length, &offset, &count)) return;
  const uint16_t usn = LoadLE16(record + offset);
  for (uint32_t i = 1; i < count; ++i) {
    BYTE* trailer = record + i * kSector - 2;
    StoreLE<uint16_t>(record + offset + 2 * i, LoadLE16(trailer));
    StoreLE<uint16_t>(trailer, usn);
  }
}

bool CheckIndexRecord(BYTE* record, int length) {
  if (!IsIndexRecordHeader(record, length)) return false;
  if (!ApplyIndexUpdateSequence(record, length)) return false;
  // The result is held back so that the undo runs for an inconsistent block too.
  const bool consistent = AreIndexEntriesConsistent(record, length);
  UndoIndexUpdateSequence(record, length);
  return consistent;
}

bool IsIndexEntrySane(const BYTE* entry, uint32_t available) {
  if (!entry || available < kEntryHeaderSize) return false;
  const uint32_t entryLength = EntryLength(entry), keyLength = KeyLength(entry);
  // The smallest entry that passes is 0x10 + 0x42 = 0x52 bytes long.
  if (entryLength > available || keyLength < kKeyMinimum || kEntryHeaderSize + keyLength > entryLength)
    return false;
  const BYTE* key = entry + kEntryHeaderSize;
  return LoadLE64(key + 0x28) >= LoadLE64(key + 0x30);
}

// Expects the fix-up to be applied already. The walk ends with success at an entry flagged last,
// at a zero length, which could not advance the position, or at the end of the area, so an empty
// area passes. References are compared with all 64 bits, sequence number included.
bool AreIndexEntriesConsistent(const BYTE* record, int length) {
  if (!record || length < static_cast<int>(kHeaderSize)) return false;
  const uint64_t start = uint64_t{kEntriesBase} + LoadLE32(record + 0x18);
  const uint64_t end = std::min<uint64_t>(start + LoadLE32(record + 0x1C), static_cast<uint64_t>(length));
  bool haveReference = false;
  uint64_t reference = 0;
  for (uint64_t pos = start; pos < end;) {
    if (end - pos < kEntryHeaderSize) return false;  // an entry cut by the block's end
    const BYTE* entry = record + pos;
    const auto available = static_cast<uint32_t>(end - pos);
    if (!haveReference && available >= kEntryHeaderSize + 8) {
      reference = ParentReference(entry);
      haveReference = true;
    }
    const uint16_t flags = EntryFlags(entry);
    if (flags & kEntryLast) return true;
    const uint16_t entryLength = EntryLength(entry);
    if (entryLength == 0) return true;
    // An entry whose only flag is the sub-node one is stepped over without testing its key.
    if (flags != kEntryHasSubNode) {
      if (!IsIndexEntrySane(entry, available)) return false;
      if (!haveReference || ParentReference(entry) != reference) return false;
    }
    pos += entryLength;
  }
  return true;
}

uint64_t GetIndexRecordVCN(const BYTE* record) { return LoadLE64(record + 0x10); }
uint64_t GetIndexRecordLSN(const BYTE* record) { return LoadLE64(record + 0x08); }

uint64_t GetFirstIndexEntryParent(const BYTE* record, int length) {
  if (!record || length < static_cast<int>(kHeaderSize)) return kNone;
  const uint64_t first = uint64_t{kEntriesBase} + LoadLE32(record + 0x18);
  // Needs the 16-byte entry header and the 8-byte parent reference behind it, 24 bytes in all.
  if (!InBounds(static_cast<size_t>(length), first, kEntryHeaderSize + 8)) return kNone;
  return ParentReference(record + first) & kReferenceMask;
}

uint64_t GetIndexRootParent(const BYTE* attr) {
  if (!attr || !IsNTFSAttributeValid(attr, GetAttributeLength(attr)) || !IsAttributeResident(attr)) return kNone;
  const uint64_t valueLength = GetResidentValueLength(attr);
  // A root header and a node header before any entry.
  if (valueLength < 2 * kIndexRootNodeHeader) return kNone;
  const BYTE* value = attr + GetResidentValueOffset(attr);
  const uint64_t firstEntry = LoadLE32(value + 0x10);
  const uint64_t inUse = LoadLE32(value + 0x14);
  // The in-use size counts from the node header, which sits 16 bytes into the value, hence the
  // added 0x10.
  if (valueLength < inUse + kIndexRootNodeHeader) return kNone;
  const uint64_t end = kIndexRootNodeHeader + inUse;  // inside the value, checked above
  uint64_t parent = kNone;
  for (uint64_t pos = kIndexRootNodeHeader + firstEntry; pos < end && end - pos >= kEntryHeaderSize;) {
    const BYTE* entry = value + pos;
    const auto available = static_cast<uint32_t>(end - pos);
    const uint16_t flags = EntryFlags(entry);
    const uint16_t entryLength = EntryLength(entry);
    // A break keeps the parent agreed on so far, whereas two different parents below discard the
    // whole result.
    if (entryLength == 0 || flags == kEntryLast || entryLength > available) break;
    if (flags != kEntryHasSubNode) {
      if (!IsIndexEntrySane(entry, available) || entry[kEntryHeaderSize + 0x40] == 0) break;
    } else if (entryLength < kEntryHeaderSize + 8) {
      break;
    }
    const uint64_t p = ParentReference(entry) & kReferenceMask;
    if (parent == kNone)
      parent = p;
    else if (p != parent)
      return kNone;
    pos += entryLength;
  }
  return parent;
}

bool IsLogRecordPageSignature(const BYTE* page, int length) {
  return page && length >= 4 && std::memcmp(page, "RCRD", 4) == 0;
}

bool CheckLogPageUpdateSequence(const BYTE* page, int length) {
  if (!page || length < kNTFSLogPageSize) return false;
  if (LoadLE16(page + 0x06) != kLogPageUsaCount || LoadLE16(page + 0x04) != kLogPageUsaOffset) return false;
  const uint16_t usn = LoadLE16(page + kLogPageUsaOffset);
  // Nine words are one sequence number and eight saved trailers, so the loop compares offsets 510,
  // 1022 and so on up to 4094.
  for (int i = 1; i < kLogPageUsaCount; ++i)
    if (LoadLE16(page + i * kSector - 2) != usn) return false;
  return true;
}

bool IsLogRecordPage(const BYTE* page, int length) {
  return IsLogRecordPageSignature(page, length) && CheckLogPageUpdateSequence(page, length);
}

bool IsAtClusterOf(uint64_t sector, uint64_t cluster, uint64_t start, uint32_t sectorsPerCluster) {
  if (sectorsPerCluster == 0 || sector < start) return false;
  // Dividing the distance avoids the overflow that cluster * sectorsPerCluster could cause. With
  // start 2048 and 8 sectors per cluster, sector 2080 gives 32 / 8 = cluster 4.
  const uint64_t distance = sector - start;
  return distance % sectorsPerCluster == 0 && distance / sectorsPerCluster == cluster;
}
