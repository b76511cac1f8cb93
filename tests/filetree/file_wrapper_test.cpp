/*
 * Drives CFileWrapper against real files in a temporary directory: what each open mode creates,
 * keeps or forbids, and how lines are written and read. One wrapper is opened again and again
 * without a Close between, so Open has to drop the previous file itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <cstring>
#include <string>

#include "filetree/file_wrapper.h"
#include "support/temp_dir.h"

namespace {

// Binary mode keeps CR and LF as they are on disk, so the comparison sees the exact bytes.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileWrapper, ModesDecideCreationTruncationAndAccess) {
  testsupport::TempDir dir;
  std::string path = dir / "f.bin";
  CFileWrapper f;
  EXPECT_FALSE(f.Open(path.c_str(), CFileWrapper::kRead)) << "mode 0 needs an existing file";
  EXPECT_FALSE(f.Open(path.c_str(), CFileWrapper::kReadWrite));
  ASSERT_TRUE(f.Open(path.c_str(), CFileWrapper::kOpenAlways)) << "mode 4 creates";
  ASSERT_TRUE(f.Write("0123456789", 10));
  f.Close();

  ASSERT_TRUE(f.Open(path.c_str(), CFileWrapper::kOpenAlways));
  EXPECT_EQ(f.SeekToEnd(), 10u) << "mode 4 keeps the contents";
  ASSERT_TRUE(f.Open(path.c_str(), CFileWrapper::kWrite));
  ASSERT_TRUE(f.Seek(8));
  // Overwrites bytes 8 and 9, giving "01234567AB"; reading four bytes from offset 6 later yields
  // "67AB".
  ASSERT_TRUE(f.Write("AB", 2));
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 0) << "mode 1 cannot read";
  ASSERT_TRUE(f.Open(path.c_str(), CFileWrapper::kRead));
  EXPECT_FALSE(f.Write("x", 1)) << "mode 0 cannot write";
  f.Seek(6);
  EXPECT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "67AB");
  EXPECT_EQ(f.Read(buf, 4), 0);
  LARGE_INTEGER size{};
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size.QuadPart, 10);
  EXPECT_EQ(f.GetPosition(), 10u);

  ASSERT_TRUE(f.Open(path.c_str(), CFileWrapper::kCreateAlways));
  EXPECT_EQ(f.SeekToEnd(), 0u) << "mode 3 truncates";

  EXPECT_FALSE(f.Open(path.c_str(), 5));
  EXPECT_FALSE(f.IsOpen()) << "a bad mode still closes what was open";
  // A closed wrapper reports all ones, which cannot be mistaken for position 0.
  EXPECT_EQ(f.GetPosition(), ~uint64_t{0});
  EXPECT_FALSE(f.GetSize(&size));
  EXPECT_FALSE(f.Seek(0));
  EXPECT_EQ(f.SeekToEnd(), 0u);
}

TEST(FileWrapper, WriteLineEndsEveryLineWithCrLf) {
  testsupport::TempDir dir;
  std::string path = dir / "lines.txt";
  CFileWrapper f(path.c_str(), CFileWrapper::kCreateAlways);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_TRUE(f.WriteLine("hello", 5));
  EXPECT_TRUE(f.WriteLine("done\r\n", 6));
  // A line that already ends in CR LF is left alone, but a lone LF still gets CR LF after it.
  // Length 0 succeeds and writes nothing.
  EXPECT_TRUE(f.WriteLine("\n", 1));
  EXPECT_TRUE(f.WriteLine("ignored", 0));
  f.Close();
  EXPECT_EQ(Slurp(path), "hello\r\ndone\r\n\n\r\n");
}

TEST(FileWrapper, ReadLineStopsAtSizeOrLineEnd) {
  testsupport::TempDir dir;
  std::string path = dir / "in.txt";
  { std::ofstream(path, std::ios::binary) << "abcdefghi\nxy"; }
  CFileWrapper f(path.c_str(), CFileWrapper::kRead);
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  // The size counts characters without the terminator: four are read and a fifth byte is set to 0,
  // so the buffer needs size + 1 bytes. The '#' filling shows that the 0 comes from ReadLine.
  EXPECT_EQ(f.ReadLine(buf, 4), 4u);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(f.ReadLine(buf, 20), 6u);
  EXPECT_STREQ(buf, "efghi\n");
  EXPECT_EQ(f.ReadLine(buf, 20), 2u);
  EXPECT_STREQ(buf, "xy");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(f.ReadLine(buf, 20), 0u) << "end of file";
  EXPECT_EQ(buf[0], '#') << "buffer untouched at end of file";
  EXPECT_EQ(f.ReadLine(buf, 0), 0u);
}

}  // namespace
