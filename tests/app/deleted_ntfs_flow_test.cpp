// Deleted File Recovery over a disk image with a FAT16 and an NTFS partition, offered through
// VEMORANT_DISKS and VEMORANT_VOLUMES: each volume is picked on the volume page, built, and its
// deleted files are shown on the file-selection page; the ticked files of that tree are
// written by the recovery dialog byte for byte, a held recovery is cancelled, and one file is
// recovered and aborted from the context menu.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/pages/file_select_page.h"
#include "app/progress/recovering.h"
#include "app/shell/main_frame.h"
#include "devices/volume_device.h"
#include "fat/fat_images.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "ntfs/ntfs_image.h"
#include "platform/home.h"
#include "support/gated_device.h"
#include "support/held_dialog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/small_controls.h"
#include "ui/views/device_view.h"

namespace {

using app::CDeleteRecoveryPartitionDeviceSelectController;
using app::CFileSelectController;
using app::CRBClickRecoverFileDlg;
using app::CRecoveringDlg;
using testsupport::ScriptedMessages;
using testsupport::WhileHeld;
namespace fs = std::filesystem;

// Both ranges count 512-byte sectors. The FAT partition starts at 1 MiB and is 8 MiB long, so the
// NTFS one starts at sector 18432 (9 MiB) and ends at sector 51200 (25 MiB), inside the 32 MiB
// image that SetUp makes. The second start is computed from the first, so the two cannot overlap
// when a size changes.
constexpr uint64_t kFatStart = 2048, kFatSectors = 16384;
constexpr uint64_t kNtfsStart = kFatStart + kFatSectors, kNtfsSectors = 32768;

// What mtools wrote: the bytes of a file of `size` made by FatImage::AddFile.
std::vector<uint8_t> FatPattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The size seeds the pattern: 5,000 bytes start with 136, 143, 150 and 300,000 bytes start with
  // 224, so the contents of one file cannot pass for the other's. The formula has to stay equal to
  // the one in FatImage::AddFile.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + size) & 0xFF);
  return bytes;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  // A file that cannot be opened gives an empty vector and no error, so callers notice it by the
  // size or the bytes.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ChildNames(CFileNode* node) {
  std::vector<std::string> names;
  // Direct children only. The names are sorted afterwards, so expectations do not depend on the
  // order of the tree; capitals come first, as in "Docs" before "gone.bin".
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    names.push_back(c->GetProperties() != nullptr ? c->GetProperties()->GetName() : "?");
  std::sort(names.begin(), names.end());
  return names;
}

CFileNode* FindByName(CFileNode* root, const std::string& name) {
  // Depth first with an explicit stack, starting with the root itself, which must not be null. The
  // last child pushed is looked at first, so among nodes of the same name the match need not be
  // the first in sibling order.
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    if (node->GetProperties() != nullptr && name == node->GetProperties()->GetName()) return node;
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
  return nullptr;
}

// Regular files below `folder`, by name, with their bytes.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const fs::path& folder) {
  // The key is the bare file name, so two files of one name in different folders would leave one
  // entry. The tests rely on their deleted files having different names. A folder that does not
  // exist throws.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& f : fs::recursive_directory_iterator(folder))
    if (f.is_regular_file()) files[f.path().filename().string()] = ReadAll(f.path());
  return files;
}

// Closes the "Complete Recovery" hint whenever it shows.
class HintCloser {
 public:
  HintCloser() {
    // Polling is needed because the caller is inside the Next command while the hint is open; the
    // timer still fires in the event loop the dialog runs. Top-level widgets include hidden ones,
    // hence the visibility check.
    QObject::connect(&timer_, &QTimer::timeout, [] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* hint = dynamic_cast<ui::CHasCheckboxPromptDlg*>(w); hint != nullptr && hint->isVisible()) hint->accept();
    });
    timer_.start(5);
  }

 private:
  QTimer timer_;
};

class DeletedFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    // The size is given in KiB: 16,384 sectors are 8,192 KiB. One sector per cluster gives roughly
    // 16,000 clusters, enough for a real FAT16.
    ASSERT_TRUE(fat_.Make(16, kFatSectors / 2, "-s 1"));
    ASSERT_TRUE(fat_.MakeDir("::/DOCS"));
    ASSERT_TRUE(fat_.AddFile("::/KEEP.TXT", 3000));
    ASSERT_TRUE(fat_.AddFile("::/GONE.TXT", 5000));
    ASSERT_TRUE(fat_.AddFile("::/DOCS/LOST.BIN", 300000));
    // The deletions come after the last write to this volume, so no later file can take over the
    // freed clusters and spoil the bytes to recover.
    ASSERT_TRUE(fat_.Delete("::/GONE.TXT"));
    ASSERT_TRUE(fat_.Delete("::/DOCS/LOST.BIN"));
    std::string why;
    // The size is in MiB: 32,768 sectors / 2,048 = 16. The second write to /Docs/report.bin
    // appends, making 340,000 bytes. Two files are called gone.bin, and only the one in the root
    // is deleted, so the live one in Docs must stay out of the tree.
    ntfs_ = ntfstest::NtfsImage::Make(static_cast<int>(kNtfsSectors / 2048), 4096,
                                      "mkdir /Docs\n"
                                      "write /keep.bin 7000 1\n"
                                      "write /gone.bin 123457 2\n"
                                      "write /Docs/report.bin 40000 3\n"
                                      "write /Docs/gone.bin 900 4\n"
                                      "write /Docs/report.bin 300000 5\n"  // a second piece: fragmented
                                      "delete /gone.bin\n"
                                      "delete /Docs/report.bin\n",
                                      &why);
    ASSERT_NE(ntfs_, nullptr) << why;
    // The image is copied to a fixed offset as it is, so its length has to match the partition
    // entry exactly.
    ASSERT_EQ(ntfs_->Bytes().size(), kNtfsSectors * 512);
    disk_ = dir_ / "disk.img";
    ASSERT_TRUE(fattest::Run("truncate -s 32M " + fattest::Quote(disk_)));
    // The script sfdisk reads has one "start,size,type" line per partition: "2048,16384,6" and
    // "18432,32768,7". The newlines are escaped twice because the shell's printf expands them.
    ASSERT_TRUE(fattest::Run("printf '" + std::to_string(kFatStart) + "," + std::to_string(kFatSectors) + ",6\\n" +
                             std::to_string(kNtfsStart) + "," + std::to_string(kNtfsSectors) + ",7\\n' | sfdisk -q " +
                             fattest::Quote(disk_)));
    // Without conv=notrunc, dd would cut the disk image off behind the FAT partition.
    ASSERT_TRUE(fattest::Run("dd if=" + fattest::Quote(fat_.path()) + " of=" + fattest::Quote(disk_) +
                             " bs=512 seek=" + std::to_string(kFatStart) + " conv=notrunc status=none"));
    {
      // Opening for reading and writing keeps the existing contents; output mode alone would empty
      // the file and lose the partition table and the FAT volume. The stream closes with this
      // block, before the program reads the image.
      std::fstream out(disk_, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(kNtfsStart * 512));
      out.write(reinterpret_cast<const char*>(ntfs_->Bytes().data()), static_cast<std::streamsize>(ntfs_->Bytes().size()));
      ASSERT_TRUE(out.good());
    }
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk_);
    // Each volume is letter=image@offset+length in bytes, with a colon between volumes: C at
    // 1048576+8388608 and D at 9437184+16777216. Both variables are set before the main window is
    // created.
    volumes_ = std::make_unique<testsupport::ScopedEnv>(
        "VEMORANT_VOLUMES", "C=" + disk_ + "@" + std::to_string(kFatStart * 512) + "+" + std::to_string(kFatSectors * 512) +
                                ":D=" + disk_ + "@" + std::to_string(kNtfsStart * 512) + "+" +
                                std::to_string(kNtfsSectors * 512));
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->resize(760, 496);
    frame_->show();
    sheet_ = frame_->Sheet();
  }
  void TearDown() override {
    // The frame is still null when SetUp stopped at a failed assertion, since TearDown runs even
    // then.
    if (frame_) frame_->CloseWithoutAsking();
    frame_.reset();
    ui::SetLanguage(ui::kEnglish);
  }

  // Page 1, the row of the volume with `letter` selected, Next: the file-selection page's
  // tree, everything ticked.
  CFileSystemNode* BuildDeletedTree(char letter, int fileSystem) {
    auto& controller = CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
    // Setting the previous page by hand lets the test enter at the volume page without walking
    // through mode and file types first.
    controller.SetPrevious(app::ControllerOfPage(app::kPageFileTypes));
    controller.Show();
    if (sheet_->CurrentPage() != app::kPageDeletedVolumes) return nullptr;
    auto* page = static_cast<app::CDevicePage*>(sheet_->Page(app::kPageDeletedVolumes));
    ui::CDeviceSelectView* view = page->DeviceView();
    EXPECT_EQ(view->GetItemCount(), 2);
    // The row is found by drive letter, so the order in which the volumes are listed does not
    // matter.
    int row = -1;
    for (int i = 0; i < view->GetItemCount(); ++i) {
      auto* entry = static_cast<VolumeDeviceInfo*>(view->GetItemData(i));
      if (entry != nullptr && entry->driveLetter == letter) {
        EXPECT_EQ(entry->fileSystemType, fileSystem) << letter;
        row = i;
      }
    }
    if (row < 0) return nullptr;
    view->SelectRow(row);
    HintCloser hint;
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    EXPECT_TRUE(messages.texts.empty()) << (messages.texts.empty() ? "" : messages.texts[0].toStdString());
    if (sheet_->CurrentPage() != app::kPageFileSelect) return nullptr;
    CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
    // Ticking the top folder takes everything below it along; the recovery dialogs write only what
    // is ticked.
    if (root != nullptr && root->GetFirstChild() != nullptr) root->ToggleCheckState(root->GetFirstChild(), FALSE);
    return root;
  }
  // Back from the file page asks whether to leave the search: yes.
  void Back() {
    // The scripted Yes is limited to this command. Leaving the search drops the file tree, so
    // nodes from BuildDeletedTree must not be used afterwards.
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
  }
  // The device of the entry page 1 hands on, which the recovery reads from.
  IStorageDevice* SelectedDevice() {
    const app::WizardSelection selection = CDeleteRecoveryPartitionDeviceSelectController::GetInstance().GetSelection();
    EXPECT_TRUE(std::holds_alternative<VolumeDeviceInfo*>(selection));
    return app::SelectedDevice(selection);
  }

  const ntfstest::ManifestEntry& Manifest(const std::string& path) {
    const ntfstest::ManifestEntry* entry = ntfs_->Find(path);
    EXPECT_NE(entry, nullptr) << path;
    // A static empty entry gives the returned reference something that outlives the call, so an
    // unknown path is reported as a failure and does not crash the test.
    static const ntfstest::ManifestEntry none;
    return entry != nullptr ? *entry : none;
  }

  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  fattest::FatImage fat_;
  std::unique_ptr<ntfstest::NtfsImage> ntfs_;
  std::string disk_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_F(DeletedFlowTest, EachVolumeShowsItsDeletedFilesAndTheTickedOnesAreWrittenWhole) {
  {
    SCOPED_TRACE("NTFS");
    CFileSystemNode* root = BuildDeletedTree('D', FS_NTFS);
    ASSERT_NE(root, nullptr);
    CFileNode* folder = root->GetFirstChild();
    ASSERT_NE(folder, nullptr);
    // Docs itself was not deleted; it appears because report.bin lies in it. The live keep.bin
    // must be absent.
    EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"Docs", "gone.bin"})) << "only deleted files and their folders";
    ASSERT_NE(FindByName(folder, "Docs"), nullptr);
    EXPECT_EQ(ChildNames(FindByName(folder, "Docs")), std::vector<std::string>{"report.bin"});

    IStorageDevice* device = SelectedDevice();
    ASSERT_NE(device, nullptr);
    ScriptedMessages messages;
    CRecoveringDlg dialog(root, device, QString::fromStdString(dir_ / "ntfs-out"));
    EXPECT_EQ(dialog.Run(), QDialog::Accepted);
    EXPECT_TRUE(messages.texts.empty()) << (messages.texts.empty() ? "" : messages.texts[0].toStdString());
    EXPECT_EQ(dialog.SelectedFiles(), 2);
    EXPECT_EQ(dialog.RecoveredFiles(), 2);
    EXPECT_EQ(dialog.FailedFiles(), 0);
    EXPECT_TRUE(dialog.FailedFileList().empty());
    // 340,000 is both pieces of report.bin, 40,000 + 300,000.
    EXPECT_EQ(dialog.TotalBytes(), 123457u + 340000u);
    ASSERT_EQ(dialog.CreatedFolders().size(), 1);
    const auto files = FilesBelow(dialog.CreatedFolders()[0].toStdString());
    ASSERT_EQ(files.size(), 2u);
    for (const char* path : {"/gone.bin", "/Docs/report.bin"}) {
      const ntfstest::ManifestEntry& want = Manifest(path);
      EXPECT_TRUE(want.deleted) << path;
      const auto found = files.find(fs::path(path).filename().string());
      ASSERT_NE(found, files.end()) << path;
      EXPECT_EQ(found->second.size(), want.size) << path;
      if (!want.sha256.empty()) {
        EXPECT_EQ(ntfstest::Sha256Hex(found->second), want.sha256) << path;
      }
    }
    // FilesBelow drops the folders from its keys, so the kept folder structure is checked here.
    EXPECT_TRUE(fs::is_directory(fs::path(dialog.CreatedFolders()[0].toStdString()) / "Docs"));
    Back();
  }
  {
    SCOPED_TRACE("FAT16");
    CFileSystemNode* root = BuildDeletedTree('C', FS_FAT16);
    ASSERT_NE(root, nullptr);
    IStorageDevice* device = SelectedDevice();
    ASSERT_NE(device, nullptr);
    ScriptedMessages messages;
    CRecoveringDlg dialog(root, device, QString::fromStdString(dir_ / "fat-out"));
    EXPECT_EQ(dialog.Run(), QDialog::Accepted);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(dialog.RecoveredFiles(), 2);
    ASSERT_EQ(dialog.CreatedFolders().size(), 1);
    const auto files = FilesBelow(dialog.CreatedFolders()[0].toStdString());
    ASSERT_EQ(files.size(), 2u);
    // The files are told apart by size, not name: deleting on FAT overwrites the first character
    // of the short name.
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(bytes.size() == 5000 || bytes.size() == 300000) << name;
      // The pattern is made as long as the recovered file, so the comparison cannot run past its
      // end even when the size is wrong.
      const std::vector<uint8_t> pattern = FatPattern(bytes.size());
      const auto differs = std::mismatch(bytes.begin(), bytes.end(), pattern.begin());
      EXPECT_EQ(differs.first, bytes.end()) << name << " differs from byte " << (differs.first - bytes.begin());
    }
    Back();
  }
}

TEST_F(DeletedFlowTest, NtfsRecoveryCancelledMidwayAndOneFileFromTheContextMenu) {
  CFileSystemNode* root = BuildDeletedTree('D', FS_NTFS);
  ASSERT_NE(root, nullptr);
  {
    // Cancel at the first read of the first file (both deleted files take more than one piece):
    // Yes stops it at the next check, with bytes of it still to come.
    testsupport::GatedDevice gated(std::make_unique<CVolumeDevice>('D'), 0);
    ScriptedMessages messages(ui::kIdYes);
    CRecoveringDlg dialog(root, &gated, QString::fromStdString(dir_ / "cancelled"));
    // Run() blocks this thread until the dialog ends, so the click is passed in as a callback for
    // the moment the device holds a read. A false result means that moment never came.
    const bool acted = WhileHeld<CRecoveringDlg>(&gated, [](CRecoveringDlg* d) {
      QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    }, [&] { dialog.Run(); });
    ASSERT_TRUE(acted) << "the recovery was never seen held";
    ASSERT_EQ(messages.texts.size(), 2u) << "the question, then the file the cancel cut short";
    EXPECT_EQ(messages.texts[0], ui::LoadString(246));
    // Only the file being written counts as failed; the one not yet started is not listed.
    ASSERT_EQ(dialog.FailedFileList().size(), 1u);
    EXPECT_EQ(dialog.FailedFileList()[0].reason, RecoverFailure::kCancelled);
    EXPECT_FALSE(dialog.IncompleteListPath().isEmpty());
    EXPECT_TRUE(messages.texts[1].contains(dialog.IncompleteListPath()));
    EXPECT_TRUE(dialog.EndedByCancel());
    EXPECT_TRUE(dialog.IsCancelled());
    EXPECT_LT(dialog.RecoveredFiles(), 2);
    EXPECT_FALSE(dialog.isVisible());
  }
  CFileNode* report = FindByName(root, "report.bin");
  ASSERT_NE(report, nullptr);
  const ntfstest::ManifestEntry& want = Manifest("/Docs/report.bin");
  {
    CVolumeDevice device('D');
    ScriptedMessages messages;
    const std::string path = dir_ / "report.bin";
    // This dialog writes to exactly the path given, whereas CRecoveringDlg creates a folder of its
    // own below the destination.
    CRBClickRecoverFileDlg dialog(&device, report, QString::fromStdString(path));
    EXPECT_EQ(dialog.Run(), QDialog::Accepted);
    EXPECT_TRUE(messages.texts.empty());
    const std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), want.size);
    if (!want.sha256.empty()) {
      EXPECT_EQ(ntfstest::Sha256Hex(bytes), want.sha256);
    }
  }
  {
    testsupport::GatedDevice gated(std::make_unique<CVolumeDevice>('D'), 1);
    ScriptedMessages messages;
    CRBClickRecoverFileDlg dialog(&gated, report, QString::fromStdString(dir_ / "aborted.bin"));
    // -1 is neither Accepted nor Rejected, so a run that never returned cannot look like an abort.
    int result = -1;
    const bool acted = WhileHeld<CRBClickRecoverFileDlg>(&gated, [](CRBClickRecoverFileDlg* d) {
      QTest::mouseClick(d->AbortButton(), Qt::LeftButton);
    }, [&] { result = dialog.Run(); });
    ASSERT_TRUE(acted);
    EXPECT_EQ(result, QDialog::Rejected);
    // Rejected alone does not say why the dialog ended; the recovery's own result does.
    EXPECT_EQ(dialog.Result(), kRecoverCancelled);
    EXPECT_TRUE(messages.texts.empty()) << "an abort says nothing";
  }
  Back();
}

}  // namespace
