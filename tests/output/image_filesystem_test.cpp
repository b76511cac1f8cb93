// A real FAT file system, made and filled by mkfs.vfat and mtools, imaged and read back
// through the image reader: the same bytes and the same tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "support/temp_dir.h"

namespace {

// Runs a shell command; its standard output, and whether it exited with 0.
bool Shell(const std::string& command, std::string* out = nullptr) {
  // Error output is merged into the text so that a failure can show it. In a pipeline the
  // redirection and the exit status belong to the last command only.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // The pipe is read to its end before this, so the command cannot block on a full pipe while
  // pclose waits for it.
  int status = ::pclose(pipe);
  if (out) *out = text;
  if (status != 0) ADD_FAILURE() << command << "\n" << text;
  return status == 0;
}

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ImageOfAFileSystem, ReadsBackTheSameTree) {
  testsupport::TempDir dir;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string fat = dir / "fat.img";
  // 4,000 KiB: 8,000 sectors, so the image ends in a short block.
  ASSERT_TRUE(Shell("mkfs.vfat -C -n VEMORANT '" + fat + "' 4000"));
  {
    // The streams close at the end of this scope, so their buffers are on disk before mcopy reads
    // the files.
    std::ofstream text(dir / "notes.txt");
    for (int i = 0; i < 3000; ++i) text << "line " << i << " of a text file that compresses well\n";
    std::ofstream noise(dir / "noise.bin", std::ios::binary);
    // The fixed seed gives the same noise in each run, and noise does not compress, which makes
    // the image large enough to need a second part.
    std::mt19937 rng(7);
    for (int i = 0; i < 300000 / 4; ++i) {
      uint32_t v = rng();
      noise.write(reinterpret_cast<const char*>(&v), 4);
    }
    std::ofstream empty(dir / "empty.dat");
  }
  std::string i = " -i '" + fat + "' ";
  ASSERT_TRUE(Shell("mmd" + i + "::/docs ::/docs/deep ::/pics"));
  ASSERT_TRUE(Shell("mcopy" + i + "'" + (dir / "notes.txt") + "' ::/docs/notes.txt"));
  ASSERT_TRUE(Shell("mcopy" + i + "'" + (dir / "noise.bin") + "' ::/docs/deep/noise.bin"));
  ASSERT_TRUE(Shell("mcopy" + i + "'" + (dir / "empty.dat") + "' ::/pics/empty.dat"));
  ASSERT_TRUE(Shell("mcopy" + i + "'" + (dir / "notes.txt") + "' '::/Long file name.txt'"));
  // Deleting the file leaves marked directory entries and freed clusters with old data behind,
  // which the image has to carry as well.
  ASSERT_TRUE(Shell("mdel" + i + "'::/Long file name.txt'"));

  CImageFileDevice source(fat.c_str());
  ASSERT_EQ(source.GetSectorCount(), 8000u);
  std::string dest = dir / "fat.kdi";
  CCompressController writer;
  writer.SetSource(&source, "fat.img", 0, 8000, 255);
  // Parts are limited to 400 sectors, while the noise alone takes about 586, so at least two parts
  // must appear.
  writer.SetCompression(2, 9, 400);
  writer.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
  ASSERT_TRUE(writer.Run(nullptr));
  EXPECT_GE(writer.GetPartCount(), 2u);

  CImageFileDeviceWithDecompress image(dest.c_str());
  ASSERT_TRUE(image.CheckImageFiles());
  // The reader counts whole blocks of 256: 8,000 sectors need 32 blocks, hence 8,192. Just the
  // first 8,000 are copied, so that the copy has the size of the source.
  ASSERT_EQ(image.GetSectorCount(), 8192u);
  std::vector<char> bytes(8000 * 512);
  ASSERT_TRUE(image.ReadSectors(bytes.data(), 0, 8000));
  std::string copy = dir / "copy.img";
  std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two files of 4 MB.
  EXPECT_TRUE(Slurp(copy) == Slurp(fat)) << "the image reads back byte for byte";

  std::string treeOfSource, treeOfImage;
  ASSERT_TRUE(Shell("mdir -/ -a -i '" + fat + "' ::", &treeOfSource));
  ASSERT_TRUE(Shell("mdir -/ -a -i '" + copy + "' ::", &treeOfImage));
  // Guards the comparison below against two listings that agree because both are empty.
  EXPECT_NE(treeOfSource.find("noise"), std::string::npos) << treeOfSource;
  EXPECT_EQ(treeOfImage, treeOfSource);
  std::string noise;
  ASSERT_TRUE(Shell("mtype -i '" + copy + "' ::/docs/deep/noise.bin | md5sum", &noise));
  std::string expected;
  // Both sums are taken from standard input, so md5sum prints the same "-" as the name and the
  // whole lines can be compared.
  ASSERT_TRUE(Shell("md5sum < '" + (dir / "noise.bin") + "'", &expected));
  EXPECT_EQ(noise, expected);
}

}  // namespace
