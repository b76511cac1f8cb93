// What the volume page of Deleted File Recovery calls each kind of Ext volume, and what choosing
// one says when it cannot be read there, in both languages. The volumes are made by the tools,
// each a partition of one disk image offered as the machine's disk: a volume is named by what it
// was made as (Ext4 "EXT4", Ext3 with its journal on another device "EXT3"), and a refusal names
// what is not read instead of sending the user to a road that does not read it either.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "ext2/ext2_fixture.h"
#include "fat/fat_images.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
bool Sh(const std::string& command, std::string* output = nullptr) { return fattest::Run(command, output); }

constexpr uint64_t kVolumeSectors = 16384;  // 8 MiB each

// One volume of the table: how it is made, the name its row gives its type, and what Next says
// (nothing when its files are shown; `text` with `arg` when it is refused).
struct Row {
  const char* what;
  std::string make;  // a command with %IMG% for the volume image
  const char* sfdiskType;
  const char* typeName;
  unsigned text = 0;
  QString arg = {};
};

class VolumeTypeNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
  }
  void TearDown() override {
    CloseFrame();
    ui::SetLanguage(ui::kEnglish);
  }
  void CloseFrame() {
    if (!frame_) return;
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  }

  // Makes every row's volume, lays them one after another on an MBR disk, letters them from C
  // on, and offers the disk. Empty, or what failed.
  std::string OfferDisk(const std::vector<Row>& rows) {
    const std::string disk = dir_ / "disk.img";
    std::string table, letters;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string image = dir_ / ("volume" + std::to_string(i) + ".img");
      std::string make = rows[i].make;
      for (size_t at; (at = make.find("%IMG%")) != std::string::npos;) make.replace(at, 5, Quote(image));
      if (!Sh("rm -f " + Quote(image) + " && " + make)) return std::string("making ") + rows[i].what;
      const uint64_t start = 2048 + i * kVolumeSectors;
      table += std::to_string(start) + "," + std::to_string(kVolumeSectors) + "," + rows[i].sfdiskType + "\n";
      if (!Sh("truncate -s " + std::to_string((2048 + (i + 1) * kVolumeSectors) * 512) + " " + Quote(disk)) ||
          !Sh("dd if=" + Quote(image) + " of=" + Quote(disk) + " bs=512 seek=" + std::to_string(start) +
               " conv=notrunc status=none"))
        return std::string("placing ") + rows[i].what;
      letters += std::string(letters.empty() ? "" : ":") + static_cast<char>('C' + i) + "=" + disk + "@" +
                 std::to_string(start * 512) + "+" + std::to_string(kVolumeSectors * 512);
    }
    if (!Sh("printf " + Quote(table) + " | sfdisk -q " + Quote(disk))) return "the partition table";
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk);
    volumes_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_VOLUMES", letters);
    return {};
  }

  // In each language: every row's caption names its type, and Next on it shows its files or
  // says `text` and stays. `shot` names the page's and the refusals' pictures.
  void ExpectRows(const std::vector<Row>& rows, const QString& shot) {
    testsupport::HintCloser hints;
    for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
      ui::SetLanguage(language);
      for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.what) + (language == ui::kGerman ? ", Deutsch" : ", English"));
        CloseFrame();
        frame_ = walktest::OpenMainWindow();
        app::CWizardSheet* sheet = frame_->Sheet();
        walktest::StartMode(sheet, walktest::kModeDeleted);
        ASSERT_EQ(sheet->CurrentPage(), app::kPageDeletedVolumes);
        ui::CDeviceSelectView* view = static_cast<app::CDeviceSelectPage*>(sheet->Page(app::kPageDeletedVolumes))->DeviceView();
        ASSERT_EQ(view->GetItemCount(), static_cast<int>(rows.size()));
        const QString caption = view->model()->index(static_cast<int>(i), 0).data().toString();
        EXPECT_TRUE(caption.startsWith(QChar::fromLatin1(static_cast<char>('C' + i))) &&
                    caption.endsWith(QStringLiteral("(%1)").arg(QString::fromLatin1(row.typeName))))
            << caption.toStdString();
        if (i == 0 && !shot.isEmpty()) {
          EXPECT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
          QApplication::processEvents();
          EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), shot + QStringLiteral("_volumes")));
        }
        view->SelectRow(static_cast<int>(i));
        testsupport::MessageBoxCloser boxes(row.text != 0 && !shot.isEmpty()
                                                ? shot + QStringLiteral("_") + QString::number(i)
                                                : QString());
        walktest::Click(sheet, app::kCmdNext);
        if (row.text == 0) {
          EXPECT_EQ(sheet->CurrentPage(), app::kPageFileSelect) << "its files are shown";
          continue;
        }
        EXPECT_EQ(sheet->CurrentPage(), app::kPageDeletedVolumes) << "no tree, no file page";
        ASSERT_EQ(boxes.texts.size(), 1u) << "said once";
        const QString expected = row.arg.isEmpty() ? ui::LoadString(row.text) : ui::LoadString(row.text).arg(row.arg);
        EXPECT_EQ(boxes.texts[0].toStdString(), expected.toStdString());
        EXPECT_FALSE(boxes.texts[0].contains(ui::LoadString(ui::kStrNoFilesTryComplete)))
            << "not sent to a road that does not read it";
      }
    }
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
};

TEST_F(VolumeTypeNamesTest, EachExtVolumeIsNamedAndRefusedInItsOwnWordsInBothLanguages) {
  constexpr unsigned kFeaturesNotRead = 110532;  // what is not read, and the way on
  const std::vector<Row> rows = {
      {"Ext2", "mke2fs -q -F -t ext2 -b 1024 %IMG% 8M", "83", "EXT2"},
      {"Ext3", "mke2fs -q -F -t ext3 -b 1024 %IMG% 8M", "83", "EXT3"},
      {"Ext4", "mke2fs -q -F -t ext4 -b 1024 %IMG% 8M", "83", "EXT4", kFeaturesNotRead, QStringLiteral("extents, 64bit")},
      {"Ext4 without 64-bit numbers", "mke2fs -q -F -t ext4 -b 1024 -O ^64bit %IMG% 8M", "83", "EXT4", kFeaturesNotRead,
       QStringLiteral("extents")},
  };
  const std::string failed = OfferDisk(rows);
  ASSERT_TRUE(failed.empty()) << failed;
  ExpectRows(rows, QStringLiteral("deleted_volume_type_names"));
}

// An Ext3 volume whose journal mke2fs put on a device of its own: named "EXT3" as the one with
// its journal inside, and read. mke2fs takes only a block device for the journal, so this needs
// a loop device.
TEST_F(VolumeTypeNamesTest, AnExt3VolumeWithItsJournalOnAnotherDeviceIsNamedExt3) {
  const std::string journal = dir_ / "journal.img";
  ASSERT_TRUE(Sh("truncate -s 4M " + Quote(journal) + " && mke2fs -q -F -b 1024 -O journal_dev " + Quote(journal)));
  std::string loop;
  if (!Sh("losetup -f --show " + Quote(journal), &loop) || loop.empty())
    GTEST_SKIP() << "no loop device to hold the journal";
  loop.erase(loop.find_last_not_of(" \n") + 1);
  struct Detach {
    std::string device;
    ~Detach() { Sh("losetup -d " + Quote(device)); }
  } detach{loop};
  const std::vector<Row> rows = {
      {"Ext3 with its journal elsewhere", "mke2fs -q -F -t ext3 -b 1024 -J device=" + loop + " %IMG% 8M", "83", "EXT3"},
  };
  const std::string failed = OfferDisk(rows);
  ASSERT_TRUE(failed.empty()) << failed;
  ExpectRows(rows, {});
}

}  // namespace
