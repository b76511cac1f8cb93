// Directory index blocks ("INDX"), the entries of a resident $INDEX_ROOT, and the
// record pages of the $LogFile ("RCRD"): how a scan recognises them and what it reads
// from them.
//
// `length` is always the size of the caller's buffer. Every offset and length read from
// a block is checked against it, and against the block's own entry area, before use;
// the tests leave the buffer as they found it.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

inline constexpr int kNTFSLogPageSize = 4096;

bool IsIndexRecordSignature(const BYTE* record, int length);
bool IsIndexRecordHeader(const BYTE* record, int length);
// Header, fix-up (every sector trailer must carry the sequence number) and entries.
bool CheckIndexRecord(BYTE* record, int length);

bool CheckIndexUpdateSequence(const BYTE* record, int length);
bool ApplyIndexUpdateSequence(BYTE* record, int length);
void UndoIndexUpdateSequence(BYTE* record, int length);

// Every entry of the block names the same directory, and each entry is sane.
bool AreIndexEntriesConsistent(const BYTE* record, int length);
// The entry's key, a $FILE_NAME value, lies inside the `available` bytes and the entry,
// and its allocated size is at least its data size.
bool IsIndexEntrySane(const BYTE* entry, uint32_t available);

uint64_t GetIndexRecordVCN(const BYTE* record);
uint64_t GetIndexRecordLSN(const BYTE* record);
// The parent record number (48 bits) of the block's first entry; UINT64_MAX when the
// entry does not lie inside the buffer.
uint64_t GetFirstIndexEntryParent(const BYTE* record, int length);
// The parent that every named entry of a resident $INDEX_ROOT shares, or UINT64_MAX
// when they differ, none can be read, or the attribute is not sound.
uint64_t GetIndexRootParent(const BYTE* attr);

bool IsLogRecordPageSignature(const BYTE* page, int length);
bool CheckLogPageUpdateSequence(const BYTE* page, int length);
bool IsLogRecordPage(const BYTE* page, int length);

// `sector` is the first sector of `cluster` of a volume whose cluster 0 starts at `start`.
bool IsAtClusterOf(uint64_t sector, uint64_t cluster, uint64_t start, uint32_t sectorsPerCluster);
