// The image writer and reader together: what is written reads back sector for sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "output/image_file.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "platform/endian.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

using testsupport::MemoryDevice;

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

uint32_t U32At(const std::string& bytes, size_t offset) {
  auto v = platform::ReadLE<uint32_t>(platform::AsBytes(bytes.data(), bytes.size()), offset);
  EXPECT_TRUE(v.has_value()) << "offset " << offset;
  return v.value_or(0xDEADBEEF);
}

// Stamped sectors (they compress well) with the given runs of 256 sectors from the given
// first sectors overwritten by noise (it does not).
MemoryDevice MixedSource(uint64_t sectors, std::vector<uint64_t> noisyFrom) {
  // The generator has a fixed seed, so the noise is the same in each run. The values given are
  // sector numbers of the source, not of the image, and a run that would pass the end of the
  // device is cut there.
  MemoryDevice d = MemoryDevice::Stamped(sectors);
  std::mt19937_64 rng(29);
  for (uint64_t b : noisyFrom)
    for (uint64_t i = b * 512; i < (b + 256) * 512 && i < d.Bytes().size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&d.Bytes()[i], &v, 8);
    }
  return d;
}

// Makes a complete image with a controller of its own: source, compression and destination are set
// before Run. The result is that of Run, and without a callback nothing can cancel or redirect it.
BOOL WriteImage(IStorageDevice& source, uint64_t first, uint64_t count, int kind, int level, int partSize,
                const std::string& dest, ICompressCallBack* cb = nullptr) {
  CCompressController c;
  c.SetSource(&source, "Disk 1 - test source", first, count, 16);
  c.SetCompression(kind, level, partSize);
  c.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
  return c.Run(cb);
}

// The image's sectors [0, count) must equal the source's [first, first + count).
void ExpectSameSectors(IStorageDevice& image, MemoryDevice& source, uint64_t first, uint64_t count) {
  // One call reads the whole range, so it crosses block and part borders on the way. Comparing
  // sector by sector afterwards names the first one that differs.
  std::vector<uint8_t> got(count * 512);
  ASSERT_TRUE(image.ReadSectors(got.data(), 0, count));
  for (uint64_t s = 0; s < count; ++s)
    ASSERT_EQ(std::memcmp(&got[s * 512], &source.Bytes()[(first + s) * 512], 512), 0) << "sector " << s;
}

// With kind 0 the blocks are stored as they are; the other kinds used here compress. A level of -1
// asks for no particular level.
struct Codec {
  int kind;
  int level;
};

class ImageRoundTrip : public ::testing::TestWithParam<Codec> {};

TEST_P(ImageRoundTrip, SectorRangeOverSeveralPartsReadsBackExactly) {
  testsupport::TempDir dir;
  const Codec codec = GetParam();
  // Blocks 1 and 2 of the image are noise: with a codec they are stored as they stand
  // and each fills a part.
  MemoryDevice source = MixedSource(1200, {356, 612});
  std::string dest = dir / "disk.kdi";
  ASSERT_TRUE(WriteImage(source, 100, 1000, codec.kind, codec.level, 300, dest));

  std::string d = Slurp(dest);
  ASSERT_GE(d.size(), 512u + 4 * 4);
  EXPECT_EQ(U32At(d, 260), static_cast<uint32_t>(codec.kind));
  EXPECT_EQ(U32At(d, 264), 16u);
  EXPECT_EQ(U32At(d, 272), 4u) << "1,000 sectors are blocks of 256, 256, 256 and 232";
  uint32_t parts = U32At(d, 268);
  EXPECT_GE(parts, 2u);
  uint32_t sum = 0;
  // The part table must share out all four blocks, since the reader finds a block's part by adding
  // up these counts.
  for (uint32_t p = 0; p < parts; ++p) sum += U32At(d, 276 + 4 * p);
  EXPECT_EQ(sum, 4u);

  // Every stored length is the whole block when stored, and smaller when compressed.
  std::vector<uint32_t> lengths;
  {
    CImageFile img(dest.c_str(), -1);
    ASSERT_TRUE(img.OpenDescription(CFileWrapper::kRead));
    for (uint32_t b = 0; b < 4; ++b) {
      uint32_t length = 0;
      // Block data can never begin inside the 512 reserved bytes of a part.
      ASSERT_GE(img.GetBlockLocation(b, &length), 512) << b;
      lengths.push_back(length);
    }
  }
  // A block that does not shrink is stored whole: 256 sectors of 512 bytes are 131,072. This
  // length is also how the reader tells a stored block from a compressed one.
  EXPECT_EQ(lengths[1], 131072u);
  EXPECT_EQ(lengths[2], 131072u);
  if (codec.kind == 0) {
    EXPECT_EQ(lengths[0], 131072u);
    EXPECT_EQ(lengths[3], 232u * 512) << "the short last block, stored";
  } else {
    // The stamped sectors must shrink to less than a quarter, which shows that the codec was
    // really applied and not skipped.
    EXPECT_LT(lengths[0], 131072u / 4);
    EXPECT_LT(lengths[3], 232u * 512 / 4);
  }

  CImageFileDeviceWithDecompress image(dest.c_str());
  EXPECT_TRUE(image.CheckImageFiles());
  // The header keeps a number of blocks and not of sectors, so 1,000 sectors come back as four
  // full blocks.
  EXPECT_EQ(image.GetSectorCount(), 1024u);
  EXPECT_EQ(image.GetSourceHeads(), 16);
  char text[260];
  image.GetSourceDescription(text, sizeof text);
  EXPECT_STREQ(text, "Disk 1 - test source");
  ExpectSameSectors(image, source, 100, 1000);
  // The filling of 0xEE shows that the reader writes the zeros itself.
  std::vector<uint8_t> tail(24 * 512, 0xEE);
  ASSERT_TRUE(image.ReadSectors(tail.data(), 1000, 24));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), static_cast<long>(tail.size()))
      << "the rest of the short last block reads as zeros";
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, ImageRoundTrip,
                         ::testing::Values(Codec{0, -1}, Codec{2, 1}, Codec{2, 5}, Codec{2, 9}, Codec{2, -1},
                                           Codec{1, 9}, Codec{3, 5}),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so level -1 is spelled out.
                           std::string level = info.param.level < 0 ? "Default" : std::to_string(info.param.level);
                           return "Kind" + std::to_string(info.param.kind) + "Level" + level;
                         });

TEST(ImageReader, ReadsAcrossBlocksAndPastTheEnd) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(1024);
  std::string dest = dir / "img.kdi";
  ASSERT_TRUE(WriteImage(source, 0, 1024, 2, 5, 0x140000, dest));
  CImageFileDeviceWithDecompress image(dest.c_str());
  ASSERT_EQ(image.GetSectorCount(), 1024u);

  std::vector<uint8_t> buf(12 * 512);
  ASSERT_TRUE(image.ReadSectors(buf.data(), 250, 12)) << "blocks 0 and 1, 6 sectors each";
  for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(testsupport::StampAt(buf.data(), i), 250 + i);

  std::vector<uint8_t> end(10 * 512, 0xEE);
  // Sectors 1019 to 1023 exist and the other five lie past the end, so the read succeeds with five
  // real sectors followed by zeros.
  ASSERT_TRUE(image.ReadSectors(end.data(), 1019, 10));
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(testsupport::StampAt(end.data(), i), 1019 + i);
  EXPECT_TRUE(std::all_of(end.begin() + 5 * 512, end.end(), [](uint8_t b) { return b == 0; }));

  std::vector<uint8_t> at(3 * 512, 0xEE);
  ASSERT_TRUE(image.ReadSectors(at.data(), 1024, 3)) << "a start at the very end is accepted";
  EXPECT_TRUE(std::all_of(at.begin(), at.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(image.ReadSectors(at.data(), 1025, 1));
  std::vector<uint8_t> big(1025 * 512);
  // A count above the size of the image is refused even from sector 0, unlike a short read that
  // merely runs over the end.
  EXPECT_FALSE(image.ReadSectors(big.data(), 0, 1025)) << "more than the whole image";
  EXPECT_TRUE(image.ReadSectors(big.data(), 0, 0));
}

// Answers, before a chosen block, with another folder, as the user does when the disk
// fills up; optionally cancels before another block.
class Callback : public ICompressCallBack {
 public:
  // The default for cancelAt is a block number that is not reached, so such a callback does not
  // cancel. The controller is borrowed and must outlive the callback.
  Callback(CCompressController* controller, uint64_t newAt, std::string newPath, uint64_t cancelAt = ~0ull)
      : controller_(controller), newAt_(newAt), newPath_(std::move(newPath)), cancelAt_(cancelAt) {}
  // The count rises in PumpMessages. Cancelling at 0 therefore works because the writer puts this
  // question before it pumps for the first time.
  BOOL IsCancelled() override { return asked_ == cancelAt_; }
  BOOL IsNewDestinationRequested() override {
    // The new path is set on the controller while its Run is under way, and just once per request.
    // If the writer asks again before a block is written, the answer stays TRUE without a second
    // SetDestination.
    if (asked_ == newAt_ && !requested_) {
      controller_->SetDestination(newPath_.c_str(), static_cast<int>(newPath_.size()));
      requested_ = true;
    }
    return requested_ ? TRUE : FALSE;
  }
  void SetRange(uint64_t first, uint64_t count) override { range_ = {first, count}; }
  void OnBlockWritten(uint32_t bytes) override {
    // The request counts as served once a block has reached the new part. Left standing, it would
    // ask for a new part at each following block.
    requested_ = false;
    written_.push_back(bytes);
  }
  void OnBlockDone(uint64_t block) override { done_.push_back(block); }
  void PumpMessages() override { ++asked_; }

  // What the writer reported, left public for the tests: the range in blocks, the stored size of
  // each block and the order in which blocks were finished.
  std::pair<uint64_t, uint64_t> range_{};
  std::vector<uint32_t> written_;
  std::vector<uint64_t> done_;

 private:
  CCompressController* controller_;
  uint64_t newAt_;
  std::string newPath_;
  uint64_t cancelAt_;
  uint64_t asked_ = 0;
  bool requested_ = false;
};

TEST(ImageWriter, NewDestinationMidImageContinuesInAnotherFolder) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "second");
  // A request at 0 comes before the first block, so part 0 stays in the list and in the table with
  // no blocks. At 2 it gets blocks 0 and 1.
  for (uint64_t newAt : {uint64_t{0}, uint64_t{2}}) {
    SCOPED_TRACE(newAt);
    MemoryDevice source = MixedSource(1500, {512});
    std::string dest = dir / ("disk" + std::to_string(newAt) + ".kdi");
    std::string moved = dir / ("second/more" + std::to_string(newAt) + ".kdi");
    CCompressController c;
    c.SetSource(&source, "src", 0, 1500, 255);
    // The part limit is far above 1,500 sectors, so a second part can only come from the request.
    c.SetCompression(2, 1, 0x7FFFF8);
    c.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
    Callback cb(&c, newAt, moved);
    ASSERT_TRUE(c.Run(&cb));
    // 1,500 sectors are five blocks of 256 and one of 220, hence six. The progress range is given
    // in blocks.
    EXPECT_EQ(cb.range_, std::make_pair(uint64_t{0}, uint64_t{6}));
    EXPECT_EQ(cb.done_, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(cb.written_.size(), 6u);
    EXPECT_EQ(cb.written_[2], 131072u) << "the noisy block is stored";

    std::string d = Slurp(dest);
    EXPECT_EQ(U32At(d, 268), 2u);
    EXPECT_EQ(U32At(d, 276), static_cast<uint32_t>(newAt)) << "part 0 ends where the request came";
    EXPECT_EQ(U32At(d, 280), 6u - static_cast<uint32_t>(newAt));
    std::string part1 = dir / ("second/more" + std::to_string(newAt) + ".part1.kdf");
    // The list stays beside the first destination and names part 1 by its full path in the other
    // folder, which is how the reader gets there from the description alone.
    EXPECT_EQ(Slurp(MakePartListName(dest)), MakePartFileName(dest, 0) + "\r\n" + part1 + "\r\n");
    EXPECT_TRUE(std::filesystem::exists(part1));

    CImageFileDeviceWithDecompress image(dest.c_str());
    EXPECT_TRUE(image.CheckImageFiles());
    ExpectSameSectors(image, source, 0, 1500);
  }
}

TEST(ImageWriter, CancelStillLeavesAReadableImage) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(2048);
  for (uint64_t cancelAt : {uint64_t{0}, uint64_t{3}}) {
    SCOPED_TRACE(cancelAt);
    std::string dest = dir / ("c" + std::to_string(cancelAt) + ".kdi");
    CCompressController c;
    c.SetSource(&source, "src", 0, 2048, 255);
    c.SetCompression(2, 9, 0x400000);
    c.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
    Callback cb(&c, ~0ull, "", cancelAt);
    EXPECT_TRUE(c.Run(&cb)) << "a cancelled image is finished, not failed";
    std::string d = Slurp(dest);
    // Even when cancelled before the first block, the image has one part with a count of 0.
    EXPECT_EQ(U32At(d, 268), 1u);
    EXPECT_EQ(U32At(d, 272), cancelAt);
    EXPECT_EQ(U32At(d, 276), cancelAt);
    CImageFileDeviceWithDecompress image(dest.c_str());
    EXPECT_TRUE(image.CheckImageFiles());
    // The size follows the blocks finished before the cancel, not the range that was asked for:
    // three blocks are 768 sectors.
    EXPECT_EQ(image.GetSectorCount(), cancelAt * 256);
    if (cancelAt) ExpectSameSectors(image, source, 0, cancelAt * 256);
  }
}

TEST(ImageWriter, UnreadableSourceSectorsBecomeZerosAndTheRestIsKept) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(512);
  // Sector 300 lies in the middle of block 1, so its neighbours in the same block have to survive
  // the failed read.
  source.MarkBad(300);
  std::string dest = dir / "bad.kdi";
  ASSERT_TRUE(WriteImage(source, 0, 512, 2, 1, 0x140000, dest));
  CImageFileDeviceWithDecompress image(dest.c_str());
  std::vector<uint8_t> got(512 * 512);
  ASSERT_TRUE(image.ReadSectors(got.data(), 0, 512));
  for (uint64_t s = 0; s < 512; ++s) {
    if (s == 300) {
      EXPECT_TRUE(std::all_of(&got[s * 512], &got[s * 512 + 512], [](uint8_t b) { return b == 0; }));
    } else {
      ASSERT_EQ(testsupport::StampAt(got.data(), s), s);
    }
  }
}

// The size is checked before a block is added, and reaching it exactly already counts as too much.
// Two stored blocks and the reserved bytes make 1 + 512 = 513 sectors: a limit of 513 allows one
// block, 514 allows two. With 1,000, three blocks make 769 and a fourth would make 1,025.
TEST(ImageWriter, APartClosesBeforeItWouldReachItsSize) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(4 * 256);
  // Stored blocks are 131,072 bytes; a part counts its 512 reserved bytes too.
  struct Case {
    int partSize;
    std::vector<uint32_t> blocksPerPart;
  } cases[] = {
      {513, {1, 1, 1, 1}},  // two blocks would make exactly 513 sectors
      {514, {2, 2}},
      {1000, {3, 1}},
      {0, {4}},  // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partSize);
    std::string dest = dir / ("p" + std::to_string(c.partSize) + ".kdi");
    ASSERT_TRUE(WriteImage(source, 0, 4 * 256, 0, -1, c.partSize, dest));
    std::string d = Slurp(dest);
    ASSERT_EQ(U32At(d, 268), c.blocksPerPart.size());
    for (size_t p = 0; p < c.blocksPerPart.size(); ++p) EXPECT_EQ(U32At(d, 276 + 4 * p), c.blocksPerPart[p]);
    CImageFileDeviceWithDecompress image(dest.c_str());
    ExpectSameSectors(image, source, 0, 4 * 256);
  }
}

TEST(ImageWriter, StopsBeforeASixtiethPart) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(61 * 256);
  // One reserved and 256 data sectors reach the limit of 257 at once, yet the block is still
  // written, because an empty part takes its first block whatever the limit. So 61 blocks would
  // need 61 parts.
  std::string dest = dir / "many.kdi";
  // Every stored block fills a part of 257 sectors on its own.
  EXPECT_FALSE(WriteImage(source, 0, 61 * 256, 0, -1, 257, dest));
  std::string d = Slurp(dest);
  EXPECT_EQ(U32At(d, 268), 59u);
  EXPECT_EQ(U32At(d, 272), 59u);
  // Parts are numbered from 0, so number 59 would be the sixtieth. Its file must not be left
  // behind when the header has no slot for it.
  EXPECT_FALSE(std::filesystem::exists(MakePartFileName(dest, 59)));
  CImageFileDeviceWithDecompress image(dest.c_str());
  EXPECT_TRUE(image.CheckImageFiles());
  // The failure is reported, but the 59 finished parts remain a valid image.
  ExpectSameSectors(image, source, 0, 59 * 256);
}

TEST(ImageWriter, AFullDiskEndsTheImageWithFailure) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(10 * 256);
  std::string dest = dir / "full.kdi";
  // Files cannot grow past 600,000 bytes: the part fills up at its fifth stored block.
  struct sigaction ignore {}, old {};
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead, as it would on a full disk.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Four stored blocks end at 512 + 4 * 131,072 = 524,800 bytes; a fifth would end at 655,872.
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 600000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  BOOL result = WriteImage(source, 0, 10 * 256, 0, -1, 0x7FFFF8, dest);
  // Limit and signal handling are restored before the first check of the result, so a failing test
  // cannot leave them in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(result);

  std::string d = Slurp(dest);
  // The fifth block was begun but not completed, so the header must not count it.
  EXPECT_EQ(U32At(d, 272), 4u) << "the header describes the blocks written in full";
  CImageFileDeviceWithDecompress image(dest.c_str());
  EXPECT_EQ(image.GetSectorCount(), 4u * 256);
  ExpectSameSectors(image, source, 0, 4 * 256);
}

TEST(ImageWriter, UnsetSourceOrUncreatableFilesFail) {
  testsupport::TempDir dir;
  MemoryDevice source = MemoryDevice::Stamped(10);
  // This controller has a destination but no source. Run must refuse before it creates a file,
  // which the directory count below confirms.
  CCompressController unset;
  std::string dest = dir / "x.kdi";
  unset.SetDestination(dest.c_str(), -1);
  EXPECT_FALSE(unset.Run(nullptr));
  EXPECT_FALSE(WriteImage(source, 0, 10, 2, 1, 0x140000, dir / "no/such/folder/x.kdi"));
  EXPECT_FALSE(WriteImage(source, 0, 10, 2, 1, 0x140000, dir / "nodot")) << "no part list without a dot";
  std::string longName = std::string(280, 'x') + ".kdi";
  EXPECT_FALSE(WriteImage(source, 0, 10, 2, 1, 0x140000, dir / longName)) << "too long to keep, never cut";
  // The description without a dot is created before the missing list name stops the run, so that
  // one file remains. The overlong name must leave nothing, not even under a shortened name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "only the nodot file";
  // Nothing to image still makes an image: one empty part.
  ASSERT_TRUE(WriteImage(source, 0, 0, 2, 1, 0x140000, dest));
  CImageFileDeviceWithDecompress empty(dest.c_str());
  EXPECT_TRUE(empty.CheckImageFiles());
  EXPECT_EQ(empty.GetSectorCount(), 0u);
}

// Damaged and crafted images: failures are reported, never crashes, and what can be read
// still is.
class ImageDamage : public ::testing::Test {
 protected:
  // The asserts on the part table pin the layout that the offsets in the tests below rely on. End
  // offsets lie at 512, 516, 520 and 524; blocks 1 and 3 are the last in their parts.
  void SetUp() override {
    // Blocks 1 and 2 are noise and stored; with parts of 300 sectors, blocks 0 and 1
    // lie in part 0, blocks 2 and 3 in part 1.
    source_ = MixedSource(4 * 256, {256, 512});
    dest_ = dir_ / "d.kdi";
    ASSERT_TRUE(WriteImage(source_, 0, 4 * 256, 2, 5, 300, dest_));
    desc_ = Slurp(dest_);
    ASSERT_EQ(U32At(desc_, 268), 2u);
    ASSERT_EQ(U32At(desc_, 276), 2u);
    ASSERT_EQ(U32At(desc_, 280), 2u);
  }
  // Starts from the undamaged copy each time, so patches do not add up. With relative set, the
  // value is added to the stored number, for fields whose exact value depends on the codec.
  void PatchDescription(size_t offset, uint32_t value, bool relative = false) {
    std::string d = desc_;
    platform::StoreLE<uint32_t>(d.data() + offset, relative ? U32At(desc_, offset) + value : value);
    Spit(dest_, d);
  }
  // Reads every sector; answers the read's result and which blocks came back exactly.
  BOOL ReadBack(std::vector<bool>* exact) {
    // Opens a new reader for each call, so nothing remembered from an earlier state of the files
    // can hide the damage. If the size is below four blocks, it returns FALSE and leaves the
    // vector as it was.
    CImageFileDeviceWithDecompress image(dest_.c_str());
    std::vector<uint8_t> got(4 * 256 * 512, 0xEE);
    if (image.GetSectorCount() < 4 * 256) return FALSE;
    BOOL ok = image.ReadSectors(got.data(), 0, 4 * 256);
    exact->clear();
    for (size_t b = 0; b < 4; ++b) {
      size_t at = b * 256 * 512;
      exact->push_back(std::memcmp(&got[at], &source_.Bytes()[at], 256 * 512) == 0);
      // A failed block must not end the read: the blocks after it are still delivered, and its own
      // place is cleared instead of keeping 0xEE or half-decoded bytes.
      if (!exact->back()) {
        EXPECT_TRUE(std::all_of(&got[at], &got[at + 256 * 512], [](uint8_t x) { return x == 0; }))
            << "a block that cannot be read is zeros, block " << b;
      }
    }
    return ok;
  }

  testsupport::TempDir dir_;
  MemoryDevice source_{1};
  std::string dest_;
  std::string desc_;
};

TEST_F(ImageDamage, CraftedBlockOffsetsFailOnlyTheirBlocks) {
  // A block starts at the previous end in its part, so a wrong end can also spoil the next block.
  // With 200,000 as the end of block 0, block 1 would end before it starts; block 2 opens part 1
  // and is not touched.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    bool relative;
    std::vector<bool> exact;
  } cases[] = {
      {"block 0 claims more than a block buffer", 512, 200000, false, {false, false, true, true}},
      {"block 1 ends before it starts", 516, 10, false, {true, false, true, true}},
      {"block 1 claims almost 4 GiB", 516, 0xFFFFFFF0, false, {true, false, true, true}},
      {"block 3 runs past the end of its part file", 524, 100, true, {true, true, true, false}},
      {"the part table leaves block 3 in no part", 280, 1, false, {true, true, true, false}},
      {"the part table gives part 0 a single block", 276, 1, false, {true, false, false, false}},
  };
  // In the last case part 0 has block 0, and part 1 takes blocks 1 and 2 with its count of 2.
  // Block 1 then appears longer than a block, block 2 ends before it starts, and block 3 belongs
  // to no part, so just block 0 is right.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchDescription(c.offset, c.value, c.relative);
    std::vector<bool> exact;
    EXPECT_FALSE(ReadBack(&exact));
    EXPECT_EQ(exact, c.exact);
  }
}

TEST_F(ImageDamage, DescriptionsTheFormatCannotHoldAreRejected) {
  // One more than the 59 slots, and the largest value, which would overflow a size calculated from
  // it in 32 bits. Both make the image empty instead of being cut to 59.
  for (uint32_t parts : {60u, 0xFFFFFFFFu}) {
    PatchDescription(268, parts);
    CImageFileDeviceWithDecompress image(dest_.c_str());
    EXPECT_EQ(image.GetSectorCount(), 0u);
    EXPECT_FALSE(image.CheckImageFiles());
    uint8_t sector[512];
    EXPECT_FALSE(image.ReadSectors(sector, 0, 1));
  }
  // Far more blocks than the parts hold: the size follows the header, the reads fail.
  PatchDescription(272, 0xFFFFFFFFu);
  CImageFileDeviceWithDecompress huge(dest_.c_str());
  // The product needs 40 bits, so it has to be formed in 64-bit arithmetic.
  EXPECT_EQ(huge.GetSectorCount(), 0xFFFFFFFFull * 256) << "no 32-bit wrap";
  std::vector<uint8_t> buf(2 * 512);
  // Starts at the last sector the header claims. The range check accepts the start, and the read
  // fails because no part holds that block.
  EXPECT_FALSE(huge.ReadSectors(buf.data(), 0xFFFFFFFFull * 256 - 1, 2));
  // The 300 bytes still include the part count, the total and the head count of 16. They are not
  // used, since the header is incomplete: the size is 0 and the heads fall back to 255.
  Spit(dest_, desc_.substr(0, 300));
  CImageFileDeviceWithDecompress cut(dest_.c_str());
  EXPECT_EQ(cut.GetSectorCount(), 0u);
  EXPECT_FALSE(cut.CheckImageFiles());
  EXPECT_EQ(cut.GetSourceHeads(), 255);
}

TEST_F(ImageDamage, ASourceTextWithoutTerminatorIsHandedOutTerminated) {
  std::string d = desc_;
  // Fills the field to its last byte, so the kind that follows at 260 would be read as text if the
  // copy relied on a terminator.
  std::fill(d.begin(), d.begin() + 260, 'A');
  Spit(dest_, d);
  CImageFileDeviceWithDecompress image(dest_.c_str());
  char text[262];
  std::fill(std::begin(text), std::end(text), 'Z');
  // The size includes the terminator: 260 leaves room for 259 characters. With 262 the field
  // itself is the limit, so 260 characters come out and the terminator follows them.
  image.GetSourceDescription(text, 260);
  EXPECT_EQ(std::string(text), std::string(259, 'A'));
  image.GetSourceDescription(text, 262);
  EXPECT_EQ(std::string(text), std::string(260, 'A'));
  image.GetSourceDescription(text, 4);
  EXPECT_STREQ(text, "AAA");
}

TEST_F(ImageDamage, DamagedOrMissingPartsFailTheirSectorsOnly) {
  std::string part0 = MakePartFileName(dest_, 0);
  std::string part1 = MakePartFileName(dest_, 1);
  std::string p0 = Slurp(part0);
  std::vector<bool> exact;

  // A compressed block whose stream is broken is not taken for stored sectors.
  std::string broken = p0;
  // The changed bytes lie behind the reserved ones, within the data of block 0. Block 1 in the
  // same file keeps its bytes and must still be read.
  for (size_t i = 512 + 20; i < 512 + 60; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5A);
  Spit(part0, broken);
  EXPECT_FALSE(ReadBack(&exact));
  EXPECT_EQ(exact, (std::vector<bool>{false, true, true, true}));
  Spit(part0, p0);

  // A part file cut short.
  std::string p1 = Slurp(part1);
  // Block 3 is the last in part 1, so the ten missing bytes are its own, while block 2 before it
  // stays whole.
  Spit(part1, p1.substr(0, p1.size() - 10));
  EXPECT_FALSE(ReadBack(&exact));
  EXPECT_EQ(exact, (std::vector<bool>{true, true, true, false}));

  // A missing part.
  std::filesystem::remove(part1);
  {
    CImageFileDeviceWithDecompress image(dest_.c_str());
    EXPECT_FALSE(image.CheckImageFiles());
  }
  EXPECT_FALSE(ReadBack(&exact));
  // Blocks 0 and 1 come from part 0 and must not suffer from the loss of the other file.
  EXPECT_EQ(exact, (std::vector<bool>{true, true, false, false}));
  Spit(part1, p1);

  // A list written elsewhere: the parts are found beside the description.
  Spit(MakePartListName(dest_), "C:\\Images\\d.part0.kdf\r\nC:\\Images\\d.part1.kdf\r\n");
  {
    CImageFileDeviceWithDecompress image(dest_.c_str());
    EXPECT_TRUE(image.CheckImageFiles());
  }
  EXPECT_TRUE(ReadBack(&exact));
  EXPECT_EQ(exact, (std::vector<bool>(4, true)));

  std::filesystem::remove(MakePartListName(dest_));
  CImageFileDeviceWithDecompress noList(dest_.c_str());
  // The part files are all still beside the description, but without the list the check fails.
  EXPECT_FALSE(noList.CheckImageFiles());
}

TEST_F(ImageDamage, UnknownCodecKindsReadStoredBlocksOnly) {
  PatchDescription(260, 7);
  std::vector<bool> exact;
  EXPECT_FALSE(ReadBack(&exact)) << "compressed blocks cannot be read without their codec";
  // Blocks 1 and 2 have the full length of 131,072 bytes and are copied without a codec, so an
  // unknown kind does not matter to them.
  EXPECT_EQ(exact, (std::vector<bool>{false, true, true, false}));
}

}  // namespace
