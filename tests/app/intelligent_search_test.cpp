// The intelligent-search progress dialog: the bar's scale, the remaining-time and clock texts,
// the found counters of a real scan of a FAT volume made by mkfs.fat, and Cancel while a scan
// runs (held at a gate, and on a long source that never stops by itself).
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/progress/intelligent_search.h"
#include "devices/image_file_device.h"
#include "devices/storage_device_with_cache.h"
#include "fat/fat_images.h"
#include "fat/fat_search_controller.h"
#include "filetree/intelligent_search.h"
#include "ntfs/ntfs_search_controller.h"
#include "support/side_by_side.h"
#include "support/gated_device.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"

namespace {

using app::CIntelligentSearchingDialog;
using testsupport::ScriptedMessages;

// Passes reads on, counting them, each after `delayMs`.
class SlowDevice : public IStorageDevice {
 public:
  SlowDevice(std::unique_ptr<IStorageDevice> inner, int delayMs) : inner_(std::move(inner)), delayMs_(delayMs) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }
  std::atomic<int> reads{0};

 private:
  std::unique_ptr<IStorageDevice> inner_;
  int delayMs_;
};

// A large source of zeros: a scan of it takes minutes unless it is cancelled.
class ZeroDevice : public IStorageDevice {
 public:
  explicit ZeroDevice(uint64_t sectors) : sectors_(sectors) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return FALSE;
    std::memset(buffer, 0, count * 512);
    ++reads;
    return TRUE;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  std::atomic<int> reads{0};

 private:
  uint64_t sectors_;
};

// Runs a scan of `device` with the FAT and NTFS controllers under a dialog, calling `whileRunning`
// from a timer on the interface thread until it answers true.
struct ScanRun {
  CSearchStatistics statistics;  // what the search ended with
  CSearchStatistics reported;    // what the dialog was handed last
  BOOL searched = FALSE;
};
ScanRun RunScan(IStorageDevice* device, const std::function<bool(CIntelligentSearchingDialog*)>& whileRunning = {}) {
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CIntelligentSearchController search;
  search.SetDevice(device);
  search.AddSearchController(&fat);
  search.AddSearchController(&ntfs);
  CIntelligentSearchingDialog dialog;
  dialog.show();
  QTimer driver;
  if (whileRunning) {
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (whileRunning(&dialog)) driver.stop();
    });
    driver.start(5);
  }
  ScanRun run;
  run.searched = search.Search(&dialog);
  EXPECT_FALSE(driver.isActive()) << "the dialog was never seen while the scan ran";
  run.statistics = search.GetStatistics();
  dialog.GetStatistics(&run.reported);
  return run;
}

class IntelligentSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
  }
  void TearDown() override { ui::SetLanguage(ui::kEnglish); }
  // The cancel tests count the chunks read: one chunk at a time on every machine.
  const testsupport::PinSideBySide pin_{CIntelligentSearchController::SideBySide::kNever};
  // A FAT16 volume of 8 MiB (17 chunks) with a folder and a few files.
  std::string MakeFat16() {
    EXPECT_TRUE(fat_.Make(16, 8192, "-s 1"));
    EXPECT_TRUE(fat_.MakeDir("::/DOCS"));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fat_.AddFile("::/DOCS/F" + std::to_string(i) + ".BIN", 3000 + i));
    return fat_.path();
  }
  fattest::FatImage fat_;
};

TEST_F(IntelligentSearchTest, TheBarHasAtMostAThousandSteps) {
  const struct {
    uint64_t first, last, scale;
  } kCases[] = {{0, 0, 1},          {0, 1, 1},          {0, 1000, 1},      {0, 1001, 10},
                {0, 2500, 10},       {0, 10000, 10},     {0, 10009, 10},    {0, 10010, 100},
                {5, 1005, 1},        {5, 1006, 10},      {9, 3, 1},         {0, 1000000, 1000},
                {0, 1001000, 10000}, {0, UINT64_MAX, 100000000000000000ull}};
  for (const auto& c : kCases) {
    const uint64_t scale = app::ComputeProgressScale(c.first, c.last);
    EXPECT_EQ(scale, c.scale) << c.first << ".." << c.last;
    if (c.last >= c.first) {
      EXPECT_LE((c.last - c.first) / scale, 1000u) << c.first << ".." << c.last;
    }
  }

  // The worker's reports reach the bar through the interface thread.
  const struct {
    uint64_t chunks;
    int maximum;
    uint64_t unit;
    int value;
  } kBars[] = {{1000, 1000, 999, 999}, {2500, 250, 1234, 123}, {20000, 200, 19999, 199}, {0, 1, 0, 0}};
  for (const auto& b : kBars) {
    CIntelligentSearchingDialog dialog;
    std::thread worker([&] {
      dialog.SetRange(0, b.chunks);
      dialog.SetPos(0);
      dialog.SetPos(b.unit);  // a burst of reports: the bar shows the last
    });
    worker.join();
    EXPECT_EQ(dialog.ProgressBar()->value(), 0) << "nothing touched from the worker";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.ProgressBar()->minimum(), 0);
    EXPECT_EQ(dialog.ProgressBar()->maximum(), b.maximum) << b.chunks;
    EXPECT_EQ(dialog.ProgressBar()->value(), b.value) << b.chunks;
  }
}

TEST_F(IntelligentSearchTest, TimesAreKeptAsClockTexts) {
  EXPECT_EQ(app::FormatClock(0), QStringLiteral("00:00:00"));
  EXPECT_EQ(app::FormatClock(59), QStringLiteral("00:00:59"));
  EXPECT_EQ(app::FormatClock(3600 + 60 + 1), QStringLiteral("01:01:01"));
  EXPECT_EQ(app::FormatClock(100 * 3600 + 5), QStringLiteral("100:00:05")) << "hours do not wrap";

  bool shown = false;
  EXPECT_EQ(app::FormatRemainingTime(1000, 0, 5000, &shown), QString()) << "no position: keep the last text";
  EXPECT_EQ(app::FormatRemainingTime(1000, 1000, 5000, &shown), QStringLiteral("Calculating..."));
  EXPECT_FALSE(shown);
  // 990 steps left at 10 steps per 10 s: 990 s.
  EXPECT_EQ(app::FormatRemainingTime(1000, 10, 10000, &shown), QStringLiteral("00:16:30"));
  EXPECT_TRUE(shown);
  EXPECT_EQ(app::FormatRemainingTime(1000, 1000, 5000, &shown), QStringLiteral("00:00:00")) << "once a time was shown";
  EXPECT_EQ(app::FormatRemainingTime(1000, 1200, 5000, &shown), QStringLiteral("00:00:00")) << "never negative";

  CIntelligentSearchingDialog dialog;
  EXPECT_EQ(dialog.ElapsedText(), QStringLiteral("00:00:00"));
  EXPECT_EQ(dialog.RemainingText(), QStringLiteral("Calculating..."));
  for (int i = 0; i < 61; ++i) dialog.AdvanceClock();
  EXPECT_EQ(dialog.ElapsedText(), QStringLiteral("00:01:01"));
}

TEST_F(IntelligentSearchTest, TheCountersOfAScanAreShown) {
  const std::string image = MakeFat16();
  auto slow = std::make_unique<SlowDevice>(std::make_unique<CImageFileDevice>(image.c_str()), 0);
  ScanRun run = RunScan(slow.get());
  EXPECT_TRUE(run.searched);
  EXPECT_GE(run.statistics.i64FATBootRecords, 1u);
  EXPECT_GE(run.statistics.i64FATFolders, 1u);
  EXPECT_GE(run.statistics.i64TotalFilesFound, 5u) << "at least the five files";
  // The dialog holds what the search handed it last, all sixteen counters.
  EXPECT_EQ(std::memcmp(&run.reported, &run.statistics, sizeof run.statistics), 0);

  // Its counter texts show the first eight, at the latest at the next tick of its clock.
  CIntelligentSearchingDialog dialog;
  std::thread worker([&] { dialog.SetStatistics(&run.statistics); });
  worker.join();
  dialog.AdvanceClock();
  const uint64_t expected[] = {run.statistics.i64PartitionTables, run.statistics.i64FATBootRecords,
                               run.statistics.i64FATFolders,      run.statistics.i64FATFolderParts,
                               run.statistics.i64NTFSBootRecords, run.statistics.i64NTFSFileRecords,
                               run.statistics.i64FilesIdentified, run.statistics.i64TotalFilesFound};
  for (int i = 0; i < CIntelligentSearchingDialog::kShownCounters; ++i)
    EXPECT_EQ(dialog.CounterValue(i)->text(), QString::number(expected[i])) << i;
}

// Holds a scan of the FAT volume at a read well into it; `look` sees the dialog as it stood.
void HoldScan(const std::string& image, std::deque<int> answers, const std::function<void(CIntelligentSearchingDialog*)>& look,
              int* reads, CSearchStatistics* ended) {
  // 40 ms a chunk, so that the bar's 300 ms gate has let positions through when the gate closes.
  auto slow = std::make_unique<SlowDevice>(std::make_unique<CImageFileDevice>(image.c_str()), 40);
  SlowDevice* counting = slow.get();
  testsupport::GatedDevice gated(std::move(slow), 12);
  ScriptedMessages messages(ui::kIdNo);
  messages.queued = std::move(answers);
  const size_t clicks = messages.queued.size();
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gated.Release();
  });
  ScanRun run = RunScan(&gated, [&](CIntelligentSearchingDialog* dialog) {
    if (!gated.Waiting()) return false;
    // The found counters reach the texts within a tick of the dialog's clock; a loaded
    // machine (the sanitizer build beside other tests) may take seconds for it.
    if (!QTest::qWaitFor([&] { return dialog->CounterValue(1)->text() != QStringLiteral("0"); }, 8000)) return true;
    for (size_t i = 0; i < clicks; ++i) QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    look(dialog);
    gated.Release();
    return true;
  });
  finished.store(true);
  watchdog.join();
  EXPECT_EQ(messages.texts.size(), clicks);
  for (const QString& text : messages.texts) EXPECT_EQ(text, ui::LoadString(239));
  *reads = counting->reads.load();
  *ended = run.statistics;
}

TEST_F(IntelligentSearchTest, CancelConfirmedEndsTheScanBeforeItsNextChunk) {
  const std::string image = MakeFat16();
  QString title, fatBoots;
  bool buttonOn = true;
  int bar = -1, reads = 0;
  CSearchStatistics ended;
  HoldScan(image, {ui::kIdNo, ui::kIdYes}, [&](CIntelligentSearchingDialog* dialog) {
    title = dialog->windowTitle();
    buttonOn = dialog->CancelButton()->isEnabled();
    fatBoots = dialog->CounterValue(1)->text();
    bar = dialog->ProgressBar()->value();
  }, &reads, &ended);
  EXPECT_EQ(title, QStringLiteral("Cancelling...")) << "No changed nothing, Yes retitled";
  EXPECT_FALSE(buttonOn);
  EXPECT_EQ(fatBoots, QStringLiteral("1"));
  EXPECT_GT(bar, 0) << "the bar moved while the scan ran";
  EXPECT_LT(reads, 17) << "the chunks after the held one were not read";
}

TEST_F(IntelligentSearchTest, CancelAnsweredNoLetsTheScanFinish) {
  const std::string image = MakeFat16();
  QString title;
  bool buttonOn = false;
  int reads = 0;
  CSearchStatistics ended;
  HoldScan(image, {ui::kIdNo}, [&](CIntelligentSearchingDialog* dialog) {
    title = dialog->windowTitle();
    buttonOn = dialog->CancelButton()->isEnabled();
  }, &reads, &ended);
  EXPECT_EQ(title, QStringLiteral("Intelligent Searching"));
  EXPECT_TRUE(buttonOn);
  EXPECT_GE(reads, 17) << "every chunk was read";
  EXPECT_GE(ended.i64TotalFilesFound, 5u);
}

TEST_F(IntelligentSearchTest, CancelAnswersWithinASecondOnALongScan) {
  // 200 GB of zeros: minutes of scanning without Cancel.
  ZeroDevice zeros(400'000'000);
  ScriptedMessages yes(ui::kIdYes);
  int readsAtAnswer = -1;
  ScanRun run = RunScan(&zeros, [&](CIntelligentSearchingDialog* dialog) {
    if (zeros.reads.load() < 20) return false;  // well into the scan
    // Escape asks as Cancel does.
    QTest::keyClick(dialog, Qt::Key_Escape);
    readsAtAnswer = zeros.reads.load();
    return true;
  });
  ASSERT_GE(readsAtAnswer, 20);
  // Counted in reads rather than time, so a busy machine cannot fail it: after the answer the scan
  // starts no read, and finishes only those its thread and the read-ahead's had already begun.
  EXPECT_LE(zeros.reads.load() - readsAtAnswer, static_cast<int>(CStorageDeviceWithCache::kReadAheadChunks) + 1)
      << "the scan returned at its next read";
  EXPECT_EQ(yes.texts.size(), 1u);
  EXPECT_TRUE(run.searched);
  EXPECT_LT(zeros.reads.load(), 400'000) << "the scan stopped early";
}

TEST_F(IntelligentSearchTest, ScreenshotsInBothLanguages) {
  const std::string image = MakeFat16();
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    int reads = 0;
    CSearchStatistics ended;
    QString caption;
    HoldScan(image, {}, [&](CIntelligentSearchingDialog* dialog) {
      caption = dialog->windowTitle();
      EXPECT_TRUE(testsupport::SaveScreenshot(dialog, QStringLiteral("intelligent_search_dialog")));
    }, &reads, &ended);
    EXPECT_EQ(caption, language == ui::kGerman ? QStringLiteral("Intelligente Suche") : QStringLiteral("Intelligent Searching"));
  }
}

}  // namespace
