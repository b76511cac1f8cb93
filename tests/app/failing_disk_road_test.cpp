// Complete Recovery and Partition Recovery of a real disk that stops answering part way through
// the scan or the search: a loop device over the failing FUSE disk of the tests, offered as the
// machine's only disk. The scan or search ends, and the user is told at which sector the disk
// stopped answering, in both languages.
#include <QApplication>

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/device_page.h"
#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/pages/save_file_page.h"
#include "app/lost/partition_page.h"
#include "devices/bad_sector_register.h"
#include "devices/image_file_device.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "fat/fat_images.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "support/failing_block_device.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"

namespace {

using fattest::Quote;

// A disk of 64 MiB with one FAT32 partition at sector 2,048, served by the failing disk and
// offered as the machine's only disk.
class FailingDiskRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fat_.Make(32, 60 * 1024, "-s 1"));
    ASSERT_NO_FATAL_FAILURE(FillVolume());
    const std::string image = dir_ / "disk.img";
    ASSERT_TRUE(fattest::Run("truncate -s 64M " + Quote(image) + " && echo '2048,,c' | sfdisk -q " + Quote(image)));
    ASSERT_TRUE(fattest::Run("dd if=" + Quote(fat_.path()) + " of=" + Quote(image) +
                             " bs=512 seek=2048 conv=notrunc status=none"));
    const std::string why = disk_.Start(image, VEMORANT_FAILING_DISK_SERVER);
    if (!why.empty()) GTEST_SKIP() << why;
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk_.Path());
    ui::InstallInterfacePump();
  }

  virtual void FillVolume() { ASSERT_TRUE(fat_.AddFile("::/NOTES.TXT", 5000)); }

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

// Complete Recovery of a disk with a bad sector in every MiB, one apart from the next: the scan
// reads it at a rescue tool's cost. `ddrescue -n -d` reads this disk, with these bad sectors, in
// 8,704 device reads, 7,680 of them of one sector (bench/bad_sectors_vs_ddrescue.cpp --megabytes
// 64 --every 1 --count 60); the scan stays within 1.2 times both, asks no bad sector more than
// twice, and runs to the disk's end.
TEST_F(FailingDiskRoad, AScanOfIsolatedBadSectorsCostsWhatARescueToolPays) {
  constexpr uint64_t kRescueReads = 8704, kRescueSingleReads = 7680;
  std::string bad;
  for (uint64_t i = 1; i <= 60; ++i) bad += "bad " + std::to_string(i * 2048 + 1234) + "\n";
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + disk_.Path() + "@1048576");
  std::unique_ptr<app::CMainFrame> frame = OpenOnTheDisk(walktest::kModeComplete, app::kPageCompleteSources);
  ASSERT_NE(frame, nullptr);
  disk_.Control(bad);
  disk_.Control("reset");
  {
    testsupport::MessageBoxCloser boxes;
    walktest::Click(frame->Sheet(), app::kCmdNext);
  }
  const testsupport::FailingBlockDevice::Stats stats = disk_.Read();
  EXPECT_NE(frame->Sheet()->CurrentPage(), app::kPageCompleteSources) << "the scan ended and its results are shown";
  EXPECT_EQ(stats.failedPerSector.size(), 60u) << "read to the disk's end";
  uint64_t most = 0;
  for (const auto& [sector, count] : stats.failedPerSector) most = std::max(most, count);
  EXPECT_LE(most, 2u) << "failed device reads of one bad sector";
  RecordProperty("device_reads", std::to_string(stats.reads));
  RecordProperty("single_reads", std::to_string(stats.singleReads));
  EXPECT_LE(stats.reads * 10, kRescueReads * 12) << stats.reads << " device reads";
  EXPECT_LE(stats.singleReads * 10, kRescueSingleReads * 12) << stats.singleReads << " reads of one sector";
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

// The quick search of a disk that answered the listing and then no read at all: page 4 keeps its
// title and says that the disk answered no read from its first sector, not at which sector it
// "stopped".
TEST_F(FailingDiskRoad, AQuickSearchOfADiskThatAnswersNoReadSaysSo) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    disk_.Control("clear");
    std::unique_ptr<app::CMainFrame> frame = OpenOnTheDisk(walktest::kModePartition, app::kPageLostDisks);
    ASSERT_NE(frame, nullptr);
    app::CWizardSheet* sheet = frame->Sheet();
    // From here every read fails, and nothing the listing read is kept in the kernel's cache.
    disk_.Control("reset");
    disk_.Control("die 0");
    ASSERT_TRUE(fattest::Run("blockdev --flushbufs " + Quote(disk_.Path())));
    {
      testsupport::MessageBoxCloser boxes;
      walktest::Click(sheet, app::kCmdNext);
      EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();
    }
    ASSERT_EQ(sheet->CurrentPage(), app::kPageLostPartitions) << "no whole-disk search of a disk that answers nothing";
    EXPECT_NE(app::BannerOfPage(app::kPageLostPartitions), 0) << "the page has its title";
    auto* page4 = static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet->Page(app::kPageLostPartitions));
    EXPECT_TRUE(page4->Note()->isVisibleTo(page4));
    EXPECT_EQ(page4->Note()->text(), ui::LoadString(501010));
    const testsupport::FailingBlockDevice::Stats asked = disk_.Read();
    EXPECT_GT(asked.reads, 0u);
    EXPECT_EQ(asked.reads, asked.failed) << "no read answered";
    EXPECT_TRUE(testsupport::SaveScreenshot(frame.get(), QStringLiteral("lost_partitions_disk_answered_nothing")));
    frame->CloseWithoutAsking();
    frame.reset();
    app::ResetWizardRun();
  }
  ui::SetLanguage(ui::kEnglish);
}

// Deleted files far apart on the volume, live files of 4 MiB between them, so that each is read
// on its own, whatever a reader reads ahead.
class DyingWhileSaving : public FailingDiskRoad, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr int kFiles = 5;
  static size_t SizeOf(int i) { return 6000 + 1000 * static_cast<size_t>(i); }
  static std::string Content(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) & 0xFF);
    return bytes;
  }
  void FillVolume() override {
    ASSERT_TRUE(fat_.MakeDir("::/FILL"));
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(fat_.AddFile("::/D" + std::to_string(i) + ".BIN", SizeOf(i)));
      if (i + 1 < kFiles) {
        ASSERT_TRUE(fat_.AddFile("::/FILL/F" + std::to_string(i) + ".BIN", 4 << 20));
      }
    }
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(fat_.Delete("::/D" + std::to_string(i) + ".BIN"));
  }
};

// The disk answers the first two reads of the saving and no more. The result page says at which
// sector it stopped; the files saved before are whole, byte for byte; every other file is listed
// as not read because the disk stopped answering; and once it stopped, it is asked nothing more.
TEST_P(DyingWhileSaving, TheResultSaysWhereTheDiskStoppedAndListsTheRest) {
  const int mode = GetParam();
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + disk_.Path() + "@1048576");
  testsupport::HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    SCOPED_TRACE(language == ui::kEnglish ? "English" : "German");
    ui::SetLanguage(language);
    const bool deleted = mode == walktest::kModeDeleted;
    std::unique_ptr<app::CMainFrame> frame =
        OpenOnTheDisk(mode, deleted ? app::kPageDeletedVolumes : app::kPageCompleteSources);
    ASSERT_NE(frame, nullptr);
    app::CWizardSheet* sheet = frame->Sheet();
    {
      testsupport::MessageBoxCloser boxes;
      walktest::Click(sheet, app::kCmdNext);
      if (!deleted) {
        ASSERT_EQ(sheet->CurrentPage(), app::kPageCompleteScan);
        walktest::Click(sheet, app::kCmdNext);
      }
    }
    ASSERT_EQ(sheet->CurrentPage(), app::kPageFileSelect);
    // The deleted files only: in a Complete Recovery the volume's root without its live folder,
    // and not the carved files.
    CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
    ASSERT_NE(root, nullptr);
    auto* page = static_cast<app::CFileSelectPage*>(sheet->Page(app::kPageFileSelect));
    ui::CFileTreeCtrl* tree = page->Container()->Tree();
    auto named = [](CFileNode* parent, const char* name) -> CFileNode* {
      for (CFileNode* c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        if (c->GetProperties() != nullptr && c->GetProperties()->GetName() != nullptr &&
            std::string(c->GetProperties()->GetName()) == name)
          return c;
      return nullptr;
    };
    CFileNode* volume = root->GetFirstChild();
    if (volume != nullptr && named(root, "Raw Files") == volume) volume = volume->GetNextSibling();
    ASSERT_NE(volume, nullptr);
    std::vector<CFileNode*> toggles{volume};
    if (CFileNode* fill = named(volume, "FILL")) toggles.push_back(fill);
    EXPECT_EQ(toggles.size(), deleted ? 1u : 2u);
    for (CFileNode* node : toggles) {
      tree->ToggleItemCheck(tree->Model()->IndexOf(node));
      ASSERT_TRUE(QTest::qWaitFor([tree] { return !tree->IsToggling(); }, 20000));
    }
    FileTreeStatistics ticked{};
    root->GetStatistics(&ticked);
    ASSERT_EQ(ticked.dwCheckedFiles, static_cast<uint32_t>(kFiles)) << "the deleted files";
    walktest::Click(sheet, app::kCmdNext);
    ASSERT_EQ(sheet->CurrentPage(), app::kPageDestination);
    const std::filesystem::path target = dir_ / (std::to_string(mode) + (language == ui::kEnglish ? "en" : "de"));
    static_cast<app::CSaveFilePage*>(sheet->Page(app::kPageDestination))
        ->PathEdit()
        ->setText(QString::fromStdString(target.string()));
    app::DestinationLookups elsewhere;
    elsewhere.letterOf = [](const std::string&) { return 'Q'; };
    app::SetDestinationLookups(elsewhere);
    disk_.Control("reset");
    disk_.Control("die 2");
    testsupport::MessageBoxCloser boxes;
    walktest::Click(sheet, app::kCmdNext);
    app::SetDestinationLookups({});
    ASSERT_EQ(sheet->CurrentPage(), app::kPageResult);
    const testsupport::FailingBlockDevice::Stats asked = disk_.Read();

    const app::RecoveryOutcome& outcome = app::CSaveFileController::GetInstance().GetOutcome();
    ASSERT_TRUE(outcome.sourceStoppedAt.has_value()) << "the disk stopped answering";
    auto* result = static_cast<app::CSaveResultPage*>(sheet->Page(app::kPageResult));
    const QString said = result->ResultDialog()->StatusLine()->text();
    EXPECT_EQ(said, ui::LoadString(509112).arg(static_cast<qulonglong>(*outcome.sourceStoppedAt))) << said.toStdString();
    EXPECT_GE(*outcome.sourceStoppedAt, 2048u) << "a sector of the volume's partition";
    EXPECT_LT(*outcome.sourceStoppedAt, 64u * 2048) << "a sector of the disk";
    EXPECT_EQ(result->TitleLine()->text(), ui::LoadString(110187));
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_TRUE(boxes.texts[0].startsWith(said)) << boxes.texts[0].toStdString();

    // Files of the tree by their size: each whole at the destination, or listed with the reason.
    std::map<uintmax_t, std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      written[entry.file_size()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    int whole = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "D" + std::to_string(i) + ".BIN";
      const auto listed = std::find_if(outcome.incomplete.begin(), outcome.incomplete.end(), [&](const FailedFile& f) {
        return f.path.size() >= name.size() - 1 && f.path.compare(f.path.size() - (name.size() - 1), std::string::npos, name.substr(1)) == 0;
      });
      if (listed == outcome.incomplete.end()) {
        ++whole;
        ASSERT_EQ(written.count(SizeOf(i)), 1u) << name;
        EXPECT_TRUE(written[SizeOf(i)] == Content(SizeOf(i))) << name << " is not byte for byte what was on the disk";
      } else {
        EXPECT_EQ(listed->reason, RecoverFailure::kSourceStopped) << name << ": " << RecoverFailureText(listed->reason);
        EXPECT_TRUE(boxes.texts[0].contains(app::RecoverFailureReason(RecoverFailure::kSourceStopped)));
      }
    }
    EXPECT_GE(whole, 1) << "the files saved before the disk stopped; " << asked.reads << " reads, failed:" << asked.failedReads;
    EXPECT_LE(whole, 2) << "no more than the reads it answered";
    EXPECT_EQ(outcome.incomplete.size(), static_cast<size_t>(kFiles - whole));
    EXPECT_LE(asked.failed, CBadSectorRegister::kFailedReadsOfADeadDisk + 4)
        << "asked no more once it stopped at " << *outcome.sourceStoppedAt << "; failed reads:" << asked.failedReads;
    EXPECT_TRUE(testsupport::SaveScreenshot(frame.get(), QStringLiteral("result_disk_stopped_answering")));
    frame->CloseWithoutAsking();
    frame.reset();
    app::ResetWizardRun();
  }
  ui::SetLanguage(ui::kEnglish);
}

INSTANTIATE_TEST_SUITE_P(Roads, DyingWhileSaving, ::testing::Values(walktest::kModeDeleted, walktest::kModeComplete),
                         [](const auto& info) {
                           return std::string(info.param == walktest::kModeDeleted ? "DeletedFileRecovery"
                                                                                    : "CompleteRecovery");
                         });

}  // namespace
