// The device pages. `CDeviceSelectPage` is the frame they share: the device list over a grey
// field, with the page's own controls below it. `CDevicePage` is the page on which Deleted File,
// Complete and Partition Recovery choose their source: its buttons, image menu and row menu
// come from its mode's table (`DevicePageTable`), and its mode's controller runs the commands.
#pragma once

#include <QSize>

#include <span>
#include <vector>

#include "app/wizard/wizard.h"

class QLabel;

namespace ui {
class CButtonPlus;
class CDeviceSelectCtrl;
class CDeviceSelectView;
}  // namespace ui

namespace app {

// A page's own buttons are fitted to their text: at least this large, with this much room beside
// the text.
inline constexpr QSize kPageButtonMinimum(96, 26);
inline constexpr int kPageButtonPadding = 28;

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

 private:
  ui::CDeviceSelectCtrl* m_pDevices;
  QWidget* m_pFooter;
};

// What a command of a device page does.
enum class DeviceAction {
  kOptions,       // the advanced settings
  kRefresh,       // list the devices again
  kImageMenu,     // the disk-image menu under its button
  kRecover,       // Next on the selected row
  kImportState,   // import a recovery-state package
  kOpenRawImage,  // search a raw image file
  kCreateImage,   // the image menu's items
  kOpenImage,
  kRemove,        // remove the selected image (or the "Previous Recovery..." row)
};

// Where a command's button sits in the row below the list: none (a menu's command), before the
// stretch or after it.
enum class ButtonPlace { kNone, kLeft, kRight };

struct DevicePageCommand {
  int id;  // the command, by the id of the control or menu item that issues it
  DeviceAction action;
  unsigned textId = 0;  // the button's text
  ButtonPlace place = ButtonPlace::kNone;
};

// What makes one mode's device page.
struct DevicePageTable {
  // The caption of the list's first column (ui::CDeviceSelectCtrl's captions).
  int deviceColumnCaption;
  // Every command of the page. The buttons are made in this order, which is the order Tab
  // visits them: the left ones first, each side from left to right.
  std::span<const DevicePageCommand> commands;
  // The row menu: with the "Previous Recovery..." row, whose item reads Continue, and Remove on
  // it and on an image; without, Recover alone.
  bool rowMenuRemoves = false;
  // A note above the buttons, hidden while empty.
  bool hasNote = false;
};

class CDevicePage;

// The controller of a mode's device page: its table and the commands it runs.
class CDevicePageControllerBase : public CWizardPageControllerBase {
 public:
  virtual const DevicePageTable& PageTable() const = 0;
  // Runs a command of the page; the image menu is the page's own.
  virtual void RunDeviceAction(DeviceAction action);

  // Lists the devices anew; false when the user cancelled the listing, which leaves the list
  // as it was.
  virtual bool RefreshDeviceList() = 0;
  virtual void CreateDiskImage() = 0;
  virtual void OpenDiskImage() = 0;
  // Closes the selected image and removes its row.
  virtual void RemoveDiskImage() = 0;
  // Remove on the selected row.
  virtual void RemoveSelectedEntry() { RemoveDiskImage(); }
  // The current item becomes the selected row's entry; false when no row with an entry is
  // selected.
  virtual bool SelectCurrentItem() = 0;
  // Whether the selected row is an opened image; it becomes the current item.
  virtual bool IsImageSelected() = 0;
  void ShowOptions();

  // The page registers itself; when it goes, what the controller built from its rows goes with
  // it (ReleasePage).
  void SetPage(CDevicePage* page) { m_pPage = page; }
  CDevicePage* Page() const { return m_pPage; }
  virtual void ReleasePage() { Reset(); }
  int PageNumber() const { return m_nPage; }

 protected:
  using CWizardPageControllerBase::CWizardPageControllerBase;

  CDevicePage* m_pPage = nullptr;
};

// A mode's device page, made from the table its controller gives.
class CDevicePage : public CDeviceSelectPage {
 public:
  CDevicePage(QWidget* parent, CDevicePageControllerBase& controller);
  ~CDevicePage() override;
  IWizardPageController* GetController() override { return &m_controller; }
  int GetHelpId() override;

  // Runs a command of the page's table; others are ignored.
  void OnCommand(int command);
  // The button that issues `command`; null for a command without one.
  ui::CButtonPlus* Button(int command) const;
  // The note above the buttons, hidden when `text` is empty; only on a page whose table has one.
  void SetNote(const QString& text);
  QLabel* Note() const { return m_pNote; }

 private:
  const DevicePageCommand* CommandOf(int id) const;
  int CommandFor(DeviceAction action) const;
  void ImageMenu(QWidget* button);
  void RowMenu();

  CDevicePageControllerBase& m_controller;
  const DevicePageTable& m_table;
  std::vector<ui::CButtonPlus*> m_buttons;
  QLabel* m_pNote = nullptr;
};

}  // namespace app
