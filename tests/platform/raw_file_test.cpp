#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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

// A block device is read past the page cache at its logical sector size, whatever offsets
// and lengths are asked for: the bytes are the device's, and a read past its end is short.
TEST(RawFile, ReadsABlockDeviceDirectlyAtAnyOffset) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
  testsupport::TempDir dir;
  const std::string image = dir / "disk.img";
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 31 + i / 512) & 0xFF);
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Disks of 512-byte and of 4,096-byte logical sectors.
  for (size_t block : {512u, 4096u}) {
    SCOPED_TRACE(block);
    std::string loop;
    const std::string attach = "losetup -r -f --show --sector-size " + std::to_string(block) + " " + image + " 2>/dev/null";
    if (FILE* p = ::popen(attach.c_str(), "r")) {
      char line[128] = {};
      if (std::fgets(line, sizeof line, p)) loop = line;
      ::pclose(p);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) GTEST_SKIP() << "no free loop device";
    struct Detach {
      std::string dev;
      ~Detach() {
        if (std::system(("losetup -d " + dev + " >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "losetup -d " << dev;
      }
    } detach{loop};

    platform::RawFile f(loop);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.IsDirect());
    EXPECT_EQ(::fcntl(f.Descriptor(), F_GETFL) & O_DIRECT, O_DIRECT);
    EXPECT_EQ(f.SalvageUnit(), block);
    EXPECT_EQ(f.Size(), bytes.size());
    struct Case {
      uint64_t offset;
      size_t length;
      size_t expected;
      size_t memoryShift;  // where the buffer starts past a page boundary
    };
    // Aligned, inside a sector, across pieces, unaligned on both ends, at and past the end;
    // then into memory on the sector grid (read in place, the ragged tail through a copy)
    // and off it by one byte or by half a sector.
    for (const Case& c : {Case{0, 512, 512, 1}, Case{100, 10, 10, 1}, Case{1000, 300'000, 300'000, 1},
                          Case{511, 300'002, 300'002, 1}, Case{(1 << 20) - 700, 1000, 700, 1}, Case{1 << 20, 512, 0, 1},
                          Case{0, 1 << 20, 1 << 20, 0}, Case{block, 700'000 + 100, 700'100, 0},
                          Case{block, 2 * block, 2 * block, 1}, Case{2 * block, 3 * block, 3 * block, 256}}) {
      SCOPED_TRACE(c.offset);
      // Guard bytes on both sides: a read straight into the caller's memory must not touch
      // a byte beyond what was asked.
      std::vector<uint8_t> memory(c.length + c.memoryShift + 3 * 4096, 0xEE);
      const auto at = reinterpret_cast<uintptr_t>(memory.data());
      const size_t start = (4096 - at % 4096) % 4096 + 4096 + c.memoryShift;
      uint8_t* buf = memory.data() + start;
      EXPECT_EQ(f.ReadAt(buf, c.length, c.offset), c.expected);
      EXPECT_TRUE(std::equal(buf, buf + c.expected, bytes.begin() + static_cast<long>(std::min<uint64_t>(c.offset, bytes.size()))));
      EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + static_cast<long>(start), [](uint8_t b) { return b == 0xEE; }));
      EXPECT_TRUE(std::all_of(memory.begin() + static_cast<long>(start + c.length), memory.end(), [](uint8_t b) { return b == 0xEE; }));
    }
  }
  // Image files keep the page cache.
  platform::RawFile file(image);
  EXPECT_FALSE(file.IsDirect());
}

// A read cancelled on its thread stops before its next device read: it delivers the pieces
// read before, says so, and reads on once the thread's scope has ended. Threads outside the
// scope are not stopped by it.
TEST(RawFile, ACancelledReadStopsBeforeItsNextPiece) {
  testsupport::TempDir dir;
  const std::string path = dir / "big.bin";
  std::vector<uint8_t> bytes(16 * platform::RawFile::kReadPiece);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::atomic<int> pieces{0};
  ASSERT_TRUE(platform::SetReadPieceHook(path, [&] { ++pieces; }));
  platform::RawFile f(path);
  std::vector<uint8_t> buf(bytes.size());
  {
    platform::ReadCancelScope scope([&] { return pieces.load() >= 3; });
    EXPECT_EQ(f.ReadAt(buf.data(), buf.size(), 0), 3 * platform::RawFile::kReadPiece);
    EXPECT_EQ(f.LastError(), ECANCELED);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3 * platform::RawFile::kReadPiece, bytes.begin()));
    EXPECT_EQ(f.ReadUncachedAt(buf.data(), 512, 0), 0u);
    std::thread outside([&] { EXPECT_EQ(f.ReadAt(buf.data(), 1000, 0), 1000u); });
    outside.join();
  }
  EXPECT_EQ(pieces.load(), 4);
  EXPECT_EQ(f.ReadAt(buf.data(), buf.size(), 0), buf.size());
  EXPECT_EQ(pieces.load(), 4 + 16);
  platform::ClearReadFaults();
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
