// Wizard-state files: a Complete Recovery or a Partition Recovery saves the road the user took
// (the chain of page controllers and what each of them holds) so that a later run can offer it
// again as "Previous Recovery...".
//
// Each of the two modes has two files in the home folder: a temporary one that follows the run
// and a last one that holds the most recent complete state. A save writes a new file beside the
// temporary one and renames it over the temporary one only once every section is written, and a
// commit renames the temporary file over the last one: a save that fails or is killed half-way
// never replaces a good state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/wizard/wizard.h"
#include "output/device_selection_sections.h"
#include "platform/wintypes.h"

class IDIRBuildCallback;
class IRSData;

namespace app {

inline constexpr int kResultDescriptionSize = 260;

// {6EAE44F1-5CA7-49F8-BD8D-7126D446AACA}: the chain of controller kinds (ControllerKind's
// integers), first controller first.
extern const GUID kWizardChainSectionId;

// The state kind written in the file header when a controller of `controllerKind` records its
// stage: 0 for the device pages and every unsaved controller (a file of kind 0 is not valid).
int StageFromControllerKind(ControllerKind controllerKind);
// The highest controller kind that a restore of a file of `stateKind` loads.
ControllerKind HighestRestoredControllerKind(int stateKind);
// The page of a saved controller kind; -1 for others.
int PageOfControllerKind(ControllerKind controllerKind);
// The kind a chain section stores as `stored`; false for an integer that names no saved kind.
bool ControllerKindFromStored(int32_t stored, ControllerKind* kind);

struct WizardStatePaths {
  std::string temporary;  // "cmptmp.rdf" / "losttmp.rdf"
  std::string last;       // "cmplast.rdf" / "lostlast.rdf"
};
// The files of `mode` (Complete or Partition Recovery) in the home folder, which is created
// when missing. False for every other mode and when there is no usable home folder;
// every operation below then gives FALSE (or null).
bool InitWizardStatePaths(RecoveryMode mode, WizardStatePaths* paths);

// Saves the chain that ends at `current` under a progress dialog, the writing on a worker.
BOOL SaveWizardState(IWizardPageController* current);
// Writes the chain that ends at `current` to the mode's temporary file. `progress` may be null.
// Every controller of the chain writes its own sections (IWizardPageController::SaveState); one
// that answers FALSE has nothing that a restore could use (a source that cannot be found again,
// such as a raw image file opened for this run only), so the save is dropped and the temporary
// file keeps what it held.
BOOL SaveWizardStateChain(IWizardPageController* current, IDIRBuildCallback* progress);

enum class RestoreOutcome { kRestored, kFailed, kCancelled };
// Restores the last file of `start`'s mode under a progress dialog with Cancel: the pages the
// restore fills are emptied, the controllers load on the engine's worker, then show what they
// loaded, and the page of the last restored controller is shown. A restore that fails or is
// cancelled leaves `start`'s page shown, the pages beyond it empty. Cancel returns at once, also
// while a read of a disk hangs: the load is left to end on its own (see PrepareLoad).
// A failed restore whose source was not found again says why in `absence` (when given).
RestoreOutcome RestoreWizardState(IWizardPageController* start, SavedSourcePresence* absence = nullptr);
// The same on the calling thread, without a dialog and without emptying the pages first: the
// last restored controller, or null. Each listed controller loads its own sections; when every
// one loaded, each is linked to the one before it (the first to `start`) and shows them, and
// the last file is copied to the temporary file so that the run goes on from there.
IWizardPageController* RestoreWizardStateChain(IWizardPageController* start, IDIRBuildCallback* progress);

// Moves a valid temporary file over the last file. TRUE also when there is nothing to move.
BOOL CommitWizardState(IWizardPageController* any);
// The description in the header of the mode's last file (at most `size` bytes with the
// terminator); TRUE only when that file is a valid state file.
BOOL GetResultDescription(IWizardPageController* any, char* text, int size = kResultDescriptionSize);
// Stores `text` as the header's description (cut to the header's 100 bytes, never inside a
// UTF-8 sequence). Always TRUE; a stream error is only logged.
BOOL SetResultDescription(IRSData* writer, const char* text);
// Whether the disks (or the image) the mode's last state was made on are among `disks`, as its
// first device section names them. kPresent also when there is no valid state or its section
// cannot be read: a restore then fails as it does.
SavedSourcePresence CheckSavedSource(IWizardPageController* any, std::span<CDiskDevice* const> disks);
// Deletes the mode's last file; TRUE when it is gone.
BOOL DeleteLastWizardState(IWizardPageController* any);

// Where a restore finds the process-wide controller of a kind. By default the controller of
// the kind's page (ControllerOfPage); tests put their own in. Null restores the default.
using WizardControllerLookup = IWizardPageController* (*)(ControllerKind controllerKind);
void SetWizardControllerLookup(WizardControllerLookup lookup);

}  // namespace app
