// How a recovery ends, told truthfully where the user meets it: a Deleted File Recovery driven
// through the pages (mode, file types, volume, files, destination, result) over a disk image of
// a volume made by the real tools. A cancel (asked by Escape as by Cancel) ends on a page that
// says so and keeps the file it cut; files left incomplete by cleared block maps or unreadable
// sectors keep their names and are listed, with their reasons in the interface's language, in
// one text file at the destination; a destination that becomes unusable stops the run at the
// first file it refuses, with its reason said once.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/pages/save_file_page.h"
#include "app/progress/recovering.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "ext2/ext2_fixture.h"
#include "fat/fat_images.h"
#include "filetree/file_node.h"
#include "partitions/device_collection.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "support/gated_device.h"
#include "support/held_dialog.h"
#include "support/offered_disk.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/hyperlink.h"
#include "ui/views/device_view.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::ScriptedMessages;

std::string Q(const std::string& s) { return fattest::Quote(s); }
bool Sh(const std::string& command) { return fattest::Run(command); }
Bytes ReadFile(const fs::path& path) { return ext2test::ReadWhole(path.string()); }

// The content FatImage::AddFile writes.
Bytes FatContent(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return b;
}

// The lines of the list of incomplete files, by file name: the reason each line gives.
std::map<std::string, std::string> ListedReasons(const fs::path& list) {
  const Bytes bytes = ReadFile(list);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::map<std::string, std::string> reasons;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return {{"malformed line", line}};
    reasons[fs::path(line.substr(0, tab)).filename().string()] = line.substr(tab + 1);
  }
  return reasons;
}

// The names below `folder` with the sizes of the files, for a failure's message.
std::string Listing(const fs::path& folder) {
  std::string names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names += fs::relative(it->path(), folder).string() +
             (it->is_regular_file() ? " (" + std::to_string(it->file_size()) + ")" : std::string()) + "; ";
  return names;
}

class RecoveryOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(false);
    // The destination lies beside the disk image, on no lettered volume: no same-drive question.
    app::DestinationLookups lookups;
    lookups.letterOf = [](const std::string&) { return '\0'; };
    app::SetDestinationLookups(lookups);
  }
  void TearDown() override {
    platform::ClearReadFaults();
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    app::CFileSelectController::GetInstance().Reset();
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().Reset();
    app::SetDestinationLookups({});
    ui::SetLanguage(ui::kEnglish);
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(true);
  }

  // A FAT16 volume where `files` were written in that order, then deleted. Their names are long
  // ones, which a deleted entry keeps whole.
  bool MakeFat(const std::vector<std::pair<std::string, size_t>>& files) {
    if (!fat_.Make(16, 8192, "-s 1") || !fat_.AddFile("::/KEEP.TXT", 3000)) return false;
    for (const auto& [name, size] : files)
      if (!fat_.AddFile("::/" + name, size)) return false;
    for (const auto& file : files)
      if (!fat_.Delete("::/" + file.first)) return false;
    partitionType_ = "6";
    return Sh("cp " + Q(fat_.path()) + " " + Q(dir_ / "volume.img"));
  }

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

  // Mode, file types, the volume, the tree of deleted files with every one of them ticked, and
  // the destination page.
  void RunToDestination() {
    NewFrame();
    walktest::StartMode(sheet_, walktest::kModeDeleted);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    ASSERT_EQ(VolumesPage()->DeviceView()->GetItemCount(), 1);
    VolumesPage()->DeviceView()->SelectRow(0);
    Click(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    walktest::TickTopFolders(sheet_);
    Click(app::kCmdNext);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
  }

  app::CDeviceSelectPage* VolumesPage() const {
    return static_cast<app::CDeviceSelectPage*>(sheet_->Page(app::kPageDeletedVolumes));
  }
  app::CSaveFilePage* DestinationPage() const {
    return static_cast<app::CSaveFilePage*>(sheet_->Page(app::kPageDestination));
  }
  app::CSaveResultPage* ResultPage() const {
    return static_cast<app::CSaveResultPage*>(sheet_->Page(app::kPageResult));
  }
  app::CFileSaveDlg* Result() const { return ResultPage()->ResultDialog(); }

  // From now on the volume's reads pass `freeReads` and then wait at a gate.
  testsupport::GatedDevice* GateTheSource(uint64_t freeReads) {
    auto* volume = static_cast<VolumeDeviceInfo*>(VolumesPage()->DeviceView()->GetItemData(0));
    if (volume == nullptr) return nullptr;
    auto gated = std::make_unique<testsupport::GatedDevice>(std::move(volume->device), freeReads);
    testsupport::GatedDevice* gate = gated.get();
    volume->device = std::move(gated);
    return gate;
  }

  // Next on the destination page with `target`; once the Recovering dialog shows and the gate
  // holds a read, `act` runs on it, then the gate opens. False when `act` never ran.
  bool RecoverWhileHeld(const std::string& target, testsupport::GatedDevice* gate,
                        const std::function<void(app::CRecoveringDlg*)>& act) {
    DestinationPage()->PathEdit()->setText(QString::fromStdString(target));
    return testsupport::WhileHeld<app::CRecoveringDlg>(gate, act, [this] { Click(app::kCmdNext); });
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  testsupport::TempDir out_;
  fattest::FatImage fat_;
  std::string partitionType_;
  std::string disk_;
  testsupport::OfferedDisk offered_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

// Escape in the Recovering dialog asks "Quit recovering?" as Cancel does: No goes on, Yes stops.
// The page then says the recovery was cancelled, with the counts; the file being written keeps
// its name and what it holds, and the list names it as cut by the cancel.
TEST_F(RecoveryOutcomeTest, RoadCancelledByEscapeEndsOnAPageThatSaysSo) {
  ASSERT_TRUE(MakeFat({{"Large file.bin", 2 << 20}, {"Small note.txt", 5000}}));
  OfferDisk();
  RunToDestination();
  // Held inside the large file: every read takes at most 64 KiB.
  testsupport::GatedDevice* gate = GateTheSource(4);
  ASSERT_NE(gate, nullptr);
  ScriptedMessages messages(ui::kIdOk);
  messages.queued = {ui::kIdNo, ui::kIdYes};
  const std::string target = out_ / "recovered";
  bool runningAfterNo = false, cancelledAfterYes = false;
  ASSERT_TRUE(RecoverWhileHeld(target, gate, [&](app::CRecoveringDlg* dialog) {
    QTest::keyClick(dialog, Qt::Key_Escape);
    runningAfterNo = dialog->isVisible() && !dialog->IsCancelled() && dialog->CancelButton()->isEnabled();
    QTest::keyClick(dialog, Qt::Key_Escape);
    cancelledAfterYes = dialog->IsCancelled() && !dialog->CancelButton()->isEnabled();
  }));
  ASSERT_GE(messages.texts.size(), 2u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(246));
  EXPECT_EQ(messages.texts[1], ui::LoadString(246));
  EXPECT_TRUE(runningAfterNo) << "No leaves the recovery running";
  EXPECT_TRUE(cancelledAfterYes) << "Yes cancels it";

  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(ResultPage()->TitleLine()->text(), QStringLiteral("Saving was cancelled"));
  EXPECT_EQ(Result()->StatusLine()->text(), QStringLiteral("The recovery was cancelled."));
  EXPECT_EQ(Result()->CountsLine()->text(), app::ResultCountsText(2, saved.GetRecoveredFileCount()));
  EXPECT_LT(saved.GetRecoveredFileCount(), 2);

  // The large file under its own name, holding what came before the cancel and nothing else.
  ASSERT_EQ(saved.GetRecoveredFolderCount(), 1);
  const fs::path large = fs::path(saved.GetRecoveredFolder(0).toStdString()) / "Large file.bin";
  ASSERT_TRUE(fs::exists(large));
  const Bytes kept = ReadFile(large);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), size_t{2} << 20);
  const Bytes whole = FatContent(2 << 20);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin())) << "a cut file holds its beginning";

  // Listed at the destination root, and the page and the message say where.
  const fs::path list = fs::path(target) / "Incomplete files.txt";
  ASSERT_TRUE(fs::exists(list));
  const auto reasons = ListedReasons(list);
  ASSERT_EQ(reasons.count("Large file.bin"), 1u) << ReadFile(list).size();
  EXPECT_EQ(reasons.at("Large file.bin"), app::RecoverFailureReason(RecoverFailure::kCancelled).toStdString());
  EXPECT_TRUE(Result()->IncompleteLine()->isVisible());
  EXPECT_TRUE(Result()->IncompleteLine()->text().contains(QStringLiteral("Large file.bin")));
  EXPECT_TRUE(Result()->ListLink()->isVisible());
  EXPECT_EQ(Result()->ListLink()->GetTargetUrl(), QString::fromStdString(list.string()));
  ASSERT_EQ(messages.texts.size(), 3u) << "the two questions and the list of incomplete files";
  EXPECT_TRUE(messages.texts[2].contains(QString::fromStdString(list.string()))) << messages.texts[2].toStdString();
}

// A cancel that comes while a file's last piece is read: the file is whole, so it has its times,
// counts recovered and is not listed; the run ends after it and nothing later is written.
TEST_F(RecoveryOutcomeTest, RoadCancelWithAFilesLastPieceLeavesItWhole) {
  // The first file carries a modification time of its own (even seconds: FAT keeps two).
  constexpr int64_t kMtime = 1300000000;
  const fs::path host = dir_.path() / "Whole file.bin";
  {
    const Bytes content = FatContent(20000);
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 20000);
  }
  ASSERT_TRUE(fat_.Make(16, 8192, "-s 1") && fat_.AddFile("::/KEEP.TXT", 3000));
  ASSERT_TRUE(Sh("touch -d @" + std::to_string(kMtime) + " " + Q(host.string()) + " && mcopy -m -i " + Q(fat_.path()) +
                 " " + Q(host.string()) + " '::/Whole file.bin'"));
  ASSERT_TRUE(fat_.AddFile("::/Later file.txt", 5000));
  ASSERT_TRUE(fat_.Delete("::/Whole file.bin") && fat_.Delete("::/Later file.txt"));
  partitionType_ = "6";
  ASSERT_TRUE(Sh("cp " + Q(fat_.path()) + " " + Q(dir_ / "volume.img")));
  OfferDisk();
  RunToDestination();
  // Held at the first read: the whole first file, 20,000 bytes in one piece.
  testsupport::GatedDevice* gate = GateTheSource(0);
  ASSERT_NE(gate, nullptr);
  ScriptedMessages messages(ui::kIdYes);
  const std::string target = out_ / "recovered";
  bool cancelled = false;
  ASSERT_TRUE(RecoverWhileHeld(target, gate, [&](app::CRecoveringDlg* dialog) {
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    cancelled = dialog->IsCancelled();
  }));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(gate->Reads(), 1u) << "no read after the cancel";

  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(110186));
  EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(110188));
  EXPECT_EQ(saved.GetTotalFileCount(), 2);
  EXPECT_EQ(saved.GetRecoveredFileCount(), 1) << "the whole file counts recovered";
  EXPECT_TRUE(saved.GetOutcome().incomplete.empty());
  EXPECT_FALSE(Result()->IncompleteLine()->isVisible());
  EXPECT_FALSE(fs::exists(fs::path(target) / app::IncompleteListName().toStdString())) << "nothing to list";
  EXPECT_EQ(messages.texts, std::vector<QString>{ui::LoadString(246)}) << "the question, and no failure to report";

  ASSERT_EQ(saved.GetRecoveredFolderCount(), 1);
  const fs::path folder = saved.GetRecoveredFolder(0).toStdString();
  EXPECT_EQ(Listing(folder), "Whole file.bin (20000); ") << "nothing after the file is written";
  EXPECT_EQ(ReadFile(folder / "Whole file.bin"), FatContent(20000));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "Whole file.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kMtime) << "a whole file gets its times";
}

// The result page's new outcomes as they look in both languages: a cancel with the file it cut
// and its list, and a stop with its reason.
TEST_F(RecoveryOutcomeTest, ResultPageScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    NewFrame();
    app::CSaveResultController::GetInstance().Show();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    const std::string target = out_ / "recovered";
    app::RecoveryOutcome cancelled;
    cancelled.cancelled = true;
    cancelled.incomplete = {{target + "/C/Holiday film.mp4", RecoverFailure::kCancelled}};
    cancelled.listPath = QString::fromStdString(target + "/" + app::IncompleteListName().toStdString());
    ResultPage()->ShowResults(12, 7, QString::fromStdString(target), {}, cancelled);
    EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(110186));
    EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(110188));
    EXPECT_TRUE(Result()->IncompleteLine()->text().contains(QStringLiteral("Holiday film.mp4")));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_cancelled")));

    app::RecoveryOutcome stopped;
    stopped.stopReason = RecoverFailure::kReadOnly;
    stopped.incomplete = {{target + "/C/a.txt", RecoverFailure::kReadOnly},
                          {target + "/C/b.txt", RecoverFailure::kUnreadableSectors},
                          {target + "/C/c.txt", RecoverFailure::kRunsShort},
                          {target + "/C/d.txt", RecoverFailure::kRunsShort}};
    ResultPage()->ShowResults(12, 3, QString::fromStdString(target), {}, stopped);
    EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(110187));
    EXPECT_EQ(Result()->StatusLine()->text(), app::RecoveryStopText(RecoverFailure::kReadOnly));
    EXPECT_TRUE(Result()->IncompleteLine()->text().startsWith(QStringLiteral("4 ")));
    EXPECT_FALSE(Result()->IncompleteLine()->text().contains(QStringLiteral("d.txt"))) << "the first three by name";
    EXPECT_FALSE(Result()->ListLink()->isVisible()) << "no list was written";
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_stopped")));

    // A run that ended on its own is completed again.
    ResultPage()->ShowResults(12, 12, QString::fromStdString(target), {});
    EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(210));
    EXPECT_FALSE(Result()->IncompleteLine()->isVisible());
  }
}

struct LanguageCase {
  ui::Language language;
  const char* name;
};

class IncompleteFilesRoad : public RecoveryOutcomeTest, public ::testing::WithParamInterface<LanguageCase> {};

// An Ext2 file whose block map ends early and a deleted file with an unreadable sector come
// back under the names the tree gives them with what could be read, beside a whole file; the list at the
// destination names both with their reasons in the interface's language, and the result page
// gives their count, their names and the list.
TEST_P(IncompleteFilesRoad, RoadIncompleteFilesKeepTheirNamesAndAreListed) {
  ui::SetLanguage(GetParam().language);
  const fs::path staging = dir_.path() / "staging";
  ext2test::Stage(staging, "keep.txt", ext2test::Pattern(3000, 1));
  ext2test::Stage(staging, "whole.bin", ext2test::Pattern(7777, 2));
  ext2test::Stage(staging, "cut.bin", ext2test::Pattern(30000, 3));
  ext2test::Stage(staging, "bad.bin", ext2test::Pattern(9000, 4));
  const std::string image = dir_ / "volume.img";
  ASSERT_TRUE(ext2test::MakeImage(image, "-t ext2 -b 1024", staging, "8M"));
  // Blocks to be read as a failing disk does: the third KiB of bad.bin, and the indirect
  // block of cut.bin, whose map then ends after its twelve direct blocks.
  auto number = [&](const std::string& request, const std::string& filter) -> uint64_t {
    const std::string answer = dir_ / "answer.txt";
    if (std::system(("debugfs -R " + Q(request) + " " + Q(image) + " 2>/dev/null | " + filter + " >" + Q(answer)).c_str()) != 0)
      return 0;
    const Bytes text = ReadFile(answer);
    return std::strtoull(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
  };
  const uint64_t badBlock = number("bmap bad.bin 2", "tail -1");
  const uint64_t indirect = number("stat cut.bin", "grep -o '(IND):[0-9]*' | cut -d: -f2");
  ASSERT_GT(badBlock, 0u);
  ASSERT_GT(indirect, 0u);
  for (const char* name : {"whole.bin", "cut.bin", "bad.bin"})
    ASSERT_TRUE(ext2test::Debugfs(image, std::string("rm ") + name));
  partitionType_ = "83";
  OfferDisk();
  ASSERT_TRUE(platform::SetReadFaults(disk_, {{(2048 + badBlock * 2) * 512, 512}, {(2048 + indirect * 2) * 512, 1024}}));
  RunToDestination();

  ScriptedMessages messages(ui::kIdOk);
  const std::string target = out_ / "recovered";
  DestinationPage()->PathEdit()->setText(QString::fromStdString(target));
  Click(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(saved.GetTotalFileCount(), 3);
  EXPECT_EQ(saved.GetRecoveredFileCount(), 1);
  ASSERT_EQ(saved.GetRecoveredFolderCount(), 1);
  const fs::path folder = saved.GetRecoveredFolder(0).toStdString();
  // A deleted Ext2 entry loses its name: the files are told apart by their sizes, and keep the
  // names the tree gave them.
  std::map<uintmax_t, std::string> bySize;
  for (const auto& entry : fs::directory_iterator(folder)) bySize[entry.file_size()] = entry.path().filename().string();
  ASSERT_EQ(bySize.size(), 3u) << Listing(folder);
  const std::string whole = bySize[7777], cut = bySize[30000], bad = bySize[9000];
  ASSERT_FALSE(whole.empty() || cut.empty() || bad.empty()) << Listing(folder);
  EXPECT_EQ(ReadFile(folder / whole), ext2test::Pattern(7777, 2));
  Bytes head = ext2test::Pattern(30000, 3);
  std::fill(head.begin() + 12 * 1024, head.end(), 0);
  EXPECT_EQ(ReadFile(folder / cut), head) << "its data as far as the map leads, zeros to its size";
  Bytes readable = ext2test::Pattern(9000, 4);
  std::fill(readable.begin() + 2048, readable.begin() + 2560, 0);
  EXPECT_EQ(ReadFile(folder / bad), readable) << "every readable byte, zeros for the unreadable sector";

  // The list, in the interface's language.
  const fs::path list = fs::path(target) / app::IncompleteListName().toStdString();
  ASSERT_TRUE(fs::exists(list)) << Listing(target);
  const auto reasons = ListedReasons(list);
  EXPECT_EQ(reasons.size(), 2u);
  ASSERT_EQ(reasons.count(cut), 1u);
  ASSERT_EQ(reasons.count(bad), 1u);
  EXPECT_EQ(reasons.at(cut), app::RecoverFailureReason(RecoverFailure::kMapDamaged).toStdString())
      << "its map block could not be read: the blocks it named are holes";
  EXPECT_EQ(reasons.at(bad), app::RecoverFailureReason(RecoverFailure::kUnreadableSectors).toStdString());

  // The page: completed (nothing cut it short), two incomplete files by name, the list.
  EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(210));
  EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(221));
  const QString incomplete = Result()->IncompleteLine()->text();
  EXPECT_TRUE(incomplete.startsWith(QStringLiteral("2 "))) << incomplete.toStdString();
  EXPECT_TRUE(incomplete.contains(QString::fromStdString(cut)) && incomplete.contains(QString::fromStdString(bad)))
      << incomplete.toStdString();
  EXPECT_EQ(Result()->ListLink()->GetTargetUrl(), QString::fromStdString(list.string()));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].contains(QString::fromStdString(list.string())));
  EXPECT_TRUE(messages.texts[0].contains(app::RecoverFailureReason(RecoverFailure::kMapDamaged)));

  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QApplication::processEvents();
  EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_incomplete")));
}

INSTANTIATE_TEST_SUITE_P(Languages, IncompleteFilesRoad,
                         ::testing::Values(LanguageCase{ui::kEnglish, "English"}, LanguageCase{ui::kGerman, "German"}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

enum class Failing { kReadOnly, kGone };

class FailingDestinationRoad : public RecoveryOutcomeTest, public ::testing::WithParamInterface<Failing> {};

// The destination passes the page's checks, then becomes unusable while the first file is being
// written (a read-only file system mounted over the folder being filled, or the destination
// removed): the file after it fails with that reason and the run ends there, saying why once.
TEST_P(FailingDestinationRoad, RoadStopsAtTheFirstFileTheDestinationRefuses) {
  ASSERT_TRUE(MakeFat({{"First file.bin", 200000}, {"Second file.txt", 5000}, {"Third file.txt", 6000}}));
  OfferDisk();
  RunToDestination();
  testsupport::GatedDevice* gate = GateTheSource(0);  // held at the first file's first read
  ASSERT_NE(gate, nullptr);
  ScriptedMessages messages(ui::kIdOk);
  const fs::path target = out_.path() / "recovered";
  std::string mounted;
  ASSERT_TRUE(RecoverWhileHeld(target.string(), gate, [&](app::CRecoveringDlg*) {
    if (GetParam() == Failing::kGone) {
      fs::remove_all(target);
      return;
    }
    for (const auto& entry : fs::directory_iterator(target))
      if (entry.is_directory() && ::mount("tmpfs", entry.path().c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0)
        mounted = entry.path().string();
  }));
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{mounted};
  if (GetParam() == Failing::kReadOnly && mounted.empty()) GTEST_SKIP() << "cannot mount a file system here";
  const RecoverFailure reason =
      GetParam() == Failing::kReadOnly ? RecoverFailure::kReadOnly : RecoverFailure::kDestinationGone;

  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(saved.GetTotalFileCount(), 3);
  EXPECT_EQ(saved.GetRecoveredFileCount(), 1) << "the file open before is written whole";
  const app::RecoveryOutcome& outcome = saved.GetOutcome();
  EXPECT_EQ(outcome.stopReason, reason);
  EXPECT_FALSE(outcome.cancelled);
  ASSERT_EQ(outcome.incomplete.size(), 1u) << "only the first refused file is tried";
  EXPECT_EQ(outcome.incomplete[0].reason, reason);

  const QString stopped = app::RecoveryStopText(reason);
  EXPECT_EQ(ResultPage()->TitleLine()->text(), QStringLiteral("Saving stopped"));
  EXPECT_EQ(Result()->StatusLine()->text(), stopped);
  EXPECT_EQ(Result()->CountsLine()->text(), app::ResultCountsText(3, 1));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0].count(stopped), 1) << "the reason is said once: " << messages.texts[0].toStdString();
  if (GetParam() == Failing::kReadOnly) {
    // The destination root itself still takes the list.
    EXPECT_EQ(ListedReasons(target / "Incomplete files.txt").size(), 1u);
  } else {
    EXPECT_FALSE(fs::exists(target)) << "nothing recreates a destination that went away";
    EXPECT_FALSE(Result()->ListLink()->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, FailingDestinationRoad, ::testing::Values(Failing::kReadOnly, Failing::kGone),
                         [](const ::testing::TestParamInfo<Failing>& info) {
                           return info.param == Failing::kReadOnly ? "ReadOnly" : "Gone";
                         });

// Whether the program's log takes what it is told while the destination fills.
enum class LogState { kTakes, kRefuses };
struct NoRoomCase {
  ui::Language language;
  LogState log;
  const char* name;
};

class NoRoomForTheListRoad : public RecoveryOutcomeTest, public ::testing::WithParamInterface<NoRoomCase> {
 protected:
  void TearDown() override {
    CloseLog();
    RecoveryOutcomeTest::TearDown();
  }
};

// The destination fills while the first file is written, and has no room left for the list of
// incomplete files either: the message and the result page name the cut file and say where all
// of them are named: in the log when it took them, else nowhere, with the destination's error,
// in the interface's language.
TEST_P(NoRoomForTheListRoad, RoadAFullDestinationSaysWhereTheIncompleteFilesAreNamed) {
  const NoRoomCase& param = GetParam();
  ui::SetLanguage(param.language);
  // A log on a device that takes nothing fails every message, as one under a file-size limit does.
  const std::string log = param.log == LogState::kTakes ? (out_.path() / "Vemorant.log").string() : "/dev/full";
  ASSERT_TRUE(InitLog(log.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  ASSERT_TRUE(MakeFat({{"First file.bin", 200000}, {"Second file.txt", 5000}}));
  OfferDisk();
  RunToDestination();
  const fs::path target = out_.path() / "small";
  fs::create_directories(target);
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{target.string()};
  testsupport::GatedDevice* gate = GateTheSource(0);  // held at the first file's first read
  ASSERT_NE(gate, nullptr);
  ScriptedMessages messages(ui::kIdOk);
  ASSERT_TRUE(RecoverWhileHeld(target.string(), gate, [&](app::CRecoveringDlg*) {
    // Something else takes the last of the room.
    std::ofstream filler(target / "filler", std::ios::binary);
    const std::string block(65536, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }));
  CloseLog();

  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
  const app::RecoveryOutcome& outcome = app::CSaveFileController::GetInstance().GetOutcome();
  EXPECT_EQ(outcome.stopReason, RecoverFailure::kNoSpace);
  ASSERT_EQ(outcome.incomplete.size(), 1u);
  EXPECT_EQ(fs::path(outcome.incomplete[0].path).filename(), "First file.bin");
  EXPECT_TRUE(outcome.listPath.isEmpty());
  EXPECT_EQ(outcome.listError, ENOSPC);
  EXPECT_FALSE(fs::exists(target / app::IncompleteListName().toStdString())) << "no list cut short is left";

  EXPECT_EQ(ResultPage()->TitleLine()->text(), ui::LoadString(110187));
  EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(208));
  EXPECT_TRUE(Result()->IncompleteLine()->text().contains(QStringLiteral("First file.bin")));
  EXPECT_TRUE(Result()->ListLine()->isVisible());
  EXPECT_FALSE(Result()->ListLink()->isVisible());
  const QString error = app::DestinationErrorText(ENOSPC);
  ASSERT_EQ(messages.texts.size(), 1u);
  const QString message = messages.texts[0];
  EXPECT_TRUE(message.contains(QStringLiteral("First file.bin")));
  if (param.log == LogState::kTakes) {
    EXPECT_EQ(outcome.logPath.toStdString(), log);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(logged.find(outcome.incomplete[0].path), std::string::npos) << "the log does name it";
    EXPECT_EQ(Result()->ListLine()->text(), ui::LoadString(110443).arg(error, QString::fromStdString(log)));
    EXPECT_TRUE(message.endsWith(ui::LoadString(110220).replace(QStringLiteral("%s"), QString::fromStdString(log))))
        << message.toStdString();
  } else {
    EXPECT_TRUE(outcome.logPath.isEmpty()) << "a log that refused the messages names nothing";
    EXPECT_EQ(Result()->ListLine()->text(), ui::LoadString(110444).arg(error));
    EXPECT_TRUE(message.endsWith(ui::LoadString(110442).arg(error))) << message.toStdString();
  }

  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  QApplication::processEvents();
  const QString shot = param.log == LogState::kTakes ? QStringLiteral("no_room_for_list") : QStringLiteral("no_room_for_list_nor_log");
  EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_") + shot));
  // The message as the real box shows it.
  QTimer::singleShot(50, [shot] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      testsupport::SaveScreenshot(box, QStringLiteral("message_") + shot);
      box->accept();
    }
  });
  const ui::MessageHandler scripted = ui::SetMessageHandler({});
  ui::ShowMessage(frame_.get(), message, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
  ui::SetMessageHandler(scripted);
}

INSTANTIATE_TEST_SUITE_P(Languages, NoRoomForTheListRoad,
                         ::testing::Values(NoRoomCase{ui::kEnglish, LogState::kTakes, "EnglishLogTakesThem"},
                                           NoRoomCase{ui::kEnglish, LogState::kRefuses, "EnglishLogRefuses"},
                                           NoRoomCase{ui::kGerman, LogState::kTakes, "GermanLogTakesThem"},
                                           NoRoomCase{ui::kGerman, LogState::kRefuses, "GermanLogRefuses"}),
                         [](const ::testing::TestParamInfo<NoRoomCase>& info) { return info.param.name; });

}  // namespace
