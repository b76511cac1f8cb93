/*
 * Implements the wizard's sheet, its page switching and the walk from one page controller to the
 * next. A button or menu choice enters OnCommand, which passes Home, Back and Next to the sheet
 * controller and so to the controller of the page on show. A step forward normally goes through
 * GoTo, which links the next controller back to this one and shows its page; Back and Home follow
 * those links in reverse. Controllers reach the sheet through one global pointer, valid from the
 * start of its constructor to its destructor.
 */
#include "app/wizard/wizard.h"

#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include "app/wizard/about.h"
#include "app/wizard/help.h"
#include "app/wizard/language.h"
#include "filetree/advance_settings.h"
#include "output/device_selection_sections.h"
#include "partitions/device_collection.h"
#include "partitions/partition_probes.h"
#include "platform/home.h"
#include "ui/controls/button_plus.h"
#include "ui/base/format.h"
#include "ui/base/message_box.h"
#include "ui/base/skin.h"
#include "ui/controls/small_controls.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/base/progress_run.h"

namespace app {
namespace {

// Borrowed, not owned: the constructor sets it and the destructor clears it.
CWizardSheet* g_sheet = nullptr;

}  // namespace

// Without a sheet this does nothing, so a controller can be used before the window exists.
void CWizardPageControllerBase::Show() {
  if (CWizardSheet* sheet = CWizardSheet::GetInstance()) sheet->ShowPage(m_nPage);
}

// Walks the whole chain of previous controllers, each releasing its data before passing the call
// on. The chain ends at a null m_pPrevious, where this base version shows no page.
void CWizardPageControllerBase::Home() {
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Home();
}

void CWizardPageControllerBase::Back() {
  Reset();
  if (m_pPrevious != nullptr) m_pPrevious->Show();
}

// The link is set before Show, so the next controller already knows its predecessor while it
// prepares its page. An unknown page number changes nothing and gives false.
bool CWizardPageControllerBase::GoTo(int page) {
  IWizardPageController* next = ControllerOfPage(page);
  if (next == nullptr) return false;
  next->SetPrevious(this);
  next->Show();
  return true;
}


namespace {
// Joins several lambdas into one object whose call operators form one overload set, so std::visit
// picks the lambda by the type the selection holds.
template <class... Visitor>
struct Overloaded : Visitor... {
  using Visitor::operator()...;
};
// Lets the compiler deduce the lambda types from the braces; C++17 needs this guide for an
// aggregate.
template <class... Visitor>
Overloaded(Visitor...) -> Overloaded<Visitor...>;
}  // namespace

// The pointer is borrowed from the selected row or partition. For a volume or a found partition it
// must not be used after that entry has let go of its device.
IStorageDevice* SelectedDevice(const WizardSelection& selection) {
  // No default branch: a new kind of selection must say here where its device is.
  return std::visit(Overloaded{
                        [](std::monostate) -> IStorageDevice* { return nullptr; },
                        [](DiskDeviceEntry* disk) -> IStorageDevice* { return disk != nullptr ? disk->device : nullptr; },
                        [](VolumeDeviceInfo* volume) -> IStorageDevice* {
                          return volume != nullptr ? volume->device.get() : nullptr;
                        },
                        [](FoundPartitionInfo* found) -> IStorageDevice* {
                          return found != nullptr ? found->device.get() : nullptr;
                        },
                    },
                    selection);
}

// A controller's constructor must not call this function: entering the initialiser of a static
// again while it runs is undefined behaviour.
IWizardPageController* ControllerOfPage(int page) {
  // Every controller exists from the first look-up on, made in page order, so they go in the
  // reverse order at exit whichever page was asked for first.
  static const bool made = [] {
    for (const WizardPageEntry& entry : WizardPages()) entry.controller();
    return true;
  }();
  (void)made;
  if (page < 0 || page >= kPageCount) return nullptr;
  return &WizardPages()[page].controller();
}

// The -1 for no mode can go straight to ControllerOfPage, which answers null for it.
int DevicePageOfMode(RecoveryMode mode) {
  switch (mode) {
    case RecoveryMode::kDeletedFiles: return kPageDeletedVolumes;
    case RecoveryMode::kComplete: return kPageCompleteSources;
    case RecoveryMode::kPartition: return kPageLostDisks;
    case RecoveryMode::kNone: break;
  }
  return -1;
}

void ResetWizardRun() {
  for (int page = kPageCount - 1; page >= 0; --page) ControllerOfPage(page)->ResetRun();
  // The advanced settings last for one run; the language is the interface's, not the run's.
  const DWORD language = GetAdvanceSettings()->dwLanguage;
  *GetAdvanceSettings() = CAdvanceSettings();
  GetAdvanceSettings()->dwLanguage = language;
}

int BannerOfPage(int page) { return page >= 0 && page < kPageCount ? WizardPages()[page].banner : 0; }
int HelpIdOfPage(int page) { return page >= 0 && page < kPageCount ? WizardPages()[page].helpId : 0; }

// ---------------------------------------------------------------------------------------------
// Pages

CWizardPage::CWizardPage(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

void CWizardPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  Draw(painter);
}

// The size comes from the event, so a page's Layout places its controls for the new area.
void CWizardPage::resizeEvent(QResizeEvent* event) {
  Layout(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}


// ---------------------------------------------------------------------------------------------
// The sheet

CWizardSheet::CWizardSheet(QWidget* parent) : QWidget(parent) {
  // Set before the pages are created, so code that runs while they are built can already find the
  // sheet, though it is not complete yet.
  g_sheet = this;
  setObjectName(QStringLiteral("wizardSheet"));
  auto makeButton = [this](int id, unsigned textId, QSize size) {
    auto* button = new ui::CButtonPlus(id, this);
    button->LoadTextBitmaps(ui::LoadString(textId), size);
    // The id is captured by value because the connection outlives this call of makeButton.
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return button;
  };
  // Children are made in the order Tab visits them: the menu, the page, then the navigation
  // buttons from left to right.
  m_pMenuButton = makeButton(kCmdMenu, ui::kStrMenu, QSize(34, 24));
  // The three-bar sign replaces the word on the button; the accessible name keeps the word for
  // screen readers.
  m_pMenuButton->LoadTextBitmaps(QStringLiteral("\u2261"), QSize(34, 24));
  m_pMenuButton->setAccessibleName(ui::LoadString(ui::kStrMenu));
  for (int page = 0; page < kPageCount; ++page) {
    CWizardPage* created = WizardPages()[page].create(this);
    // Pages wait hidden and without size until ShowPage gives them their area.
    created->setGeometry(0, 0, 0, 0);
    created->hide();
    m_pages[page] = created;
  }
  m_pHomeButton = makeButton(kCmdHome, ui::kStrHomeButton, QSize(80, 26));
  m_pBackButton = makeButton(kCmdBack, ui::kStrBackButton, QSize(80, 26));
  m_pNextButton = makeButton(kCmdNext, ui::kStrNextButton, QSize(80, 26));
  m_pNextButton->SetDefault(true);
  m_pHomeButton->hide();
  m_pNextButton->hide();
  m_pBackButton->hide();

  m_pMenu = new ui::CXPMenu(this);
  m_pMenu->AddItem(ui::LoadString(ui::kStrOnlineHelp), kCmdOnlineHelp);
  m_pMenu->AddItem(ui::LoadString(ui::kStrAbout), kCmdAbout);
  m_pMenu->addSeparator();
  // The language in use carries the mark.
  m_pMenu->AddItem(ui::LoadString(ui::kStrEnglish), kCmdEnglish)->setCheckable(true);
  m_pMenu->AddItem(ui::LoadString(ui::kStrDeutsch), kCmdDeutsch)->setCheckable(true);
  MarkLanguageInUse();

  // Comes last because ShowPage touches the navigation buttons as well as the pages.
  ShowPage(kPageMode);
}

CWizardSheet::~CWizardSheet() {
  // The test keeps a sheet that is going away from clearing the pointer to another one made since.
  if (g_sheet == this) g_sheet = nullptr;
}

CWizardSheet* CWizardSheet::GetInstance() { return g_sheet; }

QWidget* MainWindow(QWidget* fallback) {
  CWizardSheet* sheet = CWizardSheet::GetInstance();
  return sheet != nullptr ? sheet->window() : fallback;
}

CWizardPage* CWizardSheet::Page(int index) const {
  return index >= 0 && index < kPageCount ? m_pages[index] : nullptr;
}

ui::CButtonPlus* CWizardSheet::Button(int id) const {
  switch (id) {
    case kCmdMenu: return m_pMenuButton;
    case kCmdHome: return m_pHomeButton;
    case kCmdNext: return m_pNextButton;
    case kCmdBack: return m_pBackButton;
    default: return nullptr;
  }
}

// The mode page fills everything below its 57 pixel banner. Other pages start below a 72 pixel
// banner and leave 53 at the bottom for the footer: at height 600 they are 475 high and end at
// 547, above the rule at 559. The lower bound of 0 avoids negative heights in a very small window.
QRect CWizardSheet::PageRect(int index) const {
  if (index == kPageMode) return QRect(0, 57, width(), std::max(0, height() - 57));
  return QRect(0, 72, width(), std::max(0, height() - 125));
}

void CWizardSheet::ShowPage(int index) {
  if (index < 0 || index >= kPageCount) return;
  const int old = m_nCurrentPage;
  m_nCurrentPage = index;
  CWizardPage* page = m_pages[index];
  // Placed while hidden, so the page appears at its final position; Qt delivers the pending
  // resize, and with it Layout, when the page is shown.
  page->hide();
  page->setGeometry(PageRect(index));
  page->show();
  page->setFocus();
  // Showing the current page again must skip this, or the page just shown would be hidden.
  if (old != index) {
    m_pages[old]->setGeometry(0, 0, 0, 0);
    m_pages[old]->hide();
  }
  if (index == kPageMode) {
    m_pHomeButton->hide(), m_pNextButton->hide(), m_pBackButton->hide();
  } else if (index == kPageResult) {
    // The result page takes away Next and leaves Home and Back as the page before had them.
    m_pNextButton->hide();
  } else {
    m_pHomeButton->show(), m_pNextButton->show(), m_pBackButton->show();
  }
  // The banner belongs to the sheet and depends on the current page, so the sheet is repainted
  // too.
  update();
}

void CWizardSheet::LayoutButtons() {
  m_pMenuButton->move(width() - 40, 15);
  // Positions are offsets from the middle and the bottom: in an 800 by 600 sheet Home is at x 28,
  // Back at 598 and Next at 688, all at y 567.
  const int y = height() - 33, m = width() / 2;
  m_pHomeButton->move(m - 372, y);
  m_pBackButton->move(m + 198, y);
  m_pNextButton->move(m + 288, y);
}

void CWizardSheet::resizeEvent(QResizeEvent* event) {
  // Only the page on show follows the window; the others get their area when ShowPage reaches
  // them.
  m_pages[m_nCurrentPage]->setGeometry(PageRect(m_nCurrentPage));
  LayoutButtons();
  QWidget::resizeEvent(event);
}

// The banner heights 57 and 72 must agree with the page tops in PageRect, and a banner id serves
// as an offset from kBannerText to its string.
void CWizardSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // Drawn at the size and scale of the moment, so they stay sharp however large the window is.
  if (const int banner = BannerOfPage(m_nCurrentPage); banner != 0)
    ui::PaintBanner(painter, QRect(0, 0, width(), m_nCurrentPage == kPageMode ? 57 : 72),
                    ui::LoadString(ui::kBannerText + banner));
  // The footer: a rule above the navigation buttons, with the product name.
  const int footerTop = std::max(0, height() - 41);
  painter.setPen(QColor(190, 205, 230));
  painter.drawLine(0, footerTop, width(), footerTop);
  painter.setPen(QColor(120, 135, 160));
  painter.drawText(QRect(0, footerTop, width(), 41), Qt::AlignCenter, ui::LoadString(ui::kStrFooter));
}

void CWizardSheet::keyPressEvent(QKeyEvent* event) {
  // Qt reports the main Enter key as Return and the keypad's as Enter. When Next is hidden or
  // disabled the key goes on to the default handling.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_pNextButton->isVisible() &&
      m_pNextButton->isEnabled()) {
    m_pNextButton->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CWizardSheet::OpenMenu() {
  QAction* chosen = m_pMenu->exec(m_pMenuButton->mapToGlobal(QPoint(0, m_pMenuButton->height())));
  // A click toggles the mark; the language changes only at the next start.
  MarkLanguageInUse();
  // Each item carries its command id as data, so the choice goes through OnCommand a second time,
  // nested in the menu command. A menu closed without a choice gives null.
  if (chosen != nullptr) OnCommand(chosen->data().toInt());
}

void CWizardSheet::MarkLanguageInUse() {
  // The separator carries no id and matches neither language.
  for (QAction* item : m_pMenu->actions()) {
    if (item->data() == kCmdEnglish) item->setChecked(ui::CurrentLanguage() == ui::kEnglish);
    if (item->data() == kCmdDeutsch) item->setChecked(ui::CurrentLanguage() == ui::kGerman);
  }
}

void CWizardSheet::OnCommand(int command) {
  // A work that Cancel left may still read with what this command frees.
  ui::AwaitLeftWork();
  switch (command) {
    case kCmdMenu: OpenMenu(); break;
    case kCmdHome:
      // The question comes first, because going home makes the controllers along the chain release
      // their data.
      if (ui::ShowMessageId(this, ui::kStrReturnHome, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion) == ui::kIdYes &&
          m_pSheetController != nullptr)
        m_pSheetController->Home();
      update();
      break;
    case kCmdNext:
      // The result is not needed here: a step that succeeds has already changed the page, and one
      // that fails stays on it.
      if (m_pSheetController != nullptr) m_pSheetController->Next();
      update();
      break;
    case kCmdBack:
      if (m_pSheetController != nullptr) m_pSheetController->Back();
      update();
      break;
    case kCmdOnlineHelp: OpenHelpTopic(ui::CurrentLanguage(), m_pages[m_nCurrentPage]->GetHelpId()); break;
    case kCmdAbout: {
      CAboutProfessionalDlg about(window());
      about.exec();
      break;
    }
    case kCmdEnglish: SwitchLanguage("English"); break;
    case kCmdDeutsch: SwitchLanguage("Deutsch"); break;
    default: break;
  }
}

// Asks, stores, requests the restart and closes, in that order. A refusal or a failed write
// returns before RequestRestart, so the program does not restart without the new setting. The name
// is stored as given, and GetLanguageIndex later compares it exactly with "Deutsch".
void CWizardSheet::SwitchLanguage(const char* name) {
  const QString caption = ui::LoadString(ui::kStrVersionCaption);
  if (ui::ShowMessage(this, ui::LoadString(ui::kStrRestartForLanguage), ui::MessageButtons::kOkCancel, ui::MessageIcon::kQuestion,
                      caption) != ui::kIdOk)
    return;
  if (!platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, name)) {
    ui::ShowMessage(this, ui::LoadString(ui::kStrSaveLanguageFailed), ui::MessageButtons::kOk, ui::MessageIcon::kExclamation, caption);
    return;
  }
  RequestRestart();
  // Calling an empty std::function would throw, so the close is skipped when none was set; the
  // restart request is still recorded.
  if (m_fnCloseWithoutAsking) m_fnCloseWithoutAsking();
}

// ---------------------------------------------------------------------------------------------

IWizardPageController* CWizardSheetController::Current() const {
  // Looked up anew at each call, since the previous command may have changed the page.
  CWizardPage* page = m_pSheet->Page(m_pSheet->CurrentPage());
  return page != nullptr ? page->GetController() : nullptr;
}

void CWizardSheetController::Home() {
  if (IWizardPageController* c = Current()) c->Home();
}
void CWizardSheetController::Back() {
  if (IWizardPageController* c = Current()) c->Back();
}
bool CWizardSheetController::Next() {
  IWizardPageController* c = Current();
  // False covers both a page without a controller and a step that keeps its page.
  return c != nullptr && c->Next();
}
// The caller chooses the language here, whereas the menu command uses the interface's current one;
// the topic comes from the current page in both cases.
void CWizardSheetController::Help(int language) {
  CWizardPage* page = m_pSheet->Page(m_pSheet->CurrentPage());
  if (page != nullptr) OpenHelpTopic(language, page->GetHelpId());
}

}  // namespace app
