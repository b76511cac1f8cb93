// During the scan, files are measured from a ring that holds only the latest sectors.
// Where the ring ends the disk goes on: a walk that reaches that point must store no
// length, so that the file is measured again over the whole device, never cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/buffer_storage_device.h"
#include "platform/endian.h"
#include "raw/formats/archive_analysers.h"
#include "raw/formats/archive_help_analysers.h"
#include "raw/formats/document_analysers.h"
#include "raw/formats/format_helpers.h"
#include "raw/formats/jpg_analyser.h"
#include "raw/formats/media_analysers.h"
#include "raw/formats/text_analysers.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace {

using platform::StoreLE;
using rawtest::DeviceWith;
using rawtest::LoadSample;

constexpr uint64_t kBody = 700'000;  // past the first 512 KiB chunk of a walk
// Not zero, so a walk that mixes up file offsets and device sectors reads the wrong place.
constexpr uint64_t kStart = 9;
// The ring has to end behind the first 524,288 bytes of a walk and before the 700,000 bytes of a
// body are over. With 1,100 sectors, 38,912 bytes of the second chunk can still be read, then the
// data stops inside the body.
constexpr uint32_t kRingSectors = 1100;  // the file's first 563,200 bytes

// Writes in place: `v` must already reach past `at + 1`.
void PutBE16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
void PutBE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  PutBE16(v, at, static_cast<uint16_t>(x >> 16));
  PutBE16(v, at + 2, static_cast<uint16_t>(x));
}

std::vector<uint8_t> LongJpeg() {
  auto j = LoadSample("jpg_jfif_baseline.jpg");
  // Offset 2 lies just behind the start marker. A segment is two marker bytes and a big-endian
  // length that counts itself but not the marker, hence the step of 2 plus that length. The
  // searches have no bound, so the sample must hold a 0xC0 segment and a 0xDA one after it.
  size_t p = 2;
  while (j[p + 1] != 0xC0) p += 2 + (j[p + 2] << 8 | j[p + 3]);
  PutBE16(j, p + 5, 4000);  // room for the long scan below
  PutBE16(j, p + 7, 4000);
  while (j[p + 1] != 0xDA) p += 2 + (j[p + 2] << 8 | j[p + 3]);
  // Cuts the sample right behind its scan header, which drops its own scan and end marker.
  j.resize(p + 2 + (j[p + 2] << 8 | j[p + 3]));
  // The filler holds no 0xFF, so nothing in the long scan can pass for a marker before the closing
  // one.
  j.resize(j.size() + kBody, 0x5A);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// One stored member, its central header and the end record.
std::vector<uint8_t> LongZip() {
  // Header bytes start out as 'd', so fields that matter are written even when they are zero: an
  // extra length left at 0x6464 would claim 25,700 bytes. The member ends at 700,031; the central
  // header adds 47 bytes and the end record 22, which makes 700,100.
  std::vector<uint8_t> z(30 + 1 + kBody, 'd');
  StoreLE<uint32_t>(&z[0], kZipLocalHeader);
  StoreLE<uint16_t>(&z[4], 10);
  StoreLE<uint16_t>(&z[6], 0);
  StoreLE<uint16_t>(&z[8], 0);
  StoreLE<uint32_t>(&z[18], static_cast<uint32_t>(kBody));
  StoreLE<uint32_t>(&z[22], static_cast<uint32_t>(kBody));
  StoreLE<uint16_t>(&z[26], 1);
  StoreLE<uint16_t>(&z[28], 0);
  z[30] = 'a';
  std::vector<uint8_t> central(46 + 1, 0);
  StoreLE<uint32_t>(&central[0], kZipCentralHeader);
  StoreLE<uint16_t>(&central[28], 1);
  central[46] = 'a';
  std::vector<uint8_t> end(22, 0);
  StoreLE<uint32_t>(&end[0], kZipEndRecord);
  z.insert(z.end(), central.begin(), central.end());
  z.insert(z.end(), end.begin(), end.end());
  return z;
}

std::vector<uint8_t> LongTar() {
  std::vector<uint8_t> t(512, 0);
  std::memcpy(&t[0], "big", 3);
  // Tar keeps the size as octal text: 700,000 becomes "00002527140" and a closing zero, exactly
  // the 12 bytes of the field.
  std::snprintf(reinterpret_cast<char*>(&t[124]), 12, "%011llo",
                static_cast<unsigned long long>(kBody));
  std::memcpy(&t[257], "ustar", 5);
  // Content is padded to whole blocks, here 1,368 or 700,416 bytes; two zero blocks then close the
  // archive.
  t.resize(512 + (kBody + 511) / 512 * 512, 'd');
  t.resize(t.size() + 1024, 0);
  return t;
}

std::vector<uint8_t> LongRtf() {
  // The group opened by the first byte is closed only by the last one, so its end cannot be seen
  // from within the ring.
  const std::string s = "{\\rtf1 " + std::string(kBody, 'a') + "}";
  return {s.begin(), s.end()};
}

std::vector<uint8_t> LongMdb() {
  auto m = LoadSample("mdb_jet.mdb");
  m.resize(FileMDBAnalyser::kPageBytes * 400, 0x01);
  // The case expects 400 pages exactly, so this byte must stay out of the length.
  m.push_back(0x4A);  // the first foreign page
  return m;
}

std::vector<uint8_t> LongDwg() {
  const auto d = LoadSample("dwg_2004.dwg");
  std::vector<uint8_t> big(kBody + 16, 0);
  std::memcpy(big.data(), d.data(), 144);
  // Repeats the 16 bytes from offset 128 at 700,000. The expected length, 700,108, ends 92 bytes
  // behind this vector, so the device has to go on after it.
  std::memcpy(&big[kBody], &d[128], 16);
  return big;
}

// A file-type box, a long media-data box, then the movie box.
std::vector<uint8_t> LongMp4() {
  std::vector<uint8_t> m(16, 0);
  PutBE32(m, 0, 16);
  std::memcpy(&m[4], "ftypisom", 8);
  std::vector<uint8_t> mdat(8 + kBody, 0x11);
  // A box size counts its own 8-byte header, so this one is 700,008 and the movie box starts at
  // 700,024, far behind the ring's end.
  PutBE32(mdat, 0, static_cast<uint32_t>(mdat.size()));
  std::memcpy(&mdat[4], "mdat", 4);
  std::vector<uint8_t> moov(8, 0);
  PutBE32(moov, 0, 8);
  std::memcpy(&moov[4], "moov", 4);
  m.insert(m.end(), mdat.begin(), mdat.end());
  m.insert(m.end(), moov.begin(), moov.end());
  return m;
}

// A long media-data atom, then the movie atom.
std::vector<uint8_t> LongMov() {
  std::vector<uint8_t> m(8 + kBody, 0x22);
  PutBE32(m, 0, static_cast<uint32_t>(m.size()));
  std::memcpy(&m[4], "mdat", 4);
  m.insert(m.end(), {0, 0, 0, 8, 'm', 'o', 'o', 'v'});
  return m;
}

// A header, a long track and an empty one.
std::vector<uint8_t> LongMid() {
  std::vector<uint8_t> m = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  std::vector<uint8_t> track(8 + kBody, 0x33);
  std::memcpy(track.data(), "MTrk", 4);
  // Unlike a box size, a track length leaves out the 8 bytes of its chunk header.
  PutBE32(track, 4, static_cast<uint32_t>(kBody));
  m.insert(m.end(), track.begin(), track.end());
  m.insert(m.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  return m;
}

// Random bytes barely compress: the member is about as long as what it holds.
std::vector<uint8_t> LongGzip() {
  // Packed once and kept, since the case table asks for these bytes twice: for the length and for
  // the content.
  static const std::vector<uint8_t> packed = [] {
    std::vector<uint8_t> noise(kBody);
    rawtest::FillRandom(noise.data(), noise.size(), 3);
    return rawtest::Gzip(noise, 1);
  }();
  return packed;
}

// Lets the bare box walker stand in the case table as an analyser. Match accepts everything, so
// this case tests the walk and not the recognition of a brand.
class Mp4Sizer : public IRawFileAnalyser {
 public:
  BOOL Match(const BYTE*, CRawFileInfo*) override { return TRUE; }
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override {
    return CMp4BoxWalker().FindSize(file, device);
  }
};

struct Case {
  const char* what;
  std::function<std::unique_ptr<IRawFileAnalyser>()> make;
  std::function<std::vector<uint8_t>()> bytes;
  // Not always the size of `bytes`: the mdb case leaves out the last byte, the dwg case ends
  // behind the vector.
  uint64_t length;  // over the whole device
};

// Each file is measured twice with the same analyser and file record, first on the ring and then
// on the device. The order matters: a length kept from the ring would show at once, and the second
// call proves that the failed walk left both fit for another try.
TEST(LookAheadRing, WalksThatRunPastTheRingStoreNoLength) {
  const Case cases[] = {
      {"jpeg", [] { return std::make_unique<FileJPGAnalyser>(); }, LongJpeg,
       LongJpeg().size()},
      {"zip", [] { return std::make_unique<FileZIPAnalyser>(); }, LongZip, LongZip().size()},
      {"tar", [] { return std::make_unique<FileTARAnalyser>(); }, LongTar, LongTar().size()},
      {"rtf", [] { return std::make_unique<FileRTFAnalyser>(); }, LongRtf, LongRtf().size()},
      {"mdb", [] { return std::make_unique<FileMDBAnalyser>(); }, LongMdb,
       FileMDBAnalyser::kPageBytes * 400},
      {"dwg", [] { return std::make_unique<FileDWGAnalyser>(); }, LongDwg, kBody + 108},
      {"mp4", [] { return std::make_unique<Mp4Sizer>(); }, LongMp4, LongMp4().size()},
      {"mov", [] { return std::make_unique<FileMOVAnalyser>(); }, LongMov, LongMov().size()},
      {"mid", [] { return std::make_unique<FileMIDAnalyser>(); }, LongMid, LongMid().size()},
      {"gzip", [] { return std::make_unique<FileGZAnalyser>(); }, LongGzip, LongGzip().size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = c.bytes();
    // Forty more sectors keep the device's end away from the file's end, so the full length must
    // come from the content.
    auto dev = DeviceWith(bytes, kStart, kStart + bytes.size() / 512 + 40);
    auto analyser = c.make();
    CRawFileInfo file;
    ASSERT_TRUE(analyser->Match(dev.Bytes().data() + kStart * 512, &file));
    file.SetStartPosition(kStart);

    CBufferStorageDevice ring;
    ring.Init(kStart, kRingSectors, 1);
    // The call takes no size, so the device must hold the ring's 1,100 sectors from `kStart` on.
    ring.AppendChunk(dev.Bytes().data() + kStart * 512);
    EXPECT_FALSE(analyser->FindSize(&file, &ring));
    EXPECT_EQ(file.GetFileSize(), 0u);

    EXPECT_TRUE(analyser->FindSize(&file, &dev));
    EXPECT_EQ(file.GetFileSize(), c.length);
  }
}

// The counterpart of the test above: an analyser that refused every ring would pass there but fail
// here. Match is not called, so FindSize has only the start position to work from.
TEST(LookAheadRing, FilesWithinTheRingAreMeasuredThere) {
  const auto zip = LoadSample("zip_plain.zip");
  auto dev = DeviceWith(zip, kStart, kStart + 2000);
  CBufferStorageDevice ring;
  ring.Init(kStart, kRingSectors, 1);
  ring.AppendChunk(dev.Bytes().data() + kStart * 512);
  FileZIPAnalyser analyser;
  CRawFileInfo file;
  file.SetStartPosition(kStart);
  EXPECT_TRUE(analyser.FindSize(&file, &ring));
  EXPECT_EQ(file.GetFileSize(), zip.size());

  const auto gzip = rawtest::Gzip(LoadSample("htm_page.html"));
  auto gzDev = DeviceWith(gzip, kStart, kStart + 2000);
  CBufferStorageDevice gzRing;
  gzRing.Init(kStart, kRingSectors, 1);
  gzRing.AppendChunk(gzDev.Bytes().data() + kStart * 512);
  FileGZAnalyser gz;
  CRawFileInfo gzFile;
  gzFile.SetStartPosition(kStart);
  EXPECT_TRUE(gz.FindSize(&gzFile, &gzRing));
  EXPECT_EQ(gzFile.GetFileSize(), gzip.size());
}

}  // namespace
