#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/raw_file.h"
#include "support/temp_dir.h"

namespace {

TEST(RawFile, ReadsAtOffsetsAndStopsAtEndOfFile) {
  testsupport::TempDir dir;
  std::string path = dir / "f.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i & 0xFF));
  }
  platform::RawFile f(path);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Size(), 1000u);
  std::vector<uint8_t> buf(600);
  EXPECT_EQ(f.ReadAt(buf.data(), 600, 500), 500u);  // short at end of file
  EXPECT_EQ(buf[0], 500 & 0xFF);
  EXPECT_EQ(f.LastError(), 0);
  EXPECT_TRUE(f.ReadExactAt(buf.data(), 10, 990));
  EXPECT_FALSE(f.ReadExactAt(buf.data(), 11, 990));
  EXPECT_EQ(f.ReadAt(buf.data(), 1, ~uint64_t{0}), 0u);  // offset beyond off_t
}

TEST(RawFile, OpensReadOnlyOnly) {
  testsupport::TempDir dir;
  std::string path = dir / "ro.bin";
  { std::ofstream(path) << "data"; }
  platform::RawFile f(path);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(::fcntl(f.Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::write(f.Descriptor(), "x", 1), -1);

  platform::RawFile missing(dir / "missing");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_NE(missing.LastError(), 0);
  EXPECT_EQ(missing.Size(), 0u);
}

TEST(RawFile, RefusesWhatIsNoImageOrDisk) {
  testsupport::TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open forever.
  for (const std::string& path : {dir.path().string(), fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    platform::RawFile f(path);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NE(f.LastError(), 0);
    uint8_t b;
    EXPECT_EQ(f.ReadAt(&b, 1, 0), 0u);
  }
}

}  // namespace

namespace {

TEST(RawFileReadFaults, FailChosenRangesWithEio) {
  testsupport::TempDir dir;
  std::string path = dir / "faulty.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(1 + i % 200));
  }
  ASSERT_TRUE(platform::SetReadFaults(path, {{2048, 512}}));
  platform::RawFile f(path);
  std::vector<uint8_t> buf(8192);
  // A read that starts in front of the fault delivers up to it, then reports EIO.
  EXPECT_EQ(f.ReadAt(buf.data(), 4096, 0), 2048u);
  EXPECT_EQ(f.LastError(), EIO);
  EXPECT_EQ(buf[2047], 1 + 2047 % 200);
  EXPECT_EQ(f.ReadAt(buf.data(), 512, 2048), 0u);
  EXPECT_EQ(f.ReadAt(buf.data(), 100, 2500), 0u);
  EXPECT_EQ(f.ReadAt(buf.data(), 1024, 2560), 1024u);  // right behind it
  EXPECT_EQ(f.LastError(), 0);

  // Whole-request failures: nothing arrives from a read that touches the fault.
  ASSERT_TRUE(platform::SetReadFaults(path, {{2048, 512}}, false));
  EXPECT_EQ(f.ReadAt(buf.data(), 4096, 0), 0u);
  EXPECT_EQ(f.LastError(), EIO);
  EXPECT_EQ(f.ReadAt(buf.data(), 2048, 0), 2048u);

  platform::ClearReadFaults();
  EXPECT_EQ(f.ReadAt(buf.data(), 8192, 0), 8192u);
}

}  // namespace
