// Complete Recovery, headless: a FAT16 partition whose boot sector was wiped, with live files and
// deleted JPEG, PNG and ZIP files, offered as a volume of a disk image. Page 2 lists it, the
// full scan finds the file system, page 7 offers the candidates, and the tree of the chosen one
// with its carved files is recovered byte for byte. Also the rows of the found-partition list
// built from candidates made here.
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/common/full_scan.h"
#include "app/complete/complete_recovery.h"
#include "app/common/scan_partition_page.h"
#include "app/common/wizard_state.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/recovering.h"
#include "app/shell/main_frame.h"
#include "app/wizard_walk.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "fat/fat_scan.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_searched_partition.h"
#include "output/image_writer.h"
#include "platform/raw_file.h"
#include "raw/file_type_table.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"
#include "support/gated_device.h"
#include "support/held_dialog.h"
#include "support/scoped_env.h"
#include "support/cut_cells.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_list.h"
#include "ui/dialogs/properties_dlg.h"
#include "ui/views/device_view.h"
#include "ui/views/lost_partition_list.h"
#include "ui/views/partition_layout.h"

namespace {

namespace fs = std::filesystem;
using app::CCompleteRecoveryPartitionDeviceSelectController;
using app::CCompleteRecoveryScanPartitionDeviceSelectController;
using app::CFileSelectController;
using testsupport::ScriptedFileDialogs;
using testsupport::ScriptedMessages;
using testsupport::ShownDialog;

// The fallback path is relative, so without VEMORANT_TEST_DATA the tests have to be started from
// the directory that holds tests/data.
std::string Sample(const char* name) {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  return std::string(dir != nullptr ? dir : "tests/data") + "/raw/" + name;
}

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The content expected in a file of `size` bytes made by AddFile. The size goes into each byte, so
// a file of another length usually differs from its first byte on: for 5000 bytes the first is
// 5000 & 0xFF = 136, the second 143.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) & 0xFF);
  return bytes;
}

// Looks the id up by its code, so the tests need no fixed numbers; the first match wins. -1 means
// that no id from 0 to 68 carries the code.
int TypeId(const char* code) {
  for (int id = 0; id <= 68; ++id)
    if (GetRawFileTypeCode(id) == code) return id;
  return -1;
}

// "name (size)" of every node below `node`, by path, folders with a trailing slash.
void Flatten(CFileNode* node, const std::string& path, std::map<std::string, uint64_t>* out) {
  // Walks the siblings of one level and calls itself for the level below. The slash of a folder
  // goes into the map key but not into the path handed down. Two nodes with the same path share
  // one entry, and the later size stays.
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    // A node without properties or without a name still gets an entry, under "?", so it shows up
    // in a comparison instead of vanishing.
    const std::string name = p != nullptr && p->GetName() != nullptr ? p->GetName() : "?";
    const bool folder = p != nullptr && (p->GetAttributes() & kFileAttributeDirectory) != 0;
    (*out)[path + "/" + name + (folder ? "/" : "")] = p != nullptr ? p->GetSize() : 0;
    Flatten(c, path + "/" + name, out);
  }
}

// The paths with every made-up folder name "DIR<n>" written as "DIR*": the numbers run on over
// the whole program.
std::map<std::string, uint64_t> Generic(const std::map<std::string, uint64_t>& tree) {
  std::map<std::string, uint64_t> out;
  for (const auto& [path, size] : tree) {
    std::string g;
    for (size_t i = 0; i < path.size();) {
      if (path.compare(i, 4, "/DIR") == 0 && i + 4 < path.size() && std::isdigit(static_cast<unsigned char>(path[i + 4]))) {
        g += "/DIR*";
        // Steps over "/DIR" to the first digit and then over the whole number, so that "/DIR7" and
        // "/DIR1234" both end up as "/DIR*".
        for (i += 4; i < path.size() && std::isdigit(static_cast<unsigned char>(path[i]));) ++i;
      } else {
        g += path[i++];
      }
    }
    out[g] = size;
  }
  return out;
}

// Looks at the direct children and not deeper, which lets a test tell "Raw Files" under the root
// from "Raw Files" inside a candidate's tree. Returns the first match, or null.
CFileNode* ChildNamed(CFileNode* node, const std::string& name) {
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetProperties() != nullptr && name == c->GetProperties()->GetName()) return c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rows of the found-partition list, from candidates made here

std::unique_ptr<CFATSearchedPartitionInfo> Fat(uint64_t start, uint64_t count, double rank, uint32_t flags = 0) {
  // A FAT16 candidate with just the fields that the row, the ranking and the option boxes are
  // checked on. The caller owns it, while the lists in these tests hold plain pointers.
  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->dwFileSystemType = FS_FAT16;
  c->i64PartitionStartSector = start;
  c->dwSectorsCount = count;
  c->dRank = rank;
  c->dwFlags = flags;
  return c;
}

TEST(FoundPartitionRows, ARowCoversExactlyItsCandidatesSectors) {
  // Both FAT copies were seen and the first is in use, so the row gets two boxes, with FAT1 on and
  // FAT2 off.
  auto fat = Fat(2048, 16384, 1.0, kFATFlagFAT1Seen | kFATFlagUseFAT1 | kFATFlagFAT2Seen);
  ui::LostPartitionItem row = app::MakePartitionRow(fat.get(), 3);
  EXPECT_EQ(row.name, QStringLiteral("Partition 3 FAT16"));
  EXPECT_EQ(row.startSector, 2048u);
  // The end is inclusive: 2048 + 16384 - 1 = 18431.
  EXPECT_EQ(row.endSector, 2048u + 16384 - 1) << "the last sector, so the row shows the candidate's own size";
  ASSERT_EQ(row.optionCount, 2);
  EXPECT_EQ(row.options[0].text, QStringLiteral("FAT1"));
  EXPECT_EQ(row.options[0].value, 1);
  EXPECT_EQ(row.options[1].text, QStringLiteral("FAT2"));
  EXPECT_EQ(row.options[1].value, 0);

  CSearchedNTFSPartitionInfo ntfs;
  ntfs.dwFileSystemType = FS_NTFS;
  // The two start fields differ on purpose: the NTFS row has to begin at the data area's sector
  // 63, not at the partition's 0, and so ends at 63 + 1000 - 1 = 1062.
  ntfs.i64DataAreaStartSector = 63;
  ntfs.i64PartitionStartSector = 0;
  ntfs.dwSectorsCount = 1000;
  row = app::MakePartitionRow(&ntfs, 1);
  EXPECT_EQ(row.optionCount, 0) << "no $MFT, no option";
  EXPECT_EQ(row.startSector, 63u);
  EXPECT_EQ(row.endSector, 1062u);
  // A known $MFT sector is what gives the row its one option; the flag set below only decides
  // whether the box is ticked.
  ntfs.i64MFTSector = 5000;
  ntfs.dwProcessFilesFromMFTOnly = 1;
  row = app::MakePartitionRow(&ntfs, 1);
  ASSERT_EQ(row.optionCount, 1);
  EXPECT_EQ(row.options[0].text, QStringLiteral("$MFT Only"));
  EXPECT_EQ(row.options[0].value, 1);

  // Two candidates side by side share one lane of the layout.
  ui::CPartitionLayoutView layout;
  // Starts at sector 18432, right behind the first candidate's last sector 18431. An end that was
  // one too high would make the two overlap.
  auto next = Fat(2048 + 16384, 100, 0.5);
  for (CSearchedPartitionInfo* c : {static_cast<CSearchedPartitionInfo*>(fat.get()), static_cast<CSearchedPartitionInfo*>(next.get())}) {
    const ui::LostPartitionItem r = app::MakePartitionRow(c, 1);
    layout.AddPartition({r.name, r.fileSystemType, r.startSector, r.endSector, r.rank, r.typeName});
  }
  EXPECT_EQ(layout.LaneCount(), 1);
}

TEST(FoundPartitionRows, OptionBoxesSetTheCandidatesFlags) {
  // The option boxes live in this one list column. A click arrives as column, box and new value,
  // and ApplyPartitionOption has to turn it into the candidate's flag bits.
  const int kOption = ui::CMultipleChoosePartitionListCtrl::kColumnOption;
  // Each case gives the flags before the click, the click itself and the flags after it. A box
  // counts among the copies that were seen, so box 0 means FAT2 when FAT1 was not found.
  const struct {
    uint32_t flags;
    int column, option, value;
    uint32_t expected;
  } kCases[] = {
      {kFATFlagFAT1Seen | kFATFlagFAT2Seen, kOption, 0, 1, kFATFlagFAT1Seen | kFATFlagFAT2Seen | kFATFlagUseFAT1},
      {kFATFlagFAT1Seen | kFATFlagFAT2Seen | kFATFlagUseFAT2, kOption, 1, 0, kFATFlagFAT1Seen | kFATFlagFAT2Seen},
      // Only the second copy was found: the first box is "FAT2".
      {kFATFlagFAT2Seen | kFATFlagUseFAT2, kOption, 0, 0, kFATFlagFAT2Seen},
      {kFATFlagFAT2Seen, kOption, 0, 1, kFATFlagFAT2Seen | kFATFlagUseFAT2},
      // Other columns and boxes change nothing.
      {kFATFlagFAT1Seen, 0, 0, 1, kFATFlagFAT1Seen},
      {kFATFlagFAT1Seen, kOption, 2, 1, kFATFlagFAT1Seen},
      {kFATFlagFAT1Seen, kOption, 1, 1, kFATFlagFAT1Seen},
  };
  for (const auto& c : kCases) {
    auto fat = Fat(0, 10, 1.0, c.flags);
    app::ApplyPartitionOption(fat.get(), c.column, c.option, c.value);
    EXPECT_EQ(fat->dwFlags, c.expected) << std::hex << c.flags << " " << c.column << " " << c.option;
  }
  CSearchedNTFSPartitionInfo ntfs;
  // The call comes before an $MFT sector is set, so the click must leave the flag at 0; the same
  // click works once the sector is known.
  app::ApplyPartitionOption(&ntfs, kOption, 0, 1);
  EXPECT_EQ(ntfs.dwProcessFilesFromMFTOnly, 0u) << "no $MFT, no option";
  ntfs.i64MFTSector = 16;
  app::ApplyPartitionOption(&ntfs, kOption, 0, 1);
  EXPECT_EQ(ntfs.dwProcessFilesFromMFTOnly, 1u);
  app::ApplyPartitionOption(&ntfs, kOption, 0, 0);
  EXPECT_EQ(ntfs.dwProcessFilesFromMFTOnly, 0u);
}

TEST(FoundPartitionRows, OnlyTheBestIsMarkedAndTheThresholdLiesBetweenTheRanks) {
  std::list<CSearchedPartitionInfo*> list;
  auto a = Fat(0, 1, 0.4), b = Fat(0, 1, 0.8), c = Fat(0, 1, 0.8), d = Fat(0, 1, 1.0);
  // The order is now 0.4, 0.8, 0.8, 0.2: the best rank appears twice and the lowest stands last,
  // so neither result can come from list position alone.
  d->dRank = 0.2;
  list = {a.get(), b.get(), c.get(), d.get()};
  // Two candidates start out marked, to show that marking the best one also takes the mark off the
  // others.
  a->bSelected = c->bSelected = 1;
  app::MarkBestCandidate(list);
  EXPECT_EQ(a->bSelected + c->bSelected + d->bSelected, 0u);
  EXPECT_EQ(b->bSelected, 1u) << "the first of a tie";
  EXPECT_DOUBLE_EQ(app::ComputeSuggestionThreshold(list), 0.5);  // (0.2 + 0.8) / 2
  a->dRank = b->dRank = c->dRank = d->dRank = 0.0;
  // b is still marked from the first call, so this also checks that an old mark goes away when no
  // candidate earns a new one.
  app::MarkBestCandidate(list);
  EXPECT_EQ(b->bSelected, 0u) << "nothing ranked above 0";
  // Ranks of 1.0 do not enter the calculation, so nothing is left to take the middle of and the
  // default 0.5 is returned.
  for (auto* p : list) p->dRank = 1.0;
  EXPECT_DOUBLE_EQ(app::ComputeSuggestionThreshold(list), 0.5) << "no rank up to 0.99";
}

// ---------------------------------------------------------------------------------------------
// The wizard over a disk image

class CompleteRecoveryTest : public ::testing::Test {
 protected:
  // Builds the disk image anew for each test: volume C is a FAT16 partition that loses its boot
  // sector last, volume D holds five small file systems. The main window opens only after the
  // environment names both.
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    // The settings are one object shared by the whole program. The copy is taken before the first
    // assertion, because TearDown writes it back even when SetUp fails part way.
    saved_ = *GetAdvanceSettings();
    jpg_ = TypeId("JPG"), png_ = TypeId("PNG"), zip_ = TypeId("ZIP");
    ASSERT_GE(jpg_, 0);
    GetAdvanceSettings()->bRecoverRawFiles = TRUE;
    GetAdvanceSettings()->bRawFilesOnly = FALSE;
    // Carving is limited to the three types of the deleted samples, so the number of carved files
    // can be stated exactly.
    GetAdvanceSettings()->vecRawTypeIds = {jpg_, png_, zip_};
    // FAT16 with 1 KiB clusters: live files, and deleted ones that only carving finds again.
    ASSERT_TRUE(fat_.Make(16, 8192, "-s 2"));
    ASSERT_TRUE(fat_.MakeDir("::/DOCS"));
    ASSERT_TRUE(fat_.MakeDir("::/PICS"));
    ASSERT_TRUE(fat_.AddFile("::/DOCS/REPORT.TXT", 5000));
    ASSERT_TRUE(Put("jpg_jfif_baseline.jpg", "::/PICS/LIVE.JPG"));
    ASSERT_TRUE(Put("jpg_plain.jpg", "::/PICS/OLD.JPG"));
    ASSERT_TRUE(Put("png_plasma.png", "::/PICS/PLASMA.PNG"));
    ASSERT_TRUE(Put("zip_plain.zip", "::/ARCH.ZIP"));
    // The deletions come after the last file is written. If one came earlier, a later file could
    // be given the freed clusters and overwrite the data that carving has to find.
    for (const char* gone : {"::/PICS/OLD.JPG", "::/PICS/PLASMA.PNG", "::/ARCH.ZIP"}) ASSERT_TRUE(fat_.Delete(gone));
    disk_ = dir_ / "disk.img";
    // 24 MiB are 49152 sectors, enough for the second partition, which ends before sector 20480 +
    // 27648 = 48128.
    ASSERT_TRUE(Sh("truncate -s 24M " + fattest::Quote(disk_)));
    // Each line gives start, size and type in sectors. Volume C covers sectors 2048 to 18431 and
    // volume D sectors 20480 to 48127.
    ASSERT_TRUE(Sh("printf '2048,16384,6\\n20480,27648,6\\n' | sfdisk -q " + fattest::Quote(disk_)));
    // Volume D starts with a megabyte of zeros (no file system of its own, so it is read whole), then
    // holds five small FAT16 file systems one after the other: five candidates.
    for (int i = 0; i < 5; ++i) {
      // Each small file system is 5120 sectors long. The first starts at 22528, 2048 sectors or 1
      // MiB into D, and the fifth ends exactly where D ends: 22528 + 5 * 5120 = 48128.
      fattest::FatImage small;
      ASSERT_TRUE(small.Make(16, 2560, "-s 1 -i 1234567" + std::to_string(i)));
      ASSERT_TRUE(small.MakeDir("::/F" + std::to_string(i)));
      // Each file system has its own folder name and file size, F0 with 3000 bytes up to F4 with
      // 7000, so the trees can be told apart.
      ASSERT_TRUE(small.AddFile("::/F" + std::to_string(i) + "/DATA.BIN", 3000 + 1000 * i));
      const auto folder = small.Clusters("::/F" + std::to_string(i));
      ASSERT_EQ(folder.size(), 1u);
      // Data clusters are numbered from 2 and are one sector long here, so cluster n lies at
      // dataStart + n - 2. Adding the file system's place, 27648 for i = 1, gives a sector of the
      // disk image, the unit in which read faults are set later.
      smallFolderSectors_.push_back(22528 + 5120 * i + fattest::LayoutOf(small.Bytes()).dataStart + folder[0].first - 2);
      // conv=notrunc matters in each of these copies: without it dd would cut the disk image off
      // behind the piece it wrote.
      ASSERT_TRUE(Sh("dd if=" + fattest::Quote(small.path()) + " of=" + fattest::Quote(disk_) + " bs=512 seek=" +
                     std::to_string(22528 + 5120 * i) + " conv=notrunc status=none"));
    }
    ASSERT_TRUE(Sh("dd if=" + fattest::Quote(fat_.path()) + " of=" + fattest::Quote(disk_) +
                   " bs=512 seek=2048 conv=notrunc status=none"));
    // The boot sector is gone: only a full scan finds the file system.
    ASSERT_TRUE(Sh("dd if=/dev/zero of=" + fattest::Quote(disk_) + " bs=512 seek=2048 count=1 conv=notrunc status=none"));
    // Both variables must be set before the window opens and must last as long as the test, which
    // is why the fixture keeps the objects.
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk_);
    // The offsets are bytes: 1048576 is sector 2048 and 10485760 is sector 20480, the starts of
    // the two partitions.
    volumes_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_VOLUMES",
                                                         "C=" + disk_ + "@1048576:D=" + disk_ + "@10485760");
    NewFrame();
  }
  // The window goes first, while the test's settings, image and environment are still in place.
  // The language is set back because some tests end in German.
  void TearDown() override {
    CloseFrame();
    *GetAdvanceSettings() = saved_;
    ui::SetLanguage(ui::kEnglish);
  }
  bool Sh(const std::string& command) { return fattest::Run(command); }
  // Copies a sample into the file system image with mcopy, before that image is written to the
  // disk.
  bool Put(const char* sample, const char* dosPath) {
    return Sh("mcopy -i " + fattest::Quote(fat_.path()) + " " + fattest::Quote(Sample(sample)) + " " + fattest::Quote(dosPath));
  }
  // Stands for a new start of the program within one test. The old window is closed first, since
  // both would share the same controllers.
  void NewFrame() {
    CloseFrame();
    frame_ = walktest::OpenMainWindow();
    // A borrowed pointer. CloseFrame does not clear it, so after CloseFrame it must not be used
    // until NewFrame has run again.
    sheet_ = frame_->Sheet();
  }
  void CloseFrame() {
    // Without a window there is nothing to do, so NewFrame and TearDown can call this at any
    // point, also after a SetUp that failed early.
    if (!frame_) return;
    // Leaving through Home frees what every controller of the road holds.
    CFileSelectController::GetInstance().Reset();
    // The controllers are single instances that outlive the window, so they are emptied by hand,
    // from the last page back to the first: the file tree, then the candidates, then the images
    // they were read from.
    CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance().Reset();
    CCompleteRecoveryPartitionDeviceSelectController::GetInstance().CloseImages();
    frame_->CloseWithoutAsking();
    frame_.reset();
  }
  app::CDevicePage* Page2() const {
    return static_cast<app::CDevicePage*>(sheet_->Page(app::kPageCompleteSources));
  }
  app::CCompleteRecoveryScanPartitionDeviceSelectPage* Page7() const {
    return static_cast<app::CCompleteRecoveryScanPartitionDeviceSelectPage*>(sheet_->Page(app::kPageCompleteScan));
  }
  ui::CMultipleChoosePartitionListCtrl* List() const { return Page7()->PartitionList(); }
  // Enters the wizard at page 2 without walking the pages before it. The previous controller has
  // to be set by hand, since no page has handed over to this one.
  void GoToPage2() {
    auto& controller = CCompleteRecoveryPartitionDeviceSelectController::GetInstance();
    controller.SetPrevious(app::ControllerOfPage(app::kPageFileTypes));
    controller.Show();
  }
  // The row of volume `letter` on page 2.
  int VolumeRow(char letter = 'C') const {
    ui::CDeviceSelectView* view = Page2()->DeviceView();
    for (int row = 0; row < view->GetItemCount(); ++row) {
      auto* entry = static_cast<VolumeDeviceInfo*>(view->GetItemData(row));
      // The row of the previous recovery carries no entry, so null is skipped. Searching by letter
      // also keeps the tests right when that row pushes the volumes down.
      if (entry != nullptr && entry->driveLetter == letter) return row;
    }
    return -1;
  }
  // Page 2's Next on volume `letter`; the search runs before it returns.
  void SearchVolumeC(char letter = 'C') {
    const int row = VolumeRow(letter);
    // A failed assertion leaves only this helper, not the test, so the callers check the current
    // page afterwards.
    ASSERT_GE(row, 0);
    Page2()->DeviceView()->SelectRow(row);
    sheet_->OnCommand(app::kCmdNext);
  }
  void TickOnly(std::initializer_list<int> rows) { walktest::TickOnly(List(), rows); }
  static void ToggleBox(ui::CExtendListCtrl* list, int row) { walktest::ClickCandidateBox(list, row); }
  // Recovers everything of the file page's tree from volume C into `out`.
  fs::path RecoverAll(const std::string& out) {
    CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
    // The ASSERT macros need a function without a return value, so this one uses EXPECT and
    // returns an empty path when there is no tree.
    EXPECT_NE(root, nullptr);
    if (root == nullptr) return {};
    for (CFileNode* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) root->ToggleCheckState(c, FALSE);
    // Asks the controller that led to the file page, so the same code serves a tree that came
    // through page 7 and one that came straight from page 2. The device must be the one that was
    // searched, as the tree's files are read from it.
    const app::WizardSelection selection = CFileSelectController::GetInstance().GetPrevious()->GetSelection();
    EXPECT_TRUE(std::holds_alternative<VolumeDeviceInfo*>(selection));
    EXPECT_NE(app::SelectedDevice(selection), nullptr);
    // Answers message boxes from code; a real one would leave Run waiting for a click.
    ScriptedMessages messages;
    app::CRecoveringDlg dialog(root, app::SelectedDevice(selection), QString::fromStdString(dir_ / out));
    dialog.Run();
    EXPECT_FALSE(dialog.IsCancelled());
    return dir_ / out;
  }
  // The contents of every file below `folder` whose path contains `part`.
  static std::multiset<std::string> Contents(const fs::path& folder, const std::string& part) {
    // A multiset ignores the order of the directory walk but counts duplicates, so a file
    // recovered twice fails the comparison. The filter looks at the whole path, which lets "Raw
    // Files" pick out the files below that folder.
    std::multiset<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(folder))
      if (f.is_regular_file() && f.path().string().find(part) != std::string::npos) out.insert(ReadAll(f.path()));
    return out;
  }

  // Members are destroyed from the bottom up, so the home directory is in place before the others
  // are made and goes after them, and the window goes before the environment and the image
  // directory.
  testsupport::ScopedHome home_;
  testsupport::TempDir dir_;
  fattest::FatImage fat_;
  std::string disk_;
  std::vector<uint64_t> smallFolderSectors_;  // of the disk image: the one sector of each F<n> on D
  int jpg_ = -1, png_ = -1, zip_ = -1;
  CAdvanceSettings saved_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

// The main road from end to end: source, search, candidates, tree, recovery and back again, with
// each page checked before the next step relies on it.
TEST_F(CompleteRecoveryTest, FindsTheWipedFileSystemAndRecoversItsFilesAndTheCarvedOnes) {
  GoToPage2();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
  ui::CDeviceSelectView* view = Page2()->DeviceView();
  ASSERT_EQ(view->GetItemCount(), 2) << "the volumes, and no previous recovery yet";
  auto* volume = static_cast<VolumeDeviceInfo*>(view->GetItemData(VolumeRow()));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->fileSystemType, FS_NONE) << "its boot sector is gone";

  {
    // No row has been selected yet, so Next has to refuse with one message and not start a search.
    ScriptedMessages messages;
    sheet_->OnCommand(app::kCmdNext);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(61230));
  }
  SearchVolumeC();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  // A reference to the single controller instance, so the later checks see its candidate list
  // change as the wizard moves on.
  auto& scan = CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
  ASSERT_FALSE(scan.Partitions().empty());
  // Four starts, because the search also counts the live JPEG. It drops out later, when the tree
  // is built and its clusters turn out to belong to a file, which leaves three carved files.
  EXPECT_EQ(scan.RawFiles() != nullptr ? scan.RawFiles()->GetCount() : 0u, 4u) << "every JPEG, PNG and ZIP start";
  // The best candidate is the volume's own layout, ticked alone.
  CSearchedPartitionInfo* best = scan.Partitions().front();
  EXPECT_EQ(best->dwFileSystemType, static_cast<DWORD>(FS_FAT16));
  // Without its boot sector the volume is known from its FATs on: it reaches the volume's end.
  EXPECT_LE(best->i64PartitionStartSector, 1u);
  // Holds for either start allowed above: 0 with 16384 sectors, or 1 with 16383.
  EXPECT_EQ(best->i64PartitionStartSector + best->GetSectorCount(), 16384u);
  EXPECT_EQ(best->bSelected, 1u);
  ASSERT_EQ(List()->GetItemCount(), static_cast<int>(scan.Partitions().size()));
  EXPECT_EQ(List()->GetCheckedCount(), 1);
  EXPECT_TRUE(List()->IsRowChecked(0));
  EXPECT_EQ(List()->GetItem(0)->name, QStringLiteral("Partition 1 FAT16"));
  ui::CPartitionLayoutView* layout = Page7()->Container()->LayoutView();
  ASSERT_EQ(layout->LaneCount(), 1);
  // The box stores its last sector, hence the + 1 to get back to a size.
  EXPECT_EQ(layout->LaneBoxes(0)[0].endSector - layout->LaneBoxes(0)[0].startSector + 1, best->GetSectorCount());
  // The layout is scaled to the volume, which stays 16384 sectors even if the candidate begins at
  // sector 1.
  EXPECT_EQ(layout->TotalSectors(), 16384u);

  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetProperties()->GetName(), "Root");
  std::map<std::string, uint64_t> tree;
  Flatten(root, "", &tree);
  ASSERT_NE(root->GetFirstChild(), nullptr);
  ASSERT_EQ(root->GetFirstChild()->GetNextSibling(), nullptr) << "one ticked candidate, one tree";
  // With a file system chosen, the carved files hang inside that candidate's tree and not directly
  // under the root.
  CFileNode* rawFiles = ChildNamed(root->GetFirstChild(), "Raw Files");
  ASSERT_NE(rawFiles, nullptr) << "the carved files of the free clusters";

  const fs::path out = RecoverAll("out");
  EXPECT_EQ(Contents(out, "REPORT.TXT"), std::multiset<std::string>{Pattern(5000)});
  EXPECT_EQ(Contents(out, "LIVE.JPG"), std::multiset<std::string>{ReadAll(Sample("jpg_jfif_baseline.jpg"))});
  // The deleted files come back from carving, byte for byte; the live JPEG is not carved again.
  EXPECT_EQ(Contents(out, "Raw Files"),
            (std::multiset<std::string>{ReadAll(Sample("jpg_plain.jpg")), ReadAll(Sample("png_plasma.png")),
                                        ReadAll(Sample("zip_plain.zip"))}));

  // Back to page 7 (the file page asks first) keeps the candidates; Back from there asks, and
  // No stays.
  {
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  EXPECT_EQ(CFileSelectController::GetInstance().GetFileTree(), nullptr);
  {
    ScriptedMessages messages(ui::kIdNo);
    sheet_->OnCommand(app::kCmdBack);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(134));
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
    EXPECT_FALSE(scan.Partitions().empty());
    // The same scripted messages now answer Yes, so the second Back goes through. Leaving page 7
    // then drops the candidates as well as the rows.
    messages.answer = ui::kIdYes;
    sheet_->OnCommand(app::kCmdBack);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
    EXPECT_TRUE(scan.Partitions().empty());
    EXPECT_EQ(List()->GetItemCount(), 0);
  }
}

TEST_F(CompleteRecoveryTest, NoneOrFiveTickedAreRefusedAndFourBuildFourTrees) {
  // Volume D is used because its five file systems give five candidates, one more than may be
  // built at once.
  GoToPage2();
  SearchVolumeC('D');
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  const int rows = List()->GetItemCount();
  ASSERT_EQ(rows, 5) << "one candidate per file system";
  EXPECT_EQ(List()->GetCheckedCount(), 1) << "only the best starts ticked";
  ScriptedMessages messages;
  // Both refusals are checked with one message list: nothing ticked gives the first text, five
  // ticked the second, and neither leaves page 7 or builds a tree.
  TickOnly({});
  sheet_->OnCommand(app::kCmdNext);
  TickOnly({0, 1, 2, 3, 4});
  EXPECT_EQ(List()->GetCheckedCount(), 5);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(136));
  EXPECT_EQ(messages.texts[1], ui::LoadString(137));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  EXPECT_EQ(CFileSelectController::GetInstance().GetFileTree(), nullptr);

  TickOnly({0, 1, 2, 3});
  EXPECT_EQ(Page7()->Container()->LayoutView()->LaneCount(), 1) << "file systems side by side share a lane";
  sheet_->OnCommand(app::kCmdNext);
  // On failure this prints the third message, if there is one, as it would name the reason why the
  // page did not change.
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << (messages.texts.size() > 2 ? messages.texts[2].toStdString() : "");
  CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
  int trees = 0;
  for (CFileNode* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) ++trees;
  EXPECT_EQ(trees, 4);
}

// Cancel while the third of three trees is built: page 7 stays and nothing is handed on. The
// reads of the first two builds are counted in a first run; the second run holds the first read
// after them.
TEST_F(CompleteRecoveryTest, CancelAfterTheSecondTreeStaysOnTheCandidates) {
  GoToPage2();
  SearchVolumeC('D');
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  ASSERT_GE(List()->GetItemCount(), 3);
  // The entry owns the device that the build reads through. Swapping that device lets the test
  // watch and stop the reads without touching the wizard.
  auto* source = static_cast<VolumeDeviceInfo*>(Page2()->DeviceView()->GetItemData(VolumeRow('D')));
  ASSERT_NE(source, nullptr);

  // Counting run: the reads of the first two trees.
  struct CountingDevice : IStorageDevice {
    // Passes each call on unchanged and counts the reads. The counter is atomic because the build
    // reads on another thread than the interface.
    explicit CountingDevice(std::unique_ptr<IStorageDevice> d) : inner(std::move(d)) {}
    BOOL ReadSectors(void* b, uint64_t f, uint64_t c) override { ++reads; return inner->ReadSectors(b, f, c); }
    uint64_t GetSectorCount() override { return inner->GetSectorCount(); }
    BOOL Open() override { return inner->Open(); }
    BOOL Close() override { return inner->Close(); }
    std::unique_ptr<IStorageDevice> inner;
    std::atomic<uint64_t> reads{0};
  };
  // The device is swapped after the search is over, so the count holds the reads of the build and
  // none of the search.
  std::unique_ptr<IStorageDevice> original = std::move(source->device);
  auto counting = std::make_unique<CountingDevice>(std::move(original));
  // Kept to reach the counter once the entry owns it; valid until source->device is replaced.
  CountingDevice* counter = counting.get();
  source->device = std::move(counting);
  TickOnly({0, 1});
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  // Taken before going back, so that nothing but the two builds is in the number.
  const uint64_t twoTrees = counter->reads.load();
  ASSERT_GT(twoTrees, 0u);
  {
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);

  // The real device is taken out of the counter first, because the assignment to source->device
  // below destroys the counter together with whatever it still holds.
  original = std::move(counter->inner);
  // Lets as many reads through as two trees needed, so the next one, the first of the third tree,
  // is held. This relies on a second build of the same two trees reading just as often as the
  // first.
  auto gated = std::make_unique<testsupport::GatedDevice>(std::move(original), twoTrees);
  testsupport::GatedDevice* gate = gated.get();
  source->device = std::move(gated);
  TickOnly({0, 1, 2});
  ScriptedMessages messages(ui::kIdYes);
  // Proves that Cancel was really clicked. Without it, a build that failed for another reason
  // could look like a cancelled one.
  bool acted = false;
  QTimer driver;
  // Runs on the interface thread while Next is still busy, since the build dialog keeps handling
  // events. It waits until the dialog is shown and a read is held.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = ShownDialog<app::CBuildDirectoryDlg>();
    if (dialog == nullptr || !gate->Waiting()) return;
    driver.stop();
    // Cancel comes before Release, so the request already stands when the held read returns and
    // the third tree cannot finish first.
    dialog->CancelButton()->click();
    acted = true;
    gate->Release();
  });
  driver.start(5);
  std::atomic<bool> finished{false};
  // Opens the gate after at most 1000 * 10 ms = 10 seconds, so a dialog that never shows ends in a
  // failed check and not in a hang. In a good run it wakes early and calls Release a second time.
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gate->Release();
  });
  sheet_->OnCommand(app::kCmdNext);
  finished.store(true);
  // The thread uses locals of this test by reference, so it must have ended before they go out of
  // scope.
  watchdog.join();
  EXPECT_TRUE(acted);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  EXPECT_EQ(CFileSelectController::GetInstance().GetFileTree(), nullptr);
  EXPECT_EQ(List()->GetCheckedCount(), 3) << "the choice stays for another try";
}

TEST_F(CompleteRecoveryTest, OnlyCarvedFilesGoStraightToTheFilePage) {
  // Must be set before the search, because the settings decide which search controllers are made.
  GetAdvanceSettings()->bRawFilesOnly = TRUE;
  GoToPage2();
  SearchVolumeC();
  // Without file system candidates there is nothing to choose, so page 7 is passed over.
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  CFileSystemNode* root = CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(root, nullptr);
  // Directly under the root this time, as there is no candidate's tree to hold it.
  ASSERT_NE(ChildNamed(root, "Raw Files"), nullptr);
  const fs::path out = RecoverAll("raw");
  EXPECT_EQ(Contents(out, "Raw Files"),
            (std::multiset<std::string>{ReadAll(Sample("jpg_jfif_baseline.jpg")), ReadAll(Sample("jpg_plain.jpg")),
                                        ReadAll(Sample("png_plasma.png")), ReadAll(Sample("zip_plain.zip"))}))
      << "without a file system every file is carved, the live JPEG too";
  EXPECT_TRUE(CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance().Partitions().empty());

  // With carving off as well nothing reads the source, and nothing is found.
  {
    ScriptedMessages yes(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
  // bRawFilesOnly is still on from above, so file systems and carving are now both switched off
  // and the list of controllers comes out empty.
  GetAdvanceSettings()->bRecoverRawFiles = FALSE;
  std::list<IFileSystemSearchController*> none;
  app::CreateSearchControllers(none);
  EXPECT_TRUE(none.empty());
  ScriptedMessages messages;
  // The search ends at once with a message, and page 2 stays.
  SearchVolumeC();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(61248));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageCompleteSources);
}

// A search whose carved-file list reached its bound keeps what it found and says that more was
// there; one that kept everything says nothing.
TEST_F(CompleteRecoveryTest, ASearchThatCutItsResultsSaysSo) {
  GoToPage2();
  auto* volume = static_cast<VolumeDeviceInfo*>(Page2()->DeviceView()->GetItemData(VolumeRow()));
  ASSERT_NE(volume, nullptr);
  // Limit 1 cuts the list; 0 stands for leaving the controller's own limit alone, which is far
  // enough for this volume.
  for (const size_t limit : {size_t{1}, size_t{0}}) {
    SCOPED_TRACE(limit);
    std::list<IFileSystemSearchController*> controllers;
    app::CreateSearchControllers(controllers);
    CRawFileInfoList carved;
    // The list has to be handed over before the search starts, as this is where the carved files
    // are collected. The controllers keep pointing to it until they are deleted at the end of the
    // round.
    SetSearchResultSink(controllers, &carved);
    for (IFileSystemSearchController* controller : controllers)
      if (auto* raw = dynamic_cast<CRAWSearchController*>(controller); raw != nullptr && limit != 0)
        raw->SetFoundFileLimit(limit);
    std::list<CSearchedPartitionInfo*> results;
    ScriptedMessages messages;
    // Runs the search directly on the volume's device, without the pages, because the wizard
    // offers no way to set the limit.
    app::RunIntelligentSearch(controllers, volume->device.get(), results);
    if (limit == 1) {
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], ui::LoadString(ui::kDrawnText + 5));
      EXPECT_EQ(carved.GetCount(), 1u) << "what was found before the bound stays";
    } else {
      EXPECT_TRUE(messages.texts.empty());
      EXPECT_GT(carved.GetCount(), 1u);
    }
    // Both lists hold plain pointers that nobody else frees here, so each round deletes its
    // results and controllers itself.
    DeleteOwnedObjectList(results);
    DeleteOwnedObjectList(controllers);
  }
}

// Folder sectors that go bad between the search and the rebuild, as on a failing disk: the file
// page says once, in the interface's language, how many the ticked candidates' trees could not
// read, added up over the trees; the files those sectors listed are missing.
TEST_F(CompleteRecoveryTest, FolderSectorsLostBeforeTheRebuildAreSaidOnTheFilePage) {
  // Read faults are set for the whole process, so a guard clears them even when an assertion
  // leaves the test early.
  struct Clear {
    ~Clear() { platform::ClearReadFaults(); }
  } clear;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    // The window is opened anew after the language change, so its pages are built in that
    // language.
    NewFrame();
    GoToPage2();
    // The search has to run before the faults are set. It must still see whole folders, or this
    // would test a search on a bad disk instead of a rebuild.
    SearchVolumeC('D');
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
    ASSERT_EQ(List()->GetItemCount(), 5);
    std::vector<platform::ReadFault> faults;
    // The faults are placed by byte offset in the disk image, one sector long each. The folders of
    // all five file systems go bad, though only two are ticked below.
    for (uint64_t sector : smallFolderSectors_) faults.push_back({sector * 512, 512});
    ASSERT_TRUE(platform::SetReadFaults(disk_, faults));
    TickOnly({0, 1});
    {
      testsupport::MessageBoxCloser boxes(QStringLiteral("complete_file_selection_unreadable_folder_sectors"));
      sheet_->OnCommand(app::kCmdNext);
      ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
      ASSERT_EQ(boxes.texts.size(), 1u) << "said once, for both trees";
      // The number is 2: one lost folder sector in each of the two ticked trees. Faults in the
      // three unticked ones must not be counted.
      EXPECT_EQ(boxes.texts[0].toStdString(), ui::LoadString(110210).arg(2).toStdString());
    }
    // Cleared as soon as the trees are built, because the next language starts with a search that
    // has to read the same sectors.
    platform::ClearReadFaults();
    std::map<std::string, uint64_t> tree;
    Flatten(CFileSelectController::GetInstance().GetFileTree(), "", &tree);
    int trees = 0;
    for (CFileNode* c = CFileSelectController::GetInstance().GetFileTree()->GetFirstChild(); c != nullptr;
         c = c->GetNextSibling())
      ++trees;
    EXPECT_EQ(trees, 2);
    // The entry of DATA.BIN stood in the lost folder sector, so neither tree can list the file.
    for (const auto& [path, size] : tree) EXPECT_EQ(path.find("DATA.BIN"), std::string::npos) << path;
  }
}

// Checks the four combinations of the two settings. The types are compared as a list, so the order
// of the controllers counts too.
TEST(SearchControllers, TheSettingsChooseThem) {
  const CAdvanceSettings saved = *GetAdvanceSettings();
  const struct {
    // With rawOnly set, the file system searches drop out; raw then decides alone whether anything
    // is left.
    BOOL raw, rawOnly;
    std::vector<int> types;
  } kCases[] = {
      {TRUE, FALSE, {IFileSystemSearchController::kFAT, IFileSystemSearchController::kNTFS,
                     IFileSystemSearchController::kEXT2, IFileSystemSearchController::kRAW}},
      {FALSE, FALSE, {IFileSystemSearchController::kFAT, IFileSystemSearchController::kNTFS, IFileSystemSearchController::kEXT2}},
      {TRUE, TRUE, {IFileSystemSearchController::kRAW}},
      {FALSE, TRUE, {}},
  };
  for (const auto& c : kCases) {
    GetAdvanceSettings()->bRecoverRawFiles = c.raw;
    GetAdvanceSettings()->bRawFilesOnly = c.rawOnly;
    std::list<IFileSystemSearchController*> controllers;
    app::CreateSearchControllers(controllers);
    std::vector<int> types;
    for (auto* controller : controllers) types.push_back(controller->GetControllerType());
    EXPECT_EQ(types, c.types) << c.raw << c.rawOnly;
    DeleteOwnedObjectList(controllers);
  }
  *GetAdvanceSettings() = saved;
}

// A later start offers the search again as "Previous Recovery...", and restoring it shows the
// same candidates, whose tree is the same.
TEST_F(CompleteRecoveryTest, ALaterStartRestoresThePreviousRecovery) {
  GoToPage2();
  SearchVolumeC();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  auto& scan = CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
  // Start and size are kept as plain numbers, because CloseFrame frees the candidates they are
  // read from.
  std::vector<std::pair<uint64_t, uint64_t>> candidates;
  for (CSearchedPartitionInfo* c : scan.Partitions()) candidates.emplace_back(c->i64DataAreaStartSector, c->GetSectorCount());
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  std::map<std::string, uint64_t> first;
  Flatten(CFileSelectController::GetInstance().GetFileTree(), "", &first);

  // What a new start does on page 2's first showing.
  CloseFrame();
  // Done by hand because a second window in the same process is not a new start. True means that
  // there is a saved search to offer.
  ASSERT_TRUE(app::CommitWizardState(&CCompleteRecoveryPartitionDeviceSelectController::GetInstance()));
  NewFrame();
  GoToPage2();
  ui::CDeviceSelectView* view = Page2()->DeviceView();
  // The two volumes plus the row of the previous recovery.
  ASSERT_EQ(view->GetItemCount(), 3);
  EXPECT_EQ(view->GetItemData(0), nullptr) << "the previous recovery comes first";
  EXPECT_TRUE(view->model()->index(0, 2).data().toString().startsWith(QStringLiteral("Results for")));
  view->SelectRow(0);
  ScriptedMessages messages;
  sheet_->OnCommand(app::kCmdNext);
  // The text after << is evaluated only when the check fails, so texts[0] is read only when there
  // is a message.
  EXPECT_TRUE(messages.texts.empty()) << messages.texts[0].toStdString();
  // The restore goes on to the last page the search reached, the file page.
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  std::vector<std::pair<uint64_t, uint64_t>> restored;
  for (CSearchedPartitionInfo* c : scan.Partitions()) restored.emplace_back(c->i64DataAreaStartSector, c->GetSectorCount());
  EXPECT_EQ(restored, candidates);
  EXPECT_EQ(List()->GetCheckedCount(), 1);
  std::map<std::string, uint64_t> second;
  Flatten(CFileSelectController::GetInstance().GetFileTree(), "", &second);
  // The folder numbers run on through the program, so the restored tree gets other ones; Generic
  // takes them out of both sides.
  EXPECT_EQ(Generic(second), Generic(first));
  // Counted on the tree with its real numbers, where folders that Generic would fold together
  // still count one by one.
  EXPECT_EQ(second.size(), 14u) << "the files, the carved ones and their folders";
  // A tree that looks right is not enough: reading a file through it shows that the restored
  // search is tied to the right device.
  const fs::path out = RecoverAll("again");
  EXPECT_EQ(Contents(out, "REPORT.TXT"), std::multiset<std::string>{Pattern(5000)});
}

// A raw image file is searched like a volume, but a later start could not find it again: its
// search is not offered as the previous recovery.
TEST_F(CompleteRecoveryTest, ARawImageFileIsSearchedButNotOfferedAgain) {
  GoToPage2();
  const std::string image = dir_ / "volume.dd";
  // Cuts partition 1 out of the disk image, 16384 sectors from 2048 on. The new file therefore
  // begins with the wiped boot sector, just like volume C.
  ASSERT_TRUE(Sh("dd if=" + fattest::Quote(disk_) + " of=" + fattest::Quote(image) +
                 " bs=512 skip=2048 count=16384 status=none"));
  {
    ScriptedFileDialogs files(QString::fromStdString(image));
    // The command asks for a file and starts the search by itself, so page 7 follows without a
    // Next.
    Page2()->OnCommand(app::CCompleteRecoveryPartitionDeviceSelectController::kCmdOpenRawImage);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_TRUE(files.requests[0].filter.contains(QStringLiteral("*.img")));
  }
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  auto& scan = CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance();
  ASSERT_FALSE(scan.Partitions().empty());
  EXPECT_EQ(scan.Partitions().front()->i64PartitionStartSector + scan.Partitions().front()->GetSectorCount(), 16384u);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  EXPECT_EQ(Contents(RecoverAll("fromraw"), "REPORT.TXT"), std::multiset<std::string>{Pattern(5000)});

  CloseFrame();
  // The return value is not checked here; the two checks below show the effect that matters, no
  // description and no extra row.
  app::CommitWizardState(&CCompleteRecoveryPartitionDeviceSelectController::GetInstance());
  char title[app::kResultDescriptionSize] = {};
  EXPECT_FALSE(app::GetResultDescription(&CCompleteRecoveryPartitionDeviceSelectController::GetInstance(), title));
  NewFrame();
  GoToPage2();
  EXPECT_EQ(Page2()->DeviceView()->GetItemCount(), 2) << "no \"Previous Recovery...\" row";
}

// A disk image of the volume is listed once however often it is opened, searched like the
// volume, and reopened by its path when a later start restores its search.
TEST_F(CompleteRecoveryTest, AnImageIsOpenedOnceSearchedAndReopenedByARestore) {
  // Saves volume C as an image through the program's own writer, then follows the image through
  // opening, searching, closing and restoring.
  GoToPage2();
  auto* volume = static_cast<VolumeDeviceInfo*>(Page2()->DeviceView()->GetItemData(VolumeRow()));
  ASSERT_NE(volume, nullptr);
  const std::string path = dir_ / "volume.kdi";
  {
    CCompressController writer;
    writer.SetSource(volume->device.get(), "DATA (C:\\ FAT16)", 0, volume->device->GetSectorCount(), 255);
    ASSERT_TRUE(writer.SetCompression(2, 5, 0));
    writer.SetDestination(path.c_str(), static_cast<int>(path.size()));
    ICompressCallBack quiet;
    ASSERT_TRUE(writer.Run(&quiet));
  }
  auto& sources = CCompleteRecoveryPartitionDeviceSelectController::GetInstance();
  ui::CDeviceSelectView* view = Page2()->DeviceView();
  const int before = view->GetItemCount();
  // 16384 is the image's size in sectors, the same as that of the volume it was written from.
  ASSERT_NE(sources.OpenImageEntry(16384, "DATA (C:\\ FAT16)", path), nullptr);
  {
    ScriptedMessages messages;
    // The path alone decides what counts as the same image: another description does not help, and
    // the call returns null with one message.
    EXPECT_EQ(sources.OpenImageEntry(16384, "again", path), nullptr);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(131));
  }
  ASSERT_EQ(view->GetItemCount(), before + 1);
  EXPECT_EQ(sources.ImageCount(), 1);
  // A new image is added at the end of the list, behind the volumes.
  const int imageRow = view->GetItemCount() - 1;
  auto* image = static_cast<VolumeDeviceInfo*>(view->GetItemData(imageRow));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->entryKind, 1);
  view->SelectRow(imageRow);
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
  EXPECT_EQ(Page7()->Container()->LayoutFrame()->Title().contains(QStringLiteral("DATA")), true)
      << Page7()->Container()->LayoutFrame()->Title().toStdString();
  sheet_->OnCommand(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  EXPECT_EQ(Contents(RecoverAll("image"), "REPORT.TXT"), std::multiset<std::string>{Pattern(5000)});

  CloseFrame();  // closes the image
  ASSERT_TRUE(app::CommitWizardState(&sources));
  NewFrame();
  GoToPage2();
  // Showing page 2 does not open the image yet; that waits until the previous recovery is chosen.
  EXPECT_EQ(sources.ImageCount(), 0);
  // Besides checking, this gives `view` its new value. The old one belonged to the window closed
  // above and must not be used again.
  ASSERT_EQ(view = Page2()->DeviceView(), Page2()->DeviceView());
  ASSERT_EQ(view->GetItemData(0), nullptr);
  EXPECT_EQ(view->model()->index(0, 2).data().toString(), QStringLiteral("Results for \r\nImage File \"DATA (C:\\ FAT16)\""));
  view->SelectRow(0);
  ScriptedMessages messages;
  sheet_->OnCommand(app::kCmdNext);
  EXPECT_TRUE(messages.texts.empty());
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect) << "the restore goes on to the file page";
  EXPECT_EQ(sources.ImageCount(), 1) << "the image was opened again from its path";
  // Recovers through the reopened image, which shows that the restored tree reads from the new
  // device and not from the closed one.
  EXPECT_EQ(Contents(RecoverAll("image-again"), "REPORT.TXT"), std::multiset<std::string>{Pattern(5000)});
}

TEST_F(CompleteRecoveryTest, ScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    NewFrame();
    GoToPage2();
    // Looked up by letter because in the German round the previous recovery of the English round
    // stands in row 0.
    Page2()->DeviceView()->SelectRow(VolumeRow());
    // A window that is not on the screen yet could give an empty picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("complete_sources_page")));
    // An empty list means that no cell cuts its text off. This is checked in both languages, since
    // German words are often longer.
    EXPECT_EQ(testsupport::CutCells(*Page2()->DeviceView()), std::vector<std::string>{});
    SearchVolumeC('D');
    ASSERT_EQ(sheet_->CurrentPage(), app::kPageCompleteScan);
    QTest::qWait(50);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("complete_found_partitions_page")));
    EXPECT_EQ(testsupport::CutCells(*List()->List()), std::vector<std::string>{}) << "every text shows whole";
    // A scroll range of 0 means that the columns fit into the width of the list.
    EXPECT_EQ(List()->List()->horizontalScrollBar()->maximum(), 0);
    // The candidate's properties, as the list's menu shows them.
    List()->List()->SelectRow(0);
    // The timer must be set before the command below, which opens the dialog and returns only when
    // it is closed. The callback takes the picture and accepts the dialog.
    QTimer::singleShot(100, [] {
      if (auto* d = ShownDialog<ui::CScanPartitionPropertiesDlg>()) {
        testsupport::SaveScreenshot(d, QStringLiteral("complete_found_partition_properties"));
        d->accept();
      }
    });
    Page7()->OnCommand(app::CScanPartitionDeviceSelectPage::kCmdProperties);
    // As a later start shows the search: the previous recovery above the volumes.
    ASSERT_TRUE(app::CommitWizardState(&CCompleteRecoveryPartitionDeviceSelectController::GetInstance()));
    // Back from page 7 asks before it drops the candidates; Yes lets it go on to page 2.
    ScriptedMessages messages(ui::kIdYes);
    sheet_->OnCommand(app::kCmdBack);
    ASSERT_EQ(Page2()->DeviceView()->GetItemData(0), nullptr);
    Page2()->DeviceView()->SelectRow(0);
    QTest::qWait(50);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("complete_sources_previous_recovery")));
  }
}

}  // namespace
