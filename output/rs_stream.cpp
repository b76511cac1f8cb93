/*
 * Reads and writes a recovery-state file through objects fixed as reader or writer by their mode.
 * A writer stores the file header, then for each section appends a section header with length 0,
 * gathers data in a 512 KB buffer and puts the true length in place in EndSection. A reader finds
 * a section by walking the section headers from byte 124 and hands out its data in order.
 * CRSDataEx replaces the data path with one of compressed blocks, while opening and section
 * bookkeeping stay in CRSData. An error is kept in m_iError and makes later BeginSection,
 * EndSection, Read and Write calls throw until Open clears it.
 */
#include "output/rs_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

using platform::LoadLE;
using platform::StoreLE;

const GUID kRSFileMagic = {0x1CB3F4EA, 0x4305, 0x4AB6, {0xB4, 0xB8, 0x24, 0x4A, 0x33, 0xD9, 0x13, 0xBB}};

namespace {

constexpr int kZlibLevel = 5;
// Room for a zlib stream that came out larger than its 4,096-byte block.
constexpr size_t kScratchSize = 8190;

bool SameGuid(const GUID& a, const GUID& b) {
  uint8_t x[16], y[16];
  EncodeGuid(a, x);
  EncodeGuid(b, y);
  return std::memcmp(x, y, 16) == 0;
}

// The layout is fixed: GUID at 0, kind at 16, description length at 20 and text from 24, which
// leaves 100 of the 124 bytes for the text. DecodeHeader must use the same offsets.
void EncodeHeader(const RSFileHeader& h, uint8_t out[CRSData::kFileHeaderSize]) {
  EncodeGuid(h.magic, out);
  StoreLE<int32_t>(out + 16, h.stateKind);
  StoreLE<int32_t>(out + 20, h.descriptionLength);
  std::memcpy(out + 24, h.description, RSFileHeader::kMaxDescription);
}

RSFileHeader DecodeHeader(const uint8_t in[CRSData::kFileHeaderSize]) {
  RSFileHeader h;
  h.magic = DecodeGuid(in);
  h.stateKind = LoadLE<int32_t>(in + 16);
  h.descriptionLength = LoadLE<int32_t>(in + 20);
  std::memcpy(h.description, in + 24, RSFileHeader::kMaxDescription);
  return h;
}

void EncodeSectionHeader(const GUID& id, uint32_t length, uint8_t out[CRSData::kSectionHeaderSize]) {
  EncodeGuid(kRSFileMagic, out);
  EncodeGuid(id, out + 16);
  StoreLE<uint32_t>(out + 32, length);
}

}  // namespace

// ---- CRSData ----

CRSData::CRSData(int mode) : m_iMode(mode), m_pBuffer(new uint8_t[kBufferSize]) {}

CRSData::~CRSData() = default;

// The code is stored before the throw, so a caller that swallows the exception still gets it again
// from the next checked call.
void CRSData::Fail(int code) {
  m_iError = code;
  throw CRSException(code);
}

void CRSData::ThrowIfFailed() {
  if (m_iError != 0) throw CRSException(m_iError);
}

// An earlier error wins over the two checks here, so the caller sees the original cause and not a
// consequence of it.
void CRSData::CheckAccess(bool forWriting) {
  ThrowIfFailed();
  if (IsWriter() != forWriting) Fail(CRSException::kWrongDirection);
  if (!HasSection()) Fail(CRSException::kNoSectionOpen);
}

// Returns the number of bytes read, which is short at the end of the file or on a failed read;
// callers must compare it with what they asked for. Steps are capped at 1 GB because the file
// wrapper takes an int length.
size_t CRSData::ReadFileAt(uint64_t offset, void* dst, size_t len) {
  if (!m_file.IsOpen() || !m_file.Seek(offset)) return 0;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(dst);
  while (done < len) {
    const int step = static_cast<int>(std::min<size_t>(len - done, 1u << 30));
    const int got = m_file.Read(p + done, step);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool CRSData::WriteFileAt(uint64_t offset, const void* src, size_t len) {
  if (!m_file.IsOpen() || !m_file.Seek(offset)) return false;
  return len == 0 || (len <= INT32_MAX && m_file.Write(src, static_cast<int>(len)));
}

bool CRSData::AppendToSection(const uint8_t* data, size_t len) {
  // The stored length is 32 bits wide: a section that outgrows it cannot be written.
  if (len > UINT32_MAX - m_nSectionLength) return false;
  // The write position is derived from the section length, so the length may grow only after the
  // bytes are in the file.
  if (!WriteFileAt(DataOffset() + m_nSectionLength, data, len)) return false;
  m_nSectionLength += static_cast<uint32_t>(len);
  return true;
}

void CRSData::ResetSection() {
  m_nBuffered = 0;
  m_sectionId = GUID{};
  m_nSectionLength = 0;
  m_iSectionOffset = -1;
  m_nConsumed = 0;
}

BOOL CRSData::Open(const char* path, BOOL createNew) {
  if (!path || !*path) return FALSE;
  // Whatever a failed operation left behind belongs to the previous file: none of it may
  // reach this one, and its error must not fail this one.
  ResetSection();
  m_iError = 0;
  const unsigned mode = !IsWriter() ? CFileWrapper::kRead
                        : createNew ? CFileWrapper::kCreateAlways
                                    : CFileWrapper::kOpenAlways;
  m_file.Open(path, mode);
  return m_file.IsOpen();
}

// Does not finish an open section: EndSection must come first, or buffered bytes stay unwritten
// and the section header keeps its length of 0.
BOOL CRSData::Close() {
  m_file.Close();
  return TRUE;
}

// Overwrites the first 124 bytes in place. The header has to exist before the first section is
// begun, because BeginSection appends at the end of the file while a reader expects the first
// section at byte 124.
BOOL CRSData::WriteHeader(const RSFileHeader* header) {
  if (!IsWriter() || !header) return FALSE;
  uint8_t bytes[kFileHeaderSize];
  EncodeHeader(*header, bytes);
  return WriteFileAt(0, bytes, sizeof bytes) ? TRUE : FALSE;
}

BOOL CRSData::ReadHeader(RSFileHeader* header) {
  uint8_t bytes[kFileHeaderSize];
  if (ReadFileAt(0, bytes, sizeof bytes) != sizeof bytes) return FALSE;
  if (header) *header = DecodeHeader(bytes);
  return TRUE;
}

BOOL CRSData::IsValidFile() {
  RSFileHeader h;
  if (!m_file.IsOpen() || !ReadHeader(&h)) return FALSE;
  return SameGuid(h.magic, kRSFileMagic) && h.stateKind >= 1 && h.stateKind <= 4;
}

// Rejects only kinds above 4; 0 and negative values are returned as they are, whereas IsValidFile
// also demands at least 1. An empty file gives 0.
int CRSData::GetStateKind() {
  ThrowIfFailed();
  if (IsWriter()) Fail(CRSException::kWrongDirection);
  // A short header gives the kind as far as it was read.
  uint8_t bytes[kFileHeaderSize] = {};
  ReadFileAt(0, bytes, sizeof bytes);
  const int kind = LoadLE<int32_t>(bytes + 16);
  if (kind > 4) Fail(CRSException::kHeaderOutOfRange);
  return kind;
}

// Creates the header when none can be read, so on a new file this call comes before
// SetDescription, which returns FALSE without a header.
BOOL CRSData::SetStateKind(int kind) {
  ThrowIfFailed();
  if (!IsWriter()) Fail(CRSException::kWrongDirection);
  RSFileHeader h;
  if (!ReadHeader(&h)) {
    h = RSFileHeader{};
    h.magic = kRSFileMagic;
  }
  h.stateKind = kind;
  return WriteHeader(&h);
}

BOOL CRSData::SetDescription(const char* text) {
  ThrowIfFailed();
  if (!IsWriter()) Fail(CRSException::kWrongDirection);
  RSFileHeader h;
  if (!ReadHeader(&h)) return FALSE;
  // Longer text is cut and no terminator is stored; the length field alone marks the end. Null
  // text sets the length to 0.
  const size_t length = text ? std::min<size_t>(std::strlen(text), RSFileHeader::kMaxDescription) : 0;
  h.descriptionLength = static_cast<int32_t>(length);
  if (length) std::memcpy(h.description, text, length);
  return WriteHeader(&h);
}

BOOL CRSData::GetDescription(char* buffer, int size) {
  if (!buffer || size < 1) return FALSE;
  ThrowIfFailed();
  if (IsWriter()) Fail(CRSException::kWrongDirection);
  RSFileHeader h;
  if (!ReadHeader(&h)) return FALSE;
  if (h.descriptionLength < 0 || h.descriptionLength > RSFileHeader::kMaxDescription)
    Fail(CRSException::kHeaderOutOfRange);
  // One byte is kept for the terminator: with a stored length of 25 and a size of 10, 9 characters
  // are copied and buffer[9] becomes 0.
  const int n = std::min(h.descriptionLength, size - 1);
  std::memcpy(buffer, h.description, static_cast<size_t>(n));
  buffer[n] = '\0';
  return TRUE;
}

BOOL CRSData::BeginSection(const GUID& id) {
  ThrowIfFailed();
  EndSection();
  uint8_t header[kSectionHeaderSize];
  if (IsWriter()) {
    if (!m_file.IsOpen()) Fail(CRSException::kWriteFailed);
    const uint64_t offset = m_file.SeekToEnd();
    // The length is not known yet, so 0 holds its place until EndSection rewrites this header.
    EncodeSectionHeader(id, 0, header);
    if (offset > INT64_MAX || !WriteFileAt(offset, header, sizeof header)) Fail(CRSException::kWriteFailed);
    m_sectionId = id;
    m_nSectionLength = 0;
    m_iSectionOffset = static_cast<int64_t>(offset);
    return TRUE;
  }
  // Each step moves at least one section header forward, so the walk ends at the end of
  // the file whatever the lengths say.
  uint64_t offset = kFileHeaderSize;
  for (;;) {
    if (offset > INT64_MAX || ReadFileAt(offset, header, sizeof header) != sizeof header) {
      ResetSection();
      // A missing section also sets the stored error, so no further section of this file can be
      // read until it is opened again.
      Fail(CRSException::kSectionNotFound);
    }
    const uint32_t length = LoadLE<uint32_t>(header + 32);
    // The first section with the id wins; a later duplicate is never reached.
    if (SameGuid(DecodeGuid(header), kRSFileMagic) && SameGuid(DecodeGuid(header + 16), id)) {
      m_sectionId = id;
      m_nSectionLength = length;
      m_iSectionOffset = static_cast<int64_t>(offset);
      m_nConsumed = 0;
      return TRUE;
    }
    // A section at 124 with 100 stored bytes puts the next header at 124 + 36 + 100 = 260. The sum
    // is done in 64 bits so that a length near 4 GB cannot wrap it backwards.
    offset += kSectionHeaderSize + uint64_t{length};
  }
}

// Closes the section even when it fails: the state is reset first and the stored error thrown
// afterwards. With a previous error nothing more is written. Flush is virtual, so a CRSDataEx
// writes its last, possibly short, block here.
BOOL CRSData::EndSection() {
  if (HasSection() && IsWriter() && m_iError == 0) {
    Flush();
    if (m_iError == 0) {
      uint8_t header[kSectionHeaderSize];
      EncodeSectionHeader(m_sectionId, m_nSectionLength, header);
      if (!WriteFileAt(static_cast<uint64_t>(m_iSectionOffset), header, sizeof header))
        m_iError = CRSException::kWriteFailed;
    }
  }
  ResetSection();
  ThrowIfFailed();
  return TRUE;
}

// Counts stored bytes, which for CRSDataEx means compressed blocks with their headers. In a
// writer, bytes still in the buffer are not included.
uint32_t CRSData::GetSectionLength() {
  if (!HasSection()) {
    ThrowIfFailed();
    Fail(CRSException::kNoSectionOpen);
  }
  return m_nSectionLength;
}

uint64_t CRSData::GetSectionRemaining() {
  if (!HasSection() || IsWriter()) return 0;
  return m_nSectionLength - m_nConsumed;
}

void CRSData::Read(void* dst, unsigned len) {
  CheckAccess(false);
  // Limits the read to this section, so it cannot run into the next header. Asking for 10 bytes
  // with 6 left copies those 6 and then throws.
  const uint32_t n = std::min<uint32_t>(len, m_nSectionLength - m_nConsumed);
  const size_t got = ReadFileAt(DataOffset() + m_nConsumed, dst, n);
  m_nConsumed += static_cast<uint32_t>(got);
  if (got < len) Fail(CRSException::kDataMissing);
}

void CRSData::Write(const void* data, unsigned len) {
  CheckAccess(true);
  if (len <= kBufferSize - m_nBuffered) {
    std::memcpy(m_pBuffer.get() + m_nBuffered, data, len);
    m_nBuffered += len;
    return;
  }
  // The buffered bytes must reach the file before the new ones to keep their order. With 500,000
  // bytes buffered, a write of 30,000 exceeds the 524,288 limit: the buffer is flushed and the
  // 30,000 go straight to the file.
  Flush();
  ThrowIfFailed();
  if (!AppendToSection(static_cast<const uint8_t*>(data), len)) Fail(CRSException::kWriteFailed);
}

// FALSE means either an empty buffer or a failed write; callers tell them apart by m_iError.
BOOL CRSData::Flush() {
  if (m_nBuffered == 0) return FALSE;
  if (!AppendToSection(m_pBuffer.get(), m_nBuffered)) {
    m_iError = CRSException::kWriteFailed;
    return FALSE;
  }
  m_nBuffered = 0;
  return TRUE;
}

// ---- CRSDataEx ----

void CRSDataEx::ResetSection() {
  CRSData::ResetSection();
  m_nPlain = 0;
  m_nPlainPos = 0;
  m_nReadPos = 0;
}

void CRSDataEx::Write(const void* data, unsigned len) {
  CheckAccess(true);
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const uint32_t step = std::min<uint32_t>(len, kBufferSize - m_nBuffered);
    std::memcpy(m_pBuffer.get() + m_nBuffered, p, step);
    m_nBuffered += step;
    p += step;
    len -= step;
    // Flushing exactly at 512 KB cuts the data into 128 full blocks, so short blocks arise only
    // from a flush of a partly filled buffer.
    if (m_nBuffered == kBufferSize) {
      Flush();
      ThrowIfFailed();
    }
  }
}

BOOL CRSDataEx::Flush() {
  if (m_nBuffered == 0) return FALSE;
  if (!m_pCompressor) m_pCompressor = CreateCompressor(kCodecZlib);
  // The whole buffer goes to the file in one write: at most 128 blocks, each no larger
  // than its plain bytes plus the header.
  const uint32_t blocks = (m_nBuffered + kBlockSize - 1) / kBlockSize;
  // For 10,000 bytes there are 3 blocks (4,096, 4,096 and 1,808), so 10,006 bytes are enough even
  // if none of them shrinks.
  auto out = std::make_unique<uint8_t[]>(size_t{m_nBuffered} + 2 * blocks);
  size_t outLen = 0;
  uint8_t scratch[kScratchSize];
  for (uint32_t pos = 0; pos < m_nBuffered; pos += kBlockSize) {
    const uint32_t n = std::min<uint32_t>(kBlockSize, m_nBuffered - pos);
    const uint8_t* plain = m_pBuffer.get() + pos;
    // Without a compressor c equals n, which selects the plain form below.
    const size_t c = m_pCompressor
                         ? CompressBlock(*m_pCompressor, kZlibLevel, 0, plain, n, scratch, sizeof scratch)
                         : n;
    if (c < n) {
      // Storing the size minus 1 lets 4,096 fit in 12 bits. A block packed into 1,000 bytes gets
      // 999 | 0x8000 = 0x83E7; a full plain block gets 0x0FFF.
      StoreLE<uint16_t>(out.get() + outLen, static_cast<uint16_t>((c - 1) | 0x8000));
      std::memcpy(out.get() + outLen + 2, scratch, c);
      outLen += 2 + c;
    } else {
      StoreLE<uint16_t>(out.get() + outLen, static_cast<uint16_t>(n - 1));
      std::memcpy(out.get() + outLen + 2, plain, n);
      outLen += 2 + n;
    }
  }
  if (!AppendToSection(out.get(), outLen)) {
    m_iError = CRSException::kWriteFailed;
    return FALSE;
  }
  m_nBuffered = 0;
  return TRUE;
}

// Gives an upper bound, not an exact count, since plain sizes are known only after inflating:
// 3,000 unread stored bytes count as 4,096,000.
uint64_t CRSDataEx::GetSectionRemaining() {
  if (!HasSection() || IsWriter()) return 0;
  // Every stored block takes at least 3 bytes and gives at most 4,096.
  const uint64_t stored = uint64_t{Unread()} + (m_nSectionLength - m_nConsumed);
  return (m_nPlain - m_nPlainPos) + stored / 3 * kBlockSize;
}

// Moves the unread tail to the front and fills the rest from the file, never past the section's
// end. In a reader m_nBuffered counts stored bytes, not plain ones.
void CRSDataEx::Refill() {
  const uint32_t unread = Unread();
  if (unread > 0 && m_nReadPos > 0) std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nReadPos, unread);
  m_nReadPos = 0;
  m_nBuffered = unread;
  const uint32_t want = std::min<uint32_t>(kBufferSize - unread, m_nSectionLength - m_nConsumed);
  const size_t got = ReadFileAt(DataOffset() + m_nConsumed, m_pBuffer.get() + unread, want);
  m_nConsumed += static_cast<uint32_t>(got);
  m_nBuffered += static_cast<uint32_t>(got);
}

void CRSDataEx::ReadNextBlock() {
  if (Unread() < 3) Refill();
  if (Unread() < 2) Fail(CRSException::kDataMissing);
  const uint16_t h = LoadLE<uint16_t>(m_pBuffer.get() + m_nReadPos);
  // Bits 12..14 are never set in a block this stream wrote.
  if (h & 0x7000) Fail(CRSException::kDataMissing);
  const uint32_t payload = (h & 0x0FFFu) + 1;
  // A block may straddle the end of the buffer. It takes at most 4,098 bytes, so one refill brings
  // in the whole of it if the section has it.
  if (Unread() < payload + 2) Refill();
  if (Unread() < payload + 2) Fail(CRSException::kDataMissing);
  // Taken only after the refill, which moves the bytes within the buffer.
  const uint8_t* p = m_pBuffer.get() + m_nReadPos + 2;
  if (h & 0x8000) {
    if (!m_pDecompressor) m_pDecompressor = CreateDecompressor(kCodecZlib);
    // A block that does not inflate whole is damage, never data.
    const long produced =
        m_pDecompressor ? DecompressBlock(*m_pDecompressor, p, payload, m_plain, kBlockSize) : -1;
    if (produced <= 0) Fail(CRSException::kDataMissing);
    m_nPlain = static_cast<uint32_t>(produced);
  } else {
    std::memcpy(m_plain, p, payload);
    m_nPlain = payload;
  }
  m_nPlainPos = 0;
  m_nReadPos += payload + 2;
}

void CRSDataEx::Read(void* dst, unsigned len) {
  CheckAccess(false);
  auto* out = static_cast<uint8_t*>(dst);
  while (len > 0) {
    // Both positions are 0 in a fresh section, so the first read loads a block. Each block gives
    // at least one byte, so the loop advances; past the last block ReadNextBlock throws.
    if (m_nPlainPos == m_nPlain) ReadNextBlock();
    const uint32_t step = std::min<uint32_t>(len, m_nPlain - m_nPlainPos);
    std::memcpy(out, m_plain + m_nPlainPos, step);
    m_nPlainPos += step;
    out += step;
    len -= step;
  }
}

// ---- singletons and helpers ----

IRSData* GetRecoveryStateWriter() {
  // One shared object serves all callers, so only one file can be written at a time.
  static CRSDataEx writer(CRSData::kWriter);
  return &writer;
}

IRSData* GetRecoveryStateReader() {
  static CRSDataEx reader(CRSData::kReader);
  return &reader;
}

// A null reader gives 0, which the caller cannot tell from a stored 0.
int ReadInt32(IRSData* reader) { return reader ? rs::ReadI32(*reader) : 0; }

void WriteInt32(int value, IRSData* writer) {
  if (writer) rs::WriteI32(*writer, value);
}
