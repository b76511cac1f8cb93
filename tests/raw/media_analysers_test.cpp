/*
 * Checks how the media analysers recognise a file by its first sector and find its length by
 * walking frames, boxes, objects or chunks. Real samples come first; after them, small builders
 * append hand-made pieces to a byte vector, which is then measured on a device among other data.
 * Several builders take a claimed size apart from the bytes really laid down, so that a header can
 * lie. The expected lengths show where a walk stops: at an unknown or undersized piece, at the
 * device's end or at the size limit. The AU cases need Match alone, as the header gives that
 * length.
 */
#include "raw/formats/media_analysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_test_util.h"

namespace {

using imagetest::Measure;
using imagetest::PutBE16;
using imagetest::PutBE32;
using imagetest::PutLE32;
using imagetest::Sized;
using rawtest::LimitGuard;

TEST(MediaAnalysers, MeasureRealFilesAmongOtherData) {
  FileMP3Analyser mp3;
  FileMP4Analyser mp4;
  File3GPAnalyser gp3;
  FileMOVAnalyser mov;
  FileASFAnalyser asf;
  FileMIDAnalyser mid;
  FileAUAnalyser au;
  // For these analysers the id is also the file type that the samples below are expected to get.
  EXPECT_EQ(mp3.GetAnalyserId(), 41);
  EXPECT_EQ(mp4.GetAnalyserId(), 42);
  EXPECT_EQ(gp3.GetAnalyserId(), 2);
  EXPECT_EQ(mov.GetAnalyserId(), 40);
  EXPECT_EQ(asf.GetAnalyserId(), 6);
  EXPECT_EQ(mid.GetAnalyserId(), 36);
  EXPECT_EQ(au.GetAnalyserId(), 7);
  imagetest::ExpectSamples(mp3, {{"mp3_id3v2.mp3", 41, 3053},
                                 {"mp3_id3v1v2.mp3", 41, 3181},  // the closing version 1 tag counts
                                 {"mp3_mpeg2.mp3", 41, 1567}});
  imagetest::ExpectSamples(mp4, {{"mp4_isom.mp4", 42, 1706}, {"mp4_mp42.mp4", 42, 1706}});
  imagetest::ExpectSamples(gp3, {{"3gp_3gp4.3gp", 2, 1625}, {"3gp_3g2a.3g2", 2, 1625}});
  imagetest::ExpectSamples(mov, {{"mov_moov_first.mov", 40, 1721}, {"mov_mdat_first.mov", 40, 1713}});
  imagetest::ExpectSamples(asf, {{"asf_wma.asf", 6, 3644}});
  imagetest::ExpectSamples(mid, {{"mid_two_voices.mid", 36, 278}});
  imagetest::ExpectSamples(au, {{"au_mulaw.au", 7, 844}});

  // Without a version 2 tag at its start an MP3 is not recognised; the MP4 analysers
  // take only their own brands.
  CRawFileInfo file;
  EXPECT_FALSE(mp3.Match(rawtest::LoadSample("mp3_id3v1_only.mp3").data(), &file));
  EXPECT_FALSE(mp4.Match(rawtest::LoadSample("3gp_3gp4.3gp").data(), &file));
  EXPECT_FALSE(gp3.Match(rawtest::LoadSample("mp4_isom.mp4").data(), &file));
  EXPECT_FALSE(mov.Match(rawtest::LoadSample("mp4_isom.mp4").data(), &file));
}

// ---------------------------------------------------------------------------- MP3

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
constexpr uint32_t kFrameHeader = 0xFFFB9000;
// 144 * 128,000 / 44,100 is 417.96, and without padding the fraction is dropped.
constexpr uint64_t kFrame = 417;

// The size is stored seven bits to a byte, highest first, and leaves out the 10 header bytes: 428
// is written as 0, 0, 3, 44 and gives a tag of 438 bytes.
std::vector<uint8_t> Id3(uint32_t size, uint8_t version = 3) {
  std::vector<uint8_t> v = {'I', 'D', '3', version, 0, 0};
  for (int shift : {21, 14, 7, 0}) v.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  v.resize(10 + size, 0x20);
  return v;
}

void AddFrames(std::vector<uint8_t>& v, int n) {
  for (int i = 0; i < n; ++i) {
    const size_t at = v.size();
    PutBE32(v, at, kFrameHeader);
    // The filler has no 0xFF, so no frame can seem to start inside another.
    v.resize(at + kFrame, 0x55);
  }
}

void AddId3v1(std::vector<uint8_t>& v) {
  const size_t at = v.size();
  v.insert(v.end(), {'T', 'A', 'G'});
  v.resize(at + 128, 0x41);
}

TEST(Mp3Analyser, SkipsTheTagAndWalksFrames) {
  FileMP3Analyser mp3;
  {
    // The tag takes 110 bytes and the frames 2,085, so the walk must stop at 2,195.
    auto v = Id3(100);
    AddFrames(v, 5);
    v.resize(v.size() + 50, 0);  // not a frame, not a tag
    const Sized r = Measure(mp3, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 41);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 110 + 5 * kFrame);
  }
  // Each variant has one fault, a version 4 tag or a bad size byte. Match accepts both, and it is
  // FindSize that gives up.
  for (auto v : {Id3(100, 4), Id3(100)}) {
    if (v[3] == 3) v[7] = 0x80;  // a size byte with its top bit set
    const Sized r = Measure(mp3, v);
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.sized);
  }
  {
    // 600 zero bytes behind the tag: no frame is looked for.
    auto v = Id3(100);
    v.resize(v.size() + 600, 0);
    AddFrames(v, 2);
    // The length is the tag and 512 of the zeros, 622 bytes; the two frames at 710 do not count.
    EXPECT_EQ(Measure(mp3, v).length, 110u + 512);
  }
  {
    // A few zero bytes are padding before the first frame.
    auto v = Id3(100);
    v.resize(v.size() + 30, 0);
    AddFrames(v, 3);
    v.resize(v.size() + 20, 0);
    // The 30 zeros before the first frame belong to the file, the 20 behind the last one do not:
    // 140 + 1,251 = 1,391.
    EXPECT_EQ(Measure(mp3, v).length, 140 + 3 * kFrame);
  }
}

// Stray bytes are treated differently by place: up to two are bridged before a closing tag, but
// only one between frames. With two between frames the walk ends at 944, although a good frame
// starts at 946.
TEST(Mp3Analyser, StrayBytesAndTheClosingTag) {
  FileMP3Analyser mp3;
  struct Case {
    int strayBetween;  // bytes between the second and third frame
    int strayBeforeTag;
    bool tag;
    uint64_t length;
  } cases[] = {
      {0, 0, true, 110 + 3 * kFrame + 128},      // the tag right behind the last frame
      {0, 1, true, 110 + 3 * kFrame + 1 + 128},  // one stray byte, then the tag
      {0, 2, true, 110 + 3 * kFrame + 2 + 128},
      {0, 0, false, 110 + 3 * kFrame},
      {1, 0, false, 110 + 3 * kFrame + 1},  // one stray byte between frames is stepped over
      {2, 0, false, 110 + 2 * kFrame},      // two end the frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strayBetween << " " << c.strayBeforeTag << " " << c.tag);
    auto v = Id3(100);
    AddFrames(v, 2);
    v.resize(v.size() + c.strayBetween, 0x07);
    AddFrames(v, 1);
    v.resize(v.size() + c.strayBeforeTag, 0x07);
    if (c.tag) AddId3v1(v);
    // Zeros behind the file keep the random data of the device from looking like a further frame
    // or tag.
    v.resize(v.size() + 40, 0);
    EXPECT_EQ(Measure(mp3, v).length, c.length);
  }
}

TEST(Mp3Analyser, EndsAtTheDeviceEndOrTheLimit) {
  FileMP3Analyser mp3;
  {
    // The last frame ends with the device's last sector.
    auto v = Id3(428);
    AddFrames(v, 10);
    ASSERT_EQ(v.size(), 9u * 512);
    // The last argument is the device's whole size in sectors, not the space behind the file: the
    // file starts at sector 3 of 12.
    const Sized r = Measure(mp3, v, 3, 3 + 9);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 9u * 512);
  }
  {
    LimitGuard limit(100'000);
    auto v = Id3(100);
    AddFrames(v, 300);
    const Sized r = Measure(mp3, v);
    EXPECT_TRUE(r.sized);
    // The limit stops the walk but does not trim the length. After 239 frames the position is
    // 99,773, still below the limit, so one more frame is taken and the result is 100,190. All 300
    // frames would give 125,210.
    EXPECT_EQ(r.length, 110 + (100'000 - 110) / kFrame * kFrame + kFrame);
  }
}

// ---------------------------------------------------------------------------- MP4 family

void PutBox(std::vector<uint8_t>& v, uint32_t size, const char* type, size_t laid = 0) {
  // `size` is what the header claims and `laid` the bytes really written, with 0 meaning the same
  // as `size`. A `laid` below 8 would cut off the header itself.
  const size_t at = v.size();
  PutBE32(v, at, size);
  v.insert(v.end(), type, type + 4);
  v.resize(at + (laid ? laid : size), 0x66);
}

std::vector<uint8_t> Ftyp(const char* brand) {
  std::vector<uint8_t> v;
  PutBox(v, 24, "ftyp");
  // The brand follows the size and type. The bytes behind it stay 0x66, so no other brand in the
  // box can make it match.
  std::memcpy(&v[8], brand, 4);
  return v;
}

TEST(Mp4Analysers, BrandsAndBoxSizes) {
  FileMP4Analyser mp4;
  File3GPAnalyser gp3;
  struct Brand {
    const char* brand;
    BOOL mp4;
    BOOL gp3;
  } brands[] = {{"isom", TRUE, FALSE}, {"MP42", TRUE, FALSE}, {"M4V ", TRUE, FALSE}, {"avc1", FALSE, FALSE},
                {"3gp4", FALSE, TRUE}, {"3G2A", FALSE, TRUE}, {"3gp5", FALSE, FALSE}};
  // Upper-case "MP42" and "3G2A" are accepted, so letter case does not count in brands, unlike in
  // the atom types of the MOV walk.
  for (const Brand& b : brands) {
    SCOPED_TRACE(b.brand);
    auto v = Ftyp(b.brand);
    v.resize(512, 0);
    CRawFileInfo file;
    EXPECT_EQ(mp4.Match(v.data(), &file), b.mp4);
    EXPECT_EQ(gp3.Match(v.data(), &file), b.gp3);
  }
  {
    // A box smaller than its own header ends the walk.
    auto v = Ftyp("isom");
    PutBox(v, 1'000, "moov");
    PutBox(v, 4, "mdat", 8);
    const Sized r = Measure(mp4, v);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1'024u);
  }
  {
    // A 64-bit size behind the type.
    auto v = Ftyp("3gp4");
    // A size of 1 means that the real one stands in the 8 bytes behind the type. This box starts
    // at 24, so the two halves go to 32 and 36. The walk adds 24, 1,000 and 500 and stops at the
    // "uuid" box.
    PutBox(v, 1, "mdat", 1'000);
    PutBE32(v, 32, 0);
    PutBE32(v, 36, 1'000);
    PutBox(v, 500, "moov");
    PutBox(v, 100, "uuid");
    const Sized r = Measure(gp3, v);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.length, 1'524u);
  }
  {
    // Sizes that would wrap the position, or carry it past the device end.
    auto v = Ftyp("isom");
    // The claimed size is 2^64 - 16; added to position 24 it would wrap round to 8. The box is
    // dropped and the length stays at the 24 bytes before it.
    PutBox(v, 1, "mdat", 16);
    PutBE32(v, 32, 0xFFFFFFFF);
    PutBE32(v, 36, 0xFFFFFFF0);
    EXPECT_EQ(Measure(mp4, v).length, 24u);
    auto w = Ftyp("isom");
    // This size fits in 32 bits but ends far behind the device, so the length is cut to the 45
    // sectors from the file's start: 23,040 bytes.
    PutBox(w, 3'000'000'000u, "mdat", 16);
    EXPECT_EQ(Measure(mp4, w, 5, 50).length, (50u - 5) * 512);
  }
}

// The walk adds up atoms while it knows their type and their size is at least 8, and the first one
// that fails either test is left out of the length.
TEST(MovAnalyser, WalksKnownAtoms) {
  FileMOVAnalyser mov;
  {
    std::vector<uint8_t> v;
    PutBox(v, 1'000, "moov");
    PutBox(v, 50'000, "mdat");
    PutBox(v, 200, "uuid");
    const Sized r = Measure(mov, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 40);
    EXPECT_EQ(r.length, 51'000u);
  }
  {
    std::vector<uint8_t> v;
    PutBox(v, 1'000, "moov");
    PutBox(v, 300, "skip");
    PutBox(v, 50'000, "mdat");
    PutBox(v, 7, "free", 8);  // smaller than a header
    EXPECT_EQ(Measure(mov, v).length, 51'300u);
  }
  {
    std::vector<uint8_t> v;
    // The 64-bit form has to work for the very first atom too. Here the size field starts at
    // offset 8.
    PutBox(v, 1, "mdat", 2'000);
    PutBE32(v, 8, 0);
    PutBE32(v, 12, 2'000);
    PutBox(v, 100, "MOOV");  // letter case counts here
    EXPECT_EQ(Measure(mov, v).length, 2'000u);
  }
  std::vector<uint8_t> ftyp = Ftyp("qt  ");
  ftyp.resize(512, 0);
  CRawFileInfo file;
  // A leading "ftyp" box is not taken as a MOV start, not even with the "qt  " brand.
  EXPECT_FALSE(mov.Match(ftyp.data(), &file));
}

// ---------------------------------------------------------------------------- ASF

const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// Differs from the header identifier only in its first byte, so a comparison that skipped that
// byte would take one object for the other.
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// The little-endian 64-bit size counts the 24 bytes of identifier and size. `laid` replaces it for
// the bytes written, and must be at least 24 to keep that header whole.
void PutObject(std::vector<uint8_t>& v, const uint8_t (&guid)[16], uint64_t size, size_t laid = 0) {
  const size_t at = v.size();
  v.insert(v.end(), guid, guid + 16);
  PutLE32(v, at + 16, static_cast<uint32_t>(size));
  PutLE32(v, at + 20, static_cast<uint32_t>(size >> 32));
  v.resize(at + (laid ? laid : size), 0x77);
}

TEST(AsfAnalyser, HeaderDataAndIndexObjects) {
  FileASFAnalyser asf;
  for (uint64_t header : {5'000u, 500u}) {  // 500: the data object's header crosses a sector end
    SCOPED_TRACE(header);
    std::vector<uint8_t> v;
    PutObject(v, kHeaderGuid, header);
    PutObject(v, kDataGuid, 1'000'000);
    // Copied before the filler goes on, so that the index object sits directly behind the data
    // object.
    auto indexed = v;
    v.resize(v.size() + 3'000, 0x12);
    const Sized r = Measure(asf, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 6);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, header + 1'000'000);
    // An index right behind the data belongs to the file and adds its 2,000 bytes, whereas the
    // filler in the first variant adds nothing.
    PutObject(indexed, kIndexGuid, 2'000);
    EXPECT_EQ(Measure(asf, indexed).length, header + 1'002'000);
  }
  {
    // The file ends with the device: no index to look for.
    std::vector<uint8_t> v;
    PutObject(v, kHeaderGuid, 512);
    PutObject(v, kDataGuid, 1'024);
    // 512 + 1,024 bytes fill the three sectors from sector 2 to the end of a device of five, so
    // looking for an index would mean reading past it.
    const Sized r = Measure(asf, v, 2, 2 + 3);
    EXPECT_TRUE(r.sized);
    EXPECT_EQ(r.length, 1'536u);
  }
  {
    std::vector<uint8_t> v;
    PutObject(v, kHeaderGuid, 600);
    // An index object does not stand in for the data object, without which no length is given.
    PutObject(v, kIndexGuid, 1'000);  // no data object
    EXPECT_FALSE(Measure(asf, v).sized);
    std::vector<uint8_t> w;
    PutObject(w, kHeaderGuid, 10, 24);  // smaller than an object header
    PutObject(w, kDataGuid, 1'000);
    EXPECT_FALSE(Measure(asf, w).sized);
  }
  {
    // Sizes near 2^64 neither wrap nor read past the device.
    std::vector<uint8_t> v;
    PutObject(v, kHeaderGuid, 600);
    // 600 plus this size would wrap to 499. Unlike the MP4 walk, which keeps the length so far,
    // this one gives none.
    PutObject(v, kDataGuid, ~uint64_t{0} - 100, 1'000);
    EXPECT_FALSE(Measure(asf, v).sized);
  }
}

// ---------------------------------------------------------------------------- MIDI

std::vector<uint8_t> Midi(uint16_t format, uint16_t tracks) {
  std::vector<uint8_t> v = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  PutBE16(v, 8, format);
  PutBE16(v, 10, tracks);
  PutBE16(v, 12, 96);
  return v;
}

// `length` is the claim in the header and leaves out the chunk's own 8 bytes; `laid` is how many
// content bytes really follow.
void PutTrack(std::vector<uint8_t>& v, uint32_t length, size_t laid) {
  const size_t at = v.size();
  v.insert(v.end(), {'M', 'T', 'r', 'k'});
  PutBE32(v, at + 4, length);
  v.resize(at + 8 + laid, 0x90);
}

TEST(MidAnalyser, WalksTrackChunks) {
  FileMIDAnalyser mid;
  {
    auto v = Midi(1, 2);
    PutTrack(v, 100, 100);
    PutTrack(v, 200, 200);
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    const Sized r = Measure(mid, v);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.type, 36);
    // The header's 14 bytes and two chunks make 330; the foreign "RIFF" ends the walk.
    EXPECT_EQ(r.length, 14u + 108 + 208);
  }
  {
    // A length that carries the walk past the limit; the device end bounds it.
    auto v = Midi(0, 1);
    PutTrack(v, 100, 100);
    // With its 8 header bytes this chunk spans exactly 2^32, so a 32-bit step would be zero and
    // the walk would never move on. The header names one track, yet the second chunk is followed
    // as well: the length runs to the device's end.
    PutTrack(v, 0xFFFFFFF8u, 10);
    EXPECT_EQ(Measure(mid, v, 4, 30).length, (30u - 4) * 512);
  }
  CRawFileInfo file;
  EXPECT_FALSE(mid.Match(Midi(3, 1).data(), &file));
  EXPECT_FALSE(mid.Match(Midi(1, 0).data(), &file));
}

// ---------------------------------------------------------------------------- AU

TEST(AuAnalyser, HeaderGivesTheLength) {
  FileAUAnalyser au;
  // The length is the data offset plus the data size, 24 + 1,000 = 1,024 in the first case. An
  // offset below 24 or a size of 0xFFFFFFFF is refused, and the length then stays 0.
  struct Case {
    uint32_t offset, length;
    BOOL matched;
    uint64_t size;
  } cases[] = {
      {24, 1'000, TRUE, 1'024},
      {24, 0xFFFFFFFFu, FALSE, 0},
      {20, 1'000, FALSE, 0},
      {0xFFFFFFFFu, 0xFFFFFFFEu, TRUE, 0x1FFFFFFFDull},  // no 32-bit wrap
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), ".snd", 4);
    PutBE32(s, 4, c.offset);
    PutBE32(s, 8, c.length);
    PutBE32(s, 12, 1);  // 8-bit mu-law, 8,000 samples a second, one channel
    PutBE32(s, 16, 8'000);
    PutBE32(s, 20, 1);
    CRawFileInfo file;
    EXPECT_EQ(au.Match(s.data(), &file), c.matched);
    // The type is set even when Match refuses the sector.
    EXPECT_EQ(file.GetFileTypeId(), 7);
    EXPECT_EQ(file.GetFileSize(), c.size);
  }
  // ".snd" and a length followed by zeros or junk describes no sound: length unknown.
  struct Bad {
    const char* what;
    uint32_t encoding, rate, channels;
  } const bad[] = {{"zeros", 0, 0, 0}, {"an unknown encoding", 99, 8'000, 1}, {"no rate", 1, 0, 1},
                   {"a thousand channels", 1, 8'000, 1000}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), ".snd", 4);
    PutBE32(s, 4, 24);
    // Taken at its word, this size would give a file of 4,294,967,064 bytes. Match still accepts
    // the sector, but must leave the length at 0 when the sound fields make no sense.
    PutBE32(s, 8, 0xFFFFFF00u);
    PutBE32(s, 12, b.encoding);
    PutBE32(s, 16, b.rate);
    PutBE32(s, 20, b.channels);
    CRawFileInfo file;
    EXPECT_TRUE(au.Match(s.data(), &file));
    EXPECT_EQ(file.GetFileSize(), 0u);
  }
}

}  // namespace
