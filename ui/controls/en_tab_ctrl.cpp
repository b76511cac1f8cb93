/*
 * Paints a tab control's row and frame itself, in place of the style or on top of it. The tab bar
 * passes its paint event back to the control, whose PaintTabs works out each tab's rectangle and
 * calls DrawItem and, when fully self-drawn, DrawItemBorder. CBaseTabCtrl supplies plain versions
 * of these steps and of the colours; CEnTabCtrl supplies gradients, icons, bevels and shades
 * derived from the background or button colour. Its look depends on one set of flags shared by all
 * its instances and read anew at each paint.
 */
#include "ui/controls/en_tab_ctrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QTabBar>

#include <algorithm>
#include <atomic>

namespace ui {
namespace {

// Storing new flags repaints nothing by itself; a control shows them at its next paint.
std::atomic<unsigned> g_enTabFlags{0};

// The tab row of a CBaseTabCtrl: hands its painting to the control whenever the control
// paints faces of its own.
class CBaseTabBar : public QTabBar {
 public:
  explicit CBaseTabBar(CBaseTabCtrl* owner) : QTabBar(owner), m_owner(owner) {}

  // initStyleOption is protected in QTabBar; this lets the control reach it when the style is to
  // draw the tab's shape.
  QStyleOptionTab TabOption(int index) const {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    return option;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!m_owner->OwnerDrawsFaces()) {
      QTabBar::paintEvent(event);
      return;
    }
    QPainter painter(this);
    m_owner->PaintTabs(painter);
  }

 private:
  CBaseTabCtrl* m_owner;
};

QColor Mix(const QColor& from, const QColor& to, double t) {
  auto channel = [t](int a, int b) { return a + static_cast<int>((b - a) * t); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

}  // namespace

// PaintTabs casts the tab bar to CBaseTabBar without a check, so this bar must stay in place for
// the control's whole life.
CBaseTabCtrl::CBaseTabCtrl(QWidget* parent) : QTabWidget(parent) { setTabBar(new CBaseTabBar(this)); }

void CBaseTabCtrl::SetBackgroundColour(const QColor& colour) {
  m_background = colour;
  update();
  // The bar is a widget of its own, so it is asked to repaint as well as the control.
  tabBar()->update();
}

void CBaseTabCtrl::SetDrawType(int type) {
  m_drawType = std::clamp(type, 0, 2);
  update();
  tabBar()->update();
}

QColor CBaseTabCtrl::ButtonFace() const { return palette().color(QPalette::Button); }
QColor CBaseTabCtrl::WindowText() const { return palette().color(QPalette::WindowText); }

QColor CBaseTabCtrl::GetTabColor(bool) const { return ButtonFace(); }
QColor CBaseTabCtrl::GetTabTextColor(bool) const { return WindowText(); }

void CBaseTabCtrl::DrawItem(const TabDrawItem& item) {
  item.painter->fillRect(item.rect, GetTabColor(item.selected));
  item.painter->setPen(GetTabTextColor(item.selected));
  item.painter->drawText(item.rect, Qt::AlignCenter | Qt::TextShowMnemonic, tabText(item.item));
}

void CBaseTabCtrl::DrawMainBorder(const TabDrawItem& item) {
  item.painter->setPen(WindowText());
  // drawRect draws its right and bottom lines one pixel beyond the rectangle's size; taking off 1
  // keeps them inside.
  item.painter->drawRect(item.rect.adjusted(0, 0, -1, -1));
}

void CBaseTabCtrl::DrawItemBorder(const TabDrawItem& item) {
  item.painter->setPen(WindowText());
  item.painter->drawRect(item.rect.adjusted(0, 0, -1, -1));
}

void CBaseTabCtrl::PaintTabs(QPainter& painter) {
  auto* bar = static_cast<CBaseTabBar*>(tabBar());
  painter.setFont(bar->font());
  const int selected = bar->currentIndex();
  auto paintTab = [&](int index, bool isSelected) {
    const QRect tab = bar->tabRect(index);
    // The selected tab is two rows taller at each end, and the others stop two rows short. A tab
    // on rows 2 to 21 becomes 0 to 23 when selected, otherwise 2 to 19.
    TabDrawItem item{index, isSelected, &painter, isSelected ? tab.adjusted(0, -2, 0, 2) : tab.adjusted(0, 0, 0, -2)};
    if (m_drawType == kSelfDrawn) {
      DrawItem(item);
      DrawItemBorder(item);
      return;
    }
    // The style draws the tab; only its face is ours.
    const QStyleOptionTab option = bar->TabOption(index);
    bar->style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, bar);
    // The face is inset by 2 on each side so that the edge the style has just drawn stays visible.
    item.rect = tab.adjusted(2, 2, -2, -2);
    DrawItem(item);
  };
  for (int index = bar->count() - 1; index >= 0; --index)
    if (index != selected) paintTab(index, false);
  // Painted last, so that the selected tab's face and border lie over whatever its neighbours drew
  // into its columns.
  if (selected >= 0) paintTab(selected, true);
}

// The first painter lives in a block of its own: it must be closed before the base class, or the
// code below, opens another on the same widget.
void CBaseTabCtrl::paintEvent(QPaintEvent* event) {
  {
    // Around the tabs the control shows its background colour.
    QPainter painter(this);
    const QRect bar = tabBar()->geometry();
    // bottom() is the last row inside the bar, so the strip from row 0 needs one more: a bar on
    // rows 0 to 24 gives a height of 25.
    painter.fillRect(QRect(0, 0, width(), bar.bottom() + 1), m_background.isValid() ? m_background : ButtonFace());
  }
  if (m_drawType != kSelfDrawn) {
    QTabWidget::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  const QRect pane = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this).adjusted(0, -2, 0, 0);
  // The index -1 stands for no tab: the item only carries the painter and the frame's rectangle,
  // which was raised two rows towards the tabs.
  DrawMainBorder(TabDrawItem{-1, false, &painter, pane});
}

// ---------------------------------------------------------------------------------------------

void CEnTabCtrl::EnableCustomLook(bool enable, unsigned flags) { g_enTabFlags = enable ? (flags & kAllFlags) : 0; }

unsigned CEnTabCtrl::Flags() { return g_enTabFlags.load(); }

CEnTabCtrl::CEnTabCtrl(QWidget* parent) : CBaseTabCtrl(parent) {}

// Scales each channel, dropping fractions: 200 at 0.75 gives 150. The result is opaque, as only
// the three colour channels are carried over.
QColor CEnTabCtrl::Darker(const QColor& colour, double factor) {
  auto channel = [factor](int c) { return std::clamp(static_cast<int>(c * factor), 0, 255); };
  return QColor(channel(colour.red()), channel(colour.green()), channel(colour.blue()));
}

// Channels stop at 255: at 1.5, 100 becomes 150 and 200 becomes 255. Black stays black at any
// factor.
QColor CEnTabCtrl::Lighter(const QColor& colour, double factor) {
  auto channel = [factor](int c) { return std::min(255, static_cast<int>(c * factor)); };
  return QColor(channel(colour.red()), channel(colour.green()), channel(colour.blue()));
}

int CEnTabCtrl::ColourDepth() const { return depth(); }

// The background counts only when the flag asks for it and a valid colour was set; otherwise the
// shades start from the button face.
QColor CEnTabCtrl::BaseColour() const {
  return (Flags() & kFromBackground) && BackgroundColour().isValid() ? BackgroundColour() : ButtonFace();
}

QColor CEnTabCtrl::GetTabColor(bool selected) const {
  const unsigned flags = Flags();
  if (selected) return (flags & kLightenSelected) ? Lighter(BaseColour(), 1.4) : ButtonFace();
  // kBevelUnselected wins over kColourUnselected: the undarkened background is reached only when
  // the latter is set without the former. With no flags, unselected tabs are the button face at
  // 0.9.
  if ((flags & kBevelUnselected) || !(flags & kColourUnselected)) return Darker(BaseColour(), 0.9);
  return BackgroundColour().isValid() ? BackgroundColour() : ButtonFace();
}

QColor CEnTabCtrl::GetTabTextColor(bool selected) const {
  if (selected) return WindowText();
  const unsigned flags = Flags();
  // Either flag bases the text on the background at half brightness, so a channel of 200 gives
  // 100.
  if ((flags & (kColourUnselected | kFromBackground)) && BackgroundColour().isValid())
    return Darker(BackgroundColour(), 0.5);
  return Darker(ButtonFace(), 0.5);
}

void CEnTabCtrl::DrawItem(const TabDrawItem& item) {
  QPainter& painter = *item.painter;
  QRect face = item.rect;
  // Adjusts for the heights PaintTabs chose. For a self-drawn tab on rows 2 to 21, an unselected
  // face goes from 19 back to 21, and a selected one from 23 to 22.
  face.setBottom(face.bottom() + (item.selected ? -1 : 2));
  const QColor top = GetTabColor(item.selected);
  if ((Flags() & kGradient) && ColourDepth() > 15) {
    const QColor bottom = item.selected ? ButtonFace() : Darker(BaseColour(), 0.7);
    const int height = std::max(1, face.height());
    // Fills bands two rows high and cuts the last to fit: a face on rows 0 to 20 ends with a
    // single row at 20, where `t` is 20/21.
    for (int y = face.top(); y <= face.bottom(); y += 2) {
      const double t = static_cast<double>(y - face.top()) / height;
      painter.fillRect(QRect(face.left(), y, face.width(), std::min(2, face.bottom() - y + 1)), Mix(top, bottom, t));
    }
  } else {
    painter.fillRect(face, top);
  }
  int textLeft = face.left() + 3;
  const QIcon icon = tabIcon(item.item);
  if (!icon.isNull()) {
    icon.paint(&painter, QRect(face.left() + 3, face.top() + (item.selected ? 4 : 3), 16, 16));
    // 16 for the icon and 3 for the gap after it.
    textLeft += 19;
  }
  const QString label = tabText(item.item).left(99);
  // A face from 0 to 99 with an icon starts its text at 22 and leaves 99 - 22 - 3 = 74. A tab too
  // narrow for text gets a width of 0, not a negative one.
  const QRect textRect(textLeft, face.top(), std::max(0, face.right() - textLeft - 3), face.height());
  // The mnemonic flag keeps the "&" out of the measured width, in line with how drawText shows it
  // below.
  const QString shown = painter.fontMetrics().elidedText(label, Qt::ElideRight, textRect.width(), Qt::TextShowMnemonic);
  painter.setPen(GetTabTextColor(item.selected));
  painter.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, shown);
}

void CEnTabCtrl::DrawMainBorder(const TabDrawItem& item) {
  QPainter& painter = *item.painter;
  const QColor tab = GetTabColor(false);
  const QRect r = item.rect.adjusted(0, 0, -1, -1);
  painter.setPen(Lighter(tab, 1.5));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  // Light at the top and left and dark at the bottom and right makes the pane look raised. The
  // dark lines come second and so own the two corners they share with the light ones.
  painter.setPen(Darker(tab, 0.75));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

void CEnTabCtrl::DrawItemBorder(const TabDrawItem& item) {
  QPainter& painter = *item.painter;
  const QColor tab = GetTabColor(item.selected);
  const QColor light = Lighter(tab, 1.5);
  const QColor dark = Darker(tab, 0.75);
  const QRect r = item.rect;
  if (item.selected || (Flags() & kBevelUnselected)) {
    // For a selected tab whose rectangle ends at row 23 this gives 22, the last row DrawItem
    // filled. No line is drawn along the bottom, which leaves the tab open towards the page.
    const int leftBottom = r.bottom() + 1 - (item.selected ? 2 : 0);
    painter.setPen(light);
    painter.drawLine(r.left(), r.top(), r.left(), leftBottom);
    painter.drawLine(r.left(), r.top(), r.right(), r.top());
    painter.setPen(dark);
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
  } else {
    painter.setPen(dark);
    // One column left of the tab, which is the last column of an adjoining left neighbour.
    // PaintTabs goes from right to left, so that neighbour is painted afterwards and puts its own
    // edge there, leaving one divider instead of two.
    painter.drawLine(r.left() - 1, r.top(), r.left() - 1, r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
  }
}

}  // namespace ui
