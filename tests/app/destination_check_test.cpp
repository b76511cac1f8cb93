// The destination checks: the codes of a path's form, the file system under a folder (through
// the replaceable look-ups where the machine cannot be made to answer, such as a read-only
// mount for a test that runs as root), the write test's care for the user's files, the free
// space, the letter of a folder's volume, and the data the ticked files need.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/statvfs.h>

#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/pages/save_file_page.h"
#include "app/progress/build_loss_text.h"
#include "app/progress/recovering.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "support/scoped_env.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/message_box.h"
#include "ui/base/strings.h"

namespace {

namespace fs = std::filesystem;
using app::CheckDestinationPath;

// Puts look-ups in place for one test and the machine's back afterwards.
class ScopedLookups {
 public:
  // The look-ups are set for the whole process, and the destructor sets the empty ones again
  // instead of those found before. Keep one instance alive at a time: an inner one would take the
  // outer one's look-ups away when it ends.
  explicit ScopedLookups(app::DestinationLookups lookups) { app::SetDestinationLookups(std::move(lookups)); }
  ~ScopedLookups() { app::SetDestinationLookups({}); }
};

// Holds bare names, without sizes, contents or the entries of subfolders. The set sorts them, so
// two listings compare equal whatever order the directory is walked in.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Each row breaks one rule of the path's form, or none. Where a path could break two, the expected
// code pins the order: "a" is both too short and relative, and must come back as an invalid name.
TEST(DestinationCheck, ThePathsFormComesFirst) {
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  // The NUL row is joined from pieces because a NUL inside a plain literal would end the text
  // there, while QString keeps it as a character. The too-long row is a slash plus
  // kMaxDestinationLength letters, so it exceeds the limit by exactly one.
  const struct {
    QString path;
    int code;
  } kCases[] = {
      {QString(), app::kDestinationEmpty},
      {QStringLiteral("a"), app::kDestinationInvalidName},
      {QStringLiteral("relative/folder"), app::kDestinationNotAbsolute},
      {QStringLiteral("C:\\data"), app::kDestinationNotAbsolute},
      {QString::fromStdString(base + "/.hidden/sub"), app::kDestinationInvalidName},
      {QString::fromStdString(base + "/.."), app::kDestinationInvalidName},
      {QString::fromStdString(base + "/a") + QChar(0) + QStringLiteral("b"), app::kDestinationInvalidSymbol},
      {QStringLiteral("/") + QString(app::kMaxDestinationLength, QLatin1Char('a')), app::kDestinationTooLong},
      {QString::fromStdString(base), app::kDestinationOk},
      {QString::fromStdString(base + "/"), app::kDestinationOk},
  };
  // The path is cut to 60 characters in the failure message, since the too-long row would
  // otherwise flood the output.
  for (const auto& c : kCases) EXPECT_EQ(CheckDestinationPath(c.path), c.code) << c.path.left(60).toStdString();
}

// The replaced write test records which folder it is asked about, so the test can tell both where
// the check looks and whether it got that far at all.
TEST(DestinationCheck, AMissingFolderIsTestedWhereItWillBeMadeAndAFileIsNoFolder) {
  testsupport::TempDir dir;
  std::ofstream(dir / "file.txt") << "x";
  // Declared before the ScopedLookups below, because the look-up holds a reference to it and must
  // be gone before the vector is destroyed.
  std::vector<std::string> tested;
  app::DestinationLookups lookups;
  // Returning 0 stands for no error; another value would be taken as the errno of a failed write.
  lookups.writeTest = [&tested](const std::string& folder) {
    tested.push_back(folder);
    return 0;
  };
  ScopedLookups scoped(lookups);
  // Neither "new" nor "new/deeper" exists, so the check has to climb two levels to the temporary
  // folder before it can test anything.
  EXPECT_EQ(CheckDestinationPath(QString::fromStdString(dir / "new/deeper")), app::kDestinationOk);
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(fs::path(tested[0]), dir.path());
  EXPECT_FALSE(fs::exists(dir / "new")) << "the check creates nothing";
  // The path names a file itself here, and runs through one in the next check. Both are refused as
  // names, not as folders that could still be made.
  EXPECT_EQ(CheckDestinationPath(QString::fromStdString(dir / "file.txt")), app::kDestinationInvalidName);
  EXPECT_EQ(CheckDestinationPath(QString::fromStdString(dir / "file.txt/sub")), app::kDestinationInvalidName);
  // Still the one call from the missing folder: both file paths were turned down before the write
  // test was reached.
  EXPECT_EQ(tested.size(), 1u);
}

// No look-ups are replaced here, so the real write test runs against a real folder.
TEST(DestinationCheck, TheWriteTestNeverTouchesAFileOfTheUsers) {
  testsupport::TempDir dir;
  // A file of the user's under the very name the test would like to use.
  std::ofstream(dir / "!t_1_e_s_2_3_t.tst") << "mine";
  // Taken after the user's file is in place, so the later comparison shows both a leftover test
  // file and a removed user file.
  const std::set<std::string> before = Listing(dir.path());
  EXPECT_EQ(CheckDestinationPath(QString::fromStdString(dir.path().string())), app::kDestinationOk);
  EXPECT_EQ(Listing(dir.path()), before) << "nothing left behind, nothing removed";
  // The listing compares names alone. A file that was emptied or overwritten under the same name
  // would pass it, so the content is read back too.
  std::ifstream in(dir / "!t_1_e_s_2_3_t.tst");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "mine");
}

// The folder is real and its form is valid, so the code can depend on nothing but the replaced
// mount data and write result.
TEST(DestinationCheck, WhatTheFileSystemSaysGivesItsCode) {
  testsupport::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  // The first ext4 row is refused for its mount flag alone, with a write error of 0. The iso9660
  // and udf rows are refused for their type, with both flags clear. EACCES and EROFS come from the
  // write test on a mount that looks fine, and the mount's own error picks between no disk and not
  // ready.
  const struct {
    app::DestinationMount mount;
    int writeError;
    int code;
  } kCases[] = {
      {{0, true, false, "ext4"}, 0, app::kDestinationNotWritable},
      {{0, false, false, "iso9660"}, 0, app::kDestinationNotWritable},
      {{0, false, false, "udf"}, 0, app::kDestinationNotWritable},
      {{0, false, false, "ext4"}, EACCES, app::kDestinationNotWritable},
      {{0, false, false, "ext4"}, EROFS, app::kDestinationNotWritable},
      {{ENOMEDIUM, false, false, ""}, 0, app::kDestinationNoDisk},
      {{EIO, false, false, ""}, 0, app::kDestinationNotReady},
      {{0, false, true, "nfs4"}, 0, app::kDestinationOk},
      {{0, false, false, "tmpfs"}, 0, app::kDestinationOk},
  };
  for (const auto& c : kCases) {
    app::DestinationLookups lookups;
    // Both look-ups refer to the current row. That holds because the ScopedLookups below ends with
    // each pass, before the next row is taken.
    lookups.mountOf = [&c](const std::string&) { return c.mount; };
    lookups.writeTest = [&c](const std::string&) { return c.writeError; };
    ScopedLookups scoped(lookups);
    EXPECT_EQ(CheckDestinationPath(folder), c.code) << c.mount.type << " " << c.mount.error << " " << c.writeError;
  }
}

// The message handler is swapped for one that records text and icon and answers OK, so no dialog
// opens and the test does not wait for a user.
TEST(DestinationCheck, EachCodeHasItsMessageAndIcon) {
  std::vector<std::pair<QString, ui::MessageIcon>> shown;
  // The handler is shared by the whole process and refers to the local vector, so the previous one
  // has to be put back before this test returns.
  const ui::MessageHandler previous = ui::SetMessageHandler([&shown](const ui::MessageRequest& r) {
    shown.emplace_back(r.text, r.icon);
    return ui::kIdOk;
  });
  constexpr auto kInfo = ui::MessageIcon::kInformation, kWarn = ui::MessageIcon::kExclamation;
  // Codes 1 to 13 use the text with the id 147 plus the code, for example 4 gives 151. Code 267
  // falls outside that rule and shares text 160 and the warning icon with 13.
  const struct {
    int code;
    unsigned text;
    ui::MessageIcon icon;
  } kCases[] = {{1, 148, kInfo},  {2, 149, kInfo},  {3, 150, kInfo},  {4, 151, kWarn},  {5, 152, kInfo},
                {6, 153, kInfo},  {7, 154, kInfo},  {8, 155, kWarn},  {9, 156, kWarn},  {10, 157, kWarn},
                {11, 158, kInfo}, {12, 159, kInfo}, {13, 160, kWarn}, {267, 160, kWarn}};
  // Code 0 means the destination is fine, so no message may appear.
  app::ShowDestinationError(0, nullptr);
  EXPECT_TRUE(shown.empty());
  for (const auto& c : kCases) {
    shown.clear();
    app::ShowDestinationError(c.code, nullptr);
    // Stops the test here when the count is wrong, because the lines below read the first element.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, ui::LoadString(c.text)) << c.code;
    // The comparison above would also hold if the string were missing on both sides, so the text
    // must not be empty either.
    EXPECT_FALSE(shown[0].first.isEmpty()) << c.code;
    EXPECT_EQ(shown[0].second, c.icon) << c.code;
  }
  ui::SetMessageHandler(previous);
}

// Compares the result with statvfs asked directly, then covers the paths and the failing look-up
// that must give 0.
TEST(DestinationCheck, FreeSpaceIsWhatAnOrdinaryUserMayWrite) {
  testsupport::TempDir dir;
  // The word struct is needed because a function of the same name would otherwise hide the type.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  // f_bavail leaves out the blocks reserved for the superuser, which f_bfree would include. It
  // counts units of f_frsize, and the cast comes first so that the product is worked out in 64
  // bits.
  const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // None of these three folders exists, so the figure has to come from the file system of the
  // nearest parent that does.
  const uint64_t free = app::DestinationFreeSpace(QString::fromStdString(dir / "not/yet/made"));
  // Other tests write to the same file system meanwhile.
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(expected), 256.0 * 1024 * 1024);
  EXPECT_EQ(app::DestinationFreeSpace(QString()), 0u);
  EXPECT_EQ(app::DestinationFreeSpace(QStringLiteral("relative")), 0u);
  app::DestinationLookups lookups;
  // False says that the space could not be found out. The output value is left unset, so the
  // caller must not rely on it.
  lookups.freeSpace = [](const std::string&, uint64_t*) { return false; };
  ScopedLookups scoped(lookups);
  EXPECT_EQ(app::DestinationFreeSpace(QString::fromStdString(dir.path().string())), 0u) << "unknown counts as none";
}

TEST(DestinationCheck, AFolderHasTheLetterOfTheVolumeOnItsFileSystem) {
  testsupport::TempDir dir;
  // One byte is enough: the letter depends on where the image file lies, not on what it holds.
  std::ofstream(dir / "volume.img") << "x";
  fs::create_directories(dir / "out");
  {
    // A volume kept in an image file stands on the file system that holds the image.
    testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "D=" + (dir / "volume.img") + "@0");
    // The entry gives the letter, the image and an offset after the @. The folder "new" does not
    // exist yet, so its parent "out" decides, and that shares a file system with the image.
    EXPECT_EQ(app::DestinationLetter(dir / "out/new"), 'D');
  }
  {
    // A volume whose path does not exist stands on no file system that could match, so the folder
    // gets the letter 0, meaning none.
    testsupport::ScopedEnv volumes("VEMORANT_VOLUMES", "D=/nonexistent/volume.img");
    EXPECT_EQ(app::DestinationLetter(dir / "out"), 0);
  }
}

TEST(DestinationCheck, ASourceTestThatFailsAsksInsteadOfPassing) {
  app::DestinationLookups lookups;
  // The return type is written out because a body that just throws would be deduced as void, which
  // does not fit a look-up returning a char.
  lookups.letterOf = [](const std::string&) -> char { throw std::runtime_error("no answer"); };
  {
    ScopedLookups scoped(lookups);
    // The exception must not escape. It counts as "may be on the source", so the user is asked
    // before data there could be overwritten.
    EXPECT_TRUE(app::IsDestinationOnSource("/tmp/out"));
    // The look-up still throws here, so a false answer shows that the length is judged before the
    // letter is asked for.
    EXPECT_FALSE(app::IsDestinationOnSource("/")) << "too short to be a destination";
  }
  // The earlier ScopedLookups received its own copy and has ended, so this change takes effect
  // with the next one.
  lookups.letterOf = [](const std::string&) { return '\0'; };
  ScopedLookups scoped(lookups);
  EXPECT_FALSE(app::IsDestinationOnSource("/tmp/out")) << "on no lettered volume";
}

// A file whose runs the test gives.
class RunFile : public testsupport::SimpleFileProperties {
 public:
  // Ticked from the start, so a file counts towards the needed space unless a test unticks it.
  RunFile(std::string name, uint64_t size, std::vector<DataRun> runs, WORD attributes = 0)
      : SimpleFileProperties(std::move(name), size, attributes), runs_(std::move(runs)) {
    check = kCheckChecked;
  }
  // Builds a new list on each call and keeps no pointer to it, so the list belongs to whoever
  // asked for it.
  IDataRunList* CreateDataRunList() override {
    auto* list = new CNoneResidentNTFSDataRunList;
    for (const DataRun& run : runs_) list->AppendRun(run.start, run.length);
    return list;
  }

 private:
  // Starts and lengths are in clusters, and a start of -1 marks a hole that has no clusters on the
  // disk.
  std::vector<DataRun> runs_;
};

TEST(DestinationCheck, TheTickedFilesNeedWhatTheirRunsHoldNotWhatTheyClaim) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetProperties(new testsupport::SimpleFileProperties("Root", 0, kFileAttributeDirectory));
  // Partial because one of the children below is unticked while the others are ticked.
  root->GetProperties()->SetCheckState(kCheckPartial);
  // 8 sectors of 512 bytes make the 4,096 that the expected values below are built from.
  root->SetClusterGeometry(0, 8);  // 4,096-byte clusters
  // The root takes over the node and its properties, and DeleteFileTree at the end frees both.
  // AddChild prepends, which does not matter for a sum.
  auto add = [root](IFileProperties* props) {
    CFileNode* node = NewFileNode();
    node->SetProperties(props);
    root->AddChild(node);
    return node;
  };
  // A damaged size: a terabyte claimed, two clusters held.
  CFileNode* damaged = add(new RunFile("damaged", 1ull << 40, {{100, 2}}));
  // Holes take no room: one cluster of data between two sparse runs.
  CFileNode* sparse = add(new RunFile("sparse", 1 << 20, {{-1, 100}, {300, 1}, {-1, 100}}));
  // A size smaller than its last cluster.
  CFileNode* small = add(new RunFile("small", 5000, {{400, 2}}));
  // Not ticked: not counted.
  auto* unticked = new RunFile("unticked", 9000, {{500, 3}});
  // If it were counted, it would add its whole size of 9,000 bytes, as its three clusters hold
  // 12,288.
  unticked->check = kCheckUnchecked;
  add(unticked);
  // Two clusters of 4,096 bytes give 8,192, far below the claimed 1 << 40. The second argument is
  // an upper limit, and UINT64_MAX switches it off.
  EXPECT_EQ(app::FileDataBytes(damaged, UINT64_MAX), 8192u);
  EXPECT_EQ(app::FileDataBytes(damaged, 6000), 6000u) << "never more than the source holds";
  // The runs cover 201 clusters, but just the one at 300 holds data, so 4,096 bytes remain of a
  // size of 1,048,576.
  EXPECT_EQ(app::FileDataBytes(sparse, UINT64_MAX), 4096u);
  // The two clusters hold 8,192 bytes, but here the size is the smaller figure and wins.
  EXPECT_EQ(app::FileDataBytes(small, UINT64_MAX), 5000u);
  // 17,288 bytes in all; the unticked file would raise this to 26,288.
  EXPECT_EQ(app::CheckedDataBytes(root, UINT64_MAX), 8192u + 4096u + 5000u);
  DeleteFileTree(root);
}

TEST(DestinationCheck, ResultTextsAndExportNames) {
  ui::SetLanguage(ui::kEnglish);
  // The arguments are the files wanted and the files recovered: none gives 220, some gives 221,
  // and all of them gives 285.
  EXPECT_EQ(app::ResultStatusTextId(5, 0), 220u);
  EXPECT_EQ(app::ResultStatusTextId(5, 3), 221u);
  EXPECT_EQ(app::ResultStatusTextId(5, 5), 285u);
  // A tree that lacked files: all of the tree, never all files; some or none stay as they are.
  EXPECT_EQ(ui::LoadString(app::ResultStatusTextId(5, 5, true)).toStdString(),
            "All files of the tree are recovered successfully.");
  EXPECT_EQ(app::ResultStatusTextId(5, 3, true), 221u);
  EXPECT_EQ(app::ResultStatusTextId(5, 0, true), 220u);
  EXPECT_EQ(app::ResultCountsText(5, 3), QStringLiteral("Files need to recover: 5, total recovered files: 3."));
  // 40 characters still fit. At 41 the text is cut to its first 40 and the dots are added, so the
  // result is 45 characters long.
  EXPECT_EQ(app::ShortDestinationText(QString(40, QLatin1Char('x'))), QString(40, QLatin1Char('x')));
  EXPECT_EQ(app::ShortDestinationText(QString(41, QLatin1Char('x'))), QString(40, QLatin1Char('x')) + ". . .");
  // The ending is compared with regard to case, so ".RSF" gets a second one. A bare ".rsf" is
  // taken as a name without an ending and is extended as well.
  EXPECT_EQ(app::ExportPathWithExtension(QStringLiteral("/a/state.rsf")), QStringLiteral("/a/state.rsf"));
  EXPECT_EQ(app::ExportPathWithExtension(QStringLiteral("/a/state.RSF")), QStringLiteral("/a/state.RSF.rsf"));
  EXPECT_EQ(app::ExportPathWithExtension(QStringLiteral(".rsf")), QStringLiteral(".rsf.rsf"));
  // The name begins with the current time, so the test compares its ending and its length of 27
  // characters. The length stays fixed only while each part of the time keeps its leading zero.
  const QString name = app::DefaultExportName(app::RecoveryMode::kComplete);
  EXPECT_TRUE(name.endsWith(QStringLiteral("_VMR_CR.rsf"))) << name.toStdString();
  EXPECT_EQ(name.size(), QStringLiteral("2026-12-12_23_59_VMR_CR.rsf").size());
  EXPECT_TRUE(app::DefaultExportName(app::RecoveryMode::kPartition).endsWith(QStringLiteral("_VMR_PR.rsf")));
}

// After a recovery each kind of loss is a sentence of its own that names what its count counts,
// in the singular for one; nothing lost, nothing said, and a "nothing found" text stays as it is.
TEST(DestinationCheck, TreeLossLineNamesWhatEachKindCounts) {
  // The rows name the counts they set and leave the rest at their defaults, so a sentence for a
  // kind that was not set would show up as extra text.
  struct Case {
    TreeBuildLoss loss;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {{.folderSectors = 1},
       "1 folder sector could not be read; the files and folders listed in it are not in the tree.",
       "1 Ordnersektor konnte nicht gelesen werden; die Dateien und Ordner, die darin standen, fehlen im "
       "Verzeichnisbaum."},
      {{.mftRecords = 1},
       "1 MFT record could not be read or was torn; the file it held is not in the tree.",
       "1 MFT-Datensatz konnte nicht gelesen werden oder war zerrissen; die Datei, die darin stand, fehlt im "
       "Verzeichnisbaum."},
      {{.unsoundFolderChains = 1},
       "1 folder has a broken cluster chain; the files and folders listed after the break may be missing from the "
       "tree.",
       "1 Ordner hat eine unterbrochene Clusterkette; Dateien und Ordner, die nach der Unterbrechung aufgeführt "
       "waren, fehlen möglicherweise im Verzeichnisbaum."},
      {{.inodeTableSectors = 1},
       "1 inode table sector could not be read; the files of its inodes are not in the tree.",
       "1 Sektor der Inode-Tabelle konnte nicht gelesen werden; die Dateien seiner Inodes fehlen im "
       "Verzeichnisbaum."},
      {{.folderSectors = 3, .mftRecords = 15, .unsoundFolderChains = 2, .inodeTableSectors = 7},
       "3 folder sectors could not be read; the files and folders listed in them are not in the tree.\n"
       "15 MFT records could not be read or were torn; the files they held are not in the tree.\n"
       "2 folders have a broken cluster chain; the files and folders listed after the breaks may be missing from "
       "the tree.\n"
       "7 inode table sectors could not be read; the files of their inodes are not in the tree.",
       "3 Ordnersektoren konnten nicht gelesen werden; die Dateien und Ordner, die darin standen, fehlen im "
       "Verzeichnisbaum.\n"
       "15 MFT-Datensätze konnten nicht gelesen werden oder waren zerrissen; die Dateien, die darin standen, fehlen "
       "im Verzeichnisbaum.\n"
       "2 Ordner haben eine unterbrochene Clusterkette; Dateien und Ordner, die nach den Unterbrechungen aufgeführt "
       "waren, fehlen möglicherweise im Verzeichnisbaum.\n"
       "7 Sektoren der Inode-Tabelle konnten nicht gelesen werden; die Dateien ihrer Inodes fehlen im "
       "Verzeichnisbaum."},
      {{.untrustedInodeTableSectors = 1},
       "1 inode table sector was not read, as its table is not where its group descriptor says; the files of its "
       "inodes are not in the tree.",
       "1 Sektor der Inode-Tabelle wurde nicht gelesen, weil die Tabelle nicht dort steht, wo ihr Gruppendeskriptor "
       "es angibt; die Dateien seiner Inodes fehlen im Verzeichnisbaum."},
      {{.inodeTableSectors = 2},
       "2 inode table sectors could not be read; the files of their inodes are not in the tree.",
       "2 Sektoren der Inode-Tabelle konnten nicht gelesen werden; die Dateien ihrer Inodes fehlen im "
       "Verzeichnisbaum."},
      {{.cutDeletedFolders = 1},
       "1 deleted folder could be read only in part; its other entries may be missing from the tree, and a "
       "Complete Recovery finds them.",
       "1 gelöschter Ordner konnte nur zum Teil gelesen werden; seine übrigen Einträge fehlen möglicherweise im "
       "Verzeichnisbaum, und eine Vollständige Wiederherstellung findet sie."},
      {{.unsoundFolderChains = 1, .cutDeletedFolders = 3},
       "1 folder has a broken cluster chain; the files and folders listed after the break may be missing from the "
       "tree.\n"
       "3 deleted folders could be read only in part; their other entries may be missing from the tree, and a "
       "Complete Recovery finds them.",
       "1 Ordner hat eine unterbrochene Clusterkette; Dateien und Ordner, die nach der Unterbrechung aufgeführt "
       "waren, fehlen möglicherweise im Verzeichnisbaum.\n"
       "3 gelöschte Ordner konnten nur zum Teil gelesen werden; ihre übrigen Einträge fehlen möglicherweise im "
       "Verzeichnisbaum, und eine Vollständige Wiederherstellung findet sie."},
  };
  for (const Case& c : cases) {
    ui::SetLanguage(ui::kEnglish);
    EXPECT_EQ(app::TreeBuildLossLine(c.loss).toStdString(), c.english);
    ui::SetLanguage(ui::kGerman);
    EXPECT_EQ(app::TreeBuildLossLine(c.loss).toStdString(), c.german);
  }
  ui::SetLanguage(ui::kEnglish);
  // Row 4 sets four kinds, so four paragraphs have three blank lines between them. The line form
  // tested above parts the same sentences with single line breaks.
  EXPECT_EQ(app::TreeBuildLossText(cases[4].loss).count(QStringLiteral("\n\n")), 3) << "a paragraph a kind";
  EXPECT_TRUE(app::WithTreeBuildLoss(QStringLiteral("x"), cases[0].loss).startsWith(QStringLiteral("x\n\n")));
  // A loss with nothing set gives no text, and the check after it shows that no blank line is
  // added to the message either.
  EXPECT_TRUE(app::TreeBuildLossLine({}).isEmpty());
  EXPECT_EQ(app::WithTreeBuildLoss(ui::LoadString(61248), {}), ui::LoadString(61248));
}

// A disk that stopped answering is said first, with the sector it stopped at, and the counts
// it left behind after it; joined losses keep the first disk's sector.
TEST(DestinationCheck, ADiskThatStoppedAnsweringIsSaidFirst) {
  TreeBuildLoss loss;
  loss.mftRecords = 3;
  TreeBuildLoss stopped;
  stopped.stoppedAnsweringAt = 123456;
  // All counts are zero here, so the sector alone has to make the loss count as one.
  EXPECT_TRUE(stopped.Any());
  // The left side has no sector yet and takes this one, while its 3 MFT records stay.
  loss += stopped;
  TreeBuildLoss later;
  later.stoppedAnsweringAt = 999;
  // 999 is the lower sector but arrives second. The one already held stays, so the order of
  // joining decides and not the size.
  loss += later;
  ASSERT_EQ(loss.stoppedAnsweringAt, std::optional<uint64_t>(123456));
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    const std::string text = app::TreeBuildLossText(loss).toStdString();
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the text begins with the sentence.
    EXPECT_EQ(text.rfind(ui::LoadString(500100).arg(123456).toStdString(), 0), 0u) << text;
    // The check above takes its text from the same string table as the code. This one spells the
    // words out, so a wrong entry in the table is noticed.
    EXPECT_NE(text.find(language == ui::kEnglish ? "At sector 123456 the disk stopped answering" : "ab Sektor 123456 nicht mehr"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(ui::LoadString(110211).arg(3).toStdString()), std::string::npos) << text;
    // The short line has string ids of its own, 500101 and 110223, beside 500100 and 110211 for
    // the paragraphs. A change of wording has to be made in both.
    EXPECT_EQ(app::TreeBuildLossLine(loss), ui::LoadString(500101).arg(123456) + '\n' + ui::LoadString(110223).arg(3));
  }
  ui::SetLanguage(ui::kEnglish);
}

// An Ext2 inode table the root folder does not vouch for is not read: said in words of its
// own, in both languages, and not as sectors that could not be read.
TEST(DestinationCheck, AnUntrustedInodeTableIsSaidInItsOwnWords) {
  TreeBuildLoss loss;
  loss.untrustedInodeTableSectors = 4;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    const QString text = app::TreeBuildLossText(loss);
    EXPECT_EQ(text, ui::LoadString(110230).arg(4));
    // Both strings are filled with the same 4, so a difference can come from nothing but the
    // wording.
    EXPECT_NE(text, ui::LoadString(110213).arg(4));
    EXPECT_EQ(app::TreeBuildLossLine(loss), ui::LoadString(110232).arg(4));
    EXPECT_TRUE(app::WithTreeBuildLoss(ui::LoadString(61248), loss).contains(text));
  }
  ui::SetLanguage(ui::kEnglish);
  // Names the language outright instead of using the current one, and fails if the German entry
  // merely repeats the English text.
  EXPECT_NE(ui::LoadString(110230), ui::LoadString(110230, ui::kGerman));
}

// What an Ext volume the reader cannot read whole tells the user, in both languages: the
// features by the names the tools give them, a journal not replayed, and on the full scan an
// untrusted first inode table without advice to run the full scan again.
TEST(DestinationCheck, Ext2VolumesNotReadWholeAreSaidInWordsThatFit) {
  struct Case {
    TreeBuildLoss loss;
    std::vector<std::string> english;  // each in the paragraph
    std::vector<std::string> german;
  };
  // The feature bits are tested by the names they produce: 0x0040 and 0x0080 together must list
  // both, in that order and parted by a comma. The other rows look for the count next to its
  // label.
  const Case cases[] = {
      {{.unreadFeatures = 0x0040 | 0x0080},
       {"features this program does not read: extents, 64bit"},
       {"Funktionen, die dieses Programm nicht liest: extents, 64bit"}},
      {{.unreadFeatures = 0x8000}, {"inline_data"}, {"inline_data"}},
      {{.unreplayedJournals = 1}, {"journals not replayed: 1", "only in its journal"}, {"Ext3-Journale: 1"}},
      {{.untrustedInodeTableSectorsScanned = 8}, {"not read: 8", "other groups were read"},
       {"Inode-Tabelle: 8", "anderen Gruppen wurden gelesen"}},
  };
  // Parts of the text are compared instead of the whole, so the sentences around them can be
  // reworded without touching this test.
  for (const Case& c : cases) {
    for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
      ui::SetLanguage(language);
      const std::string text = app::TreeBuildLossText(c.loss).toStdString();
      for (const std::string& part : language == ui::kEnglish ? c.english : c.german)
        EXPECT_NE(text.find(part), std::string::npos) << text;
      // The full scan is where the person already is: it is never the advice there.
      EXPECT_EQ(text.find("Complete Recovery"), std::string::npos) << text;
      EXPECT_EQ(text.find("vollständige Wiederherstellung"), std::string::npos) << text;
      // The short form must cover these kinds too, or the loss would go unmentioned wherever just
      // one line is shown.
      EXPECT_FALSE(app::TreeBuildLossLine(c.loss).isEmpty());
    }
  }
  ui::SetLanguage(ui::kEnglish);
  EXPECT_NE(app::RecoverFailureReason(RecoverFailure::kUnreadMapForm).toStdString().find("does not read"),
            std::string::npos);
  ui::SetLanguage(ui::kGerman);
  EXPECT_NE(app::RecoverFailureReason(RecoverFailure::kUnreadMapForm).toStdString().find("nicht liest"),
            std::string::npos);
  // The language is shared by the whole process, so it goes back to English for the tests that run
  // after this one.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
