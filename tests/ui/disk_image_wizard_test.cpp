// The disk-image wizards, driven as a user would: a FAT disk made by mkfs.fat and mtools is
// offered through VEMORANT_DISKS, imaged through the creation wizard, and the image opened
// again through the opening wizard, sectors compared with the disk's own.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/disk_device.h"
#include "fat/fat_images.h"
#include "filetree/file_wrapper.h"
#include "output/image_file.h"
#include "output/image_reader.h"
#include "output/image_writer.h"
#include "platform/pump.h"
#include "support/memory_device.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/sector_select.h"
#include "ui/controls/sector_spin_box.h"
#include "ui/dialogs/disk_image_create.h"
#include "ui/dialogs/disk_image_open.h"

namespace {

namespace fs = std::filesystem;
using testsupport::SaveScreenshot;
using testsupport::ScriptedFileDialogs;
using testsupport::ScriptedMessages;
using ui::CImageDiskMasterDlg;
using ui::COpenDiskImageMasterDlg;

constexpr int64_t kPlenty = int64_t{100} << 30;
constexpr int64_t kLow = int64_t{10} << 20;
constexpr uint64_t kDiskSectors = 40000;  // 20,000 KiB: 156 whole blocks and a short one

// Paths are held as std::string for the filesystem and the engine, and turned into QString from
// UTF-8 for the widgets.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A FAT16 disk with files of patterned bytes, offered as drive 0.
class FatDisk {
 public:
  FatDisk() {
    // The && chain stops at the first step that fails, so no file is added to an image that was
    // not made. Make takes its size in KiB, hence 40000 sectors of 512 bytes halved to 20000. The
    // files fill about 8.6 MB of the 20.48 MB.
    ok_ = image_.Make(16, kDiskSectors / 2) && image_.AddFile("::/big.bin", 6'000'000) &&
          image_.MakeDir("::/docs") && image_.AddFile("::/docs/note.txt", 70'000) &&
          image_.AddFile("::/tail.bin", 2'500'000);
    // The reference copy is taken after the last file is added; taken earlier it would differ from
    // what the device reads.
    bytes_ = image_.Bytes();
    // The variable is set before the device is made, so that drive 0 is the image file from the
    // device's first look at it.
    env_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", image_.path());
    disk_ = std::make_unique<CDiskDevice>(0);
  }
  // The device is created whether or not the image was made, so disk_ is never null here. The
  // sector count also shows that drive 0 is this image and has the size the block arithmetic
  // relies on.
  bool ok() const { return ok_ && disk_->GetSectorCount() == kDiskSectors; }
  // The pointer is borrowed: the FatDisk must outlive any wizard given it, which is why the tests
  // declare the disk first.
  IStorageDevice* device() { return disk_.get(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Destruction runs upwards from the last member: the device goes first, then the environment
  // variable is restored, and the image is released last, when nothing refers to it any more.
  fattest::FatImage image_;
  bool ok_ = false;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
  std::unique_ptr<CDiskDevice> disk_;
};

// A disk that reads slowly while `slow` says so, so that a test can act in the middle of
// a run.
class SlowDisk : public IStorageDevice {
 public:
  // The inner device is borrowed, not owned. The predicate is called on whichever thread reads, so
  // what it looks at must be readable from the engine's worker; the tests hand it atomics.
  SlowDisk(IStorageDevice* inner, std::function<bool()> slow) : inner_(inner), slow_(std::move(slow)) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    // The flag is sticky: one read on the interface thread sets it for the rest of the run, and
    // nothing resets it. It is atomic because the reading thread writes it and the test's thread
    // inspects it.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) readOnInterfaceThread = true;
    // The wait is per call, not per sector, and the predicate is asked again on each call, so a
    // test can let the rest of the run go at full speed by flipping its flag.
    if (slow_()) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

  // A slow disk read on the interface thread would hold the window.
  std::atomic<bool> readOnInterfaceThread{false};

 private:
  IStorageDevice* inner_;
  std::function<bool()> slow_;
};

// The imaging runs on the engine's worker while the interface thread pumps, as the
// program sets it up at start.
class WithPump : public ::testing::Test {
 protected:
  void SetUp() override { ui::InstallInterfacePump(); }
  // The hook is process-wide, so it is cleared after each test; the plain TEST cases in this
  // program then run without one left over from this fixture.
  void TearDown() override { platform::SetPumpHook(nullptr); }
};
using DiskImageCreation = WithPump;
using DiskImageEntryPoints = WithPump;
using DiskImageScreenshots = WithPump;

// Going through the button keeps the user's limits: click() on a disabled button does nothing.
// Pressed on the summary page, it returns when the imaging run is over, so the tests can look at
// the outcome on the next line.
void Next(CImageDiskMasterDlg& w) { w.NextButton()->click(); }
void Next(COpenDiskImageMasterDlg& w) { w.NextButton()->click(); }

// Reads the image back and compares it with `expected`; what the last block holds beyond
// the imaged sectors reads as zeros.
void ExpectImageHolds(const std::string& kdi, const uint8_t* expected, uint64_t sectors) {
  // An ASSERT that fails in here leaves this helper, not the test that called it; the test is
  // marked failed and goes on.
  CImageFileDeviceWithDecompress image(kdi.c_str());
  ASSERT_TRUE(image.CheckImageFiles());
  // The image counts in whole blocks of 256 sectors, so its size is rounded up: 40000 sectors give
  // 157 blocks, that is 40192 sectors, and 29001 give 114 blocks, 29184 sectors.
  ASSERT_EQ(image.GetSectorCount(), (sectors + 255) / 256 * 256);
  // The buffer starts as 0xEE so that bytes the reader fails to fill cannot pass for the zeros
  // expected after the imaged sectors.
  std::vector<uint8_t> got(image.GetSectorCount() * kSectorSize, 0xEE);
  ASSERT_TRUE(image.ReadSectors(got.data(), 0, image.GetSectorCount()));
  EXPECT_EQ(std::memcmp(got.data(), expected, sectors * kSectorSize), 0);
  // For the whole disk this covers 192 sectors, from 40000 to 40191. ASSERT stops at the first
  // wrong byte, where EXPECT could report nearly a hundred thousand of them.
  for (size_t i = sectors * kSectorSize; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "byte " << i;
}

// Splits a part list at CR LF. A list that ends in CR LF yields no empty last line, a last line
// without one is still returned, and a file that cannot be opened gives an empty vector. A lone LF
// stays inside its line, so a list written with the wrong line ends fails the comparison.
std::vector<std::string> ListLines(const std::string& kdp) {
  std::ifstream in(kdp, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(all.substr(at));
      break;
    }
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Reads a little-endian 32-bit number from the image description. A file that is missing or too
// short leaves the zeros in b, so the result is 0. The tests use offset 260 for the compression (2
// zlib, 0 stored), 268 for the number of parts and 272 for the number of blocks.
uint32_t HeaderU32(const std::string& kdi, uint64_t offset) {
  std::ifstream in(kdi, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  // The top byte is widened to unsigned first: as a promoted int, a value of 0x80 or more shifted
  // by 24 would run into the sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

// Walks the short route: welcome, destination, summary, imaging, success. Each ASSERT on the page
// guards the steps after it, which would otherwise press buttons on a page they were not written
// for.
TEST_F(DiskImageCreation, SimplePathImagesTheWholeDiskCompressed) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  files.queued.push_back(Q(dir / "whole"));  // the browse answer, without the extension

  CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0 (FAT16 test disk)"), 255);
  wizard.show();
  EXPECT_FALSE(wizard.BackButton()->isEnabled());
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSimpleDestination);
  wizard.SimpleDestinationPage()->Destination()->BrowseButton()->click();
  // Exactly one request shows that Browse opened the chooser once and that moving between pages
  // opened none.
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(files.requests[0].kind, ui::FileDialogKind::kSaveFile);
  EXPECT_EQ(files.requests[0].directory, QDir::home().filePath(QStringLiteral("Vemorant3.0.0_DiskImageFile.kdi")))
      << "the proposed name, in the home folder rather than wherever the program was started";
  // The chooser answered "whole" and the page added the ending itself.
  EXPECT_EQ(wizard.SimpleDestinationPage()->Destination()->Text(), Q(dir / "whole.kdi"));

  Next(wizard);
  // The last message box text, if there was one, is printed with a failure, as it usually tells
  // why the wizard did not move on.
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSummary) << (messages.texts.empty() ? "" : messages.texts.back().toStdString());
  ui::CImageDiskDiskInfo* summary = wizard.SummaryPage();
  EXPECT_EQ(summary->ValueText(0), QStringLiteral("Disk 0 (FAT16 test disk)"));
  // 40000 sectors of 512 bytes are 20,480,000 bytes, or 19.53 MiB; the summary cuts the fraction
  // off instead of rounding to 20.
  EXPECT_EQ(summary->ValueText(1), QStringLiteral("19  MB"));
  // Both ends are inclusive, so 40000 sectors end at 39999.
  EXPECT_EQ(summary->ValueText(2), QStringLiteral("0---39999   Sectors"));
  EXPECT_EQ(summary->ValueText(5), QStringLiteral("Normal")) << "the simple path compresses at zlib's own level";

  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSuccess) << (messages.texts.empty() ? "" : messages.texts.back().toStdString());
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_TRUE(wizard.NextButton()->isEnabled());
  EXPECT_EQ(wizard.focusWidget(), wizard.NextButton()) << "Enter closes the wizard, it does not cancel";
  // 40000 / 256 is 156.25: 156 full blocks and one holding the last 64 sectors.
  EXPECT_EQ(wizard.ImagingPage()->BlocksDone(), 157u);
  Next(wizard);
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_TRUE(wizard.OpenAfterwards());
  EXPECT_EQ(wizard.Summary().destination, Q(dir / "whole.kdi"));

  const std::string kdi = dir / "whole.kdi";
  EXPECT_EQ(HeaderU32(kdi, 260), 2u) << "zlib";
  EXPECT_EQ(HeaderU32(kdi, 268), 1u) << "one part";
  EXPECT_EQ(ListLines(dir / "whole.kdp"), std::vector<std::string>{dir / "whole.part0.kdf"});
  // Stored blocks would need at least the disk's full 20.48 MB, so a part file below 10.24 MB
  // shows that compression really took place and is not just noted in the header.
  EXPECT_LT(fs::file_size(dir / "whole.part0.kdf"), disk.bytes().size() / 2) << "the blocks are compressed";
  ExpectImageHolds(kdi, disk.bytes().data(), kDiskSectors);
}

// Walks the long route with a region typed into the sector boxes and compression off, and checks
// that the image starts at the region's first sector rather than at the disk's.
TEST_F(DiskImageCreation, AdvancedPathStoresATypedRegion) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  ScriptedMessages messages;
  ScriptedFileDialogs files;

  CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0"), 255);
  wizard.show();
  wizard.ModePage()->AdvancedBox()->setChecked(true);
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageAdvancedDestination);
  ui::CImageDiskADPathChooseDlg* page = wizard.AdvancedDestinationPage();
  // The level list follows the compression box: disabled while it is clear, enabled while it is
  // ticked.
  EXPECT_FALSE(page->LevelList()->isEnabled());
  page->CompressBox()->setChecked(true);
  EXPECT_TRUE(page->LevelList()->isEnabled());
  page->CompressBox()->setChecked(false);  // stored blocks
  // A relative name is made absolute against the working folder; an extension in capitals
  // is not the image's, so ".kdi" follows it.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  QTest::keyClicks(page->Destination()->Edit(), QStringLiteral("region.KDI"));
  Next(wizard);
  // The working folder belongs to the whole process, so it is put back before the ASSERT below
  // could leave the test. The destination was already resolved against it during Next.
  fs::current_path(before);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageRegion);
  // The page keeps the name as typed, with the ending added, while the summary carries the
  // absolute path that the run writes to.
  EXPECT_EQ(page->Destination()->Text(), QStringLiteral("region.KDI.kdi"));
  EXPECT_EQ(wizard.Summary().destination, Q(dir / "region.KDI.kdi"));

  ui::CImageDiskSetRegionDlg* region = wizard.RegionPage();
  EXPECT_EQ(region->LastSector(), kDiskSectors - 1);
  // The keys go to the line edit inside each sector box, so the digits pass through the box's own
  // parsing and range handling.
  auto* lastEdit = region->LastBox()->findChild<QLineEdit*>();
  auto* firstEdit = region->FirstBox()->findChild<QLineEdit*>();
  // The last sector is typed before the first. A last sector below the first resets the first to
  // 0, and with 1000 already entered a half-typed "3" or "300" would be such a value. selectAll
  // makes the digits replace the old number.
  lastEdit->selectAll();
  QTest::keyClicks(lastEdit, QStringLiteral("30000"));
  firstEdit->selectAll();
  QTest::keyClicks(firstEdit, QStringLiteral("1000"));
  EXPECT_EQ(region->FirstSector(), 1000u);
  EXPECT_EQ(region->LastSector(), 30000u);
  // The range bar must follow the boxes without Enter or a change of focus, since the values are
  // read straight after the last key.
  EXPECT_EQ(region->RangeBar()->FirstSector(), 1000u);
  EXPECT_EQ(region->RangeBar()->LastSector(), 30000u);

  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSummary);
  EXPECT_EQ(wizard.SummaryPage()->ValueText(2), QStringLiteral("1000---30000   Sectors"));
  EXPECT_EQ(wizard.SummaryPage()->ValueText(5), QStringLiteral("None"));
  // Back leads to the page that led here, and on again.
  wizard.BackButton()->click();
  EXPECT_EQ(wizard.CurrentPage(), ui::kPageRegion);
  // Two presses: the first returns from the region to the summary, the second starts the run and
  // comes back once it has ended.
  Next(wizard);
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSuccess);
  // Unticking the box on the last page does not undo the image; it only makes OpenAfterwards
  // answer false to the caller.
  wizard.SuccessPage()->OpenBox()->setChecked(false);
  Next(wizard);
  EXPECT_FALSE(wizard.OpenAfterwards());

  const std::string kdi = dir / "region.KDI.kdi";
  EXPECT_EQ(HeaderU32(kdi, 260), 0u) << "stored";
  // Sectors 1000 to 30000 inclusive are 29001 sectors; (29001 + 255) / 256 gives 114 blocks.
  EXPECT_EQ(HeaderU32(kdi, 272), (29001u + 255) / 256);
  // Sector 0 of the image is sector 1000 of the disk, so the expected bytes start 512,000 bytes
  // into the disk.
  ExpectImageHolds(kdi, disk.bytes().data() + 1000 * kSectorSize, 29001);
}

// A disk of 5 x 2^32 sectors (10 TiB): every number beyond 32 bits is typed, shown and
// handed on as it is. Nothing is read from it.
class HugeDisk : public IStorageDevice {
 public:
  BOOL ReadSectors(void* buffer, uint64_t, uint64_t count) override {
    std::memset(buffer, 0, count * kSectorSize);
    return TRUE;
  }
  // The braces make the 5 a 64-bit number before the shift; a plain int shifted by 32 would be
  // undefined. The result is 21474836480 sectors, so the last one is 21474836479.
  uint64_t GetSectorCount() override { return uint64_t{5} << 32; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
};

// Follows 64-bit sector numbers from the typed text through the range bar to the summary. The test
// stops on the summary page, so no run is started on the 10 TiB disk.
TEST_F(DiskImageCreation, RegionsBeyond32BitsAreTypedAndShownWhole) {
  HugeDisk huge;
  testsupport::TempDir dir;
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  CImageDiskMasterDlg wizard(&huge, QStringLiteral("Disk 1"), 255);
  wizard.SetFreeSpaceQuery([](const QString&) { return kPlenty; });
  wizard.show();
  wizard.ModePage()->AdvancedBox()->setChecked(true);
  Next(wizard);
  wizard.AdvancedDestinationPage()->Destination()->SetText(Q(dir / "huge.kdi"));
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageRegion);
  ui::CImageDiskSetRegionDlg* region = wizard.RegionPage();
  EXPECT_EQ(region->LastSector(), (uint64_t{5} << 32) - 1);
  EXPECT_EQ(region->LastBox()->findChild<QLineEdit*>()->text(), QStringLiteral("21474836479"));

  auto* firstEdit = region->FirstBox()->findChild<QLineEdit*>();
  auto* lastEdit = region->LastBox()->findChild<QLineEdit*>();
  firstEdit->selectAll();
  // 4294967296 is 2^32, which cut to 32 bits would be 0; any narrow step between the box and the
  // bar shows up as a wrong first sector.
  QTest::keyClicks(firstEdit, QStringLiteral("4294967296"));
  EXPECT_EQ(region->FirstSector(), uint64_t{1} << 32);
  EXPECT_EQ(region->RangeBar()->FirstSector(), uint64_t{1} << 32);
  // A last sector typed below the first starts the range at sector 0.
  lastEdit->selectAll();
  // 3000000000 fits in 32 unsigned bits but not in a signed int, so this also catches a signed
  // conversion. It is below the first sector, 4294967296, which triggers the reset.
  QTest::keyClicks(lastEdit, QStringLiteral("3000000000"));
  EXPECT_EQ(region->FirstSector(), 0u);
  EXPECT_EQ(region->LastSector(), 3000000000u);
  EXPECT_EQ(firstEdit->text(), QStringLiteral("0"));
  // With the first sector now 0, no half-typed last sector can fall below it; the first is typed
  // again afterwards for the same reason.
  lastEdit->selectAll();
  QTest::keyClicks(lastEdit, QStringLiteral("21474836479"));
  firstEdit->selectAll();
  QTest::keyClicks(firstEdit, QStringLiteral("4294967296"));
  EXPECT_EQ(region->RangeBar()->LastSector(), (uint64_t{5} << 32) - 1);

  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSummary);
  EXPECT_EQ(wizard.Summary().firstSector, uint64_t{1} << 32);
  EXPECT_EQ(wizard.Summary().lastSector, (uint64_t{5} << 32) - 1);
  // 5 x 2^32 sectors of 512 bytes are 10 TiB, or 10240 GB. The region starts at 2^32 and so leaves
  // 4 x 2^32 sectors, the 8192 GB of row 3.
  EXPECT_EQ(wizard.SummaryPage()->ValueText(1), QStringLiteral("10240  GB"));
  EXPECT_EQ(wizard.SummaryPage()->ValueText(2), QStringLiteral("4294967296---21474836479   Sectors"));
  EXPECT_EQ(wizard.SummaryPage()->ValueText(3), QStringLiteral("8192  GB"));
  EXPECT_TRUE(messages.texts.empty());
}

// The destination filling up mid-way: the wizard asks for another place and the image
// goes on there; its parts then lie in two folders. One part is moved away afterwards and
// found again through the opening wizard.
TEST_F(DiskImageCreation, ANewDestinationMidwayAndThePartLocatedOnOpening) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dirA, dirB, dirC;
  // Yes is the answer to the question raised when space runs short; it leads to the chooser, not
  // to the end of the run.
  ScriptedMessages messages(ui::kIdYes);
  ScriptedFileDialogs files;
  // Answers are used in the order queued: the first goes to the Browse button, the second to the
  // chooser that the wizard opens itself in the middle of the run.
  files.queued.push_back(Q(dirA / "first.kdi"));
  files.queued.push_back(Q(dirB / "second.kdi"));
  // Atomic because the worker reads `moved` through the slow disk's predicate while the run is
  // going on. Both are declared before the wizard, so the callbacks it keeps never outlive them.
  std::atomic<bool> low{false}, moved{false};
  // Slow until the new place is given: the run cannot end before the question.
  SlowDisk slow(disk.device(), [&] { return !moved; });

  CImageDiskMasterDlg wizard(&slow, QStringLiteral("Disk 0"), 255);
  wizard.SetFreeSpaceQuery([&](const QString& folder) {
    // A query about dirB's folder means that the wizard has taken the new destination; from then
    // on the disk reads at full speed.
    if (folder == Q(dirB.path().string())) moved = true;
    // The && belongs to the condition of ?: as a whole: 10 MiB is answered just for dirA and just
    // once `low` is set. dirB has 100 GiB throughout, so the question comes up once.
    return low && folder == Q(dirA.path().string()) ? kLow : kPlenty;
  });
  QObject::connect(wizard.ImagingPage()->Progress(), &QProgressBar::valueChanged, [&](int v) {
    // Space runs short after five blocks on the bar, so the first destination already holds part
    // of the image when the question is asked.
    if (v >= 5) low = true;
  });
  wizard.show();
  Next(wizard);
  wizard.SimpleDestinationPage()->Destination()->BrowseButton()->click();
  Next(wizard);
  // This press covers the whole run, including the question and the second chooser, and returns on
  // the success page.
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSuccess);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("The free space on the disk is not enough")));
  ASSERT_EQ(files.requests.size(), 2u);
  EXPECT_EQ(files.requests[1].kind, ui::FileDialogKind::kSaveFile);
  Next(wizard);

  const std::string kdi = dirA / "first.kdi";
  const std::vector<std::string> parts = ListLines(dirA / "first.kdp");
  // The part number goes on from 0 to 1 across the move while the base name changes to the new
  // one. The description and the list stay in the first folder and name the second part by its
  // full path.
  ASSERT_EQ(parts, (std::vector<std::string>{dirA / "first.part0.kdf", dirB / "second.part1.kdf"}));
  EXPECT_EQ(HeaderU32(kdi, 268), 2u);
  EXPECT_GT(HeaderU32(kdi, 276), 0u);
  EXPECT_GT(HeaderU32(kdi, 280), 0u);
  ExpectImageHolds(kdi, disk.bytes().data(), kDiskSectors);

  // The second part moves away: the reader no longer finds it.
  fs::rename(parts[1], dirC / "second.part1.kdf");
  // The description, the list and part 0 are intact, so the failure comes from the missing part
  // alone.
  EXPECT_FALSE(CImageFileDeviceWithDecompress(kdi.c_str()).CheckImageFiles());

  files.queued.push_back(Q(dirC / "second.part1.kdf"));
  COpenDiskImageMasterDlg open;
  open.show();
  Next(open);
  ASSERT_EQ(open.CurrentStep(), ui::kStepPath);
  open.PathStep()->SetText(Q(kdi));
  Next(open);
  ASSERT_EQ(open.CurrentStep(), ui::kStepErrors);
  ui::COpenDiskImageErrorManageDlg* errors = open.ErrorStep();
  ASSERT_EQ(errors->RowCount(), 2);
  // One row per part in list order: part 0 is where the list says, part 1 is not, and one invalid
  // row is enough to disable Next.
  EXPECT_TRUE(errors->RowValid(0));
  EXPECT_FALSE(errors->RowValid(1));
  EXPECT_EQ(errors->Table()->item(1, 1)->text(), QStringLiteral("INVALID"));
  EXPECT_FALSE(open.NextButton()->isEnabled());
  // Locate works on the selected row, so the row is chosen first.
  errors->SelectRow(1);
  errors->LocateButton()->click();
  EXPECT_TRUE(errors->RowValid(1));
  EXPECT_TRUE(open.NextButton()->isEnabled());
  // Leaving the error step is what writes the corrected paths to the part list, checked below by
  // reading the file again.
  Next(open);
  ASSERT_EQ(open.CurrentStep(), ui::kStepSuccess);
  Next(open);
  EXPECT_TRUE(open.Succeeded());
  EXPECT_EQ(open.ImagePath(), Q(kdi));
  EXPECT_EQ(ListLines(dirA / "first.kdp"),
            (std::vector<std::string>{dirA / "first.part0.kdf", dirC / "second.part1.kdf"}));
  ExpectImageHolds(kdi, disk.bytes().data(), kDiskSectors);
}

TEST_F(DiskImageCreation, CancelMidwayAnswersAtTheNextBlock) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  // Ok to the cancel question means that the run is to be given up.
  ScriptedMessages messages(ui::kIdOk);
  ScriptedFileDialogs files;
  std::atomic<bool> cancelled{false};
  SlowDisk slow(disk.device(), [&] { return !cancelled; });

  CImageDiskMasterDlg wizard(&slow, QStringLiteral("Disk 0"), 255);
  wizard.SetFreeSpaceQuery([](const QString&) { return kPlenty; });
  uint64_t blocksAtCancel = 0;
  bool pressed = false;
  QObject::connect(wizard.ImagingPage()->Progress(), &QProgressBar::valueChanged, [&](int v) {
    // valueChanged fires again for later blocks; the flag keeps Cancel from being pressed more
    // than once. Three blocks are finished by then, so there is something in the image to check
    // afterwards.
    if (v < 3 || pressed) return;
    pressed = true;
    // Pressed from the event loop the imaging keeps pumping: the window answers.
    QTimer::singleShot(0, &wizard, [&] {
      // The count is taken before the click, because the click does not return until the question
      // has been answered and the writer may finish a block in the meantime.
      blocksAtCancel = wizard.ImagingPage()->BlocksDone();
      EXPECT_FALSE(wizard.NextButton()->isEnabled());
      EXPECT_FALSE(wizard.BackButton()->isEnabled());
      wizard.CancelButton()->click();
      // Set after the click, so the disk stays slow while the question is handled and the run
      // cannot reach block 157 before the cancel takes hold.
      cancelled = true;
    });
  });
  wizard.show();
  Next(wizard);
  wizard.SimpleDestinationPage()->Destination()->SetText(Q(dir / "cancelled.kdi"));
  Next(wizard);
  Next(wizard);
  // Were the bar never to reach 3, the run would end normally and the checks below would say
  // nothing about cancelling.
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral("Cancel Disk Image?"));
  // The question holds the writer before its next block: at most the block being
  // written when Cancel was pressed, and one begun before the question came up, follow.
  EXPECT_LE(wizard.ImagingPage()->BlocksDone(), blocksAtCancel + 2);
  EXPECT_LT(wizard.ImagingPage()->BlocksDone(), 157u);
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_FALSE(wizard.OpenAfterwards());
  EXPECT_FALSE(slow.readOnInterfaceThread) << "the disk is read on the engine's worker";
  // The image of the blocks written is finished, and holds what they held.
  const std::string kdi = dir / "cancelled.kdi";
  const uint32_t blocks = HeaderU32(kdi, 272);
  // The header must count the blocks the page saw finished, so that a reader neither stops early
  // nor looks for a block that was not written.
  EXPECT_EQ(blocks, wizard.ImagingPage()->BlocksDone());
  // The cancelled run holds full blocks, so blocks * 256 is already a whole number of blocks and
  // the image has no zero tail to check.
  ExpectImageHolds(kdi, disk.bytes().data(), uint64_t{blocks} * 256);
}

TEST_F(DiskImageCreation, TheDestinationIsProbedWithoutTouchingAnyFile) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  const std::string existing = dir / "keep.kdi";
  { std::ofstream(existing, std::ios::binary) << std::string(2000, 'K'); }
  ScriptedMessages messages(ui::kIdCancel);
  ScriptedFileDialogs files;

  struct Case {
    std::string typed;
    bool accepted;
  } cases[] = {
      {existing, true},                       // an image already there is not opened by the probe
      {dir / "missing/folder/x.kdi", false},  // no such folder
      {"", false},
      {dir / std::string(300, 'n'), false},  // longer than a part list line can be
  };
  // Each case gets a fresh wizard on the destination page, so neither the page nor the text left
  // by one case can affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0"), 255);
    Next(wizard);
    wizard.SimpleDestinationPage()->Destination()->SetText(Q(c.typed));
    // Cleared just before the press, so the count of 1 below belongs to this case's path.
    messages.texts.clear();
    Next(wizard);
    if (c.accepted) {
      EXPECT_EQ(wizard.CurrentPage(), ui::kPageSummary);
      EXPECT_TRUE(messages.texts.empty());
    } else {
      EXPECT_EQ(wizard.CurrentPage(), ui::kPageSimpleDestination);
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], QStringLiteral("Please check the path you are trying to save to and try again."));
    }
  }
  std::ifstream in(existing, std::ios::binary);
  // Length and content are both compared: a probe that truncated the file, or opened it for
  // appending and wrote to it, would show here.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(2000, 'K'));
  size_t entries = 0;
  // The comparison yields 0 or 1, so this counts entries other than the file put there by the
  // test.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "keep.kdi";
  EXPECT_EQ(entries, 0u) << "the probe leaves nothing behind";
}

TEST_F(DiskImageCreation, TooLittleSpaceAtTheStartWritesNothing) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0"), 255);
  // The answer is 10 MiB from the first query on. Unlike space running short mid-run, this brings
  // no question about another destination: the wizard reports it and closes.
  wizard.SetFreeSpaceQuery([](const QString&) { return kLow; });
  wizard.show();
  Next(wizard);
  wizard.SimpleDestinationPage()->Destination()->SetText(Q(dir / "small.kdi"));
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSummary);
  Next(wizard);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral(" Free space is not enough, the progress must be cancelled."));
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
  // Not even an empty description or list may be left, since the check comes before any file is
  // created.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(DiskImageCreation, AnEmptyDriveIsRefusedBeforeAnyPage) {
  testsupport::TempDir dir;
  const std::string empty = dir / "empty.img";
  { std::ofstream create(empty); }
  testsupport::ScopedEnv env("VEMORANT_DISKS", empty);
  CDiskDevice drive(0);
  ASSERT_EQ(drive.GetSectorCount(), 0u);
  ScriptedMessages messages;
  // A refusal must come before the modal loop starts; nothing here would press a button in an open
  // wizard, and the call would not return.
  EXPECT_FALSE(ui::CreateDiskImageWithWizard(nullptr, &drive, QStringLiteral("Floppy A:")).has_value());
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("no sectors")));

  // The wizard itself, made over such a drive, stays on its first page.
  CImageDiskMasterDlg wizard(&drive, QStringLiteral("Floppy A:"), 255);
  EXPECT_FALSE(wizard.RegionPage()->RangeBar()->HasSectors());
  Next(wizard);
  EXPECT_EQ(wizard.CurrentPage(), ui::kPageWelcome);
  // The count covers the whole test: one message from the entry point above, and a second from
  // pressing Next here.
  EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(DiskImageCreation, AWriterThatFailsLeavesTheImagingPageWithCancel) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  // The folder has to exist while the destination page probes it; it is removed once the summary
  // page is reached, so the failure falls to the writer and not to the probe.
  fs::create_directory(dir / "gone");
  ScriptedMessages messages(ui::kIdOk);
  ScriptedFileDialogs files;
  CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0"), 255);
  wizard.SetFreeSpaceQuery([](const QString&) { return kPlenty; });
  wizard.show();
  Next(wizard);
  wizard.SimpleDestinationPage()->Destination()->SetText(Q(dir / "gone/image.kdi"));
  Next(wizard);
  ASSERT_EQ(wizard.CurrentPage(), ui::kPageSummary);
  fs::remove(dir / "gone");  // the folder goes away before the run
  Next(wizard);
  EXPECT_EQ(wizard.CurrentPage(), ui::kPageImaging);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral("Fail!"));
  EXPECT_FALSE(wizard.NextButton()->isEnabled());
  EXPECT_TRUE(wizard.CancelButton()->isEnabled());
  // Even after a failed run Cancel asks its question; the scripted Ok confirms it and the wizard
  // ends as rejected.
  wizard.CancelButton()->click();
  EXPECT_EQ(messages.texts.back(), QStringLiteral("Cancel Disk Image?"));
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
}

// The cancel question asks "cancel?": its answers must say which way they go, in both
// languages (a German "Abbrechen" under it would mean "do not cancel").
TEST_F(DiskImageCreation, TheCancelQuestionsAnswersSayWhichWayTheyGo) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    const QString yes = ui::LoadString(ui::kTemplateText + 2220), no = ui::LoadString(ui::kTemplateText + 2221);
    // English is compared word for word. For German it is enough that the two texts differ from
    // the plain button texts, so the translation can be reworded without touching the test.
    if (language == ui::kEnglish) {
      EXPECT_EQ(yes, "OK");
      EXPECT_EQ(no, "Cancel");
    } else {
      EXPECT_NE(no, ui::LoadString(ui::kTemplateText + 1001)) << "not the plain Cancel";
      EXPECT_NE(yes, ui::LoadString(ui::kTemplateText + 1000));
    }
    CImageDiskMasterDlg create(disk.device(), QStringLiteral("Disk 0"), 255);
    COpenDiskImageMasterDlg open;
    // The casts to the common base let one loop body drive both wizards, as show, reject and
    // isVisible are all it needs.
    for (QDialog* wizard : {static_cast<QDialog*>(&create), static_cast<QDialog*>(&open)}) {
      wizard->show();
      // The real box, as the user sees it: "keep going" leaves the wizard open.
      QString shownYes, shownNo;
      // The timer is armed before reject(), because reject() sits in the question's own event loop
      // until it is answered; the lambda runs inside that loop and may use the local strings by
      // reference.
      QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return ADD_FAILURE() << "no question";
        shownYes = box->button(QMessageBox::Ok)->text();
        shownNo = box->button(QMessageBox::Cancel)->text();
        SaveScreenshot(box, wizard == &create ? QStringLiteral("disk_image_cancel_question")
                                              : QStringLiteral("open_image_cancel_question"));
        box->button(QMessageBox::Cancel)->click();
      });
      // An empty handler makes the question appear as a real QMessageBox. The previous handler is
      // kept and put back as soon as the box has closed.
      const ui::MessageHandler scripted = ui::SetMessageHandler({});
      wizard->reject();
      ui::SetMessageHandler(scripted);
      EXPECT_EQ(shownYes, yes);
      EXPECT_EQ(shownNo, no);
      EXPECT_TRUE(wizard->isVisible()) << "the answer that keeps going keeps the wizard";
      // The second round goes through the script, which records the button texts asked for: the
      // real box and the request must agree. Its Ok confirms the cancel and closes the wizard.
      ScriptedMessages messages(ui::kIdOk);
      wizard->reject();
      ASSERT_EQ(messages.requests.size(), 1u);
      EXPECT_EQ(messages.requests[0].okText, yes);
      EXPECT_EQ(messages.requests[0].cancelText, no);
      EXPECT_FALSE(wizard->isVisible());
    }
  }
  ui::SetLanguage(ui::kEnglish);
}

// Runs `steps` on the modal dialog of type D once its own event loop runs.
template <typename D>
void WhenModal(std::function<void(D&)> steps) {
  // The timer is started before the modal call and fires once that call spins its event loop.
  // `steps` is copied into the lambda because WhenModal has returned by then; what the steps
  // themselves capture must live until the modal call ends.
  QTimer::singleShot(0, [steps] {
    if (auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget())) return steps(*dialog);
    ADD_FAILURE() << "no modal wizard";
    // When the expected wizard is not there, the visible dialogs are closed, as an open modal one
    // would keep the test waiting for ever instead of failing.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->done(QDialog::Rejected);
  });
}

// What the device pages call from their menus: the wizards run modally and hand back the
// image, opened.
TEST_F(DiskImageEntryPoints, CreateAndOpenHandBackTheImage) {
  FatDisk disk;
  ASSERT_TRUE(disk.ok());
  testsupport::TempDir dir;
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  const std::string kdi = dir / "menu.kdi";

  // Four presses: welcome to destination, destination to summary, the run itself, and the closing
  // of the success page.
  WhenModal<CImageDiskMasterDlg>([&](CImageDiskMasterDlg& w) {
    Next(w);
    w.SimpleDestinationPage()->Destination()->SetText(Q(kdi));
    Next(w);
    Next(w);
    Next(w);
  });
  std::optional<ui::CreatedDiskImage> created = ui::CreateDiskImageWithWizard(nullptr, disk.device(), QStringLiteral("Disk 0"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->path, Q(kdi));
  EXPECT_EQ(created->firstSector, 0u);
  EXPECT_EQ(created->lastSector, kDiskSectors - 1);
  ASSERT_NE(created->device, nullptr);
  // The opened image reports whole blocks, 40192 sectors, although the region handed back ends at
  // 39999; callers who need the exact length take it from the region.
  EXPECT_EQ(created->device->GetSectorCount(), 157u * 256);
  std::vector<uint8_t> first(64 * kSectorSize);
  ASSERT_TRUE(created->device->ReadSectors(first.data(), 0, 64));
  EXPECT_EQ(std::memcmp(first.data(), disk.bytes().data(), first.size()), 0);

  // Three presses are enough here, because an image with its parts in place skips the error step.
  WhenModal<COpenDiskImageMasterDlg>([&](COpenDiskImageMasterDlg& w) {
    Next(w);
    w.PathStep()->SetText(Q(kdi));
    Next(w);
    Next(w);
  });
  std::optional<ui::OpenedDiskImage> opened = ui::OpenDiskImageWithWizard(nullptr);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->path, Q(kdi));
  ASSERT_NE(opened->device, nullptr);
  std::vector<uint8_t> again(64 * kSectorSize);
  ASSERT_TRUE(opened->device->ReadSectors(again.data(), 0, 64));
  EXPECT_EQ(again, first);

  // Cancelled, neither hands anything back.
  messages.answer = ui::kIdOk;
  WhenModal<COpenDiskImageMasterDlg>([](COpenDiskImageMasterDlg& w) { w.CancelButton()->click(); });
  EXPECT_FALSE(ui::OpenDiskImageWithWizard(nullptr).has_value());
  WhenModal<CImageDiskMasterDlg>([](CImageDiskMasterDlg& w) { w.CancelButton()->click(); });
  EXPECT_FALSE(ui::CreateDiskImageWithWizard(nullptr, disk.device(), QStringLiteral("Disk 0")).has_value());
  EXPECT_EQ(messages.texts.size(), 2u);
}

// An image written straight by the writer, in parts of 1 MiB, for the opening wizard.
class SplitImage {
 public:
  // 5000 sectors make 20 blocks, the last one partly filled: enough for three parts, so a test can
  // lose the first, the middle or the last one.
  SplitImage() : source_(testsupport::MemoryDevice::Stamped(5000)) {
    CCompressController writer;
    writer.SetSource(&source_, "stamped", 0, 5000, 255);
    // Compression 0 stores the blocks, which keeps the part sizes predictable: a block is 128 KiB,
    // and 0x800 sectors are 1 MiB. A part takes 7 blocks, not 8, hence 7 + 7 + 6.
    writer.SetCompression(0, -1, 0x800);
    writer.SetDestination(kdi.c_str(), static_cast<int>(kdi.size()));
    // Run before GetPartCount: the number of parts is known only after writing. A wrong count
    // leaves `ok` false, and the tests stop there rather than index `parts` beyond its end.
    ok = writer.Run(nullptr) == TRUE && writer.GetPartCount() == 3;  // 7, 7 and 6 blocks
    parts = ListLines(kdp);
  }
  // Reads through the part list, so the files must be where the list says or beside the
  // description; tests that move them put them back or have the wizard correct the list first.
  void Expect() { ExpectImageHolds(kdi, source_.Bytes().data(), 5000); }

  // `dir` comes before the two paths because members are initialised in this order and both paths
  // are built from it. `elsewhere` is an empty folder for files the tests move away.
  testsupport::TempDir dir, elsewhere;
  std::string kdi = dir / "split.kdi";
  std::string kdp = dir / "split.kdp";
  std::vector<std::string> parts;
  bool ok = false;

 private:
  testsupport::MemoryDevice source_;
};

// Goes to the path step, enters `path` and presses Next.
void CheckPath(COpenDiskImageMasterDlg& open, const std::string& path) {
  Next(open);
  open.PathStep()->SetText(Q(path));
  Next(open);
}

// Counts the queued calls the interface thread runs.
class MetaCallCounter : public QObject {
 public:
  // Installed on the application object, the filter sees events for any object of the interface
  // thread, whichever widget a queued call is meant for.
  MetaCallCounter() { qApp->installEventFilter(this); }
  ~MetaCallCounter() override { qApp->removeEventFilter(this); }
  int calls = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++calls;
    // False passes the event on, so the counted calls still run and the bar is updated.
    return false;
  }
};

TEST(DiskImageRunPage, TheWritersBlocksReachTheBarAsOneCallNotOneEach) {
  ui::CImageDiskRunDlg page(nullptr);
  // Events left from building the page are handled before the counter exists, so they are not
  // counted.
  QCoreApplication::processEvents();
  MetaCallCounter counter;
  std::thread writer([&] {
    page.SetRange(0, 20000);
    for (uint64_t block = 0; block < 20000; ++block) page.OnBlockDone(block);
  });
  // The join comes before processEvents: the interface thread handles nothing during the burst,
  // which is the worst case for a queue that grows by one call per block.
  writer.join();
  QCoreApplication::processEvents();
  // The limit of 2 leaves room for a call about the range beside the one for the blocks.
  EXPECT_LE(counter.calls, 2) << "20000 blocks written in a burst";
  EXPECT_EQ(page.Progress()->maximum(), 20000);
  // Blocks are numbered from 0 and the bar shows how many are done, so block 19999 has to bring it
  // to 20000. Merging the calls must not drop this last one.
  EXPECT_EQ(page.Progress()->value(), 20000) << "the last block is on the bar";
}

TEST(DiskImageOpening, AnImageWithEveryPartGoesStraightToTheEndWritingNothing) {
  SplitImage image;
  ASSERT_TRUE(image.ok);
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  // Taken before the wizard is made; the same time afterwards shows that an image without faults
  // does not have its list written again.
  const auto written = fs::last_write_time(image.kdp);

  // The path comes through the chooser.
  files.queued.push_back(Q(image.kdi));
  COpenDiskImageMasterDlg open;
  Next(open);
  open.PathStep()->BrowseButton()->click();
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(files.requests[0].kind, ui::FileDialogKind::kOpenFile);
  EXPECT_EQ(open.PathStep()->Text(), Q(image.kdi));
  Next(open);
  EXPECT_EQ(open.CurrentStep(), ui::kStepSuccess);
  EXPECT_FALSE(open.BackButton()->isEnabled());
  Next(open);
  EXPECT_TRUE(open.Succeeded());
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(fs::last_write_time(image.kdp), written);

  // The whole image moved to another folder: its parts are found beside the description,
  // as the reader finds them.
  const fs::path moved = image.elsewhere.path() / "moved";
  // The list still names the old folder in each line, so the parts can be found only by looking
  // beside the description.
  fs::rename(image.dir.path(), moved);
  COpenDiskImageMasterDlg again;
  CheckPath(again, (moved / "split.kdi").string());
  EXPECT_EQ(again.CurrentStep(), ui::kStepSuccess);
  // The folder goes back to its old name so that image.Expect() can use the stored path and the
  // temporary folder is where its owner expects it.
  fs::rename(moved, image.dir.path());
  image.Expect();
}

TEST(DiskImageOpening, FaultsOfTheFilesKeepThePathStep) {
  struct Case {
    const char* name;
    std::function<std::string(SplitImage&)> spoil;  // the path to enter
    const char* message;
  } cases[] = {
      {"no such file", [](SplitImage& i) { return i.dir / "none.kdi"; }, "Can't open or it is not an Image File, please check the file!"},
      {"extension in capitals",
       [](SplitImage& i) {
         // The copy is a valid image in all but its name, so the refusal is about the ending: it
         // is compared with case, as in the creation wizard, where "region.KDI" gets ".kdi" added.
         fs::copy_file(i.kdi, i.dir / "caps.KDI");
         return i.dir / "caps.KDI";
       },
       "Can't open or it is not an Image File, please check the file!"},
      {"not an image",
       [](SplitImage& i) {
         std::ofstream(i.kdi, std::ios::binary) << std::string(512, '\xFF');
         return i.kdi;
       },
       "Can't open or it is not an Image File, please check the file!"},
      {"no part list",
       [](SplitImage& i) {
         fs::remove(i.kdp);
         return i.kdi;
       },
       "Have not found kdp file, please check the path!"},
      {"a relative line",
       [](SplitImage& i) {
         std::ofstream out(i.kdp, std::ios::binary);
         // Parts 0 and 2 keep their correct lines, so the relative line for part 1 is the single
         // fault.
         out << i.parts[0] << "\r\nsplit.part1.kdf\r\n";
         for (size_t p = 2; p < i.parts.size(); ++p) out << i.parts[p] << "\r\n";
         return i.kdi;
       },
       "File error! please check the it!"},
      {"a line longer than the reader takes",
       [](SplitImage& i) {
         std::ofstream out(i.kdp, std::ios::binary);
         // The line is absolute, 301 characters long, so it is not refused for being relative.
         out << "/" << std::string(300, 'a') << "\r\n";
         return i.kdi;
       },
       "File error! please check the it!"},
      {"fewer lines than parts",
       [](SplitImage& i) {
         std::ofstream out(i.kdp, std::ios::binary);
         // One correct line against the three parts named in the header.
         out << i.parts[0] << "\r\n";
         return i.kdi;
       },
       "File error! please check the it!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its files on disk, so each starts from an image written anew.
    SplitImage image;
    ASSERT_TRUE(image.ok);
    ScriptedMessages messages;
    COpenDiskImageMasterDlg open;
    CheckPath(open, c.spoil(image));
    EXPECT_EQ(open.CurrentStep(), ui::kStepPath);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QString::fromUtf8(c.message));
    // Next stays enabled after a refusal, so the user can correct the path and press it again.
    EXPECT_TRUE(open.NextButton()->isEnabled());
  }
}

TEST(DiskImageOpening, RemoveThenAddCannotPutAPartInAnotherPlace) {
  SplitImage image;
  ASSERT_TRUE(image.ok);
  const std::string away = image.elsewhere / "split.part1.kdf";
  fs::rename(image.parts[1], away);
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  COpenDiskImageMasterDlg open;
  open.show();
  CheckPath(open, image.kdi);
  ASSERT_EQ(open.CurrentStep(), ui::kStepErrors);
  ui::COpenDiskImageErrorManageDlg* errors = open.ErrorStep();
  const int parts = static_cast<int>(image.parts.size());
  ASSERT_EQ(errors->RowCount(), parts);
  EXPECT_FALSE(errors->RowValid(1));
  EXPECT_FALSE(errors->RemoveButton()->isEnabled());

  // Remove the missing part's row, then add the file of part 2 in its place.
  errors->SelectRow(1);
  // After the removal rows 0 and 1 hold parts 0 and 2. Add takes the file numbered like the row
  // count, now 2, so part 2's file is accepted a second time and the rows read 0, 2, 2.
  errors->RemoveButton()->click();
  EXPECT_EQ(errors->RowCount(), parts - 1);
  files.queued.push_back(Q(image.parts[2]));
  errors->AddButton()->click();
  ASSERT_EQ(errors->RowCount(), parts) << "part 2's file is the one listed at the row count";
  for (int r = 0; r < parts; ++r) EXPECT_TRUE(errors->RowValid(r)) << r;
  // A row is valid when its file opens; the whole is valid only when each row also holds the part
  // of its own number. Without the second check the image would be read with part 2 in part 1's
  // place.
  EXPECT_FALSE(errors->AllPartsValid()) << "rows 1 and 2 both hold part 2";
  EXPECT_FALSE(open.NextButton()->isEnabled());
  // The button is disabled, so the click must change nothing.
  Next(open);
  EXPECT_EQ(open.CurrentStep(), ui::kStepErrors);

  // A file of another part's name is ignored; one of the right name that does not open
  // is refused with a message.
  errors->SelectRow(1);
  files.queued.push_back(Q(image.parts[0]));
  errors->LocateButton()->click();
  // The row keeps its former path, and no message appears: a file with the wrong name is passed
  // over in silence.
  EXPECT_EQ(errors->RowPath(1), Q(image.parts[2]));
  EXPECT_TRUE(messages.texts.empty());
  fs::create_directory(image.elsewhere / "dir");
  // A folder with exactly the name expected for part 1 passes the check of the name and then fails
  // to open as a file.
  fs::create_directory(image.elsewhere / "dir/split.part1.kdf");
  files.queued.push_back(Q(image.elsewhere / "dir/split.part1.kdf"));
  errors->LocateButton()->click();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral("This is an INVALID file, please check it!"));

  files.queued.push_back(Q(away));
  errors->LocateButton()->click();
  EXPECT_EQ(files.requests.back().kind, ui::FileDialogKind::kOpenFile);
  EXPECT_EQ(files.requests.back().directory, Q(image.dir.path().string())) << "the chooser starts beside the image";
  EXPECT_EQ(files.requests.back().filter, QStringLiteral("VMR5.6.1 DISKIMAGE FILE(*.kdf)"));
  EXPECT_TRUE(errors->AllPartsValid());
  EXPECT_TRUE(open.NextButton()->isEnabled());
  Next(open);
  ASSERT_EQ(open.CurrentStep(), ui::kStepSuccess);
  std::vector<std::string> expected = image.parts;
  // The corrected list has part 1's new place in the middle and the other two lines unchanged.
  expected[1] = away;
  EXPECT_EQ(ListLines(image.kdp), expected);
  size_t files_left = 0;
  for (const auto& e : fs::directory_iterator(image.dir.path())) files_left += e.is_regular_file();
  EXPECT_EQ(files_left, 4u) << "description, list, parts 0 and 2: the new list left no file beside it";
  image.Expect();
}

// A description named by a relative path, its parts beside it but listed where they no
// longer are, one of them moved away: every line written back is a full path.
TEST(DiskImageOpening, ARelativePathStillWritesFullPaths) {
  SplitImage image;
  ASSERT_TRUE(image.ok);
  const fs::path moved = image.elsewhere.path() / "moved";
  // The parts move together with the description while the list keeps the old folder, and part 2
  // then goes one folder further up, so parts 0 and 1 are found beside the description and part 2
  // is not.
  fs::rename(image.dir.path(), moved);
  fs::rename(moved / "split.part2.kdf", image.elsewhere / "split.part2.kdf");
  ScriptedMessages messages;
  ScriptedFileDialogs files;
  files.queued.push_back(Q(image.elsewhere / "split.part2.kdf"));
  const fs::path before = fs::current_path();
  fs::current_path(image.elsewhere.path());
  COpenDiskImageMasterDlg open;
  CheckPath(open, "moved/split.kdi");
  // The working folder is restored while the wizard is still open, so the list written later
  // depends on the path having been made absolute when it was entered.
  fs::current_path(before);
  ASSERT_EQ(open.CurrentStep(), ui::kStepErrors);
  EXPECT_TRUE(open.ErrorStep()->RowValid(0));
  EXPECT_EQ(open.ErrorStep()->RowPath(0), Q((moved / "split.part0.kdf").string()));
  open.ErrorStep()->SelectRow(2);
  open.ErrorStep()->LocateButton()->click();
  Next(open);
  ASSERT_EQ(open.CurrentStep(), ui::kStepSuccess) << (messages.texts.empty() ? "" : messages.texts[0].toStdString());
  EXPECT_EQ(open.ImagePath(), Q((moved / "split.kdi").string()));
  EXPECT_EQ(ListLines((moved / "split.kdp").string()),
            (std::vector<std::string>{(moved / "split.part0.kdf").string(), (moved / "split.part1.kdf").string(),
                                      image.elsewhere / "split.part2.kdf"}));
  // The moves are undone in reverse order: part 2 first, then the folder under its original name.
  fs::rename(image.elsewhere / "split.part2.kdf", moved / "split.part2.kdf");
  fs::rename(moved, image.dir.path());
}

TEST(DiskImageOpening, BackClearsTheRowsAndCancelAsks) {
  SplitImage image;
  ASSERT_TRUE(image.ok);
  fs::rename(image.parts[0], image.elsewhere / "split.part0.kdf");
  // The first answer refuses the cancel, so the wizard has to stay open; it is changed to Ok
  // further down.
  ScriptedMessages messages(ui::kIdCancel);
  COpenDiskImageMasterDlg open;
  open.show();
  CheckPath(open, image.kdi);
  ASSERT_EQ(open.CurrentStep(), ui::kStepErrors);
  open.BackButton()->click();
  EXPECT_EQ(open.CurrentStep(), ui::kStepPath);
  // Going back empties the table, so a second check of the path starts from no rows instead of
  // adding to the old ones.
  EXPECT_EQ(open.ErrorStep()->RowCount(), 0);
  EXPECT_TRUE(open.NextButton()->isEnabled());
  open.CancelButton()->click();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], QStringLiteral("Cancel Wizard ?"));
  EXPECT_TRUE(open.isVisible()) << "Cancel answered: the wizard goes on";
  messages.answer = ui::kIdOk;
  open.CancelButton()->click();
  EXPECT_FALSE(open.isVisible());
  EXPECT_FALSE(open.Succeeded());
  // Neither Back nor Cancel may leave a trace in the part list.
  EXPECT_EQ(ListLines(image.kdp), image.parts) << "nothing was written";
}

TEST(DiskImageOpening, PartLinesAreAbsolutePathsOfEitherKind) {
  struct Case {
    const char* line;
    bool absolute;
  } cases[] = {
      {"/img/disk.part0.kdf", true}, {"C:\\img\\disk.part0.kdf", true}, {"d:/img/disk.part0.kdf", true},
      {"disk.part0.kdf", false},     {"img\\disk.part0.kdf", false},    {"C:disk.part0.kdf", false},
      {"", false},                   {"1:\\x", false},
  };
  // Both slash kinds count, after a leading slash or a drive letter with colon. "C:disk.part0.kdf"
  // is relative to that drive's current folder and "1:" is no drive letter, so both are refused.
  for (const Case& c : cases) EXPECT_EQ(ui::IsAbsolutePartLine(c.line), c.absolute) << c.line;
  EXPECT_EQ(ui::FileNameOfPath(QStringLiteral("C:\\img/sub\\disk.part3.kdf")), QStringLiteral("disk.part3.kdf"));
  // Without a separator the result is empty, not the whole text, so a bare name is not taken for a
  // path with a file name.
  EXPECT_EQ(ui::FileNameOfPath(QStringLiteral("nothing")), QString());
}

// Every page of both wizards, and the imaging in progress, in both languages.
TEST_F(DiskImageScreenshots, EveryPageInEnglishAndGerman) {
  struct EnglishAgain {
    // The destructor restores English however the test is left, including through a failed ASSERT
    // in the German round; later tests compare English texts.
    ~EnglishAgain() { ui::SetLanguage(ui::kEnglish); }
  } englishAgain;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    FatDisk disk;
    ASSERT_TRUE(disk.ok());
    testsupport::TempDir dir;
    ScriptedMessages messages(ui::kIdYes);
    ScriptedFileDialogs files;

    {
      // The inner scope closes this wizard before the advanced one opens. It is taken as far as
      // its destination page and images nothing.
      CImageDiskMasterDlg simple(disk.device(), QStringLiteral("Disk 0 (FAT16, 19.53 MB)"), 255);
      simple.show();
      Next(simple);
      simple.SimpleDestinationPage()->Destination()->SetText(Q(dir / "simple.kdi"));
      EXPECT_TRUE(SaveScreenshot(&simple, QStringLiteral("disk_image_create_2_destination")));
    }

    CImageDiskMasterDlg wizard(disk.device(), QStringLiteral("Disk 0 (FAT16, 19.53 MB)"), 255);
    wizard.show();
    EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_0_welcome")));
    wizard.ModePage()->AdvancedBox()->setChecked(true);
    Next(wizard);
    ui::CImageDiskADPathChooseDlg* destination = wizard.AdvancedDestinationPage();
    destination->CompressBox()->setChecked(true);
    destination->LevelList()->setCurrentIndex(2);
    destination->SplitBox()->setChecked(true);
    destination->PartSizeList()->setCurrentIndex(3);
    destination->Destination()->SetText(Q(dir / "advanced.kdi"));
    EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_3_advanced_destination")));
    Next(wizard);
    ASSERT_EQ(wizard.CurrentPage(), ui::kPageRegion);
    auto* firstEdit = wizard.RegionPage()->FirstBox()->findChild<QLineEdit*>();
    auto* lastEdit = wizard.RegionPage()->LastBox()->findChild<QLineEdit*>();
    // Last before first again, so that no half-typed last sector can fall below the first.
    lastEdit->selectAll();
    QTest::keyClicks(lastEdit, QStringLiteral("30000"));
    firstEdit->selectAll();
    QTest::keyClicks(firstEdit, QStringLiteral("8000"));
    EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_4_region")));
    Next(wizard);
    EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_1_summary")));
    bool shot = false;
    QObject::connect(wizard.ImagingPage()->Progress(), &QProgressBar::valueChanged, [&](int v) {
      // Sectors 8000 to 30000 are 22001 sectors, or 86 blocks, so a bar value of 40 lies near the
      // middle of the run.
      if (v < 40 || shot) return;
      // Set before the picture is taken, so a further change of the bar during it cannot start a
      // second one.
      shot = true;
      EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_5_imaging")));
    });
    Next(wizard);
    // Shows that the bar really passed 40 during the run, so the imaging picture was taken in this
    // round.
    EXPECT_TRUE(shot);
    ASSERT_EQ(wizard.CurrentPage(), ui::kPageSuccess);
    EXPECT_TRUE(SaveScreenshot(&wizard, QStringLiteral("disk_image_create_6_success")));

    // Opening the image with its only part moved away.
    const std::string kdi = dir / "advanced.kdi";
    const std::string part = dir / "advanced.part0.kdf";
    testsupport::TempDir away;
    // With its single part gone the image must stop at the error step, which a complete image
    // would skip.
    fs::rename(part, away / "advanced.part0.kdf");
    COpenDiskImageMasterDlg open;
    open.show();
    EXPECT_TRUE(SaveScreenshot(&open, QStringLiteral("disk_image_open_0_welcome")));
    Next(open);
    open.PathStep()->SetText(Q(kdi));
    EXPECT_TRUE(SaveScreenshot(&open, QStringLiteral("disk_image_open_1_path")));
    Next(open);
    ASSERT_EQ(open.CurrentStep(), ui::kStepErrors);
    open.ErrorStep()->SelectRow(0);
    EXPECT_TRUE(SaveScreenshot(&open, QStringLiteral("disk_image_open_2_parts")));
    files.queued.push_back(Q(away / "advanced.part0.kdf"));
    open.ErrorStep()->LocateButton()->click();
    Next(open);
    ASSERT_EQ(open.CurrentStep(), ui::kStepSuccess);
    EXPECT_TRUE(SaveScreenshot(&open, QStringLiteral("disk_image_open_3_success")));
    // Checked at the end of each language's round: none of the steps above, including the locating
    // of the part, may have raised a message box.
    EXPECT_TRUE(messages.texts.empty());
  }
}

}  // namespace
