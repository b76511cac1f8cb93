// The file list's thumbnail loader on pictures recovered from a real FAT volume.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "support/gated_device.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/thumbnail_loader.h"

namespace {

using ui::CThumbnailLoader;
using State = CThumbnailLoader::State;

// A FAT16 volume with a folder of pictures made by Qt and copied in by mtools.
struct Pictures {
  // Kept beside the device so that a test can build a second device over the same volume, as the
  // gated ones do.
  std::vector<uint8_t> bytes;
  CFileNode* root = nullptr;
  std::unique_ptr<testsupport::MemoryDevice> device;
  std::vector<CFileNode*> files;  // small.png, big.png, tall.png, huge.bmp, notes.txt

  // The body runs before the members are destroyed, so the tree goes while the device it was built
  // from still exists. The entries of `files` point into that tree and are not deleted on their
  // own.
  ~Pictures() {
    if (root != nullptr) DeleteFileTree(root);
  }
  // False when a tool or the tree builder fails or a file is missing from the tree. The && chain
  // keeps the order the tools need: format the image, make the folder, then copy into it.
  bool Make() {
    testsupport::TempDir dir;
    fattest::FatImage img;
    const std::string host = dir.path().string();
    // Qt picks the format from the name's extension. The file goes to the host folder first
    // because mcopy copies from there into the image.
    auto save = [&](const QImage& image, const char* name) {
      image.save(QString::fromStdString(host + "/" + name));
      return fattest::Run("mcopy -i " + fattest::Quote(img.path()) + " " + fattest::Quote(host + "/" + name) +
                          " ::/Pics/" + name);
    };
    // The sizes cover one case each: small enough to keep, scaled by 20, one pixel wide, and too
    // large to read. The last is a BMP because that is not compressed: 1000 x 2000 x 3 bytes and
    // 54 of headers make 6,000,054, while a PNG of one colour would be tiny.
    QImage small(40, 30, QImage::Format_RGB32), big(1600, 1200, QImage::Format_RGB32),
        tall(1, 4000, QImage::Format_RGB32), huge(1000, 2000, QImage::Format_RGB888);
    // A new QImage has undefined pixels, and one flat colour gives the tests a known value after
    // scaling.
    for (QImage* i : {&small, &big, &tall, &huge}) i->fill(Qt::darkCyan);
    if (!(img.Make(16, 16384, "-s 4") && img.MakeDir("::/Pics") && save(small, "small.png") &&
          save(big, "big.png") && save(tall, "tall.png") && save(huge, "huge.bmp") &&
          img.AddFile("::/Pics/notes.txt", 3000)))
      return false;
    bytes = img.Bytes();
    device = std::make_unique<testsupport::MemoryDevice>(bytes);
    CFATSearchedPartitionInfo job;
    job.AddFlags(kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen);
    CFATDirectoryTreeBuilder builder;
    root = builder.RunQuickBuild(nullptr, &job, device.get(), 1);
    if (root == nullptr) return false;
    CFileNode* pics = Find(root, "Pics");
    // The tests index by this order: 0 to 2 can be decoded, 3 and 4 cannot become thumbnails. A
    // file not found goes in as null, which makes the last line return false.
    for (const char* name : {"small.png", "big.png", "tall.png", "huge.bmp", "notes.txt"})
      files.push_back(pics != nullptr ? Find(pics, name) : nullptr);
    return std::find(files.begin(), files.end(), nullptr) == files.end();
  }
  // Looks at direct children only and ignores case, since a short FAT name may come back in
  // capitals.
  static CFileNode* Find(CFileNode* folder, const char* name) {
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
      if (QString::fromUtf8(c->GetProperties()->GetName()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
        return c;
    return nullptr;
  }
};

TEST(ThumbnailLoader, ThumbnailSizes) {
  // The longer side is brought down to 80 and nothing is enlarged. 1600 x 1200 shrinks by 20 to 80
  // x 60; 1 x 4000 would be a fraction of a pixel wide, so the width stays at 1. An empty size
  // gives an invalid QSize.
  struct Case {
    QSize in, out;
  } cases[] = {{{40, 30}, {40, 30}},   {{1600, 1200}, {80, 60}}, {{1, 4000}, {1, 80}},
               {{79, 79}, {79, 79}},   {{80, 10}, {80, 10}},      {{4000, 1}, {80, 1}},
               {{100, 100}, {80, 80}}, {{0, 10}, {}}};
  for (const Case& c : cases) EXPECT_EQ(CThumbnailLoader::ThumbnailSize(c.in), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(ThumbnailLoader, PicturesAreRecoveredScaledAndTheirFilesDeleted) {
  Pictures pictures;
  ASSERT_TRUE(pictures.Make()) << "mkfs.fat, mtools or the FAT builder failed";
  // An encrypted file is never read at all.
  testsupport::SimpleFileProperties secretProps("secret.png", 100, kFileAttributeEncrypted);
  // This node is in no tree, so it needs its own owner. It is declared before the loader and so
  // outlives it.
  std::unique_ptr<CFileNode> secret(NewFileNode());
  secret->SetProperties(&secretProps);
  std::vector<CFileNode*> rows = pictures.files;
  rows.push_back(secret.get());

  QObject context;
  std::vector<int> redrawn;
  CThumbnailLoader loader(&context, [&](int row) { redrawn.push_back(row); });
  loader.SetDevice(pictures.device.get());
  loader.Request(0, static_cast<int>(rows.size()) - 1, [&](int row) {
    return row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)] : nullptr;
  });
  // The redraw callback is expected for rows that end without a thumbnail too, hence six calls for
  // six rows.
  ASSERT_TRUE(testsupport::WaitFor([&] { return redrawn.size() == rows.size(); }));
  QImage image;
  ASSERT_EQ(loader.Find(0, &image), State::kReady);
  EXPECT_EQ(image.size(), QSize(40, 30));
  ASSERT_EQ(loader.Find(1, &image), State::kReady);
  EXPECT_EQ(image.size(), QSize(80, 60));
  // The middle of the 80 x 60 result; PNG is lossless and the picture has one colour, so the match
  // is exact.
  EXPECT_EQ(image.pixelColor(40, 30), QColor(Qt::darkCyan));
  ASSERT_EQ(loader.Find(2, &image), State::kReady);
  EXPECT_EQ(image.size(), QSize(1, 80));
  EXPECT_EQ(loader.Find(3), State::kNoThumbnail);  // 6,000,054 bytes
  EXPECT_EQ(loader.Find(4), State::kNoThumbnail);  // text
  EXPECT_EQ(loader.Find(5), State::kNoThumbnail);  // encrypted
  // Row 6 was never requested, which must stay distinct from a row that was tried and gave no
  // picture.
  EXPECT_EQ(loader.Find(6), State::kNotDone);
  EXPECT_TRUE(QDir(loader.TemporaryFolder()).isEmpty());
  // Done rows are not asked for again.
  loader.Request(0, 5, [&](int row) { return rows[static_cast<size_t>(row)]; });
  EXPECT_TRUE(loader.Queued().empty());
  loader.ClearCache();
  EXPECT_EQ(loader.Find(0), State::kNotDone);
}

TEST(ThumbnailLoader, TheQueueHoldsFortyRowsAndDropsTheRest) {
  Pictures pictures;
  ASSERT_TRUE(pictures.Make()) << "mkfs.fat, mtools or the FAT builder failed";
  testsupport::GatedDevice gate(std::make_unique<testsupport::MemoryDevice>(pictures.bytes));
  QObject context;
  int redraws = 0;
  CThumbnailLoader loader(&context, [&](int) { ++redraws; });
  loader.SetDevice(&gate);
  // A hundred rows are made from the three pictures that decode, so each row can become ready; row
  // 80 is 80 % 3 = 2, tall.png.
  auto nodeAt = [&](int row) { return pictures.files[static_cast<size_t>(row) % 3]; };
  // Row 0 is taken and held at the gate; a request for 0..99 queues 1..40.
  loader.Request(0, 0, nodeAt);
  // Until the worker has taken row 0, that row could still be in the queue and the expected list
  // would be off by one.
  ASSERT_TRUE(testsupport::WaitFor([&] { return gate.Waiting(); }));
  loader.Request(0, 99, nodeAt);
  std::vector<int> expected;
  for (int r = 1; r <= 40; ++r) expected.push_back(r);
  EXPECT_EQ(loader.Queued(), expected);
  gate.Release();
  // Row 0 and the forty queued behind it.
  ASSERT_TRUE(testsupport::WaitFor([&] { return redraws == 41; }));
  // The same request again queues the next forty. Nothing holds the worker now: it may have
  // taken the first of them before the queue is looked at, so what is still queued is a tail
  // of 41..80.
  loader.Request(0, 99, nodeAt);
  const std::vector<int> queued = loader.Queued();
  ASSERT_LE(queued.size(), 40u);
  // With 38 rows left, i = 0 gives 81 - 38 = 43 and i = 37 gives 80.
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], 81 - static_cast<int>(queued.size() - i)) << i;
  ASSERT_TRUE(testsupport::WaitFor([&] { return redraws == 81; }));
  EXPECT_EQ(loader.Find(80), State::kReady);
  EXPECT_EQ(loader.Find(81), State::kNotDone) << "no more than forty were queued";
}

TEST(ThumbnailLoader, ShutdownWhileLoadingEndsAfterTheRowInHand) {
  Pictures pictures;
  ASSERT_TRUE(pictures.Make()) << "mkfs.fat, mtools or the FAT builder failed";
  testsupport::GatedDevice gate(std::make_unique<testsupport::MemoryDevice>(pictures.bytes));
  int redraws = 0;
  QString folder;
  {
    auto context = std::make_unique<QObject>();
    CThumbnailLoader loader(context.get(), [&](int) { ++redraws; });
    loader.SetDevice(&gate);
    loader.Request(0, 99, [&](int row) { return pictures.files[static_cast<size_t>(row) % 3]; });
    ASSERT_TRUE(testsupport::WaitFor([&] { return gate.Waiting(); }));
    folder = loader.TemporaryFolder();
    // The gate is opened from another thread because this one is inside Shutdown, waiting for the
    // row in hand. The delay lets Shutdown begin while the read is still held.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.Release();
    });
    loader.Shutdown();
    opener.join();
    EXPECT_EQ(loader.Find(0), State::kNotDone);
    loader.Request(0, 5, [&](int row) { return pictures.files[static_cast<size_t>(row) % 3]; });
    EXPECT_TRUE(loader.Queued().empty());
  }
  // Runs whatever was posted during the load, so a redraw outliving the loader would be counted
  // here.
  QCoreApplication::processEvents();
  EXPECT_EQ(redraws, 0);
  EXPECT_FALSE(QDir(folder).exists());
}

TEST(ThumbnailLoader, TheFileListOwnsItsLoaderAndResetWaitsForTheRowInHand) {
  Pictures pictures;
  ASSERT_TRUE(pictures.Make()) << "mkfs.fat, mtools or the FAT builder failed";
  testsupport::GatedDevice gate(std::make_unique<testsupport::MemoryDevice>(pictures.bytes));
  // Declared after the gate and the pictures, so the list goes first even when an assertion
  // returns early.
  auto list = std::make_unique<ui::CFileListCtrl>();
  list->SetDevice(&gate);
  list->ShowFolder(Pictures::Find(pictures.root, "Pics"));
  ASSERT_EQ(list->Model()->rowCount(), 5);
  list->OnThumbnailRequest(0, 4);
  ASSERT_TRUE(testsupport::WaitFor([&] { return gate.Waiting(); }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Release();
  });
  // The tree may go right after a reset: the row in hand is given up first.
  list->ResetItems();
  opener.join();
  EXPECT_TRUE(list->Thumbnails()->Queued().empty());
  EXPECT_EQ(list->Thumbnails()->Find(0), State::kNotDone);
  // Destroying the list while rows load joins the loader.
  list->ShowFolder(Pictures::Find(pictures.root, "Pics"));
  list->OnThumbnailRequest(0, 4);
  list.reset();
  // A late notice to the destroyed list would be delivered here.
  QCoreApplication::processEvents();
}

}  // namespace
