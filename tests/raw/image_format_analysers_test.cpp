/*
 * Checks the image analysers that find a file's length in raw sectors: Match reads the first
 * sector and records a type and perhaps a length, then FindSize completes or cuts that length
 * against a device. Tests build headers or whole files byte by byte in vectors, or load samples,
 * and pass them to Match directly or through the imagetest helpers, which place the bytes among
 * random data. The expected lengths follow from the bytes written, so a builder and the numbers in
 * its case table must change together. The closing test runs walks over noise, where just the
 * bounds are checked.
 */
#include "raw/formats/image_format_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/buffer_storage_device.h"
#include "image_test_util.h"
#include "raw/formats/image_analysers.h"
#include "raw/formats/tif_analyser.h"

namespace {

using imagetest::Measure;
using imagetest::PutLE16;
using imagetest::PutLE32;
using imagetest::Sized;
using rawtest::LimitGuard;

TEST(ImageFormatAnalysers, MeasureRealFilesAmongOtherData) {
  FileBMPAnalyser bmp;
  FileGIFAnalyser gif;
  FileICOAnalyser ico;
  FileEMFAnalyser emf;
  FileEPSAnalyser eps;
  FileCRWAnalyser crw;
  FileCPTAnalyser cpt;
  // The analyser ids are compared as plain numbers, separately from the type ids in the sample
  // lists. The two may differ: the icon analyser has id 32, yet gives a cursor file type 18.
  EXPECT_EQ(bmp.GetAnalyserId(), 9);
  EXPECT_EQ(gif.GetAnalyserId(), 28);
  EXPECT_EQ(ico.GetAnalyserId(), 32);
  EXPECT_EQ(emf.GetAnalyserId(), 24);
  EXPECT_EQ(eps.GetAnalyserId(), 25);
  EXPECT_EQ(crw.GetAnalyserId(), 16);
  EXPECT_EQ(cpt.GetAnalyserId(), 15);
  imagetest::ExpectSamples(bmp, {{"bmp_info40.bmp", 9, 2358}, {"bmp_info124.bmp", 9, 2442}});
  imagetest::ExpectSamples(gif, {{"gif_plain.gif", 28, 1669},
                                 {"gif_animated.gif", 28, 3360},
                                 {"gif_comment.gif", 28, 1696}});
  // One analyser serves both kinds, and the type it stores depends on the file: 32 for the icon,
  // 18 for the cursor.
  imagetest::ExpectSamples(ico, {{"ico_two.ico", 32, 4662}, {"cur_one.cur", 18, 1406}});
  imagetest::ExpectSamples(emf, {{"emf_drawing.emf", 24, 3072}});
  // The PostScript section alone measures a file without previews.
  imagetest::ExpectSamples(eps, {{"eps_tiff_preview.eps", 25, 757}, {"eps_no_preview.eps", 25, 205}});
  imagetest::ExpectSamples(crw, {{"crw_minimal.crw", 16, 2560}});
  imagetest::ExpectSamples(cpt, {{"cpt_minimal.cpt", 15, 2000}});
}

// ---------------------------------------------------------------------------- BMP

// The headers of a bitmap of `width` x `height` pixels of `bits` each, whose pixels
// start at `offset`, stating `length`.
void PutBitmapHeader(std::vector<uint8_t>& s, uint32_t length, uint32_t info, uint32_t offset, int32_t width,
                     int32_t height, uint16_t bits, uint32_t compression = 0) {
  // The first two bytes are written by index, so the vector must already hold them; the Put
  // helpers grow it where needed. The reserved fields at 6 and 8 are zeroed here, so a test that
  // wants them set has to write them after this call.
  s[0] = 'B';
  s[1] = 'M';
  PutLE32(s, 2, length);
  PutLE16(s, 6, 0);
  PutLE16(s, 8, 0);
  PutLE32(s, 10, offset);
  PutLE32(s, 14, info);
  // The signed sizes keep their bit pattern: a height of -50 is stored as 0xFFFFFFCE, which a
  // bitmap uses to say that its rows run from the top down.
  PutLE32(s, 18, static_cast<uint32_t>(width));
  PutLE32(s, 22, static_cast<uint32_t>(height));
  PutLE16(s, 26, 1);
  PutLE16(s, 28, bits);
  PutLE32(s, 30, compression);
}

TEST(BmpAnalyser, AcceptsTheTwoKnownInfoHeaders) {
  FileBMPAnalyser bmp;
  struct Case {
    uint32_t info;
    uint16_t reserved;
    BOOL matched;
    int type;
    uint64_t length;
  } cases[] = {
      {40, 0, TRUE, 9, 123'456},
      {124, 0, TRUE, 9, 123'456},
      {108, 0, FALSE, 9, 0},  // the type stays in the record, the length is cleared
      {12, 0, FALSE, 9, 0},
      {40, 7, FALSE, 0, 999},  // reserved fields set: not a bitmap, record untouched
  };
  // The record starts with a size of 999 so that three outcomes can be told apart: a length taken
  // from the header, a length cleared to 0, and a record that Match left alone. The pixels begin
  // at 138 in every case, so 138 + 123,300 = 123,438 bytes are needed and the stated 123,456
  // leaves 18 over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    std::vector<uint8_t> s(512, 0x20);
    // 100 x 411 pixels of 24 bits: 123,300 bytes of rows behind the headers.
    PutBitmapHeader(s, 123'456, c.info, 14 + 124, 100, 411, 24);
    PutLE16(s, 6, c.reserved);
    CRawFileInfo file;
    file.SetFileSize(999);
    EXPECT_EQ(bmp.Match(s.data(), &file), c.matched);
    EXPECT_EQ(file.GetFileTypeId(), c.type);
    EXPECT_EQ(file.GetFileSize(), c.length);
  }
}

// A stated length is believed only when the header describes a bitmap that long: "BM"
// and a length followed by anything else, as in free space, gets no length.
TEST(BmpAnalyser, LengthsTheHeaderDoesNotBearOutAreUnknown) {
  struct Case {
    const char* what;
    uint32_t length, offset;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    uint64_t believed;
  };
  // 300 is a multiple of four, so the rows need no padding and the zero stands for it. Fifty rows
  // behind 54 header bytes make 15,054.
  const uint32_t rows = 100 * 3 + 0;  // 100 pixels of 24 bits: 300 bytes a row
  // A believed length of 0 means unknown. In the run-length case the rows take 100 x 50 = 5,000
  // bytes uncompressed, and the stored pixels 8,054 - 1,078 = 6,976: more than the rows, but below
  // twice their size, so the length is kept.
  const Case cases[] = {
      {"whole rows", 54 + rows * 50, 54, 100, 50, 24, 0, 54 + rows * 50},
      {"rows stored top down", 54 + rows * 50, 54, 100, -50, 24, 0, 54 + rows * 50},
      {"two bytes of padding", 56 + rows * 50, 54, 100, 50, 24, 0, 56 + rows * 50},
      {"fewer bytes than rows", 54 + rows * 49, 54, 100, 50, 24, 0, 0},
      {"far more than its rows", 200'000'000, 54, 100, 50, 24, 0, 0},
      {"pixels inside the headers", 54 + rows * 50, 20, 100, 50, 24, 0, 0},
      {"no width", 54 + rows * 50, 54, 0, 50, 24, 0, 0},
      {"a bit depth of 7", 54 + rows * 50, 54, 100, 50, 7, 0, 0},
      {"run lengths within twice the rows", 54 + 8000, 54 + 1024, 100, 50, 8, 1, 54 + 8000},
      {"an unknown compression", 54 + rows * 50, 54, 100, 50, 24, 9, 0},
      // Rows no 32-bit length can hold: any length "fits" twice their size.
      {"rows beyond a 32-bit length", 54 + 8000, 54 + 1024, INT32_MAX, INT32_MAX, 8, 1, 0},
  };
  FileBMPAnalyser bmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s(512, 0);
    PutBitmapHeader(s, c.length, 40, c.offset, c.width, c.height, c.bits, c.compression);
    CRawFileInfo file;
    // A length that is not borne out does not reject the header: Match still succeeds and stores
    // the type, and just the length is left at 0 for unknown.
    EXPECT_TRUE(bmp.Match(s.data(), &file));
    EXPECT_EQ(file.GetFileTypeId(), 9);
    EXPECT_EQ(file.GetFileSize(), c.believed);
  }
  // Zeros behind the length, as a stray "BM" in free space has.
  std::vector<uint8_t> stray(512, 0);
  stray[0] = 'B';
  stray[1] = 'M';
  PutLE32(stray, 2, 0xFFFFFFF0u);
  // The info header size has to be a known one, or Match would reject the sector and the length
  // check would not be what is tested.
  PutLE32(stray, 14, 40);
  CRawFileInfo file;
  EXPECT_TRUE(bmp.Match(stray.data(), &file));
  EXPECT_EQ(file.GetFileSize(), 0u);
}

// Every header here must be consistent enough for its length to be believed; otherwise the length
// would be unknown and there would be no claim to cut. The expected result is 21 sectors, 10,752
// bytes, counted from the file's first sector.
TEST(HeaderSizedImages, ClaimsStopAtTheDeviceEnd) {
  // Each header claims far more than the 20 sectors that follow the file's first one.
  FileBMPAnalyser bmp;
  FileICOAnalyser ico;
  FileEMFAnalyser emf;
  FileEPSAnalyser eps;
  FileWMFAnalyser wmf;
  std::vector<uint8_t> bitmap(512, 0);
  // A row is 16,000 x 3 = 48,000 bytes, so the stated 768,000,054 bytes match the pixels exactly
  // and still fit the 32-bit field.
  PutBitmapHeader(bitmap, 54 + 48'000u * 16'000, 40, 54, 16'000, 16'000, 24);
  std::vector<uint8_t> icon(512, 0);
  PutLE16(icon, 2, 1);
  PutLE16(icon, 4, 3);
  // The images follow the 6 + 3 x 16 = 54 directory bytes without gaps. Together they claim
  // 900,054 bytes, which stays below the 1 MiB total above which the icon analyser refuses a
  // directory.
  for (int k = 0; k < 3; ++k) {
    icon[6 + 16 * k] = icon[7 + 16 * k] = 32;
    PutLE32(icon, 6 + 16 * k + 8, 300'000);
    PutLE32(icon, 6 + 16 * k + 12, 54 + 300'000 * k);
  }
  std::vector<uint8_t> metafile(512, 0);
  PutLE32(metafile, 0, 1);  // the header record, 108 bytes, version 1.0, 100 records
  PutLE32(metafile, 4, 108);
  std::memcpy(&metafile[40], " EMF", 4);
  PutLE32(metafile, 44, 0x10000);
  // The size is a multiple of four and far more than 100 records need, so the header bears it out
  // and the device end is what limits it.
  PutLE32(metafile, 48, 0xFFFFFFF0u);
  PutLE32(metafile, 52, 100);
  std::vector<uint8_t> postscript(512, 0);
  const uint8_t magic[] = {0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0};
  std::memcpy(postscript.data(), magic, sizeof magic);
  // The section starts at 30, so its end, 30 + 0xFFFFFFF0, does not fit 32 bits. A sum that
  // wrapped would give 14 bytes instead of the cut at the device end.
  PutLE32(postscript, 8, 0xFFFFFFF0u);
  std::memcpy(&postscript[28], "\xFF\xFF%!", 4);
  std::vector<uint8_t> windows(512, 0);
  PutLE32(windows, 0, 0x00090001);
  PutLE16(windows, 4, 0x0300);
  // A Windows metafile states its size in 16-bit words, so the byte length is twice this value and
  // also needs more than 32 bits.
  PutLE32(windows, 6, 0xFFFFFFF0u);
  PutLE32(windows, 12, 64);
  imagetest::ExpectClaimCutAtDeviceEnd(bmp, bitmap);
  imagetest::ExpectClaimCutAtDeviceEnd(ico, icon);
  imagetest::ExpectClaimCutAtDeviceEnd(emf, metafile);
  imagetest::ExpectClaimCutAtDeviceEnd(eps, postscript);
  imagetest::ExpectClaimCutAtDeviceEnd(wmf, windows);
}

// ---------------------------------------------------------------------------- GIF

void AddImage(std::vector<uint8_t>& v, uint8_t packed, std::initializer_list<uint8_t> subBlocks) {
  v.push_back(0x2C);
  v.insert(v.end(), 8, 0x01);
  v.push_back(packed);
  // The top bit announces a local colour table of 2^(n+1) entries of three bytes, n being the low
  // three bits. 0x81 gives 3 << 2 = 12 bytes.
  if (packed & 0x80) v.insert(v.end(), size_t{3} << ((packed & 7) + 1), 0x7F);
  v.push_back(2);  // LZW minimum code size
  for (uint8_t n : subBlocks) {
    v.push_back(n);
    v.insert(v.end(), n, 0x42);
  }
  v.push_back(0);
}

std::vector<uint8_t> Gif(uint8_t flags) {
  std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, flags, 0, 0};
  // The global table uses the same formula: 0xF7 gives 3 << 8 = 768 bytes, 781 with the 13 of the
  // header, and 0x80 gives 6 bytes, 19 in all.
  if (flags & 0x80) v.insert(v.end(), size_t{3} << ((flags & 7) + 1), 0x7F);
  return v;
}

void AddComment(std::vector<uint8_t>& v, const char* text) {
  // The text goes into a single sub-block whose length is one byte, so it must not exceed 255
  // characters.
  v.insert(v.end(), {0x21, 0xFE, static_cast<uint8_t>(std::strlen(text))});
  v.insert(v.end(), text, text + std::strlen(text));
  v.push_back(0);
}

TEST(GifAnalyser, WalksTablesExtensionsAndImages) {
  FileGIFAnalyser gif;
  for (uint8_t flags : {0xF7, 0x80, 0x00}) {
    SCOPED_TRACE(flags);
    auto v = Gif(flags);
    EXPECT_EQ(v.size(), flags == 0xF7 ? 781u : flags == 0x80 ? 19u : 13u);
    v.insert(v.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // graphic control
    AddImage(v, 0x81, {200, 17});
    AddImage(v, 0x00, {255, 255, 3});
    v.push_back(0x3B);
    // Random data follows the trailer, so an exact length shows that the walk stopped at the
    // trailer and did not read on.
    const Sized r = Measure(gif, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 28);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, v.size());
  }
}

TEST(GifAnalyser, ExtensionsBeforeTheTrailerEndTheFile) {
  FileGIFAnalyser gif;
  auto v = rawtest::LoadSample("gif_plain.gif");
  ASSERT_EQ(v.back(), 0x3B);
  // The trailer is taken off and put back behind the comment. The comment adds 3 + 13 + 1 = 17
  // bytes, all of which must count towards the length.
  v.pop_back();
  AddComment(v, "closing words");
  v.push_back(0x3B);
  EXPECT_EQ(Measure(gif, v).length, v.size());

  // Extensions followed by neither an image nor the trailer within 512 bytes.
  auto w = Gif(0);
  AddComment(w, "then nothing");
  // 0x55 starts neither an extension nor an image nor the trailer, and 600 bytes of it keep the
  // random data behind the file out of the 512 bytes searched.
  w.insert(w.end(), 600, 0x55);
  const Sized r = Measure(gif, w);
  EXPECT_TRUE(r.matched);
  EXPECT_FALSE(r.sized);
}

TEST(GifAnalyser, EndlessSubBlocksStopAtTheLimit) {
  LimitGuard limit(100'000);
  FileGIFAnalyser gif;
  auto v = Gif(0);
  v.push_back(0x2C);
  v.insert(v.end(), 9, 0);
  v.push_back(2);
  // Each 0xFF is both data and a length byte, so the walk moves 256 bytes at a time from offset
  // 24. The first position above 100,000 is 24 + 391 x 256 = 100,120, and the limit may be passed
  // by one block at most.
  v.resize(300'000, 0xFF);  // sub-blocks of 255 bytes that never end
  const Sized r = Measure(gif, v, 2);
  EXPECT_TRUE(r.sized);
  EXPECT_GT(r.length, 100'000u);
  EXPECT_LE(r.length, 100'256u);

  // Images of 12 bytes, one after another without end.
  auto w = Gif(0);
  while (w.size() < 300'000) AddImage(w, 0x00, {});
  const Sized images = Measure(gif, w, 2);
  EXPECT_TRUE(images.sized);
  EXPECT_GT(images.length, 100'000u);
  EXPECT_LE(images.length, 100'013u);
}

// ---------------------------------------------------------------------------- ICO

std::vector<uint8_t> Icons(uint16_t kind, std::vector<uint32_t> sizes, uint8_t width = 16) {
  std::vector<uint8_t> s(512, 0);
  PutLE16(s, 2, kind);
  PutLE16(s, 4, static_cast<uint16_t>(sizes.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (size_t k = 0; k < sizes.size() && 6 + 16 * k + 16 <= s.size(); ++k) {
    uint8_t* e = &s[6 + 16 * k];
    e[0] = width;
    e[1] = 16;
    PutLE16(s, 6 + 16 * k + 4, 1);
    PutLE16(s, 6 + 16 * k + 6, 32);
    PutLE32(s, 6 + 16 * k + 8, sizes[k]);
    PutLE32(s, 6 + 16 * k + 12, offset);
    offset += sizes[k];
  }
  return s;
}

TEST(IcoAnalyser, SumsTheDirectoryAndItsImages) {
  FileICOAnalyser ico;
  // Accepted lengths are directory plus images: 6 + 3 x 16 + 6,000 = 6,054, and 6 + 16 + 1,000 =
  // 1,022. Refusals differ in what they leave: a bad count or entry stores no type, whereas a
  // total that is too large is noticed after the type was set.
  struct Case {
    std::vector<uint8_t> sector;
    BOOL matched;
    int type;
    uint64_t length;
  } cases[] = {
      {Icons(1, {1'000, 2'000, 3'000}), TRUE, 32, 6'054},
      {Icons(2, {1'000}), TRUE, 18, 1'022},
      {Icons(1, std::vector<uint32_t>(17, 100)), FALSE, 0, 0},
      {Icons(1, {}), FALSE, 0, 0},
      {Icons(1, {100}, 0), FALSE, 0, 0},  // a 256-pixel entry
      {Icons(1, {10'485'761}), FALSE, 0, 0},
      {Icons(1, {600'000, 600'000}), FALSE, 32, 0},  // above 1 MiB: the type stays
  };
  for (const Case& c : cases) {
    CRawFileInfo file;
    EXPECT_EQ(ico.Match(c.sector.data(), &file), c.matched);
    EXPECT_EQ(file.GetFileTypeId(), c.type);
    EXPECT_EQ(file.GetFileSize(), c.length);
  }
}

// ---------------------------------------------------------------------------- EMF

TEST(EmfAnalyser, TakesTheSizeFromTheHeader) {
  FileEMFAnalyser emf;
  // A header record of 108 bytes, version 1.0, stating `size` bytes in `records`.
  auto sector = [](uint32_t size, uint16_t reserved, uint32_t records = 300) {
    std::vector<uint8_t> s(512, 0x10);
    PutLE32(s, 0, 1);
    PutLE32(s, 4, 108);
    std::memcpy(&s[40], " EMF", 4);
    PutLE32(s, 44, 0x10000);
    PutLE32(s, 48, size);
    PutLE32(s, 52, records);
    // The sector is filled with 0x10, so the reserved field has to be written even when it is
    // zero, or each header would be refused.
    PutLE16(s, 58, reserved);
    return s;
  };
  CRawFileInfo file;
  EXPECT_TRUE(emf.Match(sector(77'000, 0).data(), &file));
  EXPECT_EQ(file.GetFileTypeId(), 24);
  EXPECT_EQ(file.GetFileSize(), 77'000u);
  EXPECT_FALSE(emf.Match(sector(0, 0).data(), &file));
  EXPECT_FALSE(emf.Match(sector(77'000, 1).data(), &file));
  // A size the header does not bear out is unknown: not whole words, fewer bytes than
  // its records take, a header record of another type or version.
  auto otherType = sector(77'000, 0);
  PutLE32(otherType, 0, 7);
  auto otherVersion = sector(77'000, 0);
  PutLE32(otherVersion, 44, 0x20000);
  // These headers are still recognised, unlike the two refused above. A record takes at least
  // eight bytes for its type and size, so 300 of them need 2,400 and cannot fit into 800.
  for (const auto& s : {sector(77'001, 0), sector(800, 0, 300), otherType, otherVersion}) {
    CRawFileInfo unsure;
    EXPECT_TRUE(emf.Match(s.data(), &unsure));
    EXPECT_EQ(unsure.GetFileSize(), 0u);
  }
}

// ---------------------------------------------------------------------------- EPS

std::vector<uint8_t> EpsHeader(const uint32_t (&fields)[6], const char* tail) {
  std::vector<uint8_t> s(512, 0x30);
  const uint8_t magic[] = {0xC5, 0xD0, 0xD3, 0xC6};
  std::memcpy(s.data(), magic, 4);
  for (int i = 0; i < 6; ++i) PutLE32(s, 4 + 4 * i, fields[i]);
  // Four bytes are copied by count because a tail may contain zeros. The first two fill the field
  // at 28, and the other two are the first bytes of a section that starts at offset 30.
  std::memcpy(&s[28], tail, 4);
  return s;
}

TEST(EpsAnalyser, EndsWhereTheLastSectionEnds) {
  FileEPSAnalyser eps;
  // The length is the largest offset plus length among the sections, whatever their order: 5,000 +
  // 2,000 = 7,000 beats 30 + 100, but 30 + 9,000 = 9,030 beats 7,000. The entry near 4 GiB needs a
  // 64-bit sum; in 32 bits it would shrink to 0xF00.
  struct Case {
    uint32_t fields[6];  // PostScript, metafile and TIFF preview: offset and length each
    const char* tail;
    BOOL matched;
    uint64_t length;
  } cases[] = {
      {{30, 100, 0, 0, 5'000, 2'000}, "\xFF\xFF%!", TRUE, 7'000},
      {{30, 100, 7'000, 500, 5'000, 2'000}, "\xFF\xFF%!", TRUE, 7'500},
      {{30, 9'000, 0, 0, 5'000, 2'000}, "\xFF\xFF%!", TRUE, 9'030},  // PostScript last
      {{530, 1'000, 0, 0, 30, 500}, "\xFF\xFFII", TRUE, 1'530},
      {{530, 1'000, 0, 0, 30, 500}, "\xFF\xFFii", TRUE, 1'530},
      {{30, 100, 0, 0, 0, 0}, "\xFF\xFF\0\0", TRUE, 130},
      {{0, 0, 0, 0, 0, 0}, "\xFF\xFF%!", TRUE, 0},
      {{0xFFFFFF00u, 0x1000, 0, 0, 0, 0}, "\xFF\xFF%!", TRUE, 0xFFFFFF00ull + 0x1000},
      {{30, 100, 0, 0, 0, 0}, "\x12\x34%!", FALSE, 0},
  };
  for (const Case& c : cases) {
    CRawFileInfo file;
    EXPECT_EQ(eps.Match(EpsHeader(c.fields, c.tail).data(), &file), c.matched);
    EXPECT_EQ(file.GetFileSize(), c.length);
    if (c.matched) {
      EXPECT_EQ(file.GetFileTypeId(), 25);
    }
  }
}

// ---------------------------------------------------------------------------- CRW

std::vector<uint8_t> Crw(size_t blockAt, size_t size) {
  std::vector<uint8_t> v(size, 0x48);  // 'H' everywhere: every offset is tested in full
  const uint8_t header[16] = {0x49, 0x49, 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 2, 0};
  std::memcpy(v.data(), header, 16);
  // A position of 0 means no camera block, which is unambiguous because the header occupies the
  // start of the file.
  if (blockAt) {
    std::memcpy(&v[blockAt], "High definition CCD image", 25);
    std::memcpy(&v[blockAt + 32], "CRW:High definition CCD image", 29);
    std::memcpy(&v[blockAt + 122], "Canon", 5);
    std::memcpy(&v[blockAt + 128], "Canon PowerShot", 15);
  }
  return v;
}

TEST(CrwAnalyser, EndsAtTheSectorOfTheCameraBlock) {
  FileCRWAnalyser crw;
  {
    // The block crosses a sector boundary.
    const Sized r = Measure(crw, Crw(1'000, 2'000));
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 16);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1'024u);
  }
  {
    // No block within 20 MiB: the search's limit is the length.
    const Sized r = Measure(crw, Crw(0, 4'096), 1, 1 + 41'000);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, FileCRWAnalyser::kSearchLimit);
  }
  {
    // No block before the device ends.
    const Sized r = Measure(crw, Crw(0, 4'096), 1, 30);
    EXPECT_FALSE(r.sized);
    EXPECT_EQ(r.length, 0u);
  }
}

TEST(CrwAnalyser, MeasuresInTheScanRing) {
  // The scan's look-ahead ring holds sectors 64 to 95 of the device; the file starts at
  // sector 80, past the number of sectors the ring holds.
  FileCRWAnalyser crw;
  std::vector<uint8_t> sectors(32 * 512);
  rawtest::FillRandom(sectors.data(), sectors.size(), 5);
  const auto file = Crw(1'000, 2'000);
  // Sector 80 is the 17th of the ring, hence 16 sectors into the buffer. The file's four sectors
  // lie wholly inside the 32 that the ring holds.
  std::copy(file.begin(), file.end(), sectors.begin() + 16 * 512);
  CBufferStorageDevice ring;
  ring.Init(64, 8, 4);
  for (int c = 0; c < 4; ++c) ring.AppendChunk(sectors.data() + c * 8 * 512);
  const Sized r = imagetest::MeasureOn(crw, ring, file.data(), 80);
  EXPECT_TRUE(r.sized);
  EXPECT_EQ(r.length, 1'024u);
}

// ---------------------------------------------------------------------------- CPT

std::vector<uint8_t> Cpt(uint32_t entries, uint32_t object, uint32_t k, uint32_t a, uint32_t b) {
  std::vector<uint8_t> v(4'000, 0);
  std::memcpy(v.data(), "CPT8FILE", 8);
  PutLE32(v, 40, entries);
  PutLE32(v, 52, 316);
  // With no entries this lands at 308, just before the table. With 0xFFFFFFFF entries the 32-bit
  // sum wraps to 300, so the write stays inside the buffer, while the analyser is expected to find
  // the table out of reach.
  PutLE32(v, 316 + 8 * entries - 8, object);
  PutLE32(v, object + 32, k);
  // A nonzero field moves the pair along by its size: with 40 the pair sits at 900 + 40 + 60 =
  // 1,000 instead of 960.
  const uint32_t at = k ? object + k + 60 : object + 60;
  if (k) PutLE32(v, object + 60, k);
  PutLE32(v, at, a);
  PutLE32(v, at + 4, b);
  // For a first offset of 0 the subtraction would wrap, and the helper would grow the vector to
  // about 4 GiB.
  if (a >= 8) {
    PutLE32(v, a - 8, 2'500);
    PutLE32(v, a - 4, 700);
  }
  return v;
}

TEST(CptAnalyser, FollowsTheLastObjectToTheFileLength) {
  FileCPTAnalyser cpt;
  struct Case {
    std::vector<uint8_t> bytes;
    BOOL sized;
    uint64_t length;
  } cases[] = {
      {Cpt(3, 900, 0, 2'000, 5), TRUE, 3'200},
      {Cpt(3, 900, 40, 2'000, 5), TRUE, 3'200},  // a field of 40 bytes before the pair
      {Cpt(0, 1'100, 0, 2'000, 5), TRUE, 3'200},  // no entries: the entry before the table
      {Cpt(3, 900, 0, 0, 5), TRUE, 900},          // no pair: the object's offset
      {Cpt(0xFFFFFFFFu, 900, 0, 2'000, 5), FALSE, 0},  // a table far beyond the device
  };
  for (auto& c : cases) {
    const Sized r = Measure(cpt, c.bytes);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 15);
    EXPECT_EQ(r.sized, c.sized);
    EXPECT_EQ(r.length, c.length);
  }
  std::vector<uint8_t> other = Cpt(3, 900, 0, 2'000, 5);
  // Match insists on a table offset of 316, so moving it by four bytes is enough to refuse the
  // file.
  PutLE32(other, 52, 320);
  CRawFileInfo file;
  EXPECT_FALSE(cpt.Match(other.data(), &file));
}

TEST(ImageAnalysers, WalksOverNoiseEndWithinTheDevice) {
  // The limit is far above the 59 sectors, 30,208 bytes, between the file and the device end, so
  // it is the device that has to bound each length.
  rawtest::LimitGuard limit(1'000'000);
  auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  // The size is passed explicitly because these headers contain zero bytes, at which a plain
  // string would end.
  auto text = [](const char* t, size_t n) { return std::vector<uint8_t>(t, t + n); };
  std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The order of these calls matters: writing at 8 grows the vector to 12 bytes, so the chunk name
  // appended next lands at offset 12, and the width and height follow at 16 and 20.
  imagetest::PutBE32(png, 8, 13);
  png.insert(png.end(), {'I', 'H', 'D', 'R'});
  imagetest::PutBE32(png, 16, 10);
  imagetest::PutBE32(png, 20, 10);
  std::vector<uint8_t> psd = text("8BPS\0\1\0\0\0\0\0\0", 12);
  std::vector<uint8_t> psp = text("Paint Shop Pro Image File\n\x1a\0\0\0\0\0\0\0\0~BK\0", 40);
  std::vector<uint8_t> icon(6 + 32, 0);
  PutLE16(icon, 2, 1);
  PutLE16(icon, 4, 2);
  for (int k = 0; k < 2; ++k) {
    icon[6 + 16 * k] = icon[7 + 16 * k] = 16;
    PutLE32(icon, 6 + 16 * k + 8, 700);
  }
  std::vector<uint8_t> emf(60, 0);
  std::memcpy(&emf[40], " EMF", 4);
  PutLE32(emf, 48, 90'000'000);  // header claims beyond the device
  std::vector<uint8_t> eps = bytes({0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0, 0, 0, 0, 0x10});
  eps.resize(28, 0);
  eps.insert(eps.end(), {0xFF, 0xFF, '%', '!'});
  std::vector<uint8_t> cpt = text("CPT9FILE", 8);
  // Growing the vector fills the gap with zeros, so the entry count at 40 is zero and the analyser
  // takes its object offset from the noise at 308.
  PutLE32(cpt, 52, 316);

  FilePNGAnalyser pngA;
  FilePSDAnalyser psdA;
  FilePSPAnalyser pspA;
  FileWMFAnalyser wmfA;
  FileTIFAnalyser tifLe, tifBe;
  FileBMPAnalyser bmpA;
  FileGIFAnalyser gifA;
  FileICOAnalyser icoA;
  FileEMFAnalyser emfA;
  FileEPSAnalyser epsA;
  FileCRWAnalyser crwA;
  FileCPTAnalyser cptA;
  // The cases refer to the analysers by base class reference, so those objects must be declared
  // first and outlive the table.
  struct Case {
    IRawFileAnalyser& analyser;
    std::vector<uint8_t> head;
  } cases[] = {
      {pngA, png},
      {psdA, psd},
      {pspA, psp},
      {wmfA, bytes({1, 0, 9, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
      {tifLe, bytes({'I', 'I', 42, 0, 8, 0, 0, 0})},
      {tifBe, bytes({'M', 'M', 0, 42, 0, 0, 0, 8})},
      {bmpA, bytes({'B', 'M', 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0})},
      {gifA, text("GIF89a", 6)},
      {icoA, icon},
      {emfA, emf},
      {epsA, eps},
      {crwA, bytes({0x49, 0x49, 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 2, 0})},
      {cptA, cpt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.analyser.GetAnalyserId());
    imagetest::ExpectBoundedOnNoise(c.analyser, c.head);
  }
}

}  // namespace
