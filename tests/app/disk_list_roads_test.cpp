// The three roads list one set of disks: Deleted File Recovery, Complete Recovery and Partition
// Recovery show the same disks in the same order, the same letters for the same volumes, and a
// disk that cannot be opened (refused to the user) or read (a dead disk) stays in every list,
// greyed, with why and what to do. The letters come from one look at the machine's disks: a
// disk coming during the listing moves none of them.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/device_enumeration.h"
#include "app/common/device_page.h"
#include "app/shell/main_frame.h"
#include "app/wizard/wizard.h"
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

struct Row {
  QString caption;
  QString info;
  bool enabled;
  bool operator==(const Row&) const = default;
};

std::vector<Row> RowsOf(ui::CDeviceSelectView* view) {
  std::vector<Row> rows;
  for (int row = 0; row < view->GetItemCount(); ++row)
    rows.push_back({view->model()->index(row, 0).data().toString(), view->model()->index(row, 2).data().toString(),
                    view->IsRowEnabled(row)});
  return rows;
}

std::string Describe(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows)
    text += "\n  [" + std::string(row.enabled ? "" : "greyed ") + row.caption.toStdString() + " | " +
            row.info.toStdString() + "]";
  return text;
}

struct Road {
  const char* name;
  int mode;
  int page;
  const char* shot;
};
const Road kRoads[] = {
    {"Deleted File Recovery", walktest::kModeDeleted, app::kPageDeletedVolumes, "disk_list_deleted"},
    {"Complete Recovery", walktest::kModeComplete, app::kPageCompleteSources, "disk_list_complete"},
    {"Partition Recovery", walktest::kModePartition, app::kPageLostDisks, "disk_list_partition"},
};

// While it lives, the process acts as an ordinary user (effective uid and gid "nobody"): the
// kernel refuses it what such a user may not open, as on any desktop.
class AsOrdinaryUser {
 public:
  static constexpr uid_t kNobody = 65534;
  AsOrdinaryUser() {
    gidOk_ = ::setresgid(static_cast<gid_t>(-1), kNobody, static_cast<gid_t>(-1)) == 0;
    uidOk_ = ::setresuid(static_cast<uid_t>(-1), kNobody, static_cast<uid_t>(-1)) == 0;
  }
  ~AsOrdinaryUser() {
    if (uidOk_) {
      EXPECT_EQ(::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)), 0);
    }
    if (gidOk_) {
      EXPECT_EQ(::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)), 0);
    }
  }
  bool Acting() const { return uidOk_ && gidOk_ && ::geteuid() == kNobody; }

 private:
  bool gidOk_ = false, uidOk_ = false;
};

// A healthy disk image with two FAT16 partitions. Written by sfdisk and mkfs.fat.
bool MakeHealthyDisk(const std::string& dir, const std::string& disk) {
  fattest::FatImage fat;
  return fat.Make(16, 16 * 1024) && fat.Label("HEALTHY") &&
         fattest::Run("truncate -s 40M " + Quote(disk) + " && printf '2048,32768,6\\n36864,32768,6\\n' | sfdisk -q " +
                      Quote(disk)) &&
         fattest::Run("dd if=" + Quote(fat.path()) + " of=" + Quote(disk) + " bs=512 seek=2048 conv=notrunc status=none") &&
         fattest::Run("dd if=" + Quote(fat.path()) + " of=" + Quote(disk) +
                      " bs=512 seek=36864 conv=notrunc status=none") &&
         !dir.empty();
}

// The healthy disk, offered alone.
class DiskListLetters : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallInterfacePump();
    app::ResetWizardRun();
    healthy_ = dir_ / "healthy.img";
    ASSERT_TRUE(MakeHealthyDisk(dir_.path().string(), healthy_));
  }
  void TearDown() override {
    app::SetDeviceCollector({});
    app::ResetWizardRun();
    ui::SetLanguage(ui::kEnglish);
  }

  testsupport::TempDir dir_;
  testsupport::ScopedHome home_;
  std::string healthy_;
  testsupport::ScopedEnv disks_{"VEMORANT_DISKS", std::nullopt};
  testsupport::ScopedEnv volumes_{"VEMORANT_VOLUMES", std::nullopt};
};

// Beside the healthy disk: a disk refused to an ordinary user, and a dead one.
class DiskListRoads : public DiskListLetters {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: for the dead disk's loop device and to act as an ordinary user";
    ASSERT_NO_FATAL_FAILURE(DiskListLetters::SetUp());
    // An ordinary user reaches the healthy disk's image, the home folder and the dead disk.
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(home_.path().c_str(), 0777);
    ::chmod(healthy_.c_str(), 0644);
    // The refused disk: a disk image only its owner, root, may read.
    refused_ = dir_ / "refused.img";
    ASSERT_TRUE(fattest::Run("cp " + Quote(healthy_) + " " + Quote(refused_)));
    ::chmod(refused_.c_str(), 0600);
    // The dead disk: a real block device whose every read fails.
    const std::string deadImage = dir_ / "dead.img";
    ASSERT_TRUE(fattest::Run("cp " + Quote(healthy_) + " " + Quote(deadImage)));
    if (const std::string why = dead_.Start(deadImage, VEMORANT_FAILING_DISK_SERVER); !why.empty()) GTEST_SKIP() << why;
    dead_.Control("die 0");
    struct stat st {};
    ASSERT_EQ(::stat(dead_.Path().c_str(), &st), 0);
    deadMode_ = st.st_mode & 07777;
    ::chmod(dead_.Path().c_str(), deadMode_ | S_IROTH);
    ::setenv("VEMORANT_DISKS", (refused_ + ":" + dead_.Path() + ":" + healthy_).c_str(), 1);
  }
  void TearDown() override {
    if (deadMode_ != 0) ::chmod(dead_.Path().c_str(), deadMode_);
    DiskListLetters::TearDown();
  }

  testsupport::FailingBlockDevice dead_;
  std::string refused_;
  mode_t deadMode_ = 0;
};

TEST_F(DiskListRoads, EveryRoadListsTheSameDisksAndLettersAndSaysWhyADiskCannotBeRead) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    SCOPED_TRACE(language == ui::kEnglish ? "English" : "Deutsch");
    ui::SetLanguage(language);
    std::unique_ptr<app::CMainFrame> frame = walktest::OpenMainWindow();
    app::CWizardSheet* sheet = frame->Sheet();
    // Greyed rows and volume captions of each road.
    std::vector<std::vector<Row>> greyed, lettered;
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      {
        AsOrdinaryUser user;
        ASSERT_TRUE(user.Acting()) << "could not act as an ordinary user";
        walktest::StartMode(sheet, road.mode);
      }
      ASSERT_EQ(sheet->CurrentPage(), road.page);
      auto* view = static_cast<app::CDeviceSelectPage*>(sheet->Page(road.page))->DeviceView();
      const std::vector<Row> rows = RowsOf(view);
      std::vector<Row> grey, lit;
      for (const Row& row : rows) (row.enabled ? lit : grey).push_back(row);
      // The unreadable disks come first, as their drive numbers do, each greyed with the reason
      // and what to do: the refused one as Deleted File Recovery says it, the dead one to check.
      const std::vector<Row> expected = {
          {QString::fromStdString(refused_),
           ui::LoadString(113016).arg(QString::fromStdString(refused_)) + "\n" + ui::LoadString(113014), false},
          {QString::fromStdString(dead_.Path()),
           ui::LoadString(113018).arg(QString::fromStdString(dead_.Path())) + "\n" + ui::LoadString(501012), false},
      };
      EXPECT_EQ(grey, expected) << "rows:" << Describe(rows);
      ASSERT_GE(rows.size(), 2u);
      EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 2), expected) << "in drive order:" << Describe(rows);
      greyed.push_back(grey);
      lettered.push_back(lit);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
      EXPECT_TRUE(testsupport::SaveScreenshot(frame.get(), QString::fromLatin1(road.shot)));
      // And the rows below the greyed ones.
      view->scrollToBottom();
      EXPECT_TRUE(testsupport::SaveScreenshot(frame.get(), QString::fromLatin1(road.shot) + QStringLiteral("_end")));
      testsupport::ScriptedMessages yes(ui::kIdYes);
      walktest::Click(sheet, app::kCmdHome);
      ASSERT_EQ(sheet->CurrentPage(), app::kPageMode);
    }
    // The volume rows of the two volume roads, and the healthy disk's volumes on the disk road.
    const QStringList volumes = {QStringLiteral("C : HEALTHY  (FAT16)"), QStringLiteral("D : HEALTHY  (FAT16)")};
    for (size_t road = 0; road < 2; ++road) {
      QStringList captions;
      for (const Row& row : lettered[road]) captions << row.caption;
      EXPECT_EQ(captions.join(" | ").toStdString(), volumes.join(" | ").toStdString())
          << kRoads[road].name << Describe(lettered[road]);
    }
    ASSERT_EQ(lettered[2].size(), 1u) << Describe(lettered[2]);
    EXPECT_EQ(lettered[2][0].info.split('\n').join(" | ").toStdString(), volumes.join(" | ").toStdString())
        << Describe(lettered[2]);
    frame->CloseWithoutAsking();
    frame.reset();
    app::ResetWizardRun();
  }
}

// Letters come from one look at the disks: a disk that comes during the listing, between the
// disks being numbered and their volumes being lettered, moves no letter, on any road.
TEST_F(DiskListLetters, ADiskComingDuringTheListingMovesNoLetter) {
  testsupport::ScopedEnv only("VEMORANT_DISKS", healthy_);
  // The machine's table letters both partitions.
  testsupport::ScopedEnv table("VEMORANT_VOLUMES", "C=" + healthy_ + "@1048576:D=" + healthy_ + "@18874368");
  const std::string newcomer = dir_ / "newcomer.img";
  ASSERT_TRUE(fattest::Run("truncate -s 1M " + Quote(newcomer)));
  app::SetDeviceCollector([&](app::DeviceLists& lists, const std::function<bool()>&) {
    CCollectDiskDevice().CollectDiskDevice(lists.disks);
    // Another program's disk comes: it is drive 0 from now on.
    testsupport::ScopedEnv came("VEMORANT_DISKS", newcomer + ":" + healthy_);
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(lists.disks, lists.volumes);
  });
  std::unique_ptr<app::CMainFrame> frame = walktest::OpenMainWindow();
  app::CWizardSheet* sheet = frame->Sheet();
  const QStringList volumes = {QStringLiteral("C : HEALTHY  (FAT16)"), QStringLiteral("D : HEALTHY  (FAT16)")};
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    walktest::StartMode(sheet, road.mode);
    ASSERT_EQ(sheet->CurrentPage(), road.page);
    const std::vector<Row> rows = RowsOf(static_cast<app::CDeviceSelectPage*>(sheet->Page(road.page))->DeviceView());
    QStringList said;
    for (const Row& row : rows) said << (road.mode == walktest::kModePartition ? row.info.split('\n') : QStringList{row.caption});
    EXPECT_EQ(said.join(" | ").toStdString(), volumes.join(" | ").toStdString()) << Describe(rows);
    testsupport::ScriptedMessages yes(ui::kIdYes);
    walktest::Click(sheet, app::kCmdHome);
  }
  frame->CloseWithoutAsking();
}

}  // namespace
