// Wizard-state files: the stage kinds, saving and restoring chains of controllers that write
// their own sections, the commit of the temporary file, and saves that fail, are refused or
// are killed half-way (in a child process) without losing the last good state.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/common/wizard_state.h"
#include "app/progress/build_directory.h"
#include "app/wizard/wizard.h"
#include "filetree/rs_data.h"
#include "output/rs_stream.h"
#include "platform/worker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"

namespace {

namespace fs = std::filesystem;
using app::IWizardPageController;

// The section a fake controller of `kind` writes: a GUID of its own, its value and some bulk.
GUID SectionOf(int kind) { return GUID{0x51A7E000u + static_cast<uint32_t>(kind), 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// A controller that saves one value in a section of its own and loads it back.
class FakeController : public IWizardPageController {
 public:
  // The integers a state file stores for the kind and the mode's files.
  int kind = 6;
  int mode = 1;
  uint32_t value = 0;      // what SaveState writes
  uint32_t loaded = 0;     // what LoadState read
  bool refuseSave = false;
  bool failLoad = false;
  bool throwInSave = false;
  bool killInSave = false;  // only in the child process
  std::function<void()> duringSave;
  std::function<void()> duringLoad;
  int loads = 0, resets = 0, shows = 0, shownLoads = 0;
  std::thread::id loader;  // the thread LoadState ran on
  IWizardPageController* previous = nullptr;

  void Show() override { ++shows; }
  void Home() override {}
  void Back() override {}
  bool Next() override { return false; }
  void SetPrevious(IWizardPageController* p) override { previous = p; }
  IWizardPageController* GetPrevious() override { return previous; }
  app::ControllerKind GetKind() override { return static_cast<app::ControllerKind>(kind); }
  app::RecoveryMode GetMode() override { return static_cast<app::RecoveryMode>(mode); }
  void Reset() override { ++resets; loaded = 0; }
  BOOL SaveState(IRSData* writer, IDIRBuildCallback*) override {
    if (refuseSave) return FALSE;
    if (duringSave) duringSave();
    if (GetKind() == app::ControllerKind::kCompleteDevices || GetKind() == app::ControllerKind::kLostDisks)
      app::SetResultDescription(writer, ("Results for \r\nDisk \"" + std::to_string(value) + "\"").c_str());
    writer->BeginSection(SectionOf(kind));
    rs::WriteU32(*writer, value);
    std::vector<uint8_t> bulk(64 * 1024, static_cast<uint8_t>(value));
    for (int i = 0; i < 8; ++i) {
      writer->Write(bulk.data(), static_cast<unsigned>(bulk.size()));
      if (i == 4 && throwInSave) throw CRSException(CRSException::kWriteFailed);
      if (i == 4 && killInSave) ::raise(SIGKILL);
    }
    writer->EndSection();
    return TRUE;
  }
  struct Loaded : app::CLoadedState {
    uint32_t value = 0;
  };
  bool ShowLoadedState(app::CLoadedState& state) override {
    ++shownLoads;
    loaded = static_cast<Loaded&>(state).value;
    return true;
  }
  std::unique_ptr<app::CLoadedState> LoadState(IRSData* reader, IDIRBuildCallback*, std::unique_ptr<app::CLoadedState>,
                                               app::RestoreLoad&) override {
    ++loads;
    loader = std::this_thread::get_id();
    if (duringLoad) duringLoad();
    if (failLoad) return nullptr;
    auto state = std::make_unique<Loaded>();
    reader->BeginSection(SectionOf(kind));
    state->value = rs::ReadU32(*reader);
    reader->EndSection();
    return state;
  }
};

// The process-wide controllers a restore finds by kind.
std::array<FakeController, 6> g_controllers;
IWizardPageController* Lookup(app::ControllerKind stored) {
  const int kind = static_cast<int>(stored);
  return kind >= 0 && kind < 6 ? &g_controllers[kind] : nullptr;
}

// Links the controllers of `kinds` in order (the first one has no previous) and gives each
// mode and value; the last one is returned.
FakeController* Chain(std::initializer_list<int> kinds, int mode, uint32_t value) {
  FakeController* previous = nullptr;
  for (int kind : kinds) {
    FakeController& c = g_controllers[kind];
    c.previous = previous;
    c.mode = mode;
    c.value = value + static_cast<uint32_t>(kind);
    previous = &c;
  }
  return previous;
}

int HeaderKind(const std::string& path) {
  CRSDataEx reader(CRSData::kReader);
  if (!reader.Open(path.c_str(), FALSE)) return -1;
  return reader.GetStateKind();
}

app::CBuildDirectoryDlg* ShownStateDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<app::CBuildDirectoryDlg*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

// Holds a restore in the LoadState of `held` until the interface thread has acted on the shown
// dialog (`act`, from a timer), then lets it go on; when `heldAtReturn` is given, only once the
// restore has returned, and `*heldAtReturn` says whether the load was still held then. A
// watchdog lets it go after a minute, so that a fault fails the test rather than hangs it.
// `*actedWhileHeld` says whether `act` ran while the load was held.
app::RestoreOutcome RestoreHeld(FakeController& held, FakeController& start,
                                const std::function<void(app::CBuildDirectoryDlg*)>& act, bool* actedWhileHeld = nullptr,
                                bool* heldAtReturn = nullptr) {
  std::atomic<bool> waiting{false}, released{false}, holdEnded{false};
  held.duringLoad = [&] {
    waiting.store(true);
    for (int i = 0; i < 6000 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holdEnded.store(true);
  };
  bool acted = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    app::CBuildDirectoryDlg* dialog = ShownStateDialog();
    if (dialog == nullptr || !waiting.load() || acted) return;
    acted = true;
    act(dialog);
    if (actedWhileHeld != nullptr) *actedWhileHeld = !holdEnded.load();
    if (heldAtReturn == nullptr) released.store(true);
  });
  driver.start(5);
  const app::RestoreOutcome outcome = app::RestoreWizardState(&start);
  if (heldAtReturn != nullptr) *heldAtReturn = waiting.load() && !holdEnded.load();
  released.store(true);
  driver.stop();
  // A cancelled restore is left to end its load on its own: it still runs the hold.
  EXPECT_TRUE(platform::WaitForLeftWorkers(std::chrono::seconds(10)));
  held.duringLoad = {};
  EXPECT_TRUE(acted) << "the dialog was never seen while the load was held";
  return outcome;
}

class WizardStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    ui::InstallInterfacePump();
    app::SetWizardControllerLookup(&Lookup);
    for (int kind = 0; kind < 6; ++kind) {
      g_controllers[kind] = FakeController();
      g_controllers[kind].kind = kind;
    }
  }
  void TearDown() override {
    app::SetWizardControllerLookup(nullptr);
    ui::SetLanguage(ui::kEnglish);
  }
  std::string Temp(int mode) const { return (home_.path() / (mode == 1 ? "cmptmp.rdf" : "losttmp.rdf")).string(); }
  std::string Last(int mode) const { return (home_.path() / (mode == 1 ? "cmplast.rdf" : "lostlast.rdf")).string(); }
  // Saves and commits the chain, as a run and the next start would.
  void SaveAndCommit(FakeController* current) {
    ASSERT_TRUE(app::SaveWizardStateChain(current, nullptr));
    ASSERT_TRUE(app::CommitWizardState(current));
  }
  void ClearLoads() {
    for (auto& c : g_controllers) c.loads = 0, c.loaded = 0, c.resets = 0, c.shows = 0, c.shownLoads = 0, c.previous = nullptr;
  }
  testsupport::ScopedHome home_;
};

TEST_F(WizardStateTest, StageKindsAndRestoreLimitsFollowTheControllerKinds) {
  const struct {
    int controllerKind, stage, page;
  } kKinds[] = {{0, 0, app::kPageCompleteSources}, {1, 1, app::kPageCompleteScan}, {2, 0, app::kPageLostDisks},
                {3, 3, app::kPageLostPartitions}, {4, 4, app::kPageLostScan},   {5, 2, app::kPageFileSelect},
                {6, 0, -1},                        {-1, 0, -1},                   {42, 0, -1}};
  for (const auto& k : kKinds) {
    const auto kind = static_cast<app::ControllerKind>(k.controllerKind);
    EXPECT_EQ(app::StageFromControllerKind(kind), k.stage) << k.controllerKind;
    EXPECT_EQ(app::PageOfControllerKind(kind), k.page) << k.controllerKind;
  }
  const int kHighest[][2] = {{0, 6}, {1, 1}, {2, 5}, {3, 3}, {4, 4}, {5, 6}, {-1, 6}};
  for (const auto& h : kHighest) EXPECT_EQ(static_cast<int>(app::HighestRestoredControllerKind(h[0])), h[1]) << h[0];
  // A chain section stores the kinds as these integers; the kind never saved and others name none.
  for (int stored = 0; stored < 6; ++stored) {
    app::ControllerKind kind = app::ControllerKind::kNotSaved;
    EXPECT_TRUE(app::ControllerKindFromStored(stored, &kind)) << stored;
    EXPECT_EQ(static_cast<int>(kind), stored);
  }
  for (int stored : {6, -1, 42}) {
    app::ControllerKind kind = app::ControllerKind::kNotSaved;
    EXPECT_FALSE(app::ControllerKindFromStored(stored, &kind)) << stored;
  }

  // The kind a save of each controller writes into the header, and whether it can be committed.
  const struct {
    std::initializer_list<int> chain;
    int mode, stage;
  } kSaves[] = {{{0}, 1, 0}, {{0, 1}, 1, 1}, {{0, 1, 5}, 1, 2}, {{0, 5}, 1, 2},
                {{2}, 2, 0}, {{2, 3}, 2, 3}, {{2, 3, 4}, 2, 4}, {{2, 3, 4, 5}, 2, 2}};
  for (const auto& s : kSaves) {
    FakeController* current = Chain(s.chain, s.mode, 100);
    ASSERT_TRUE(app::SaveWizardStateChain(current, nullptr));
    EXPECT_EQ(HeaderKind(Temp(s.mode)), s.stage) << "chain ending at kind " << current->kind;
    std::error_code ec;
    fs::remove(Last(s.mode), ec);
    EXPECT_TRUE(app::CommitWizardState(current));
    EXPECT_EQ(fs::exists(Last(s.mode)), s.stage != 0) << "only a valid stage is committed, kind " << current->kind;
    fs::remove(Temp(s.mode), ec);
  }
}

TEST_F(WizardStateTest, APartitionRecoveryRoundTripsAndGoingBackLimitsWhatIsRestored) {
  // A Partition Recovery that reached the file selection after a full scan.
  FakeController* files = Chain({2, 3, 4, 5}, 2, 7000);
  SaveAndCommit(files);
  EXPECT_FALSE(fs::exists(Temp(2))) << "the commit moved the temporary file";
  ClearLoads();
  FakeController& disks = g_controllers[2];
  IWizardPageController* restored = app::RestoreWizardStateChain(&disks, nullptr);
  ASSERT_EQ(restored, files);
  for (int kind : {2, 3, 4, 5}) EXPECT_EQ(g_controllers[kind].loaded, 7000u + kind) << kind;
  EXPECT_EQ(g_controllers[3].previous, &disks);
  EXPECT_EQ(g_controllers[4].previous, &g_controllers[3]);
  EXPECT_EQ(g_controllers[5].previous, &g_controllers[4]);
  EXPECT_EQ(disks.previous, nullptr) << "the start controller keeps its own previous";
  ASSERT_TRUE(fs::exists(Temp(2))) << "the run goes on from the restored state";
  EXPECT_EQ(HeaderKind(Temp(2)), 2);

  // The user goes back to the found-partition list: the next start restores kinds 2 and 3.
  EXPECT_TRUE(g_controllers[3].RecordStage());
  EXPECT_EQ(HeaderKind(Temp(2)), 3);
  ASSERT_TRUE(app::CommitWizardState(&disks));
  ClearLoads();
  EXPECT_EQ(app::RestoreWizardStateChain(&disks, nullptr), &g_controllers[3]);
  EXPECT_EQ(g_controllers[2].loads, 1);
  EXPECT_EQ(g_controllers[3].loaded, 7003u);
  EXPECT_EQ(g_controllers[4].loads + g_controllers[5].loads, 0);

  // Back on the device page: the temporary file turns invalid, the last file stays.
  EXPECT_TRUE(disks.RecordStage());
  EXPECT_EQ(HeaderKind(Temp(2)), 0);
  EXPECT_TRUE(app::CommitWizardState(&disks));
  EXPECT_TRUE(fs::exists(Temp(2)));
  EXPECT_EQ(HeaderKind(Last(2)), 3);

  // The two modes keep their own files.
  char text[app::kResultDescriptionSize];
  g_controllers[0].mode = 1;
  EXPECT_FALSE(app::GetResultDescription(&g_controllers[0], text));
  ASSERT_TRUE(app::GetResultDescription(&disks, text));
  EXPECT_STREQ(text, "Results for \r\nDisk \"7002\"");
}

TEST_F(WizardStateTest, ACompleteRecoveryRestoresUnderItsDialogAndShowsTheLastPage) {
  FakeController* files = Chain({0, 1, 5}, 1, 300);
  SaveAndCommit(files);
  ClearLoads();
  QString title;
  bool cancelShown = false;
  bool actedWhileHeld = false;
  const app::RestoreOutcome outcome = RestoreHeld(g_controllers[1], g_controllers[0], [&](app::CBuildDirectoryDlg* d) {
    title = d->windowTitle();
    cancelShown = d->CancelButton()->isVisible();
  }, &actedWhileHeld);
  EXPECT_EQ(outcome, app::RestoreOutcome::kRestored);
  EXPECT_EQ(title, QStringLiteral("Restore previous recovery"));
  EXPECT_TRUE(cancelShown);
  EXPECT_TRUE(actedWhileHeld) << "the interface ran while the load was held";
  EXPECT_NE(g_controllers[1].loader, std::this_thread::get_id()) << "the controllers load on the worker";
  EXPECT_NE(files->loader, std::this_thread::get_id());
  for (int kind : {0, 1, 5}) EXPECT_EQ(g_controllers[kind].shownLoads, 1) << "each shows what it loaded: " << kind;
  EXPECT_EQ(files->shows, 1) << "the last restored controller shows its page";
  EXPECT_EQ(files->loaded, 305u);
  EXPECT_EQ(g_controllers[1].previous, &g_controllers[0]);
  EXPECT_TRUE(fs::exists(Temp(1))) << "the run goes on from the restored state";
  EXPECT_EQ(ShownStateDialog(), nullptr);

  // Deleted File Recovery and the other modes have no state.
  FakeController deleted;
  deleted.kind = 5;
  deleted.mode = 0;
  EXPECT_FALSE(app::SaveWizardStateChain(&deleted, nullptr));
  EXPECT_EQ(app::RestoreWizardState(&deleted), app::RestoreOutcome::kFailed);
  EXPECT_FALSE(app::CommitWizardState(&deleted));
  EXPECT_FALSE(deleted.RecordStage());

  // "Previous Recovery..." was removed by the user.
  EXPECT_TRUE(app::DeleteLastWizardState(files));
  EXPECT_FALSE(fs::exists(Last(1)));
  char text[app::kResultDescriptionSize];
  EXPECT_FALSE(app::GetResultDescription(files, text));
  EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[0], nullptr), nullptr);
}

TEST_F(WizardStateTest, CancelOfAHeldRestoreReturnsToTheDevicePageWithNothingRestored) {
  FakeController* files = Chain({0, 1, 5}, 1, 300);
  SaveAndCommit(files);
  ASSERT_FALSE(fs::exists(Temp(1)));
  ClearLoads();
  testsupport::ScriptedMessages yes(ui::kIdYes);
  QString title;
  bool timerFired = false, actedWhileHeld = false, heldAtReturn = false;
  const app::RestoreOutcome outcome = RestoreHeld(g_controllers[1], g_controllers[0], [&](app::CBuildDirectoryDlg* d) {
    // A timer of the window's own runs while the load is held; the wait only ends a test that
    // would hang.
    QTimer::singleShot(0, d, [&timerFired] { timerFired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&timerFired] { return timerFired; }, 30000));
    QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    title = d->windowTitle();
    EXPECT_FALSE(d->CancelButton()->isEnabled());
  }, &actedWhileHeld, &heldAtReturn);
  EXPECT_EQ(outcome, app::RestoreOutcome::kCancelled);
  EXPECT_EQ(yes.texts, std::vector<QString>{QStringLiteral("Stop restoring the previous recovery?")});
  EXPECT_EQ(title, QStringLiteral("Cancelling..."));
  EXPECT_TRUE(timerFired && actedWhileHeld) << "the interface ran while the load was held";
  EXPECT_TRUE(heldAtReturn) << "Cancel answers without waiting for the held read";
  EXPECT_EQ(ShownStateDialog(), nullptr);
  // Nothing half-shown: no page beyond the device page shows or holds what was loaded, and the
  // run does not go on from the file.
  for (int kind : {0, 1, 5}) EXPECT_EQ(g_controllers[kind].shows, 0) << kind;
  for (int kind : {1, 5}) {
    EXPECT_EQ(g_controllers[kind].shownLoads, 0) << kind;
    EXPECT_EQ(g_controllers[kind].loaded, 0u) << kind;
  }
  EXPECT_FALSE(fs::exists(Temp(1)));
  EXPECT_TRUE(fs::exists(Last(1))) << "the saved state stays for a later restore";

  // Answered No, the restore goes on to the end.
  ClearLoads();
  testsupport::ScriptedMessages no(ui::kIdNo);
  EXPECT_EQ(RestoreHeld(g_controllers[1], g_controllers[0],
                        [&](app::CBuildDirectoryDlg* d) { QTest::mouseClick(d->CancelButton(), Qt::LeftButton); }),
            app::RestoreOutcome::kRestored);
  EXPECT_EQ(files->shows, 1);
  EXPECT_EQ(files->loaded, 305u);
}

TEST_F(WizardStateTest, RestoreDialogScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    SaveAndCommit(Chain({0, 1}, 1, 20));
    QString stage;
    EXPECT_EQ(RestoreHeld(g_controllers[1], g_controllers[0], [&](app::CBuildDirectoryDlg* d) {
      stage = d->StageLabel()->text();
      EXPECT_TRUE(testsupport::SaveScreenshot(d, QStringLiteral("wizard_state_restore_dialog")));
    }), app::RestoreOutcome::kRestored);
    EXPECT_EQ(stage, ui::LoadString(312));
  }
}

TEST_F(WizardStateTest, ASaveRunsOnAWorkerUnderItsDialog) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    FakeController* scan = Chain({0, 1}, 1, 10);
    std::atomic<bool> shot{false};
    std::thread::id saver;
    scan->duringSave = [&] {
      saver = std::this_thread::get_id();
      // Held here until the interface, still pumping, has taken its picture.
      for (int i = 0; i < 500 && !shot.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    QString title, stage;
    bool cancelShown = true, stillShown = false;
    testsupport::ScriptedMessages messages(ui::kIdYes);
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<app::CBuildDirectoryDlg*>(w);
            d != nullptr && d->isVisible() && !d->StageLabel()->text().isEmpty()) {
          driver.stop();
          title = d->windowTitle();
          stage = d->StageLabel()->text();
          cancelShown = d->CancelButton()->isVisible();
          // A half-written state is worth nothing: Escape neither asks nor ends the save.
          QTest::keyClick(d, Qt::Key_Escape);
          stillShown = d->isVisible();
          EXPECT_TRUE(testsupport::SaveScreenshot(d, QStringLiteral("wizard_state_save_dialog")));
          shot.store(true);
        }
    });
    driver.start(5);
    EXPECT_TRUE(app::SaveWizardState(scan));
    EXPECT_TRUE(shot.load()) << "the dialog was seen while the worker saved";
    EXPECT_NE(saver, std::this_thread::get_id());
    EXPECT_EQ(title, ui::LoadString(310));
    EXPECT_EQ(stage, ui::LoadString(312));
    EXPECT_FALSE(cancelShown);
    EXPECT_TRUE(stillShown);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(HeaderKind(Temp(1)), 1);
  }
}

TEST_F(WizardStateTest, DescriptionsAreCutToTheHeaderWithoutSplittingACharacter) {
  FakeController* devices = Chain({0, 1}, 1, 1);
  // Two-byte characters after a prefix of 15 bytes: byte 100 falls inside one.
  std::string name;
  for (int i = 0; i < 50; ++i) name += "\xC3\x84";  // "Ä"
  const std::string text = "Results for \r\nI" + name;
  ASSERT_TRUE(app::SaveWizardStateChain(devices, nullptr));
  {
    CRSDataEx writer(CRSData::kWriter);
    ASSERT_TRUE(writer.Open(Temp(1).c_str(), FALSE));
    EXPECT_TRUE(app::SetResultDescription(&writer, text.c_str()));
  }
  ASSERT_TRUE(app::CommitWizardState(devices));
  char out[app::kResultDescriptionSize];
  ASSERT_TRUE(app::GetResultDescription(devices, out));
  EXPECT_EQ(std::strlen(out), 99u) << "15 bytes of prefix and 42 whole characters";
  EXPECT_EQ(text.compare(0, 99, out), 0);
  // A writer that is not open only logs.
  CRSDataEx closed(CRSData::kReader);
  EXPECT_TRUE(app::SetResultDescription(&closed, "x"));
}

TEST_F(WizardStateTest, FailedLoadsAndDamagedChainsRestoreNothingAndResetTheLoadedControllers) {
  Chain({2, 3, 4, 5}, 2, 50);
  SaveAndCommit(&g_controllers[5]);
  const std::vector<char> good = [&] {
    std::ifstream in(Last(2), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  // A controller that cannot load stops the restore: kinds 1, 3, 4 and 5 are reset, 2 is not.
  ClearLoads();
  g_controllers[4].failLoad = true;
  EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[2], nullptr), nullptr);
  EXPECT_EQ(g_controllers[5].loads, 0);
  EXPECT_EQ(g_controllers[2].resets, 0);
  for (int kind : {3, 4, 5}) EXPECT_EQ(g_controllers[kind].resets, 1) << kind;
  EXPECT_FALSE(fs::exists(Temp(2))) << "a failed restore leaves no state for the run";
  g_controllers[4].failLoad = false;

  // Damaged files: the chain's section id changed, the count too large, a kind twice.
  auto damaged = [&](const std::function<void(std::vector<char>&)>& damage) {
    std::vector<char> bytes = good;
    damage(bytes);
    std::ofstream(Last(2), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ClearLoads();
    return app::RestoreWizardStateChain(&g_controllers[2], nullptr);
  };
  // The chain is the first section: its id at 124 + 16, its data (compressed or stored) after
  // the block header at 124 + 36.
  EXPECT_EQ(damaged([](std::vector<char>& b) { b[124 + 16] ^= 0x55; }), nullptr) << "no chain section";
  const int kinds = g_controllers[2].loads + g_controllers[3].loads + g_controllers[4].loads + g_controllers[5].loads;
  EXPECT_EQ(kinds, 0);
  EXPECT_EQ(damaged([](std::vector<char>& b) { b.resize(124 + 30); }), nullptr) << "cut in the chain";
  EXPECT_EQ(damaged([](std::vector<char>& b) { b.resize(60); }), nullptr) << "cut in the header";
  // Unchanged, it still restores.
  EXPECT_EQ(damaged([](std::vector<char>&) {}), &g_controllers[5]);
}

TEST_F(WizardStateTest, ARepeatedKindInTheChainIsRefused) {
  // A chain section written by hand: kinds 2, 3, 2 (a loop of previous links if it were taken).
  CRSDataEx writer(CRSData::kWriter);
  ASSERT_TRUE(writer.Open(Last(2).c_str(), TRUE));
  ASSERT_TRUE(writer.SetStateKind(3));
  writer.BeginSection(app::kWizardChainSectionId);
  for (int32_t v : {3, 2, 3, 2}) rs::WriteI32(writer, v);
  writer.EndSection();
  writer.Close();
  for (int kind : {2, 3}) g_controllers[kind].mode = 2;
  EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[2], nullptr), nullptr);
  EXPECT_EQ(g_controllers[3].previous, nullptr) << "nothing was linked";
  EXPECT_EQ(g_controllers[2].loads + g_controllers[3].loads, 0);
  EXPECT_EQ(g_controllers[3].resets, 1);
}

// ---- Saves that do not complete ----

TEST_F(WizardStateTest, AFailingOrRefusedSaveKeepsTheLastCompleteState) {
  FakeController* scan = Chain({0, 1}, 1, 900);
  ASSERT_TRUE(app::SaveWizardStateChain(scan, nullptr));
  const auto goodSize = fs::file_size(Temp(1));

  // The writer fails half-way through a section.
  FakeController* files = Chain({0, 1, 5}, 1, 100);
  files->throwInSave = true;
  EXPECT_FALSE(app::SaveWizardStateChain(files, nullptr));
  files->throwInSave = false;
  EXPECT_EQ(fs::file_size(Temp(1)), goodSize);
  EXPECT_FALSE(fs::exists(Temp(1) + ".saving"));
  ASSERT_TRUE(app::CommitWizardState(scan));
  ClearLoads();
  EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[0], nullptr), &g_controllers[1]);
  EXPECT_EQ(g_controllers[1].loaded, 901u) << "the state saved before the failure";

  // A new run from a source that cannot be found again (a raw image opened for this run): its
  // device controller refuses, nothing is saved, and its scan page does not revive the
  // temporary file that the device page had marked as ended.
  EXPECT_TRUE(g_controllers[0].RecordStage());
  EXPECT_EQ(HeaderKind(Temp(1)), 0);
  g_controllers[0].refuseSave = true;
  scan = Chain({0, 1}, 1, 5);
  EXPECT_FALSE(app::SaveWizardStateChain(scan, nullptr));
  EXPECT_FALSE(scan->RecordStage());
  EXPECT_EQ(HeaderKind(Temp(1)), 0);
  EXPECT_TRUE(app::CommitWizardState(scan));
  EXPECT_EQ(HeaderKind(Last(1)), 1) << "the last restorable recovery is still offered";
  ClearLoads();
  EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[0], nullptr), &g_controllers[1]);
  EXPECT_EQ(g_controllers[1].loaded, 901u);
}

// Runs only as the child of KilledSaveLeavesTheLastGoodState: saves a chain whose last
// controller kills the process in the middle of its section.
TEST_F(WizardStateTest, ChildKilledInTheMiddleOfASave) {
  const char* home = std::getenv("VEMORANT_KILLED_SAVE_CHILD");
  if (home == nullptr) GTEST_SKIP() << "runs as a child process only";
  // The parent's home, not the fixture's (which is empty and would outlive the kill).
  std::error_code ec;
  fs::remove(home_.path(), ec);
  ::setenv("VEMORANT_HOME", home, 1);
  FakeController* files = Chain({0, 1, 5}, 1, 4242);
  files->killInSave = true;
  app::SaveWizardStateChain(files, nullptr);
  ADD_FAILURE() << "the save went on after the kill";
}

TEST_F(WizardStateTest, KilledSaveLeavesTheLastGoodState) {
  for (bool withEarlierSave : {true, false}) {
    std::error_code ec;
    fs::remove(Temp(1), ec);
    // The last good state of an earlier run, committed at this start.
    SaveAndCommit(Chain({0, 1}, 1, 100));
    if (withEarlierSave) {
      ASSERT_TRUE(app::SaveWizardStateChain(Chain({0, 1}, 1, 200), nullptr));
    }

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    testsupport::ScopedEnv childHome("VEMORANT_KILLED_SAVE_CHILD", home_.path().string());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=WizardStateTest.ChildKilledInTheMiddleOfASave", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_TRUE(fs::exists(Temp(1) + ".saving")) << "the child died while writing";
    EXPECT_GT(fs::file_size(Temp(1) + ".saving"), 124u);

    // The next start commits what the temporary file holds: the earlier complete save, or
    // nothing, and the last file is never the half-written one.
    ASSERT_TRUE(app::CommitWizardState(&g_controllers[0]));
    ClearLoads();
    EXPECT_EQ(app::RestoreWizardStateChain(&g_controllers[0], nullptr), &g_controllers[1]);
    EXPECT_EQ(g_controllers[1].loaded, withEarlierSave ? 201u : 101u);
    EXPECT_EQ(g_controllers[5].loads, 0);
    // The leftover is simply written over by the next save.
    EXPECT_TRUE(app::SaveWizardStateChain(Chain({0, 1}, 1, 300), nullptr));
    EXPECT_FALSE(fs::exists(Temp(1) + ".saving"));
  }
}

}  // namespace
