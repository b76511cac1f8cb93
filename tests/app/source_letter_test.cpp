// Whether each mode's source holds the volume of a drive letter: the answer that keeps recovered
// files off the volume they are read from. Two disks made by the tools are offered as the
// machine's: disk A holds the volumes C: and D:, disk B holds E:. Each mode is walked from the
// mode page to its source and one step further, as a user goes; then every letter is asked, of
// the mode's device page and through the question the destination pages ask.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/complete/complete_recovery.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/lost/disk_page.h"
#include "app/pages/destination_check.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"

namespace {

using fattest::Quote;

bool Sh(const std::string& command) { return fattest::Run(command); }

// Every letter the machine has, and one it has not.
constexpr char kLetters[] = {'C', 'D', 'E', 'Z'};

enum class Pick { kVolume, kDisk, kImage };

struct Case {
  const char* what;
  int mode;        // the mode page's button
  int devicePage;  // the page whose controller answers for the mode
  Pick pick;
  char letter;           // kVolume: the volume's letter; kDisk: a letter of a volume on the disk
  const char* onSource;  // the letters whose volumes the source holds
};

constexpr Case kCases[] = {
    {"Deleted File Recovery of C:", walktest::kModeDeleted, app::kPageDeletedVolumes, Pick::kVolume, 'C', "C"},
    {"Deleted File Recovery of E:", walktest::kModeDeleted, app::kPageDeletedVolumes, Pick::kVolume, 'E', "E"},
    {"Deleted File Recovery of an image of C:", walktest::kModeDeleted, app::kPageDeletedVolumes, Pick::kImage, 0, ""},
    {"Complete Recovery of C:", walktest::kModeComplete, app::kPageCompleteSources, Pick::kVolume, 'C', "C"},
    {"Complete Recovery of E:", walktest::kModeComplete, app::kPageCompleteSources, Pick::kVolume, 'E', "E"},
    {"Complete Recovery of a raw image of disk A", walktest::kModeComplete, app::kPageCompleteSources, Pick::kImage,
     0, ""},
    {"Partition Recovery of disk A", walktest::kModePartition, app::kPageLostDisks, Pick::kDisk, 'C', "CD"},
    {"Partition Recovery of disk B", walktest::kModePartition, app::kPageLostDisks, Pick::kDisk, 'E', "E"},
    {"Partition Recovery of an image of disk A", walktest::kModePartition, app::kPageLostDisks, Pick::kImage, 0, ""},
};

class ScopedLookups {
 public:
  explicit ScopedLookups(app::DestinationLookups lookups) { app::SetDestinationLookups(std::move(lookups)); }
  ~ScopedLookups() { app::SetDestinationLookups({}); }
};

class SourceLetterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    diskA_ = *dir_ / "diskA.img";
    diskB_ = *dir_ / "diskB.img";
    volumeC_ = *dir_ / "volumeC.img";
    // A FAT16 of 4 MiB with a live and a deleted file, for each volume.
    auto volume = [](const std::string& path, const std::string& label) {
      fattest::FatImage fat;
      return fat.Make(16, 4096, "-s 1 -n " + label) && fat.AddFile("::/KEEP.TXT", 3000) &&
             fat.AddFile("::/GONE.TXT", 5000) && fat.Delete("::/GONE.TXT") &&
             Sh("cp " + Quote(fat.path()) + " " + Quote(path));
    };
    const std::string volumeD = *dir_ / "volumeD.img", volumeE = *dir_ / "volumeE.img";
    auto place = [](const std::string& volume, const std::string& disk, int sector) {
      return Sh("dd if=" + Quote(volume) + " of=" + Quote(disk) + " bs=512 seek=" + std::to_string(sector) +
                " conv=notrunc status=none");
    };
    made_ = volume(volumeC_, "VOLC") && volume(volumeD, "VOLD") && volume(volumeE, "VOLE") &&
            Sh("truncate -s 10M " + Quote(diskA_)) &&
            Sh("printf '2048,8192,6\\n10240,8192,6\\n' | sfdisk -q " + Quote(diskA_)) &&
            place(volumeC_, diskA_, 2048) && place(volumeD, diskA_, 10240) && Sh("truncate -s 6M " + Quote(diskB_)) &&
            Sh("echo '2048,8192,6' | sfdisk -q " + Quote(diskB_)) && place(volumeE, diskB_, 2048);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(made_) << "mkfs.fat, mtools, sfdisk or dd failed";
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", diskA_ + ":" + diskB_);
    volumes_ = std::make_unique<testsupport::ScopedEnv>(
        "VEMORANT_VOLUMES", "C=" + diskA_ + "@1048576:D=" + diskA_ + "@5242880:E=" + diskB_ + "@1048576");
  }
  void TearDown() override {
    CloseFrame();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(true);
  }

  // A new start of the program, on the mode page; the "Complete Recovery" hint, which a new run
  // shows again, stays off.
  void NewFrame() {
    CloseFrame();
    frame_ = walktest::OpenMainWindow();
    sheet_ = frame_->Sheet();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(false);
  }
  void CloseFrame() {
    if (!frame_) return;
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  }

  ui::CDeviceSelectView* Devices(int page) const {
    return static_cast<app::CDeviceSelectPage*>(sheet_->Page(page))->DeviceView();
  }

  // The row of the volume lettered `letter`, or of the disk that holds it.
  int RowOf(const Case& c) const {
    ui::CDeviceSelectView* view = Devices(c.devicePage);
    const std::string& disk = c.letter == 'E' ? diskB_ : diskA_;
    for (int row = 0; row < view->GetItemCount(); ++row) {
      void* item = view->GetItemData(row);
      if (item == nullptr) continue;  // "Previous Recovery..."
      if (c.pick == Pick::kVolume && static_cast<VolumeDeviceInfo*>(item)->driveLetter == c.letter) return row;
      if (c.pick == Pick::kDisk) {
        const auto* entry = static_cast<DiskDeviceEntry*>(item);
        if (entry->kind == DiskDeviceEntry::kDisk && entry->disk != nullptr && entry->disk->GetPath() == disk)
          return row;
      }
    }
    return -1;
  }

  // The source of `c` chosen on its page and searched: the road goes on from there.
  void ChooseSource(const Case& c) {
    ui::CDeviceSelectView* view = Devices(c.devicePage);
    if (c.pick != Pick::kImage) {
      const int row = RowOf(c);
      ASSERT_GE(row, 0) << "not listed";
      view->SelectRow(row);
      walktest::Click(sheet_, app::kCmdNext);
      return;
    }
    if (c.mode == walktest::kModeComplete) {
      // A raw image file is searched as soon as it is chosen.
      testsupport::ScriptedFileDialogs chooser(QString::fromStdString(diskA_));
      auto* page = static_cast<app::CDevicePage*>(sheet_->Page(c.devicePage));
      walktest::Click(page->Button(app::CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenRawImage));
      return;
    }
    if (c.mode == walktest::kModeDeleted) {
      auto device = std::make_unique<CImageFileDevice>(volumeC_.c_str());
      const uint64_t sectors = device->GetSectorCount();
      app::DeletedImageEntry* image = app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().AddImage(
          std::move(device), "VOLC (C:\\ FAT16)", volumeC_, sectors);
      ASSERT_NE(image, nullptr);
      // What the image's title tells when the wizard opens it.
      image->info.fileSystemType = FS_FAT16;
    } else {
      auto device = std::make_unique<CImageFileDevice>(diskA_.c_str());
      const uint64_t sectors = device->GetSectorCount();
      ASSERT_NE(app::CLostRecoveryDiskDeviceSelectController::GetInstance().AddImage(std::move(device), "disk A",
                                                                                      diskA_, sectors, 255),
                nullptr);
    }
    view->SelectRow(view->GetItemCount() - 1);
    walktest::Click(sheet_, app::kCmdNext);
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline std::string diskA_, diskB_, volumeC_;
  static inline bool made_ = false;
  testsupport::ScopedHome home_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_F(SourceLetterTest, EachModesSourceHoldsExactlyTheLettersOnIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    NewFrame();
    testsupport::ScriptedMessages messages;
    walktest::StartMode(sheet_, c.mode);
    ASSERT_EQ(sheet_->CurrentPage(), c.devicePage);
    ChooseSource(c);
    ASSERT_NE(sheet_->CurrentPage(), c.devicePage)
        << "the source was not taken" << (messages.texts.empty() ? "" : ": " + messages.texts[0].toStdString());
    EXPECT_TRUE(messages.texts.empty()) << messages.texts[0].toStdString();
    app::IWizardPageController* source = app::ControllerOfPage(c.devicePage);
    for (const char letter : kLetters) {
      const bool expected = std::strchr(c.onSource, letter) != nullptr;
      EXPECT_EQ(source->IsLetterOnSource(letter) != FALSE, expected) << letter << ":";
      // The question the destination and file pages ask reaches the answer of this mode.
      app::DestinationLookups lookups;
      lookups.letterOf = [letter](const std::string&) { return letter; };
      ScopedLookups scoped(lookups);
      EXPECT_EQ(app::IsDestinationOnSource("/tmp/recovered") != FALSE, expected) << "a destination on " << letter << ":";
    }
  }
}

}  // namespace
