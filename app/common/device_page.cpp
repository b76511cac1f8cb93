#include "app/common/device_page.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_icons.h"
#include "ui/controls/small_controls.h"
#include "ui/views/device_view.h"

namespace app {

CDeviceSelectPage::CDeviceSelectPage(QWidget* parent) : CWizardPage(parent) {
  m_pDevices = new ui::CDeviceSelectCtrl(this);
  m_pDevices->setObjectName(QStringLiteral("deviceControl%1").arg(kDeviceControlId));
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

int CDeviceSelectPage::ExecImageMenu(QWidget* button, bool anythingChosen, bool imageChosen) {
  constexpr int kCreate = 32771, kOpen = 32772, kRemove = 32773;
  constexpr unsigned kTextCreate = ui::kTemplateText + 3080, kTextOpen = ui::kTemplateText + 3081,
                     kTextRemove = ui::kTemplateText + 3082;
  ui::CXPMenu menu(this);
  menu.AddItem(ui::LoadString(kTextCreate), kCreate)->setEnabled(anythingChosen && !imageChosen);
  menu.AddItem(ui::LoadString(kTextOpen), kOpen);
  menu.AddItem(ui::LoadString(kTextRemove), kRemove)->setEnabled(anythingChosen && imageChosen);
  QAction* chosen = menu.exec(button->mapToGlobal(QPoint(0, button->height())));
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void CDeviceSelectPage::Draw(QPainter& painter) {
  painter.fillRect(QRect(10, 0, std::max(0, width() - 30), height()), QColor(0xE3, 0xE3, 0xE3));
}

}  // namespace app
