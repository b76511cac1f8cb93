// The frame that the device pages of every mode share: the device list over a grey field,
// with the page's own buttons and notes below it.
#pragma once

#include "app/wizard/wizard.h"

namespace ui {
class CDeviceSelectCtrl;
class CDeviceSelectView;
}  // namespace ui

namespace app {

// The frame of a device page: the device list over a grey field.
class CDeviceSelectPage : public CWizardPage {
 public:
  static constexpr int kDeviceControlId = 1200;

  explicit CDeviceSelectPage(QWidget* parent);
  ui::CDeviceSelectCtrl* DeviceControl() const { return m_pDevices; }
  ui::CDeviceSelectView* DeviceView() const;
  void Draw(QPainter& painter) override;

 protected:
  // What the page shows below the list (its buttons, notes); the list takes the rest.
  QWidget* Footer() const { return m_pFooter; }
  // The disk-image menu under `button`: Create for a chosen disk or volume, Open always, Remove
  // for a chosen image. Answers the command chosen (32771 to 32773, as the pages number them), or 0.
  int ExecImageMenu(QWidget* button, bool anythingChosen, bool imageChosen);

 private:
  ui::CDeviceSelectCtrl* m_pDevices;
  QWidget* m_pFooter;
};

}  // namespace app
