// The device pages list the machine's disks on the engine's worker under a dialog with Cancel:
// a disk that holds a read keeps the window alive, and Cancel returns to the page the listing
// began from, with what was listed before, while the read is still held; the listing left in it
// ends on its own when the read returns and changes nothing.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/device_enumeration.h"
#include "app/common/device_page.h"
#include "app/common/device_select_controller.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/progress/build_directory.h"
#include "app/shell/main_frame.h"
#include "app/wizard/wizard.h"
#include "fat/fat_images.h"
#include "platform/block_devices.h"
#include "platform/raw_file.h"
#include "platform/worker.h"
#include "support/attached_loop.h"
#include "support/gated_device.h"
#include "support/held_dialog.h"
#include "support/machine_disks_lock.h"
#include "support/memory_device.h"
#include "support/offered_disk.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"
#include "wizard_walk.h"

namespace {

struct ModeCase {
  const char* name;
  int mode;
  int page;
  // Refresh, as the page's button does.
  std::function<void()> refresh;
};

const ModeCase kModes[] = {
    {"Deleted File Recovery", walktest::kModeDeleted, app::kPageDeletedVolumes,
     [] { app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().RefreshDeviceList(); }},
    {"Complete Recovery", walktest::kModeComplete, app::kPageCompleteSources,
     [] { dynamic_cast<app::CDeviceSelectControllerBase*>(app::ControllerOfPage(app::kPageCompleteSources))->RefreshDeviceList(); }},
    {"Partition Recovery", walktest::kModePartition, app::kPageLostDisks,
     [] { dynamic_cast<app::CDeviceSelectControllerBase*>(app::ControllerOfPage(app::kPageLostDisks))->RefreshDeviceList(); }},
};

// What a held listing's Cancel saw: the dialog's title and question, whether a timer of the
// window's fired while the read was held, whether the read was still held when the listing had
// returned, and the listings still running (hung in the read) then.
struct Held {
  bool acted = false;
  std::vector<QString> questions;
  QString title;
  bool timerFiredWhileHeld = false;
  bool heldAtReturn = false;
  unsigned leftRunning = 0;
};

class DeviceListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
    fattest::FatImage fat;
    ASSERT_TRUE(fat.Make(16, 16 * 1024));
    ASSERT_TRUE(offered_.Offer(fat.path(), "6", (dir_.path() / "disk.img").string()));
    // The machine's listing (the offered disk), after a read of a disk that the test holds.
    app::SetDeviceCollector([this](app::DeviceLists& lists, const std::function<bool()>& cancelled) {
      std::vector<uint8_t> sector(512);
      gate_.load()->ReadSectors(sector.data(), 0, 1);
      if (cancelled()) return;
      CCollectDiskDevice().CollectDiskDevice(lists.disks);
      if (cancelled()) return;
      CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(lists.disks, lists.volumes);
    });
    Open();
    frame_ = walktest::OpenMainWindow();
    sheet_ = frame_->Sheet();
  }
  void TearDown() override {
    // A listing left hung in a read of a gate must end before the gates go.
    for (auto& gate : gates_) gate->Release();
    EXPECT_TRUE(platform::WaitForLeftWorkers(std::chrono::seconds(10)));
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    app::SetDeviceCollector({});
    app::ResetWizardRun();
  }

  // A new gate: held, or open.
  void Open() { NewGate()->Release(); }
  testsupport::GatedDevice* NewGate() {
    auto gate = std::make_unique<testsupport::GatedDevice>(std::make_unique<testsupport::MemoryDevice>(64));
    testsupport::GatedDevice* raw = gate.get();
    gates_.push_back(std::move(gate));
    gate_.store(raw);
    return raw;
  }

  // Runs `run` with the listing held; once its dialog shows, Cancel is pressed and answered
  // Yes. The read stays held past the listing's return; `held_` opens it.
  // `look` (optional) sees the dialog first.
  Held CancelHeld(const std::function<void()>& run,
                  const std::function<void(app::CBuildDirectoryDlg*)>& look = {}) {
    Held held;
    testsupport::GatedDevice* gate = NewGate();
    testsupport::ScriptedMessages yes(ui::kIdYes);
    held.acted = testsupport::WhileHeld<app::CBuildDirectoryDlg>(gate, [&](app::CBuildDirectoryDlg* dialog) {
      // A timer of the main window's own fires while the read is held: the interface is alive.
      // However busy the machine, it fires; the wait only ends a test that would hang.
      bool fired = false;
      QTimer::singleShot(0, frame_.get(), [&] {
        fired = true;
        held.timerFiredWhileHeld = gate->Waiting();
      });
      EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 30000)) << "the window's timer ran while the read was held";
      held.title = dialog->windowTitle();
      if (look) look(dialog);
      QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    }, run, testsupport::AfterAct::kKeepHeld);
    // Cancel came back while the read was still held: it did not wait for the disk.
    held.heldAtReturn = gate->Waiting();
    held.leftRunning = platform::LeftWorkersRunning();
    held.questions = yes.texts;
    held_ = gate;
    return held;
  }

  // Lets the read held past Cancel return, waits until the listing left in it has ended, and
  // lets whatever it might have posted run.
  void ReleaseHeld() {
    ASSERT_NE(held_, nullptr);
    held_->Release();
    held_ = nullptr;
    EXPECT_TRUE(platform::WaitForLeftWorkers(std::chrono::seconds(5))) << "the left listing ends once its read does";
    QTest::qWait(100);
  }

  // Home, answering its question.
  void GoHome() {
    testsupport::ScriptedMessages yes(ui::kIdYes);
    walktest::Click(sheet_, app::kCmdHome);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageMode);
  }

  ui::CDeviceSelectView* DevicesOf(int page) const {
    return static_cast<app::CDeviceSelectPage*>(sheet_->Page(page))->DeviceView();
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  testsupport::OfferedDisk offered_;
  std::vector<std::unique_ptr<testsupport::GatedDevice>> gates_;
  std::atomic<testsupport::GatedDevice*> gate_{nullptr};
  testsupport::GatedDevice* held_ = nullptr;  // a read held past Cancel
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

void ExpectCancelledInTime(const Held& held, const char* mode) {
  EXPECT_TRUE(held.acted) << mode << ": the listing's dialog was never seen held";
  EXPECT_EQ(held.title, ui::LoadString(313)) << mode;
  EXPECT_EQ(held.questions, std::vector<QString>{QStringLiteral("Stop scanning the system?")}) << mode;
  EXPECT_TRUE(held.timerFiredWhileHeld) << mode << ": the window's timers ran while the disk held its read";
  EXPECT_TRUE(held.heldAtReturn) << mode << ": Cancel answers without waiting for the held read";
  EXPECT_EQ(held.leftRunning, 1u) << mode << ": the page came back while the read was still held";
  EXPECT_EQ(testsupport::ShownDialog<app::CBuildDirectoryDlg>(), nullptr) << mode;
}

TEST_F(DeviceListingTest, CancelOnTheWayInStaysOnTheFileTypePage) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Held held = CancelHeld([&] { walktest::StartMode(sheet_, mode.mode); });
    ExpectCancelledInTime(held, mode.name);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes);
    EXPECT_TRUE(frame_->isEnabled());
    EXPECT_EQ(DevicesOf(mode.page)->GetItemCount(), 0) << "nothing half-listed";
    ReleaseHeld();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes) << "the read's return changes nothing";
    EXPECT_EQ(DevicesOf(mode.page)->GetItemCount(), 0);
    EXPECT_EQ(testsupport::ShownDialog<app::CBuildDirectoryDlg>(), nullptr);
    // Next again, not held: the page comes with the offered disk listed.
    Open();
    walktest::Click(sheet_, app::kCmdNext);
    EXPECT_EQ(sheet_->CurrentPage(), mode.page);
    EXPECT_GT(DevicesOf(mode.page)->GetItemCount(), 0);
    GoHome();
  }
}

TEST_F(DeviceListingTest, CancelledRefreshKeepsTheRowsListedBefore) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    walktest::StartMode(sheet_, mode.mode);
    ASSERT_EQ(sheet_->CurrentPage(), mode.page);
    ui::CDeviceSelectView* view = DevicesOf(mode.page);
    const int rows = view->GetItemCount();
    ASSERT_GT(rows, 0);
    std::vector<void*> entries;
    for (int row = 0; row < rows; ++row) entries.push_back(view->GetItemData(row));

    const Held held = CancelHeld(mode.refresh);
    ExpectCancelledInTime(held, mode.name);
    const auto keepsTheRows = [&](const char* when) {
      EXPECT_EQ(sheet_->CurrentPage(), mode.page) << when;
      ASSERT_EQ(view->GetItemCount(), rows) << when;
      for (int row = 0; row < rows; ++row) EXPECT_EQ(view->GetItemData(row), entries[row]) << when << ", row " << row;
    };
    keepsTheRows("after Cancel");
    ReleaseHeld();
    keepsTheRows("after the held read returned");

    // A refresh that is let run lists anew.
    Open();
    mode.refresh();
    EXPECT_EQ(view->GetItemCount(), rows);
    GoHome();
  }
}

TEST_F(DeviceListingTest, ListingDialogScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    QString stage;
    const Held held = CancelHeld([&] { walktest::StartMode(sheet_, walktest::kModePartition); },
                                 [&](app::CBuildDirectoryDlg* dialog) {
                                   stage = dialog->StageLabel()->text();
                                   EXPECT_TRUE(testsupport::SaveScreenshot(dialog, QStringLiteral("device_listing_dialog")));
                                 });
    EXPECT_TRUE(held.acted);
    EXPECT_EQ(stage, ui::LoadString(ui::kStrScanningSystem));
    ReleaseHeld();
    GoHome();
  }
}

// The disk list tells software images by each loop device's own first sector: a loop device that
// holds that read (one over a file on a network share that stopped answering) keeps the list's
// dialog alive, and Cancel answers at once; the listing left in the read ends when it returns.
TEST_F(DeviceListingTest, CancelAnswersWhileALoopDeviceHoldsTheListingsReadOfIt) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  testsupport::MachineDisksLock serving(testsupport::MachineDisksLock::Kind::kServingADisk);
  const std::string image = dir_ / "plain.img";
  ASSERT_TRUE(fattest::Run("truncate -s 1M " + fattest::Quote(image)));
  testsupport::AttachedLoop loop(image, "-r");
  ASSERT_FALSE(loop.path().empty()) << "losetup could not attach " << image;
  struct stat st {};
  ASSERT_EQ(::stat(loop.path().c_str(), &st), 0);
  // A sysfs tree of the test's own holding that loop device, which the listing reads.
  const std::string name = loop.path().substr(loop.path().rfind('/') + 1);
  const std::filesystem::path root = dir_.path() / "sys", entry = root / "devices/virtual/block" / name;
  std::filesystem::create_directories(entry / "loop");
  std::filesystem::create_directories(root / "block");
  std::ofstream(entry / "size") << "2048\n";
  std::ofstream(entry / "dev") << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
  std::ofstream(entry / "loop/backing_file") << image << "\n";
  std::filesystem::create_directory_symlink("../devices/virtual/block/" + name, root / "block" / name);
  testsupport::ScopedEnv machine("VEMORANT_DISKS", std::nullopt);
  app::SetDeviceCollector([root](app::DeviceLists&, const std::function<bool()>&) {
    platform::ListPhysicalDrives(root.string());
  });
  // Every read of the loop device waits at the test's gate of the moment.
  struct FaultsCleared {
    ~FaultsCleared() { platform::ClearReadFaults(); }
  } cleared;
  ASSERT_TRUE(platform::SetReadPieceHook(loop.path(), [this] {
    std::vector<uint8_t> sector(512);
    gate_.load()->ReadSectors(sector.data(), 0, 1);
  }));

  const Held held = CancelHeld([&] { walktest::StartMode(sheet_, walktest::kModePartition); });
  ExpectCancelledInTime(held, "Partition Recovery");
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes);
  EXPECT_TRUE(frame_->isEnabled());
  ReleaseHeld();
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes) << "the read's return changes nothing";
}

// A disk image cut short, as a failing disk is imaged as far as it reads: its GPT partition that
// runs past the image's end is listed cut to it, the one that starts past the end is listed too,
// and the source page says so of each, in the interface's language.
TEST_F(DeviceListingTest, PartitionsPastTheEndOfACutImageAreListedAndSaid) {
  const std::string image = dir_ / "cut.img";
  using fattest::Quote;
  ASSERT_TRUE(fattest::Run("truncate -s 8M " + Quote(image)) &&
              fattest::Run("sgdisk -n 1:2048:+1M -n 2:0:+2M -n 3:0:+2M " + Quote(image)) &&
              fattest::Run("truncate -s 3M " + Quote(image)));
  // Partition 2 holds sectors 4,096 to 8,191 of which the image keeps 2,048; partition 3
  // starts at 8,192, past the image's 6,144 sectors.
  testsupport::ScopedEnv disks("VEMORANT_DISKS", image);
  testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", std::nullopt);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    // The window is made anew in each language, as the program restarts for one.
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
    ui::SetLanguage(language);
    frame_ = walktest::OpenMainWindow();
    sheet_ = frame_->Sheet();
    walktest::StartMode(sheet_, walktest::kModeComplete);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
    ui::CDeviceSelectView* view = DevicesOf(app::kPageCompleteSources);
    QStringList infos;
    for (int row = 0; row < view->GetItemCount(); ++row) infos << view->model()->index(row, 2).data().toString();
    const QString cut = ui::LoadString(110440).arg(2048).arg(4096);
    const QString past = ui::LoadString(110441).arg(8192).arg(6144);
    EXPECT_EQ(infos.filter(cut).size(), 1) << infos.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(infos.filter(past).size(), 1) << infos.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(infos.size(), 3) << "the whole partition, the cut one and the one past the end";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("complete_sources_cut_image")));
    GoHome();
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
