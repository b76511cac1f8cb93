#include "app/common/wizard_state.h"

#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/progress/build_directory.h"
#include "app/wizard/wizard.h"
#include "filetree/rs_data.h"
#include "output/rs_stream.h"
#include "platform/home.h"
#include "platform/log.h"
#include "ui/base/dialog_base.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

const GUID app::kWizardChainSectionId = {0x6EAE44F1, 0x5CA7, 0x49F8, {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}};

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kStringSaveTitle = 310;
constexpr unsigned kStringRestoreTitle = 311;
constexpr unsigned kStringSavingStates = 312;

// A chain is a handful of pages; a stored count beyond this is damage.
constexpr int32_t kMaxChainLength = 64;

// The temporary file that holds the state of the run going on in this process, per mode. Only
// that file may have its stage raised: a temporary file left from an earlier run (its stage set
// to 0 when the user went back to the device page) must not turn valid again because a later
// run, whose own save failed or was refused, shows a scan page.
std::mutex g_runMutex;
std::string g_runTemporary[2];

// The slot of a mode that keeps a state (InitWizardStatePaths has checked it).
int RunSlot(RecoveryMode mode) { return mode == RecoveryMode::kComplete ? 0 : 1; }

void MarkRun(RecoveryMode mode, const std::string& temporary) {
  std::lock_guard<std::mutex> lock(g_runMutex);
  g_runTemporary[RunSlot(mode)] = temporary;
}

void ForgetRun(RecoveryMode mode) {
  std::lock_guard<std::mutex> lock(g_runMutex);
  g_runTemporary[RunSlot(mode)].clear();
}

bool HoldsRun(RecoveryMode mode, const std::string& temporary) {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_runTemporary[RunSlot(mode)] == temporary;
}

IWizardPageController* DefaultLookup(ControllerKind controllerKind) {
  return ControllerOfPage(PageOfControllerKind(controllerKind));
}

std::atomic<WizardControllerLookup> g_lookup{nullptr};

IWizardPageController* LookupController(ControllerKind controllerKind) {
  WizardControllerLookup lookup = g_lookup.load();
  return lookup != nullptr ? lookup(controllerKind) : DefaultLookup(controllerKind);
}

// Makes the file's data durable before it is renamed into place.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Makes a rename in `folder` durable.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Renames `from` over `to` (one atomic step), `from` made durable first. errno on failure.
int ReplaceFile(const std::string& from, const std::string& to) {
  if (!SyncFile(from)) return errno != 0 ? errno : EIO;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  SyncFolder(fs::path(to).parent_path());
  return 0;
}

// Copies `from` to a new file beside `to`, then renames it over `to`.
bool CopyOver(const std::string& from, const std::string& to) {
  const std::string fresh = to + ".saving";
  std::error_code ec;
  if (!fs::copy_file(from, fresh, fs::copy_options::overwrite_existing, ec)) {
    ReleaseTrace("Wizard state: %s could not be copied: %s", from.c_str(), ec.message().c_str());
    fs::remove(fresh, ec);
    return false;
  }
  if (const int error = ReplaceFile(fresh, to); error != 0) {
    ReleaseTrace("Wizard state: %s could not replace %s: %s", fresh.c_str(), to.c_str(), std::strerror(error));
    fs::remove(fresh, ec);
    return false;
  }
  return true;
}

// The saved controllers from the first of the run to `current`, following GetPrevious.
std::vector<IWizardPageController*> ChainEndingAt(IWizardPageController* current) {
  std::vector<IWizardPageController*> chain;
  std::set<IWizardPageController*> seen;
  for (IWizardPageController* c = current; c != nullptr && seen.insert(c).second && seen.size() <= kMaxChainLength;
       c = c->GetPrevious()) {
    if (c->GetKind() != ControllerKind::kNotSaved) chain.insert(chain.begin(), c);
  }
  return chain;
}

// The progress of a save: the directory-building dialog without Cancel, which Escape and the
// close box cannot end either (half a saved state is worth nothing).
class CStateProgressDlg : public CBuildDirectoryDlg {
 public:
  CStateProgressDlg(unsigned titleId) : CBuildDirectoryDlg(MainWindow(), ui::LoadString(titleId)) {
    CancelButton()->hide();
  }

 protected:
  void reject() override {}
};

void Begin(IDIRBuildCallback* progress) {
  if (progress != nullptr) progress->Begin(ui::LoadString(kStringSavingStates).toUtf8().constData(), 100);
}
void Step(IDIRBuildCallback* progress, int delta) {
  if (progress != nullptr) progress->Step(delta);
}
void End(IDIRBuildCallback* progress) {
  if (progress != nullptr) progress->End();
}

std::atomic<bool> g_saving{false};

constexpr unsigned kStringStopRestoring = 340;

// The controllers a restore fills beyond the device page it starts from.
bool IsRestoredPageKind(ControllerKind kind) {
  return kind == ControllerKind::kCompleteScan || kind == ControllerKind::kLostPartitions ||
         kind == ControllerKind::kLostScan || kind == ControllerKind::kFileSelect;
}

// One restore: everything its worker touches. Cancel may leave the worker hung in a read on a
// source device while the user goes on; it then ends on its own and frees this, the interface
// thread having let go of it. The controllers are process-wide and outlive it.
struct Restore {
  IWizardPageController* start = nullptr;
  RecoveryMode mode = RecoveryMode::kNone;
  WizardStatePaths paths;
  // The restore's own reader: a left worker may still be reading when the next restore opens.
  CRSDataEx reader{CRSData::kReader};
  IDIRBuildCallback* progress = nullptr;
  // A restore under a dialog reports through this, cut before the dialog goes.
  std::unique_ptr<CDIRBuildCallback> link;
  // What the controllers of the mode prepared, by kind, until their loads take it.
  std::map<ControllerKind, std::unique_ptr<CLoadedState>> prepared;
  struct Step {
    IWizardPageController* controller;
    std::unique_ptr<CLoadedState> loaded;
  };
  // The listed controllers in the chain's order; only the worker writes them while it runs.
  std::vector<Step> steps;
  bool loaded = false;  // every listed controller loaded
  RestoreLoad load;     // what the loads share
};

// Interface thread: the files of `start`'s mode and what its controllers' loads will read of
// them; null for a mode without a state.
std::shared_ptr<Restore> PrepareRestore(IWizardPageController* start) {
  auto restore = std::make_shared<Restore>();
  restore->start = start;
  restore->mode = start != nullptr ? start->GetMode() : RecoveryMode::kNone;
  if (start == nullptr || !InitWizardStatePaths(restore->mode, &restore->paths)) return nullptr;
  for (int kind = 0; kind < static_cast<int>(ControllerKind::kNotSaved); ++kind) {
    IWizardPageController* c = LookupController(static_cast<ControllerKind>(kind));
    if (c != nullptr && c->GetMode() == restore->mode)
      restore->prepared[static_cast<ControllerKind>(kind)] = c->PrepareLoad();
  }
  return restore;
}

// Worker: reads the chain and has each listed controller load its sections into a state of its
// own. Touches no controller's data and no widget; `cancelled` is asked before each load.
void LoadStateChain(Restore& restore, const std::function<bool()>& cancelled) {
  IRSData* reader = &restore.reader;
  if (!reader->Open(restore.paths.last.c_str(), FALSE)) {
    reader->Close();
    return;
  }
  IDIRBuildCallback* progress = restore.progress;
  Begin(progress);
  try {
    const ControllerKind highest = HighestRestoredControllerKind(reader->GetStateKind());
    Step(progress, 5);
    reader->BeginSection(kWizardChainSectionId);
    const int32_t count = rs::ReadI32(*reader);
    if (count < 0 || count > kMaxChainLength || uint64_t(count) * 4 > reader->GetSectionRemaining())
      throw CRSException(CRSException::kDataMissing);
    std::set<ControllerKind> kinds;
    for (int32_t i = 0; i < count; ++i) {
      ControllerKind kind = ControllerKind::kNotSaved;
      if (!ControllerKindFromStored(rs::ReadI32(*reader), &kind) || kind > highest) continue;
      // A kind twice would link its controller behind itself: the chain is damaged.
      if (!kinds.insert(kind).second) throw CRSException(CRSException::kDataMissing);
      IWizardPageController* controller = LookupController(kind);
      if (controller == nullptr) throw CRSException(CRSException::kDataMissing);
      restore.steps.push_back({controller, nullptr});
    }
    reader->EndSection();
    Step(progress, 5);
    RestoreLoad& load = restore.load;
    bool loaded = true;
    for (Restore::Step& step : restore.steps) {
      if (cancelled()) {
        loaded = false;
        break;
      }
      const ControllerKind kind = step.controller->GetKind();
      std::unique_ptr<CLoadedState> prepared;
      if (auto it = restore.prepared.find(kind); it != restore.prepared.end()) prepared = std::move(it->second);
      step.loaded = step.controller->LoadState(reader, progress, std::move(prepared), load);
      if (step.loaded == nullptr) {
        ReleaseTrace("Wizard state: the controller of kind %d could not load its state", static_cast<int>(kind));
        loaded = false;
        break;
      }
      Step(progress, 10);
    }
    restore.loaded = loaded && !restore.steps.empty();
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to restore last recvoery states. Error code:%d.", e.GetErrorCode());
  } catch (const std::exception& e) {
    LogError("Wizard state: the restore failed: %s", e.what());
  }
  End(progress);
  reader->Close();
}

// Interface thread, after a load that was not cancelled: links the listed controllers behind
// `start` and has each take what it loaded and show it; the last one when every one did, else
// null, and those beyond the device page let go of what they hold. A restored state becomes
// the temporary file, from which the run goes on.
IWizardPageController* ShowStateChain(Restore& restore) {
  bool shown = restore.loaded;
  IWizardPageController* previous = restore.start;
  for (Restore::Step& step : restore.steps) {
    IWizardPageController* c = step.controller;
    if (shown) {
      if (c != previous) {
        c->SetPrevious(previous);
        previous = c;
      }
      shown = step.loaded != nullptr && c->ShowLoadedState(*step.loaded);
    }
    if (!shown && IsRestoredPageKind(c->GetKind())) c->Reset();
  }
  if (!shown) return nullptr;
  if (CopyOver(restore.paths.last, restore.paths.temporary))
    MarkRun(restore.mode, restore.paths.temporary);
  else
    ForgetRun(restore.mode);
  return previous;
}

}  // namespace

int StageFromControllerKind(ControllerKind controllerKind) {
  switch (controllerKind) {
    case ControllerKind::kCompleteScan: return 1;
    case ControllerKind::kLostPartitions: return 3;
    case ControllerKind::kLostScan: return 4;
    case ControllerKind::kFileSelect: return 2;
    default: return 0;
  }
}

ControllerKind HighestRestoredControllerKind(int stateKind) {
  switch (stateKind) {
    case 1: return ControllerKind::kCompleteScan;
    case 2: return ControllerKind::kFileSelect;
    case 3: return ControllerKind::kLostPartitions;
    case 4: return ControllerKind::kLostScan;
    default: return ControllerKind::kNotSaved;
  }
}

int PageOfControllerKind(ControllerKind controllerKind) {
  switch (controllerKind) {
    case ControllerKind::kCompleteDevices: return kPageCompleteSources;
    case ControllerKind::kCompleteScan: return kPageCompleteScan;
    case ControllerKind::kLostDisks: return kPageLostDisks;
    case ControllerKind::kLostPartitions: return kPageLostPartitions;
    case ControllerKind::kLostScan: return kPageLostScan;
    case ControllerKind::kFileSelect: return kPageFileSelect;
    default: return -1;
  }
}

bool ControllerKindFromStored(int32_t stored, ControllerKind* kind) {
  if (stored < static_cast<int32_t>(ControllerKind::kCompleteDevices) ||
      stored >= static_cast<int32_t>(ControllerKind::kNotSaved))
    return false;
  *kind = static_cast<ControllerKind>(stored);
  return true;
}

bool InitWizardStatePaths(RecoveryMode mode, WizardStatePaths* paths) {
  if (paths == nullptr || !KeepsWizardState(mode)) return false;
  if (!platform::EnsureHomeFolder()) return false;
  const fs::path home = platform::HomeFolder();
  if (home.empty()) return false;
  paths->temporary = (home / (mode == RecoveryMode::kComplete ? "cmptmp.rdf" : "losttmp.rdf")).string();
  paths->last = (home / (mode == RecoveryMode::kComplete ? "cmplast.rdf" : "lostlast.rdf")).string();
  return true;
}

void SetWizardControllerLookup(WizardControllerLookup lookup) { g_lookup.store(lookup); }

BOOL IWizardPageController::RecordStage() {
  const RecoveryMode mode = GetMode();
  WizardStatePaths paths;
  if (!InitWizardStatePaths(mode, &paths)) return FALSE;
  const int stage = StageFromControllerKind(GetKind());
  std::error_code ec;
  if (!fs::exists(paths.temporary, ec)) return stage == 0 ? TRUE : FALSE;  // nothing to mark
  if (stage != 0 && !HoldsRun(mode, paths.temporary)) {
    DebugTrace("Wizard state: stage %d not recorded, the temporary file holds no state of this run", stage);
    return FALSE;
  }
  IRSData* writer = GetRecoveryStateWriter();
  BOOL recorded = FALSE;
  if (writer->Open(paths.temporary.c_str(), FALSE)) {
    try {
      recorded = writer->SetStateKind(stage);
      if (!recorded) ReleaseTrace("Failed to set current controller status! Error code:%d.", CRSException::kWriteFailed);
    } catch (const IRSException& e) {
      ReleaseTrace("Failed to set current controller status! Error code:%d.", e.GetErrorCode());
    }
  }
  writer->Close();
  // The device page starts a new run: what the file holds belongs to the one before.
  if (stage == 0) ForgetRun(mode);
  return recorded;
}

BOOL SaveWizardStateChain(IWizardPageController* current, IDIRBuildCallback* progress) {
  Begin(progress);
  WizardStatePaths paths;
  const RecoveryMode mode = current != nullptr ? current->GetMode() : RecoveryMode::kNone;
  if (current == nullptr || !InitWizardStatePaths(mode, &paths)) {
    End(progress);
    return FALSE;
  }
  const std::string fresh = paths.temporary + ".saving";
  IRSData* writer = GetRecoveryStateWriter();
  if (!writer->Open(fresh.c_str(), TRUE)) {
    ReleaseTrace("Wizard state: %s could not be created: %s", fresh.c_str(), std::strerror(errno));
    writer->Close();
    End(progress);
    return FALSE;
  }
  bool complete = false;
  try {
    if (!writer->SetStateKind(StageFromControllerKind(current->GetKind()))) throw CRSException(CRSException::kWriteFailed);
    Step(progress, 5);
    const std::vector<IWizardPageController*> chain = ChainEndingAt(current);
    writer->BeginSection(kWizardChainSectionId);
    rs::WriteI32(*writer, static_cast<int32_t>(chain.size()));
    for (IWizardPageController* c : chain) rs::WriteI32(*writer, static_cast<int32_t>(c->GetKind()));
    writer->EndSection();
    Step(progress, 5);
    bool refused = false;
    for (IWizardPageController* c : chain) {
      if (!c->SaveState(writer, progress)) {
        ReleaseTrace("Wizard state: the controller of kind %d has nothing a restore could use; the state is not saved",
                     static_cast<int>(c->GetKind()));
        refused = true;
        break;
      }
      Step(progress, 10);
    }
    // Closes a section a controller left open and passes on a write error that was only stored.
    writer->EndSection();
    complete = !refused;
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d", e.GetErrorCode());
  } catch (const std::exception& e) {
    LogError("Wizard state: the save failed: %s", e.what());
  }
  writer->Close();
  std::error_code ec;
  if (complete) {
    if (const int error = ReplaceFile(fresh, paths.temporary); error != 0) {
      ReleaseTrace("Wizard state: %s could not replace %s: %s", fresh.c_str(), paths.temporary.c_str(),
                   std::strerror(error));
      complete = false;
    }
  }
  if (complete)
    MarkRun(mode, paths.temporary);
  else
    fs::remove(fresh, ec);  // the temporary file keeps the last complete state
  End(progress);
  return complete ? TRUE : FALSE;
}

BOOL SaveWizardState(IWizardPageController* current) {
  if (current == nullptr) return FALSE;
  // One save at a time: the dialog is modal, but a pumped event could still ask for another.
  if (g_saving.exchange(true)) return FALSE;
  CStateProgressDlg dialog(kStringSaveTitle);
  CDIRBuildCallback callback(&dialog);
  std::atomic<BOOL> result{FALSE};
  ui::RunUnderProgress(&dialog, dialog.Poster(), "wizard state save",
                       [&] { result.store(SaveWizardStateChain(current, &callback)); });
  g_saving.store(false);
  return result.load();
}

IWizardPageController* RestoreWizardStateChain(IWizardPageController* start, IDIRBuildCallback* progress) {
  std::shared_ptr<Restore> restore = PrepareRestore(start);
  if (restore == nullptr) return nullptr;
  restore->progress = progress;
  LoadStateChain(*restore, [] { return false; });
  return ShowStateChain(*restore);
}

RestoreOutcome RestoreWizardState(IWizardPageController* start, SavedSourcePresence* absence) {
  std::shared_ptr<Restore> restore = PrepareRestore(start);
  if (restore == nullptr) return RestoreOutcome::kFailed;
  // The restored pages start empty: a restore that fails or is cancelled leaves them so.
  for (ControllerKind kind : {ControllerKind::kCompleteScan, ControllerKind::kLostPartitions, ControllerKind::kLostScan,
                              ControllerKind::kFileSelect})
    if (IWizardPageController* c = LookupController(kind); c != nullptr && c != start) c->Reset();
  CBuildDirectoryDlg dialog(MainWindow(), ui::LoadString(kStringRestoreTitle));
  dialog.SetCancelQuestion(kStringStopRestoring);
  restore->link = std::make_unique<CDIRBuildCallback>(&dialog);
  restore->progress = restore->link.get();
  // A load hung in a read of the source is left on Cancel, with its own share of the restore.
  ui::RunUnderProgressOrLeave(&dialog, dialog.Poster(), "wizard state restore", [restore] {
    LoadStateChain(*restore, [&restore] { return restore->link->IsCancelled() != 0; });
  }, dialog.CancelFlag());
  restore->link->Cut();
  dialog.hide();
  // Cancelled, the restore may still be loading: nothing of it is touched here.
  if (dialog.IsCancelled()) return RestoreOutcome::kCancelled;
  if (absence != nullptr) *absence = restore->load.sourceAbsence;
  IWizardPageController* restored = ShowStateChain(*restore);
  if (restored == nullptr) return RestoreOutcome::kFailed;
  restored->Show();
  return RestoreOutcome::kRestored;
}

BOOL CommitWizardState(IWizardPageController* any) {
  WizardStatePaths paths;
  const RecoveryMode mode = any != nullptr ? any->GetMode() : RecoveryMode::kNone;
  if (any == nullptr || !InitWizardStatePaths(mode, &paths)) return FALSE;
  IRSData* reader = GetRecoveryStateReader();
  if (!reader->Open(paths.temporary.c_str(), FALSE)) {
    reader->Close();
    return TRUE;  // nothing to commit
  }
  const BOOL valid = reader->IsValidFile();
  reader->Close();
  if (!valid) return TRUE;  // it stays where it is; the last file is kept
  if (const int error = ReplaceFile(paths.temporary, paths.last); error != 0) {
    ReleaseTrace("Failed to repalce file, Error code:%d", error);
    return FALSE;
  }
  ForgetRun(mode);
  return TRUE;
}

BOOL GetResultDescription(IWizardPageController* any, char* text, int size) {
  WizardStatePaths paths;
  if (any == nullptr || text == nullptr || size < 1 || !InitWizardStatePaths(any->GetMode(), &paths)) return FALSE;
  text[0] = '\0';
  IRSData* reader = GetRecoveryStateReader();
  BOOL result = FALSE;
  if (reader->Open(paths.last.c_str(), FALSE) && reader->IsValidFile()) {
    try {
      result = reader->GetDescription(text, size);
    } catch (const IRSException& e) {
      ReleaseTrace("Failed to get reuslt info, Error code:%d", e.GetErrorCode());
      text[0] = '\0';
      result = FALSE;
    }
  }
  reader->Close();
  return result;
}

SavedSourcePresence CheckSavedSource(IWizardPageController* any, std::span<CDiskDevice* const> disks) {
  WizardStatePaths paths;
  if (any == nullptr || !InitWizardStatePaths(any->GetMode(), &paths)) return SavedSourcePresence::kPresent;
  CRSDataEx reader{CRSData::kReader};
  SavedSourcePresence presence = SavedSourcePresence::kPresent;
  if (reader.Open(paths.last.c_str(), FALSE) && reader.IsValidFile()) {
    try {
      presence = any->GetMode() == RecoveryMode::kComplete ? CheckVolumeSelectionSection(&reader, disks)
                                                           : CheckDiskSelectionSection(&reader, disks);
    } catch (const IRSException& e) {
      ReleaseTrace("Failed to check the source of the last recovery state, Error code:%d", e.GetErrorCode());
    }
  }
  reader.Close();
  return presence;
}

BOOL SetResultDescription(IRSData* writer, const char* text) {
  if (writer == nullptr) return TRUE;
  // The header keeps 100 bytes: cut before a character that would not fit whole.
  std::string cut = text != nullptr ? text : "";
  if (cut.size() > RSFileHeader::kMaxDescription) {
    size_t end = RSFileHeader::kMaxDescription;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  try {
    writer->SetDescription(cut.c_str());
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to set reuslt info, Error code:%d", e.GetErrorCode());
  }
  return TRUE;
}

BOOL DeleteLastWizardState(IWizardPageController* any) {
  WizardStatePaths paths;
  if (any == nullptr || !InitWizardStatePaths(any->GetMode(), &paths)) return FALSE;
  std::error_code ec;
  fs::remove(paths.last, ec);
  return fs::exists(paths.last, ec) ? FALSE : TRUE;
}

}  // namespace app
