// The sector-range bar: the whole source drawn as a horizontal bar, the chosen range of
// sectors as a raised rectangle on it with a handle at each end. The range is dragged as a
// whole or by either handle; every change is announced, and the parent reads the range back.
//
// Sector numbers are 64-bit throughout and pixels map to sectors exactly (128-bit
// products), so any disk, however large, is shown and chosen whole.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

namespace ui {

class CSectorSelectCtrl : public QWidget {
  Q_OBJECT
 public:
  enum DragMode { kDragNone = 0, kDragLeft = 1, kDragRight = 2, kDragWhole = 4 };

  explicit CSectorSelectCtrl(QWidget* parent = nullptr);

  // The bar stands for sectors 0 to total - 1 and the whole of it is chosen. A total of 0
  // (an empty drive) has no sector to choose: it is refused and nothing changes.
  bool SetSectorCount(uint64_t total);
  // Chooses first to last (inclusive). A range that is not one of the device (first after
  // last, or an end beyond the last sector) chooses the whole device and is announced.
  void SetSelection(uint64_t first, uint64_t last);
  // Takes the range from where the handles stand during a drag: the end that was dragged
  // is read from its position, the other keeps its sector; a range dragged whole keeps
  // its length. Outside a drag the range is already in place.
  void ReadSectorSelection();

  uint64_t FirstSector() const { return m_u64First; }
  uint64_t LastSector() const { return m_u64Last; }
  uint64_t MaximumSector() const { return m_u64MaxSector; }
  bool HasSectors() const { return m_bHasSectors; }
  int GetDragMode() const { return m_iDragMode; }

  void SetSelectionColour(QColor colour);
  void SetBarColour(QColor colour);

  // Edges in client pixels (right and bottom exclusive), for painting and tests.
  struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
  };
  const Edges& Bar() const { return m_bar; }
  const Edges& Selection() const { return m_sel; }
  const Edges& LeftHandle() const { return m_leftHandle; }
  const Edges& RightHandle() const { return m_rightHandle; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // After every change of the range by the mouse, and when an invalid range was replaced.
  void SelectionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Layout();
  void PlaceHandles();
  int PixelOfSector(uint64_t sector) const;
  uint64_t SectorOfPixel(int x) const;
  void BeginDrag(QPoint at, bool chooseMode);
  void DragTo(int x);
  void UpdateCursor(QPoint at);

  QColor m_clrSelection{100, 222, 100};
  QColor m_clrBar{231, 236, 243};
  QColor m_clrBackground{177, 218, 244};
  Edges m_area, m_sel, m_leftHandle, m_rightHandle, m_bar;
  uint64_t m_u64First = 0;
  uint64_t m_u64Last = 0;
  uint64_t m_u64MaxSector = 0;
  bool m_bHasSectors = false;
  int m_iDragMode = kDragNone;
  bool m_bDragging = false;
  // Where the drag began, and the range's edges then.
  int m_iPressX = 0;
  Edges m_selAtPress;
  uint64_t m_u64FirstAtPress = 0;
  uint64_t m_u64LastAtPress = 0;
};

}  // namespace ui
