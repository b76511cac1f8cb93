// Building the directory tree of one volume under a progress dialog. The engine's tree builders
// report to an IDIRBuildCallback on their worker; CDIRBuildCallback changes what the dialog is to
// show, whose poster brings it to the interface thread, and answers -1 once the user confirmed
// Cancel.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "filetree/build_callbacks.h"
#include "filetree/tree_build_loss.h"
#include "filetree/tree_deleter.h"
#include "platform/wintypes.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"

class IStorageDevice;
class QLabel;
class QProgressBar;
class QPushButton;
struct CAdvanceSettings;
struct VolumeDeviceInfo;

namespace app {

// The progress of one build: the stage text, a bar and Cancel. It is shown application-modal
// with show(), not exec(): the runner's pump is its event loop. One dialog serves one build.
class CBuildDirectoryDlg : public QDialog {
 public:
  // An empty title gives "Building directory".
  explicit CBuildDirectoryDlg(QWidget* owner = nullptr, const QString& title = {});

  // Set, from the interface thread, once the user confirmed Cancel; read by the worker.
  bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
  const std::atomic<bool>& CancelFlag() const { return m_bCancelled; }

  // The callback's reports, on any thread: a new stage (its text, an empty bar of `total`
  // steps), steps on, a position, the bar filled.
  void ReportStage(const QString& text, int total);
  void ReportStep(int delta);
  void ReportPosition(int position);
  void ReportEnd();
  ui::CProgressPoster& Poster() { return m_poster; }

  // The question Cancel asks before it stops the work; "Abort Building?" unless set.
  void SetCancelQuestion(unsigned textId) { m_nCancelQuestion = textId; }

  QLabel* StageLabel() const { return m_pStage; }
  QProgressBar* ProgressBar() const { return m_pBar; }
  QPushButton* CancelButton() const { return m_pCancel; }

 protected:
  // Escape and the window's close box ask, as Cancel does.
  void reject() override;

 private:
  struct Progress {
    QString text;
    int maximum = 1;  // never 0: a 0..0 bar is Qt's busy animation
    int position = 0;
  };
  void OnCancel();
  // Changes the state under the lock, then has it shown.
  template <typename Change>
  void Report(Change change);
  void Show();  // interface thread

  QLabel* m_pStage;
  QProgressBar* m_pBar;
  QPushButton* m_pCancel;
  std::atomic<bool> m_bCancelled{false};
  bool m_bAsking = false;
  unsigned m_nCancelQuestion = ui::kStrAbortBuilding;
  std::mutex m_lock;
  Progress m_progress;  // under m_lock
  ui::CProgressPoster m_poster{[this] { Show(); }};
};

class CDIRBuildCallback : public IDIRBuildCallback {
 public:
  // `dialog` outlives every call, unless the callback is cut first: work that Cancel may leave
  // hung in a read reports through a callback that the dialog's owner cuts before the dialog
  // goes. Cut, it reports nothing and answers -1.
  explicit CDIRBuildCallback(CBuildDirectoryDlg* dialog) : m_pDialog(dialog) {}
  int Begin(const char* stageText, int total) override;
  int Step(int delta) override;
  int SetPos(int pos) override;
  int End() override;
  int IsCancelled() override;
  void Cut();

 private:
  // Runs `report` on the dialog unless it is cancelled or cut; 0 to go on, -1 to stop.
  template <typename Report>
  int Forward(Report report);

  std::mutex m_lock;
  CBuildDirectoryDlg* m_pDialog;  // under m_lock; null once cut
};

// How a build ended: with a tree, by the user's Cancel (whatever was built is freed), or
// without a tree (no builder for the type, or the builder found nothing).
enum class BuildOutcome { kBuilt, kCancelled, kFailed };

struct BuiltTree {
  FileTreePtr tree;  // set exactly when kBuilt
  BuildOutcome outcome = BuildOutcome::kFailed;
  TreeBuildLoss loss;
  // Failed without building: the volume's boot sector names sectors of this many bytes, with
  // counts that do not fit 512-byte units (UnreadBootSectorSectorSize).
  uint32_t unreadSectorSize = 0;
  // That boot sector is NTFS's: Complete Recovery reads the volume.
  bool unreadSectorSizeNTFS = false;
};

// The work of one build: it reports to the callback and counts what it could not read in the
// loss it is given.
using TreeBuildWork = std::function<FileTreePtr(IDIRBuildCallback*, TreeBuildLoss*)>;

// One build under the dialog: shows it over the main window, runs `build` with its callback on
// the worker runner, closes it. Cancel closes the dialog at once: a build still in a read is left
// to end on its own and frees what it built, so `build` must own what it captures, or hold
// pointers only to what is freed after ui::AwaitLeftWork (the devices and search results of the
// pages). A tree that still comes back from a cancelled build is freed.
BuiltTree RunBuildUnderDialog(const QString& title, TreeBuildWork build);

// Which entries a FAT tree holds: the deleted ones (and every folder), or all of them, as the
// tree of a lost partition needs its live files as well. The other file systems list all.
enum class FATListing { kDeleted, kAll };

// The tree of the volume on `device` by its file-system type code (FS_FAT12 to FS_EXT3); the
// one place a type chooses its builder. Any other type fails at once, without a dialog. A FAT
// or NTFS volume whose boot sector names sectors other than 512 bytes long is not built.
BuiltTree BuildVolumeTree(IStorageDevice* device, int fileSystemType, FATListing listing = FATListing::kDeleted);
// The same for a listed volume or image; a missing entry or device fails at once.
BuiltTree BuildDirectoryForVolume(const VolumeDeviceInfo* entry);

// Tells the user why a build gave no tree: the sector size it does not read, or else
// `nothingFoundTextId` with what the build could not read.
void ShowBuildFailure(QWidget* owner, unsigned nothingFoundTextId, const BuiltTree& built);

// The flags of the FAT build's job: the boot-sector kinds to try (FAT12/16, or FAT32 with its
// backup), plus the FAT copies the settings allow.
uint32_t FATBuildFlags(BOOL fat32, const CAdvanceSettings& settings);

}  // namespace app
