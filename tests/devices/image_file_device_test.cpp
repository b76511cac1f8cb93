/*
 * Writes image files into a temporary directory and reads them back through CImageFileDevice,
 * checking sector counts, contents and refused ranges. The first two tests finish the file before
 * constructing the device on its path; the last uses paths that cannot be opened.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "devices/image_file_device.h"
#include "support/temp_dir.h"

namespace {

TEST(ImageFile, PartialLastSectorDoesNotCount) {
  testsupport::TempDir dir;
  std::string path = dir / "k.img";
  {
    // The inner scope closes the stream, so all 1000 bytes (one full 512-byte sector plus 488) are
    // flushed before the device opens the file.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 251));
  }
  CImageFileDevice dev(path.c_str());
  ASSERT_TRUE(dev.IsOpen());
  EXPECT_EQ(dev.GetSectorCount(), 1u);
  std::vector<uint8_t> buf(2 * kSectorSize);
  ASSERT_TRUE(dev.ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(buf[511], 511 % 251);
  EXPECT_FALSE(dev.ReadSectors(buf.data(), 0, 2));
  // The quotient is 2^56 - 1; times 512 that is 2^65 - 512, which no longer fits in 64 bits.
  EXPECT_FALSE(dev.ReadSectors(buf.data(), ~uint64_t{0} / 256, 1)) << "byte offset overflow is refused";
}

TEST(ImageFile, SizesBeyondFourBillionSectors) {
  testsupport::TempDir dir;
  std::string path = dir / "big.img";
  const uint64_t sectors = (uint64_t{1} << 33) + 7;  // 4 TiB and a bit: needs 64-bit sector numbers
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  if (::ftruncate(fd, static_cast<off_t>(sectors * kSectorSize)) != 0) {
    ::close(fd);
    GTEST_SKIP() << "this file system cannot hold a sparse 4 TiB file";
  }
  const char mark[] = "last sector";
  // Stays inside the size set by ftruncate, so the sector count is unchanged; the terminator is
  // written too, which EXPECT_STREQ relies on.
  ASSERT_EQ(::pwrite(fd, mark, sizeof mark, static_cast<off_t>((sectors - 1) * kSectorSize)),
            static_cast<ssize_t>(sizeof mark));
  ::close(fd);

  CImageFileDevice dev(path.c_str());
  EXPECT_EQ(dev.GetSectorCount(), sectors);
  std::vector<char> buf(kSectorSize);
  ASSERT_TRUE(dev.ReadSectors(buf.data(), sectors - 1, 1));
  EXPECT_STREQ(buf.data(), mark);
  EXPECT_FALSE(dev.ReadSectors(buf.data(), sectors, 1));
}

TEST(ImageFile, MissingOrNoPathFailsSoftly) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/vemorant.img"}) {
    CImageFileDevice dev(path);
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.GetSectorCount(), 0u);
    uint8_t buf[kSectorSize];
    EXPECT_FALSE(dev.ReadSectors(buf, 0, 1));
    EXPECT_FALSE(dev.Open());
  }
}

}  // namespace
