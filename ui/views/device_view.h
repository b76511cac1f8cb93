// The list a user picks a recovery source from: one row per floppy, disk, volume or disk image,
// with a large icon, its name, its capacity and a description. The page pushes the rows, keeps
// the device objects, and reads back the selected row's item data.
#pragma once

#include <QPixmap>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <array>
#include <cstdint>
#include <span>

namespace ui {

class CDeviceItemModel;
class CExtendHeaderCtrl;

// One row as the page describes it; the view keeps a copy.
struct DeviceItemInfo {
  int iconKind = -1;  // 0 to 6 (see kDeviceBitmapIds); any other value: no icon
  QString caption;    // may hold line feeds
  // Capacity in 512-byte sectors, the device's full count (disks of 2 TiB and more are
  // ordinary); 0 leaves the Capacity cell empty.
  uint64_t sizeInSectors = 0;
  QString infoText;           // may hold line feeds
  void* itemData = nullptr;   // the page's object for the row; never used by the view
  // A row that cannot be chosen now is shown greyed, and neither a click nor a key selects it.
  bool enabled = true;
};

class CDeviceSelectView : public QTreeView {
  Q_OBJECT
 public:
  explicit CDeviceSelectView(QWidget* parent = nullptr);
  ~CDeviceSelectView() override;

  // Loads picture ids[k] (see LoadDeviceBitmap) as the icon of kind k; a missing id leaves
  // that kind without an icon.
  void LoadItemBitmaps(std::span<const uint32_t> ids);
  void AddItem(const DeviceItemInfo& item);
  void RemoveAllItems();
  // An index outside the rows does nothing.
  void RemoveItem(int index);
  // The selected row, -1 when none.
  int GetSelectedIndex() const;
  // The row's item data; null outside the rows.
  void* GetItemData(int index) const;
  void ClearSelection();
  // Selects `row` without telling the page (the keys use it) and scrolls it into view; a row
  // that is not enabled is not selected.
  void SelectRow(int row);
  bool IsRowEnabled(int row) const;
  int GetItemCount() const;
  CExtendHeaderCtrl* Header() const { return m_pHeader; }
  // Whether the cell's text is cut at its column's present width (a greyed row's last cell wraps
  // within it instead).
  bool IsCellCut(int row, int column) const;
  // Columns as wide as their widest cell (at least their first widths); the last one takes
  // the room left. The view does it itself when rows come and go or it is resized.
  void FitColumnsToContents();

 signals:
  // A left or right button press selected a row that was not selected before.
  void DeviceSelectionChanged();
  // A left double-click while a row is selected.
  void DeviceDoubleClicked();
  // The right button went up while a row is selected.
  void DeviceRightClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void ScrollRowIntoView(int row);
  // The width a cell needs to show its text whole.
  int CellWidth(int row, int column) const;

  CExtendHeaderCtrl* m_pHeader;
  CDeviceItemModel* m_pModel;
};

// The view under its header, as a page places it.
class CDeviceSelectCtrl : public QWidget {
 public:
  explicit CDeviceSelectCtrl(QWidget* parent = nullptr);

  enum ColumnCaption { kDeviceCaption = 0, kDiskCaption = 1, kPartitionCaption = 2 };
  // Names the first column "Device", "Disk" or "Partition"; other kinds do nothing.
  void SetDeviceColumnCaption(int kind);
  CDeviceSelectView* GetView() const { return m_pView; }

 private:
  CDeviceSelectView* m_pView;
};

}  // namespace ui
