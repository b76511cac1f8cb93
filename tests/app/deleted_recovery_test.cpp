// The Deleted File Recovery volume page, headless: a real FAT16 partition of a disk image offered
// through VEMORANT_DISKS and VEMORANT_VOLUMES, listed, built and reduced to its deleted entries;
// and the copy of the deleted entries and the freeing of the derived tree on trees made here.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/deleted/delete_recovery_page.h"
#include "app/pages/file_select_page.h"
#include "app/shell/main_frame.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "filetree/file_filters.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "support/cut_cells.h"
#include "support/scoped_env.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/small_controls.h"
#include "ui/views/device_view.h"

namespace {

using app::CDeleteRecoveryPartitionDeviceSelectController;
using app::CFileSelectController;
using testsupport::ScriptedMessages;
using testsupport::SimpleFileProperties;

// ---------------------------------------------------------------------------------------------
// Trees made here

// Properties that count how many of them are alive, to see who frees what.
int g_liveProperties = 0;
class CountedProperties : public SimpleFileProperties {
 public:
  CountedProperties(std::string name, WORD attributes, WORD state)
      : SimpleFileProperties(std::move(name), 10, attributes, state) {
    ++g_liveProperties;
  }
  ~CountedProperties() override { --g_liveProperties; }
};

CFileNode* Add(CFileNode* parent, const std::string& name, WORD attributes = 0, WORD state = 0) {
  CFileNode* node = NewFileNode();
  node->SetProperties(new CountedProperties(name, attributes, state));
  parent->AddChild(node);
  return node;
}

std::vector<std::string> ChildNames(CFileNode* node) {
  std::vector<std::string> names;
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    names.push_back(c->GetProperties() != nullptr ? c->GetProperties()->GetName() : "?");
  return names;
}

CFileNode* Child(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetProperties() != nullptr && name == c->GetProperties()->GetName()) return c;
  return nullptr;
}

TEST(DeletedFilesTree, KeepsDeletedEntriesWithTheFoldersThatLeadToThemAndBorrowsTheirProperties) {
  constexpr WORD kDir = kFileAttributeDirectory, kDeleted = 1;
  CFileSystemNode* source = NewFileSystemNode();
  source->SetName("VOLUME");
  source->SetProperties(new CountedProperties("VOLUME", kDir, 0));
  source->SetClusterGeometry(100, 4);
  source->SetFileSystemType(FS_FAT16);
  // Source order a, b, c, d, e (AddChild prepends, so add them backwards).
  CFileNode* e = Add(source, "e.txt", 0, kDeleted);
  Add(source, "d-empty", kDir, kDeleted);                // an empty folder is never kept
  CFileNode* live = Add(source, "c-live");               // a live folder with only live files
  Add(live, "live.txt");
  CFileNode* docs = Add(source, "b-docs", kDir);         // a live folder holding a deleted file
  Add(docs, "kept.txt");
  CFileNode* gone = Add(docs, "gone.doc", 0, kDeleted);
  Add(source, "a.txt");                                  // live
  // A chain far deeper than a thread's stack would take by recursion, a deleted file at its end.
  CFileNode* deep = Add(source, "deep", kDir);
  for (int i = 0; i < 200000; ++i) deep = Add(deep, "d", kDir);
  Add(deep, "bottom.bin", 0, kDeleted);
  const int sourceProperties = g_liveProperties;

  CFileSystemNode* root = app::MakeDeletedFilesTree(source);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(ChildNames(root), std::vector<std::string>{"VOLUME"}) << "the folder takes the volume's name";
  auto* folder = static_cast<CFileSystemNode*>(root->GetFirstChild());
  ASSERT_TRUE(folder->IsFileSystemNode());
  EXPECT_STREQ(folder->GetName(), "VOLUME");
  uint64_t base = 0;
  int spc = 0;
  ASSERT_TRUE(folder->GetClusterGeometry(&base, &spc));
  EXPECT_EQ(base, 100u);
  EXPECT_EQ(spc, 4);
  EXPECT_EQ(folder->GetFileSystemType(), FS_FAT16);
  EXPECT_EQ(root->GetFileSystemType(), FS_FAT16);
  // Kept entries come in the reverse of the source order; the rest is left out.
  EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"e.txt", "b-docs", "deep"}));
  CFileNode* copiedDocs = Child(folder, "b-docs");
  EXPECT_EQ(ChildNames(copiedDocs), std::vector<std::string>{"gone.doc"});
  EXPECT_EQ(copiedDocs->GetProperties(), docs->GetProperties()) << "the copy shares the source's properties";
  EXPECT_EQ(Child(copiedDocs, "gone.doc")->GetProperties(), gone->GetProperties());
  EXPECT_EQ(Child(folder, "e.txt")->GetProperties(), e->GetProperties());
  CFileNode* walk = Child(folder, "deep");
  int depth = 0;
  while (walk->GetFirstChild() != nullptr) walk = walk->GetFirstChild(), ++depth;
  EXPECT_EQ(depth, 200001);
  EXPECT_STREQ(walk->GetProperties()->GetName(), "bottom.bin");
  FileTreeStatistics stats{};
  ASSERT_TRUE(root->GetStatistics(&stats));
  EXPECT_EQ(stats.dwFiles, 3u);

  // The derived tree frees only what is its own; the source keeps every property it had.
  DeleteFileTree(root);
  EXPECT_EQ(g_liveProperties, sourceProperties);
  EXPECT_STREQ(gone->GetProperties()->GetName(), "gone.doc");
  DeleteFileTree(source);
  EXPECT_EQ(g_liveProperties, 0);
}

TEST(DeletedFilesTree, AVolumeWithoutDeletedFilesGivesAnEmptyFolder) {
  CFileSystemNode* source = NewFileSystemNode();
  source->SetProperties(new CountedProperties("V", kFileAttributeDirectory, 0));
  Add(source, "live.txt");
  CFileSystemNode* root = app::MakeDeletedFilesTree(source);
  ASSERT_NE(root->GetFirstChild(), nullptr);
  EXPECT_EQ(root->GetFirstChild()->GetFirstChild(), nullptr);
  DeleteFileTree(root);
  DeleteFileTree(source);
  EXPECT_EQ(g_liveProperties, 0);
}

TEST(DeletedFilesTree, TheFileSystemIsGuessedFromTheEndOfATitle) {
  const struct {
    const char* text;
    int previous, code;
  } kCases[] = {{"DATA (C:\\ FAT16)", FS_NONE, FS_FAT16}, {"x (FAT12)", FS_NONE, FS_FAT12},
                {"x (FAT32)", FS_NONE, FS_FAT32},        {"x (NTFS)", FS_NONE, FS_NTFS},
                {"x (EXT2)", FS_FAT32, FS_FAT32},        {"ab", FS_NTFS, FS_NTFS}};
  for (const auto& c : kCases) EXPECT_EQ(app::GuessFileSystemCode(c.text, c.previous), c.code) << c.text;
}

// ---------------------------------------------------------------------------------------------
// The page in the wizard, over a disk image

bool Sh(const std::string& command) { return fattest::Run(command); }

// Closes the "Complete Recovery" hint when it shows, ticking its box when `tick`.
class HintAnswerer {
 public:
  explicit HintAnswerer(bool tick) {
    QObject::connect(&timer_, &QTimer::timeout, [this, tick] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* hint = dynamic_cast<ui::CHasCheckboxPromptDlg*>(w);
        if (hint == nullptr || !hint->isVisible()) continue;
        ++shown;
        if (shot) shot(hint);
        hint->CheckBox()->setChecked(tick);
        hint->accept();
      }
    });
    timer_.start(5);
  }
  int shown = 0;
  std::function<void(QWidget*)> shot;

 private:
  QTimer timer_;
};

class DeletedRecoveryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    // A FAT16 partition at sector 2048 of an MBR disk, with a live and a deleted file.
    ASSERT_TRUE(fat_.Make(16, 8192, "-s 1"));
    ASSERT_TRUE(fat_.AddFile("::/KEEP.TXT", 3000));
    ASSERT_TRUE(fat_.AddFile("::/GONE.TXT", 5000));
    ASSERT_TRUE(fat_.Delete("::/GONE.TXT"));
    disk_ = dir_ / "disk.img";
    ASSERT_TRUE(Sh("truncate -s 12M " + fattest::Quote(disk_)));
    ASSERT_TRUE(Sh("echo '2048,16384,6' | sfdisk -q " + fattest::Quote(disk_)));
    ASSERT_TRUE(Sh("dd if=" + fattest::Quote(fat_.path()) + " of=" + fattest::Quote(disk_) +
                   " bs=512 seek=2048 conv=notrunc status=none"));
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk_);
    volumes_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_VOLUMES", "C=" + disk_ + "@1048576");
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->resize(760, 496);
    frame_->show();
    sheet_ = frame_->Sheet();
  }
  void TearDown() override {
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    ui::SetLanguage(ui::kEnglish);
    CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(true);
  }
  app::CDevicePage* Page() const {
    return static_cast<app::CDevicePage*>(sheet_->Page(app::kPageDeletedVolumes));
  }
  // Mode 0 and the file-type page lead to page 1.
  void GoToPage1() {
    auto& controller = CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
    controller.SetPrevious(app::ControllerOfPage(app::kPageFileTypes));
    controller.Show();
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  fattest::FatImage fat_;
  std::string disk_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_F(DeletedRecoveryPageTest, ListsTheVolumeAndNextShowsItsDeletedFiles) {
  GoToPage1();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
  ui::CDeviceSelectView* view = Page()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 1);
  auto* entry = static_cast<VolumeDeviceInfo*>(view->GetItemData(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->driveLetter, 'C');
  EXPECT_EQ(entry->fileSystemType, FS_FAT16);
  EXPECT_TRUE(view->IsRowEnabled(0)) << "every listed disk opened";

  // Next without a row asks for one and stays.
  {
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(143));
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
  }

  // Twice through: the hint shows until its box was ticked once.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    view->SelectRow(0);
    HintAnswerer hint(round == 1);
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_EQ(hint.shown, round <= 1 ? 1 : 0);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetProperties()->GetName(), "Root");
    CFileNode* folder = root->GetFirstChild();
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> names = ChildNames(folder);
    ASSERT_EQ(names.size(), 1u) << "only the deleted file";
    EXPECT_EQ(names[0].substr(1), "ONE.TXT");
    EXPECT_EQ(folder->GetFirstChild()->GetProperties()->GetSize(), 5000u);
    EXPECT_NE(CDeleteRecoveryPartitionDeviceSelectController::GetInstance().GetSourceTree(), nullptr);
    const app::WizardSelection selection =
        sheet_->Page(app::kPageFileSelect)->GetController()->GetPrevious()->GetSelection();
    EXPECT_EQ(selection, app::WizardSelection(entry));
    // Back (once the user confirms) frees the derived tree, then page 1 frees the volume's tree
    // and lists again.
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    EXPECT_EQ(CFileSelectController::GetInstance().GetFileTree(), nullptr);
    EXPECT_EQ(CDeleteRecoveryPartitionDeviceSelectController::GetInstance().GetSourceTree(), nullptr);
    ASSERT_EQ(view->GetItemCount(), 1);
    entry = static_cast<VolumeDeviceInfo*>(view->GetItemData(0));
  }
}

TEST_F(DeletedRecoveryPageTest, AVolumeWithoutABuilderSaysSoAndStays) {
  GoToPage1();
  ui::CDeviceSelectView* view = Page()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 1);
  static_cast<VolumeDeviceInfo*>(view->GetItemData(0))->fileSystemType = FS_RAW;
  view->SelectRow(0);
  ScriptedMessages messages;
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(61249));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
}

TEST_F(DeletedRecoveryPageTest, DisksThatCannotBeOpenedOrReadAreGreyedRowsWithTheReasonAndLogged) {
  // Beside the good disk: one that is gone, a folder, and one whose first sector fails to read
  // as a failing disk's does.
  const std::string missing = dir_ / "gone.img";
  const std::string folder = dir_ / "folder";
  const std::string failing = dir_ / "failing.img";
  ASSERT_TRUE(Sh("mkdir -p " + fattest::Quote(folder) + " && cp " + fattest::Quote(disk_) + " " + fattest::Quote(failing)));
  ASSERT_TRUE(platform::SetReadFaults(failing, {{0, 512}}));
  struct Case {
    std::string path;
    unsigned reason;  // the row's first line
    unsigned next;  // its second, what to do (0: none)
    const char* errorText;  // what the log says
  };
  std::vector<Case> cases = {
      {missing, 113015, 0, "No such file or directory"},
      {folder, 113017, 0, "Is a directory"},
      {failing, 113018, 501012, "Input/output error"},
  };
  // Only a user without the rights is sent to get them (root refused is sent to ask).
  const std::string locked = dir_ / "locked.img";
  ASSERT_TRUE(Sh("truncate -s 1M " + fattest::Quote(locked) + " && chmod 000 " + fattest::Quote(locked)));
  const bool root = ::geteuid() == 0;
  if (!root) cases.push_back({locked, 113016, 113014, "Permission denied"});
  std::string disks = disk_;
  for (const Case& c : cases) disks += ":" + c.path;
  testsupport::ScopedEnv listed("VEMORANT_DISKS", disks);
  const std::string log = dir_ / "disks.log";
  ASSERT_TRUE(InitLog(log.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  GoToPage1();
  CloseLog();
  platform::ClearReadFaults();
  ui::CDeviceSelectView* view = Page()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 1 + static_cast<int>(cases.size())) << "the good disk's volume, then one row a disk";
  EXPECT_TRUE(view->IsRowEnabled(0));
  const auto& controller = CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
  EXPECT_EQ(controller.InaccessibleDiskCount(), static_cast<int>(cases.size()));
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    const int row = 1 + static_cast<int>(i);
    EXPECT_FALSE(view->IsRowEnabled(row)) << "greyed";
    EXPECT_EQ(view->GetItemData(row), nullptr);
    EXPECT_EQ(view->model()->index(row, 0).data().toString(), QString::fromStdString(cases[i].path));
    QString said = ui::LoadString(cases[i].reason).arg(QString::fromStdString(cases[i].path));
    if (cases[i].next != 0) said += "\n" + ui::LoadString(cases[i].next);
    EXPECT_EQ(view->model()->index(row, 2).data().toString(), said);
    EXPECT_NE(logged.find(cases[i].path + " could not be opened or read: " + cases[i].errorText), std::string::npos)
        << logged;
  }
}

TEST_F(DeletedRecoveryPageTest, ScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    frame_->CloseWithoutAsking();
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->resize(760, 496);
    frame_->show();
    sheet_ = frame_->Sheet();
    GoToPage1();
    // Two images whose long names differ only at their ends must not read the same.
    auto& controller = CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
    if (controller.ImageCount() == 0) {  // the images outlive the frame of the first language
      for (const char* name : {"Backup of the family photos from the old laptop, March.kdi",
                               "Backup of the family photos from the old laptop, April.kdi"})
        controller.AddImage(std::make_unique<CImageFileDevice>(disk_.c_str()), name, disk_, 40000);
    }
    Page()->DeviceView()->SelectRow(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("deleted_volume_page")));
    EXPECT_EQ(testsupport::CutCells(*Page()->DeviceView()), std::vector<std::string>{});
    HintAnswerer hint(false);
    hint.shot = [](QWidget* w) { testsupport::SaveScreenshot(w, QStringLiteral("deleted_complete_recovery_hint")); };
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_EQ(hint.shown, 1);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << (messages.texts.empty() ? "" : messages.texts[0].toStdString());
    sheet_->OnCommand(app::kCmdBack);
  }
}

}  // namespace
