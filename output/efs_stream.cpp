/*
 * Builds the little-endian headers of an encrypted file's backup stream and turns a finished
 * staging file into that stream. ConvertEfsStagingFile passes the file header and key bytes
 * through unchanged, inserts the data stream header, then puts a block header before each piece of
 * data. It learns the key length from the header at the start of the staging file, so
 * BuildEfsFileHeader and the conversion must agree on that field.
 */
#include "output/efs_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "output/recovery_writer.h"
#include "platform/endian.h"

namespace {

using platform::StoreLE;

// Writes no terminator, so the zero after a name comes from the caller having cleared the buffer
// first.
void PutUtf16(BYTE* at, const char* ascii) {
  for (; *ascii; ++ascii, at += 2) StoreLE<uint16_t>(at, static_cast<uint16_t>(*ascii));
}

bool WriteAll(int fd, const BYTE* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too, since retrying it could loop forever.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Bytes read, fewer only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, BYTE* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, data + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

void BuildEfsFileHeader(BYTE* out, uint32_t efsLength) {
  std::memset(out, 0, kEfsFileHeaderSize);
  StoreLE<uint32_t>(out + 0, 0x100);
  PutUtf16(out + 4, "ROBS");
  StoreLE<uint32_t>(out + 20, 30);
  PutUtf16(out + 24, "NTFS");
  StoreLE<uint32_t>(out + 44, 2);
  StoreLE<uint16_t>(out + 48, 0x1910);
  // The length counts from this field to the end of the key bytes: 16 bytes of header (66 - 50)
  // plus efsLength.
  StoreLE<uint32_t>(out + 50, efsLength + 16);
  PutUtf16(out + 54, "GURE");
}

void BuildEfsDataStreamHeader(BYTE* out) {
  std::memset(out, 0, kEfsDataStreamHeaderSize);
  StoreLE<uint32_t>(out + 0, kEfsDataStreamHeaderSize);
  PutUtf16(out + 4, "NTFS");
  StoreLE<uint32_t>(out + 24, 14);
  PutUtf16(out + 28, "::$DATA");
}

void BuildEfsBlockHeader(BYTE* out, uint32_t dataBytes, uint16_t blockNumber, uint32_t validBytes) {
  std::memset(out, 0, kEfsBlockHeaderSize);
  StoreLE<uint32_t>(out + 0, dataBytes + kEfsBlockHeaderSize);
  PutUtf16(out + 4, "GURE");
  StoreLE<uint16_t>(out + 18, blockNumber);
  StoreLE<uint32_t>(out + 24, 496);
  StoreLE<uint32_t>(out + 28, validBytes);
  StoreLE<uint32_t>(out + 32, validBytes);
  StoreLE<uint32_t>(out + 36, 0x10100000);
  StoreLE<uint32_t>(out + 40, 0x0001010B);
  StoreLE<uint32_t>(out + 44, dataBytes);
}

int ConvertEfsStagingFile(int stagingFd, int streamFd, uint64_t fileSize, IFileRecoverCallback* callback) {
  if (::lseek(stagingFd, 0, SEEK_SET) != 0) return kEfsFailed;
  BYTE header[kEfsFileHeaderSize];
  if (ReadFull(stagingFd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return kEfsFailed;
  const uint32_t stated = platform::LoadLE32(header + 50);
  // The lower bound comes first because the unsigned subtraction would wrap below 16; the upper
  // bound limits the allocation that follows.
  if (stated < 16 || stated - 16 > kEfsMaxStreamSize) return kEfsFailed;
  std::vector<BYTE> efs(stated - 16);
  if (ReadFull(stagingFd, efs.data(), efs.size()) != static_cast<ssize_t>(efs.size())) return kEfsFailed;
  BYTE streamHeader[kEfsDataStreamHeaderSize];
  BuildEfsDataStreamHeader(streamHeader);
  if (!WriteAll(streamFd, header, sizeof header) || !WriteAll(streamFd, efs.data(), efs.size()) ||
      !WriteAll(streamFd, streamHeader, sizeof streamHeader))
    return kEfsFailed;
  std::vector<BYTE> block(kEfsBlockHeaderSize + kEfsBlockDataSize);
  uint64_t remaining = fileSize;
  uint16_t number = 0;
  for (;;) {
    const ssize_t got = ReadFull(stagingFd, block.data() + kEfsBlockHeaderSize, kEfsBlockDataSize);
    if (got < 0) return kEfsFailed;
    if (got == 0) break;
    const auto count = static_cast<uint32_t>(got);
    // The sector padding is stored but not counted as valid. A 70000-byte file staged as 70144
    // bytes gives blocks of 65536 and 4608 bytes, the second with 4464 valid.
    const auto valid = static_cast<uint32_t>(std::min<uint64_t>(remaining, count));
    BuildEfsBlockHeader(block.data(), count, number, valid);
    if (!WriteAll(streamFd, block.data(), kEfsBlockHeaderSize + count)) return kEfsFailed;
    remaining -= valid;
    ++number;
    if (callback && callback->Poll() == -1) return kEfsCancelled;
    // ReadFull comes up short only at the end of the file; after a full last block the next read
    // returns 0 and ends the loop.
    if (count < kEfsBlockDataSize) break;
  }
  return kEfsConverted;
}
