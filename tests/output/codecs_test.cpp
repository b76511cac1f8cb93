/*
 * Checks the bzip2, zlib and LZMA codecs: whole buffers must survive compression and
 * decompression, and misuse or damaged data must give defined results. The streaming helpers drive
 * a codec through Init, SetInput, SetOutput, Compress or Decompress and End, in that order, with a
 * result of 0 meaning that more calls are needed and a positive one meaning the stream is
 * complete. The block tests use CompressBlock and DecompressBlock, which handle one buffer per
 * call and report raw storage or failure through their return value. The LZMA tests also pin the
 * header bytes, decode under a memory limit in a child process, and exchange files with the xz
 * tool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/codecs.h"
#include "support/temp_dir.h"

namespace {

// The fixed seed makes a failing block the same on each run, since the output sequence of mt19937
// is set by the C++ standard. Each byte is the low eight bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Repeats a 50-character sentence, so byte 50 equals byte 0. The short period makes the data
// highly compressible without being constant.
std::vector<uint8_t> TextBytes(size_t n) {
  const std::string words = "recovered files keep their names and their sizes; ";
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(words[i % words.size()]);
  return v;
}

struct Block {
  const char* name;
  std::vector<uint8_t> bytes;
};

// The sizes cover the ends of the range: no input at all, a single byte, data that cannot shrink,
// and two large blocks that shrink to a small part of their size.
std::vector<Block> Blocks() {
  return {{"empty", {}},
          {"one byte", {0x42}},
          {"incompressible 4 KiB", RandomBytes(4096, 1)},
          {"zeros 128 KiB", std::vector<uint8_t>(128 * 1024, 0)},
          {"text 300 KiB", TextBytes(300 * 1024)}};
}

// Compresses a whole buffer through the calling order of the interface, with output
// windows of the given size.
std::vector<uint8_t> CompressAll(ICompressor& c, int level, int dict, const std::vector<uint8_t>& in,
                                 size_t window) {
  std::vector<uint8_t> out;
  EXPECT_EQ(c.Init(level, dict), 0);
  c.SetInput(in.data(), static_cast<unsigned>(in.size()));
  std::vector<uint8_t> buf(window);
  int rc = 0;
  // A result of 0 asks for another round. A positive result ends the loop as finished, and a
  // negative one ends it too, because EXPECT_GE records the failure without leaving the function.
  do {
    // The output window is handed over afresh in each round, while the input was set once before
    // the loop; the compressor keeps its own place in it.
    c.SetOutput(buf.data(), static_cast<unsigned>(buf.size()));
    // Finishing is requested only once all input has been taken. For an empty block that is
    // already so in the first round.
    rc = c.Compress(c.GetAvailIn() == 0);
    EXPECT_GE(rc, 0) << c.GetErrorText(rc);
    // Only the used part of the window is kept: with a window of 7 and 2 bytes still available, 5
    // bytes are appended.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(buf.size() - c.GetAvailOut()));
  } while (rc == 0);
  c.End();
  return out;
}

// Expects the whole stream to decode in a single call. The buffer is one byte larger than the
// expected size, so a stream that yields too much gives a longer result and fails the comparison
// instead of being cut to the right length. The spare byte also gives the empty block a real
// output buffer.
std::vector<uint8_t> DecompressAll(IDecompressor& d, const std::vector<uint8_t>& in, size_t size) {
  std::vector<uint8_t> out(size + 1);
  EXPECT_EQ(d.Init(), 0);
  d.SetInput(in.data(), static_cast<unsigned>(in.size()));
  d.SetOutput(out.data(), static_cast<unsigned>(out.size()));
  EXPECT_GT(d.Decompress(), 0);
  out.resize(out.size() - d.GetAvailOut());
  d.End();
  return out;
}

// bzip2 takes levels 1 to 9 and gets its highest; the other two run at a middle level.
int Level(int kind) { return kind == kCodecBzip2 ? 9 : 5; }

}  // namespace

// An identifier without a codec gives a null pointer, so callers have to check before use. Stored
// data counts as such an identifier, as it needs no codec.
TEST(Codecs, FactoriesKnowOnlyTheThreeCodecs) {
  EXPECT_EQ(CreateCompressor(kCodecStored), nullptr);
  EXPECT_EQ(CreateDecompressor(4), nullptr);
  EXPECT_EQ(CreateCompressor(-1), nullptr);
  EXPECT_STREQ(CreateCompressor(kCodecBzip2)->GetName(), "bzip2");
  EXPECT_STREQ(CreateCompressor(kCodecZlib)->GetName(), "zlib");
  EXPECT_STREQ(CreateCompressor(kCodecLZMA)->GetName(), "lzma");
  // Error numbers belong to the codec that returned them, so the text has to be asked from that
  // same codec. A number it does not know still gives a text, as -7 does for LZMA.
  EXPECT_STREQ(CreateCompressor(kCodecZlib)->GetErrorText(-3), "data error");
  EXPECT_STREQ(CreateCompressor(kCodecBzip2)->GetErrorText(-9), "config error");
  EXPECT_STREQ(CreateCompressor(kCodecLZMA)->GetErrorText(-5), "not enough memory");
  EXPECT_STREQ(CreateCompressor(kCodecLZMA)->GetErrorText(-7), "unknown error");
}

TEST(Codecs, EveryKindRoundTripsEveryBlock) {
  for (int kind : {kCodecBzip2, kCodecZlib, kCodecLZMA}) {
    for (const auto& block : Blocks()) {
      // A window of 7 bytes forces the output through many Compress calls, about 586 or more for
      // the 4 KiB that cannot shrink; the window of 1 MiB is larger than each of the blocks.
      for (size_t window : {size_t{7}, size_t{1} << 20}) {
        SCOPED_TRACE(std::string(CreateCompressor(kind)->GetName()) + " " + block.name + " window " +
                     std::to_string(window));
        auto c = CreateCompressor(kind);
        auto packed = CompressAll(*c, Level(kind), 1 << 20, block.bytes, window);
        // Holds for the empty block too: its stream still carries the codec's framing.
        ASSERT_FALSE(packed.empty());
        auto d = CreateDecompressor(kind);
        EXPECT_EQ(DecompressAll(*d, packed, block.bytes.size()), block.bytes);
      }
    }
  }
}

// CompressBlock signals raw storage by returning the input size, so a caller must compare the
// result with that size before it treats the output as a compressed stream.
TEST(Codecs, CompressBlockStoresRawUnlessSmallerAndFinished) {
  const auto random = RandomBytes(4096, 2);
  const std::vector<uint8_t> zeros(4096, 0);
  for (int kind : {kCodecBzip2, kCodecZlib, kCodecLZMA}) {
    SCOPED_TRACE(kind);
    auto c = CreateCompressor(kind);
    // Roomy enough that the random block is refused for not getting smaller, not for lack of
    // output space.
    std::vector<uint8_t> out(8190);
    EXPECT_EQ(CompressBlock(*c, Level(kind), 1 << 16, random.data(), random.size(), out.data(), out.size()),
              random.size());
    // The same compressor object is used again after a block that ended as raw, so each call has
    // to begin a fresh stream.
    const size_t z = CompressBlock(*c, Level(kind), 1 << 16, zeros.data(), zeros.size(), out.data(), out.size());
    ASSERT_LT(z, zeros.size());
    std::vector<uint8_t> back(4096);
    auto d = CreateDecompressor(kind);
    EXPECT_EQ(DecompressBlock(*d, out.data(), z, back.data(), back.size()), 4096);
    EXPECT_EQ(back, zeros);
    // Output room for only part of the stream: not finished, so stored raw although the
    // bytes written so far are fewer than the block.
    EXPECT_EQ(CompressBlock(*c, Level(kind), 1 << 16, zeros.data(), zeros.size(), out.data(), 8), zeros.size());
    // A stream cut short does not decompress to a block.
    EXPECT_EQ(DecompressBlock(*d, out.data(), z / 2, back.data(), back.size()), -1);
    // Nor does one whose output does not fit.
    EXPECT_EQ(DecompressBlock(*d, out.data(), z, back.data(), 100), -1);
  }
  // A refused Init leads to the same answer as data that does not shrink: the input size, meaning
  // that the block is stored raw.
  auto bad = CreateCompressor(kCodecBzip2);
  std::vector<uint8_t> out(8190);
  EXPECT_EQ(CompressBlock(*bad, 0, 0, zeros.data(), zeros.size(), out.data(), out.size()), zeros.size())
      << "a level bzip2 refuses";
}

// Pins the results of calls made before Init, after the end of a stream, and on data that is no
// stream at all.
TEST(Codecs, CallsOutsideTheStreamLifecycle) {
  auto lzma = CreateCompressor(kCodecLZMA);
  EXPECT_EQ(lzma->Compress(false), -1);
  // Before Init, a finishing call gives 0, the value that elsewhere asks for another round. A loop
  // like the one in CompressAll therefore depends on Init having been called.
  EXPECT_EQ(lzma->Compress(true), 0);

  auto bz = CreateCompressor(kCodecBzip2);
  const std::vector<uint8_t> data(1000, 'a');
  std::vector<uint8_t> out(4096);
  ASSERT_EQ(bz->Init(9, 0), 0);
  bz->SetInput(data.data(), static_cast<unsigned>(data.size()));
  bz->SetOutput(out.data(), static_cast<unsigned>(out.size()));
  // All 1000 bytes fit, yet the result is 0: without the finish flag the stream stays open. The
  // next call ends it with 1, and asking once more repeats the 1 instead of failing.
  EXPECT_EQ(bz->Compress(false), 0);
  EXPECT_EQ(bz->Compress(true), 1);
  EXPECT_EQ(bz->Compress(true), 1);
  bz->End();

  for (int kind : {kCodecBzip2, kCodecZlib, kCodecLZMA}) {
    auto d = CreateDecompressor(kind);
    const auto junk = RandomBytes(64, 3);
    std::vector<uint8_t> sink(4096);
    EXPECT_EQ(DecompressBlock(*d, junk.data(), junk.size(), sink.data(), sink.size()), -1) << kind;
  }
  auto d = CreateDecompressor(kCodecLZMA);
  // The first LZMA byte packs three settings as (pb * 5 + lp) * 9 + lc, whose largest legal value
  // is (4 * 5 + 4) * 9 + 8 = 224. So 225 is the first value a decoder must refuse.
  const uint8_t badProps[] = {225, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> sink(16);
  ASSERT_EQ(d->Init(), 0);
  d->SetInput(badProps, sizeof badProps);
  d->SetOutput(sink.data(), static_cast<unsigned>(sink.size()));
  EXPECT_LT(d->Decompress(), 0);
}

TEST(Codecs, LzmaBlockStartsWithItsProperties) {
  auto c = CreateCompressor(kCodecLZMA);
  const std::vector<uint8_t> zeros(128 * 1024, 0);
  auto packed = CompressAll(*c, 5, 8 << 20, zeros, 1 << 20);
  ASSERT_GE(packed.size(), 5u);
  // 0x5D is 93 = (2 * 5 + 0) * 9 + 3, that is pb 2, lp 0 and lc 3. The next four bytes are the
  // dictionary size, low byte first: 8 << 20 is 0x00800000, stored as 00 00 80 00, although the
  // input is only 128 KiB.
  EXPECT_EQ(packed[0], 0x5D);
  EXPECT_EQ((std::vector<uint8_t>(packed.begin() + 1, packed.begin() + 5)),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x00}));
}

// A damaged header claiming a 4 GiB dictionary must not make the decoder reserve it:
// the block still decodes in a process that may not map even 1 GiB.
TEST(Codecs, LzmaHeaderClaimingAHugeDictionaryDecodesWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
  const auto text = TextBytes(128 * 1024);
  auto c = CreateCompressor(kCodecLZMA);
  std::vector<uint8_t> packed(140000);
  const size_t n = CompressBlock(*c, 5, 8 << 20, text.data(), text.size(), packed.data(), packed.size());
  ASSERT_LT(n, text.size());
  // Bytes 1 to 4 hold the dictionary size, so the header now claims 4 GiB less one byte while the
  // compressed data behind it is unchanged.
  for (int i = 1; i <= 4; ++i) packed[i] = 0xFF;
  // The address space limit is set in a child process because it would otherwise stay in force for
  // the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1u << 30, 1u << 30};
    // Exit code 2 tells a limit that could not be set from a wrong result, which gives 1. _exit
    // leaves without running the exit handlers and stream flushes inherited from the test runner.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    std::vector<uint8_t> back(text.size());
    auto d = CreateDecompressor(kCodecLZMA);
    const long got = DecompressBlock(*d, packed.data(), n, back.data(), back.size());
    _exit(got == static_cast<long>(text.size()) && back == text ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal, for example by the abort after an uncaught bad_alloc, fails here
  // before its exit code is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

// A file that cannot be opened reads as no bytes, just like an empty one. The callers therefore
// check the exit status of xz before they compare contents.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The stream is closed on return, so xz sees the complete file when it is started next.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool HaveXz() { return std::system("xz --version >/dev/null 2>&1") == 0; }

}  // namespace

TEST(Codecs, LzmaBlocksMatchTheLzmaFileFormatOfXz) {
  // A missing tool is a failure here, not a skip, so the format check cannot silently drop out of
  // a run.
  if (!HaveXz()) FAIL() << "xz is not installed (make test installs it)";
  testsupport::TempDir dir;
  // In the .lzma file header, a size field of eight 0xFF bytes means that the size is unknown and
  // the stream's own end marker shows where it stops.
  const std::vector<uint8_t> unknownSize(8, 0xFF);
  for (const auto& block : Blocks()) {
    SCOPED_TRACE(block.name);
    // Ours, read by xz once the size field is put in.
    auto c = CreateCompressor(kCodecLZMA);
    auto ours = CompressAll(*c, 5, 8 << 20, block.bytes, 1 << 20);
    ASSERT_GE(ours.size(), 5u);
    std::vector<uint8_t> file;
    file.reserve(ours.size() + unknownSize.size());
    // The file format puts the 8-byte size between the 5 property bytes and the data, whereas our
    // blocks have the data right after the properties.
    file.insert(file.end(), ours.begin(), ours.begin() + 5);
    file.insert(file.end(), unknownSize.begin(), unknownSize.end());
    file.insert(file.end(), ours.begin() + 5, ours.end());
    WriteFile(dir / "ours.lzma", file);
    ASSERT_EQ(std::system(("xz --format=lzma -dc '" + (dir / "ours.lzma") + "' > '" + (dir / "ours.out") + "'")
                              .c_str()),
              0);
    EXPECT_EQ(ReadFile(dir / "ours.out"), block.bytes);

    // xz's, read by ours once the size field is taken out.
    WriteFile(dir / "plain", block.bytes);
    ASSERT_EQ(std::system(("xz --format=lzma -c '" + (dir / "plain") + "' > '" + (dir / "theirs.lzma") + "'")
                              .c_str()),
              0);
    auto theirs = ReadFile(dir / "theirs.lzma");
    // 13 is the length of the complete header: 5 property bytes and 8 size bytes.
    ASSERT_GE(theirs.size(), 13u);
    ASSERT_EQ(std::vector<uint8_t>(theirs.begin() + 5, theirs.begin() + 13), unknownSize);
    std::vector<uint8_t> stripped;
    stripped.reserve(theirs.size());
    // Bytes 5 to 12 are left out, which gives the layout that our decoder reads.
    stripped.insert(stripped.end(), theirs.begin(), theirs.begin() + 5);
    stripped.insert(stripped.end(), theirs.begin() + 13, theirs.end());
    auto d = CreateDecompressor(kCodecLZMA);
    EXPECT_EQ(DecompressAll(*d, stripped, block.bytes.size()), block.bytes);
  }
}
