// The recovery progress dialogs, headless, on the deleted files of a real FAT16 volume made by
// mkfs.fat and mtools: everything ticked is written to a temporary folder byte for byte; a held
// recovery is cancelled; one file is recovered from the context menu, aborted, and refused.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/progress/build_directory.h"
#include "app/pages/save_file_page.h"
#include "app/progress/recovering.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "partitions/device_collection.h"
#include "platform/home.h"
#include "platform/log.h"
#include "support/gated_device.h"
#include "support/held_dialog.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"

namespace {

using app::CRBClickRecoverFileDlg;
using app::CRecoveringDlg;
using testsupport::ScriptedMessages;
using testsupport::WhileHeld;
namespace fs = std::filesystem;

// The length seeds the pattern: byte i is (i * 7 + size) mod 256. A 5000-byte file starts with
// 136, 143, 150, while a 300000-byte file starts with 224, so the contents of one deleted file
// cannot pass for those of the other. The fixture's volume files have to carry this same pattern,
// since the tests compare recovered bytes with it.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) & 0xFF);
  return bytes;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so callers have to compare the size or the contents with something
// that is not empty.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecoveryFigures, SizesTimesAndTheBarFollowTheTotal) {
  EXPECT_EQ(app::FormatRecoverySize(0), QStringLiteral("0 Byte"));
  EXPECT_EQ(app::FormatRecoverySize(1023), QStringLiteral("1023 Byte"));
  // 1536 / 1024 = 1.5: larger units are powers of 1024 and carry two decimals, while plain byte
  // counts carry none.
  EXPECT_EQ(app::FormatRecoverySize(1536), QStringLiteral("1.50 KB"));
  EXPECT_EQ(app::FormatRecoverySize(3 * (uint64_t{1} << 20)), QStringLiteral("3.00 MB"));
  // The second argument asks for the plural unit, which adds an "s" to GB and to Byte alike.
  EXPECT_EQ(app::FormatRecoverySize(uint64_t{5} << 30, true), QStringLiteral("5.00 GBs"));
  EXPECT_EQ(app::FormatRecoverySize(12, true), QStringLiteral("12 Bytes"));
  // 3725 seconds = 1 * 3600 + 2 * 60 + 5.
  EXPECT_EQ(app::FormatRecoveryTime(3725), QStringLiteral("01:02:05"));
  // 3 GiB: the bar counts MiB; nothing at all: 0 to 1, standing at 1.
  EXPECT_EQ(app::RecoveryProgressRange(uint64_t{3} << 30), 3072);
  // Position and range have to use the same unit, chosen from the total: 1 GiB of 3 GiB stands at
  // 1024 of 3072. A QProgressBar takes int values, and 3 GiB counted in bytes would not fit in
  // one.
  EXPECT_EQ(app::RecoveryProgressPosition(uint64_t{1} << 30, uint64_t{3} << 30), 1024);
  EXPECT_EQ(app::RecoveryProgressRange(0), 1);
  EXPECT_EQ(app::RecoveryProgressPosition(0, 0), 1);
  // A small total is used as it is, one step for each byte.
  EXPECT_EQ(app::RecoveryProgressRange(5000), 5000);
}

// Gives each test a fresh volume with one kept and two deleted files, the tree of the deleted ones
// with everything ticked, and a device to read them from. Tests that need slow or failing reads
// leave device_ alone and put their own device over the same image.
class RecoveringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    // With mkfs.fat, "-s 1" means one sector per cluster, so the 300000-byte file spreads over 586
    // clusters of 512 bytes and takes a long chain to recover.
    ASSERT_TRUE(fat_.Make(16, 8192, "-s 1"));
    ASSERT_TRUE(fat_.MakeDir("::/DOCS"));
    ASSERT_TRUE(fat_.AddFile("::/KEEP.TXT", 3000));
    ASSERT_TRUE(fat_.AddFile("::/GONE.TXT", 5000));
    ASSERT_TRUE(fat_.AddFile("::/DOCS/LOST.BIN", 300000));
    // Both deletions come after the last file is added. A file written after a deletion could be
    // given the freed clusters, and the byte comparisons would then fail.
    ASSERT_TRUE(fat_.Delete("::/GONE.TXT"));
    ASSERT_TRUE(fat_.Delete("::/DOCS/LOST.BIN"));
    VolumeDeviceInfo entry;
    entry.fileSystemType = FS_FAT16;
    // This device serves the reading of the directory tree; the recovery gets device_, a second
    // one opened on the same image.
    entry.device = std::make_unique<CImageFileDevice>(fat_.path().c_str());
    source_ = app::BuildDirectoryForVolume(&entry).tree;
    ASSERT_NE(source_, nullptr);
    root_ = app::MakeDeletedFilesTree(source_.get());
    ASSERT_NE(root_, nullptr);
    root_->ToggleCheckState(root_->GetFirstChild(), FALSE);  // everything ticked
    device_ = std::make_unique<CImageFileDevice>(fat_.path().c_str());
  }
  void TearDown() override {
    DeleteFileTree(root_);  // the derived tree goes first: it borrows the source's properties
    source_.reset();
    ui::SetLanguage(ui::kEnglish);
  }
  // The deleted file below the folder whose size is `size`.
  CFileNode* FileOfSize(uint64_t size) {
    // Walks the tree depth first with its own stack. A node without properties cannot match, but
    // its children are still visited. Folders are passed over even if their size matches, and the
    // result is null when no file has the size, so callers assert on it. The sizes 5000 and 300000
    // differ, which makes the size enough to pick a file.
    std::vector<CFileNode*> stack{root_};
    while (!stack.empty()) {
      CFileNode* node = stack.back();
      stack.pop_back();
      IFileProperties* p = node->GetProperties();
      if (p != nullptr && !(p->GetAttributes() & kFileAttributeDirectory) && p->GetSize() == size) return node;
      for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
    }
    return nullptr;
  }
  // A device over the volume whose reads wait at a gate after the first `free` ones.
  std::unique_ptr<testsupport::GatedDevice> Gated(uint64_t free = 0) {
    // Each call opens the image anew, so a held gate blocks just the recovery that was given this
    // device. With free = 2, two reads go through and the third waits.
    return std::make_unique<testsupport::GatedDevice>(std::make_unique<CImageFileDevice>(fat_.path().c_str()), free);
  }

  // Members are destroyed in reverse order: device_ goes before fat_, whose image it reads, and
  // the temporary folder and home_ go last.
  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  fattest::FatImage fat_;
  // Owns the tree of the whole volume and has to outlive root_, which uses its properties.
  FileTreePtr source_;
  // A plain pointer owned by the fixture and freed in TearDown; the dialogs work on it without
  // taking it over, which lets one test run several recoveries from it.
  CFileSystemNode* root_ = nullptr;
  std::unique_ptr<IStorageDevice> device_;
};

TEST_F(RecoveringTest, EverythingTickedIsWrittenByteForByte) {
  ScriptedMessages messages;
  CRecoveringDlg dialog(root_, device_.get(), QString::fromStdString(dir_ / "out"));
  EXPECT_EQ(dialog.Run(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(messages.texts.empty());
  // One run makes one top folder, and everything recovered is looked up below it.
  ASSERT_EQ(dialog.CreatedFolders().size(), 1);
  EXPECT_EQ(dialog.SelectedFiles(), 2);
  EXPECT_EQ(dialog.RecoveredFiles(), 2);
  // 5000 + 300000. The 3000 bytes of KEEP.TXT would show up here if a file that was not deleted
  // were counted.
  EXPECT_EQ(dialog.TotalBytes(), 305000u);
  EXPECT_EQ(dialog.RecoveredBytes(), 305000u);
  EXPECT_EQ(dialog.ProgressBar()->value(), dialog.ProgressBar()->maximum());
  EXPECT_EQ(dialog.Value(0)->text(), QStringLiteral("2"));
  // 305000 / 1024 = 297.8516, shown with two decimals.
  EXPECT_EQ(dialog.Value(3)->text(), QStringLiteral("297.85 KB"));
  // Every recovered file holds exactly what was written to the volume before it was deleted.
  std::vector<std::pair<std::string, size_t>> found;
  // Counting the files first makes sure that the comparing loop below has something to check; over
  // an empty folder it would pass without testing anything.
  for (const auto& f : fs::recursive_directory_iterator(dialog.CreatedFolders()[0].toStdString()))
    if (f.is_regular_file()) found.emplace_back(f.path().filename().string(), ReadAll(f.path()).size());
  ASSERT_EQ(found.size(), 2u);
  for (const auto& f : fs::recursive_directory_iterator(dialog.CreatedFolders()[0].toStdString())) {
    if (!f.is_regular_file()) continue;
    const std::string bytes = ReadAll(f.path());
    EXPECT_EQ(bytes, Pattern(bytes.size())) << f.path();
    // The expected pattern is built from the size found, so the comparison above cannot see every
    // cut: a file shortened by a multiple of 256 bytes keeps the same seed and still matches, as
    // does an empty one. Checking the size closes that gap.
    EXPECT_TRUE(bytes.size() == 5000 || bytes.size() == 300000) << f.path();
  }
  EXPECT_TRUE(fs::is_directory(fs::path(dialog.CreatedFolders()[0].toStdString()) / "DOCS"))
      << "the folder that led to a deleted file is made again";
}

// Runs the same held recovery twice. With No, both Escape and Cancel ask, and the recovery then
// finishes both files. With Yes, the first question already cancels, and the recovery stops once
// the gate lets it go on.
TEST_F(RecoveringTest, CancelAnsweredNoGoesOnAndYesStopsAtTheNextCheck) {
  for (int answer : {ui::kIdNo, ui::kIdYes}) {
    SCOPED_TRACE(answer);
    // Two reads pass before the gate closes, so the recovery is under way but not finished when
    // the keys are sent.
    auto gated = Gated(2);
    ScriptedMessages messages(answer);
    // Each answer writes to a folder of its own, so the files of the first round cannot be
    // mistaken for those of the second.
    CRecoveringDlg dialog(root_, gated.get(), QString::fromStdString(dir_ / ("out" + std::to_string(answer))));
    bool acted = false, enterIgnored = false;
    QString title;
    // The first function acts on the dialog while a read waits at the gate; the second starts the
    // dialog, and Run returns only when the recovery has ended. Results are kept in locals and
    // checked afterwards.
    acted = WhileHeld<CRecoveringDlg>(gated.get(), [&](CRecoveringDlg* d) {
      QTest::keyClick(d, Qt::Key_Return);
      // Has to be read before Escape is sent, because the question that Escape raises fills
      // messages.texts.
      enterIgnored = d->isVisible() && messages.texts.empty();
      // Escape asks as Cancel does; after a No, Cancel asks again.
      QTest::keyClick(d, Qt::Key_Escape);
      // After a Yes the recovery is already cancelled and the button is left alone. After a No
      // this click raises the second question.
      if (!d->IsCancelled()) QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
      // Taken while the recovery is still held, so it is the title shown between the cancel and
      // the actual stop.
      title = d->windowTitle();
    }, [&] { dialog.Run(); });
    ASSERT_TRUE(acted) << "the recovery was never seen held";
    EXPECT_TRUE(enterIgnored) << "Enter does nothing";
    // Two messages either way, but not the same two: question and question after No, question and
    // list of incomplete files after Yes.
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(246));
    if (answer == ui::kIdYes) {
      // Then the file the cancel cut short, named in the list.
      EXPECT_TRUE(messages.texts[1].contains(dialog.IncompleteListPath())) << messages.texts[1].toStdString();
      // Needed beside the check above, since a QString contains the empty string and an empty path
      // would pass there.
      EXPECT_FALSE(dialog.IncompleteListPath().isEmpty());
      EXPECT_TRUE(dialog.EndedByCancel());
      EXPECT_TRUE(dialog.IsCancelled());
      EXPECT_EQ(title, ui::LoadString(ui::kTemplateText + 1391));
      EXPECT_FALSE(dialog.CancelButton()->isEnabled());
      // The file being read when the cancel came was cut short, so at most one can count as
      // recovered.
      EXPECT_LT(dialog.RecoveredFiles(), 2);
    } else {
      EXPECT_EQ(messages.texts[1], ui::LoadString(246));
      EXPECT_FALSE(dialog.IsCancelled());
      EXPECT_FALSE(dialog.EndedByCancel());
      EXPECT_EQ(dialog.RecoveredFiles(), 2);
    }
  }
}

TEST_F(RecoveringTest, OneFileFromTheContextMenu) {
  CFileNode* lost = FileOfSize(300000);
  ASSERT_NE(lost, nullptr);
  {
    ScriptedMessages messages;
    const std::string path = dir_ / "lost.bin";
    CRBClickRecoverFileDlg dialog(device_.get(), lost, QString::fromStdString(path));
    EXPECT_EQ(dialog.Run(), QDialog::Accepted);
    EXPECT_EQ(ReadAll(path), Pattern(300000));
    EXPECT_EQ(dialog.PercentLabel()->text(), QStringLiteral("100%"));
    EXPECT_TRUE(messages.texts.empty());
  }
  {
    // Aborted: no question, no message, and the dialog ends with Cancel.
    ScriptedMessages messages;
    auto gated = Gated(1);
    CRBClickRecoverFileDlg dialog(gated.get(), lost, QString::fromStdString(dir_ / "aborted.bin"));
    bool acted = false;
    // Neither Accepted (1) nor Rejected (0), so the check below can pass only if Run has returned
    // a result.
    int result = -1;
    acted = WhileHeld<CRBClickRecoverFileDlg>(gated.get(), [](CRBClickRecoverFileDlg* d) {
      QTest::mouseClick(d->AbortButton(), Qt::LeftButton);
    }, [&] { result = dialog.Run(); });
    ASSERT_TRUE(acted);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(dialog.Result(), kRecoverCancelled);
    EXPECT_TRUE(messages.texts.empty());
  }
  {
    // A path that cannot be written fails with the message.
    ScriptedMessages messages;
    // The parent folders do not exist and are not made for a single file, so the output cannot be
    // created even though the source reads well.
    CRBClickRecoverFileDlg dialog(device_.get(), lost, QString::fromStdString(dir_ / "no/such/folder/x.bin"));
    EXPECT_EQ(dialog.Run(), QDialog::Rejected);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(dialog.Failure(), RecoverFailure::kNone);
    EXPECT_EQ(messages.texts[0], ui::LoadString(245) + QStringLiteral("\n") + app::RecoverFailureReason(dialog.Failure()))
        << "the message says why";
  }
}

// Reads of the volume fail from sector `first` on, as a failing disk's do.
class FailingDevice : public IStorageDevice {
 public:
  // Takes over the inner device. `first` is the first sector that fails, so 0 makes every read of
  // at least one sector fail.
  FailingDevice(std::unique_ptr<IStorageDevice> inner, uint64_t first) : inner_(std::move(inner)), first_(first) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    // A request succeeds only if it ends before the first failing sector. With first_ = 100,
    // sectors 96 to 99 are read, but a request for 97 to 100 fails as a whole, including the three
    // sectors that are good.
    if (first + count <= first_) return inner_->ReadSectors(buffer, first, count);
    // The buffer is cleared so that a caller that keeps it after a failure writes zeros and not
    // leftover memory. Sectors are 512 bytes, and the buffer has to hold count of them.
    std::memset(buffer, 0, count * 512);
    return FALSE;
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<IStorageDevice> inner_;
  uint64_t first_;
};

TEST_F(RecoveringTest, FilesWithUnreadableSectorsAreNamedWithTheReasonInTheLogAndTheMessage) {
  const std::string log = dir_ / "recovery.log";
  // The log has to be open before the recovery runs and is closed again before it is read back, so
  // that the lines looked for below are in the file.
  ASSERT_TRUE(InitLog(log.c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  // The tree was built in SetUp from a device that reads well, so names and sizes are known
  // although every sector read now fails.
  FailingDevice failing(std::make_unique<CImageFileDevice>(fat_.path().c_str()), 0);
  ScriptedMessages messages;
  CRecoveringDlg dialog(root_, &failing, QString::fromStdString(dir_ / "failing"));
  // A recovery of many files that runs to its end is accepted even when files failed; the failures
  // are told by the list and the message. The dialog for a single file ends with Rejected instead.
  EXPECT_EQ(dialog.Run(), QDialog::Accepted);
  CloseLog();
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(dialog.FailedFileList().size(), 2u);
  EXPECT_EQ(dialog.FailedFiles(), 2);
  EXPECT_FALSE(dialog.StoppedForSpace());
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(messages.texts.size(), 1u) << "the user is told which files are incomplete";
  const QString text = messages.texts[0];
  EXPECT_TRUE(text.startsWith(ui::LoadString(110180).replace(QStringLiteral("%d"), QStringLiteral("2")))) << text.toStdString();
  for (const FailedFile& failed : dialog.FailedFileList()) {
    EXPECT_EQ(failed.reason, RecoverFailure::kUnreadableSectors) << failed.path;
    EXPECT_TRUE(fs::exists(failed.path)) << "what could be read is kept: " << failed.path;
    EXPECT_TRUE(text.contains(QString::fromStdString(failed.path) + QStringLiteral(": ") +
                              app::RecoverFailureReason(RecoverFailure::kUnreadableSectors)))
        << text.toStdString();
    // The log line takes its reason from RecoverFailureText, the message takes it from
    // app::RecoverFailureReason, so the two wordings are checked separately.
    EXPECT_NE(logged.find(failed.path + " not recovered: " + RecoverFailureText(RecoverFailure::kUnreadableSectors)),
              std::string::npos)
        << logged;
  }
}

TEST_F(RecoveringTest, OneFileLeftIncompleteSaysSoWithTheReasonAndKeepsItsBytes) {
  CFileNode* lost = FileOfSize(300000);
  ASSERT_NE(lost, nullptr);
  FailingDevice failing(std::make_unique<CImageFileDevice>(fat_.path().c_str()), 0);
  ScriptedMessages messages;
  const std::string path = dir_ / "incomplete.bin";
  CRBClickRecoverFileDlg dialog(&failing, lost, QString::fromStdString(path));
  EXPECT_EQ(dialog.Run(), QDialog::Rejected);
  EXPECT_EQ(dialog.Failure(), RecoverFailure::kUnreadableSectors);
  ASSERT_EQ(messages.texts.size(), 1u) << "an incomplete file is never passed over in silence";
  EXPECT_EQ(messages.texts[0], ui::LoadString(245) + QStringLiteral("\n") +
                                   app::RecoverFailureReason(RecoverFailure::kUnreadableSectors));
  EXPECT_EQ(fs::file_size(path), 300000u) << "what could not be read is zeros; the file keeps its size";
}

// Texts that count files read in the singular for one file, in both languages, and in the
// plural for two; the new reasons have words of their own.
TEST(RecoveryFailures, CountsOfOneReadInTheSingular) {
  const std::vector<FailedFile> one = {{"/out/a.txt", RecoverFailure::kSourceStopped}};
  // The 3 is the number that the reason's text has a place for; it is looked for below through
  // arg(3).
  const std::vector<FailedFile> two = {{"/out/a.txt", RecoverFailure::kRunsShort},
                                       {"/out/b.txt", RecoverFailure::kOnMissingMember, 3}};
  // A list that was written: its path is set, the error is 0 and no log is named, so the message
  // has to end by pointing to the list.
  const app::IncompleteListing listed{QStringLiteral("/out/Incomplete files.txt"), 0, {}};
  struct Case {
    ui::Language language;
    const char* oneMessage;  // the start of the closing message and its last line, for one file
    const char* oneListed;
    const char* oneResult;
    const char* twoMessage;
  };
  const Case cases[] = {
      {ui::kEnglish, "1 file could not be recovered whole:", "It is listed with its reason in /out/Incomplete files.txt",
       "1 file could not be recovered whole: a.txt.", "2 files could not be recovered whole:"},
      {ui::kGerman, "1 Datei konnte nicht vollständig wiederhergestellt werden:",
       "Sie ist mit ihrem Grund in /out/Incomplete files.txt aufgeführt",
       "1 Datei konnte nicht vollständig wiederhergestellt werden: a.txt.",
       "2 Dateien konnten nicht vollständig wiederhergestellt werden:"},
  };
  for (const Case& c : cases) {
    ui::SetLanguage(c.language);
    const QString message = app::FailedFilesMessage(one, RecoverFailure::kNone, listed);
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.oneMessage))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QString::fromUtf8(c.oneListed))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("/out/a.txt: ") + app::RecoverFailureReason(RecoverFailure::kSourceStopped)));
    // The result text gives only the file's name, a.txt, where the message gives the full path.
    EXPECT_EQ(app::ResultIncompleteText(one).toStdString(), c.oneResult);
    const QString many = app::FailedFilesMessage(two, RecoverFailure::kNone, listed);
    EXPECT_TRUE(many.startsWith(QString::fromUtf8(c.twoMessage))) << many.toStdString();
    EXPECT_TRUE(many.contains(QStringLiteral("/out/b.txt: ") + ui::LoadString(509111).arg(3))) << many.toStdString();
    for (RecoverFailure reason : {RecoverFailure::kSourceStopped, RecoverFailure::kOnMissingMember}) {
      const QString words = app::RecoverFailureReason(reason, 2);
      EXPECT_FALSE(words.isEmpty());
      // A reason without words of its own might fall back on those of another; this and the next
      // check rule out the unreadable-sectors text and the untranslated one.
      EXPECT_NE(words, app::RecoverFailureReason(RecoverFailure::kUnreadableSectors));
      EXPECT_NE(words.toStdString(), RecoverFailureText(reason)) << "from the tables";
    }
  }
  // The language outlives the test, and there is no fixture here to put it back.
  ui::SetLanguage(ui::kEnglish);
}

TEST(RecoveryFailures, TheMessageNamesAFewFilesAndCountsTheRest) {
  // With no failed files and no reason for stopping there is nothing to tell, so the text is
  // empty. A reason for stopping alone still gives a message.
  EXPECT_TRUE(app::FailedFilesMessage({}, RecoverFailure::kNone, {}).isEmpty());
  EXPECT_EQ(app::FailedFilesMessage({}, RecoverFailure::kNoSpace, {}), ui::LoadString(208));
  EXPECT_EQ(app::FailedFilesMessage({}, RecoverFailure::kReadOnly, {}),
            QStringLiteral("The recovery stopped: the destination is read-only."));
  std::vector<FailedFile> many;
  for (int i = 0; i < 20; ++i) many.push_back({"/out/f" + std::to_string(i), RecoverFailure::kRunsShort});
  // Where all of them are named: the list, else the log that took them, else nowhere, which is
  // said with the destination's error; the same whether or not every file is named already.
  const QString logLine = ui::LoadString(110220).replace(QStringLiteral("%s"), QStringLiteral("/home/u/Vemorant.log"));
  const QString nowhere = ui::LoadString(110442).arg(QString::fromLocal8Bit(std::strerror(EFBIG)));
  // The three cases in order of preference: a list was written; the list failed with ENOSPC but a
  // log has the names; the list failed with EFBIG and there is no log.
  const struct {
    app::IncompleteListing listing;
    QString ending;
    QString oneEnding;  // for a single file
  } wheres[] = {
      {{QStringLiteral("/out/Incomplete files.txt"), 0, {}},
       QStringLiteral("All of them are listed with their reasons in /out/Incomplete files.txt"),
       QStringLiteral("It is listed with its reason in /out/Incomplete files.txt")},
      {{{}, ENOSPC, QStringLiteral("/home/u/Vemorant.log")}, logLine, logLine},
      {{{}, EFBIG, {}}, nowhere, nowhere},
  };
  for (const auto& where : wheres) {
    // The last argument limits how many files are named. Of the 20 files, f0 to f14 appear and f15
    // to f19 become "and 5 more".
    QString text = app::FailedFilesMessage(many, RecoverFailure::kNoSpace, where.listing, 15);
    EXPECT_TRUE(text.startsWith(ui::LoadString(208) + QStringLiteral("\n\n") + ui::LoadString(110180).replace(QStringLiteral("%d"), QStringLiteral("20"))));
    EXPECT_TRUE(text.contains(QStringLiteral("/out/f14: ") + app::RecoverFailureReason(RecoverFailure::kRunsShort)));
    EXPECT_FALSE(text.contains(QStringLiteral("/out/f15")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n... and 5 more\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n") + where.ending)) << text.toStdString();
    // The place is named once, at the end, and not repeated after the shortened list.
    EXPECT_EQ(text.count(where.ending), 1) << text.toStdString();
    text = app::FailedFilesMessage({many[0]}, RecoverFailure::kNone, where.listing, 15);
    EXPECT_TRUE(text.contains(QStringLiteral("/out/f0: ")));
    EXPECT_TRUE(text.endsWith(where.oneEnding)) << text.toStdString();
  }
  // Every reason has words of its own, in both languages.
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    QStringList seen;
    ui::SetLanguage(language);
    // Every code from 1 to kAccessDenied has to have text, and no two may share it. A reason
    // numbered outside this range is not covered by the loop and needs a check of its own, as
    // kReusedSpaceSkipped gets below.
    for (int code = 1; code <= static_cast<int>(RecoverFailure::kAccessDenied); ++code) {
      const QString reason = app::RecoverFailureReason(static_cast<RecoverFailure>(code));
      EXPECT_FALSE(reason.isEmpty()) << code;
      EXPECT_FALSE(seen.contains(reason)) << code;
      seen << reason;
    }
    // A guess that skipped clusters another file holds has words of its own from the tables,
    // which do not say that another file's bytes were written.
    const QString skipped = app::RecoverFailureReason(RecoverFailure::kReusedSpaceSkipped);
    EXPECT_NE(skipped, QString::fromUtf8(RecoverFailureText(RecoverFailure::kReusedSpaceSkipped))) << language;
    EXPECT_FALSE(seen.contains(skipped)) << language;
    EXPECT_NE(skipped, app::RecoverFailureReason(RecoverFailure::kSpaceReused)) << language;
    // A reason whose words lie outside the reasons' block of ids.
    EXPECT_EQ(app::RecoverFailureReason(RecoverFailure::kBadClusterMarked), ui::LoadString(110303));
    // Without this, the comparison above would also hold if both texts were empty.
    EXPECT_FALSE(ui::LoadString(110303).isEmpty());
  }
  ui::SetLanguage(ui::kEnglish);
  // Shows that the German text is a translation and not the English one returned for both.
  EXPECT_NE(ui::LoadString(110303), ui::LoadString(110303, ui::kGerman));
  EXPECT_EQ(app::RecoverFailureReason(RecoverFailure::kNoSpace), QStringLiteral("the destination is full"));
  EXPECT_TRUE(app::RecoverFailureReason(RecoverFailure::kNone).isEmpty());
}

TEST_F(RecoveringTest, ScreenshotsInBothLanguages) {
  CFileNode* lost = FileOfSize(300000);
  ASSERT_NE(lost, nullptr);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    // A question raised while the pictures are taken would be answered with No, so it would not
    // cancel the recovery.
    ScriptedMessages messages(ui::kIdNo);
    {
      auto gated = Gated(2);
      CRecoveringDlg dialog(root_, gated.get(), QString::fromStdString(dir_ / "shot"));
      bool acted = false;
      acted = WhileHeld<CRecoveringDlg>(gated.get(), [](CRecoveringDlg* d) {
        d->FullUpdate();
        // Lets the event loop run so that the updated figures are laid out and painted before the
        // picture is taken.
        QTest::qWait(50);
        EXPECT_TRUE(testsupport::SaveScreenshot(d, QStringLiteral("recovering_dialog")));
        d->SetDetailsShown(false);
        EXPECT_TRUE(testsupport::SaveScreenshot(d, QStringLiteral("recovering_dialog_collapsed")));
        // The details are shown again before the gate opens and the recovery goes on.
        d->SetDetailsShown(true);
      }, [&] { dialog.Run(); });
      EXPECT_TRUE(acted);
    }
    {
      auto gated = Gated(2);
      CRBClickRecoverFileDlg dialog(gated.get(), lost, QString::fromStdString(dir_ / "shot.bin"));
      bool acted = false;
      acted = WhileHeld<CRBClickRecoverFileDlg>(gated.get(), [](CRBClickRecoverFileDlg* d) {
        QTest::qWait(600);
        d->Update();
        EXPECT_TRUE(testsupport::SaveScreenshot(d, QStringLiteral("recover_one_file_dialog")));
      }, [&] { dialog.Run(); });
      EXPECT_TRUE(acted);
      // Both languages recover to the same path, so the file is removed to let the second round
      // start without it.
      fs::remove(dir_ / "shot.bin");
    }
  }
}

}  // namespace
