// Partition Recovery headless, on a disk image whose table lost an Ext2, a FAT32 and an NTFS
// partition and still lists a fourth: the quick search under its dialog (progress, cancel),
// page 4 listing only the lost ones, each one's files recovered byte for byte, and a disk
// without lost partitions going straight to the full scan.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/wizard_state.h"
#include "app/lost_disk.h"
#include "app/lost/disk_page.h"
#include "app/lost/partition_page.h"
#include "app/lost/scan_page.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/lost_partition_search.h"
#include "app/progress/recovering.h"
#include "app/shell/main_frame.h"
#include "app/common/device_enumeration.h"
#include "devices/basic_partition_device.h"
#include "devices/disk_device.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "partitions/large_sector_disk.h"
#include "partitions/partition_table.h"
#include "output/rs_package.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"
#include "filetree/tree_deleter.h"
#include "platform/block_devices.h"
#include "platform/home.h"
#include "platform/worker.h"
#include "support/gated_device.h"
#include "support/attached_loop.h"
#include "support/held_dialog.h"
#include "support/machine_disks_lock.h"
#include "support/memory_device.h"
#include "support/scoped_env.h"
#include "support/slow_device.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/base/progress_run.h"
#include "ui/controls/small_controls.h"
#include "ui/views/device_view.h"
#include "ui/views/lost_partition_list.h"
#include "partitions/device_collection.h"

namespace {

using app::CLostPartitionSearchingDialog;
using app::CLostRecoveryDiskDeviceSelectController;
using app::CLostRecoveryPartitionDeviceSelectController;
using fattest::Quote;
using testsupport::ScriptedFileDialogs;
using testsupport::ScriptedMessages;

using losttest::kExt2;
using losttest::kFat32;
using losttest::kKept;
using losttest::kLostFiles;
using losttest::kNtfs;
using losttest::LostFile;
using losttest::Pattern;

bool Sh(const std::string& command) { return fattest::Run(command); }

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CFileNode* FindByName(CFileNode* node, const std::string& name) {
  std::vector<CFileNode*> stack{node};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (n->GetProperties() != nullptr && n->GetProperties()->GetName() != nullptr &&
        name == n->GetProperties()->GetName())
      return n;
    for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
  return nullptr;
}

std::string TreeNames(CFileNode* node) {
  std::string names;
  std::vector<CFileNode*> stack{node};
  while (!stack.empty() && names.size() < 2000) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (n->GetProperties() != nullptr && n->GetProperties()->GetName() != nullptr)
      names += std::string(n->GetProperties()->GetName()) + " ";
    for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
  return names;
}

// Closes the "Full scan" hint whenever it shows, ticking its box when `tick`.
class HintAnswerer {
 public:
  explicit HintAnswerer(bool tick) {
    QObject::connect(&timer_, &QTimer::timeout, [this, tick] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* hint = dynamic_cast<ui::CHasCheckboxPromptDlg*>(w);
        if (hint == nullptr || !hint->isVisible()) continue;
        ++shown;
        text = hint->findChild<QLabel*>() != nullptr ? hint->findChild<QLabel*>()->text() : QString();
        hint->CheckBox()->setChecked(tick);
        hint->accept();
      }
    });
    timer_.start(5);
  }
  int shown = 0;
  QString text;

 private:
  QTimer timer_;
};

class PartitionRecoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    disk_ = *dir_ / "lost.img";
    fixtureError_ = losttest::MakeLostDisk(dir_->path().string(), disk_);
    if (!fixtureError_.empty()) {
      fixtureError_ = "fixture command failed: " + fixtureError_;
      return;
    }
    // A disk whose table lists everything on it.
    whole_ = *dir_ / "whole.img";
    std::ofstream(*dir_ / "whole.sfdisk") << "label: dos\nstart=2048, size=8192, type=6\n";
    const std::string wholeSteps[] = {
        "truncate -s 8M " + Quote(whole_),
        "sfdisk -q " + Quote(whole_) + " <" + Quote(*dir_ / "whole.sfdisk"),
        "mkfs.fat --invariant -F 16 -s 1 -n LISTED --offset 2048 " + Quote(whole_) + " 4096",
    };
    for (const auto& s : wholeSteps)
      if (!Sh(s)) {
        fixtureError_ = "fixture command failed: " + s;
        return;
      }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fixtureError_.empty()) << fixtureError_;
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    // Whatever an earlier test left in the controllers (a ticked Full Scan, a hint turned off).
    app::ResetWizardRun();
    UseDisk(disk_);
  }
  void TearDown() override {
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    disks_.reset();
    ui::SetLanguage(ui::kEnglish);
    app::ResetWizardRun();
  }
  void UseDisk(const std::string& path) {
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    disks_.reset();  // the old one restores its value when it goes
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", path);
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->resize(760, 496);
    frame_->show();
    sheet_ = frame_->Sheet();
  }
  // Mode 2 and the file-type page lead to page 3.
  void GoToPage3() {
    auto& controller = CLostRecoveryDiskDeviceSelectController::GetInstance();
    controller.SetPrevious(app::ControllerOfPage(app::kPageFileTypes));
    controller.Show();
  }
  app::CDevicePage* Page3() const {
    return static_cast<app::CDevicePage*>(sheet_->Page(app::kPageLostDisks));
  }
  app::CLostRecoveryPartitionDeviceSelectPage* Page4() const {
    return static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostPartitions));
  }
  // Page 3 with its one disk chosen, searched: page 4.
  void SearchTheDisk() {
    GoToPage3();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
    ASSERT_EQ(Page3()->DeviceView()->GetItemCount(), 1);
    Page3()->DeviceView()->SelectRow(0);
    sheet_->OnCommand(app::kCmdNext);
  }
  int RowOf(uint64_t start) const {
    ui::CDeviceSelectView* view = Page4()->DeviceView();
    for (int i = 0; i < view->GetItemCount(); ++i)
      if (static_cast<FoundPartitionInfo*>(view->GetItemData(i))->startSector == start) return i;
    return -1;
  }

  // What a new start does: the temporary state becomes the last one (on page 3's first
  // showing), and a new frame shows page 3 in `language`.
  void Restart(ui::Language language = ui::kEnglish) {
    frame_->CloseWithoutAsking();
    frame_.reset();
    EXPECT_TRUE(app::CommitWizardState(&CLostRecoveryDiskDeviceSelectController::GetInstance()));
    ui::SetLanguage(language);
    UseDisk(disk_);
    GoToPage3();
  }
  // Page 3's "Previous Recovery..." row (the first), chosen: the restore, without a message.
  void RestoreFromPage3() {
    ui::CDeviceSelectView* view = Page3()->DeviceView();
    ASSERT_EQ(view->GetItemCount(), 2) << "the previous recovery and the disk";
    EXPECT_EQ(view->GetItemData(0), nullptr) << "the previous recovery comes first";
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), ui::LoadString(142));
    EXPECT_TRUE(view->model()->index(0, 2).data().toString().startsWith(QStringLiteral("Results for")));
    view->SelectRow(0);
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts[0].toStdString();
  }
  // Recovers everything of `root` from `device` into a new folder `name`.
  std::filesystem::path RecoverAll(CFileSystemNode* root, IStorageDevice* device, const std::string& name) {
    // Every file system's tree ticked.
    for (CFileNode* child = root->GetFirstChild(); child != nullptr; child = child->GetNextSibling())
      root->ToggleCheckState(child, FALSE);
    const std::filesystem::path out = std::filesystem::path(std::string(*dir_ / "out")) / name;
    app::CRecoveringDlg dialog(root, device, QString::fromStdString(out.string()));
    dialog.Run();
    EXPECT_FALSE(dialog.IsCancelled());
    return out;
  }
  // The bytes written for `lost` somewhere under `out`.
  static std::string Written(const std::filesystem::path& out, const LostFile& lost) {
    std::error_code error;
    for (auto e = std::filesystem::recursive_directory_iterator(out, error); !error && e != std::filesystem::end(e);
         e.increment(error))
      if (e->path().filename() == lost.name) return ReadAll(e->path());
    ADD_FAILURE() << lost.name << " not recovered under " << out;
    return {};
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline std::string disk_, whole_, fixtureError_;
  testsupport::ScopedHome home_;
  std::unique_ptr<testsupport::ScopedEnv> disks_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_F(PartitionRecoveryTest, Page4ListsOnlyThePartitionsTheTableLost) {
  GoToPage3();
  ui::CDeviceSelectView* disks = Page3()->DeviceView();
  ASSERT_EQ(disks->GetItemCount(), 1);
  auto* entry = static_cast<DiskDeviceEntry*>(disks->GetItemData(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, 0);
  EXPECT_EQ(entry->device->GetSectorCount(), 131072u);

  {  // Next without a disk asks for one and stays.
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(140));
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  }

  disks->SelectRow(0);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  ui::CDeviceSelectView* view = Page4()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 3) << "the kept FAT16 partition is in the table and not listed";
  for (const LostFile& lost : kLostFiles) {
    const int row = RowOf(lost.start);
    ASSERT_GE(row, 0) << lost.start;
    auto* record = static_cast<FoundPartitionInfo*>(view->GetItemData(row));
    EXPECT_EQ(record->fileSystemType, lost.type) << lost.start;
    ASSERT_NE(record->device, nullptr);
  }
  EXPECT_EQ(app::FoundPartitionCaption(*static_cast<FoundPartitionInfo*>(view->GetItemData(RowOf(kNtfs)))),
            QStringLiteral("LOSTNTFS-NTFS"));
  EXPECT_EQ(RowOf(kKept), -1);
  EXPECT_EQ(partitions.GetSelection(), app::WizardSelection(entry)) << "no partition chosen yet: the disk";

  {  // Next without a partition asks for one.
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(143));
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  }

  // The Full Scan box and the row choice exclude each other.
  view->SelectRow(0);
  QTest::mouseClick(Page4()->FullScanBox(), Qt::LeftButton);
  EXPECT_TRUE(Page4()->FullScanBox()->isChecked());
  EXPECT_EQ(partitions.GetFullScan(), 1);
  EXPECT_EQ(view->GetSelectedIndex(), -1);
  const QRect row = view->visualRect(view->model()->index(1, 0));
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(view->GetSelectedIndex(), 1);
  EXPECT_FALSE(Page4()->FullScanBox()->isChecked());
  EXPECT_EQ(partitions.GetFullScan(), 0);

  // Back returns to the disks and frees the partitions; Full Scan is unticked.
  QTest::mouseClick(Page4()->FullScanBox(), Qt::LeftButton);
  sheet_->OnCommand(app::kCmdBack);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  EXPECT_TRUE(partitions.Partitions().empty());
  EXPECT_FALSE(Page4()->FullScanBox()->isChecked());
  EXPECT_EQ(partitions.GetFullScan(), 0);
}

// A disk of 4,096-byte sectors (as USB enclosures and 4Kn drives give them: here a read-only loop
// device of that sector size) whose table, MBR or GPT written by sfdisk, lost a FAT
// volume one track into the disk and an NTFS volume on a 1 MiB boundary, both formatted for those
// sectors, and still lists a third. Page 3 lists the kept volume under the disk; the search, in
// the disk's own sectors, finds the two lost ones and only them; each one's file comes back byte
// for byte. Pages 3 and 4 of the MBR disk are photographed in both languages.
TEST_F(PartitionRecoveryTest, ADiskOf4096ByteSectorsIsSearchedAndRecoveredInItsOwnSectors) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  // The disk's layout in its own sectors: 80 MiB, more than one cylinder of 16,065 of them.
  constexpr uint64_t kBlocks = 20480, kFatAt = 63, kFatBlocks = 1985, kNtfsAt = 4096, kNtfsBlocks = 2048,
                     kKeptAt = 12288, kKeptBlocks = 2048;
  const LostFile lostFiles[] = {{kFatAt * 8, FS_FAT12, "FAT4K.BIN", 250001, 7},
                                {kNtfsAt * 8, FS_NTFS, "ntfs4k.bin", 123457, 8}};
  const std::string work = *dir_ / "4kn";
  std::filesystem::create_directories(work);
  const std::string fat = work + "/fat.img", ntfs = work + "/ntfs.img", kept = work + "/kept.img";
  ASSERT_TRUE(parttest::MakeLargeSectorFat(fat, kFatBlocks, "LOST4K"));
  ASSERT_TRUE(parttest::MakeLargeSectorNtfs(ntfs, kNtfsBlocks, kNtfsAt, "LOSTNTFS4K"));
  ASSERT_TRUE(parttest::MakeLargeSectorFat(kept, kKeptBlocks, "KEPT4K"));
  for (const LostFile& lost : lostFiles)
    std::ofstream(work + "/" + lost.name, std::ios::binary) << Pattern(lost.size, lost.seed);
  ASSERT_TRUE(Sh("mcopy -i " + Quote(fat) + " " + Quote(work + "/FAT4K.BIN") + " ::/FAT4K.BIN"));
  ASSERT_TRUE(Sh("ntfscp -f " + Quote(ntfs) + " " + Quote(work + "/ntfs4k.bin") + " /ntfs4k.bin"));

  // The table of all three partitions, written by sfdisk through the loop device; then the first
  // two are deleted from it. Without telling the kernel: it would be asked to read the table anew
  // each time, and waited for.
  struct Table {
    const char* what;
    std::string script;
  };
  auto partitions = [&](const std::string& head, const std::array<std::string, 3>& types) {
    const std::pair<uint64_t, uint64_t> places[] = {{kFatAt, kFatBlocks}, {kNtfsAt, kNtfsBlocks}, {kKeptAt, kKeptBlocks}};
    std::string lines = head;
    for (size_t i = 0; i < types.size(); ++i)
      lines += "start=" + std::to_string(places[i].first) + ", size=" + std::to_string(places[i].second) +
               ", type=" + types[i] + "\n";
    return lines;
  };
  const std::string basicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
  const Table tables[] = {
      {"MBR", partitions("label: dos\n", {"1", "7", "6"})},
      // The entries take four sectors from sector 2: the first usable one is 6.
      {"GPT", partitions("label: gpt\nfirst-lba: 6\n", {basicData, basicData, basicData})},
  };
  // Loop devices this test attaches are disks other tests that list the machine's see.
  testsupport::MachineDisksLock serving(testsupport::MachineDisksLock::Kind::kServingADisk);
  for (const Table& table : tables) {
    SCOPED_TRACE(table.what);
    const std::string image = work + "/" + table.what + ".img";
    ASSERT_TRUE(Sh("truncate -s " + std::to_string(kBlocks * 4096) + " " + Quote(image)));
    {
      testsupport::AttachedLoop writable(image, "-b 4096");
      if (writable.path().empty()) GTEST_SKIP() << "losetup could not attach an image with 4,096-byte sectors";
      const std::string script = work + "/" + table.what + ".sfdisk";
      std::ofstream(script) << table.script;
      const std::string sfdisk = "sfdisk -q --no-reread --no-tell-kernel ";
      ASSERT_TRUE(Sh(sfdisk + Quote(writable.path()) + " <" + Quote(script) + " >/dev/null 2>&1")) << table.script;
      ASSERT_TRUE(Sh(sfdisk + "--delete " + Quote(writable.path()) + " 1 2 >/dev/null 2>&1"));
    }
    for (auto [volume, at] : {std::pair{fat, kFatAt}, {ntfs, kNtfsAt}, {kept, kKeptAt}})
      ASSERT_TRUE(Sh("dd if=" + Quote(volume) + " of=" + Quote(image) + " bs=4096 seek=" + std::to_string(at) +
                     " conv=notrunc,sparse status=none"));
    testsupport::AttachedLoop loop(image, "-r -b 4096");
    ASSERT_FALSE(loop.path().empty());

    // Photographed on the first disk, in both languages; the second one is seen in English.
    const bool photographed = &table == &tables[0];
    for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
      if (language != ui::kEnglish && !photographed) continue;
      ui::SetLanguage(language);
      UseDisk(loop.path());
      GoToPage3();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
      ui::CDeviceSelectView* disks = Page3()->DeviceView();
      ASSERT_EQ(disks->GetItemCount(), 1);
      const QString info = disks->model()->index(0, 2).data().toString();
      EXPECT_TRUE(info.contains(QStringLiteral("KEPT4K"))) << "the kept volume under its disk: " << info.toStdString();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
      EXPECT_TRUE(!photographed ||
                  testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_disks_4096_byte_sectors")));
      SearchTheDisk();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
      ui::CDeviceSelectView* view = Page4()->DeviceView();
      EXPECT_EQ(view->GetItemCount(), 2) << "the two lost volumes, not the kept one";
      for (const LostFile& lost : lostFiles) {
        const int row = RowOf(lost.start);
        ASSERT_GE(row, 0) << lost.start;
        EXPECT_EQ(static_cast<FoundPartitionInfo*>(view->GetItemData(row))->fileSystemType, lost.type) << lost.start;
      }
      EXPECT_EQ(RowOf(kKeptAt * 8), -1);
      EXPECT_TRUE(!photographed ||
                  testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_partitions_4096_byte_sectors")));
      sheet_->OnCommand(app::kCmdBack);
    }
    ui::SetLanguage(ui::kEnglish);

    for (const LostFile& lost : lostFiles) {
      SCOPED_TRACE(lost.name);
      SearchTheDisk();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
      const int row = RowOf(lost.start);
      ASSERT_GE(row, 0);
      Page4()->DeviceView()->SelectRow(row);
      auto* record = static_cast<FoundPartitionInfo*>(Page4()->DeviceView()->GetItemData(row));
      HintAnswerer hint(true);
      sheet_->OnCommand(app::kCmdNext);
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
      ASSERT_NE(root, nullptr);
      CFileNode* file = FindByName(root, lost.name);
      ASSERT_NE(file, nullptr) << "the partition's file is in its tree: " << TreeNames(root);
      EXPECT_EQ(file->GetProperties()->GetSize(), lost.size);
      const std::string out = std::string(table.what) + "_" + lost.name;
      EXPECT_TRUE(Written(RecoverAll(root, record->device.get(), out), lost) == Pattern(lost.size, lost.seed))
          << "byte-exact";
      {
        ScriptedMessages yes(ui::kIdYes);
        sheet_->OnCommand(app::kCmdBack);
      }
      sheet_->OnCommand(app::kCmdBack);
    }
    // The frame's disk goes before its loop device does.
    frame_->CloseWithoutAsking();
    frame_.reset();
  }
}

TEST_F(PartitionRecoveryTest, EachLostPartitionIsRecoveredByteForByte) {
  int round = 0;
  for (const LostFile& lost : kLostFiles) {
    SCOPED_TRACE(lost.name);
    SearchTheDisk();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    const int row = RowOf(lost.start);
    ASSERT_GE(row, 0);
    Page4()->DeviceView()->SelectRow(row);
    auto* record = static_cast<FoundPartitionInfo*>(Page4()->DeviceView()->GetItemData(row));
    // The hint shows until its box was ticked once.
    HintAnswerer hint(round == 1);
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_EQ(hint.shown, round <= 1 ? 1 : 0);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetFirstChild(), nullptr);
    EXPECT_EQ(CLostRecoveryPartitionDeviceSelectController::GetInstance().GetSelection(), app::WizardSelection(record));

    CFileNode* file = FindByName(root, lost.name);
    ASSERT_NE(file, nullptr) << "the partition's file is in its tree: " << TreeNames(root);
    EXPECT_EQ(file->GetProperties()->GetSize(), lost.size);
    root->ToggleCheckState(root->GetFirstChild(), FALSE);  // everything ticked
    const std::filesystem::path out = std::filesystem::path(std::string(*dir_ / "out")) / std::to_string(round);
    app::CRecoveringDlg dialog(root, record->device.get(), QString::fromStdString(out.string()));
    dialog.Run();
    EXPECT_FALSE(dialog.IsCancelled());
    std::filesystem::path written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
      if (e.path().filename() == lost.name) written = e.path();
    ASSERT_FALSE(written.empty()) << "recovered under " << out;
    EXPECT_TRUE(ReadAll(written) == Pattern(lost.size, static_cast<unsigned>(round + 1))) << "byte-exact";

    // Back (the file page asks first): the tree goes, page 4 lists the same partitions.
    {
      ScriptedMessages yes(ui::kIdYes);
      sheet_->OnCommand(app::kCmdBack);
    }
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    EXPECT_EQ(app::CFileSelectController::GetInstance().GetFileTree(), nullptr);
    EXPECT_EQ(Page4()->DeviceView()->GetItemCount(), 3);
    sheet_->OnCommand(app::kCmdBack);
    ++round;
  }
}

TEST_F(PartitionRecoveryTest, ADiskWithoutLostPartitionsGoesStraightToTheFullScan) {
  UseDisk(whole_);
  // The full scan's start, watched: where Back of its page leads, and which device it reads.
  std::vector<std::pair<app::IWizardPageController*, IStorageDevice*>> scans;
  CLostRecoveryPartitionDeviceSelectController::SetFullScanStarter(
      [&](app::IWizardPageController* previous, IStorageDevice* disk) {
        scans.emplace_back(previous, disk);
        return app::StartLostDiskFullScan(previous, disk);
      });
  SearchTheDisk();
  auto& disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
  auto& scan = app::CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].first, &disks) << "Back from the scan skips the empty page 4";
  EXPECT_EQ(scans[0].second, disks.Selection()->device);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
  EXPECT_FALSE(scan.Partitions().empty()) << "the scan found the listed FAT16 volume";
  EXPECT_GE(static_cast<app::CLostRecoveryScanPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostScan))
                ->PartitionList()->GetCheckedCount(), 1) << "a marked candidate starts ticked";
  {
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
    ASSERT_EQ(yes.texts.size(), 1u);
    EXPECT_EQ(yes.texts[0], ui::LoadString(144));
  }
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  EXPECT_TRUE(scan.Partitions().empty());

  // Full Scan ticked on a disk with lost partitions: the scan, with page 4 to go back to; the
  // ticked candidates' trees hold the lost files.
  UseDisk(disk_);
  scans.clear();
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  QTest::mouseClick(Page4()->FullScanBox(), Qt::LeftButton);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].first, &CLostRecoveryPartitionDeviceSelectController::GetInstance());
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
  auto* page8 = static_cast<app::CLostRecoveryScanPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostScan));
  EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_scan_page")));
  const int checked = page8->PartitionList()->GetCheckedCount();
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 4);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(root, nullptr);
  int foundFiles = 0;
  for (const LostFile& lost : kLostFiles) foundFiles += FindByName(root, lost.name) != nullptr;
  EXPECT_GE(foundFiles, 1) << TreeNames(root);
  {
    ScriptedMessages yes(ui::kIdYes);  // the file page asks before its tree goes
    sheet_->OnCommand(app::kCmdBack);
  }
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
  {
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
  }
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  CLostRecoveryPartitionDeviceSelectController::SetFullScanStarter(app::StartLostDiskFullScan);
}

// A disk of zeros: no lost partition, so the full scan runs at once, and it finds neither a file
// system nor a carved file. The message says so of the device, in both languages.
TEST_F(PartitionRecoveryTest, AFullScanThatFindsNothingSaysSoOfTheDevice) {
  const std::string empty = *dir_ / "empty.img";
  ASSERT_TRUE(Sh("truncate -s 8M " + fattest::Quote(empty)));
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    UseDisk(empty);
    ScriptedMessages messages;
    SearchTheDisk();
    ASSERT_EQ(messages.texts.size(), 1u) << "on page " << sheet_->CurrentPage() << ": "
                                         << (app::CFileSelectController::GetInstance().GetFileTree() != nullptr
                                                 ? TreeNames(app::CFileSelectController::GetInstance().GetFileTree())
                                                 : std::string());
    EXPECT_EQ(messages.texts[0], ui::LoadString(61251));
    EXPECT_NE(messages.texts[0], ui::LoadString(61248));
    EXPECT_FALSE(ui::LoadString(61251).isEmpty());
    EXPECT_EQ(app::CFileSelectController::GetInstance().GetFileTree(), nullptr);
    EXPECT_NE(sheet_->CurrentPage(), app::kPageFileSelect);
  }
}

TEST_F(PartitionRecoveryTest, ALaterStartRestoresTheFoundPartitions) {
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  std::vector<std::pair<uint64_t, uint64_t>> found;
  for (const auto& record : partitions.Partitions()) found.emplace_back(record->startSector, record->sectorCount);
  ASSERT_EQ(found.size(), 3u);

  Restart();
  auto& disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
  char title[app::kResultDescriptionSize] = {};
  ASSERT_TRUE(app::GetResultDescription(&disks, title));
  EXPECT_TRUE(std::string(title).starts_with("Results for \r\nDisk \"")) << title;
  RestoreFromPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions) << "the page the run had reached";
  std::vector<std::pair<uint64_t, uint64_t>> restored;
  for (const auto& record : partitions.Partitions()) {
    restored.emplace_back(record->startSector, record->sectorCount);
    EXPECT_NE(record->device, nullptr);
  }
  EXPECT_EQ(restored, found);
  EXPECT_EQ(Page4()->DeviceView()->GetItemCount(), 3);

  // The restored NTFS partition gives its file back byte for byte.
  const LostFile& lost = kLostFiles[2];
  Page4()->DeviceView()->SelectRow(RowOf(lost.start));
  auto* record = static_cast<FoundPartitionInfo*>(Page4()->DeviceView()->GetItemData(RowOf(lost.start)));
  HintAnswerer hint(true);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(FindByName(root, lost.name), nullptr) << TreeNames(root);
  EXPECT_TRUE(Written(RecoverAll(root, record->device.get(), "restored"), lost) == Pattern(lost.size, 3)) << "byte-exact";
}

TEST_F(PartitionRecoveryTest, ALaterStartRestoresTheFullScan) {
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  QTest::mouseClick(Page4()->FullScanBox(), Qt::LeftButton);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
  auto& scan = app::CLostRecoveryScanPartitionDeviceSelectController::GetInstance();
  auto candidatesOf = [&scan] {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (CSearchedPartitionInfo* c : scan.Partitions()) out.emplace_back(c->i64PartitionStartSector, c->GetSectorCount());
    return out;
  };
  const auto candidates = candidatesOf();
  ASSERT_FALSE(candidates.empty());

  // The later start runs in German: the restored page 8 is shown in it.
  Restart(ui::kGerman);
  RestoreFromPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
  EXPECT_EQ(candidatesOf(), candidates);
  auto* page8 = static_cast<app::CLostRecoveryScanPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostScan));
  const int checked = page8->PartitionList()->GetCheckedCount();
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 4);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_scan_page")));
  // Back of the restored page leads to page 4, linked as the run had it.
  EXPECT_EQ(scan.GetPrevious(), &CLostRecoveryPartitionDeviceSelectController::GetInstance());

  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(root, nullptr);
  IStorageDevice* disk = CLostRecoveryDiskDeviceSelectController::GetInstance().Selection()->device;
  const std::filesystem::path out = RecoverAll(root, disk, "fullscan");
  int recovered = 0;
  for (size_t i = 0; i < std::size(kLostFiles); ++i) {
    if (FindByName(root, kLostFiles[i].name) == nullptr) continue;
    EXPECT_TRUE(Written(out, kLostFiles[i]) == Pattern(kLostFiles[i].size, static_cast<unsigned>(i + 1)))
        << kLostFiles[i].name << " byte-exact";
    ++recovered;
  }
  EXPECT_GE(recovered, 1) << TreeNames(root);

  // The user removes the previous recovery: its row and its file go.
  Restart();
  ui::CDeviceSelectView* view = Page3()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 2);
  view->SelectRow(0);
  Page3()->OnCommand(app::CLostRecoveryDiskDeviceSelectController::kCmdRemoveImage);
  EXPECT_EQ(view->GetItemCount(), 1);
  char title[app::kResultDescriptionSize] = {};
  EXPECT_FALSE(app::GetResultDescription(&CLostRecoveryDiskDeviceSelectController::GetInstance(), title));
}

// A disk of the machine whose reads first pass `before`, where a test can hold them.
class HeldDisk : public CDiskDevice {
 public:
  HeldDisk(int driveNumber, std::function<void()> before) : CDiskDevice(driveNumber), before_(std::move(before)) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    before_();
    return CDiskDevice::ReadSectors(buffer, first, count);
  }

 private:
  std::function<void()> before_;
};

// A restore reads the disks to find the saved one again. Held in that read, Cancel returns to
// page 3 within a second; the restore left in the read keeps what it reads alive while the
// user lists the disks anew, restores nothing when the read returns, and a later restore
// brings the run back whole.
TEST_F(PartitionRecoveryTest, CancelOfARestoreHeldInADiskReadReturnsToPage3AtOnce) {
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  const size_t found = partitions.Partitions().size();
  ASSERT_EQ(found, 3u);

  testsupport::GatedDevice gate(std::make_unique<testsupport::MemoryDevice>(64));
  std::atomic<bool> hold{false};
  app::SetDeviceCollector([&](app::DeviceLists& lists, const std::function<bool()>&) {
    const int drives = static_cast<int>(platform::ListPhysicalDrives().size());
    for (int n = 0; n < drives; ++n) {
      auto disk = std::make_unique<HeldDisk>(n, [&] {
        std::vector<uint8_t> sector(512);
        if (hold.load()) gate.ReadSectors(sector.data(), 0, 1);
      });
      if (disk->IsOpen()) lists.disks.push_back(std::move(disk));
    }
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(lists.disks, lists.volumes);
  });
  struct CollectorReset {
    ~CollectorReset() { app::SetDeviceCollector({}); }
  } collectorReset;
  Restart();
  ui::CDeviceSelectView* view = Page3()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 2);
  view->SelectRow(0);

  hold.store(true);
  ScriptedMessages yes(ui::kIdYes);
  const bool acted = testsupport::WhileHeld<app::CBuildDirectoryDlg>(&gate, [&](app::CBuildDirectoryDlg* dialog) {
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
  }, [&] { sheet_->OnCommand(app::kCmdNext); }, testsupport::AfterAct::kKeepHeld);
  ASSERT_TRUE(acted) << "the restore's dialog was never seen held in the disk's read";
  EXPECT_TRUE(gate.Waiting()) << "Cancel answers without waiting for the held read";
  EXPECT_EQ(platform::LeftWorkersRunning(), 1u) << "the page came back while the read was still held";
  EXPECT_EQ(yes.texts, std::vector<QString>{ui::LoadString(340)}) << "only the question, no failure message";
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  EXPECT_EQ(testsupport::ShownDialog<app::CBuildDirectoryDlg>(), nullptr);

  // The user lists the disks anew while the left restore still reads the old ones.
  hold.store(false);
  ASSERT_TRUE(CLostRecoveryDiskDeviceSelectController::GetInstance().RefreshDeviceList());
  EXPECT_EQ(view->GetItemCount(), 2);
  gate.Release();
  EXPECT_TRUE(platform::WaitForLeftWorkers(std::chrono::seconds(5))) << "the left restore ends once its read does";
  QTest::qWait(50);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks) << "the read's return changes nothing";
  EXPECT_TRUE(partitions.Partitions().empty());
  EXPECT_EQ(CLostRecoveryDiskDeviceSelectController::GetInstance().Selection(), nullptr);

  RestoreFromPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  EXPECT_EQ(partitions.Partitions().size(), found);
  EXPECT_EQ(Page4()->DeviceView()->GetItemCount(), 3);
}

// Page 3's opened images: a refresh lists them again, Remove on the disk's row leaves every row,
// on an image's row it closes that image alone, and Back closes the others.
TEST_F(PartitionRecoveryTest, OpenedImagesStayOverARefreshAndGoWithRemoveOrBack) {
  GoToPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  auto& disks = CLostRecoveryDiskDeviceSelectController::GetInstance();
  ui::CDeviceSelectView* view = Page3()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 1);
  for (const char* name : {"first", "second"}) {
    auto device = std::make_unique<CImageFileDevice>(whole_.c_str());
    const uint64_t sectors = device->GetSectorCount();
    ASSERT_GT(sectors, 0u);
    ASSERT_NE(disks.AddImage(std::move(device), name, whole_, sectors, 255), nullptr);
  }
  ASSERT_EQ(view->GetItemCount(), 3);
  Page3()->OnCommand(app::CLostRecoveryDiskDeviceSelectController::kCmdRefresh);
  ASSERT_EQ(view->GetItemCount(), 3) << "the disk and the two images";
  EXPECT_EQ(disks.ImageCount(), 2);

  view->SelectRow(0);
  Page3()->OnCommand(app::CLostRecoveryDiskDeviceSelectController::kCmdRemoveImage);
  EXPECT_EQ(view->GetItemCount(), 3) << "a disk is not removed";
  EXPECT_EQ(disks.ImageCount(), 2);
  view->SelectRow(1);
  Page3()->OnCommand(app::CLostRecoveryDiskDeviceSelectController::kCmdRemoveImage);
  ASSERT_EQ(view->GetItemCount(), 2);
  EXPECT_EQ(disks.ImageCount(), 1);
  auto* left = static_cast<DiskDeviceEntry*>(view->GetItemData(1));
  ASSERT_NE(left, nullptr);
  EXPECT_STREQ(left->imageName, "second");

  sheet_->OnCommand(app::kCmdBack);
  EXPECT_NE(sheet_->CurrentPage(), app::kPageLostDisks);
  EXPECT_EQ(disks.ImageCount(), 0) << "Back closes the images";
  EXPECT_EQ(view->GetItemCount(), 0);
}

// A saved recovery packed on one machine is imported on page 3 of another (here: the same home
// folder without its state files) and restored from there.
TEST_F(PartitionRecoveryTest, AnImportedRecoveryStateIsOfferedAndRestored) {
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  frame_->CloseWithoutAsking();
  frame_.reset();
  const std::string package = *dir_ / "saved.rsf";
  ASSERT_TRUE(CRecoveryStatePackage(TRUE, nullptr).Pack(package.c_str()));
  app::WizardStatePaths paths;
  ASSERT_TRUE(app::InitWizardStatePaths(app::RecoveryMode::kPartition, &paths));
  std::filesystem::remove(paths.temporary);
  std::filesystem::remove(paths.last);

  UseDisk(disk_);
  GoToPage3();
  ASSERT_EQ(Page3()->DeviceView()->GetItemCount(), 1) << "nothing saved here yet";
  {
    ScriptedFileDialogs files(QString::fromStdString(package));
    ScriptedMessages messages;
    Page3()->OnCommand(app::CLostRecoveryDiskDeviceSelectController::kCmdImportState);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_TRUE(files.requests[0].filter.contains(QStringLiteral("*.rsf")));
    EXPECT_TRUE(messages.texts.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(paths.last));
  RestoreFromPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  EXPECT_EQ(Page4()->DeviceView()->GetItemCount(), 3);
}

// A state file is read as untrusted input: a saved partition whose window reaches past the disk
// (or wraps around) is dropped on restore, the others come back.
TEST_F(PartitionRecoveryTest, ARestoredPartitionPastTheDiskEndIsDropped) {
  SearchTheDisk();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  auto& partitions = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  IStorageDevice* disk = CLostRecoveryDiskDeviceSelectController::GetInstance().Selection()->device;
  ASSERT_EQ(partitions.Partitions().size(), 3u);
  auto record = partitions.Partitions().begin();
  (*record)->device = std::make_unique<CBasicPartitionDevice>(disk, 131072 - 10, 11);
  ++record;
  (*record)->device = std::make_unique<CBasicPartitionDevice>(disk, 100, UINT64_MAX - 50);
  ASSERT_TRUE(app::SaveWizardStateChain(&partitions, nullptr));

  Restart();
  RestoreFromPage3();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
  ASSERT_EQ(partitions.Partitions().size(), 1u);
  EXPECT_EQ(partitions.Partitions().front()->startSector, partitions.Partitions().front()->device->GetStartSector());
  EXPECT_EQ(Page4()->DeviceView()->GetItemCount(), 1);
}

// Holds the search on a gated disk, lets `act` work the shown dialog, then releases it.
void HoldSearch(testsupport::GatedDevice* gated, const std::function<void(CLostPartitionSearchingDialog*)>& act,
                FoundPartitionList& found, bool* cancelled) {
  const bool acted = testsupport::WhileHeld<CLostPartitionSearchingDialog>(
      gated, act, [&] { app::RunLostPartitionSearch(gated, 255, found, cancelled); });
  EXPECT_TRUE(acted) << "the dialog was never seen held";
  ui::AwaitLeftWork();  // a search left by Cancel reads `gated` until it sees the Cancel
}

TEST_F(PartitionRecoveryTest, CancelIsAskedWhileTheSearchIsHeldAndStopsItAtTheNextCandidate) {
  for (int answer : {ui::kIdNo, ui::kIdYes}) {
    SCOPED_TRACE(answer);
    // The reads of the partition table, read before the search, and of the first candidates
    // pass; the search then waits inside a read.
    testsupport::SlowDevice counted(std::make_unique<CImageFileDevice>(disk_.c_str()), std::chrono::milliseconds(0));
    BasicPartitionList table;
    AnalyzePartitionTable(&counted, table);
    testsupport::GatedDevice gated(std::make_unique<CImageFileDevice>(disk_.c_str()), counted.Reads() + 4);
    ScriptedMessages messages(answer);
    QString title;
    bool buttonOn = true;
    CLostPartitionSearchingDialog* seen = nullptr;
    uint64_t total = 0;
    FoundPartitionList found;
    bool cancelled = false;
    HoldSearch(&gated, [&](CLostPartitionSearchingDialog* dialog) {
      seen = dialog;
      QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
      title = dialog->windowTitle();
      buttonOn = dialog->CancelButton()->isEnabled();
      total = dialog->Total();
    }, found, &cancelled);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(messages.texts.size(), 1u) << "the question came while the worker was held";
    EXPECT_EQ(messages.texts[0], ui::LoadString(241));
    EXPECT_EQ(total, 131072u / 16065 + 131072u / 2048);
    if (answer == ui::kIdYes) {
      EXPECT_TRUE(cancelled);
      EXPECT_EQ(title, QStringLiteral("Cancelling..."));
      EXPECT_FALSE(buttonOn);
      EXPECT_LT(found.size(), 3u) << "stopped before the NTFS partition's candidate";
    } else {
      EXPECT_FALSE(cancelled);
      EXPECT_EQ(title, ui::LoadString(ui::kTemplateText + 222));
      EXPECT_TRUE(buttonOn);
      EXPECT_EQ(found.size(), 3u) << "the search went on to its end";
    }
    EXPECT_EQ(testsupport::ShownDialog<CLostPartitionSearchingDialog>(), nullptr);
  }
}

TEST(LostPartitionSearchingDialog, TimesAndTheBarFollowTheCounters) {
  ui::SetLanguage(ui::kEnglish);
  EXPECT_EQ(CLostPartitionSearchingDialog::FormatTime(0), QStringLiteral("00:00:00"));
  EXPECT_EQ(CLostPartitionSearchingDialog::FormatTime(3 * 3600 + 25 * 60 + 7), QStringLiteral("03:25:07"));
  const struct {
    uint64_t total, done;
    int64_t elapsedMs;
    const char* text;
  } kCases[] = {
      {100, 50, 4999, "Calculating..."},  // too early to tell
      {100, 0, 9000, "Calculating..."},   // nothing done yet
      {100, 50, 10000, "00:00:11"},       // 10 s left, one more to round up
      {1000, 1, 3600000, "999:00:01"},    // hours past two digits are shown whole
      {100, 100, 60000, "00:00:01"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CLostPartitionSearchingDialog::RemainingTextFor(c.total, c.done, c.elapsedMs), QString::fromUtf8(c.text))
        << c.total << " " << c.done << " " << c.elapsedMs;

  CLostPartitionSearchingDialog dialog;
  dialog.SetRange(0, 40);
  QApplication::processEvents();
  EXPECT_EQ(dialog.ProgressBar()->maximum(), 40) << "the range is the candidate count";
  // The first candidate starts the half second in which the bar stays still.
  for (int i = 0; i < 10; ++i) dialog.StepIt();
  dialog.Refresh(100);
  EXPECT_EQ(dialog.ProgressBar()->value(), 0);
  EXPECT_EQ(dialog.Done(), 10u);
  EXPECT_EQ(dialog.RemainingText(), QStringLiteral("Calculating..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(CLostPartitionSearchingDialog::kStepGateMs + 20));
  for (int i = 0; i < 10; ++i) dialog.StepIt();
  dialog.Refresh(10000);
  EXPECT_EQ(dialog.ProgressBar()->value(), 10);
  EXPECT_EQ(dialog.ElapsedText(), QStringLiteral("00:00:10"));
  EXPECT_EQ(dialog.RemainingText(), QStringLiteral("00:00:11"));  // 20 of 40 in 10 s
}

TEST_F(PartitionRecoveryTest, ScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    UseDisk(disk_);
    GoToPage3();
    Page3()->DeviceView()->SelectRow(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_disk_page")));
    {
      testsupport::GatedDevice gated(std::make_unique<CImageFileDevice>(disk_.c_str()), 40);
      FoundPartitionList found;
      HoldSearch(&gated, [](CLostPartitionSearchingDialog* dialog) {
        QTest::qWait(CLostPartitionSearchingDialog::kTimerMs + 50);
        EXPECT_TRUE(testsupport::SaveScreenshot(dialog, QStringLiteral("lost_partition_search")));
      }, found, nullptr);
    }
    sheet_->OnCommand(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    Page4()->DeviceView()->SelectRow(0);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_partition_page")));
    sheet_->OnCommand(app::kCmdBack);
  }
}

}  // namespace
