// Complete Recovery and Partition Recovery of a real disk that stops answering part way through
// the scan or the search: a loop device over the failing FUSE disk of the tests, offered as the
// machine's only disk. The scan or search ends, and the user is told at which sector the disk
// stopped answering, in both languages.
#include <QApplication>

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/common/device_page.h"
#include "app/lost/partition_page.h"
#include "devices/bad_sector_register.h"
#include "devices/image_file_device.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "fat/fat_images.h"
#include "support/failing_block_device.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"

namespace {

using fattest::Quote;

// A disk of 64 MiB with one FAT32 partition at sector 2,048, served by the failing disk and
// offered as the machine's only disk.
class FailingDiskRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fat_.Make(32, 60 * 1024, "-s 1"));
    ASSERT_TRUE(fat_.AddFile("::/NOTES.TXT", 5000));
    const std::string image = dir_ / "disk.img";
    ASSERT_TRUE(fattest::Run("truncate -s 64M " + Quote(image) + " && echo '2048,,c' | sfdisk -q " + Quote(image)));
    ASSERT_TRUE(fattest::Run("dd if=" + Quote(fat_.path()) + " of=" + Quote(image) +
                             " bs=512 seek=2048 conv=notrunc status=none"));
    const std::string why = disk_.Start(image, VEMORANT_FAILING_DISK_SERVER);
    if (!why.empty()) GTEST_SKIP() << why;
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk_.Path());
    ui::InstallInterfacePump();
  }

  // A new main window in `mode`, on its first page with the disk's row chosen (not "Previous
  // Recovery..."); null when the page lists no such row.
  std::unique_ptr<app::CMainFrame> OpenOnTheDisk(int mode, int page) {
    app::ResetWizardRun();
    disk_.Control("reset");
    std::unique_ptr<app::CMainFrame> frame = walktest::OpenMainWindow();
    app::CWizardSheet* sheet = frame->Sheet();
    walktest::StartMode(sheet, mode);
    EXPECT_EQ(sheet->CurrentPage(), page);
    auto* rows = static_cast<app::CDeviceSelectPage*>(sheet->Page(page))->DeviceView();
    int row = 0;
    while (row < rows->GetItemCount() && rows->GetItemData(row) == nullptr) ++row;
    if (row >= rows->GetItemCount()) return nullptr;
    rows->SelectRow(row);
    return frame;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedHome home_;  // no saved state of another run is offered
  fattest::FatImage fat_;
  testsupport::FailingBlockDevice disk_;
  std::unique_ptr<testsupport::ScopedEnv> disks_;
};

TEST_F(FailingDiskRoad, AScanOfADiskThatStopsAnsweringSaysWhere) {
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + disk_.Path() + "@1048576");
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    std::unique_ptr<app::CMainFrame> frame = OpenOnTheDisk(walktest::kModeComplete, app::kPageCompleteSources);
    ASSERT_NE(frame, nullptr);
    app::CWizardSheet* sheet = frame->Sheet();
    // A few megabytes into the scan, every read fails, a little slowly.
    disk_.Control("delay 1");
    disk_.Control("die 60");
    {
      testsupport::MessageBoxCloser boxes(QStringLiteral("scan_disk_stopped_answering"));
      walktest::Click(sheet, app::kCmdNext);
      const QString text = ui::LoadString(500102);
      const QString head = text.left(text.indexOf(QStringLiteral("%1")));
      const QString tail = text.mid(text.indexOf(QStringLiteral("%1")) + 2);
      bool told = false;
      for (const QString& t : boxes.texts) told |= t.startsWith(head) && t.endsWith(tail) && t != text;
      std::string all;
      for (const QString& t : boxes.texts) all += t.toStdString() + "\n";
      EXPECT_TRUE(told) << "said where the disk stopped answering; said:\n" << all;
    }
    frame->CloseWithoutAsking();
    frame.reset();
    app::ResetWizardRun();
  }
  ui::SetLanguage(ui::kEnglish);
}

// Complete Recovery of a disk with an unreadable stretch of 4 MiB inside its partition: the scan,
// whose read-ahead threads fail at interleaved places, skips the stretch as one reader reading
// the disk in order does, with no more than twice its failed reads, asks no sector of it more
// than twice, and runs to the disk's end.
TEST_F(FailingDiskRoad, AScanSkipsABadStretchAsOneReaderInOrderDoes) {
  constexpr uint64_t kFirstBad = 60'001, kBadSectors = 8192;
  std::string bad;
  for (uint64_t s = kFirstBad; s < kFirstBad + kBadSectors; ++s) bad += "bad " + std::to_string(s) + "\n";
  disk_.Control(bad);
  uint64_t inOrder = 0;
  {
    CImageFileDevice reader(disk_.Path().c_str());
    std::vector<uint8_t> chunk(1000 * 512);
    for (uint64_t at = 0; at < reader.GetSectorCount(); at += 1000) reader.ReadSectors(chunk.data(), at, 1000);
    inOrder = disk_.Read().failed;
  }
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + disk_.Path() + "@1048576");
  std::unique_ptr<app::CMainFrame> frame = OpenOnTheDisk(walktest::kModeComplete, app::kPageCompleteSources);
  ASSERT_NE(frame, nullptr);
  {
    testsupport::MessageBoxCloser boxes;
    walktest::Click(frame->Sheet(), app::kCmdNext);
  }
  const testsupport::FailingBlockDevice::Stats stats = disk_.Read();
  EXPECT_NE(frame->Sheet()->CurrentPage(), app::kPageCompleteSources) << "the scan ended and its results are shown";
  EXPECT_GE(stats.reads, 64u * 1024 * 1024 / (256 * 1024)) << "read to the disk's end";
  uint64_t most = 0;
  for (const auto& [sector, count] : stats.failedPerSector) most = std::max(most, count);
  EXPECT_LE(most, 2u) << "failed device reads of one bad sector";
  EXPECT_LE(stats.failed, 2 * inOrder) << "one reader in order failed " << inOrder << " reads";
  frame->CloseWithoutAsking();
  frame.reset();
  app::ResetWizardRun();
}

// The quick search for lost partitions on a disk that dies after its partition table was read:
// page 4 says at which sector it stopped answering and what was found until then, and no
// whole-disk search starts by itself on a disk that answers nothing more.
TEST_F(FailingDiskRoad, AQuickSearchOfADiskThatStopsAnsweringSaysWhere) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    std::unique_ptr<app::CMainFrame> frame = OpenOnTheDisk(walktest::kModePartition, app::kPageLostDisks);
    ASSERT_NE(frame, nullptr);
    app::CWizardSheet* sheet = frame->Sheet();
    // The table and the first candidates are read, then every read fails.
    disk_.Control("die 8");
    {
      testsupport::MessageBoxCloser boxes;
      walktest::Click(sheet, app::kCmdNext);
      EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();
    }
    ASSERT_EQ(sheet->CurrentPage(), app::kPageLostPartitions) << "no whole-disk search of a disk that stopped";
    auto* page4 = static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet->Page(app::kPageLostPartitions));
    EXPECT_TRUE(page4->Note()->isVisibleTo(page4));
    // The sector is the device's to tell; nothing was found before it.
    const QString text = ui::LoadString(501000);
    const qsizetype at1 = text.indexOf(QStringLiteral("%1")), at2 = text.indexOf(QStringLiteral("%2"));
    ASSERT_TRUE(at1 >= 0 && at2 > at1);
    const QString pattern = QRegularExpression::escape(text.left(at1)) + QStringLiteral("(\\d+)") +
                            QRegularExpression::escape(text.mid(at1 + 2, at2 - at1 - 2)) + QStringLiteral("0") +
                            QRegularExpression::escape(text.mid(at2 + 2));
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(page4->Note()->text());
    ASSERT_TRUE(said.hasMatch()) << page4->Note()->text().toStdString();
    EXPECT_GT(said.captured(1).toULongLong(), 0u) << "where the search had come to";
    EXPECT_LT(said.captured(1).toULongLong(), 64u * 2048) << "a sector of the disk";
    EXPECT_LE(disk_.Read().failed, CBadSectorRegister::kFailedReadsOfADeadDisk + 4) << "asked no more once it stopped";
    EXPECT_TRUE(testsupport::SaveScreenshot(frame.get(), QStringLiteral("lost_partitions_disk_stopped_answering")));
    frame->CloseWithoutAsking();
    frame.reset();
    app::ResetWizardRun();
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
