/*
 * Checks how an image is laid out over a description file, a part list and numbered part files, by
 * writing them through CImageFile and looking at the raw bytes. The fixture builds a small image
 * of three blocks spread over two folders; its tests then examine the files, look blocks up
 * through a fresh reader, or patch a copy of the description. Other tests start from an empty
 * folder and probe the limits: a full part table, missing, short or overlong input, and lists
 * whose paths do not exist here. Numbers in the description are little-endian at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/image_file.h"
#include "platform/endian.h"
#include "support/temp_dir.h"

namespace {

// Binary mode keeps the CR LF pairs of a part list intact on platforms that translate line ends. A
// file that cannot be opened reads as an empty string, so callers check the size or content.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream closes on return, so the bytes are in place before the
// caller opens the path again.
void Spit(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An offset outside the bytes is recorded as a failure and answered with a conspicuous value. It
// has to be EXPECT, since the ASSERT macros can only be used in functions that return void.
uint32_t U32At(const std::string& bytes, size_t offset) {
  auto v = platform::ReadLE<uint32_t>(platform::AsBytes(bytes.data(), bytes.size()), offset);
  EXPECT_TRUE(v.has_value()) << "offset " << offset << " lies outside " << bytes.size() << " bytes";
  return v.value_or(0xDEADBEEF);
}

// Overwrites four bytes in place and grows the string with zeros only if the value would not fit:
// offset 516 in a 524-byte description changes nothing but the second end offset.
void PutU32(std::string& bytes, size_t offset, uint32_t v) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  platform::StoreLE<uint32_t>(bytes.data() + offset, v);
}

TEST(ImageFileNames, PartAndListNamesComeFromTheLastDotOfTheFileName) {
  // Both names replace what follows the last dot, so "disk.v2.kdi" keeps its ".v2". Without a dot
  // a part name can still be made by appending, but the list name is empty, which callers must
  // treat as having no list.
  struct Case {
    const char* path;
    int part;
    const char* partName;
    const char* listName;
  } cases[] = {
      {"/img/disk.kdi", 0, "/img/disk.part0.kdf", "/img/disk.kdp"},
      {"/img/disk.kdi", 12, "/img/disk.part12.kdf", "/img/disk.kdp"},
      {"/img/disk.v2.kdi", 1, "/img/disk.v2.part1.kdf", "/img/disk.v2.kdp"},
      {"/img/x", 0, "/img/x.part0.kdf", ""},
      // A dot in a folder name is not the file's.
      {"/home/a.b/disk", 3, "/home/a.b/disk.part3.kdf", ""},
      {"/home/a.b/disk.img", 3, "/home/a.b/disk.part3.kdf", "/home/a.b/disk.kdp"},
      {"disk.kdi", 0, "disk.part0.kdf", "disk.kdp"},
      {"/img/.kdi", 0, "/img/.part0.kdf", "/img/.kdp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MakePartFileName(c.path, c.part), c.partName);
    EXPECT_EQ(MakePartListName(c.path), c.listName);
  }
}

// Writes the description, list and parts the way an image grows: part 0 with blocks of
// 100 and 300 bytes, part 1 with one block of 350 bytes (its end offset is larger than
// the last end of part 0, so only the part table shows where part 1 begins).
class ImageFileLayout : public ::testing::Test {
 protected:
  // The order matters: the header goes into an open description, and a part can only be created
  // while the part list is open. The writer is local, so it is gone before a test body opens the
  // files.
  void SetUp() override {
    desc_ = dir_ / "disk.kdi";
    CImageFile img(desc_.c_str(), static_cast<int>(desc_.size()));
    ASSERT_TRUE(img.OpenDescription(CFileWrapper::kCreateAlways));
    ASSERT_TRUE(img.WriteHeaderStart("Disk 0 - ACME 80GB", 2, 16));
    ASSERT_TRUE(img.OpenPartList(desc_.c_str(), static_cast<int>(desc_.size()), CFileWrapper::kCreateAlways));
    ASSERT_TRUE(img.OpenPart(desc_.c_str(), static_cast<int>(desc_.size()), 0, CFileWrapper::kCreateAlways));
    WriteBlock(img, 0, 0, 100, 'a');
    WriteBlock(img, 1, 100, 300, 'b');
    // The arguments are the number of parts so far and the blocks in the newest one. The later
    // call with 2 and 1 fills the next table slot and brings the total to 3.
    ASSERT_TRUE(img.UpdateHeader(1, 2));
    img.ClosePart();
    std::string other = dir_ / "elsewhere";
    std::filesystem::create_directory(other);
    second_ = other + "/more.kdi";
    // The part is named after the path given here, not after the description, so part 1 becomes
    // elsewhere/more.part1.kdf. The list stays beside the description and records that full path.
    ASSERT_TRUE(img.OpenPart(second_.c_str(), static_cast<int>(second_.size()), 1, CFileWrapper::kCreateAlways));
    WriteBlock(img, 2, 0, 350, 'c');
    ASSERT_TRUE(img.UpdateHeader(2, 1));
  }

  // Stores the block's end in the description and its bytes in the current part. Ends count from
  // the part's first data byte, after 512 reserved ones: block 1 starts at 100 with 300 bytes, so
  // 400 is stored at offset 516 and the data lies at 612 in the file.
  void WriteBlock(CImageFile& img, uint32_t index, uint32_t start, uint32_t length, char fill) {
    uint8_t end[4];
    platform::StoreLE<uint32_t>(end, start + length);
    ASSERT_TRUE(img.WriteAt(end, 512 + 4 * uint64_t{index}, 4, CImageFile::kDescriptionFile));
    std::string bytes(length, fill);
    ASSERT_TRUE(img.WriteAt(bytes.data(), 512 + start, static_cast<int>(length), CImageFile::kCurrentPart));
  }

  testsupport::TempDir dir_;
  std::string desc_;
  std::string second_;
};

TEST_F(ImageFileLayout, DescriptionListAndPartsHoldTheStoredLayout) {
  std::string d = Slurp(desc_);
  // A 512-byte header is followed by one four-byte end offset for each of the three blocks.
  ASSERT_EQ(d.size(), 512u + 3 * 4);
  EXPECT_EQ(std::string(d.data()), "Disk 0 - ACME 80GB");
  // The text has 18 characters, so the search starts at its terminator. It stops at 260 because
  // the low byte of the kind, 2, is the first that is not zero.
  EXPECT_EQ(d.find_first_not_of('\0', 18), 260u) << "the source text is zero-padded to 260 bytes";
  EXPECT_EQ(U32At(d, 260), 2u);
  EXPECT_EQ(U32At(d, 264), 16u);
  EXPECT_EQ(U32At(d, 268), 2u);
  EXPECT_EQ(U32At(d, 272), 3u);
  EXPECT_EQ(U32At(d, 276), 2u);
  EXPECT_EQ(U32At(d, 280), 1u);
  // Table slots for parts 2 to 58 fill the header from 284 up to 512 and must be zero. The byte
  // found at 512 is the low byte of the first end offset, 100.
  EXPECT_EQ(d.find_first_not_of('\0', 284), 512u);
  EXPECT_EQ(U32At(d, 512), 100u);
  EXPECT_EQ(U32At(d, 516), 400u);
  // Ends start again from zero in a new part, so block 2 stores 350 and not 750.
  EXPECT_EQ(U32At(d, 520), 350u);

  std::string part1 = (dir_ / "elsewhere") + "/more.part1.kdf";
  EXPECT_EQ(Slurp(dir_ / "disk.kdp"), (dir_ / "disk.part0.kdf") + "\r\n" + part1 + "\r\n");
  std::string p0 = Slurp(dir_ / "disk.part0.kdf");
  ASSERT_EQ(p0.size(), 512u + 400);
  EXPECT_EQ(p0.substr(0, 512), std::string(512, '\0')) << "the reserved bytes stay zero";
  EXPECT_EQ(p0.substr(512), std::string(100, 'a') + std::string(300, 'b'));
  EXPECT_EQ(Slurp(part1), std::string(512, '\0') + std::string(350, 'c'));
}

TEST_F(ImageFileLayout, ReaderFindsBlocksThroughThePartTable) {
  CImageFile img(desc_.c_str(), static_cast<int>(desc_.size()));
  ASSERT_TRUE(img.OpenDescription(CFileWrapper::kRead));
  EXPECT_EQ(img.GetKind(), 2u);
  EXPECT_EQ(img.GetSourceHeads(), 16u);
  EXPECT_EQ(img.GetPartCount(), 2u);
  EXPECT_EQ(img.GetTotalBlocks(), 3u);
  // Starting from 9 shows that the slot behind the last part is really set to zero and not just
  // left alone.
  uint32_t table[3] = {9, 9, 9};
  img.ReadBlocksPerPart(table, 3);
  EXPECT_EQ(table[0], 2u);
  EXPECT_EQ(table[1], 1u);
  EXPECT_EQ(table[2], 0u);
  char text[260];
  img.GetSourceDescription(text);
  EXPECT_STREQ(text, "Disk 0 - ACME 80GB");

  struct Expect {
    uint32_t block;
    int64_t offset;
    uint32_t length;
  } expects[] = {{0, 512, 100}, {1, 612, 300}, {2, 512, 350}};
  // An offset is 512 plus the previous end in the same part, and the length is the difference of
  // the two ends. Block 1 gives 512 + 100 and 400 - 100; block 2 opens part 1, so it begins at 512
  // again with its full end as length.
  for (const Expect& e : expects) {
    uint32_t length = 0;
    EXPECT_EQ(img.GetBlockLocation(e.block, &length), e.offset) << "block " << e.block;
    EXPECT_EQ(length, e.length) << "block " << e.block;
  }
  uint32_t length = 0;
  EXPECT_EQ(img.GetBlockLocation(3, &length), -1) << "beyond the total";

  // Parts open through the list; the second lies in another folder.
  ASSERT_TRUE(img.OpenPart(desc_.c_str(), static_cast<int>(desc_.size()), 1, CFileWrapper::kRead));
  char buf[350];
  ASSERT_EQ(img.ReadAt(buf, 512, 350, CImageFile::kCurrentPart), 350);
  EXPECT_EQ(std::string(buf, 350), std::string(350, 'c'));
  ASSERT_TRUE(img.OpenPart(desc_.c_str(), static_cast<int>(desc_.size()), 0, CFileWrapper::kRead));
  ASSERT_EQ(img.ReadAt(buf, 612, 300, CImageFile::kCurrentPart), 300);
  EXPECT_EQ(std::string(buf, 300), std::string(300, 'b'));
  // Once read, the list is not needed again for a part already current.
  std::filesystem::remove(dir_ / "disk.kdp");
  EXPECT_TRUE(img.OpenPart(desc_.c_str(), static_cast<int>(desc_.size()), 0, CFileWrapper::kRead));
  EXPECT_EQ(img.GetCurrentPart(), 0);
  EXPECT_FALSE(img.OpenPart(desc_.c_str(), static_cast<int>(desc_.size()), 2, CFileWrapper::kRead))
      << "the list has no third line";
  // A failed open also gives up the part that was current before, so no later read can hit the
  // wrong file.
  EXPECT_EQ(img.GetCurrentPart(), -1);
}

// The description still opens in these cases; the contradiction shows when a block is looked up.
// An end of 50 would make block 1 run from 100 back to 50, and a table of 1 and 1 covers two
// blocks while the total says three.
TEST_F(ImageFileLayout, ContradictoryOffsetsAndHeadersAreRefused) {
  std::string d = Slurp(desc_);
  std::string damaged = dir_ / "damaged.kdi";
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    uint32_t block;
  } cases[] = {
      {"end offset before the previous end in one part", 516, 50, 1},
      {"a part count beyond the 59 the header holds", 268, 60, 0},
      {"part table that stops short of the total", 276, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = d;
    PutU32(bytes, c.offset, c.value);
    Spit(damaged, bytes);
    CImageFile img(damaged.c_str(), -1);
    ASSERT_TRUE(img.OpenDescription(CFileWrapper::kRead));
    uint32_t length = 0;
    EXPECT_EQ(img.GetBlockLocation(c.block, &length), -1);
  }
  // The end offsets were cut off.
  Spit(damaged, d.substr(0, 514));
  // The cut at 514 leaves two of the four bytes of block 0's end offset, so the number must not be
  // put together from half a value. Both overloads have to answer -1.
  CImageFile img(damaged.c_str(), -1);
  ASSERT_TRUE(img.OpenDescription(CFileWrapper::kRead));
  uint32_t length = 0;
  EXPECT_EQ(img.GetBlockLocation(0, &length), -1);
  EXPECT_EQ(img.GetBlockLocation(0, true, &length), -1);
}

// The table starts at 276, and 59 slots of four bytes end exactly at 512, where the end offsets
// begin. A 60th slot would overwrite the end offset of block 0.
TEST(ImageFile, HeaderHasRoomForFiftyNineParts) {
  testsupport::TempDir dir;
  std::string desc = dir / "many.kdi";
  CImageFile img(desc.c_str(), -1);
  ASSERT_TRUE(img.OpenDescription(CFileWrapper::kCreateAlways));
  for (uint32_t p = 1; p <= 59; ++p) ASSERT_TRUE(img.UpdateHeader(p, p)) << p;
  // Comparing the whole file shows that the refusal comes before anything is written, including
  // the part count and the total.
  std::string before = Slurp(desc);
  EXPECT_FALSE(img.UpdateHeader(60, 1)) << "a 60th part has no slot";
  EXPECT_EQ(Slurp(desc), before) << "the refused update changes nothing";
  EXPECT_EQ(img.GetPartCount(), 59u);
  EXPECT_EQ(img.GetTotalBlocks(), 59u * 60 / 2);
  uint32_t table[59];
  img.ReadBlocksPerPart(table, 59);
  EXPECT_EQ(table[58], 59u);
}

TEST(ImageFile, UnopenedOrShortDescriptionsReadAsEmpty) {
  testsupport::TempDir dir;
  std::string missing = dir / "missing.kdi";
  CImageFile img(missing.c_str(), -1);
  EXPECT_FALSE(img.OpenDescription(CFileWrapper::kRead));
  // Without a header the head count falls back to 255, while the kind and the counts fall back to
  // 0.
  EXPECT_EQ(img.GetSourceHeads(), 255u);
  EXPECT_EQ(img.GetKind(), 0u);
  EXPECT_EQ(img.GetTotalBlocks(), 0u);
  uint32_t length = 7;
  EXPECT_EQ(img.GetBlockLocation(0, &length), -1);
  EXPECT_FALSE(img.WriteHeaderStart("x", 2, 255));
  EXPECT_FALSE(img.OpenPart(missing.c_str(), -1, 0, CFileWrapper::kCreateAlways)) << "no part list is open";
  EXPECT_EQ(img.ReadAt(&length, 0, 4, 7), -1) << "only the description and the current part";

  std::string shortFile = dir / "short.kdi";
  // A hundred bytes end before the head count at 264 and the part count at 268, so both must come
  // from the defaults although the open succeeds.
  Spit(shortFile, std::string(100, 'x'));
  CImageFile shortImg(shortFile.c_str(), -1);
  ASSERT_TRUE(shortImg.OpenDescription(CFileWrapper::kRead));
  EXPECT_EQ(shortImg.GetSourceHeads(), 255u);
  EXPECT_EQ(shortImg.GetPartCount(), 0u);

  // Without a dot in the file name there is no part list.
  std::string noDot = dir / "nodot";
  CImageFile plain(noDot.c_str(), -1);
  EXPECT_FALSE(plain.OpenPartList(noDot.c_str(), -1, CFileWrapper::kCreateAlways));
  // A path beyond what the format keeps is refused, never cut to another name.
  std::string longPath = dir / (std::string(300, 'n') + ".kdi");
  CImageFile tooLong(longPath.c_str(), -1);
  EXPECT_FALSE(tooLong.OpenDescription(CFileWrapper::kCreateAlways));
}

TEST(ImageFile, SourceTextIsCutWithinTheFieldAndNeverInsideACharacter) {
  testsupport::TempDir dir;
  std::string desc = dir / "t.kdi";
  CImageFile img(desc.c_str(), -1);
  ASSERT_TRUE(img.OpenDescription(CFileWrapper::kCreateAlways));
  // The field has 260 bytes including the terminator. The first two-byte character would occupy
  // bytes 258 and 259 and leave no room for the terminator, so the text must end at 258 instead of
  // keeping half a character.
  std::string text(258, 'x');
  text += "\xC3\xA4\xC3\xA4";  // two-byte characters across the 259-byte limit
  ASSERT_TRUE(img.WriteHeaderStart(text.c_str(), 0, 255));
  char out[260];
  img.GetSourceDescription(out);
  EXPECT_EQ(strnlen(out, sizeof out), 258u);
  EXPECT_EQ(img.GetSourceHeads(), 255u);
}

TEST(ImageFile, ListsFromAnotherMachineAreFoundBesideTheDescription) {
  testsupport::TempDir dir;
  std::string desc = dir / "disk.kdi";
  Spit(desc, std::string(512, '\0'));
  Spit(dir / "disk.part0.kdf", std::string(512, '\0') + "zero");
  Spit(dir / "disk.part1.kdf", std::string(512, '\0') + "one!");
  // Windows paths, a last line without its line end, and a line far too long.
  Spit(dir / "disk.kdp", "D:\\images\\disk.part0.kdf\r\n/gone/away/disk.part1.kdf\r\n" + std::string(400, 'L') +
                             "\r\nE:\\x\\disk.part1.kdf");
  CImageFile img(desc.c_str(), -1);
  // The recorded folders do not exist here, so the last component of the stored path, after a
  // slash or a backslash, is looked up beside the description.
  EXPECT_EQ(img.FindPartFile(0), dir / "disk.part0.kdf");
  EXPECT_EQ(img.FindPartFile(1), dir / "disk.part1.kdf");
  EXPECT_EQ(img.FindPartFile(2), "") << "an overlong line names no part";
  // The fourth line names a file that does exist here. It must still be refused, because the
  // overlong line before it ends the search.
  EXPECT_EQ(img.FindPartFile(3), "") << "nor does anything after it";
  ASSERT_TRUE(img.OpenPart(desc.c_str(), -1, 1, CFileWrapper::kRead));
  char buf[4];
  ASSERT_EQ(img.ReadAt(buf, 512, 4, CImageFile::kCurrentPart), 4);
  EXPECT_EQ(std::string(buf, 4), "one!");

  std::string endless = dir / "endless.kdi";
  Spit(dir / "endless.part0.kdf", "");
  Spit(dir / "endless.kdp", "D:\\endless.part0.kdf");
  // No description is written for this image: the lookup needs just the path, the list and the
  // part file.
  CImageFile last(endless.c_str(), -1);
  EXPECT_EQ(last.FindPartFile(0), dir / "endless.part0.kdf") << "a last line without CR LF keeps its name";
  Spit(dir / "empty.kdp", "\r\n");
  std::string emptyDesc = dir / "empty.kdi";
  CImageFile empty(emptyDesc.c_str(), -1);
  // A blank line must not turn into the name of the folder itself.
  EXPECT_EQ(empty.FindPartFile(0), "");
}

}  // namespace
