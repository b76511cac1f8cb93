/*
 * Checks the helpers that several formats can share: the walk over MP4 boxes, the search for a
 * closing pattern, and the decoding of ID3 integers and MPEG audio frame headers. The walk and the
 * search read from a device built in memory and leave their length in a CRawFileInfo, bounded by a
 * limit or by the device end. The ID3 and MPEG helpers need no device; they work on four bytes and
 * report a bad value by returning false.
 */
#include "raw/formats/format_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace {

using rawtest::DeviceWith;
using rawtest::LimitGuard;

// Appends a box whose big-endian size counts its own 8-byte header; the body is zeros. A size
// below 8 still gets a whole header, so the type has room.
void PutBox(std::vector<uint8_t>& out, uint32_t size, const char* type) {
  const size_t at = out.size();
  out.resize(at + (size <= 65536 ? std::max<uint32_t>(size, 8) : 8));  // big boxes: header only
  out[at] = size >> 24;
  out[at + 1] = size >> 16;
  out[at + 2] = size >> 8;
  out[at + 3] = size;
  std::memcpy(&out[at + 4], type, 4);
}

// The bytes start at sector 3, so at most (sectors - 3) * 512 bytes can be claimed, 31,232 by
// default. The result goes to `ok`, apart from the length, so a test can check both.
uint64_t Mp4Length(const std::vector<uint8_t>& bytes, BOOL* ok, uint64_t sectors = 64) {
  auto dev = DeviceWith(bytes, 3, sectors);
  CRawFileInfo file;
  file.SetStartPosition(3);
  *ok = CMp4BoxWalker().FindSize(&file, &dev);
  return file.GetFileSize();
}

TEST(Mp4BoxWalker, FollowsMediaBoxesAndStopsAtForeignData) {
  std::vector<uint8_t> f;
  PutBox(f, 24, "ftyp");
  PutBox(f, 1000, "moov");
  PutBox(f, 3000, "MDAT");  // a type in capitals is followed too
  PutBox(f, 16, "free");
  BOOL ok = FALSE;
  EXPECT_EQ(Mp4Length(f, &ok), 4040u);
  EXPECT_TRUE(ok);

  std::vector<uint8_t> many;
  PutBox(many, 24, "ftyp");
  // The first box does not count towards the 500: the expected length is its 24 bytes plus 500 *
  // 8, leaving the last 8 bytes out.
  for (int i = 0; i < 501; ++i) PutBox(many, 8, "free");
  EXPECT_EQ(Mp4Length(many, &ok), 24u + 500 * 8);  // the 501st box is not followed

  std::vector<uint8_t> none(16, 0);
  EXPECT_EQ(Mp4Length(none, &ok), 0u);
  EXPECT_FALSE(ok);
}

TEST(Mp4BoxWalker, LargeBoxesDoNotWrapNegative) {
  LimitGuard limit(50'000'000);
  std::vector<uint8_t> f;
  PutBox(f, 24, "ftyp");
  // Above 2,147,483,647, so a signed 32-bit position would turn negative here.
  PutBox(f, 3'000'000'000u, "mdat");
  f.resize(32);
  BOOL ok = FALSE;
  // Past the limit and past the device: no wrap, and no claim beyond the device end.
  EXPECT_EQ(Mp4Length(f, &ok), (64u - 3) * 512);
  EXPECT_TRUE(ok);
}

TEST(TrailerSearch, FindsThePatternIgnoringCaseOrStopsAtTheLimit) {
  std::vector<uint8_t> bytes(2048, 'x');
  std::memcpy(&bytes[100], "</hTmL>", 7);
  TrailerPattern pattern;
  std::memcpy(pattern.pattern, "</HTML>", 7);
  pattern.length = 7;
  // 2054 sectors are 1 MiB and 3072 bytes, so the limit of 1 MiB set below is met before the
  // device ends.
  auto dev = DeviceWith(bytes, 0, 2 + (1 << 20) / 512 + 4);
  std::fill(dev.Bytes().begin() + 2048, dev.Bytes().end(), 'y');
  CRawFileInfo file;
  ASSERT_TRUE(CTrailerSearch().FindSize(&file, &dev, &pattern));
  EXPECT_EQ(file.GetFileSize(), 107u);

  std::memcpy(pattern.pattern, "</BODY>", 7);
  pattern.limit = 1'048'576;
  ASSERT_TRUE(CTrailerSearch().FindSize(&file, &dev, &pattern));
  EXPECT_EQ(file.GetFileSize(), 1'048'577u);

  // Without a limit of its own the settings bound it; the device ends first here, and
  // the file keeps what the device holds of it.
  pattern.limit = 0;
  file.SetFileSize(0);
  EXPECT_TRUE(CTrailerSearch().FindSize(&file, &dev, &pattern));
  EXPECT_EQ(file.GetFileSize(), dev.Bytes().size());
  // An unreadable sector before the end is no end: the search goes on over its zeros.
  dev.MarkBad(2000);
  // The size left by the previous search equals the one expected here; without the reset, a search
  // that set nothing would pass.
  file.SetFileSize(0);
  EXPECT_TRUE(CTrailerSearch().FindSize(&file, &dev, &pattern));
  EXPECT_EQ(file.GetFileSize(), dev.Bytes().size());
}

TEST(Id3Helpers, SynchsafeIntegersAndByteSwap) {
  // Each byte carries 7 bits, so this is 2 * 128 + 1 = 257. A set top bit, as in the 0x80 below,
  // makes the number invalid.
  const BYTE ok[4] = {0, 0, 2, 1};
  const BYTE bad[4] = {0, 0x80, 0, 0};
  uint32_t v = 0;
  ASSERT_TRUE(ReadSynchsafeInteger(ok, &v));
  EXPECT_EQ(v, 257u);
  EXPECT_FALSE(ReadSynchsafeInteger(bad, &v));
  EXPECT_FALSE(ReadSynchsafeInteger(nullptr, &v));
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
}

// Packs the fields under the 11 sync bits without masking them, so each must fit its width.
// Header(3, 1, 9, 0, 0) gives 0xFFFB9000, with the frame's first byte on top.
uint32_t Header(unsigned version, unsigned layer, unsigned bitrate, unsigned rate, unsigned pad) {
  return 0xFFE00000u | version << 19 | layer << 17 | 1u << 16 | bitrate << 12 | rate << 10 | pad << 9;
}

struct FrameCase {
  const char* what;
  uint32_t header;
  uint32_t length;
};

TEST(MpegAudio, FrameLengthsOfEveryVersionAndLayer) {
  // Version field 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5; layer field 3 = I, 2 = II, 1 = III.
  const FrameCase cases[] = {
      {"MPEG-1 III 128k 44.1k", Header(3, 1, 9, 0, 0), 417},
      {"MPEG-1 III 128k 44.1k padded", Header(3, 1, 9, 0, 1), 418},
      {"MPEG-1 III 40k 44.1k padded", Header(3, 1, 2, 0, 1), 131},
      {"MPEG-1 II 192k 44.1k", Header(3, 2, 10, 0, 0), 626},
      {"MPEG-1 I 384k 48k padded", Header(3, 3, 12, 1, 1), 388},
      {"MPEG-2 III 56k 22.05k", 0xFFF37054u, 182},
      {"MPEG-2 III 56k 22.05k", 0xFFF37074u, 182},
      {"MPEG-2 III 96k 22.05k", 0xFFF3A060u, 313},
      {"MPEG-2 III 96k 22.05k padded", 0xFFF3A260u, 314},
      {"MPEG-2 III 64k 24k", Header(2, 1, 8, 1, 0), 192},
      {"MPEG-2 II 160k 24k", Header(2, 2, 14, 1, 0), 960},
      {"MPEG-2 I 256k 22.05k", Header(2, 3, 14, 0, 0), 556},
      {"MPEG-2.5 III 32k 11.025k", Header(0, 1, 4, 0, 0), 208},
      {"MPEG-2.5 III 8k 8k padded", Header(0, 1, 1, 2, 1), 73},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(IsMpegFrameHeader(&c.header));
    uint32_t length = 0;
    EXPECT_TRUE(GetMpegFrameLength(&c.header, &length));
    EXPECT_EQ(length, c.length);
  }
}

TEST(MpegAudio, RejectsReservedFields) {
  const uint32_t good = Header(3, 1, 9, 0, 0);
  // Each value spoils one field of the good header: a sync bit, version 1, layer 0, bitrate 0 or
  // 15, or rate 3.
  const uint32_t bad[] = {good & ~(1u << 21), Header(1, 1, 9, 0, 0), Header(3, 0, 9, 0, 0),
                          Header(3, 1, 0, 0, 0), Header(3, 1, 15, 0, 0), Header(3, 1, 9, 3, 0)};
  EXPECT_TRUE(IsMpegFrameHeader(&good));
  for (uint32_t h : bad) EXPECT_FALSE(IsMpegFrameHeader(&h)) << std::hex << h;
}

}  // namespace
