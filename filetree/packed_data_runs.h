// Run lists held compactly as NTFS mapping pairs, whatever the file system, and the
// mapping-pair encoder and decoder that NTFS attributes use as well.
//
// Mapping pairs: per run a header byte (low nibble L = bytes of the length, high
// nibble F = bytes of the start delta), L bytes of length, F bytes of the signed delta
// from the previous non-sparse start; F = 0 is a sparse run. A 0 header byte ends them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "filetree/data_runs.h"
#include "filetree/tree_arena.h"
#include "platform/wintypes.h"

class IRSData;

class CPackedDataRunList {
 public:
  CPackedDataRunList() = default;
  ~CPackedDataRunList();
  CPackedDataRunList(const CPackedDataRunList&) = delete;
  CPackedDataRunList& operator=(const CPackedDataRunList&) = delete;
  // Every file of a tree keeps one: from the arena of the building thread (tree_arena.h).
  static void* operator new(size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* list, size_t size) noexcept { FreeTreeObject(list, size); }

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
  // A copy of the bytes held.
  std::vector<BYTE> GetBytes() const { return std::vector<BYTE>(Data(), Data() + m_uSize); }
  void SetBytes(std::span<const BYTE> bytes);
  void SetBytes(const std::vector<BYTE>& bytes) { SetBytes(std::span<const BYTE>(bytes)); }
  bool HasBytes() const { return m_uSize != 0; }

 private:
  // Every file of a tree keeps one list, and most need a few bytes: those stay inside
  // the object rather than in a block of their own.
  static constexpr size_t kInlineBytes = 16;
  const BYTE* Data() const { return m_uSize <= kInlineBytes ? m_inline : m_pHeap; }

  int m_iResidentDataOffset = 0;  // non-zero only for a resident NTFS list
  uint32_t m_uSize = 0;           // 0: holds nothing
  union {
    BYTE m_inline[kInlineBytes] = {};
    BYTE* m_pHeap;  // owned, when m_uSize > kInlineBytes
  };
};

// Mapping pairs written run by run, for a builder that knows its runs without a run list.
// The pairs of the few runs most files have stay inside the writer.
class CMappingPairsWriter {
 public:
  CMappingPairsWriter() = default;
  CMappingPairsWriter(const CMappingPairsWriter&) = delete;
  CMappingPairsWriter& operator=(const CMappingPairsWriter&) = delete;

  // start -1: a sparse run.
  void Add(int64_t start, uint64_t length);
  // The pairs with their terminating 0; empty when no run was added.
  std::span<const BYTE> Finish();
  // Null when no run was added; `residentOffset` as CPackedDataRunList keeps it.
  std::unique_ptr<CPackedDataRunList> Pack(int residentOffset);

 private:
  void Put(BYTE b);

  std::array<BYTE, 64> m_inline{};
  std::vector<BYTE> m_spill;  // all the pairs once they outgrow m_inline
  size_t m_size = 0;
  int64_t m_prev = 0;
  bool m_finished = false;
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
