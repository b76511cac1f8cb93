// Every recovery mode walked whole, as a user walks it: from the mode page through each page of
// the road to the result page, on disk images made by the real tools and offered as the
// machine's disks and volumes. Only message boxes, file choosers and the preview window are
// answered by the test; everything else is a click or a key on the pages. Each road ends by
// comparing the written files byte for byte with what the tools put on the disk.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/complete/complete_recovery.h"
#include "app/common/scan_partition_page.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/progress/lost_partition_search.h"
#include "app/progress/recovering.h"
#include "app/lost/partition_page.h"
#include "app/lost_disk.h"
#include "app/pages/destination_check.h"
#include "app/pages/file_select_page.h"
#include "app/pages/mode_page.h"
#include "app/pages/save_file_page.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "ext2/ext2_debugfs.h"
#include "ext2/ext2_fixture.h"
#include "fat/fat_images.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"
#include "ntfs/ntfs_fixture_model.h"
#include "ntfs/ntfs_image.h"
#include "partitions/device_collection.h"
#include "partitions/hand_gpt.h"
#include "partitions/large_sector_disk.h"
#include "platform/endian.h"
#include "partitions/ldm_builder.h"
#include "partitions/volume_layouts.h"
#include "platform/raw_file.h"
#include "support/attached_loop.h"
#include "support/kernel_mount.h"
#include "support/offered_disk.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/extend_list.h"
#include "ui/controls/small_controls.h"
#include "ui/preview/file_preview.h"
#include "ui/preview/temp_path.h"
#include "ui/views/device_view.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/lost_partition_list.h"
#include "ui/views/partition_layout.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using testsupport::MessageBoxCloser;
using testsupport::ScriptedFileDialogs;
using testsupport::ScriptedMessages;

constexpr int kModeComplete = walktest::kModeComplete, kModeLost = walktest::kModePartition;

bool Sh(const std::string& command) { return fattest::Run(command); }

// The bytes FatImage::AddFile writes.
std::string FatContent(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) & 0xFF);
  return bytes;
}

std::string Ext2Content(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = ext2test::Pattern(size, seed);
  return {bytes.begin(), bytes.end()};
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Sample(const char* name) {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  return std::string(dir != nullptr ? dir : "tests/data") + "/raw/" + name;
}

// Every regular file below `folder`: its name and bytes, as many as there are.
std::multimap<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::multimap<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) files.emplace(it->path().filename().string(), ReadAll(it->path()));
  return files;
}

// Whether some written file holds exactly `bytes` (carved files have made-up names).
bool AnyHolds(const std::multimap<std::string, std::string>& files, const std::string& bytes) {
  for (const auto& [name, content] : files)
    if (content == bytes) return true;
  return false;
}

CFileNode* FindByName(CFileNode* node, const std::string& name) {
  std::vector<CFileNode*> stack{node};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    if (n->GetProperties() != nullptr && n->GetProperties()->GetName() != nullptr && name == n->GetProperties()->GetName())
      return n;
    for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
  return nullptr;
}

// A volume the kernel wrote and deleted files on: the Linux driver empties a deleted file's
// inode (size 0, no blocks). With `halfDeleted`, one more file is left as a deletion caught
// half way: no link, size 0, a deletion time, its first 268 blocks already cut from its map and
// the rest still named. `failure` says why the volume could not be made (no root, no loop
// device, no driver): the test is then skipped.
struct KernelDeletedVolume {
  std::string failure;
  std::string live;                    // the one live file's bytes
  std::string halfDeletedWritten;      // what the half-deleted file is to be written as
};

KernelDeletedVolume MakeKernelDeletedVolume(const fs::path& dir, const std::string& image, const std::string& type,
                                            const std::vector<size_t>& deletedSizes, bool halfDeleted) {
  KernelDeletedVolume made;
  if (!ext2test::MakeImage(image, "-t " + type + " -b 1024 -L KERNELVOL", {}, "8M")) {
    made.failure = "mke2fs -t " + type + " failed";
    return made;
  }
  testsupport::KernelMount mount(image, dir / "mnt", type, "rw");
  if (!mount.failure().empty()) {
    made.failure = mount.failure();
    return made;
  }
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / "mnt" / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  made.live = Ext2Content(5000, 1);
  write("keep.txt", made.live);
  for (size_t i = 0; i < deletedSizes.size(); ++i) write("gone" + std::to_string(i) + ".bin", Ext2Content(deletedSizes[i], 10 + i));
  constexpr size_t kHalfSize = 1'000'000, kCutBlocks = 268, kBlock = 1024;
  const std::string half = Ext2Content(kHalfSize, 7);
  if (halfDeleted) write("half.bin", half);
  ::sync();
  struct stat st {};
  if (halfDeleted && ::stat((dir / "mnt" / "half.bin").c_str(), &st) != 0) made.failure = "half.bin was not written";
  for (size_t i = 0; i < deletedSizes.size(); ++i) fs::remove(dir / "mnt" / ("gone" + std::to_string(i) + ".bin"));
  mount.Unmount();
  if (!halfDeleted || !made.failure.empty()) return made;
  const std::string inode = "<" + std::to_string(st.st_ino) + ">";
  const uint64_t counted =
      ext2test::NumberIn(ext2test::DebugfsAnswers(image, {"stat " + inode}, false).front(), "Blockcount:");
  // Its 12 direct blocks, its single indirect block and the 256 blocks that one names.
  std::vector<std::string> requests{"unlink /half.bin", "sif " + inode + " links_count 0", "sif " + inode + " size 0",
                                    "sif " + inode + " dtime 1700000000", "sif " + inode + " block[IND] 0",
                                    "sif " + inode + " blocks " + std::to_string(counted - 2 * (kCutBlocks + 1))};
  for (int i = 0; i < 12; ++i) requests.push_back("sif " + inode + " block[" + std::to_string(i) + "] 0");
  ext2test::DebugfsAnswers(image, requests, true);
  const std::string after = ext2test::DebugfsAnswers(image, {"stat " + inode}, false).front();
  if (after.find("Links: 0") == std::string::npos || ext2test::NumberIn(after, "Size:") != 0)
    made.failure = "debugfs did not leave half.bin half deleted: " + after;
  // What its map still names, whole blocks: zeros where it no longer names any.
  const size_t blocks = (kHalfSize + kBlock - 1) / kBlock;
  made.halfDeletedWritten = std::string(kCutBlocks * kBlock, '\0') + half.substr(kCutBlocks * kBlock) +
                            std::string(blocks * kBlock - kHalfSize, '\0');
  return made;
}

// How many times the closing message gives `reason`.
int ReasonCount(const QString& message, RecoverFailure reason) {
  return static_cast<int>(message.count(app::RecoverFailureReason(reason)));
}

template <typename Widget>
Widget* Shown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<Widget*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

using testsupport::HintCloser;

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::ResetWizardRun();
  }
  void TearDown() override {
    CloseFrame();
    app::ResetWizardRun();
    ui::SetLanguage(ui::kEnglish);
  }

  void Offer(const std::string& disks, const std::string& volumes = {}) {
    // The offer before is undone first: it puts back what was there before it.
    disks_.reset();
    volumes_.reset();
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disks);
    volumes_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_VOLUMES", volumes);
  }
  void NewFrame() {
    CloseFrame();
    frame_ = walktest::OpenMainWindow();
    sheet_ = frame_->Sheet();
  }
  // The program's end and a new start: the controllers forget the run, the window goes.
  void CloseFrame() {
    if (!frame_) return;
    frame_->CloseWithoutAsking();
    frame_.reset();
    app::ResetWizardRun();
  }

  void Click(QAbstractButton* button) { walktest::Click(button); }
  void Next() { walktest::Click(sheet_, app::kCmdNext); }
  void StartMode(int mode) { walktest::StartMode(sheet_, mode); }
  // A new start into Deleted File Recovery: its volume page's list.
  ui::CDeviceSelectView* DeletedVolumes() {
    NewFrame();
    StartMode(walktest::kModeDeleted);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    return DevicesOf(app::kPageDeletedVolumes);
  }
  ui::CDeviceSelectView* DevicesOf(int page) const {
    return static_cast<app::CDeviceSelectPage*>(sheet_->Page(page))->DeviceView();
  }
  ui::CMultipleChoosePartitionListCtrl* CandidatesOf(int page) const {
    return static_cast<app::CScanPartitionDeviceSelectPage*>(sheet_->Page(page))->PartitionList();
  }
  app::CFileSelectPage* FilePage() const { return static_cast<app::CFileSelectPage*>(sheet_->Page(app::kPageFileSelect)); }
  CFileSystemNode* Tree() const { return app::CFileSelectController::GetInstance().GetFileTree(); }

  // Ticks every folder at the tree's top, as clicks on their boxes do: every file.
  void TickEverything() {
    walktest::TickTopFolders(sheet_);
    CFileSystemNode* root = Tree();
    ASSERT_NE(root, nullptr);
    FileTreeStatistics stats{};
    root->GetStatistics(&stats);
    EXPECT_EQ(stats.dwCheckedFiles, stats.dwFiles);
  }

  struct LookupsRestorer {
    ~LookupsRestorer() { app::SetDestinationLookups({}); }
  };
  // On the destination page: `target` is the path, said to lie on a volume the run does not
  // know, so no caution question comes; until the returned guard goes.
  [[nodiscard]] LookupsRestorer DestinationElsewhere(const fs::path& target) {
    static_cast<app::CSaveFilePage*>(sheet_->Page(app::kPageDestination))
        ->PathEdit()
        ->setText(QString::fromStdString(target.string()));
    app::DestinationLookups elsewhere;
    elsewhere.letterOf = [](const std::string&) { return 'Q'; };
    app::SetDestinationLookups(elsewhere);
    return {};
  }

  // From the file page with files ticked: the destination page, `target`, the recovery and the
  // result page, whose counts must say every file was recovered. The files written.
  //
  // With `sourceLetter`, the destination is first said to lie on that volume, which is on the
  // source: the caution question must come, and No keeps the page. Then it is said to lie on a
  // volume the run does not know: no question, and the recovery runs.
  std::multimap<std::string, std::string> RecoverTo(const fs::path& target, char sourceLetter = 0) {
    FileTreeStatistics stats{};
    Tree()->GetStatistics(&stats);
    Next();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    auto* destination = static_cast<app::CSaveFilePage*>(sheet_->Page(app::kPageDestination));
    destination->PathEdit()->setText(QString::fromStdString(target.string()));
    const LookupsRestorer restorer;
    if (sourceLetter != 0) {
      app::DestinationLookups onSource;
      onSource.letterOf = [sourceLetter](const std::string&) { return sourceLetter; };
      app::SetDestinationLookups(onSource);
      ScriptedMessages no(ui::kIdNo);
      Next();
      EXPECT_EQ(no.texts, std::vector<QString>{ui::LoadString(147)}) << "a destination on the source is asked for";
      EXPECT_EQ(sheet_->CurrentPage(), app::kPageDestination);
      EXPECT_FALSE(fs::exists(target)) << "nothing is written before the answer";
      app::DestinationLookups elsewhere;
      elsewhere.letterOf = [](const std::string&) { return 'Q'; };
      app::SetDestinationLookups(elsewhere);
    }
    // Without a letter the images lie where the destination does: the caution question may
    // come, and Yes goes on.
    ScriptedMessages messages(ui::kIdYes);
    Next();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageResult);
    if (sourceLetter != 0) {
      EXPECT_TRUE(messages.texts.empty()) << "a destination elsewhere is not asked for";
    }
    for (const QString& text : messages.texts)
      EXPECT_EQ(text, ui::LoadString(147)) << "only the caution question, not " << text.toStdString();
    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), static_cast<int>(stats.dwCheckedFiles));
    EXPECT_EQ(saved.GetRecoveredFileCount(), saved.GetTotalFileCount()) << "every ticked file whole";
    recoveredCount_ = saved.GetRecoveredFileCount();
    // Every file of the tree came back. Where the tree lacked some, the status says that all files
    // of the tree came back, never that all files did, and the lack is said below it.
    EXPECT_EQ(Result()->StatusLine()->text().toStdString(),
              ui::LoadString(expectedLossLine_.isEmpty() ? 285 : 110214).toStdString());
    EXPECT_EQ(Result()->TreeLossLine()->isVisibleTo(Result()), !expectedLossLine_.isEmpty());
    EXPECT_EQ(Result()->TreeLossLine()->text().toStdString(), expectedLossLine_.toStdString());
    return FilesBelow(target);
  }
  app::CFileSaveDlg* Result() const {
    return static_cast<app::CSaveResultPage*>(sheet_->Page(app::kPageResult))->ResultDialog();
  }

  // The written file of `name` (which must be there once) holds `bytes`.
  static void ExpectWritten(const std::multimap<std::string, std::string>& files, const std::string& name,
                            const std::string& bytes) {
    std::string names;
    for (const auto& file : files) names += file.first + " ";
    ASSERT_EQ(files.count(name), 1u) << name << " among " << names;
    const std::string& written = files.find(name)->second;
    EXPECT_EQ(written.size(), bytes.size()) << name;
    EXPECT_TRUE(written == bytes) << name << " is not byte for byte what was on the disk";
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
  int recoveredCount_ = 0;
  // The line the result page is to add after the counts, with what the tree's build could not
  // read; none on an undamaged road.
  QString expectedLossLine_;
};

// ---------------------------------------------------------------------------------------------
// Complete Recovery

class CompleteRoadTest : public RoadTest {
 protected:
  void PutSample(const std::string& image, const char* sample, const char* dosPath) {
    ASSERT_TRUE(Sh("mcopy -i " + Quote(image) + " " + Quote(Sample(sample)) + " " + Quote(dosPath)));
  }
  // Writes a sample into a raw image at `sector`, the image's size kept.
  bool PlaceSample(const std::string& image, const char* sample, int sector) {
    return Sh("dd if=" + Quote(Sample(sample)) + " of=" + Quote(image) + " bs=512 seek=" + std::to_string(sector) +
              " conv=notrunc status=none");
  }
  // Puts the volume image `volume` at sector 2,048 of a 12 MiB disk whose one MBR partition
  // has the type `type`, offers the disk with the volume lettered C, and walks Complete
  // Recovery from its mode page through the full scan to the file page, everything ticked.
  void ScanVolumeOnDisk(const std::string& volume, const char* type) {
    const std::string disk = dir_ / "disk.img";
    ASSERT_TRUE(Sh("truncate -s 12M " + Quote(disk) + " && echo '2048,16384," + type + "' | sfdisk -q " + Quote(disk)));
    ASSERT_TRUE(Sh("dd if=" + Quote(volume) + " of=" + Quote(disk) + " bs=512 seek=2048 conv=notrunc status=none"));
    Offer(disk, "C=" + disk + "@1048576");
    NewFrame();

    StartMode(kModeComplete);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
    ui::CDeviceSelectView* sources = DevicesOf(app::kPageCompleteSources);
    ASSERT_EQ(sources->GetItemCount(), 1);
    sources->SelectRow(0);
    Next();  // the full scan
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
    EXPECT_EQ(CandidatesOf(app::kPageCompleteScan)->GetCheckedCount(), 1) << "the best candidate starts ticked";
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    TickEverything();
  }
  // Another image is offered as a device, so the raw image is the source chosen by file;
  // Complete Recovery opens it as a raw image.
  void OpenRawImage(const std::string& image) {
    const std::string other = dir_ / "other.img";
    ASSERT_TRUE(Sh("truncate -s 4M " + Quote(other)));
    Offer(other);
    NewFrame();

    StartMode(kModeComplete);
    ScriptedFileDialogs chooser(QString::fromStdString(image));
    auto* page = static_cast<app::CDevicePage*>(sheet_->Page(app::kPageCompleteSources));
    Click(page->Button(app::CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenRawImage));
  }
};

// A FAT16 volume lettered C on a disk: its live files by their names, its deleted pictures by
// their entries and carved from its free clusters.
TEST_F(CompleteRoadTest, RoadOfAVolume) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(16, 8192, "-s 2"));
  ASSERT_TRUE(fat.MakeDir("::/DOCS"));
  ASSERT_TRUE(fat.MakeDir("::/PICS"));
  ASSERT_TRUE(fat.AddFile("::/DOCS/REPORT.TXT", 5000));
  ASSERT_TRUE(fat.AddFile("::/NOTES.TXT", 777));
  PutSample(fat.path(), "jpg_jfif_baseline.jpg", "::/PICS/LIVE.JPG");
  PutSample(fat.path(), "jpg_plain.jpg", "::/PICS/OLD.JPG");
  PutSample(fat.path(), "png_plasma.png", "::/PICS/PLASMA.PNG");
  ASSERT_TRUE(fat.Delete("::/PICS/OLD.JPG"));
  ASSERT_TRUE(fat.Delete("::/PICS/PLASMA.PNG"));
  ScanVolumeOnDisk(fat.path(), "6");
  if (HasFatalFailure()) return;

  const auto files = RecoverTo(dir_ / "out", 'C');
  ExpectWritten(files, "REPORT.TXT", FatContent(5000));
  ExpectWritten(files, "NOTES.TXT", FatContent(777));
  ExpectWritten(files, "LIVE.JPG", ReadAll(Sample("jpg_jfif_baseline.jpg")));
  EXPECT_TRUE(AnyHolds(files, ReadAll(Sample("jpg_plain.jpg")))) << "the deleted JPEG, carved";
  EXPECT_TRUE(AnyHolds(files, ReadAll(Sample("png_plasma.png")))) << "the deleted PNG, carved";
  std::cout << "[ road ] Complete Recovery of a volume: " << recoveredCount_ << " files recovered\n";
}

// An NTFS volume formatted with 4,096-byte sectors (as on a disk of such sectors) lettered C on
// a disk: the full scan finds it where its bytes lie and ticks it, and its files, live and
// deleted, come back byte for byte, nothing listed.
TEST_F(CompleteRoadTest, RoadOfAnNtfsVolumeOfLargerSectors) {
  const std::string script =
      "mkdir /DOCS\nwrite /DOCS/REPORT.TXT 5000 1\nwrite /NOTES.TXT 777 2\nwrite /DOCS/BIG.BIN 70000 3\n"
      "write /DOCS/OLD.BIN 9000 4\ndelete /DOCS/OLD.BIN\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(8, 4096, script, &why, 4096);
  ASSERT_NE(ntfs, nullptr) << why;
  ntfstest::FixtureModel model;
  model.Run(script);
  const std::string volume = dir_ / "volume.img";
  std::ofstream(volume, std::ios::binary)
      .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
  ScanVolumeOnDisk(volume, "7");
  if (HasFatalFailure()) return;

  const auto files = RecoverTo(dir_ / "out", 'C');
  for (const auto& [path, bytes] : model.files)
    ExpectWritten(files, path.substr(path.rfind('/') + 1), std::string(bytes.begin(), bytes.end()));
}

// A FAT volume formatted with 4,096-byte sectors (mkfs.fat -S 4096, as on a disk of such
// sectors) lettered C on a disk: the full scan finds it, ticks it and reads it in its own
// 512-byte sectors; its live files and a deleted one come back byte for byte, nothing listed.
TEST_F(CompleteRoadTest, RoadOfAFatVolumeOfLargerSectors) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, 8192, "-S 4096 -s 1"));
  ASSERT_TRUE(fat.MakeDir("::/DOCS"));
  ASSERT_TRUE(fat.AddFile("::/DOCS/REPORT.TXT", 5000));
  ASSERT_TRUE(fat.AddFile("::/NOTES.TXT", 777));
  ASSERT_TRUE(fat.AddFile("::/DOCS/BIG.BIN", 70000));
  ASSERT_TRUE(fat.AddFile("::/DOCS/OLD.BIN", 9000));
  ASSERT_TRUE(fat.Delete("::/DOCS/OLD.BIN"));
  ScanVolumeOnDisk(fat.path(), "1");
  if (HasFatalFailure()) return;

  const auto files = RecoverTo(dir_ / "out", 'C');
  ExpectWritten(files, "REPORT.TXT", FatContent(5000));
  ExpectWritten(files, "NOTES.TXT", FatContent(777));
  ExpectWritten(files, "BIG.BIN", FatContent(70000));
  // By its entry, which lost its first letter.
  ExpectWritten(files, "#LD.BIN", FatContent(9000));
}

// A volume made as Ext4 lettered C on a disk: the source row and the found file system are named
// "EXT4"; its files, kept in extents, are not read, and every page that follows says so in the
// interface's language: the file page, the closing message file by file, and the result page
// below its counts, so that the empty files written are never the only trace.
TEST_F(CompleteRoadTest, RoadOfAVolumeMadeAsExt4) {
  const fs::path staging = dir_.path() / "staging";
  for (int i = 0; i < 3; ++i) ext2test::Stage(staging, "docs/f" + std::to_string(i) + ".bin", ext2test::Pattern(3000, i));
  const std::string volume = dir_ / "volume.img";
  ASSERT_TRUE(ext2test::MakeImage(volume, "-t ext4 -b 1024", staging, "8M"));
  const QString features = QStringLiteral("extents, 64bit");
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    SCOPED_TRACE(language == ui::kEnglish ? "English" : "Deutsch");
    ui::SetLanguage(language);
    testsupport::ScopedHome home;  // no saved recovery of the pass before
    {
      MessageBoxCloser boxes;
      ScanVolumeOnDisk(volume, "83");
      if (HasFatalFailure()) return;
      ASSERT_EQ(boxes.texts.size(), 1u) << "the file page says it";
      EXPECT_EQ(boxes.texts[0].toStdString(), ui::LoadString(110321).arg(features).toStdString());
    }
    EXPECT_TRUE(DevicesOf(app::kPageCompleteSources)->model()->index(0, 0).data().toString().endsWith(
        QStringLiteral("(EXT4)")));
    ASSERT_GE(CandidatesOf(app::kPageCompleteScan)->GetItemCount(), 1);
    EXPECT_EQ(CandidatesOf(app::kPageCompleteScan)->GetItem(0)->name, QStringLiteral("Partition 1 EXT4"));
    // The layout's box of the ticked row and the tree's root call it what the row does.
    const auto* scan = static_cast<app::CScanPartitionDeviceSelectPage*>(sheet_->Page(app::kPageCompleteScan));
    const std::vector<ui::PartitionBoxInfo> layout = scan->Container()->LayoutView()->LaneBoxes(0);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_TRUE(ui::DetailsText(layout[0]).contains(QStringLiteral(", EXT4,"))) << ui::DetailsText(layout[0]).toStdString();
    ASSERT_NE(Tree()->GetFirstChild(), nullptr);
    EXPECT_STREQ(Tree()->GetFirstChild()->GetProperties()->GetName(), "1 Ext4");
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes;
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), 3);
    EXPECT_EQ(saved.GetRecoveredFileCount(), 0);
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    EXPECT_EQ(boxes.texts[0].count(app::RecoverFailureReason(RecoverFailure::kUnreadMapForm)), 3)
        << boxes.texts[0].toStdString();
    EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(220));
    EXPECT_TRUE(Result()->TreeLossLine()->isVisibleTo(Result()));
    EXPECT_EQ(Result()->TreeLossLine()->text().toStdString(), ui::LoadString(110322).arg(features).toStdString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_ext4_extents")));
  }
}

// Volumes the kernel wrote, files deleted on them: the Linux driver empties each deleted file's
// inode, so nothing says where its data lay. Complete Recovery lists every such file with the
// reason and counts none recovered; a file caught half way through its deletion is written as
// far as its map still goes, and listed. The live file comes back whole.
class KernelDeletedCompleteRoadTest : public CompleteRoadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KernelDeletedCompleteRoadTest, RoadOfAKernelWrittenVolumeWithDeletedFiles) {
  const std::string type = GetParam();
  const bool ext3 = type == "ext3";
  const std::string volume = dir_ / "volume.img";
  const KernelDeletedVolume made = MakeKernelDeletedVolume(dir_.path(), volume, type, {102400, 204800, 3000}, ext3);
  if (!made.failure.empty()) GTEST_SKIP() << made.failure;
  {
    // A volume of extents says so on the file page; an Ext3 one has nothing to say.
    MessageBoxCloser boxes;
    ScanVolumeOnDisk(volume, "83");
    if (HasFatalFailure()) return;
    EXPECT_EQ(boxes.texts.size(), ext3 ? 0u : 1u);
  }
  Next();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
  const fs::path target = dir_ / "out";
  const LookupsRestorer restorer = DestinationElsewhere(target);
  MessageBoxCloser boxes;
  Next();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

  // Ext4 keeps the live file in extents, which are not read: it is listed too, by that reason.
  const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
  EXPECT_EQ(saved.GetTotalFileCount(), ext3 ? 5 : 4);
  EXPECT_EQ(saved.GetRecoveredFileCount(), ext3 ? 1 : 0) << "the live file alone";
  ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
  EXPECT_EQ(ReasonCount(boxes.texts[0], RecoverFailure::kClearedAtDeletion), 3) << boxes.texts[0].toStdString();
  EXPECT_EQ(ReasonCount(boxes.texts[0], RecoverFailure::kSizeCleared), ext3 ? 1 : 0) << boxes.texts[0].toStdString();
  EXPECT_EQ(ReasonCount(boxes.texts[0], RecoverFailure::kUnreadMapForm), ext3 ? 0 : 1) << boxes.texts[0].toStdString();
  EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(ext3 ? 221 : 220));
  EXPECT_EQ(Result()->CountsLine()->text(), app::ResultCountsText(ext3 ? 5 : 4, ext3 ? 1 : 0));
  EXPECT_TRUE(Result()->IncompleteLine()->isVisibleTo(Result()));
  const auto files = FilesBelow(target);
  if (ext3) {
    ExpectWritten(files, "keep.txt", made.live);
    EXPECT_TRUE(AnyHolds(files, made.halfDeletedWritten)) << "the half-deleted file, as far as its map goes";
  }
  const std::string list = app::IncompleteListName().toStdString();
  for (const auto& [name, bytes] : files)
    EXPECT_TRUE(name == list || bytes.empty() || bytes == made.live || bytes == made.halfDeletedWritten)
        << name << " holds " << bytes.size() << " bytes no map names";
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelDeletedCompleteRoadTest, ::testing::Values("ext3", "ext4"),
                         [](const auto& info) { return std::string(info.param); });

// A disk image whose partition table was wiped, opened as a raw image file: both its file
// systems are found again and ticked, and every file comes back by its name.
TEST_F(CompleteRoadTest, RoadOfADiskWithAWipedPartitionTable) {
  const std::string disk = dir_ / "wiped.img";
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(32, 36864, "-s 1"));
  ASSERT_TRUE(fat.MakeDir("::/PHOTOS"));
  ASSERT_TRUE(fat.AddFile("::/PHOTOS/BIG.BIN", 300000));
  ASSERT_TRUE(fat.AddFile("::/SMALL.TXT", 1234));
  const fs::path staging = dir_.path() / "staging";
  ext2test::Stage(staging, "letters/mail.txt", ext2test::Pattern(9000, 5));
  ext2test::Stage(staging, "archive.bin", ext2test::Pattern(200000, 6));
  const std::string ext2 = dir_ / "ext2.img";
  ASSERT_TRUE(ext2test::MakeImage(ext2, "-t ext2 -b 1024", staging, "8M"));
  ASSERT_TRUE(Sh("truncate -s 46M " + Quote(disk) + " && printf '2048,73728,c\\n75776,16384,83\\n' | sfdisk -q " +
                 Quote(disk)));
  ASSERT_TRUE(Sh("dd if=" + Quote(fat.path()) + " of=" + Quote(disk) + " bs=512 seek=2048 conv=notrunc status=none"));
  ASSERT_TRUE(Sh("dd if=" + Quote(ext2) + " of=" + Quote(disk) + " bs=512 seek=75776 conv=notrunc status=none"));
  ASSERT_TRUE(Sh("dd if=/dev/zero of=" + Quote(disk) + " bs=512 count=1 conv=notrunc status=none"));
  // Some disk of the machine, for the page to list; the image is what is searched.
  const std::string other = dir_ / "other.img";
  ASSERT_TRUE(Sh("truncate -s 4M " + Quote(other)));
  Offer(other);
  NewFrame();

  StartMode(kModeComplete);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
  {
    ScriptedFileDialogs chooser(QString::fromStdString(disk));
    auto* page = static_cast<app::CDevicePage*>(sheet_->Page(app::kPageCompleteSources));
    Click(page->Button(app::CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenRawImage));
    ASSERT_EQ(chooser.requests.size(), 1u);
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  ui::CMultipleChoosePartitionListCtrl* candidates = CandidatesOf(app::kPageCompleteScan);
  int fatRow = -1, ext2Row = -1;
  for (int row = 0; row < candidates->GetItemCount(); ++row) {
    CSearchedPartitionInfo* found = candidates->GetItemPartition(row);
    if (found->i64PartitionStartSector == 2048 && found->dwFileSystemType == FS_FAT32 && fatRow < 0) fatRow = row;
    if (found->i64PartitionStartSector == 75776 && found->dwFileSystemType == FS_EXT2 && ext2Row < 0) ext2Row = row;
  }
  ASSERT_GE(fatRow, 0) << "the FAT32 file system where the table had it";
  ASSERT_GE(ext2Row, 0) << "the Ext2 file system where the table had it";
  walktest::TickOnly(candidates, {fatRow, ext2Row});
  ASSERT_EQ(candidates->GetCheckedCount(), 2);
  Next();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  TickEverything();

  const auto files = RecoverTo(dir_ / "out");
  ExpectWritten(files, "BIG.BIN", FatContent(300000));
  ExpectWritten(files, "SMALL.TXT", FatContent(1234));
  ExpectWritten(files, "mail.txt", Ext2Content(9000, 5));
  ExpectWritten(files, "archive.bin", Ext2Content(200000, 6));
  std::cout << "[ road ] Complete Recovery of a disk with a wiped table: " << recoveredCount_ << " files recovered\n";
}

// A raw image with no file system at all: only carving finds its files.
TEST_F(CompleteRoadTest, RoadOfCarvingARawImage) {
  const std::string image = dir_ / "raw.img";
  const char* samples[] = {"jpg_plain.jpg", "png_plasma.png", "zip_plain.zip", "gif_plain.gif"};
  ASSERT_TRUE(Sh("truncate -s 4M " + Quote(image)));
  int sector = 64;
  for (const char* sample : samples) {
    ASSERT_TRUE(PlaceSample(image, sample, sector));
    sector += 1024;
  }
  OpenRawImage(image);
  // No file system: the carved files are the tree.
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  TickEverything();
  const auto files = RecoverTo(dir_ / "out");
  for (const char* sample : samples) EXPECT_TRUE(AnyHolds(files, ReadAll(Sample(sample)))) << sample << ", carved";
  std::cout << "[ road ] Complete Recovery carving a raw image: " << recoveredCount_ << " files recovered\n";
}

// A raw image that ends inside a carved file, as the copy of a failing disk does: the file is
// written as far as the image goes, listed in the closing message and on the result page as
// claiming more than the source holds, never counted whole; the files before it come back whole.
// A photograph cut in its scan data (its length is walked) and a bitmap whose header states its
// length.
TEST_F(CompleteRoadTest, RoadOfCarvingAnImageThatEndsInsideAFile) {
  struct Case {
    const char* sample;
    uint64_t heldBytes;  // of it before the image ends, whole sectors
    ui::Language language;  // each case in one language, so that both are seen
  };
  HintCloser hints;
  for (const Case& c :
       {Case{"jpg_jfif_baseline.jpg", 4096, ui::kEnglish}, Case{"bmp_info40.bmp", 1536, ui::kGerman}}) {
    SCOPED_TRACE(c.sample);
    ui::SetLanguage(c.language);
    const std::string whole = ReadAll(Sample(c.sample));
    ASSERT_GT(whole.size(), c.heldBytes);
    const std::string image = dir_ / "cut.img";
    const char* before[] = {"jpg_plain.jpg", "png_plasma.png", "gif_plain.gif"};
    ASSERT_TRUE(Sh("rm -f " + Quote(image) + " && truncate -s 1M " + Quote(image)));
    int sector = 64;
    for (const char* sample : before) {
      ASSERT_TRUE(PlaceSample(image, sample, sector));
      sector += 256;
    }
    ASSERT_TRUE(PlaceSample(image, c.sample, sector));
    ASSERT_TRUE(Sh("truncate -s " + std::to_string(uint64_t(sector) * 512 + c.heldBytes) + " " + Quote(image)));
    OpenRawImage(image);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (std::string("out_") + c.sample);
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes(QStringLiteral("recovery_closing_message_carved_past_the_end"));
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), 4);
    EXPECT_EQ(saved.GetRecoveredFileCount(), 3) << "the cut file is not counted whole";
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    EXPECT_TRUE(boxes.texts[0].contains(app::RecoverFailureReason(RecoverFailure::kBeyondSource)))
        << boxes.texts[0].toStdString();
    EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(221));
    EXPECT_TRUE(Result()->IncompleteLine()->isVisibleTo(Result()));
    EXPECT_FALSE(Result()->TreeLossLine()->isVisibleTo(Result())) << "carving reads no records";

    const auto files = FilesBelow(target);
    EXPECT_EQ(files.size(), 5u) << "the four carved files and the list of the incomplete one";
    EXPECT_EQ(files.count(app::IncompleteListName().toStdString()), 1u);
    for (const char* sample : before) EXPECT_TRUE(AnyHolds(files, ReadAll(Sample(sample)))) << sample;
    EXPECT_TRUE(AnyHolds(files, whole.substr(0, c.heldBytes))) << "every byte the image holds, and no more";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_carved_past_the_end")));
    CloseFrame();
  }
}

// ---------------------------------------------------------------------------------------------
// Partition Recovery

class PartitionRoadTest : public RoadTest {
 protected:
  static void SetUpTestSuite() {
    fixtureDir_ = new testsupport::TempDir;
    disk_ = *fixtureDir_ / "lost.img";
    fixtureError_ = losttest::MakeLostDisk(fixtureDir_->path().string(), disk_);
  }
  static void TearDownTestSuite() {
    delete fixtureDir_;
    fixtureDir_ = nullptr;
  }
  void SetUp() override {
    RoadTest::SetUp();
    ASSERT_TRUE(fixtureError_.empty()) << "fixture command failed: " << fixtureError_;
    // The partition the table kept is volume C, on the searched disk.
    Offer(disk_, "C=" + disk_ + "@" + std::to_string(losttest::kKept * 512));
    NewFrame();
  }

  // Mode, file types, the disk and its quick search: page 4 with the lost partitions.
  void SearchTheDisk() {
    StartMode(kModeLost);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
    ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
    ASSERT_EQ(disks->GetItemCount(), 1);
    disks->SelectRow(0);
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions);
    ASSERT_EQ(DevicesOf(app::kPageLostPartitions)->GetItemCount(), 3) << "the three lost partitions";
  }
  // Page 4's Full Scan, the scan, and the candidates it ticked: the file page.
  void FullScan() {
    auto* page4 = static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostPartitions));
    QTest::mouseClick(page4->FullScanBox(), Qt::LeftButton);
    ASSERT_TRUE(page4->FullScanBox()->isChecked());
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan);
    EXPECT_GE(CandidatesOf(app::kPageLostScan)->GetCheckedCount(), 3) << "the lost file systems start ticked";
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  }
  // The written files hold the lost files that the tree shows, byte for byte; how many.
  int ExpectLostFiles(const std::multimap<std::string, std::string>& files) {
    int found = 0;
    for (const losttest::LostFile& lost : losttest::kLostFiles) {
      if (files.count(lost.name) == 0) continue;
      ExpectWritten(files, lost.name, losttest::Pattern(lost.size, lost.seed));
      ++found;
    }
    return found;
  }

  static inline testsupport::TempDir* fixtureDir_ = nullptr;
  static inline std::string disk_, fixtureError_;
};

// The quick search, the lost FAT32 partition chosen; its big file previewed from the list and
// recovered alone from the list's menu, then everything recovered through the pages.
TEST_F(PartitionRoadTest, RoadOfTheQuickSearchWithPreviewAndOneFileRecovery) {
  SearchTheDisk();
  const losttest::LostFile& lost = losttest::kLostFiles[1];
  ui::CDeviceSelectView* partitions = DevicesOf(app::kPageLostPartitions);
  int row = -1;
  for (int i = 0; i < partitions->GetItemCount(); ++i)
    if (partitions->model()->index(i, 0).data().toString().contains(QStringLiteral("LOSTFAT32"))) row = i;
  ASSERT_GE(row, 0);
  partitions->SelectRow(row);
  {
    HintCloser hint;
    Next();
    EXPECT_EQ(hint.shown, 1) << "the Full scan hint";
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  const std::string bytes = losttest::Pattern(lost.size, lost.seed);

  // The file in its folder's list, as a click on the folder shows it.
  CFileNode* file = FindByName(Tree(), lost.name);
  ASSERT_NE(file, nullptr);
  ui::CFileTreeCtrl* tree = FilePage()->Container()->Tree();
  ui::CFileListCtrl* list = FilePage()->Container()->List();
  tree->Tree()->setCurrentIndex(tree->Model()->IndexOf(file->GetParent()));
  const int listRow = list->Model()->RowOf(file);
  ASSERT_GE(listRow, 0);
  const QRect cell = list->List()->visualRect(list->Model()->index(listRow, 0));

  // A double click previews it: the preview reads the bytes of the lost partition.
  std::string previewed;
  int viewers = 0;
  ui::SetPreviewViewerHook([&](QDialog&) {
    ++viewers;
    previewed = ReadAll(ui::CTempPathNameSignle::GetInstance().Folder() + "/~@!preview.tmp");
  });
  QTest::mouseDClick(list->List()->viewport(), Qt::LeftButton, {}, cell.center() + QPoint(20, 0));
  ui::SetPreviewViewerHook({});
  ASSERT_EQ(viewers, 1) << "the preview opened";
  EXPECT_TRUE(previewed == bytes) << "the preview shows the file's bytes (" << previewed.size() << " read)";

  // "Recovery" from the row's menu writes it where the chooser says.
  const fs::path single = dir_.path() / "single.bin";
  {
    ScriptedFileDialogs chooser(QString::fromStdString(single.string()));
    ScriptedMessages messages(ui::kIdYes);
    QTest::mouseClick(list->List()->viewport(), Qt::LeftButton, {}, cell.center() + QPoint(20, 0));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell.center(), list->List()->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->List()->viewport(), &menuEvent);
    QMenu* menu = list->ContextMenu();
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000));
    QAction* recover = nullptr;
    for (QAction* action : menu->actions())
      if (action->text() == ui::LoadString(329)) recover = action;
    ASSERT_NE(recover, nullptr);
    menu->setActiveAction(recover);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&chooser] { return !chooser.requests.empty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&single, &lost] { return fs::exists(single) && fs::file_size(single) == lost.size; },
                                10000));
  }
  EXPECT_TRUE(ReadAll(single) == bytes) << "the one-file recovery holds the file's bytes";

  TickEverything();
  const auto files = RecoverTo(dir_.path() / "out", 'C');
  ExpectWritten(files, lost.name, bytes);
  std::cout << "[ road ] Partition Recovery by the quick search: " << recoveredCount_ << " files recovered\n";
}

// The lost NTFS partition chosen, with the records after its system files unreadable (reads
// there fail as a failing disk's do): its build gives no tree, and "No files found!" says how
// many records could not be read, in the interface's language; the page stays.
TEST_F(PartitionRoadTest, RoadOfAPartitionWhoseTreeCannotBeBuilt) {
  // Where the partition's MFT lies and how long its records are, from its boot sector.
  const std::string bytes = ReadAll(disk_);
  ASSERT_EQ(bytes.size(), losttest::kDiskSectors * 512);
  const auto* boot = reinterpret_cast<const uint8_t*>(bytes.data()) + losttest::kNtfs * 512;
  const uint64_t cluster = uint64_t(boot[11] | (boot[12] << 8)) * boot[13];
  uint64_t mftCluster = 0;
  for (int i = 7; i >= 0; --i) mftCluster = mftCluster << 8 | boot[0x30 + i];
  const auto perRecord = static_cast<int8_t>(boot[0x40]);
  const uint64_t recordBytes = perRecord < 0 ? uint64_t{1} << -perRecord : perRecord * cluster;
  ASSERT_EQ(recordBytes, 1024u);
  const uint64_t mft = losttest::kNtfs * 512 + mftCluster * cluster;
  // The record of the partition's one file, by its name.
  const std::u16string name = u"ntfsdata.bin";
  const std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  uint64_t file = 0;
  for (uint64_t n = 16; n < 1024 && file == 0 && mft + (n + 1) * recordBytes <= bytes.size(); ++n)
    if (bytes.compare(mft + n * recordBytes, 4, "FILE") == 0 &&
        bytes.substr(mft + n * recordBytes, recordBytes).find(needle) != std::string::npos)
      file = n;
  ASSERT_GT(file, 0u);
  // Records 16 to the file's: every record after the system files' up to it.
  const uint64_t count = file - 15;
  ASSERT_TRUE(platform::SetReadFaults(disk_, {{mft + 16 * recordBytes, count * recordBytes}}));
  struct FaultsCleared {
    ~FaultsCleared() { platform::ClearReadFaults(); }
  } cleared;

  SearchTheDisk();
  ui::CDeviceSelectView* partitions = DevicesOf(app::kPageLostPartitions);
  int row = -1;
  for (int i = 0; i < partitions->GetItemCount(); ++i)
    if (partitions->model()->index(i, 0).data().toString().contains(QStringLiteral("LOSTNTFS"))) row = i;
  ASSERT_GE(row, 0);
  partitions->SelectRow(row);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    MessageBoxCloser boxes(QStringLiteral("lost_no_files_unreadable_records"));
    Next();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions) << "no tree, no file page";
    ASSERT_EQ(boxes.texts.size(), 1u) << "said once";
    EXPECT_EQ(boxes.texts[0].toStdString(),
              (ui::LoadString(61248) + QStringLiteral("\n\n") + ui::LoadString(110211).arg(count)).toStdString());
  }
}

// Full Scan on page 4: the scan, its candidates, and every lost partition's file.
TEST_F(PartitionRoadTest, RoadOfTheFullScan) {
  SearchTheDisk();
  FullScan();
  TickEverything();
  const auto files = RecoverTo(dir_.path() / "out");
  EXPECT_EQ(ExpectLostFiles(files), 3) << "the file of every lost partition";
  std::cout << "[ road ] Partition Recovery by the full scan: " << recoveredCount_ << " files recovered\n";
}

// The quick search cancelled as its window shows: page 4 says that it was stopped with nothing
// found, and no longer search starts by itself. Full Scan and Next then search the whole disk,
// and every lost partition's file comes back.
TEST_F(PartitionRoadTest, RoadOfACancelledQuickSearchThatStaysCancelled) {
  StartMode(kModeLost);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
  ASSERT_EQ(disks->GetItemCount(), 1);
  disks->SelectRow(0);
  {
    // Cancel, answered Yes, as soon as the search's window is shown.
    struct CancelOnShow : QObject {
      bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = dynamic_cast<app::CLostPartitionSearchingDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr && dialog->CancelButton()->isEnabled())
          dialog->CancelButton()->click();
        return false;
      }
    } cancel;
    qApp->installEventFilter(&cancel);
    ScriptedMessages yes(ui::kIdYes);
    Next();
    qApp->removeEventFilter(&cancel);
    EXPECT_EQ(yes.texts, std::vector<QString>{ui::LoadString(241)}) << "the question, and nothing after it";
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostPartitions) << "the whole disk is not searched on Cancel";
  auto* page4 = static_cast<app::CLostRecoveryPartitionDeviceSelectPage*>(sheet_->Page(app::kPageLostPartitions));
  EXPECT_EQ(DevicesOf(app::kPageLostPartitions)->GetItemCount(), 0);
  EXPECT_TRUE(page4->Note()->isVisibleTo(page4));
  EXPECT_EQ(page4->Note()->text(), ui::LoadString(500200).arg(0));
  FullScan();
  TickEverything();
  const auto files = RecoverTo(dir_.path() / "out");
  EXPECT_EQ(ExpectLostFiles(files), 3) << "the file of every lost partition";
  std::cout << "[ road ] Partition Recovery after a cancelled quick search: " << recoveredCount_ << " files recovered\n";
}

// A full scan, the program ended on the file page, a new start: "Previous Recovery..." on the
// disk page brings the scan back, and its files are recovered.
TEST_F(PartitionRoadTest, RoadOfARestoredRecovery) {
  SearchTheDisk();
  FullScan();
  NewFrame();  // the program ends and starts again

  StartMode(kModeLost);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
  ASSERT_EQ(disks->GetItemCount(), 2) << "the previous recovery and the disk";
  ASSERT_EQ(disks->GetItemData(0), nullptr) << "the previous recovery comes first";
  disks->SelectRow(0);
  {
    ScriptedMessages messages;
    Next();
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << "the page the run had reached";
  TickEverything();
  const auto files = RecoverTo(dir_.path() / "out");
  EXPECT_EQ(ExpectLostFiles(files), 3) << "the file of every lost partition";
  std::cout << "[ road ] Partition Recovery restored: " << recoveredCount_ << " files recovered\n";
}

// A full scan saved on one image disk; a new start offers, in its place, a disk that is not the
// one the state was made on: "Previous Recovery..." cannot be chosen and says why, in the
// interface's language, so nothing of another disk is recovered as the first one's files. A
// disk that changes after the page listed it is refused with the same words. Given back the
// disk it was saved on, the state restores as it did.
TEST_F(PartitionRoadTest, RoadOfARecoveryWhoseDiskIsNotHere) {
  SearchTheDisk();
  FullScan();
  const std::string bytes = ReadAll(disk_);
  const std::string copy = dir_ / "copy.img", alike = dir_ / "alike.img", blank = dir_ / "blank.img";
  std::ofstream(copy, std::ios::binary) << bytes;
  {
    // The same size and sector 0, its partitions gone: no serial number, no disk signature
    // tells the two apart.
    std::string other(bytes.size(), '\0');
    other.replace(0, 512, bytes.substr(0, 512));
    std::ofstream(alike, std::ios::binary) << other;
    std::ofstream(blank, std::ios::binary) << std::string(bytes.size(), '\0');
  }
  const std::string notAttached[2] = {
      "The disk this recovery was made on is not attached.\nAttach it to continue the recovery.",
      "Der Datenträger, auf dem diese Wiederherstellung durchgeführt wurde,\nist nicht angeschlossen. Schließen Sie "
      "ihn an, um sie fortzusetzen."};
  const std::string otherDisk[2] = {
      "An attached disk begins like the one this recovery was made on,\nbut it is another disk (another copy or image "
      "file).\nAttach the disk the recovery was made on to continue it.",
      "Ein angeschlossener Datenträger beginnt wie der, auf dem diese Wiederherstellung\ndurchgeführt wurde, ist aber "
      "ein anderer (eine andere Kopie oder Abbilddatei).\nSchließen Sie den ursprünglichen Datenträger an, um sie "
      "fortzusetzen."};
  // A copy whose sector 0 cannot be read: nothing is known of how it begins, so it is neither
  // said to be another disk nor to begin like the one.
  const std::string unreadable = dir_ / "unreadable.img";
  std::ofstream(unreadable, std::ios::binary) << bytes;
  ASSERT_TRUE(platform::SetReadFaults(unreadable, {{0, 512}}));
  struct Cleared {
    ~Cleared() { platform::ClearReadFaults(); }
  } cleared;
  const std::string notCompared[2] = {
      "An attached disk could not be compared with the one this recovery was made on:\nthe first sector of one of "
      "them could not be read.\nAttach the disk the recovery was made on, readable, to continue it.",
      "Ein angeschlossener Datenträger ließ sich nicht mit dem vergleichen, auf dem diese\nWiederherstellung "
      "durchgeführt wurde: der erste Sektor eines der beiden war nicht lesbar.\nSchließen Sie den ursprünglichen "
      "Datenträger lesbar an, um sie fortzusetzen."};
  const struct {
    const char* name;
    std::string offered;
    const std::string* reason;
  } cases[] = {
      {"blank disk", blank, notAttached},
      {"byte-for-byte copy", copy, otherDisk},
      {"same sector 0", alike, otherDisk},
      {"sector 0 unreadable", unreadable, notCompared},
  };
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    const int l = language == ui::kEnglish ? 0 : 1;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Offer(c.offered, "C=" + c.offered + "@" + std::to_string(losttest::kKept * 512));
      NewFrame();
      StartMode(kModeLost);
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
      ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
      ASSERT_EQ(disks->GetItemCount(), 2) << "the previous recovery and the disk";
      ASSERT_EQ(disks->GetItemData(0), nullptr);
      EXPECT_FALSE(disks->IsRowEnabled(0));
      const QString info = disks->model()->index(0, 2).data().toString();
      EXPECT_TRUE(info.endsWith(QStringLiteral("\n") + QString::fromStdString(c.reason[l]))) << info.toStdString();
      disks->SelectRow(0);
      EXPECT_EQ(disks->GetSelectedIndex(), -1) << "it cannot be chosen";
      if (c.offered == unreadable) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        QApplication::processEvents();
        EXPECT_FALSE(disks->IsCellCut(0, 2));
        EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_disk_page_state_disk_not_compared")));
      }
      if (c.offered == copy) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        QApplication::processEvents();
        // The greyed reason wraps within the list: nothing to scroll to, every line has room.
        EXPECT_EQ(disks->horizontalScrollBar()->maximum(), 0) << "the reason wraps within the list's width";
        const QRect cell = disks->visualRect(disks->model()->index(0, 2));
        EXPECT_LE(cell.right(), disks->viewport()->width());
        const int needed = QFontMetrics(disks->font())
                               .boundingRect(QRect(0, 0, cell.width() - 4, 0), Qt::AlignLeft | Qt::TextWordWrap, info)
                               .height();
        EXPECT_GE(cell.height(), needed) << "every wrapped line has room";
        EXPECT_FALSE(disks->IsCellCut(0, 2));
        disks->horizontalScrollBar()->setValue(disks->horizontalScrollBar()->maximum());
        QApplication::processEvents();
        EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_disk_page_state_on_another_disk")));
      }
    }

    // Listed with its disk, then the disk's sector 0 changes before Next.
    Offer(disk_, "C=" + disk_ + "@" + std::to_string(losttest::kKept * 512));
    NewFrame();
    StartMode(kModeLost);
    ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
    ASSERT_EQ(disks->GetItemCount(), 2);
    EXPECT_TRUE(disks->IsRowEnabled(0));
    disks->SelectRow(0);
    struct Restorer {
      std::string path, bytes;
      ~Restorer() { std::ofstream(path, std::ios::binary) << bytes; }
    } restorer{disk_, bytes};
    {
      std::string changed = bytes;
      changed[100] = static_cast<char>(changed[100] ^ 0x5A);  // boot code, not the table
      std::ofstream(disk_, std::ios::binary) << changed;
    }
    {
      MessageBoxCloser boxes(QStringLiteral("lost_restore_refused_disk_not_attached"));
      Next();
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0].toStdString(), ui::LoadString(141).toStdString() + "\n\n" + notAttached[l]);
    }
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks) << "nothing restored";
  }
  ui::SetLanguage(ui::kEnglish);

  Offer(disk_, "C=" + disk_ + "@" + std::to_string(losttest::kKept * 512));
  NewFrame();
  StartMode(kModeLost);
  ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
  ASSERT_EQ(disks->GetItemCount(), 2);
  disks->SelectRow(0);
  {
    ScriptedMessages messages;
    Next();
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
  }
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << "the disk it was saved on restores it";
}

// A GPT disk imaged only as far as it read: the image ends inside its last partition, a FAT
// volume, 8 MiB into a file of 12,000,000 bytes, and a deleted file lay wholly past that. The
// quick search finds nothing the table lacks, so the full scan's page shows, under its title,
// the volume marked as cut. The file the cut runs through comes back as far as the image holds
// it, the rest of its size a hole, and the deleted file is listed, both for the disk's end, as
// carved files past an image's end are; the file before the cut comes back whole.
class CutDiskRoadTest : public RoadTest {};

TEST_F(CutDiskRoadTest, RoadOfAGptDiskCutInsideItsLastPartition) {
  constexpr uint64_t kPartitionStart = 4096;
  constexpr size_t kBig = 12000000, kGone = 300000;
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(16, 20480, "-s 4"));
  ASSERT_TRUE(fat.AddFile("::/FIRST.TXT", 5000));
  ASSERT_TRUE(fat.AddFile("::/BIG.BIN", kBig));
  ASSERT_TRUE(fat.AddFile("::/GONE.BIN", kGone));
  const auto big = fat.Clusters("::/BIG.BIN"), gone = fat.Clusters("::/GONE.BIN");
  ASSERT_EQ(big.size(), 1u) << "one run";
  ASSERT_FALSE(gone.empty());
  ASSERT_TRUE(fat.Delete("::/GONE.BIN"));
  const std::vector<uint8_t> b = fat.Bytes();
  const uint64_t spc = b[13];
  const uint64_t dataStart = (b[14] | (b[15] << 8)) + uint64_t{b[16]} * (b[22] | (b[23] << 8)) +
                             uint64_t(b[17] | (b[18] << 8)) * 32 / 512;
  const uint64_t bigStart = kPartitionStart + dataStart + (big.front().first - 2) * spc;
  const uint64_t held = 8 * 1048576;
  const uint64_t cut = bigStart * 512 + held;
  ASSERT_GE(kPartitionStart + dataStart + (gone.front().first - 2) * spc, cut / 512) << "all of it past the cut";

  const std::string disk = dir_ / "cut.img";
  ASSERT_TRUE(Sh("truncate -s 32M " + Quote(disk) + " && sgdisk -n 1:" + std::to_string(kPartitionStart) +
                 ":+20M -t 1:0700 " + Quote(disk)));
  ASSERT_TRUE(Sh("dd if=" + Quote(fat.path()) + " of=" + Quote(disk) + " bs=512 seek=" +
                 std::to_string(kPartitionStart) + " conv=notrunc status=none"));
  ASSERT_TRUE(Sh("truncate -s " + std::to_string(cut) + " " + Quote(disk)));
  Offer(disk);

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    SCOPED_TRACE(language == ui::kEnglish ? "English" : "Deutsch");
    ui::SetLanguage(language);
    testsupport::ScopedHome home;  // no saved recovery of the pass before
    NewFrame();
    StartMode(kModeLost);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
    ui::CDeviceSelectView* disks = DevicesOf(app::kPageLostDisks);
    ASSERT_EQ(disks->GetItemCount(), 1);
    disks->SelectRow(0);
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageLostScan) << "nothing the table lacks: the full scan";
    EXPECT_NE(app::BannerOfPage(app::kPageLostScan), 0) << "the page has its title";
    ui::CMultipleChoosePartitionListCtrl* candidates = CandidatesOf(app::kPageLostScan);
    ASSERT_EQ(candidates->GetItemCount(), 1);
    EXPECT_EQ(candidates->GetItem(0)->name.toStdString(),
              ui::LoadString(500800).arg(QStringLiteral("Partition 1 FAT16")).toStdString());
    EXPECT_EQ(candidates->GetCheckedCount(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("lost_scan_page_cut_disk")));
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes;
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), 3) << "the deleted file past the cut is listed";
    EXPECT_EQ(saved.GetRecoveredFileCount(), 1);
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    const QString reason = app::RecoverFailureReason(RecoverFailure::kBeyondSource);
    for (const char* name : {"BIG.BIN", "ONE.BIN"})  // the deleted entry lost its first letter
      EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("%1: %2").arg(QString::fromLatin1(name), reason)))
          << name << " in " << boxes.texts[0].toStdString();
    EXPECT_FALSE(boxes.texts[0].contains(app::RecoverFailureReason(RecoverFailure::kSizeDisagrees)));
    const auto files = FilesBelow(target);
    ExpectWritten(files, "FIRST.TXT", FatContent(5000));
    // What the image holds, and a hole for the rest of its size, which takes no room.
    ExpectWritten(files, "BIG.BIN", FatContent(kBig).substr(0, held) + std::string(kBig - held, '\0'));
  }
}

// ---------------------------------------------------------------------------------------------
// Deleted File Recovery of a volume whose own records cannot all be read

enum class LostRecords {
  kFatFolderSector,
  kFatUnsoundFolderChain,
  kFatDeletedFolderInPart,
  kMftRecords,
  kExt2InodeTableSector
};

class UnreadableRecordsRoadTest : public RoadTest, public ::testing::WithParamInterface<LostRecords> {
 protected:
  void TearDown() override {
    platform::ClearReadFaults();
    RoadTest::TearDown();
  }
  testsupport::OfferedDisk offered_;
};

// The volume's tree is built although some of its folder sectors, MFT records or inode-table
// sectors cannot be read (reads there fail as a failing disk's do), or a folder's chain runs
// into damage in both FAT copies: the file page says so once, with the count, in the
// interface's language; the files that could be read are listed and recovered whole.
TEST_P(UnreadableRecordsRoadTest, RoadOfAVolumeWhoseRecordsCannotAllBeRead) {
  const bool fat = GetParam() == LostRecords::kFatFolderSector || GetParam() == LostRecords::kFatUnsoundFolderChain ||
                   GetParam() == LostRecords::kFatDeletedFolderInPart;
  const std::string volume = dir_ / "volume.img", disk = dir_ / "disk.img";
  uint64_t badOffset = 0, badLength = 0;  // bytes of the volume that cannot be read
  unsigned saidId = 0;                    // what the file page is to say, with the count
  // What the result page is to say below the counts, in English and German: what was counted,
  // by its own name and number.
  std::string lossLine[2];
  int count = 0;
  std::function<void(const std::multimap<std::string, std::string>&)> expectWritten;
  std::unique_ptr<ntfstest::NtfsImage> ntfs;
  QString shot;
  if (fat) {
    // A folder of 40 deleted files, 16 entries a sector: the first of its three sectors (one
    // cluster each) lists the first 14, the last the last 10.
    fattest::FatImage image;
    ASSERT_TRUE(image.Make(16, 8192, "-s 1") && image.MakeDir("::/DIR"));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(image.AddFile("::/DIR/F" + std::to_string(100 + i) + ".BIN", 600 + i));
    const auto clusters = image.Clusters("::/DIR");
    if (GetParam() == LostRecords::kFatDeletedFolderInPart)
      ASSERT_TRUE(image.DeleteTree("::/DIR"));
    else
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(image.Delete("::/DIR/F" + std::to_string(100 + i) + ".BIN"));
    ASSERT_FALSE(clusters.empty());
    std::vector<uint8_t> b = image.Bytes();
    ASSERT_EQ(b[13], 1) << "one sector a cluster";
    count = 1;
    if (GetParam() == LostRecords::kFatFolderSector) {
      const uint64_t dataStart = (b[14] | (b[15] << 8)) + uint64_t{b[16]} * (b[22] | (b[23] << 8)) +
                                 uint64_t(b[17] | (b[18] << 8)) * 32 / 512;
      badOffset = (dataStart + clusters.back().second - 2) * 512;
      badLength = 512;
      saidId = 110210;
      lossLine[0] = "1 folder sector could not be read; the files and folders listed in it are not in the tree.";
      lossLine[1] = "1 Ordnersektor konnte nicht gelesen werden; die Dateien und Ordner, die darin standen, fehlen im "
                    "Verzeichnisbaum.";
      shot = QStringLiteral("file_selection_unreadable_folder_sectors");
      expectWritten = [](const std::multimap<std::string, std::string>& files) {
        EXPECT_EQ(files.size(), 30u) << "the files of the two sectors that were read";
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(AnyHolds(files, FatContent(600 + i))) << i;
      };
    } else if (GetParam() == LostRecords::kFatDeletedFolderInPart) {
      // The folder deleted with its files: its entry leads to its first cluster only, which is
      // full to its last entry, and its two further clusters were marked bad since (a surface
      // scan): they are not read. The files listed in the first come back; the rest is said.
      ASSERT_EQ(clusters.size(), 3u) << "three clusters apart";
      fattest::SetEntryInEveryCopy(b, 16, clusters[1].first, 0xFFF7);
      fattest::SetEntryInEveryCopy(b, 16, clusters[2].first, 0xFFF7);
      saidId = 110300;
      lossLine[0] =
          "1 deleted folder could be read only in part; its other entries may be missing from the tree, and a "
          "Complete Recovery finds them.";
      lossLine[1] =
          "1 gelöschter Ordner konnte nur zum Teil gelesen werden; seine übrigen Einträge fehlen möglicherweise im "
          "Verzeichnisbaum, und eine Vollständige Wiederherstellung findet sie.";
      shot = QStringLiteral("file_selection_deleted_folder_in_part");
      expectWritten = [](const std::multimap<std::string, std::string>& files) {
        EXPECT_EQ(files.size(), 14u) << "the files of the folder's first cluster";
        for (int i = 0; i < 14; ++i) EXPECT_TRUE(AnyHolds(files, FatContent(600 + i))) << i;
      };
    } else {
      // Its last cluster leads back to its first in both copies: the chain is broken at that
      // link, and the folder is read as far as it is sound, its three clusters.
      ASSERT_EQ(clusters.size(), 3u) << "three clusters apart";
      fattest::SetEntryInEveryCopy(b, 16, clusters.back().second, clusters.front().first);
      saidId = 110212;
      lossLine[0] =
          "1 folder has a broken cluster chain; the files and folders listed after the break may be missing from the "
          "tree.";
      lossLine[1] =
          "1 Ordner hat eine unterbrochene Clusterkette; Dateien und Ordner, die nach der Unterbrechung aufgeführt "
          "waren, fehlen möglicherweise im Verzeichnisbaum.";
      shot = QStringLiteral("file_selection_unsound_folder_chains");
      expectWritten = [](const std::multimap<std::string, std::string>& files) {
        EXPECT_EQ(files.size(), 40u) << "the files of the folder's sound clusters";
        for (int i = 0; i < 40; ++i) EXPECT_TRUE(AnyHolds(files, FatContent(600 + i))) << i;
      };
    }
    std::ofstream(volume, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(offered_.Offer(volume, "6", disk));
  } else if (GetParam() == LostRecords::kExt2InodeTableSector) {
    // Thirty deleted files on 1 KiB blocks, sixteen 256-byte inodes a group: they fill
    // groups 0 to 2. The first sector of group 1's inode table cannot be read; it holds
    // inodes 17 and 18, two of the files. The other groups and the rest of group 1 are read.
    const fs::path staging = dir_.path() / "staging";
    std::string removals;
    for (int i = 0; i < 30; ++i) {
      const std::string name = "docs/f" + std::to_string(i) + ".bin";
      ext2test::Stage(staging, name, ext2test::Pattern(1500 + 100 * i, 40 + i));
      removals += "rm /" + name + "\n";
    }
    ASSERT_TRUE(ext2test::MakeImage(volume, "-t ext2 -b 1024 -g 2048 -N 64 -I 256", staging, "8M"));
    const std::string script = dir_ / "removals";
    std::ofstream(script) << removals;
    ASSERT_TRUE(Sh("debugfs -w -f " + Quote(script) + " " + Quote(volume) + " >/dev/null 2>&1"));
    const std::string image = ReadAll(volume);
    ASSERT_GT(image.size(), 2048u + 64u);
    auto le32 = [&](size_t at) {
      return uint32_t(uint8_t(image[at])) | uint32_t(uint8_t(image[at + 1])) << 8 |
             uint32_t(uint8_t(image[at + 2])) << 16 | uint32_t(uint8_t(image[at + 3])) << 24;
    };
    ASSERT_EQ(le32(1024 + 40), 16u) << "inodes per group";
    // The descriptor table is block 2; group 1's descriptor names its inode table at byte 8.
    badOffset = uint64_t{le32(2048 + 32 + 8)} * 1024;
    badLength = 512;
    ASSERT_TRUE(offered_.Offer(volume, "83", disk));
    saidId = 110213;
    lossLine[0] = "1 inode table sector could not be read; the files of its inodes are not in the tree.";
    lossLine[1] = "1 Sektor der Inode-Tabelle konnte nicht gelesen werden; die Dateien seiner Inodes fehlen im "
                  "Verzeichnisbaum.";
    count = 1;
    shot = QStringLiteral("file_selection_unreadable_inode_table_sectors");
    expectWritten = [](const std::multimap<std::string, std::string>& files) {
      EXPECT_EQ(files.size(), 28u) << "every file but the two of the unreadable sector";
      int found = 0;
      for (int i = 0; i < 30; ++i) found += AnyHolds(files, Ext2Content(1500 + 100 * i, 40 + i));
      EXPECT_EQ(found, 28) << "each written file is one of the deleted files, byte for byte";
    };
  } else {
    // Twenty deleted files, one MFT record each; the records of f5 to f9 cannot be read (a
    // stretch short enough for the device to tell each of its sectors).
    std::string script = "mkdir /docs\n";
    for (int i = 0; i < 20; ++i)
      script += "write /docs/f" + std::to_string(i) + ".bin " + std::to_string(3000 + i) + " " +
                std::to_string(i + 1) + "\n";
    for (int i = 0; i < 20; ++i) script += "delete /docs/f" + std::to_string(i) + ".bin\n";
    std::string why;
    ntfs = ntfstest::NtfsImage::Make(16, 4096, script, &why);
    ASSERT_NE(ntfs, nullptr) << why;
    const uint64_t first = ntfs->Find("/docs/f5.bin")->record;
    ASSERT_EQ(ntfs->Find("/docs/f9.bin")->record, first + 4) << "one record after the other";
    badOffset = ntfs->RecordOffset(first);
    badLength = 5 * uint64_t{ntfs->RecordBytes()};
    std::ofstream(volume, std::ios::binary)
        .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
    ASSERT_TRUE(offered_.Offer(volume, "7", disk));
    saidId = 110211;
    lossLine[0] = "5 MFT records could not be read or were torn; the files they held are not in the tree.";
    lossLine[1] = "5 MFT-Datensätze konnten nicht gelesen werden oder waren zerrissen; die Dateien, die darin "
                  "standen, fehlen im Verzeichnisbaum.";
    count = 5;
    shot = QStringLiteral("file_selection_unreadable_mft_records");
    ntfstest::NtfsImage* made = ntfs.get();
    expectWritten = [made](const std::multimap<std::string, std::string>& files) {
      EXPECT_EQ(files.size(), 15u) << "the files of the records that were read";
      for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        if (i >= 5 && i < 10) {
          EXPECT_EQ(files.count(name), 0u) << name;
          continue;
        }
        ASSERT_EQ(files.count(name), 1u) << name;
        const std::string& bytes = files.find(name)->second;
        EXPECT_EQ(ntfstest::Sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())),
                  made->Find("/docs/" + name)->sha256)
            << name;
      }
    };
  }
  // The volume lies at 1 MiB of the disk image the program reads.
  if (badLength != 0) {
    ASSERT_TRUE(platform::SetReadFaults(disk, {{1048576 + badOffset, badLength}}));
  }

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    NewFrame();
    StartMode(walktest::kModeDeleted);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    DevicesOf(app::kPageDeletedVolumes)->SelectRow(0);
    {
      MessageBoxCloser boxes(shot);
      Next();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      ASSERT_EQ(boxes.texts.size(), 1u) << "said once";
      EXPECT_EQ(boxes.texts[0].toStdString(), ui::LoadString(saidId).arg(count).toStdString());
    }
    TickEverything();
    MessageBoxCloser boxes;  // none shows from here on
    // Every file of the tree came back whole, but not every file of the volume: the result page
    // says so, and what was lost, counted by what it is.
    expectedLossLine_ = QString::fromStdString(lossLine[language == ui::kEnglish ? 0 : 1]);
    expectWritten(RecoverTo(dir_ / (language == ui::kEnglish ? "english" : "deutsch")));
    EXPECT_EQ(Result()->StatusLine()->text().toStdString(),
              language == ui::kEnglish ? "All files of the tree are recovered successfully."
                                       : "Alle Dateien des Verzeichnisbaums wurden erfolgreich wiederhergestellt.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_") + shot.mid(15)));
    // Back on the page from the result page: it was said once, and is not said again.
    Click(static_cast<app::CSaveResultPage*>(sheet_->Page(app::kPageResult))->FilesButton());
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Deleted, UnreadableRecordsRoadTest,
                         ::testing::Values(LostRecords::kFatFolderSector, LostRecords::kFatUnsoundFolderChain,
                                           LostRecords::kFatDeletedFolderInPart, LostRecords::kMftRecords,
                                           LostRecords::kExt2InodeTableSector),
                         [](const ::testing::TestParamInfo<LostRecords>& info) {
                           switch (info.param) {
                             case LostRecords::kFatFolderSector: return "FatFolderSector";
                             case LostRecords::kFatUnsoundFolderChain: return "FatUnsoundFolderChain";
                             case LostRecords::kFatDeletedFolderInPart: return "FatDeletedFolderInPart";
                             case LostRecords::kExt2InodeTableSector: return "Ext2InodeTableSector";
                             case LostRecords::kMftRecords: break;
                           }
                           return "MftRecords";
                         });


// ---------------------------------------------------------------------------------------------
// Deleted File Recovery of deleted folders whose clusters lie apart

class DeletedFoldersRoadTest : public RoadTest {
 protected:
  testsupport::OfferedDisk offered_;
};

// Three folders of files copied onto a FAT16 volume of 512-byte clusters as a file manager
// copies them (mcopy -s), two of them deleted with everything in them (mdeltree): a deleted
// folder's entry leads to its first cluster only, and its further clusters lie after its
// files' data. Deleted File Recovery gives back every file of both, byte for byte and in its
// folder, and says no loss.
TEST_F(DeletedFoldersRoadTest, RoadOfTwoDeletedFoldersGivenBackWhole) {
  const fs::path host = dir_.path() / "host";
  std::map<std::string, std::string> deleted;  // "folder/name" -> bytes
  const char* const kFolders[] = {"Photos 2019", "Letters", "Kept"};
  for (int f = 0; f < 3; ++f) {
    fs::create_directories(host / kFolders[f]);
    for (int i = 0; i < 45; ++i) {
      const std::string name = std::string(kFolders[f]) + " file number " + std::to_string(i) + ".bin";
      const std::string bytes = FatContent(size_t(300 + 1000 * f + 97 * i));
      std::ofstream(host / kFolders[f] / name, std::ios::binary) << bytes;
      if (f < 2) deleted[std::string(kFolders[f]) + "/" + name] = bytes;
    }
  }
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(16, 8192, "-s 1"));
  ASSERT_TRUE(Sh("mcopy -s -i " + Quote(image.path()) + " " + Quote((host / kFolders[0]).string()) + " " +
                 Quote((host / kFolders[1]).string()) + " " + Quote((host / kFolders[2]).string()) + " ::/"));
  ASSERT_TRUE(image.DeleteTree("::/Photos 2019") && image.DeleteTree("::/Letters"));
  ASSERT_TRUE(offered_.Offer(image.path(), "6", dir_ / "disk.img"));

  HintCloser hints;
  NewFrame();
  StartMode(walktest::kModeDeleted);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
  DevicesOf(app::kPageDeletedVolumes)->SelectRow(0);
  {
    MessageBoxCloser boxes;
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    EXPECT_TRUE(boxes.texts.empty()) << "nothing is said lost";
  }
  TickEverything();
  const fs::path target = dir_ / "recovered";
  const auto files = RecoverTo(target);
  EXPECT_EQ(files.size(), deleted.size()) << "the deleted files and nothing else";
  EXPECT_EQ(recoveredCount_, static_cast<int>(deleted.size()));
  // Each in its own folder, byte for byte.
  int whole = 0;
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().parent_path().filename().string() + "/" + it->path().filename().string();
    const auto original = deleted.find(path);
    if (original == deleted.end()) {
      ADD_FAILURE() << it->path() << " is none of the deleted files in their folders";
      continue;
    }
    EXPECT_TRUE(ReadAll(it->path()) == original->second) << path << " is not byte for byte what was put there";
    ++whole;
  }
  EXPECT_EQ(whole, 90);
}

// ---------------------------------------------------------------------------------------------
// What a build could not read, said where nothing was found and again with the result

class TreeLossRoadTest : public RoadTest {
 protected:
  void TearDown() override {
    platform::ClearReadFaults();
    RoadTest::TearDown();
  }
  // Mode, file types, the only volume and its build: what Next of the volume page leaves.
  void BuildTheVolume() {
    NewFrame();
    StartMode(walktest::kModeDeleted);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    DevicesOf(app::kPageDeletedVolumes)->SelectRow(0);
    Next();
  }
  testsupport::OfferedDisk offered_;
};

// A small NTFS volume none of whose own files' records can be read (reads there fail as a
// failing disk's do): the quick build has no tree to give, and the message that nothing was
// found says how many records could not be read, in the interface's language; the page stays.
TEST_F(TreeLossRoadTest, RoadOfAVolumeWhoseTreeCannotBeBuilt) {
  std::string script = "mkdir /docs\n";
  for (int i = 0; i < 14; ++i)
    script += "write /docs/f" + std::to_string(i) + ".bin " + std::to_string(3000 + i) + " " + std::to_string(i + 1) + "\n";
  for (int i = 0; i < 14; ++i) script += "delete /docs/f" + std::to_string(i) + ".bin\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(16, 4096, script, &why);
  ASSERT_NE(ntfs, nullptr) << why;
  // The folder's record and its files' follow one another: fifteen records, the volume's own
  // files all in them.
  const int64_t docs = ntfs->FindRecordByName(u"docs");
  ASSERT_GT(docs, 0);
  ASSERT_EQ(ntfs->Find("/docs/f0.bin")->record, static_cast<uint64_t>(docs) + 1);
  ASSERT_EQ(ntfs->Find("/docs/f13.bin")->record, static_cast<uint64_t>(docs) + 14);
  const std::string volume = dir_ / "volume.img", disk = dir_ / "disk.img";
  std::ofstream(volume, std::ios::binary)
      .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
  ASSERT_TRUE(offered_.Offer(volume, "7", disk));
  ASSERT_TRUE(platform::SetReadFaults(
      disk, {{1048576 + ntfs->RecordOffset(static_cast<uint64_t>(docs)), 15 * uint64_t{ntfs->RecordBytes()}}}));

  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    MessageBoxCloser boxes(QStringLiteral("deleted_no_files_unreadable_records"));
    BuildTheVolume();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes) << "no tree, no file page";
    EXPECT_EQ(app::CFileSelectController::GetInstance().GetFileTree(), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u) << "said once";
    EXPECT_EQ(boxes.texts[0].toStdString(),
              (ui::LoadString(61249) + QStringLiteral("\n\n") + ui::LoadString(110211).arg(15)).toStdString());
  }
}

// A volume made as Ext4: the quick build does not read its extent trees. Its row is named EXT4, and
// the page's message names the feature, says that no tree comes, and gives the way on (Complete
// Recovery, which finds files by their contents), in the interface's language; the page stays.
TEST_F(TreeLossRoadTest, RoadOfAVolumeMadeAsExt4) {
  const fs::path staging = dir_.path() / "staging";
  for (int i = 0; i < 4; ++i) ext2test::Stage(staging, "docs/f" + std::to_string(i) + ".bin", ext2test::Pattern(3000, i));
  const std::string volume = dir_ / "volume.img", disk = dir_ / "disk.img";
  ASSERT_TRUE(ext2test::MakeImage(volume, "-t ext4 -b 1024 -O ^64bit", staging, "8M"));
  ASSERT_TRUE(offered_.Offer(volume, "83", disk));
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    MessageBoxCloser boxes(QStringLiteral("deleted_no_files_ext4_features"));
    BuildTheVolume();
    EXPECT_TRUE(DevicesOf(app::kPageDeletedVolumes)->model()->index(0, 0).data().toString().endsWith(
        QStringLiteral("(EXT4)")));
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes) << "no tree, no file page";
    ASSERT_EQ(boxes.texts.size(), 1u) << "said once";
    EXPECT_EQ(boxes.texts[0].toStdString(), ui::LoadString(110532).arg(QStringLiteral("extents")).toStdString());
  }
}

// An Ext3 volume the kernel wrote, two files of 100 KB and 200 KB deleted on it and a third caught
// half way through its deletion: Deleted File Recovery lists the two emptied files with the reason
// (their file system cleared them; a search by contents may find their data) and counts none of
// the three recovered, in the interface's language; the third is written as far as its map goes.
TEST_F(TreeLossRoadTest, RoadOfAKernelWrittenExt3WithDeletedFiles) {
  const std::string volume = dir_ / "volume.img", disk = dir_ / "disk.img";
  const KernelDeletedVolume made = MakeKernelDeletedVolume(dir_.path(), volume, "ext3", {102400, 204800}, true);
  if (!made.failure.empty()) GTEST_SKIP() << made.failure;
  ASSERT_TRUE(offered_.Offer(volume, "83", disk));
  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    SCOPED_TRACE(language == ui::kEnglish ? "English" : "Deutsch");
    ui::SetLanguage(language);
    {
      MessageBoxCloser boxes;
      BuildTheVolume();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      EXPECT_TRUE(boxes.texts.empty()) << "nothing lacks from the tree";
    }
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes(QStringLiteral("recovery_closing_message_emptied_files"));
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), 3);
    EXPECT_EQ(saved.GetRecoveredFileCount(), 0);
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    EXPECT_EQ(ReasonCount(boxes.texts[0], RecoverFailure::kClearedAtDeletion), 2) << boxes.texts[0].toStdString();
    EXPECT_EQ(ReasonCount(boxes.texts[0], RecoverFailure::kSizeCleared), 1) << boxes.texts[0].toStdString();
    EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(220));
    EXPECT_EQ(Result()->CountsLine()->text(), app::ResultCountsText(3, 0));
    EXPECT_TRUE(Result()->IncompleteLine()->isVisibleTo(Result()));
    const auto files = FilesBelow(target);
    EXPECT_TRUE(AnyHolds(files, made.halfDeletedWritten)) << "the half-deleted file, as far as its map goes";
    const std::string list = app::IncompleteListName().toStdString();
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(name == list || bytes.empty() || bytes == made.halfDeletedWritten)
          << name << " holds " << bytes.size() << " bytes";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_emptied_files")));
  }
}

// A FAT volume whose folder lost its last sector, and one of whose listed files has a sector
// that cannot be read: the recovery's closing message names that file and adds what the tree
// lacked; the result page says "Some files..." with the same line. Every other file is whole.
TEST_F(TreeLossRoadTest, RoadOfALossAndAnIncompleteFile) {
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(16, 8192, "-s 1") && image.MakeDir("::/DIR"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(image.AddFile("::/DIR/F" + std::to_string(100 + i) + ".BIN", 600 + i));
  const auto badFile = image.Clusters("::/DIR/F105.BIN");
  ASSERT_FALSE(badFile.empty());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(image.Delete("::/DIR/F" + std::to_string(100 + i) + ".BIN"));
  const auto folder = image.Clusters("::/DIR");
  ASSERT_FALSE(folder.empty());
  const std::vector<uint8_t> b = image.Bytes();
  ASSERT_EQ(b[13], 1) << "one sector a cluster";
  const uint64_t dataStart = (b[14] | (b[15] << 8)) + uint64_t{b[16]} * (b[22] | (b[23] << 8)) +
                             uint64_t(b[17] | (b[18] << 8)) * 32 / 512;
  const std::string volume = dir_ / "volume.img", disk = dir_ / "disk.img";
  std::ofstream(volume, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(offered_.Offer(volume, "6", disk));
  // The folder's last sector lists the last ten files; F105's first sector holds its first 512
  // bytes.
  ASSERT_TRUE(platform::SetReadFaults(disk, {{1048576 + (dataStart + folder.back().second - 2) * 512, 512},
                                             {1048576 + (dataStart + badFile.front().first - 2) * 512, 512}}));
  std::string holed = FatContent(605);
  std::fill(holed.begin(), holed.begin() + 512, '\0');

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    {
      MessageBoxCloser boxes;
      BuildTheVolume();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      ASSERT_EQ(boxes.texts.size(), 1u) << "the file page says the loss";
    }
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes(QStringLiteral("recovery_closing_message_tree_loss"));
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    const QString line = QString::fromUtf8(
        language == ui::kEnglish
            ? "1 folder sector could not be read; the files and folders listed in it are not in the tree."
            : "1 Ordnersektor konnte nicht gelesen werden; die Dateien und Ordner, die darin standen, fehlen im "
              "Verzeichnisbaum.");
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("105.BIN"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral("\n\n") + line)) << boxes.texts[0].toStdString();
    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), 30) << "the files of the two sectors that were read";
    EXPECT_EQ(saved.GetRecoveredFileCount(), 29);
    EXPECT_EQ(Result()->StatusLine()->text(), ui::LoadString(221));
    EXPECT_TRUE(Result()->TreeLossLine()->isVisibleTo(Result()));
    EXPECT_EQ(Result()->TreeLossLine()->text().toStdString(), line.toStdString());
    EXPECT_TRUE(Result()->IncompleteLine()->isVisibleTo(Result()));

    const auto files = FilesBelow(target);
    for (int i = 0; i < 30; ++i) {
      if (i == 5) continue;
      EXPECT_TRUE(AnyHolds(files, FatContent(600 + i))) << i;
    }
    EXPECT_TRUE(AnyHolds(files, holed)) << "every readable byte, zeros for the unreadable sector";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_page_tree_loss_incomplete")));
  }
}

// ---------------------------------------------------------------------------------------------
// Deleted File Recovery of volumes the kernel lists no partition for

class UnpartitionedRoadTest : public RoadTest {
 protected:
  // Mode, file types and the volume page, whose rows are `rows`; the row whose volume has
  // `sectors` (any, with 0) chosen, its build, the file page with everything ticked, and the recovery: the
  // files written. The destination is first said to lie on the chosen volume's letter.
  std::multimap<std::string, std::string> RecoverDeleted(int rows, uint64_t sectors, const fs::path& target) {
    ui::CDeviceSelectView* volumes = DeletedVolumes();
    EXPECT_EQ(volumes->GetItemCount(), rows);
    int row = -1;
    for (int i = 0; i < volumes->GetItemCount(); ++i) {
      auto* entry = static_cast<VolumeDeviceInfo*>(volumes->GetItemData(i));
      if (entry != nullptr && entry->device && (sectors == 0 || entry->device->GetSectorCount() == sectors)) row = i;
    }
    if (row < 0) {
      ADD_FAILURE() << "no volume of " << sectors << " sectors listed";
      return {};
    }
    auto* entry = static_cast<VolumeDeviceInfo*>(volumes->GetItemData(row));
    const char letter = entry->driveLetter;
    EXPECT_NE(letter, 0) << "a volume the user can see has a letter";
    EXPECT_TRUE(volumes->model()->index(row, 0).data().toString().startsWith(QStringLiteral("%1 : ").arg(letter)));
    volumes->SelectRow(row);
    HintCloser hints;
    Next();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    if (sheet_->CurrentPage() != app::kPageFileSelect) return {};
    TickEverything();
    return RecoverTo(target, letter);
  }
};

// A FAT16 volume made on the whole disk, as a USB stick or a memory card is formatted: sector 0
// is its boot sector. Its deleted files come back exactly.
TEST_F(UnpartitionedRoadTest, RoadOfAFatVolumeOnAWholeDisk) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(16, 8192, "-s 2"));
  const size_t sizes[] = {700, 5000, 33000, 120000};
  for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(fat.AddFile("::/F" + std::to_string(i) + ".BIN", sizes[i]));
  ASSERT_TRUE(fat.AddFile("::/KEPT.BIN", 900));
  for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(fat.Delete("::/F" + std::to_string(i) + ".BIN"));
  Offer(fat.path());
  const auto files = RecoverDeleted(1, 0, dir_ / "out");
  EXPECT_EQ(files.size(), std::size(sizes)) << "the deleted files, not the kept one";
  for (size_t size : sizes) EXPECT_TRUE(AnyHolds(files, FatContent(size))) << size;
}

// An NTFS volume made on the whole disk: the same road.
TEST_F(UnpartitionedRoadTest, RoadOfAnNtfsVolumeOnAWholeDisk) {
  std::string script = "mkdir /docs\nwrite /docs/kept.bin 2000 9\n";
  for (int i = 0; i < 5; ++i)
    script += "write /docs/f" + std::to_string(i) + ".bin " + std::to_string(1000 + 7000 * i) + " " +
              std::to_string(i + 1) + "\n";
  for (int i = 0; i < 5; ++i) script += "delete /docs/f" + std::to_string(i) + ".bin\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(16, 4096, script, &why);
  ASSERT_NE(ntfs, nullptr) << why;
  const std::string disk = dir_ / "ntfs.img";
  std::ofstream(disk, std::ios::binary)
      .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
  Offer(disk);
  const auto files = RecoverDeleted(1, 0, dir_ / "out");
  EXPECT_EQ(files.size(), 5u) << "the deleted files, not the kept one";
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    ASSERT_EQ(files.count(name), 1u) << name;
    const std::string& bytes = files.find(name)->second;
    EXPECT_EQ(ntfstest::Sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())), ntfs->Find("/docs/" + name)->sha256)
        << name;
  }
}

// A GPT disk of 4,096-byte sectors holding a FAT volume of that sector size: the volume is listed
// and read in its own sectors; its deleted file comes back exactly.
TEST_F(UnpartitionedRoadTest, RoadOfAVolumeOfADiskOf4096ByteSectors) {
  std::vector<uint8_t> disk = parttest::HandGptDisk(4096, 256);
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, 708, "-S 4096"));
  ASSERT_TRUE(fat.AddFile("::/KEPT.BIN", 3000));
  ASSERT_TRUE(fat.AddFile("::/A.BIN", 5000));
  ASSERT_TRUE(fat.Delete("::/A.BIN"));
  const std::vector<uint8_t> volume = fat.Bytes();
  ASSERT_EQ(volume.size(), 177u * 4096);
  std::memcpy(disk.data() + 40 * 4096, volume.data(), volume.size());
  const std::string path = dir_ / "4kn.img";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
  Offer(path);
  const auto files = RecoverDeleted(1, 0, dir_ / "out");
  ASSERT_EQ(files.size(), 1u) << "the deleted file, not the kept one";
  EXPECT_EQ(files.begin()->second, FatContent(5000));
}

// An MBR disk of 4,096-byte sectors (a loop device of that sector size, as a USB enclosure gives
// it) whose extended partition holds a FAT and an NTFS volume formatted for those sectors: each
// logical partition is listed with a letter, and a Deleted File Recovery of either, from the mode
// page to the result page, writes its deleted files byte for byte and nothing else.
TEST_F(UnpartitionedRoadTest, RoadOfTheLogicalPartitionsOfADiskOf4096ByteSectors) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  using namespace parttest;
  const std::string primary = dir_ / "primary.img", fatPath = dir_ / "fat.img", ntfsPath = dir_ / "ntfs.img",
                    image = dir_ / "disk.img";
  ASSERT_TRUE(MakeLargeSectorFat(primary, kLargePrimarySectors, "PRIM4K"));
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, kLargeLogical1Sectors * 4, "-S 4096 -s 1"));
  ASSERT_TRUE(fat.MakeDir("::/DOCS"));
  ASSERT_TRUE(fat.AddFile("::/DOCS/KEPT.TXT", 3000));
  ASSERT_TRUE(fat.AddFile("::/DOCS/REPORT.TXT", 9000));
  ASSERT_TRUE(fat.AddFile("::/BIG.BIN", 70000));
  ASSERT_TRUE(fat.Delete("::/DOCS/REPORT.TXT"));
  ASSERT_TRUE(fat.Delete("::/BIG.BIN"));
  ASSERT_TRUE(fattest::Run("cp " + fattest::Quote(fat.path()) + " " + fattest::Quote(fatPath)));

  const std::string script =
      "mkdir /docs\nwrite /docs/kept.bin 2000 9\nwrite /docs/gone.bin 12000 1\nwrite /large.bin 90000 2\n"
      "delete /docs/gone.bin\ndelete /large.bin\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(7, 4096, script, &why, 4096);
  ASSERT_NE(ntfs, nullptr) << why;
  std::ofstream(ntfsPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
  ASSERT_LE(ntfs->Bytes().size(), kLargeLogical2Sectors * kLargeSectorBytes);
  if (!MakeLargeSectorMbrDisk(image, primary, fatPath, ntfsPath, &why)) GTEST_SKIP() << why;
  testsupport::AttachedLoop loop(image, "-r -b 4096");
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image with 4,096-byte sectors";
  Offer(loop.path());

  // Each volume by its size in 512-byte sectors, as its boot sector gives it.
  uint64_t ntfsSectors = 0;
  std::memcpy(&ntfsSectors, ntfs->Bytes().data() + 0x28, sizeof ntfsSectors);
  const std::vector<uint8_t> fatBoot = fat.Bytes();
  const uint64_t fatSectors = platform::LoadLE16(fatBoot.data() + 0x13) != 0 ? platform::LoadLE16(fatBoot.data() + 0x13)
                                                                              : platform::LoadLE32(fatBoot.data() + 0x20);
  const auto fatFiles = RecoverDeleted(3, fatSectors * 8, dir_ / "fat_out");
  EXPECT_EQ(fatFiles.size(), 2u) << "the deleted files, not the kept one";
  EXPECT_TRUE(AnyHolds(fatFiles, FatContent(9000)));
  EXPECT_TRUE(AnyHolds(fatFiles, FatContent(70000)));

  const auto ntfsFiles = RecoverDeleted(3, ntfsSectors * 8, dir_ / "ntfs_out");
  EXPECT_EQ(ntfsFiles.size(), 2u) << "the deleted files, not the kept one";
  for (const std::string path : {"/docs/gone.bin", "/large.bin"}) {
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_EQ(ntfsFiles.count(name), 1u) << name;
    const std::string& bytes = ntfsFiles.find(name)->second;
    EXPECT_EQ(ntfstest::Sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())), ntfs->Find(path)->sha256) << name;
  }
}

// A FAT32 and an NTFS volume each made on the whole of a disk of 4,096-byte sectors, with no
// partition table, as many USB enclosures give their disks (here a read-only loop device of that
// sector size): Deleted File Recovery lists the volume and brings its deleted files back byte for
// byte; Complete Recovery lists it as its one source, and its full scan brings back the live files
// by their names and the deleted ones.
TEST_F(UnpartitionedRoadTest, RoadsOfVolumesMadeOnTheWholeOfADiskOf4096ByteSectors) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  struct Volume {
    const char* what;
    std::string image;
    std::vector<std::pair<std::string, std::string>> live, deleted;  // names and bytes
  };
  std::vector<Volume> volumes;

  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(32, 300 * 1024, "-S 4096 -s 1 -n WHOLE4K"));
  ASSERT_TRUE(fat.MakeDir("::/DOCS"));
  ASSERT_TRUE(fat.AddFile("::/DOCS/KEPT.TXT", 3000));
  ASSERT_TRUE(fat.AddFile("::/DOCS/REPORT.TXT", 9000));
  ASSERT_TRUE(fat.AddFile("::/BIG.BIN", 70000));
  ASSERT_TRUE(fat.Delete("::/DOCS/REPORT.TXT"));
  ASSERT_TRUE(fat.Delete("::/BIG.BIN"));
  volumes.push_back({"FAT32", fat.path(), {{"KEPT.TXT", FatContent(3000)}},
                     {{"REPORT.TXT", FatContent(9000)}, {"BIG.BIN", FatContent(70000)}}});

  const std::string writes =
      "mkdir /docs\nwrite /docs/kept.bin 2000 9\nwrite /docs/gone.bin 12000 1\nwrite /large.bin 90000 2\n";
  const std::string deletes = "delete /docs/gone.bin\ndelete /large.bin\n";
  std::string why;
  const auto ntfs = ntfstest::NtfsImage::Make(16, 4096, writes + deletes, &why, 4096);
  ASSERT_NE(ntfs, nullptr) << why;
  ntfstest::FixtureModel model;
  model.Run(writes + deletes);
  const std::string ntfsPath = dir_ / "ntfs4k.img";
  std::ofstream(ntfsPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ntfs->Bytes().data()), static_cast<std::streamsize>(ntfs->Bytes().size()));
  Volume ntfsVolume{"NTFS", ntfsPath, {}, {}};
  for (const auto& [path, bytes] : model.files)
    (model.deleted.count(path) == 0 ? ntfsVolume.live : ntfsVolume.deleted)
        .push_back({path.substr(path.rfind('/') + 1), std::string(bytes.begin(), bytes.end())});
  ASSERT_EQ(ntfsVolume.deleted.size(), 2u);
  volumes.push_back(ntfsVolume);

  for (const Volume& volume : volumes) {
    SCOPED_TRACE(volume.what);
    testsupport::AttachedLoop loop(volume.image, "-r -b 4096");
    if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach the image with 4,096-byte sectors";
    Offer(loop.path());

    const auto deleted = RecoverDeleted(1, 0, dir_ / (std::string(volume.what) + "_deleted"));
    EXPECT_EQ(deleted.size(), volume.deleted.size()) << "the deleted files, not the kept ones";
    for (const auto& [name, bytes] : volume.deleted) EXPECT_TRUE(AnyHolds(deleted, bytes)) << name;

    NewFrame();
    StartMode(kModeComplete);
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
    ui::CDeviceSelectView* sources = DevicesOf(app::kPageCompleteSources);
    // The volume, listed once, beside the row of the recovery before, if any.
    std::vector<int> rows;
    for (int row = 0; row < sources->GetItemCount(); ++row)
      if (sources->GetItemData(row) != nullptr) rows.push_back(row);
    ASSERT_EQ(rows.size(), 1u) << "the volume, listed once";
    auto* entry = static_cast<VolumeDeviceInfo*>(sources->GetItemData(rows[0]));
    EXPECT_EQ(entry->members[0].startSector, 0u);
    EXPECT_EQ(entry->fileSystemType, std::string(volume.what) == "NTFS" ? FS_NTFS : FS_FAT32);
    EXPECT_NE(entry->driveLetter, 0);
    sources->SelectRow(rows[0]);
    Next();  // the full scan
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
    EXPECT_EQ(CandidatesOf(app::kPageCompleteScan)->GetCheckedCount(), 1) << "the volume found starts ticked";
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    TickEverything();
    const auto files = RecoverTo(dir_ / (std::string(volume.what) + "_complete"));
    for (const auto& [name, bytes] : volume.live) ExpectWritten(files, name, bytes);
    for (const auto& [name, bytes] : volume.deleted) EXPECT_TRUE(AnyHolds(files, bytes)) << name;
  }
}

// Three dynamic disks holding a spanned volume and a RAID-5 volume, each a FAT12 volume with
// deleted files; the disks are given as the machine's disks and nothing letters their volumes
// but the program: both are listed, and each one's files come back exactly.
TEST_F(UnpartitionedRoadTest, RoadOfSpannedAndRaid5DynamicVolumes) {
  fattest::FatImage fat;
  ASSERT_TRUE(fat.Make(12, 1000));
  const size_t sizes[] = {1000, 9000, 40000, 130000, 300000};
  for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(fat.AddFile("::/F" + std::to_string(i) + ".BIN", sizes[i]));
  for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_TRUE(fat.Delete("::/F" + std::to_string(i) + ".BIN"));
  const std::vector<uint8_t> bytes = fat.Bytes();
  ASSERT_EQ(bytes.size(), 2000u * 512);

  struct Dynamic {
    ldmtest::VolumeLayout layout;
    std::function<ldmtest::Place(uint64_t)> place;
  };
  const Dynamic volumes[] = {
      {{"Spanned", 3, 2100, 0x01, {{2, {{0, 0, 0, 800}, {1, 0, 800, 1300}}}}},
       [](uint64_t v) { return ldmtest::SpannedPlace({800, 1300}, v); }},
      {{"Raid5", 4, 2048, 0x01, {{3, {{0, 2560, 0, 1024}, {1, 2560, 0, 1024}, {2, 2560, 0, 1024}}}}},
       [](uint64_t v) { return ldmtest::Raid5Place(3, v); }},
  };
  ldmtest::LdmGroupBuilder group("TestDg0", 3, 8192);
  for (const Dynamic& v : volumes) group.AddVolume(v.layout);
  auto disks = group.Build();
  for (const Dynamic& v : volumes) {
    std::vector<ldmtest::Extent> members;
    for (const auto& part : v.layout.components[0].parts)
      members.push_back({disks[part.disk].get(), ldmtest::LdmGroupBuilder::DiskSector(part), part.size});
    ldmtest::WriteVolumeBytes(members, bytes, v.place);
    if (v.layout.kind == 4) ldmtest::WriteRaid5Parity(members);
  }
  std::string offered;
  for (size_t d = 0; d < disks.size(); ++d) {
    const std::string path = dir_ / ("dynamic" + std::to_string(d) + ".img");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disks[d]->Bytes().data()),
               static_cast<std::streamsize>(disks[d]->Bytes().size()));
    offered += (offered.empty() ? "" : ":") + path;
  }
  Offer(offered);
  for (const Dynamic& v : volumes) {
    SCOPED_TRACE(v.layout.name);
    const auto files = RecoverDeleted(2, v.layout.size, dir_ / v.layout.name);
    EXPECT_EQ(files.size(), std::size(sizes));
    for (size_t size : sizes) EXPECT_TRUE(AnyHolds(files, FatContent(size))) << size;
  }
}

// ---------------------------------------------------------------------------------------------
// Deleted File Recovery of a spanned dynamic volume whose second disk is not there

class DynamicVolumeRoadTest : public RoadTest {
 protected:
  static constexpr uint64_t kFirstMember = 800;  // sectors of the volume on the disk that is there

  // `volume` (2,000 sectors) as a volume spanned over two disks of a dynamic group, of which only
  // the first, with the first 800 sectors, is offered.
  void OfferSpannedWithoutItsSecondDisk(const std::vector<uint8_t>& volume) {
    ldmtest::LdmGroupBuilder group("TestDg0", 2, 8192);
    const ldmtest::PartExtent first{0, 0, 0, kFirstMember}, second{1, 0, kFirstMember, 1300};
    group.AddVolume({"Spanned", 3, kFirstMember + 1300, 0x01, {{2, {first, second}}}});
    auto disks = group.Build();
    std::memcpy(&disks[0]->Bytes()[ldmtest::LdmGroupBuilder::DiskSector(first) * 512], volume.data(), kFirstMember * 512);
    std::memcpy(&disks[1]->Bytes()[ldmtest::LdmGroupBuilder::DiskSector(second) * 512], volume.data() + kFirstMember * 512,
                volume.size() - kFirstMember * 512);
    const std::string disk = dir_ / "dynamic0.img";
    std::ofstream(disk, std::ios::binary)
        .write(reinterpret_cast<const char*>(disks[0]->Bytes().data()),
               static_cast<std::streamsize>(disks[0]->Bytes().size()));
    Offer(disk, "C=" + disk + "@" + std::to_string(ldmtest::LdmGroupBuilder::DiskSector(first) * 512));
  }
  // The volume sectors the data of the file at `dosPath` lies in, first and last.
  static std::pair<uint64_t, uint64_t> DataSectors(fattest::FatImage& image, const std::string& dosPath) {
    const std::vector<uint8_t> b = image.Bytes();
    const uint64_t dataStart = (b[14] | (b[15] << 8)) + uint64_t{b[16]} * (b[22] | (b[23] << 8)) +
                               uint64_t(b[17] | (b[18] << 8)) * 32 / 512;
    const auto clusters = image.Clusters(dosPath);
    if (clusters.empty()) return {0, 0};
    return {dataStart + (clusters.front().first - 2) * b[13], dataStart + (clusters.back().second - 1) * b[13] - 1};
  }
};

// A FAT volume spanned over two disks of a dynamic group, of which only the first is offered:
// the volume page and the file page say that member disk 2 of 2 is missing; the deleted files
// with data on it are named by the closing message and counted as not recovered, the others
// come back whole.
TEST_F(DynamicVolumeRoadTest, RoadOfASpannedVolumeMissingAMember) {
  constexpr int kFiles = 12;
  const auto sizeOf = [](int i) { return size_t{1000} + 9000 * static_cast<size_t>(i); };
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(12, 1000));
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(image.AddFile("::/F" + std::to_string(10 + i) + ".BIN", sizeOf(i)));
  std::vector<bool> onMissing(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const uint64_t lastSector = DataSectors(image, "::/F" + std::to_string(10 + i) + ".BIN").second;
    ASSERT_NE(lastSector, 0u);
    // The writer reads whole clusters: the last one's end counts.
    onMissing[i] = lastSector >= kFirstMember;
  }
  ASSERT_TRUE(onMissing.back() && !onMissing.front()) << "files on both disks";
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(image.Delete("::/F" + std::to_string(10 + i) + ".BIN"));
  OfferSpannedWithoutItsSecondDisk(image.Bytes());

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    ui::CDeviceSelectView* volumes = DeletedVolumes();
    ASSERT_EQ(volumes->GetItemCount(), 1) << "the spanned volume";
    const QString info = volumes->model()->index(0, 2).data().toString();
    EXPECT_TRUE(info.split(QLatin1Char('\n')).contains(ui::LoadString(110420).arg(2).arg(2))) << info.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("deleted_volume_page_member_missing")));
    volumes->SelectRow(0);
    {
      MessageBoxCloser boxes(QStringLiteral("file_selection_member_missing"));
      Next();
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      ASSERT_EQ(boxes.texts.size(), 1u) << "the file page says it once";
      EXPECT_TRUE(boxes.texts[0].startsWith(ui::LoadString(110422).arg(2).arg(2))) << boxes.texts[0].toStdString();
    }
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes;
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);

    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    const auto files = FilesBelow(target);
    int whole = 0;
    for (int i = 0; i < kFiles; ++i) {
      // The deleted entry lost its first letter: the rest of the name stands.
      const QString name = QStringLiteral("%1.BIN").arg(10 + i);
      if (onMissing[i]) {
        EXPECT_TRUE(boxes.texts[0].contains(name)) << name.toStdString() << " not named: " << boxes.texts[0].toStdString();
        EXPECT_FALSE(AnyHolds(files, FatContent(sizeOf(i)))) << "a part of it is on the missing disk";
        continue;
      }
      ++whole;
      EXPECT_FALSE(boxes.texts[0].contains(name)) << name.toStdString() << " lies on the disk that is there";
      EXPECT_TRUE(AnyHolds(files, FatContent(sizeOf(i)))) << name.toStdString();
    }
    const app::CSaveFileController& saved = app::CSaveFileController::GetInstance();
    EXPECT_EQ(saved.GetTotalFileCount(), kFiles);
    EXPECT_EQ(saved.GetRecoveredFileCount(), whole);
    EXPECT_TRUE(Result()->IncompleteLine()->isVisibleTo(Result()));
  }
}

// The deleted files of the volume lie in a folder whose clusters are on the missing disk: the
// tree comes out without a file, and the file page says why on the page itself, for as long as
// it shows the empty tree; Next says it again rather than asking for files to be ticked.
TEST_F(DynamicVolumeRoadTest, RoadOfASpannedVolumeWhoseFilesAreAllOnTheMissingMember) {
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(12, 1000, "-s 1"));
  ASSERT_TRUE(image.AddFile("::/KEEP.BIN", 400000));
  ASSERT_TRUE(image.MakeDir("::/DOCS"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(image.AddFile("::/DOCS/F" + std::to_string(i) + ".BIN", 3000 + 1000 * i));
  ASSERT_GE(DataSectors(image, "::/DOCS/F0.BIN").first, kFirstMember) << "the folder's files after the first disk";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(image.Delete("::/DOCS/F" + std::to_string(i) + ".BIN"));
  OfferSpannedWithoutItsSecondDisk(image.Bytes());

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    ui::CDeviceSelectView* volumes = DeletedVolumes();
    ASSERT_EQ(volumes->GetItemCount(), 1) << "the spanned volume";
    volumes->SelectRow(0);
    {
      MessageBoxCloser boxes;
      Next();
    }
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    FileTreeStatistics stats{};
    Tree()->GetStatistics(&stats);
    ASSERT_EQ(stats.dwFiles, 0u) << "no deleted file could be read";
    const QString note = ui::LoadString(509113) + QLatin1Char(' ') + ui::LoadString(110422).arg(2).arg(2);
    EXPECT_TRUE(FilePage()->EmptyNote()->isVisibleTo(FilePage()));
    EXPECT_EQ(FilePage()->EmptyNote()->text().toStdString(), note.toStdString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("file_selection_empty_member_missing")));
    MessageBoxCloser boxes;
    Next();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].toStdString(), note.toStdString()) << "not \"" << ui::LoadString(139).toStdString() << "\"";
  }
}

// One deleted file lies wholly on the missing disk, another wholly on the disk that is there: the
// first is listed as lying on member disk 2, which is missing, in words that count one file (in
// German too); the second comes back byte for byte.
TEST_F(DynamicVolumeRoadTest, RoadOfAFileWhollyOnTheMissingMember) {
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(12, 1000, "-s 1"));
  ASSERT_TRUE(image.AddFile("::/NEAR.BIN", 10000));
  ASSERT_TRUE(image.AddFile("::/KEEP.BIN", 400000));
  ASSERT_TRUE(image.AddFile("::/FAR.BIN", 12000));
  ASSERT_LE(DataSectors(image, "::/NEAR.BIN").second, kFirstMember - 1);
  ASSERT_GE(DataSectors(image, "::/FAR.BIN").first, kFirstMember);
  ASSERT_TRUE(image.Delete("::/NEAR.BIN"));
  ASSERT_TRUE(image.Delete("::/FAR.BIN"));
  OfferSpannedWithoutItsSecondDisk(image.Bytes());

  HintCloser hints;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    ui::CDeviceSelectView* volumes = DeletedVolumes();
    ASSERT_EQ(volumes->GetItemCount(), 1);
    volumes->SelectRow(0);
    {
      MessageBoxCloser boxes;
      Next();
    }
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
    EXPECT_FALSE(FilePage()->EmptyNote()->isVisibleTo(FilePage())) << "the tree holds files";
    TickEverything();
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageDestination);
    const fs::path target = dir_ / (language == ui::kEnglish ? "english" : "deutsch");
    const LookupsRestorer restorer = DestinationElsewhere(target);
    MessageBoxCloser boxes(QStringLiteral("recovery_file_on_missing_member"));
    Next();
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageResult);
    const auto files = FilesBelow(target);
    EXPECT_TRUE(AnyHolds(files, FatContent(10000))) << "the file on the disk that is there";
    EXPECT_FALSE(AnyHolds(files, FatContent(12000)));
    const std::vector<FailedFile>& failed = app::CSaveFileController::GetInstance().GetOutcome().incomplete;
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].reason, RecoverFailure::kOnMissingMember) << RecoverFailureText(failed[0].reason);
    EXPECT_EQ(failed[0].member, 2);
    const QString reason = ui::LoadString(509111).arg(2);
    ASSERT_EQ(boxes.texts.size(), 1u) << "the closing message";
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("AR.BIN: ") + reason)) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith(ui::LoadString(509103).replace(QStringLiteral("%d"), QStringLiteral("1"))))
        << boxes.texts[0].toStdString();
    const QString line = Result()->IncompleteLine()->text();
    EXPECT_TRUE(line.startsWith(ui::LoadString(509105).left(ui::LoadString(509105).indexOf(QStringLiteral("%s"))).replace(
        QStringLiteral("%d"), QStringLiteral("1"))))
        << line.toStdString();
    EXPECT_EQ(Result()->ListLine()->text(), ui::LoadString(509106));
    const std::string list = ReadAll(app::CSaveFileController::GetInstance().GetOutcome().listPath.toStdString());
    EXPECT_NE(list.find("\t" + reason.toStdString()), std::string::npos) << list;
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("result_file_on_missing_member")));
  }
}

}  // namespace
