/*
 * Lays out a device page, a list over a grey field with a row of buttons below it, and turns what
 * the user does there into actions of the page's controller. Clicks, double clicks and menu picks
 * arrive at OnCommand as a command id, which is looked up in the controller's table; the action
 * found there goes to RunDeviceAction, except the image menu, which the page opens itself. Page
 * and controller point at each other, so the constructor registers the page and the destructor
 * takes it back.
 */
#include "app/common/device_page.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/settings/advance_settings_dialog.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/base/progress_run.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/small_controls.h"
#include "ui/views/device_icons.h"
#include "ui/views/device_view.h"

namespace app {
namespace {

constexpr unsigned kTextCreateImage = ui::kTemplateText + 3080, kTextOpenImage = ui::kTemplateText + 3081,
                   kTextRemoveImage = ui::kTemplateText + 3082;
constexpr unsigned kTextContinue = 308;
constexpr unsigned kTextRemove = 395;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame

CDeviceSelectPage::CDeviceSelectPage(QWidget* parent) : CWizardPage(parent) {
  m_pDevices = new ui::CDeviceSelectCtrl(this);
  m_pDevices->setObjectName(QStringLiteral("deviceControl%1").arg(kDeviceControlId));
  // DeviceView() reads m_pDevices, so the list control has to be made before this call.
  DeviceView()->LoadItemBitmaps(ui::kDeviceBitmapIds);
  m_pFooter = new QWidget(this);
  auto* layout = new QVBoxLayout(this);
  // The list sits on the grey field that Draw paints: 11 pixels from the left, 22 from the right.
  layout->setContentsMargins(11, 1, 22, 2);
  layout->setSpacing(4);
  layout->addWidget(m_pDevices, 1);
  layout->addWidget(m_pFooter);
  setFocusProxy(DeviceView());
}

ui::CDeviceSelectView* CDeviceSelectPage::DeviceView() const { return m_pDevices->GetView(); }

void CDeviceSelectPage::Draw(QPainter& painter) {
  // The grey shows as a thin rim beside the list: on a page 630 wide it covers x 10 to 609, the
  // list 11 to 607. The max keeps a page narrower than 30 from giving a negative width.
  painter.fillRect(QRect(10, 0, std::max(0, width() - 30), height()), QColor(0xE3, 0xE3, 0xE3));
}

// ---------------------------------------------------------------------------------------------
// The controller

void CDevicePageControllerBase::RunDeviceAction(DeviceAction action) {
  switch (action) {
    case DeviceAction::kOptions: ShowOptions(); break;
    case DeviceAction::kRefresh: RefreshDeviceList(); break;
    case DeviceAction::kRecover: Next(); break;
    case DeviceAction::kCreateImage: CreateDiskImage(); break;
    case DeviceAction::kOpenImage: OpenDiskImage(); break;
    case DeviceAction::kRemove: RemoveSelectedEntry(); break;
    // The image menu is the page's; the others belong to the modes that have them.
    default: break;
  }
}

void CDevicePageControllerBase::ShowOptions() {
  ShowAdvanceSettings(m_pPage != nullptr ? m_pPage->window() : nullptr, false);
}

// ---------------------------------------------------------------------------------------------
// The page

CDevicePage::CDevicePage(QWidget* parent, CDevicePageControllerBase& controller)
    : CDeviceSelectPage(parent), m_controller(controller), m_table(controller.PageTable()) {
  // m_table refers to what PageTable returned and is no copy, so that table must outlive the page.
  DeviceControl()->SetDeviceColumnCaption(m_table.deviceColumnCaption);
  auto* footer = new QVBoxLayout(Footer());
  footer->setContentsMargins(4, 2, 4, 4);
  if (m_table.hasNote) {
    footer->setSpacing(4);
    m_pNote = new QLabel(Footer());
    m_pNote->setWordWrap(true);
    m_pNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pNote->hide();
    footer->addWidget(m_pNote);
  }
  auto* row = new QHBoxLayout;
  footer->addLayout(row);
  // Made in the table's order, which is the order Tab visits them.
  bool stretched = false;
  for (const DevicePageCommand& command : m_table.commands) {
    if (command.place == ButtonPlace::kNone) continue;
    // The stretch goes in once, before the first right button: left, left, right, right gives two
    // buttons at each end. A left button listed after a right one would land on the right side.
    if (command.place == ButtonPlace::kRight && !stretched) {
      row->addStretch();
      stretched = true;
    }
    auto* button = new ui::CButtonPlus(command.id, Footer());
    button->LoadFittedTextBitmaps(ui::LoadString(command.textId), kPageButtonMinimum, kPageButtonPadding);
    connect(button, &QAbstractButton::clicked, this, [this, id = command.id] { OnCommand(id); });
    row->addWidget(button);
    m_buttons.push_back(button);
  }
  if (!stretched) row->addStretch();

  ui::CDeviceSelectView* view = DeviceView();
  connect(view, &ui::CDeviceSelectView::DeviceDoubleClicked, this,
          [this] { OnCommand(CommandFor(DeviceAction::kRecover)); });
  connect(view, &ui::CDeviceSelectView::DeviceRightClicked, this, [this] { RowMenu(); });
  // Registered last, when the list, the note and the buttons exist for the controller to use.
  m_controller.SetPage(this);
}

CDevicePage::~CDevicePage() {
  // A newer sheet may have registered its own page already.
  if (m_controller.Page() == this) {
    // Release comes before the pointer is cleared, so ReleasePage can still reach this page and
    // its list; the child widgets are destroyed later, by QWidget's destructor.
    m_controller.ReleasePage();
    m_controller.SetPage(nullptr);
  }
}

int CDevicePage::GetHelpId() { return HelpIdOfPage(m_controller.PageNumber()); }

const DevicePageCommand* CDevicePage::CommandOf(int id) const {
  for (const DevicePageCommand& command : m_table.commands)
    if (command.id == id) return &command;
  return nullptr;
}

// Gives 0 when the table has no such action. OnCommand ignores that 0, as after a double click on
// a page without Recover, provided no table entry uses 0 as its id.
int CDevicePage::CommandFor(DeviceAction action) const {
  for (const DevicePageCommand& command : m_table.commands)
    if (command.action == action) return command.id;
  return 0;
}

ui::CButtonPlus* CDevicePage::Button(int command) const {
  for (ui::CButtonPlus* button : m_buttons)
    if (button->GetDlgCtrlID() == command) return button;
  return nullptr;
}

void CDevicePage::SetNote(const QString& text) {
  if (m_pNote == nullptr) return;
  m_pNote->setText(text);
  m_pNote->setVisible(!text.isEmpty());
}

void CDevicePage::OnCommand(int command) {
  ui::AwaitLeftWork();
  const DevicePageCommand* entry = CommandOf(command);
  if (entry == nullptr) return;
  // The menu opens inside this call and hands its pick to OnCommand again, now with the picked
  // item's id.
  if (entry->action == DeviceAction::kImageMenu)
    ImageMenu(Button(command));
  else
    m_controller.RunDeviceAction(entry->action);
}

// Create for a chosen disk or volume, Open always, Remove for a chosen image.
void CDevicePage::ImageMenu(QWidget* button) {
  // IsImageSelected is asked only after a row with an entry became the current item; otherwise
  // both flags are false and Open alone is enabled.
  const bool chosen = m_controller.SelectCurrentItem();
  const bool imageChosen = chosen && m_controller.IsImageSelected();
  ui::CXPMenu menu(this);
  menu.AddItem(ui::LoadString(kTextCreateImage), CommandFor(DeviceAction::kCreateImage))
      ->setEnabled(chosen && !imageChosen);
  menu.AddItem(ui::LoadString(kTextOpenImage), CommandFor(DeviceAction::kOpenImage));
  menu.AddItem(ui::LoadString(kTextRemoveImage), CommandFor(DeviceAction::kRemove))->setEnabled(chosen && imageChosen);
  // The menu drops from the button's lower left corner, or opens at the mouse pointer when the
  // command has no button.
  const QPoint at = button != nullptr ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
  if (QAction* picked = menu.exec(at); picked != nullptr) OnCommand(picked->data().toInt());
}

// Recover (Continue on the "Previous Recovery..." row) and, where the table says so, Remove on
// that row or an opened image.
void CDevicePage::RowMenu() {
  const int row = DeviceView()->GetSelectedIndex();
  // The "Previous Recovery..." row is known by its null item data; the test of row keeps an empty
  // selection from being taken for it.
  const bool previousRow = m_table.rowMenuRemoves && row >= 0 && DeviceView()->GetItemData(row) == nullptr;
  ui::CXPMenu menu(this);
  menu.AddItem(ui::LoadString(previousRow ? kTextContinue : ui::kStrRecover), CommandFor(DeviceAction::kRecover));
  if (m_table.rowMenuRemoves && (previousRow || m_controller.IsImageSelected()))
    menu.AddItem(ui::LoadString(kTextRemove), CommandFor(DeviceAction::kRemove));
  if (QAction* picked = menu.exec(QCursor::pos()); picked != nullptr) OnCommand(picked->data().toInt());
}

}  // namespace app
