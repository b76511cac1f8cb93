// A tab widget whose tabs and page frame can be painted by the control itself: CBaseTabCtrl
// lays down the background and the paint order, CEnTabCtrl colours the tabs from one
// background colour with gradients and bevelled borders.
#pragma once

#include <QColor>
#include <QRect>
#include <QTabWidget>

class QPainter;

namespace ui {

// What one drawing call paints: a tab (index, selected) or the page frame (index -1).
struct TabDrawItem {
  int item = -1;
  bool selected = false;
  QPainter* painter = nullptr;
  QRect rect;
};

class CBaseTabCtrl : public QTabWidget {
  Q_OBJECT
 public:
  // 0 and 1: the style paints the tabs (1: their faces come from DrawItem); 2: the control
  // paints tabs and page frame itself.
  enum DrawType { kStyleDrawn = 0, kOwnerDrawnFaces = 1, kSelfDrawn = 2 };

  explicit CBaseTabCtrl(QWidget* parent = nullptr);

  // An invalid colour stands for the palette's button colour.
  void SetBackgroundColour(const QColor& colour);
  QColor BackgroundColour() const { return m_background; }
  void SetDrawType(int type);
  int DrawType() const { return m_drawType; }

  virtual void DrawItem(const TabDrawItem& item);
  virtual void DrawMainBorder(const TabDrawItem& item);
  virtual void DrawItemBorder(const TabDrawItem& item);
  virtual QColor GetTabColor(bool selected) const;
  virtual QColor GetTabTextColor(bool selected) const;

  // The palette's button face and window text, the colours everything else starts from.
  QColor ButtonFace() const;
  QColor WindowText() const;
  // Paints the tabs into `painter`, in tab-bar coordinates, in the control's order: the
  // unselected tabs from last to first, then the selected one grown by 2 at top and bottom.
  void PaintTabs(QPainter& painter);
  // Whether the control paints its faces through DrawItem.
  virtual bool OwnerDrawsFaces() const { return m_drawType != kStyleDrawn; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_background;
  int m_drawType = kStyleDrawn;
};

class CEnTabCtrl : public CBaseTabCtrl {
  Q_OBJECT
 public:
  // Drawing options, shared by every instance.
  enum Flag : unsigned {
    kColourUnselected = 1,  // unselected tabs take the background colour
    kFromBackground = 2,    // derived colours start from the background colour
    kLightenSelected = 4,
    kGradient = 8,          // on displays of more than 15 bits per pixel
    kBevelUnselected = 16,  // unselected tabs get the full border and are darkened
    kAllFlags = 31,
  };
  static void EnableCustomLook(bool enable, unsigned flags);
  static unsigned Flags();

  explicit CEnTabCtrl(QWidget* parent = nullptr);

  void DrawItem(const TabDrawItem& item) override;
  void DrawMainBorder(const TabDrawItem& item) override;
  void DrawItemBorder(const TabDrawItem& item) override;
  QColor GetTabColor(bool selected) const override;
  QColor GetTabTextColor(bool selected) const override;
  bool OwnerDrawsFaces() const override { return CBaseTabCtrl::OwnerDrawsFaces() || Flags() != 0; }

  // Each channel times `factor` (0 to 1).
  static QColor Darker(const QColor& colour, double factor);
  // Each channel times `factor` (1 or more), at most 255.
  static QColor Lighter(const QColor& colour, double factor);

 protected:
  // Bits per pixel of the screen; gradients need more than 15.
  virtual int ColourDepth() const;

 private:
  // The background colour with kFromBackground when one is set, else the button face.
  QColor BaseColour() const;
};

}  // namespace ui
