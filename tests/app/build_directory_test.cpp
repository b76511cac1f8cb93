// The directory-building progress dialog and its runners, headless, over real volumes made by
// mkfs.fat, mkntfs and mke2fs, and over a device that holds its reads at a gate.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/progress/build_directory.h"
#include "devices/image_file_device.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "partitions/device_collection.h"
#include "platform/home.h"
#include "platform/pump.h"
#include "support/gated_device.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/progress_run.h"
#include "ui/base/strings.h"

namespace {

using app::CBuildDirectoryDlg;
using testsupport::ScriptedMessages;

// Counts the progress dialogs that were shown.
class DialogWatcher : public QObject {
 public:
  // A filter on qApp sees the events of objects throughout the application, so a dialog that a
  // runner creates and destroys by itself is counted without a pointer to it.
  DialogWatcher() { qApp->installEventFilter(this); }
  ~DialogWatcher() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Show events are counted, not dialogs: one dialog hidden and shown again would count twice,
    // so an expected count of 1 also rules out flicker.
    if (event->type() == QEvent::Show && dynamic_cast<CBuildDirectoryDlg*>(object) != nullptr) ++shown;
    // False passes the event on to its receiver; true would swallow it and change the behaviour
    // being watched.
    return false;
  }
};

// Finds the dialog by type among the visible top-level widgets, since the runners keep it to
// themselves. Null means none is on screen. It touches widgets, so it must be called on the
// interface thread.
CBuildDirectoryDlg* ShownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<CBuildDirectoryDlg*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

// Searches depth first and compares whole names, case included; the root's own name counts too. A
// null tree gives false, so a failed build shows up as a failed expectation and not as a crash.
bool TreeHasName(CFileNode* node, const std::string& name) {
  if (node == nullptr) return false;
  if (IFileProperties* p = node->GetProperties(); p != nullptr && p->GetName() != nullptr && name == p->GetName())
    return true;
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (TreeHasName(c, name)) return true;
  return false;
}

// Appends the names in the order TreeHasName visits them, each followed by a space, so that a
// failure can show what the tree held instead.
void DumpNames(CFileNode* node, std::string* out) {
  if (node == nullptr) return;
  if (IFileProperties* p = node->GetProperties(); p != nullptr && p->GetName() != nullptr) *out += std::string(p->GetName()) + " ";
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) DumpNames(c, out);
}

bool Sh(const std::string& command) { return fattest::Run(command); }

// A volume entry over an image file, or over `device` when given.
VolumeDeviceInfo Entry(const std::string& image, int type, std::unique_ptr<IStorageDevice> device = nullptr) {
  VolumeDeviceInfo entry;
  entry.fileSystemType = type;
  // A given device wins and `image` is then ignored. The entry takes ownership, so a test that
  // wants to query the device later keeps a raw pointer from before the move, valid only while the
  // entry lives.
  entry.device = device ? std::move(device) : std::make_unique<CImageFileDevice>(image.c_str());
  return entry;
}

class BuildDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();  // as the program does at start-up: builders pump Qt's events
  }
  void TearDown() override {
    // The language and the advance settings belong to the process, not to the fixture. Resetting
    // them here also covers a test that an ASSERT leaves halfway, which would otherwise hand its
    // German texts to the next one.
    ui::SetLanguage(ui::kEnglish);
    *GetAdvanceSettings() = CAdvanceSettings();
  }
  // A FAT16 volume with a live and a deleted file.
  std::string MakeFat16() {
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // returning a string cannot do.
    EXPECT_TRUE(fat_.Make(16, 8192, "-s 1"));
    EXPECT_TRUE(fat_.AddFile("::/KEEP.TXT", 3000));
    EXPECT_TRUE(fat_.AddFile("::/GONE.TXT", 5000));
    EXPECT_TRUE(fat_.Delete("::/GONE.TXT"));
    return fat_.path();
  }
  testsupport::ScopedHome home_;
  fattest::FatImage fat_;
  testsupport::TempDir dir_;
};

TEST_F(BuildDirectoryTest, TheFileSystemNameChoosesTheBuilder) {
  const std::string fat16 = MakeFat16();
  // In these commands `/` binds tighter than `+`, so each path is complete before it is joined to
  // the text around it.
  ASSERT_TRUE(Sh("truncate -s 8M " + dir_ / "ntfs.img") && Sh("mkntfs -q -F -Q " + dir_ / "ntfs.img"));
  ASSERT_TRUE(Sh("echo hello > " + dir_ / "hello.txt") && Sh("ntfscp -f " + dir_ / "ntfs.img" + " " + dir_ / "hello.txt" + " /hello.txt"));
  // mke2fs -d fills the new volume from the staging directory, so the file gets in without
  // mounting anything.
  ASSERT_TRUE(Sh("mkdir -p " + dir_ / "stage") && Sh("cp " + dir_ / "hello.txt" + " " + dir_ / "stage/hello.txt") &&
              Sh("mke2fs -q -F -t ext2 -d " + dir_ / "stage" + " " + dir_ / "ext2.img" + " 4M"));
  ASSERT_TRUE(Sh("mke2fs -q -F -t ext3 -d " + dir_ / "stage" + " " + dir_ / "ext3.img" + " 4M"));
  // The size is in 1 KiB blocks: 40000 of them are 80000 sectors of 512 bytes, enough for the more
  // than 65000 clusters FAT32 needs when a cluster is one sector.
  ASSERT_TRUE(fattest::Run("mkfs.fat --invariant -F 32 -C " + fattest::Quote(dir_ / "fat32.img") + " 40000") &&
              fattest::Run("mcopy -i " + dir_ / "fat32.img" + " " + dir_ / "hello.txt" + " ::/BYE.TXT") &&
              fattest::Run("mdel -i " + dir_ / "fat32.img" + " ::/BYE.TXT"));

  const struct {
    std::string image;
    int type;
    const char* name;  // a name the tree holds (a deleted file's loses its first letter)
  } kCases[] = {
      {fat16, FS_FAT16, "#ONE.TXT"},
      {fat16, FS_FAT12, "#ONE.TXT"},  // FAT12 and FAT16 share one build
      {dir_ / "fat32.img", FS_FAT32, "#YE.TXT"},
      {dir_ / "ntfs.img", FS_NTFS, "hello.txt"},
      {dir_ / "ext2.img", FS_EXT2, "hello.txt"},
      {dir_ / "ext3.img", FS_EXT3, "hello.txt"},
  };
  for (const auto& c : kCases) {
    // Made anew for each case, so the count starts at 0 and the check below stands for this build
    // alone.
    DialogWatcher watcher;
    VolumeDeviceInfo entry = Entry(c.image, c.type);
    app::BuiltTree built = app::BuildDirectoryForVolume(&entry);
    EXPECT_EQ(built.outcome, app::BuildOutcome::kBuilt) << c.image << " " << c.type;
    EXPECT_EQ(watcher.shown, 1) << c.image << " " << c.type;
    std::string names;
    DumpNames(built.tree.get(), &names);
    EXPECT_TRUE(TreeHasName(built.tree.get(), c.name)) << c.image << " " << c.type << ": " << names;
    built.tree.reset();
    EXPECT_EQ(ShownDialog(), nullptr) << "the dialog is gone after the build";
  }
}

// A listed volume's FAT tree holds its deleted files; a lost partition's holds the live ones too.
TEST_F(BuildDirectoryTest, TheFatListingChoosesWhetherLiveFilesAreInTheTree) {
  const std::string fat16 = MakeFat16();
  const struct {
    int type;
    app::FATListing listing;
    bool live;
  } kCases[] = {
      {FS_FAT16, app::FATListing::kDeleted, false},
      {FS_FAT16, app::FATListing::kAll, true},
      {FS_FAT12, app::FATListing::kAll, true},
  };
  for (const auto& c : kCases) {
    CImageFileDevice device(fat16.c_str());
    app::BuiltTree built = app::BuildVolumeTree(&device, c.type, c.listing);
    // Fatal, because without a tree the live-file check below would pass for the kDeleted case
    // without proving anything.
    ASSERT_EQ(built.outcome, app::BuildOutcome::kBuilt) << c.type;
    EXPECT_TRUE(TreeHasName(built.tree.get(), "#ONE.TXT")) << c.type;
    // Compared with the expected value, so the case works both ways: KEEP.TXT must be missing
    // under kDeleted and present under kAll.
    EXPECT_EQ(TreeHasName(built.tree.get(), "KEEP.TXT"), c.live) << c.type << " " << c.live;
  }
}

TEST_F(BuildDirectoryTest, RawNoneAndUnknownTypesGiveNullWithoutADialogOrARead) {
  // The casts give the braced list a single element type; enum constants mixed with a plain int
  // would not deduce. 42 plays the unknown type.
  for (int type : {static_cast<int>(FS_RAW), static_cast<int>(FS_NONE), 42}) {
    DialogWatcher watcher;
    auto device = std::make_unique<testsupport::GatedDevice>(std::make_unique<CImageFileDevice>("/dev/null"));
    // Taken before the move below. The entry owns the device to the end of this pass, so the
    // pointer is still good at the last check.
    testsupport::GatedDevice* gated = device.get();
    VolumeDeviceInfo entry = Entry({}, type, std::move(device));
    app::BuiltTree built = app::BuildDirectoryForVolume(&entry);
    EXPECT_EQ(built.tree, nullptr) << type;
    EXPECT_EQ(built.outcome, app::BuildOutcome::kFailed) << type;
    EXPECT_EQ(watcher.shown, 0) << type;
    EXPECT_FALSE(gated->Waiting()) << "nothing read for type " << type;
  }
  // A null entry and a null device must both answer as a failed build, although the second names a
  // type that has a builder.
  app::BuiltTree none[] = {app::BuildDirectoryForVolume(nullptr), app::BuildVolumeTree(nullptr, FS_FAT16)};
  for (const app::BuiltTree& built : none) {
    EXPECT_EQ(built.tree, nullptr);
    EXPECT_EQ(built.outcome, app::BuildOutcome::kFailed);
  }
}

TEST_F(BuildDirectoryTest, FatFlagsFollowTheKindAndTheFatCopiesOfTheSettings) {
  // The flags add up from independent parts: 0x3 for the FAT12/16 kind or 0xC for FAT32, then 0xC0
  // for the first FAT copy and 0x300 for the second. With all set, 0xC + 0xC0 + 0x300 = 0x3CC.
  const struct {
    BOOL fat32, first, second;
    uint32_t flags;
  } kCases[] = {
      {FALSE, FALSE, FALSE, 0x3},   {TRUE, FALSE, FALSE, 0xC},   {FALSE, TRUE, FALSE, 0xC3},
      {FALSE, FALSE, TRUE, 0x303},  {TRUE, TRUE, TRUE, 0x3CC},
  };
  for (const auto& c : kCases) {
    CAdvanceSettings settings;
    settings.bUseFirstFATCopy = c.first;
    settings.bUseSecondFATCopy = c.second;
    EXPECT_EQ(app::FATBuildFlags(c.fat32, settings), c.flags) << c.fat32 << c.first << c.second;
  }
}

// Holds a FAT build at its first read, answers Cancel with the scripted answers, then opens the
// gate. The dialog as it stood while the build was held is passed to `look`.
app::BuiltTree CancelHeldBuild(const std::string& image, std::deque<int> answers,
                               const std::function<void(CBuildDirectoryDlg*)>& look = {}) {
  auto device = std::make_unique<testsupport::GatedDevice>(std::make_unique<CImageFileDevice>(image.c_str()));
  testsupport::GatedDevice* gated = device.get();
  VolumeDeviceInfo entry = Entry({}, FS_FAT16, std::move(device));
  ScriptedMessages messages(ui::kIdNo);
  messages.queued = std::move(answers);
  // Read from the queue because `answers` has been moved from. Each scripted answer stands for one
  // click, so an empty list presses nothing and the build simply runs on after the look.
  const size_t clicks = messages.queued.size();
  QTimer driver;
  // BuildDirectoryForVolume does not return until the dialog is done, so the clicks have to come
  // from a timer served by the events handled meanwhile.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    CBuildDirectoryDlg* dialog = ShownDialog();
    // All three must hold: the dialog is up, the build stands at the gate, and the stage text has
    // arrived. A worker's reports are queued, so the label can still be empty when the read is
    // already held.
    if (dialog == nullptr || !gated->Waiting() || dialog->StageLabel()->text().isEmpty()) return;
    // Stopped before the clicks, so that events handled during them cannot enter this again. A
    // stopped timer is also the proof, checked at the end, that the dialog was seen held.
    driver.stop();
    for (size_t i = 0; i < clicks; ++i) QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    // Called before the gate opens, while the build cannot move on and change the dialog.
    if (look) look(dialog);
    gated->Release();
  });
  driver.start(5);
  // Should the interface never get to it, the gate opens by itself: the test fails, not hangs.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    // 2000 waits of 10 ms give the interface about 20 seconds; `finished` ends the wait early on a
    // normal run.
    for (int i = 0; i < 2000 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gated->Release();
  });
  app::BuiltTree built = app::BuildDirectoryForVolume(&entry);
  // A build left by Cancel still reads the entry's device until it sees the Cancel.
  ui::AwaitLeftWork();
  finished.store(true);
  // The watchdog uses the device that `entry` owns, so it must end before this function returns
  // and the entry is destroyed.
  watchdog.join();
  EXPECT_FALSE(driver.isActive()) << "the dialog was never seen held";
  // As many questions as clicks: none was skipped and none was asked twice.
  EXPECT_EQ(messages.texts.size(), clicks);
  for (const QString& text : messages.texts) EXPECT_EQ(text, ui::LoadString(216));
  return built;
}

TEST_F(BuildDirectoryTest, CancelConfirmedStopsAHeldBuildWithoutATree) {
  const std::string image = MakeFat16();
  bool cancelling = false, buttonOff = false;
  app::BuiltTree built = CancelHeldBuild(image, {ui::kIdYes}, [&](CBuildDirectoryDlg* dialog) {
    // Read while the build is still held, which shows that the dialog reacts to the answer itself
    // and not to the end of the build.
    cancelling = dialog->windowTitle() == QStringLiteral("Cancelling...");
    buttonOff = !dialog->CancelButton()->isEnabled();
  });
  EXPECT_EQ(built.tree, nullptr);
  EXPECT_EQ(built.outcome, app::BuildOutcome::kCancelled);
  EXPECT_TRUE(cancelling);
  EXPECT_TRUE(buttonOff);
  EXPECT_EQ(ShownDialog(), nullptr);
}

TEST_F(BuildDirectoryTest, CancelAnsweredNoChangesNothingAndTheBuildGoesOn) {
  const std::string image = MakeFat16();
  QString title;
  bool buttonOn = false;
  app::BuiltTree built = CancelHeldBuild(image, {ui::kIdNo}, [&](CBuildDirectoryDlg* dialog) {
    title = dialog->windowTitle();
    buttonOn = dialog->CancelButton()->isEnabled();
  });
  // After a No the title and the button are as before, and once the gate opens the same build runs
  // through to a full tree.
  EXPECT_EQ(title, QStringLiteral("Building directory"));
  EXPECT_TRUE(buttonOn);
  EXPECT_EQ(built.outcome, app::BuildOutcome::kBuilt);
  EXPECT_TRUE(TreeHasName(built.tree.get(), "#ONE.TXT")) << "the deleted file is listed";
}

// Nodes that count themselves, for a build that ignores the cancel and still hands a tree back.
std::atomic<int> g_liveNodes{0};
// The counter is atomic because the nodes are created on a worker thread and may be freed on
// another.
class CountedNode : public CFileNode {
 public:
  CountedNode() { ++g_liveNodes; }
  ~CountedNode() override { --g_liveNodes; }
};

TEST_F(BuildDirectoryTest, ATreeThatComesBackFromACancelledBuildIsFreed) {
  ScriptedMessages yes(ui::kIdYes);
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (CBuildDirectoryDlg* dialog = ShownDialog()) {
      driver.stop();
      dialog->CancelButton()->click();
    }
  });
  driver.start(5);
  // The build body starts its own worker and waits for it, so the locals the worker captures by
  // reference outlive it.
  app::BuiltTree built = app::RunBuildUnderDialog({}, [](IDIRBuildCallback* callback, TreeBuildLoss*) {
    std::atomic<bool> done{false};
    CFileNode* tree = nullptr;
    std::thread worker([&] {
      // Begin's answer is ignored, and the tree is made only after the cancel is seen, so a tree
      // comes back from every cancelled run.
      callback->Begin("Working...", 10);
      while (callback->IsCancelled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      tree = new CountedNode;
      // One root and five times two nodes make 11, on more than one level, so a count of 0 shows
      // that the descendants went as well as the root.
      for (int i = 0; i < 5; ++i) tree->AddChild(new CountedNode)->AddChild(new CountedNode);
      done.store(true);
    });
    // Pumping until the worker is done keeps messages handled during the wait; the join after it
    // then has next to nothing left to wait for.
    platform::PumpMessagesUntil(done);
    worker.join();
    return FileTreePtr(tree);
  });
  EXPECT_EQ(built.tree, nullptr);
  EXPECT_EQ(built.outcome, app::BuildOutcome::kCancelled);
  ui::AwaitLeftWork();  // a build left by Cancel frees its tree where it ends
  EXPECT_EQ(g_liveNodes.load(), 0) << "every node of the tree was freed";
}

TEST_F(BuildDirectoryTest, TheCallbackDrivesTheBarFromAnyThreadAndAnswersCancelEverywhere) {
  CBuildDirectoryDlg dialog;
  app::CDIRBuildCallback callback(&dialog);
  // On the interface thread the reports act at once.
  EXPECT_EQ(callback.Begin("Stage one", 0), 0);
  EXPECT_EQ(dialog.StageLabel()->text(), QStringLiteral("Stage one"));
  EXPECT_EQ(dialog.ProgressBar()->value(), 0) << "a stage of total 0 shows an empty bar";
  // A QProgressBar whose minimum and maximum are both 0 turns into a busy indicator, so a total of
  // 0 must not be passed on as the maximum.
  EXPECT_GT(dialog.ProgressBar()->maximum(), 0) << "never the busy animation";
  EXPECT_EQ(callback.End(), 0);
  EXPECT_EQ(dialog.ProgressBar()->value(), dialog.ProgressBar()->maximum()) << "End fills the bar";

  // From a worker they are queued to the interface thread, in order.
  std::thread worker([&] {
    callback.Begin("Stage two", 200);
    // Step adds to the position and SetPos replaces it: 30 + 20 = 50, then 120, then 120 + 5 =
    // 125, the value checked below.
    callback.Step(30);
    callback.Step(20);
    callback.SetPos(120);
    callback.Step(5);
  });
  // Joined without handling events. The reports must therefore return without waiting for the
  // interface thread, or this would deadlock, and they are still queued when the label is checked
  // next.
  worker.join();
  EXPECT_EQ(dialog.StageLabel()->text(), QStringLiteral("Stage one")) << "nothing touched from the worker";
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.StageLabel()->text(), QStringLiteral("Stage two"));
  EXPECT_EQ(dialog.ProgressBar()->maximum(), 200);
  EXPECT_EQ(dialog.ProgressBar()->value(), 125);

  ScriptedMessages yes(ui::kIdYes);
  dialog.CancelButton()->click();
  // Once Yes is given, every call of the callback answers -1 where it gave 0 before, so a builder
  // can notice the cancel at whichever call it makes next.
  EXPECT_EQ(callback.Begin("x", 1), -1);
  EXPECT_EQ(callback.Step(1), -1);
  EXPECT_EQ(callback.SetPos(1), -1);
  EXPECT_EQ(callback.End(), -1);
  EXPECT_EQ(callback.IsCancelled(), -1);
  // Escape (and the close box) asks as Cancel does; once cancelled there is nothing to ask.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // The one question is from the click on Cancel; Escape added none.
  EXPECT_EQ(yes.texts.size(), 1u);
}

TEST_F(BuildDirectoryTest, ScreenshotsInBothLanguages) {
  const std::string image = MakeFat16();
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue,
                                            language == ui::kGerman ? "Deutsch" : "English"));
    QString stage;
    // With no answers nothing is clicked: the dialog is captured at the first read, where the
    // stage text is the same on each run, and the build then completes.
    app::BuiltTree built = CancelHeldBuild(image, {}, [&](CBuildDirectoryDlg* dialog) {
      stage = dialog->StageLabel()->text();
      EXPECT_TRUE(testsupport::SaveScreenshot(dialog, QStringLiteral("build_directory_dialog")));
    });
    EXPECT_EQ(stage, language == ui::kGerman ? QStringLiteral("Lese Partitionsparameter...")
                                             : QStringLiteral("Reading partition parameters..."));
    EXPECT_EQ(built.outcome, app::BuildOutcome::kBuilt);
  }
}

}  // namespace
