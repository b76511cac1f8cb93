// Run lists held compactly as NTFS mapping pairs, whatever the file system, and the
// mapping-pair encoder and decoder that NTFS attributes use as well.
//
// Mapping pairs: per run a header byte (low nibble L = bytes of the length, high
// nibble F = bytes of the start delta), L bytes of length, F bytes of the signed delta
// from the previous non-sparse start; F = 0 is a sparse run. A 0 header byte ends them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filetree/data_runs.h"
#include "platform/wintypes.h"

class IRSData;

class CPackedDataRunList {
 public:
  CPackedDataRunList() = default;
  CPackedDataRunList(const CPackedDataRunList&) = delete;
  CPackedDataRunList& operator=(const CPackedDataRunList&) = delete;

  // A fresh list in the pairs' own form: a CResidentNTFSDataRunList when the packed list
  // is resident (null when its pairs decode to nothing), else a
  // CNoneResidentNTFSDataRunList. Null when no bytes are held.
  std::unique_ptr<IDataRunList> Unpack() const;
  // Bytes of the pairs including their terminating 0; never more than the bytes held
  // (damaged bytes without their 0 count up to the end of what is held).
  int GetPackedSize() const;
  // u32 packed size, the bytes, u16 low half of the resident offset. Nothing for null.
  void SaveToStream(IRSData* writer) const;

  int GetResidentDataOffset() const { return m_iResidentDataOffset; }
  void SetResidentDataOffset(int offset) { m_iResidentDataOffset = offset; }
  const std::vector<BYTE>& GetBytes() const { return m_bytes; }
  void SetBytes(std::vector<BYTE> bytes) { m_bytes = std::move(bytes); }
  bool HasBytes() const { return !m_bytes.empty(); }

 private:
  int m_iResidentDataOffset = 0;  // non-zero only for a resident NTFS list
  std::vector<BYTE> m_bytes;      // empty: holds nothing
};

// Null for a null or empty list.
std::unique_ptr<CPackedDataRunList> PackDataRunList(IDataRunList* list);
// The stored form written by SaveToStream; null when the stream fails or the stored
// size exceeds what the section still holds. The stream is left after the stored
// fields whenever they were read whole.
std::unique_ptr<CPackedDataRunList> LoadPackedDataRunList(IRSData* reader);

// The pairs of every run of list with their terminating 0; empty when list has no runs.
std::vector<BYTE> EncodeMappingPairs(IDataRunList* list);
// The fewest bytes (1 to 8) that hold v as two's complement.
int GetSignedByteCount(int64_t v);
// Appends one run per pair of pairs[0, length) to runs. Decoding stops at the 0 header,
// at the end of length, and at a pair wider than 8 bytes a field or reaching past length.
void DecodeNTFSDataRuns(const BYTE* pairs, int length, NTFSRunList& runs);
