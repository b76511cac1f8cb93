/*
 * Tests the saved-state stream classes against the exact bytes they put on disk: a 124-byte file
 * header, then sections made of a 36-byte header and data. A writer opens a file, sets the state
 * kind, which creates the file header, and writes between BeginSection and EndSection; a reader
 * then finds sections by GUID, in an order of its own. CRSDataEx cuts section data into blocks of
 * up to 4096 bytes, while CRSData leaves it plain. An error thrown by a call stays with the object
 * until the next Open, so a test reopens the file to go on after an expected failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "filetree/packed_data_runs.h"
#include "output/rs_stream.h"
#include "platform/endian.h"
#include "support/temp_dir.h"

namespace {

const GUID kSectionA = {0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};
const GUID kSectionB = {0x9332EB72, 0x887D, 0x4145, {0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE}};
const GUID kSectionC = {0x0F1F07F2, 0xA023, 0x4DEF, {0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D}};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Half random, half repeated text, so that both stored and compressed blocks occur.
std::vector<uint8_t> MixedBytes(size_t n, unsigned seed) {
  auto v = RandomBytes(n, seed);
  const char text[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i)
    if ((i / 4096) % 2 == 1) v[i] = static_cast<uint8_t>(text[i % 16]);
  return v;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Turns the outcome into a number that a test can compare: 0 for no exception, else the error
// code. Exceptions of other types pass through and fail the test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const IRSException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// Writes data in pieces whose sizes cycle through `pieces`.
void WriteInPieces(IRSData& s, const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    // The last piece is cut to what is left. `pieces` needs an entry above zero for the loop to
    // advance. Empty data makes no Write call at all, which leaves a section with a header only.
    const size_t step = std::min(pieces[i % pieces.size()], data.size() - pos);
    s.Write(data.data() + pos, static_cast<unsigned>(step));
    pos += step;
  }
}

std::vector<uint8_t> ReadInPieces(IRSData& s, size_t size, const std::vector<size_t>& pieces) {
  std::vector<uint8_t> out(size);
  size_t pos = 0;
  for (size_t i = 0; pos < size; ++i) {
    const size_t step = std::min(pieces[i % pieces.size()], size - pos);
    s.Read(out.data() + pos, static_cast<unsigned>(step));
    pos += step;
  }
  return out;
}

struct Section {
  GUID id;
  std::vector<uint8_t> data;
};

void WriteStream(IRSData& w, const std::string& path, const std::vector<Section>& sections) {
  ASSERT_TRUE(w.Open(path.c_str(), TRUE));
  ASSERT_TRUE(w.SetStateKind(2));
  for (const auto& s : sections) {
    w.BeginSection(s.id);
    // The first two pieces add up to exactly one 4096-byte block and the third spans many. A full
    // round is 74,099 bytes, so the next one starts 371 bytes into a block and crosses the
    // boundaries at other places.
    WriteInPieces(w, s.data, {1, 4095, 70000, 3});
    w.EndSection();
  }
  w.Close();
}

}  // namespace

TEST(RSStream, HeaderFieldsAndTheirLimits) {
  testsupport::TempDir dir;
  const std::string path = dir / "state.rs";
  CRSDataEx w(CRSData::kWriter);
  ASSERT_TRUE(w.Open(path.c_str(), TRUE));
  // SetStateKind writes the header that a description belongs to, so it has to come first.
  EXPECT_FALSE(w.SetDescription("no header yet"));
  EXPECT_TRUE(w.SetStateKind(3));
  EXPECT_TRUE(w.SetDescription(std::string(150, 'x').c_str()));
  EXPECT_TRUE(w.SetDescription("Disk 1 / NTFS"));  // bytes after the new length stay
  EXPECT_EQ(CodeOf([&] { w.GetStateKind(); }), CRSException::kWrongDirection);
  w.Close();

  const auto bytes = FileBytes(path);
  ASSERT_EQ(bytes.size(), 124u);
  const uint8_t magic[] = {0xEA, 0xF4, 0xB3, 0x1C, 0x05, 0x43, 0xB6, 0x4A,
                           0xB4, 0xB8, 0x24, 0x4A, 0x33, 0xD9, 0x13, 0xBB};
  EXPECT_EQ(std::memcmp(bytes.data(), magic, 16), 0);
  EXPECT_EQ(platform::LoadLE32(bytes.data() + 16), 3u);
  EXPECT_EQ(platform::LoadLE32(bytes.data() + 20), 13u);
  // The shorter description overwrote 13 bytes and added no terminator, so the stored length alone
  // marks where the text ends. The 'x' at index 99 is the last of the 100 bytes kept from the long
  // one.
  EXPECT_EQ(bytes[24 + 13], 'x');
  EXPECT_EQ(bytes[24 + 99], 'x');

  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  EXPECT_TRUE(r.IsValidFile());
  EXPECT_EQ(r.GetStateKind(), 3);
  char small[10];
  EXPECT_TRUE(r.GetDescription(small, sizeof small));
  EXPECT_STREQ(small, "Disk 1 / ");
  char big[200];
  EXPECT_TRUE(r.GetDescription(big, sizeof big));
  EXPECT_STREQ(big, "Disk 1 / NTFS");
  EXPECT_FALSE(r.GetDescription(nullptr, 10));
  EXPECT_FALSE(r.GetDescription(big, 0));
  EXPECT_EQ(CodeOf([&] { r.SetStateKind(1); }), CRSException::kWrongDirection);
  r.Close();

  struct Damage {
    const char* name;
    size_t offset;
    uint32_t value;
    // Codes expected from GetStateKind and GetDescription, 0 meaning that the call does not throw:
    // one bad field must not spoil the other.
    int kindCode, descriptionCode;
  };
  const Damage damages[] = {{"kind 5", 16, 5, CRSException::kHeaderOutOfRange, 0},
                            {"length 101", 20, 101, 0, CRSException::kHeaderOutOfRange},
                            {"negative length", 20, 0xFFFFFFFF, 0, CRSException::kHeaderOutOfRange}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    auto damaged = bytes;
    platform::StoreLE<uint32_t>(damaged.data() + d.offset, d.value);
    PutFile(path, damaged);
    ASSERT_TRUE(r.Open(path.c_str(), FALSE));
    EXPECT_EQ(r.IsValidFile(), d.kindCode == 0);
    EXPECT_EQ(CodeOf([&] { r.GetStateKind(); }), d.kindCode);
    // Reopening clears the error GetStateKind may have left, which would otherwise come out of
    // GetDescription in place of its own result.
    ASSERT_TRUE(r.Open(path.c_str(), FALSE));
    EXPECT_EQ(CodeOf([&] { r.GetDescription(big, sizeof big); }), d.descriptionCode);
  }

  // An empty file can be opened and is merely not valid: the getters answer 0 and FALSE and throw
  // nothing. An empty or null path already fails in Open.
  PutFile(path, {});
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  EXPECT_FALSE(r.IsValidFile());
  EXPECT_EQ(r.GetStateKind(), 0);
  EXPECT_FALSE(r.GetDescription(big, sizeof big));
  EXPECT_FALSE(r.Open("", FALSE));
  EXPECT_FALSE(r.Open(nullptr, FALSE));
}

TEST(RSStream, SectionsRoundTripAcrossBlockAndBufferBoundaries) {
  testsupport::TempDir dir;
  const size_t kBuf = CRSData::kBufferSize;
  // The sizes lie at and beside the edges of a 4096-byte block and of the buffer, where an
  // off-by-one in flushing or refilling would lose or repeat bytes. The last one needs the buffer
  // more than twice.
  const size_t sizes[] = {1, 4095, 4096, 4097, 8192, kBuf - 1, kBuf, kBuf + 1, 2 * kBuf + 4096 * 3 + 17};
  CRSDataEx w(CRSData::kWriter);
  CRSDataEx r(CRSData::kReader);
  unsigned seed = 1;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<Section> sections = {{kSectionA, MixedBytes(size, seed++)},
                                           {kSectionB, std::vector<uint8_t>(size, 0)},
                                           {kSectionC, RandomBytes(size, seed++)}};
    const std::string path = dir / "state.rs";
    WriteStream(w, path, sections);
    ASSERT_TRUE(r.Open(path.c_str(), FALSE));
    ASSERT_TRUE(r.IsValidFile());
    // Read in another order and other pieces than written.
    for (int i : {2, 0, 1}) {
      r.BeginSection(sections[i].id);
      EXPECT_EQ(ReadInPieces(r, size, {4096, 1, 100003}), sections[i].data) << i;
      uint8_t extra;
      EXPECT_EQ(CodeOf([&] { r.Read(&extra, 1); }), CRSException::kDataMissing);
      ASSERT_TRUE(r.Open(path.c_str(), FALSE));  // the error is sticky until the next Open
    }
    r.BeginSection(kSectionB);
    EXPECT_LT(r.GetSectionLength(), size / 20 + 64) << "zeros compress";
    r.BeginSection(kSectionC);
    // A stored block costs a 2-byte header: 4097 random bytes make two blocks and 4101 bytes on
    // disk.
    EXPECT_EQ(r.GetSectionLength(), size + 2 * ((size + 4095) / 4096)) << "random data stays stored";
    EXPECT_GE(r.GetSectionRemaining(), size);
    r.Close();
  }
}

TEST(RSStream, BlockLayout) {
  testsupport::TempDir dir;
  const std::string path = dir / "state.rs";
  CRSDataEx w(CRSData::kWriter);
  const auto random = RandomBytes(4097, 9);
  WriteStream(w, path, {{kSectionA, random}, {kSectionB, {}}, {kSectionC, std::vector<uint8_t>(8192, 0)}});
  const auto bytes = FileBytes(path);
  // Sections start right after the file header. In a section header the GUID is at 16 and the data
  // length at 32, and the data follows at 36.
  size_t pos = 124;
  // Section A: a full stored block and a one-byte block.
  EXPECT_EQ(DecodeGuid(bytes.data() + pos + 16).Data1, kSectionA.Data1);
  EXPECT_EQ(platform::LoadLE32(bytes.data() + pos + 32), 2u + 4096 + 2 + 1);
  // The low 12 bits of a block header hold the payload length minus one, so 0x0FFF is 4096 bytes
  // and 0x0000 is one byte; a clear top bit means stored.
  EXPECT_EQ(platform::LoadLE16(bytes.data() + pos + 36), 0x0FFF);
  EXPECT_EQ(platform::LoadLE16(bytes.data() + pos + 36 + 2 + 4096), 0x0000);
  EXPECT_EQ(bytes[pos + 36 + 2 + 4096 + 2], random[4096]);
  pos += 36 + 4101;
  // Section B: empty.
  EXPECT_EQ(platform::LoadLE32(bytes.data() + pos + 32), 0u);
  pos += 36;
  // Section C: two compressed blocks.
  const uint32_t length = platform::LoadLE32(bytes.data() + pos + 32);
  EXPECT_EQ(pos + 36 + length, bytes.size());
  // The top bit marks a compressed block. The 12-bit field then counts the compressed payload, so
  // it also tells where the next header is: 2 + (h1 & 0xFFF) + 1 bytes further on.
  const uint16_t h1 = platform::LoadLE16(bytes.data() + pos + 36);
  EXPECT_TRUE(h1 & 0x8000);
  const uint16_t h2 = platform::LoadLE16(bytes.data() + pos + 36 + 2 + (h1 & 0xFFF) + 1);
  EXPECT_TRUE(h2 & 0x8000);
  EXPECT_EQ(length, 2u + (h1 & 0xFFF) + 1 + 2 + (h2 & 0xFFF) + 1);

  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  r.BeginSection(kSectionB);
  EXPECT_EQ(r.GetSectionLength(), 0u);
  uint8_t b;
  EXPECT_EQ(CodeOf([&] { r.Read(&b, 1); }), CRSException::kDataMissing);
}

TEST(RSStream, SectionLookupAndMisuse) {
  testsupport::TempDir dir;
  const std::string path = dir / "state.rs";
  CRSDataEx w(CRSData::kWriter);
  WriteStream(w, path, {{kSectionA, {1, 2, 3}}, {kSectionB, {4}}, {kSectionA, {9, 9, 9, 9}}});

  // FALSE opens the existing file without emptying it, so what this writer adds goes behind the
  // three sections.
  ASSERT_TRUE(w.Open(path.c_str(), FALSE));
  uint8_t b = 0;
  EXPECT_EQ(CodeOf([&] { w.Write(&b, 1); }), CRSException::kNoSectionOpen);
  ASSERT_TRUE(w.Open(path.c_str(), FALSE));
  EXPECT_EQ(CodeOf([&] { w.GetSectionLength(); }), CRSException::kNoSectionOpen);
  ASSERT_TRUE(w.Open(path.c_str(), FALSE));
  w.BeginSection(kSectionC);
  EXPECT_EQ(CodeOf([&] { w.Read(&b, 1); }), CRSException::kWrongDirection);
  w.Close();

  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  EXPECT_EQ(CodeOf([&] { r.Read(&b, 1); }), CRSException::kNoSectionOpen);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  r.BeginSection(kSectionA);
  EXPECT_EQ(r.GetSectionLength(), 5u);
  uint8_t three[3];
  r.Read(three, 3);
  EXPECT_EQ(three[2], 3) << "the first of two sections with one GUID";
  EXPECT_EQ(CodeOf([&] { r.Write(three, 1); }), CRSException::kWrongDirection);

  // A section the file lacks fails, and keeps failing on this file...
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  const GUID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CodeOf([&] { r.BeginSection(missing); }), CRSException::kSectionNotFound);
  EXPECT_EQ(CodeOf([&] { r.GetStateKind(); }), CRSException::kSectionNotFound);
  // ...until the next Open.
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  EXPECT_EQ(r.GetStateKind(), 2);
  r.BeginSection(kSectionC);  // written by the writer above, empty
  EXPECT_EQ(r.GetSectionLength(), 0u);
  r.BeginSection(kSectionB);
  EXPECT_EQ(CodeOf([&] { ReadInt32(&r); }), CRSException::kDataMissing) << "4 bytes from a 1-byte section";
}

TEST(RSStream, FailedSaveDoesNotFailTheNextOne) {
  testsupport::TempDir dir;
  const std::string good = dir / "good.rs";
  IRSData* w = GetRecoveryStateWriter();
  // The writer is one shared object, so whatever a failed save leaves in it could reach the next
  // save.
  ASSERT_EQ(w, GetRecoveryStateWriter());
  // On Linux this device opens but refuses every write for lack of space. Where it does not exist,
  // Open fails and the block is skipped.
  if (w->Open("/dev/full", TRUE)) {
    EXPECT_EQ(CodeOf([&] { w->BeginSection(kSectionA); }), CRSException::kWriteFailed);
    EXPECT_EQ(CodeOf([&] { w->SetStateKind(1); }), CRSException::kWriteFailed);
    w->Close();
  }
  // A save that an exception left in the middle of a section, with bytes buffered.
  const std::string other = dir / "other.rs";
  ASSERT_TRUE(w->Open(other.c_str(), TRUE));
  w->SetStateKind(1);
  w->BeginSection(kSectionB);
  const std::vector<uint8_t> stale(1000, 0xAB);
  // These 1000 bytes are less than a block, and Close comes without EndSection, so they are still
  // pending and must not reach the next file.
  w->Write(stale.data(), 1000);
  w->Close();

  ASSERT_TRUE(w->Open(good.c_str(), TRUE));
  EXPECT_TRUE(w->SetStateKind(4));
  w->BeginSection(kSectionA);
  WriteInt32(-7, w);
  w->EndSection();
  w->Close();
  const auto bytes = FileBytes(good);
  EXPECT_EQ(bytes.size(), 124u + 36 + 2 + 4) << "nothing of the abandoned section";

  IRSData* r = GetRecoveryStateReader();
  ASSERT_TRUE(r->Open(good.c_str(), FALSE));
  EXPECT_EQ(CodeOf([&] { r->BeginSection(kSectionB); }), CRSException::kSectionNotFound);
  ASSERT_TRUE(r->Open(good.c_str(), FALSE));
  EXPECT_EQ(r->GetStateKind(), 4);
  r->BeginSection(kSectionA);
  EXPECT_EQ(ReadInt32(r), -7);
  r->EndSection();
  r->Close();
}

TEST(RSStream, PackedRunListsThroughTheStream) {
  testsupport::TempDir dir;
  const std::string path = dir / "state.rs";
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(100, 8);
  runs.AppendRun(-1, 4);
  runs.AppendRun(90, 2);
  auto packed = PackDataRunList(&runs);
  CRSDataEx w(CRSData::kWriter);
  ASSERT_TRUE(w.Open(path.c_str(), TRUE));
  w.SetStateKind(1);
  w.BeginSection(kSectionA);
  packed->SaveToStream(&w);
  // This number follows the list directly, so reading 1234 back shows that loading took exactly
  // the bytes that saving wrote.
  WriteInt32(1234, &w);
  rs::WriteU32(w, 0x7FFFFFFF);  // a damaged size far beyond the section
  w.Write("abc", 3);
  w.EndSection();
  w.Close();

  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  r.BeginSection(kSectionA);
  auto loaded = LoadPackedDataRunList(&r);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetBytes(), packed->GetBytes());
  EXPECT_EQ(ReadInt32(&r), 1234);
  // The claimed size exceeds the three bytes left, and the loader answers null for it rather than
  // throwing.
  EXPECT_EQ(LoadPackedDataRunList(&r), nullptr);
}

TEST(RSStream, DamagedFilesGiveErrorCodesNeverCrashes) {
  testsupport::TempDir dir;
  const std::string path = dir / "state.rs";
  const std::vector<Section> sections = {{kSectionA, RandomBytes(5000, 4)},
                                         {kSectionB, std::vector<uint8_t>(9000, 0)},
                                         {kSectionC, MixedBytes(6000, 5)}};
  CRSDataEx w(CRSData::kWriter);
  WriteStream(w, path, sections);
  const auto good = FileBytes(path);

  CRSDataEx r(CRSData::kReader);
  // Reads every section; answers 0 when all came back, else the code thrown.
  auto readAll = [&](bool* same) {
    *same = true;
    return CodeOf([&] {
      for (const auto& s : sections) {
        r.BeginSection(s.id);
        std::vector<uint8_t> got(s.data.size());
        r.Read(got.data(), static_cast<unsigned>(got.size()));
        if (got != s.data) *same = false;
      }
    });
  };

  // Every cut drops at least one byte, and the last section ends at the end of the file, so
  // reading all three can never succeed. Open itself still does, even for an empty file.
  for (size_t cut = 0; cut < good.size(); cut += 13) {
    PutFile(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    ASSERT_TRUE(r.Open(path.c_str(), FALSE));
    bool same;
    const int code = readAll(&same);
    EXPECT_TRUE(code == CRSException::kDataMissing || code == CRSException::kSectionNotFound)
        << "cut at " << cut << " gave " << code;
  }

  // Where each section's data starts, to tell stored payloads from compressed ones.
  const size_t dataA = 124 + 36;
  // The length field is the last four bytes of a section header, so it lies just before the data.
  // Section A holds 5000 random bytes in two stored blocks, 5004 bytes in all, which puts dataB at
  // 160 + 5004 + 36 = 5200.
  const size_t dataB = dataA + platform::LoadLE32(good.data() + dataA - 4) + 36;
  const size_t dataC = dataB + platform::LoadLE32(good.data() + dataB - 4) + 36;
  // Every byte of the headers and the compressed section, every fifth one elsewhere.
  for (size_t pos = 0; pos < good.size(); pos += (pos < dataA || (pos >= dataB - 36 && pos < dataC)) ? 1 : 5) {
    auto flipped = good;
    flipped[pos] ^= static_cast<uint8_t>(1u << (pos % 8));
    PutFile(path, flipped);
    ASSERT_TRUE(r.Open(path.c_str(), FALSE));
    bool same;
    const int code = readAll(&same);
    // Code 0 is allowed because readAll never looks at the state kind or description, and a stored
    // block is a length and raw bytes with nothing to check them by.
    EXPECT_TRUE(code == 0 || code == CRSException::kDataMissing || code == CRSException::kSectionNotFound)
        << "flip at " << pos << " gave " << code;
    // A flip inside compressed blocks either fails the read or, where the zeros allow
    // another encoding of them, still gives the right bytes: damage is never handed out.
    if (pos >= dataB && pos < dataC - 36) {
      EXPECT_TRUE(code != 0 || same) << "flip at " << pos;
    }
  }
  // A section header that claims more than the file holds.
  auto longer = good;
  platform::StoreLE<uint32_t>(longer.data() + 124 + 32, 0xFFFFFFF0);
  PutFile(path, longer);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  r.BeginSection(kSectionA);
  std::vector<uint8_t> got(5000);
  r.Read(got.data(), 5000);
  EXPECT_EQ(got, sections[0].data);
  // Section A's blocks are used up, and the claimed length makes the reader take section B's
  // header for the next block, which must end in an error.
  EXPECT_EQ(CodeOf([&] { r.Read(got.data(), 1); }), CRSException::kDataMissing);
}

TEST(RSStream, PlainBaseKeepsSectionDataUnblocked) {
  testsupport::TempDir dir;
  const std::string path = dir / "plain.rs";
  const auto data = MixedBytes(CRSData::kBufferSize + 70000, 11);
  CRSData w(CRSData::kWriter);
  WriteStream(w, path, {{kSectionA, data}, {kSectionB, {7, 8}}});
  CRSData r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  r.BeginSection(kSectionA);
  // There are no block headers here, so the length on disk equals the data; a stored block in
  // CRSDataEx would take 2 bytes more.
  EXPECT_EQ(r.GetSectionLength(), data.size());
  EXPECT_EQ(ReadInPieces(r, data.size(), {3, 200000}), data);
  r.BeginSection(kSectionB);
  uint8_t three[3];
  EXPECT_EQ(CodeOf([&] { r.Read(three, 3); }), CRSException::kDataMissing);
}

TEST(RSStream, SectionsBeyondFourGiB) {
  testsupport::TempDir dir;
  const std::string path = dir / "big.rs";
  CRSDataEx w(CRSData::kWriter);
  ASSERT_TRUE(w.Open(path.c_str(), TRUE));
  ASSERT_TRUE(w.SetStateKind(1));
  w.Close();
  // A first section of nearly 4 GiB, left sparse, so the next one starts past 4 GiB.
  std::vector<uint8_t> head = FileBytes(path);
  std::vector<uint8_t> section(36);
  EncodeGuid(kRSFileMagic, section.data());
  EncodeGuid(kSectionB, section.data() + 16);
  platform::StoreLE<uint32_t>(section.data() + 32, 0xFFFFFFF0u);
  head.insert(head.end(), section.begin(), section.end());
  PutFile(path, head);
  // The end is 160 + 4294967280 = 4294967440, which is 144 above 2^32. An offset cut to 32 bits
  // would therefore land at 144, inside the header of section B, and the next section would not be
  // found.
  const uint64_t end = 124 + 36 + uint64_t{0xFFFFFFF0};
  std::error_code ec;
  std::filesystem::resize_file(path, end, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();

  const auto data = MixedBytes(20000, 12);
  ASSERT_TRUE(w.Open(path.c_str(), FALSE));
  w.BeginSection(kSectionA);
  w.Write(data.data(), static_cast<unsigned>(data.size()));
  w.EndSection();
  w.Close();
  EXPECT_GT(std::filesystem::file_size(path), end + 36);

  CRSDataEx r(CRSData::kReader);
  ASSERT_TRUE(r.Open(path.c_str(), FALSE));
  // To get here the reader has to add the length of section B as an unsigned number to a 64-bit
  // position; taken as signed, 0xFFFFFFF0 would be -16.
  r.BeginSection(kSectionA);
  EXPECT_EQ(ReadInPieces(r, data.size(), {5000}), data);
  r.Close();
  std::filesystem::remove(path, ec);
}
