#include "filetree/packed_data_runs.h"

#include <algorithm>
#include <cstring>

#include "filetree/rs_data.h"

namespace {

// Walks the pairs of pairs[0, length) and hands each decoded run to emit(start, vcn,
// length). Every field is checked against length before it is read, so damaged pairs
// (fields wider than 8 bytes, a pair past the end, no final 0) end the walk instead of
// being read beyond the buffer.
template <class Emit>
void WalkMappingPairs(const BYTE* pairs, int length, Emit emit) {
  if (!pairs || length <= 0) return;
  const size_t size = static_cast<size_t>(length);
  size_t pos = 0;
  uint64_t start = 0;  // running start; unsigned so damaged deltas wrap instead of overflowing
  uint64_t vcn = 0;
  while (pos < size && pairs[pos] != 0) {
    const unsigned lenBytes = pairs[pos] & 0x0F;
    const unsigned deltaBytes = pairs[pos] >> 4;
    if (lenBytes > 8 || deltaBytes > 8) return;
    if (size - pos - 1 < lenBytes + deltaBytes) return;
    const BYTE* p = pairs + pos + 1;
    uint64_t runLength = 0;
    for (unsigned i = 0; i < lenBytes; ++i) runLength |= uint64_t{p[i]} << (8 * i);
    uint64_t delta = 0;
    for (unsigned i = 0; i < deltaBytes; ++i) delta |= uint64_t{p[lenBytes + i]} << (8 * i);
    if (deltaBytes > 0 && deltaBytes < 8 && (p[lenBytes + deltaBytes - 1] & 0x80))
      delta |= ~uint64_t{0} << (8 * deltaBytes);
    int64_t runStart = -1;
    if (deltaBytes > 0) {
      start += delta;
      runStart = static_cast<int64_t>(start);
    }
    emit(runStart, vcn, runLength);
    vcn += runLength;
    pos += 1 + lenBytes + deltaBytes;
  }
}

}  // namespace

int GetSignedByteCount(int64_t v) {
  for (int k = 1; k < 8; ++k) {
    const int64_t limit = int64_t{1} << (8 * k - 1);
    if (v >= -limit && v < limit) return k;
  }
  return 8;
}

void CMappingPairsWriter::Put(BYTE b) {
  if (m_size < m_inline.size()) {
    m_inline[m_size++] = b;
    return;
  }
  if (m_spill.empty()) m_spill.assign(m_inline.begin(), m_inline.end());
  m_spill.push_back(b);
  ++m_size;
}

void CMappingPairsWriter::Add(int64_t start, uint64_t length) {
  const int64_t delta = static_cast<int64_t>(static_cast<uint64_t>(start) - static_cast<uint64_t>(m_prev));
  // Lengths are sized as signed values too: 128 to 255 take two bytes. One with its
  // top bit set would size as a small negative number and lose its high bytes, so it
  // takes all eight.
  const int lenBytes = static_cast<int64_t>(length) < 0 ? 8 : GetSignedByteCount(static_cast<int64_t>(length));
  int deltaBytes = GetSignedByteCount(delta);
  if (start == -1)
    deltaBytes = 0;
  else
    m_prev = start;
  Put(static_cast<BYTE>((deltaBytes << 4) | lenBytes));
  for (int i = 0; i < lenBytes; ++i) Put(static_cast<BYTE>(length >> (8 * i)));
  for (int i = 0; i < deltaBytes; ++i) Put(static_cast<BYTE>(static_cast<uint64_t>(delta) >> (8 * i)));
}

std::span<const BYTE> CMappingPairsWriter::Finish() {
  if (m_size == 0) return {};
  if (!m_finished) Put(0);
  m_finished = true;
  return m_spill.empty() ? std::span<const BYTE>(m_inline.data(), m_size) : std::span<const BYTE>(m_spill);
}

std::unique_ptr<CPackedDataRunList> CMappingPairsWriter::Pack(int residentOffset) {
  const std::span<const BYTE> bytes = Finish();
  if (bytes.empty()) return nullptr;
  auto packed = std::make_unique<CPackedDataRunList>();
  packed->SetResidentDataOffset(residentOffset);
  packed->SetBytes(bytes);
  return packed;
}

namespace {

void AddRuns(IDataRunList* list, CMappingPairsWriter& pairs) {
  for (DataRun* run = list->GetFirstRun(); !list->IsEnd(); run = list->GetNextRun()) pairs.Add(run->start, run->length);
}

}  // namespace

std::vector<BYTE> EncodeMappingPairs(IDataRunList* list) {
  if (!list) return {};
  CMappingPairsWriter pairs;
  AddRuns(list, pairs);
  const std::span<const BYTE> bytes = pairs.Finish();
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

void DecodeNTFSDataRuns(const BYTE* pairs, int length, NTFSRunList& runs) {
  WalkMappingPairs(pairs, length, [&](int64_t start, uint64_t vcn, uint64_t len) {
    runs.Append(NTFSRun{start, vcn, len});
  });
}

int CNoneResidentNTFSDataRunList::DecodeDataRuns(const BYTE* pairs, int length) {
  WalkMappingPairs(pairs, length,
                   [&](int64_t start, uint64_t, uint64_t len) { AppendRun(start, len); });
  return 1;
}

std::unique_ptr<CPackedDataRunList> PackDataRunList(IDataRunList* list) {
  if (!list) return nullptr;
  CMappingPairsWriter pairs;
  AddRuns(list, pairs);
  return pairs.Pack(list->GetRunListKind() == kRunListResidentNTFS ? list->GetResidentDataOffset() : 0);
}

CPackedDataRunList::~CPackedDataRunList() {
  if (m_uSize > kInlineBytes) delete[] m_pHeap;
}

void CPackedDataRunList::SetBytes(std::span<const BYTE> bytes) {
  if (m_uSize > kInlineBytes) delete[] m_pHeap;
  m_uSize = 0;
  // Sizes come from a u32 stored field or from the encoder, both far below 4 GiB.
  const auto size = static_cast<uint32_t>(bytes.size());
  if (size <= kInlineBytes) {
    std::memset(m_inline, 0, kInlineBytes);
    if (size) std::memcpy(m_inline, bytes.data(), size);
  } else {
    m_pHeap = new BYTE[size];
    std::memcpy(m_pHeap, bytes.data(), size);
  }
  m_uSize = size;
}

int CPackedDataRunList::GetPackedSize() const {
  if (m_uSize == 0) return 0;
  const BYTE* bytes = Data();
  const size_t size = m_uSize;
  size_t pos = 0;
  while (pos < size && bytes[pos] != 0)
    pos += 1 + (bytes[pos] & 0x0F) + (bytes[pos] >> 4);
  return static_cast<int>(pos < size ? pos + 1 : size);
}

std::unique_ptr<IDataRunList> CPackedDataRunList::Unpack() const {
  if (m_uSize == 0) return nullptr;
  const int n = GetPackedSize();
  if (m_iResidentDataOffset != 0) {
    NTFSRunList runs;
    DecodeNTFSDataRuns(Data(), n, runs);
    if (runs.empty()) return nullptr;
    auto list = std::make_unique<CResidentNTFSDataRunList>();
    list->SetResidentData(runs[0].lcn, runs[0].length, m_iResidentDataOffset);
    return list;
  }
  auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
  list->DecodeDataRuns(Data(), n);
  return list;
}

void CPackedDataRunList::SaveToStream(IRSData* writer) const {
  if (!writer) return;
  const int n = GetPackedSize();
  rs::WriteU32(*writer, static_cast<uint32_t>(n));
  if (n > 0) writer->Write(Data(), static_cast<unsigned>(n));
  rs::WriteU16(*writer, static_cast<uint16_t>(m_iResidentDataOffset & 0xFFFF));
}

std::unique_ptr<CPackedDataRunList> LoadPackedDataRunList(IRSData* reader) {
  if (!reader) return nullptr;
  try {
    auto packed = std::make_unique<CPackedDataRunList>();
    const uint32_t n = rs::ReadU32(*reader);
    // The size comes from the file: it must fit in what the section still holds (and
    // the u16 offset behind it) before a byte is allocated for it.
    const uint64_t remaining = reader->GetSectionRemaining();
    if (remaining < 2 || n > remaining - 2 || n > INT32_MAX) return nullptr;
    std::vector<BYTE> bytes;
    // Grown as the bytes arrive, so even a stream that can only bound its contents
    // loosely never makes room for more than it delivered.
    constexpr uint32_t kChunk = 64 * 1024;
    for (uint32_t done = 0; done < n;) {
      const uint32_t step = std::min(kChunk, n - done);
      bytes.resize(size_t{done} + step);
      reader->Read(bytes.data() + done, step);
      done += step;
    }
    packed->SetBytes(std::move(bytes));
    packed->SetResidentDataOffset(rs::ReadU16(*reader));
    return packed;
  } catch (const IRSException&) {
    return nullptr;
  }
}
