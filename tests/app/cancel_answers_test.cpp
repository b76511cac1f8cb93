// Cancel on the progress windows over a slow source (every read answered only after a delay, as a
// slow or failing disk answers): the window closes without waiting for the work, the page is as
// the Cancel left it, and the user's next action works, the work left behind having ended before
// anything it reads is used again or freed.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/common/device_page.h"
#include "app/common/full_scan.h"
#include "app/lost/disk_page.h"
#include "app/lost/partition_page.h"
#include "app/lost/scan_page.h"
#include "app/lost_disk.h"
#include "app/progress/build_directory.h"
#include "app/progress/intelligent_search.h"
#include "app/progress/lost_partition_search.h"
#include "app/shell/main_frame.h"
#include "app/wizard/wizard.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "platform/raw_file.h"
#include "platform/worker.h"
#include "support/held_dialog.h"
#include "support/scoped_env.h"
#include "support/slow_device.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/progress_run.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"
#include "wizard_walk.h"

namespace {

using Ms = std::chrono::milliseconds;
using app::CLostRecoveryDiskDeviceSelectController;
using app::CLostRecoveryPartitionDeviceSelectController;
using testsupport::ScriptedMessages;
using testsupport::SlowDevice;

bool Sh(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }
std::string Q(const std::string& s) { return "'" + s + "'"; }

std::unique_ptr<SlowDevice> Slow(const std::string& image, Ms delay) {
  return std::make_unique<SlowDevice>(std::make_unique<CImageFileDevice>(image.c_str()), delay);
}

// Runs `run`; once a `Dialog` shows, `ready` holds and the source has a read in flight, presses
// Cancel, answered Yes. What it saw when `run` returned.
struct Cancelled {
  bool pressed = false;
  bool dialogStillShown = false;
  unsigned leftRunning = 0;  // work still running, left by the window
  uint64_t readsAtCancel = 0;
  uint64_t readsAtReturn = 0;
};

template <typename Dialog>
Cancelled CancelWhileReading(SlowDevice* source, const std::function<void()>& run,
                             const std::function<bool(Dialog*)>& ready = {}) {
  Cancelled seen;
  ScriptedMessages yes(ui::kIdYes);
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    Dialog* dialog = testsupport::ShownDialog<Dialog>();
    if (dialog == nullptr || source->InFlight() == 0 || (ready && !ready(dialog))) return;
    driver.stop();
    seen.readsAtCancel = source->Reads();
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    seen.pressed = true;
  });
  driver.start(2);
  run();
  driver.stop();
  seen.readsAtReturn = source->Reads();
  seen.leftRunning = platform::LeftWorkersRunning();
  seen.dialogStillShown = testsupport::ShownDialog<Dialog>() != nullptr;
  return seen;
}

class CancelAnswersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    const std::string root = dir_->path().string();
    const std::string files = root + "/files";
    Sh("mkdir -p " + Q(files + "/sub"));
    for (int i = 0; i < 8; ++i) {
      std::ofstream out(files + (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".bin", std::ios::binary);
      for (int b = 0; b < 30000 + i * 1000; ++b) out.put(static_cast<char>((b * 7 + i) & 0xFF));
    }
    fat32_ = root + "/fat32.img";
    ntfs_ = root + "/ntfs.img";
    ext3_ = root + "/ext3.img";
    lost_ = root + "/lost.img";
    const std::string steps[] = {
        "mkfs.fat -F 32 -C " + Q(fat32_) + " 66000 && mcopy -s -i " + Q(fat32_) + " " + Q(files) + "/* ::/ && mdel -i " +
            Q(fat32_) + " ::/f0.bin",
        "truncate -s 16M " + Q(ntfs_) + " && mkntfs -F -Q -q " + Q(ntfs_) + " && ntfscp -q " + Q(ntfs_) + " " +
            Q(files + "/f0.bin") + " f0.bin",
        "mke2fs -q -F -t ext3 -d " + Q(files) + " " + Q(ext3_) + " 8M",
    };
    for (const std::string& step : steps)
      if (!Sh(step)) {
        fixtureError_ = step;
        return;
      }
    fixtureError_ = losttest::MakeLostDisk(root, lost_);
    blank_ = root + "/blank.img";
    if (fixtureError_.empty() && !Sh("truncate -s 8M " + Q(blank_))) fixtureError_ = "truncate";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fixtureError_.empty()) << "fixture command failed: " << fixtureError_;
    // The disk pages list this disk, never the machine's: those may be failing disks that
    // other tests serve side by side and count every read of.
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", blank_);
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
  }
  void TearDown() override {
    // Work left behind ends before the devices it reads go with the test.
    ui::AwaitLeftWork();
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
    CLostRecoveryPartitionDeviceSelectController::SetFullScanStarter(app::StartLostDiskFullScan);
  }

  void OpenFrame() {
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->resize(760, 496);
    frame_->show();
    sheet_ = frame_->Sheet();
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline std::string fat32_, ntfs_, ext3_, lost_, blank_, fixtureError_;
  testsupport::ScopedHome home_;
  std::unique_ptr<testsupport::ScopedEnv> disks_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

// Each file system's tree build: Cancel in a read closes the dialog with the build still running,
// and the next build of the volume waits for it and then builds the whole tree.
TEST_F(CancelAnswersTest, ABuildCancelledInAReadIsLeftAndTheNextBuildWorks) {
  const struct {
    const char* name;
    const std::string& image;
    int type;
  } kCases[] = {{"FAT32", fat32_, FS_FAT32}, {"NTFS", ntfs_, FS_NTFS}, {"Ext3", ext3_, FS_EXT3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto slow = Slow(c.image, Ms(300));
    app::BuiltTree built;
    const Cancelled seen = CancelWhileReading<app::CBuildDirectoryDlg>(
        slow.get(), [&] { built = app::BuildVolumeTree(slow.get(), c.type); });
    ASSERT_TRUE(seen.pressed) << "the dialog was never seen in a read";
    EXPECT_EQ(built.outcome, app::BuildOutcome::kCancelled);
    EXPECT_EQ(built.tree, nullptr);
    EXPECT_FALSE(seen.dialogStillShown);
    EXPECT_EQ(seen.leftRunning, 1u) << "the dialog closed without waiting for the build's reads";

    // The user's next action: the same volume built again, from a quick source.
    CImageFileDevice fast(c.image.c_str());
    const app::BuiltTree again = app::BuildVolumeTree(&fast, c.type);
    EXPECT_EQ(again.outcome, app::BuildOutcome::kBuilt);
    EXPECT_NE(again.tree, nullptr);
    EXPECT_EQ(slow->InFlight(), 0) << "the left build ended before the next began";
  }
}

// The whole-source scan keeps what it found when cancelled: it stops at the chunk being read,
// also when it reads chunks in batches, and closes once that read is in.
TEST_F(CancelAnswersTest, ACancelledScanStopsAtTheChunkInItsRead) {
  for (auto mode : {CIntelligentSearchController::SideBySide::kNever, CIntelligentSearchController::SideBySide::kAlways}) {
    SCOPED_TRACE(static_cast<int>(mode));
    CIntelligentSearchController::SetSideBySide(mode);
    auto slow = Slow(lost_, Ms(100));
    std::list<IFileSystemSearchController*> controllers;
    app::CreateSearchControllers(controllers);
    std::list<CSearchedPartitionInfo*> results;
    const Cancelled seen = CancelWhileReading<app::CIntelligentSearchingDialog>(
        slow.get(), [&] { app::RunIntelligentSearch(controllers, slow.get(), results); },
        [](app::CIntelligentSearchingDialog*) { return true; });
    CIntelligentSearchController::SetSideBySide(CIntelligentSearchController::SideBySide::kAuto);
    ASSERT_TRUE(seen.pressed);
    EXPECT_FALSE(seen.dialogStillShown);
    // The read in flight, and the one the read-ahead may have begun beside it.
    EXPECT_LE(seen.readsAtReturn - seen.readsAtCancel, 2u) << "reads after the Cancel";
    EXPECT_LT(seen.readsAtReturn, losttest::kDiskSectors / 1000) << "the scan did not run to its end";
    DeleteOwnedObjectList(results);
    DeleteOwnedObjectList(controllers);
  }
}

// The quick search cancelled, with nothing or something found: page 4 with what was found and a
// line that says so; the whole-disk search starts only from Next with Full Scan ticked.
TEST_F(CancelAnswersTest, ACancelledQuickSearchStaysCancelled) {
  const struct {
    const char* name;
    uint64_t candidatesBefore;  // probed before Cancel
  } kCases[] = {{"at once", 0}, {"after the first partitions", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenFrame();
    std::vector<IStorageDevice*> fullScans;
    SlowDevice* source = nullptr;
    int inFlightAtFullScan = -1;
    CLostRecoveryPartitionDeviceSelectController::SetFullScanStarter(
        [&](app::IWizardPageController*, IStorageDevice* disk) {
          fullScans.push_back(disk);
          inFlightAtFullScan = source->InFlight();
          return false;
        });
    auto& disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
    disks.SetPrevious(app::ControllerOfPage(app::kPageFileTypes));
    disks.Show();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
    auto slow = Slow(lost_, Ms(150));
    source = slow.get();
    ASSERT_NE(disks.AddImage(std::move(slow), "slow disk", lost_, losttest::kDiskSectors, 255), nullptr);
    ui::CDeviceSelectView* rows = static_cast<app::CDevicePage*>(sheet_->Page(app::kPageLostDisks))->DeviceView();
    rows->SelectRow(rows->GetItemCount() - 1);

    const Cancelled seen = CancelWhileReading<app::CLostPartitionSearchingDialog>(
        source, [&] { sheet_->OnCommand(app::kCmdNext); },
        [&](app::CLostPartitionSearchingDialog* d) { return d->Done() >= c.candidatesBefore; });
    ASSERT_TRUE(seen.pressed);
    EXPECT_FALSE(seen.dialogStillShown);
    EXPECT_TRUE(fullScans.empty()) << "Cancel started no longer search";
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    auto* page4 = static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostPartitions));
    const size_t found = CLostRecoveryPartitionDeviceSelectController::GetInstance().Partitions().size();
    if (c.candidatesBefore > 0) {
      EXPECT_GE(found, 1u) << "what was found before the Cancel is listed";
    }
    EXPECT_LT(found, 3u);
    EXPECT_EQ(page4->DeviceView()->GetItemCount(), static_cast<int>(found));
    EXPECT_TRUE(page4->Note()->isVisibleTo(page4));
    EXPECT_EQ(page4->Note()->text(), ui::LoadString(500200).arg(found));

    // The user's next action: Full Scan and Next start the longer search of the same disk.
    QTest::mouseClick(page4->FullScanBox(), Qt::LeftButton);
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_EQ(fullScans, std::vector<IStorageDevice*>{source});
    EXPECT_EQ(inFlightAtFullScan, 0) << "the left search ended before the longer one began";
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  }
}

// Each road's progress window cancelled in a device read of a real disk (the disk list's own
// disk, each read of it slowed): once Cancel is answered Yes no work starts another read of the
// disk, and nothing reads the disk on the interface thread, the saving of the run's state after
// the Cancel included.
TEST_F(CancelAnswersTest, AfterYesNoRoadReadsTheDiskAndTheInterfaceThreadNeverDoes) {
  struct ReadLog {
    std::thread::id interfaceThread = std::this_thread::get_id();
    std::atomic<uint64_t> reads{0}, onInterface{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> delayMs{0};
  };
  auto log = std::make_shared<ReadLog>();
  ASSERT_TRUE(platform::SetReadPieceHook(lost_, [log] {
    log->reads.fetch_add(1);
    if (std::this_thread::get_id() == log->interfaceThread) log->onInterface.fetch_add(1);
    log->inFlight.fetch_add(1);
    std::this_thread::sleep_for(Ms(log->delayMs.load()));
    log->inFlight.fetch_sub(1);
  }));
  struct Unhooked {
    std::string path;
    ~Unhooked() { platform::SetReadPieceHook(path, {}); }
  } unhooked{lost_};
  testsupport::ScopedEnv disks("VEMORANT_DISKS", lost_);
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "C=" + lost_ + "@" + std::to_string(losttest::kKept * 512));

  // Walks to the mode's device page, picks its row for the disk or volume, and presses Next with
  // the disk slowed; with `cancel`, Cancel is pressed once `Dialog` shows with a read in flight.
  // `pageAfter`: the page the road is to reach, or -1 for any.
  auto road = [&]<typename Dialog>(int mode, int page, int pageAfter, bool cancel, std::type_identity<Dialog>) {
    OpenFrame();
    walktest::StartMode(sheet_, mode);
    ASSERT_EQ(sheet_->CurrentPage(), page);
    ui::CDeviceSelectView* rows = static_cast<app::CDevicePage*>(sheet_->Page(page))->DeviceView();
    int row = -1;
    for (int i = 0; i < rows->GetItemCount(); ++i)
      if (rows->GetItemData(i) != nullptr && rows->IsRowEnabled(i)) row = i;
    ASSERT_GE(row, 0) << "no row of the disk";
    rows->SelectRow(row);
    ScriptedMessages yes(ui::kIdYes);
    bool pressed = false;
    uint64_t readsAtAnswer = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      Dialog* dialog = testsupport::ShownDialog<Dialog>();
      if (dialog == nullptr || log->inFlight.load() == 0) return;
      driver.stop();
      QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
      readsAtAnswer = log->reads.load();
      pressed = true;
    });
    if (cancel) {
      log->delayMs.store(150);
      driver.start(2);
    }
    sheet_->OnCommand(app::kCmdNext);
    driver.stop();
    ui::AwaitLeftWork();
    log->delayMs.store(0);
    if (pageAfter >= 0) {
      EXPECT_EQ(sheet_->CurrentPage(), pageAfter);
    }
    if (cancel) {
      ASSERT_TRUE(pressed) << "the window was never seen in a read";
      EXPECT_EQ(log->reads.load(), readsAtAnswer) << "device reads begun after Yes";
    }
    EXPECT_EQ(log->onInterface.load(), 0u) << "device reads on the interface thread";
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  };
  {
    SCOPED_TRACE("Deleted File Recovery");
    road(walktest::kModeDeleted, app::kPageDeletedVolumes, app::kPageDeletedVolumes, true,
         std::type_identity<app::CBuildDirectoryDlg>());
  }
  {
    SCOPED_TRACE("Complete Recovery");
    road(walktest::kModeComplete, app::kPageCompleteSources, -1, true,
         std::type_identity<app::CIntelligentSearchingDialog>());
    // Run to its end: the scan's page with what was found, the run's state saved after it.
    road(walktest::kModeComplete, app::kPageCompleteSources, app::kPageCompleteScan, false,
         std::type_identity<app::CIntelligentSearchingDialog>());
  }
  {
    // The page of what the quick search found, the run's state saved after it.
    SCOPED_TRACE("Partition Recovery");
    road(walktest::kModePartition, app::kPageLostDisks, app::kPageLostPartitions, true,
         std::type_identity<app::CLostPartitionSearchingDialog>());
  }
}

TEST_F(CancelAnswersTest, ScreenshotsOfTheStoppedQuickSearchInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    OpenFrame();
    auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
    partitions.SetPrevious(&CLostRecoveryDiskDeviceSelectController::GetInstance());
    FoundPartitionList none;
    partitions.SetFoundPartitions(none);
    partitions.ShowStopped();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_quick_search_stopped")));
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
