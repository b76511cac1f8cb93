// The recovery wizard: one sheet inside the main window that owns eleven pages, the shared
// navigation buttons and the banners, and shows one page at a time. Every page has a
// process-wide controller that holds its data and performs its step; the sheet controller turns
// Home, Back and Next into calls on the current page's controller.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <variant>

#include "platform/wintypes.h"
#include "ui/base/help_request.h"

class IRSData;
class IDIRBuildCallback;
class IStorageDevice;
struct DiskDeviceEntry;
struct FoundPartitionInfo;
struct VolumeDeviceInfo;
enum class SavedSourcePresence : int;
class QLabel;
class QPainter;

namespace ui {
class CButtonPlus;
class CXPMenu;
}  // namespace ui

namespace app {

enum WizardPageNumber {
  kPageMode = 0,
  kPageDeletedVolumes = 1,
  kPageCompleteSources = 2,
  kPageLostDisks = 3,
  kPageLostPartitions = 4,
  kPageResult = 5,
  kPageDestination = 6,
  kPageCompleteScan = 7,
  kPageLostScan = 8,
  kPageFileSelect = 9,
  kPageFileTypes = 10,
  kPageCount = 11,
};

// The recovery the user chose on the mode page, in the order of its buttons. The integers are
// the buttons' (control id 1000 + mode).
enum class RecoveryMode : int {
  kDeletedFiles = 0,
  kComplete = 1,
  kPartition = 2,
  kNone = 3,
};

// Complete and Partition Recovery keep a wizard state (and can export it); the others do not.
constexpr bool KeepsWizardState(RecoveryMode mode) {
  return mode == RecoveryMode::kComplete || mode == RecoveryMode::kPartition;
}

// The controllers, as the wizard-state file stores them (its chain section holds these
// integers): the first six are saved with a state, the last is never.
enum class ControllerKind : int {
  kCompleteDevices = 0,  // page 2
  kCompleteScan = 1,     // page 7
  kLostDisks = 2,        // page 3
  kLostPartitions = 3,   // page 4
  kLostScan = 4,         // page 8
  kFileSelect = 5,       // page 9
  kNotSaved = 6,
};

// Commands of the sheet, by the ids of the controls that issue them.
enum SheetCommand {
  kCmdMenu = 1001,
  kCmdHome = 1003,
  kCmdNext = 1004,
  kCmdBack = 1005,
  kCmdOnlineHelp = 1006,
  kCmdAbout = 1007,
  kCmdLanguageMenu = 1011,
  kCmdEnglish = 1012,
  kCmdDeutsch = 1013,
};

// What the device pages of a mode have chosen: nothing yet, a disk or image row of the
// Partition Recovery disk page, a volume or image row of the volume and source pages, or a
// partition the lost-partition search found. Whoever reads it visits every alternative, so
// a kind that a page reports and a reader forgets does not compile.
using WizardSelection = std::variant<std::monostate, DiskDeviceEntry*, VolumeDeviceInfo*, FoundPartitionInfo*>;
// The device a selection reads from; null for nothing chosen.
IStorageDevice* SelectedDevice(const WizardSelection& selection);
// `item` as a selection: a null item is nothing chosen, not a row of its kind.
template <class Item>
WizardSelection SelectionOf(Item* item) {
  return item != nullptr ? WizardSelection(item) : WizardSelection();
}

class CWizardPage;

// What one controller loaded on a restore's worker, for it to take on the interface thread.
class CLoadedState {
 public:
  virtual ~CLoadedState() = default;
};

// What the loads of one restore hand on: the device the source page found again, which the
// later pages' loads read through. The source page's loaded state keeps it alive.
struct RestoreLoad {
  IStorageDevice* source = nullptr;
  // Why the saved source was not found again, when a load found out (output's
  // SavedSourcePresence; 0 is "present").
  SavedSourcePresence sourceAbsence{};
};

class IWizardPageController {
 public:
  virtual ~IWizardPageController() = default;
  // Prepares the page's data and makes it the current page.
  virtual void Show() = 0;
  // Usually: Reset, then the previous controller's Home.
  virtual void Home() = 0;
  // Usually: Reset, then the previous controller's Show.
  virtual void Back() = 0;
  // Validates and runs the step, then shows the next page; false keeps this page.
  virtual bool Next() = 0;
  virtual void SetPrevious(IWizardPageController* previous) = 0;
  virtual IWizardPageController* GetPrevious() = 0;
  // A restore in three steps. Cancel may leave its worker hung in a read while the user goes
  // on, so the worker touches nothing the controllers hold: PrepareLoad (interface thread)
  // copies, or shares the ownership of, what this controller's load reads of it; LoadState
  // (worker) reads this controller's sections into a state of its own and touches no member
  // and no widget; ShowLoadedState (interface thread) takes that state and shows it, or
  // answers false when it no longer fits what the controller holds.
  virtual std::unique_ptr<CLoadedState> PrepareLoad() { return nullptr; }
  // `prepared` is what PrepareLoad gave; `load` passes the source found to the later loads.
  // Null when the sections could not be loaded.
  virtual std::unique_ptr<CLoadedState> LoadState(IRSData* /*reader*/, IDIRBuildCallback* /*progress*/,
                                                  std::unique_ptr<CLoadedState> /*prepared*/, RestoreLoad& /*load*/) {
    return nullptr;
  }
  virtual bool ShowLoadedState(CLoadedState& /*loaded*/) { return true; }
  virtual BOOL SaveState(IRSData* /*writer*/, IDIRBuildCallback* /*progress*/) { return 0; }
  virtual ControllerKind GetKind() { return ControllerKind::kNotSaved; }
  // The mode whose road this controller is on; kNone before a mode is chosen.
  virtual RecoveryMode GetMode() { return RecoveryMode::kNone; }
  virtual WizardSelection GetSelection() { return {}; }
  // Whether the volume of drive letter `letter` lies on the source this controller's mode reads
  // from. The device page of each mode answers for its mode; every other controller says FALSE.
  virtual BOOL IsLetterOnSource(char /*letter*/) { return FALSE; }
  // Releases the page's data.
  virtual void Reset() {}
  // Reset, and forgets the rest of this run as a new start of the program would: the previous
  // controller and the choices that last for a run.
  virtual void ResetRun() {
    Reset();
    SetPrevious(nullptr);
  }
  // Stores this controller's stage in the mode's temporary wizard-state file
  // (common/wizard_state.cpp).
  BOOL RecordStage();
};

class IWizardSheetController {
 public:
  virtual ~IWizardSheetController() = default;
  virtual void Home() = 0;
  virtual void Back() = 0;
  virtual bool Next() = 0;
  virtual void Help(int language) = 0;
};

// A page of the wizard. It paints off-screen on white (Qt double-buffers every widget).
class CWizardPage : public QWidget {
 public:
  explicit CWizardPage(QWidget* parent = nullptr);
  virtual IWizardPageController* GetController() = 0;
  virtual int GetHelpId() = 0;
  virtual void Layout(int /*cx*/, int /*cy*/) {}
  virtual void Draw(QPainter& /*painter*/) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class CWizardSheet : public QWidget {
 public:
  explicit CWizardSheet(QWidget* parent = nullptr);
  ~CWizardSheet() override;

  // The sheet that exists, or null before the main window built it and after it is gone.
  static CWizardSheet* GetInstance();

  void ShowPage(int index);
  int CurrentPage() const { return m_nCurrentPage; }
  CWizardPage* Page(int index) const;
  // Buttons 1001 (menu), 1003 (Home), 1004 (Next), 1005 (Back).
  ui::CButtonPlus* Button(int id) const;
  void SetSheetController(IWizardSheetController* controller) { m_pSheetController = controller; }
  IWizardSheetController* SheetController() const { return m_pSheetController; }

  // Runs a command of the sheet (the table of commands above).
  void OnCommand(int command);
  // The language switch: asks, stores the language, and restarts the program.
  void SwitchLanguage(const char* name);
  // What the sheet calls to close the main window without asking (set by the main window).
  void SetCloseWithoutAsking(std::function<void()> close) { m_fnCloseWithoutAsking = std::move(close); }
  // The pop-up menu of button 1001.
  ui::CXPMenu* Menu() const { return m_pMenu; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Enter that no focused control took presses Next, the default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRect PageRect(int index) const;
  void LayoutButtons();
  void OpenMenu();
  void MarkLanguageInUse();

  std::array<CWizardPage*, kPageCount> m_pages{};
  ui::CButtonPlus* m_pMenuButton = nullptr;
  ui::CButtonPlus* m_pHomeButton = nullptr;
  ui::CButtonPlus* m_pNextButton = nullptr;
  ui::CButtonPlus* m_pBackButton = nullptr;
  ui::CXPMenu* m_pMenu = nullptr;
  IWizardSheetController* m_pSheetController = nullptr;
  int m_nCurrentPage = 0;
  std::function<void()> m_fnCloseWithoutAsking;
};

// Forwards the sheet's buttons to the controller of the current page.
// The window the wizard's sheet lies in, the owner of every dialog the wizard opens;
// `fallback` while there is no sheet (tests that open a dialog alone).
QWidget* MainWindow(QWidget* fallback = nullptr);

class CWizardSheetController : public IWizardSheetController {
 public:
  explicit CWizardSheetController(CWizardSheet* sheet) : m_pSheet(sheet) {}
  void Home() override;
  void Back() override;
  bool Next() override;
  void Help(int language) override;

 private:
  IWizardPageController* Current() const;
  CWizardSheet* m_pSheet;
};

// A row of the page table: the page's process-wide controller, how the sheet makes the page,
// the page's header banner (0: none) and its help topic.
struct WizardPageEntry {
  IWizardPageController& (*controller)();
  CWizardPage* (*create)(QWidget* sheet);
  int banner;
  int helpId;
};
// The table of the wizard's pages by page number. The framework knows no page: the table is
// defined once, beside the program's main (app/wizard_pages.cpp), where every page is known.
const std::array<WizardPageEntry, kPageCount>& WizardPages();

// The controller of a page, process-wide.
IWizardPageController* ControllerOfPage(int page);
// The first page of a mode, where its source is chosen; -1 for no mode.
int DevicePageOfMode(RecoveryMode mode);
// Every controller's ResetRun, the later pages first (they hold trees that borrow from the
// earlier ones): the controllers as a new start finds them. Tests begin each case with it.
void ResetWizardRun();
// The header banner of a page, by the banner id the page table gives (0: none).
int BannerOfPage(int page);
int HelpIdOfPage(int page);

// What most controllers share: the page they show, the controller that led to it, and Home and
// Back through that one.
class CWizardPageControllerBase : public IWizardPageController {
 public:
  explicit CWizardPageControllerBase(int page) : m_nPage(page) {}
  void Show() override;
  void Home() override;
  void Back() override;
  void SetPrevious(IWizardPageController* previous) override { m_pPrevious = previous; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }

 protected:
  // Makes this controller the previous one of page `page`'s controller and shows that page.
  bool GoTo(int page);
  // The window a dialog of `page` belongs to; none while the page is not built.
  static QWidget* DialogOwner(QWidget* page) { return page != nullptr ? page->window() : nullptr; }
  int m_nPage;
  IWizardPageController* m_pPrevious = nullptr;
};

}  // namespace app
