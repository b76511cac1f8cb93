// A whole Deleted File Recovery through the interface, headless: a FAT, NTFS or Ext2 volume made
// by the real tools inside a disk image offered through VEMORANT_DISKS and VEMORANT_VOLUMES;
// mode, file types, volume, the tree of deleted files, every one ticked, a destination folder,
// recovery, the result page; every recovered file must hold the bytes the fixture wrote. Also
// the messages of the file-selection and destination pages along the way, and screenshots of
// pages 9, 6 and 5 in both languages.
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/pages/save_file_page.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "ext2/ext2_fixture.h"
#include "fat/fat_images.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "support/offered_disk.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/hyperlink.h"
#include "ui/views/device_view.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"

#ifndef VEMORANT_NTFS_FIXTURE
#define VEMORANT_NTFS_FIXTURE ""
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::ScriptedFileDialogs;
using testsupport::ScriptedMessages;

bool Sh(const std::string& command) { return fattest::Run(command); }
std::string Q(const std::string& s) { return fattest::Quote(s); }

Bytes ReadFile(const fs::path& path) { return ext2test::ReadWhole(path.string()); }

// The content FatImage::AddFile writes.
Bytes FatContent(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return b;
}

// Every regular file below `folder` with its bytes.
std::map<std::string, Bytes> FilesBelow(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = ReadFile(it->path());
  return files;
}

enum class Kind { kFat, kNtfs, kExt2 };

class DeletedEndToEndTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(false);
  }
  void TearDown() override {
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    // The controllers live as long as the program: the next test starts without this tree.
    app::CFileSelectController::GetInstance().Reset();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().Reset();
    app::SetDestinationLookups({});
    ui::SetLanguage(ui::kEnglish);
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(true);
  }

  // The file system of `kind` with two deleted files and a live one; `expected_` gets the
  // deleted files' bytes as the tools wrote them.
  bool MakeVolume(Kind kind, std::string* why) {
    const std::string image = dir_ / "volume.img";
    if (kind == Kind::kFat) {
      if (!fat_.Make(16, 8192, "-s 1") || !fat_.AddFile("::/KEEP.TXT", 3000) || !fat_.AddFile("::/GONE.TXT", 5000) ||
          !fat_.AddFile("::/LARGE.BIN", 70000) || !fat_.Delete("::/GONE.TXT") || !fat_.Delete("::/LARGE.BIN")) {
        *why = "mkfs.fat or mtools failed";
        return false;
      }
      expected_ = {FatContent(5000), FatContent(70000)};
      partitionType_ = "6";
      return Sh("cp " + Q(fat_.path()) + " " + Q(image));
    }
    if (kind == Kind::kExt2) {
      const fs::path staging = dir_.path() / "staging";
      ext2test::Stage(staging, "keep.txt", ext2test::Pattern(3000, 1));
      ext2test::Stage(staging, "docs/gone.txt", ext2test::Pattern(7777, 2));
      ext2test::Stage(staging, "large.bin", ext2test::Pattern(300000, 3));
      if (!ext2test::MakeImage(image, "-t ext2 -b 1024", staging, "8M") ||
          !ext2test::Debugfs(image, "rm docs/gone.txt") || !ext2test::Debugfs(image, "rm large.bin")) {
        *why = "mke2fs or debugfs failed";
        return false;
      }
      expected_ = {ext2test::Pattern(7777, 2), ext2test::Pattern(300000, 3)};
      partitionType_ = "83";
      return true;
    }
    const std::string fixture = VEMORANT_NTFS_FIXTURE;
    if (fixture.empty() || !fs::exists(fixture)) {
      *why = "the ntfs_fixture program was not built (libntfs-3g-dev or libssl-dev missing)";
      return false;
    }
    // Written in one run, read back by the tool, deleted in a second run.
    const std::string write = dir_ / "write.txt", remove = dir_ / "delete.txt";
    std::ofstream(write) << "write /keep.txt 3000 1\nmkdir /docs\nwrite /docs/gone.bin 12288 2\n"
                            "write /large.bin 90000 3\nwrite /docs/gone.bin 5000 4\n";
    std::ofstream(remove) << "delete /docs/gone.bin\ndelete /large.bin\n";
    if (!Sh("truncate -s 16M " + Q(image) + " && mkntfs -F -Q -q -s 512 -c 4096 " + Q(image)) ||
        !Sh(Q(fixture) + " " + Q(image) + " <" + Q(write)) ||
        !Sh("(ntfscat " + Q(image) + " /docs/gone.bin >" + Q(dir_ / "gone.bin") + ")") ||
        !Sh("(ntfscat " + Q(image) + " /large.bin >" + Q(dir_ / "large.bin") + ")") ||
        !Sh(Q(fixture) + " " + Q(image) + " <" + Q(remove))) {
      *why = "mkntfs, ntfs_fixture or ntfscat failed";
      return false;
    }
    expected_ = {ReadFile(dir_ / "gone.bin"), ReadFile(dir_ / "large.bin")};
    partitionType_ = "7";
    return expected_[0].size() == 17288 && expected_[1].size() == 90000;
  }

  // The volume at 1 MiB of an MBR disk image: the machine's only disk, lettered C:.
  void OfferDisk() {
    disk_ = dir_ / "disk.img";
    ASSERT_TRUE(offered_.Offer(dir_ / "volume.img", partitionType_, disk_));
  }

  void NewFrame() {
    if (frame_) frame_->CloseWithoutAsking();
    frame_ = walktest::OpenMainWindow();
    sheet_ = frame_->Sheet();
  }

  void Click(int id) { walktest::Click(sheet_, id); }

  // Mode, file types and the volume: on to the tree of deleted files.
  void RunToFileSelection() {
    walktest::StartMode(sheet_, walktest::kModeDeleted);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    auto* volumes = static_cast<app::CDeviceSelectPage*>(sheet_->Page(app::kPageDeletedVolumes));
    ASSERT_EQ(volumes->DeviceView()->GetItemCount(), 1);
    volumes->DeviceView()->SelectRow(0);
    Click(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  }

  app::CFileSelectPage* FilePage() const {
    return static_cast<app::CFileSelectPage*>(sheet_->Page(app::kPageFileSelect));
  }
  app::CSaveFilePage* DestinationPage() const {
    return static_cast<app::CSaveFilePage*>(sheet_->Page(app::kPageDestination));
  }
  app::CSaveResultPage* ResultPage() const {
    return static_cast<app::CSaveResultPage*>(sheet_->Page(app::kPageResult));
  }

  // Ticks the folder of deleted files with everything in it, as a click on its box does.
  void TickAllDeleted() { walktest::TickTopFolders(sheet_); }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  testsupport::TempDir out_;
  fattest::FatImage fat_;
  std::vector<Bytes> expected_;
  std::string partitionType_;
  std::string disk_;
  testsupport::OfferedDisk offered_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_P(DeletedEndToEndTest, RecoversEveryDeletedFileByteForByte) {
  std::string why;
  ASSERT_TRUE(MakeVolume(GetParam(), &why)) << why;
  OfferDisk();
  NewFrame();
  RunToFileSelection();
  ScriptedMessages messages(ui::kIdYes);

  // Nothing ticked: the page says so and stays.
  Click(app::kCmdNext);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(139));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  EXPECT_EQ(FilePage()->SelectedText(), ui::LoadString(272));

  TickAllDeleted();
  FileTreeStatistics stats{};
  app::CFileSelectController::GetInstance().GetFileTree()->GetStatistics(&stats);
  ASSERT_EQ(stats.dwCheckedFiles, expected_.size()) << "only the deleted files are in the tree";
  EXPECT_TRUE(FilePage()->SelectedText().startsWith(QStringLiteral("Selected "))) << FilePage()->SelectedText().toStdString();
  EXPECT_TRUE(FilePage()->SelectedText().endsWith(QStringLiteral(" in 2 files")));
  EXPECT_FALSE(FilePage()->Button(app::CFileSelectPage::kCmdExport)->isVisible())
      << "a Deleted File Recovery keeps no recovery state to export";
  Click(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);

  // No folder yet.
  messages.texts.clear();
  Click(app::kCmdNext);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(159));

  // The temporary folder lies on the file system that holds the disk image, which stands for
  // the source volume here: the caution question comes, and No keeps the page.
  const std::string target = out_ / "recovered";
  DestinationPage()->PathEdit()->setText(QString::fromStdString(target) + QStringLiteral("  "));
  messages.texts.clear();
  messages.queued = {ui::kIdNo};
  Click(app::kCmdNext);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(147));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageDestination);
  EXPECT_FALSE(fs::exists(target)) << "nothing is written before every check passed";

  // Yes recovers.
  messages.texts.clear();
  Click(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult) << (messages.texts.empty() ? "" : messages.texts.back().toStdString());
  ASSERT_EQ(messages.texts.size(), 1u) << "only the caution question";
  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(saved.GetTotalFileCount(), 2);
  EXPECT_EQ(saved.GetRecoveredFileCount(), 2);
  ASSERT_EQ(saved.GetRecoveredFolderCount(), 1);
  EXPECT_EQ(ResultPage()->ResultDialog()->StatusLine()->text(), ui::LoadString(285));
  EXPECT_EQ(ResultPage()->ResultDialog()->CountsLine()->text(),
            QStringLiteral("Files need to recover: 2, total recovered files: 2."));
  EXPECT_EQ(ResultPage()->ResultDialog()->PathLink()->GetTargetUrl(), QString::fromStdString(target));

  const std::map<std::string, Bytes> files = FilesBelow(saved.GetRecoveredFolder(0).toStdString());
  ASSERT_EQ(files.size(), expected_.size());
  for (const Bytes& bytes : expected_) {
    const bool found = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == bytes; });
    EXPECT_TRUE(found) << "no recovered file holds the " << bytes.size() << " bytes written";
  }
  // The result page leads back to the files for more.
  QTest::mouseClick(ResultPage()->FilesButton(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
}

INSTANTIATE_TEST_SUITE_P(Road, DeletedEndToEndTest, ::testing::Values(Kind::kFat, Kind::kNtfs, Kind::kExt2),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kFat ? "Fat" : info.param == Kind::kNtfs ? "Ntfs" : "Ext2";
                         });

class DeletedFilePageTest : public DeletedEndToEndTest {};

TEST_F(DeletedFilePageTest, QuickRecoverAsksForARowTheSameDriveAndRoom) {
  std::string why;
  ASSERT_TRUE(MakeVolume(Kind::kFat, &why)) << why;
  OfferDisk();
  NewFrame();
  RunToFileSelection();
  ScriptedMessages messages(ui::kIdYes);
  ScriptedFileDialogs files;
  app::CFileSelectPage* page = FilePage();
  ui::CFileListCtrl* list = page->Container()->List();
  ASSERT_EQ(list->Model()->Rows().size(), 2u);

  // No row chosen.
  list->List()->selectionModel()->clear();
  page->OnCommand(app::CFileSelectPage::kCmdRecover);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(274));
  EXPECT_TRUE(files.requests.empty());

  // The row of the 5,000-byte file.
  const int row = list->Model()->Rows()[0]->GetProperties()->GetSize() == 5000 ? 0 : 1;
  list->List()->setCurrentIndex(list->Model()->index(row, 0));
  ASSERT_EQ(page->ChosenRow()->GetProperties()->GetSize(), 5000u);
  const std::string target = out_ / "one.txt";

  // On the source's file system: asked, and No writes nothing.
  messages.texts.clear();
  files.queued = {QString::fromStdString(target)};
  messages.queued = {ui::kIdNo};
  page->OnCommand(app::CFileSelectPage::kCmdRecover);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(275));
  EXPECT_FALSE(fs::exists(target));

  // One byte less room than the file needs: refused.
  app::DestinationLookups lookups;
  uint64_t room = 4999;
  lookups.freeSpace = [&room](const std::string&, uint64_t* available) {
    *available = room;
    return true;
  };
  lookups.letterOf = [](const std::string&) { return '\0'; };  // elsewhere: no question
  app::SetDestinationLookups(lookups);
  messages.texts.clear();
  files.queued = {QString::fromStdString(target)};
  page->OnCommand(app::CFileSelectPage::kCmdRecover);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(276));
  EXPECT_FALSE(fs::exists(target));

  // Exactly the room it needs: recovered, byte for byte.
  room = 5000;
  messages.texts.clear();
  files.queued = {QString::fromStdString(target)};
  page->OnCommand(app::CFileSelectPage::kCmdRecover);
  EXPECT_TRUE(messages.texts.empty()) << messages.texts[0].toStdString();
  EXPECT_EQ(ReadFile(target), FatContent(5000));
  ASSERT_EQ(files.requests.size(), 3u);
  EXPECT_EQ(files.requests.back().kind, ui::FileDialogKind::kSaveFile);
  EXPECT_TRUE(files.requests.back().filter.contains(QStringLiteral("(*.TXT)"))) << files.requests.back().filter.toStdString();
  EXPECT_TRUE(files.requests.back().filter.endsWith(QStringLiteral(";;All Files (*)")))
      << files.requests.back().filter.toStdString();

  // The catch-all filter speaks the interface's language; cancelling the chooser saves nothing.
  ui::SetLanguage(ui::kGerman);
  page->OnCommand(app::CFileSelectPage::kCmdRecover);
  ui::SetLanguage(ui::kEnglish);
  ASSERT_EQ(files.requests.size(), 4u);
  EXPECT_TRUE(files.requests.back().filter.endsWith(QStringLiteral(";;Alle Dateien (*)")))
      << files.requests.back().filter.toStdString();
}

TEST_F(DeletedFilePageTest, BackAsksBeforeLeavingTheSearch) {
  std::string why;
  ASSERT_TRUE(MakeVolume(Kind::kFat, &why)) << why;
  OfferDisk();
  NewFrame();
  RunToFileSelection();
  ScriptedMessages messages(ui::kIdNo);
  Click(app::kCmdBack);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(138));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  EXPECT_NE(app::CFileSelectController::GetInstance().GetFileTree(), nullptr);
  messages.answer = ui::kIdYes;
  Click(app::kCmdBack);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
  EXPECT_EQ(app::CFileSelectController::GetInstance().GetFileTree(), nullptr);
}

TEST_F(DeletedFilePageTest, ExportPacksTheRecoveryStateOfAFullScanUnderANewName) {
  // A full scan's tree on the file page, with the state files it keeps in the home folder.
  std::ofstream(home_.path() / "scan.rdf") << "recovery state";
  NewFrame();
  auto& files = app::CFileSelectController::GetInstance();
  // The road of a Complete Recovery: its scan page follows its source page.
  app::ControllerOfPage(app::kPageCompleteScan)->SetPrevious(app::ControllerOfPage(app::kPageCompleteSources));
  files.SetPrevious(app::ControllerOfPage(app::kPageCompleteScan));
  files.SetFileTree(app::CreateRootNode());
  files.Show();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  ui::CButtonPlus* exportButton = FilePage()->Button(app::CFileSelectPage::kCmdExport);
  ASSERT_TRUE(exportButton->isVisible());

  ScriptedMessages messages;
  ScriptedFileDialogs dialogs;
  // A name the user typed without the extension (or with it in capitals) gets ".rsf".
  dialogs.queued = {QString::fromStdString(out_ / "state.RSF"), QString::fromStdString(out_ / "missing/x.rsf")};
  QTest::mouseClick(exportButton, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].kind, ui::FileDialogKind::kSaveFile);
  EXPECT_TRUE(dialogs.requests[0].directory.endsWith(QStringLiteral("_VMR_CR.rsf")));
  EXPECT_TRUE(dialogs.requests[0].filter.contains(QStringLiteral("(*.rsf)")));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(61237));
  EXPECT_GT(fs::file_size(out_ / "state.RSF.rsf"), 0u);
  // A folder that does not exist: said so.
  FilePage()->OnCommand(app::CFileSelectPage::kCmdExport);
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_EQ(messages.texts[1], ui::LoadString(61238));
  EXPECT_FALSE(fs::exists(out_ / "missing"));
}

TEST_F(DeletedFilePageTest, ScreenshotsInBothLanguages) {
  std::string why;
  ASSERT_TRUE(MakeVolume(Kind::kFat, &why)) << why;
  OfferDisk();
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    NewFrame();
    RunToFileSelection();
    ScriptedMessages messages(ui::kIdYes);
    TickAllDeleted();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();  // the totals' new width is laid out
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("file_selection_page")));
    Click(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const std::string target = out_ / (language == ui::kEnglish ? "english" : "deutsch");
    DestinationPage()->PathEdit()->setText(QString::fromStdString(target));
    DestinationPage()->RefreshFreeSpace();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("destination_page")));
    Click(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page")));
    // The two other outcomes of the status line, as they look.
    ResultPage()->ShowResults(5, 3, QString::fromStdString(target + "/a/rather/long/folder/name/to/cut"), {});
    EXPECT_EQ(ResultPage()->ResultDialog()->StatusLine()->text(), ui::LoadString(221));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_some")));
    ResultPage()->ShowResults(5, 0, QString::fromStdString(target), {});
    EXPECT_EQ(ResultPage()->ResultDialog()->StatusLine()->text(), ui::LoadString(220));
  }
}

// Volumes whose boot sector names sectors of 1,024 to 4,096 bytes, as mkntfs -s and mkfs.fat -S
// make them (and as every volume of a disk of such sectors is): each is read in its own sectors
// and its deleted files are listed. A volume whose counts do not fit 512-byte units (FAT clusters
// of 256 KiB; an NTFS size field beyond any disk) is refused with its sector size, in the language
// in use, and nothing is built from it as if its sectors were 512 bytes. Both boxes are kept as
// pictures.
class DeletedSectorSizeTest : public DeletedEndToEndTest {};

TEST_F(DeletedSectorSizeTest, LargerSectorsAreReadOrRefusedWithTheirSizeInBothLanguages) {
  struct Row {
    const char* system;
    int bytes;
    const char* mkfs;  // further options
    bool refused;
  };
  const Row rows[] = {{"NTFS", 1024, "", false},  {"NTFS", 2048, "", false},       {"NTFS", 4096, "", false},
                      {"FAT", 1024, "", false},   {"FAT", 2048, "", false},        {"FAT", 4096, "", false},
                      {"FAT", 4096, "-s 64", true}, {"NTFS", 4096, "oversized", true}};
  const std::string image = dir_ / "volume.img";
  for (const Row& row : rows) {
    const std::string label = std::string(row.system) + " with " + std::to_string(row.bytes) + "-byte sectors " + row.mkfs;
    SCOPED_TRACE(label);
    const std::string size = std::to_string(row.bytes);
    const bool ntfs = std::string(row.system) == "NTFS";
    ASSERT_TRUE(ntfs ? Sh("rm -f " + Q(image) + " && truncate -s 16M " + Q(image) + " && mkntfs -F -Q -q -s " + size +
                          " -c 4096 " + Q(image))
                     : Sh("rm -f " + Q(image) + " && mkfs.fat --invariant -S " + size + " " + row.mkfs + " -C " +
                          Q(image) + " 16384"));
    // A file, so that the volume holds more than its metafiles and has a tree to show.
    const std::string write = dir_ / "write.txt";
    std::ofstream(write) << "write /a.bin 5000 1\n";
    ASSERT_TRUE(ntfs ? Sh(Q(VEMORANT_NTFS_FIXTURE) + " " + Q(image) + " <" + Q(write))
                     : Sh("echo sample >" + Q(write) + " && mcopy -i " + Q(image) + " " + Q(write) + " ::/A.TXT"));
    if (ntfs && row.refused) {
      // Its total sectors field, which counts 4,096-byte sectors, made too large to count in 512-byte ones.
      ASSERT_TRUE(Sh("printf '\\377\\377\\377\\377\\377\\377\\377\\177' | dd of=" + Q(image) +
                     " bs=1 seek=40 conv=notrunc status=none"));
    }
    testsupport::OfferedDisk offered;
    ASSERT_TRUE(offered.Offer(image, ntfs ? "7" : "6", dir_ / "disk.img"));
    for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
      ui::SetLanguage(language);
      NewFrame();
      walktest::StartMode(sheet_, walktest::kModeDeleted);
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
      auto* volumes = static_cast<app::CDeviceSelectPage*>(sheet_->Page(app::kPageDeletedVolumes));
      ASSERT_EQ(volumes->DeviceView()->GetItemCount(), 1) << "the volume is listed";
      volumes->DeviceView()->SelectRow(0);
      const QString shot = !row.refused ? QString()
                           : ntfs        ? QStringLiteral("ntfs_sector_size_counts_not_read")
                                         : QStringLiteral("fat_sector_size_counts_not_read");
      testsupport::MessageBoxCloser boxes(shot);
      Click(app::kCmdNext);
      if (!row.refused) {
        EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << "the volume's tree is shown";
        EXPECT_TRUE(boxes.texts.empty()) << (boxes.texts.empty() ? "" : boxes.texts[0].toStdString());
        continue;
      }
      EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes) << "no tree was shown";
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], ui::LoadString(ui::kStrSectorSizeCountsNotRead).arg(row.bytes));
      EXPECT_TRUE(boxes.texts[0].contains(QString::number(row.bytes)));
      const bool german = language == ui::kGerman;
      EXPECT_TRUE(boxes.texts[0].contains(german ? QStringLiteral("Vollständige Wiederherstellung")
                                                 : QStringLiteral("Complete Recovery")));
    }
    ui::SetLanguage(ui::kEnglish);
  }
  // The two languages say it in their own words.
  ui::SetLanguage(ui::kGerman);
  const QString german = ui::LoadString(ui::kStrSectorSizeCountsNotRead);
  ui::SetLanguage(ui::kEnglish);
  EXPECT_NE(german, ui::LoadString(ui::kStrSectorSizeCountsNotRead));
}

}  // namespace
