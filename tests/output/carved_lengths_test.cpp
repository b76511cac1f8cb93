// Carved lengths on a real volume: what the carving writes is what the data bears out.
// A FAT volume made by the real tools holds a UTF-16 page, a photograph with an
// unreadable sector and a gzip file cut short, and in its free space stray "CWS", "BM"
// and "RIFF" headers that claim gigabytes, as leftovers do on any used disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "fat_images.h"
#include "filetree/advance_settings.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "filetree/tree_deleter.h"
#include "output/recovery_writer.h"
#include "platform/raw_file.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "raw_test_util.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fattest::Quote;
using rawtest::SectorOf;
using testsupport::TempDir;

class CarvedLengths : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = *GetAdvanceSettings();
    GetAdvanceSettings()->bRecoverRawFiles = TRUE;
    GetAdvanceSettings()->bIgnoreBadSectors = FALSE;
    GetAdvanceSettings()->vecRawTypeIds.clear();
    for (int id = 1; id <= 68; ++id) GetAdvanceSettings()->vecRawTypeIds.push_back(id);
  }
  void TearDown() override {
    platform::ClearReadFaults();
    GetAdvanceSettings()->bRecoverRawFiles = saved_.bRecoverRawFiles;
    GetAdvanceSettings()->bIgnoreBadSectors = saved_.bIgnoreBadSectors;
    GetAdvanceSettings()->vecRawTypeIds = saved_.vecRawTypeIds;
  }

 private:
  CAdvanceSettings saved_;
};

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The carved files of the RAW tree by their first sector.
void CollectFiles(CFileNode* node, std::map<uint64_t, CFileNode*>& out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    if (p && !(p->GetAttributes() & 0x10)) {
      std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
      if (runs && runs->GetFirstRun()) out[static_cast<uint64_t>(runs->GetFirstRun()->start)] = c;
    }
    CollectFiles(c, out);
  }
}

Bytes Lines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + " of the log\n";
  return Bytes(text.begin(), text.end());
}

TEST_F(CarvedLengths, FollowWhatTheDataBearsOut) {
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(16, 16 * 1024, "-s 1"));
  TempDir dir;
  const Bytes page = rawtest::LoadSample("htm_utf16.htm");
  const Bytes photo = rawtest::LoadSample("jpg_jfif_baseline.jpg");
  const Bytes packed = rawtest::Gzip(Lines(60'000));
  ASSERT_GT(packed.size(), 40'000u);
  const Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() * 2 / 3));
  for (const auto& [name, bytes] : std::map<std::string, Bytes>{{"page.htm", page}, {"photo.jpg", photo},
                                                                {"log.gz", cut}}) {
    ASSERT_TRUE(WriteFile(dir / name, bytes));
    ASSERT_TRUE(fattest::Run("mcopy -i " + Quote(image.path()) + " " + Quote(dir / name) + " ::/" + name));
  }

  // Stray headers in the free space at the end of the volume, each claiming almost
  // 4 GiB, before zeros or before noise.
  const uint64_t sectors = std::filesystem::file_size(image.path()) / 512;
  auto header = [](const char* magic, size_t n) {
    Bytes h(512, 0);
    std::memcpy(h.data(), magic, n);
    h[4] = 0xF0, h[5] = h[6] = h[7] = 0xFF;  // the u32 at 4 (CWS, RIFF) or 2 (BM) claims
    return h;
  };
  Bytes cws = header("CWS\x0A", 4);
  Bytes bmp = header("BM", 2);
  bmp[2] = 0xF0, bmp[3] = 0xFF, bmp[4] = 0xFF, bmp[5] = 0xFF, bmp[6] = bmp[7] = 0;
  bmp[14] = 40;
  Bytes riff = header("RIFF", 4);
  std::memcpy(&riff[8], "WAVE", 4);
  Bytes noise(4096);
  rawtest::FillRandom(noise.data(), noise.size(), 9);
  std::map<uint64_t, Bytes> strays;
  uint64_t at = sectors - 200;
  for (const Bytes* h : {&cws, &bmp, &riff}) {
    strays[at] = *h;  // zeros behind
    Bytes noisy = *h;
    std::copy(noise.begin() + 16, noise.begin() + 512, noisy.begin() + 16);
    if (h == &riff) std::memcpy(&noisy[8], "WAVE", 4);
    strays[at + 20] = noisy;
    at += 40;
  }
  for (const auto& [sector, bytes] : strays) {
    ASSERT_TRUE(WriteFile(dir / "stray", bytes));
    ASSERT_TRUE(fattest::Run("dd if=" + Quote(dir / "stray") + " of=" + Quote(image.path()) + " bs=512 seek=" +
                             std::to_string(sector) + " conv=notrunc status=none"));
  }
  const Bytes volume = image.Bytes();
  const uint64_t pageAt = SectorOf(volume, page), photoAt = SectorOf(volume, photo), gzAt = SectorOf(volume, cut);
  ASSERT_NE(pageAt, ~uint64_t{0});
  ASSERT_NE(photoAt, ~uint64_t{0});
  ASSERT_NE(gzAt, ~uint64_t{0});

  // One unreadable sector inside the photograph's scan data.
  const uint64_t bad = photoAt + 8;
  ASSERT_TRUE(platform::SetReadFaults(image.path(), {{bad * 512, 512}}));

  CImageFileDevice device(image.path().c_str());
  CRawFileInfoList found;
  rawtest::CarveInto(&device, found);
  CRAWFileTreeBuilder builder;
  CFileSystemNode* root = builder.Run(&device, found.GetIterator(), nullptr, nullptr, 0);
  ASSERT_NE(root, nullptr);
  std::map<uint64_t, CFileNode*> files;
  CollectFiles(root, files);

  // No stray header becomes a file longer than what it could hold: those before zeros
  // have no length at all, and nothing carved claims the volume.
  uint64_t total = 0;
  for (const auto& [start, node] : files) total += node->GetProperties()->GetSize();
  EXPECT_LT(total, 200'000u);
  for (const auto& [sector, bytes] : strays) {
    SCOPED_TRACE(sector);
    if (files.count(sector)) {
      EXPECT_LE(files[sector]->GetProperties()->GetSize(), 512u);
    }
  }
  for (const auto& [sector, bytes] : strays) {
    if (bytes[16] == 0) {
      EXPECT_EQ(files.count(sector), 0u) << sector;
    }
  }

  TempDir dest;
  auto write = [&](uint64_t start, const char* name, RecoverFailure* why) {
    Bytes out;
    if (!files.count(start)) return out;
    CFileRecoverWriter writer(nullptr, &device);
    const std::string path = dest / name;
    writer.WriteFile(files[start], path.c_str());
    *why = writer.GetLastFailure();
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  // The UTF-16 page comes back whole: its closing tag and the line end behind it.
  RecoverFailure why = RecoverFailure::kNone;
  EXPECT_EQ(write(pageAt, "page.htm", &why), page);
  EXPECT_EQ(why, RecoverFailure::kNone);

  // The photograph is measured past its unreadable sector to its real end; it comes
  // back with zeros there, counted as not recovered.
  why = RecoverFailure::kNone;
  Bytes expected = photo;
  std::fill(expected.begin() + 8 * 512, expected.begin() + 9 * 512, 0);
  EXPECT_EQ(write(photoAt, "photo.jpg", &why), expected);
  EXPECT_EQ(why, RecoverFailure::kUnreadableSectors);

  // The cut gzip ends in the sector where decoding stopped, not at the walk limit.
  ASSERT_TRUE(files.count(gzAt));
  const uint64_t gzLength = files[gzAt]->GetProperties()->GetSize();
  EXPECT_EQ(gzLength % 512, 0u);
  EXPECT_GE(gzLength, cut.size());
  EXPECT_LE(gzLength, (cut.size() + 511) / 512 * 512 + 4096);
  DeleteFileTree(root);
}

}  // namespace
