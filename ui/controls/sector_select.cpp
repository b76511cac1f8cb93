/*
 * Converts between sector numbers and pixels on a bar and lets the mouse move the chosen range.
 * SetSectorCount and SetSelection go from sectors to pixels. A drag goes the other way: BeginDrag
 * records the starting state, DragTo moves only the pixel edges in m_sel and emits
 * SelectionChanged, and the sector numbers follow when the receiver calls ReadSectorSelection
 * while the drag still runs. Until then FirstSector and LastSector give the old range.
 */
#include "ui/controls/sector_select.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ui {
namespace {

constexpr int kBorderY = 15;
// Wider than a handle, so a handle at the very end of the bar still lies inside the control: with
// the whole bar chosen the left one covers x 4 to 11.
constexpr int kBorderX = 12;
constexpr int kHandleWidth = 8;

}  // namespace

CSectorSelectCtrl::CSectorSelectCtrl(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Layout();
}

QSize CSectorSelectCtrl::sizeHint() const { return {420, 70}; }
// Works out as 60 by 45, which leaves a bar of 36 by 15 pixels.
QSize CSectorSelectCtrl::minimumSizeHint() const { return {2 * (kBorderX + kHandleWidth) + 20, 2 * kBorderY + 15}; }

void CSectorSelectCtrl::SetSelectionColour(QColor colour) {
  m_clrSelection = colour;
  update();
}

void CSectorSelectCtrl::SetBarColour(QColor colour) {
  m_clrBar = colour;
  update();
}

// At 420 by 70 the bar runs from x 12 to 408 and y 15 to 55, and the handles from y 23 to 47. The
// selection is reset to the whole bar, so a caller that has a range must place it again
// afterwards.
void CSectorSelectCtrl::Layout() {
  m_area = {0, kBorderY, width(), height() - kBorderY};
  m_bar = {m_area.left + kBorderX, m_area.top, m_area.right - kBorderX, m_area.bottom};
  // A control squeezed below its borders still keeps a bar of one pixel.
  if (m_bar.right <= m_bar.left) m_bar.right = m_bar.left + 1;
  if (m_bar.bottom <= m_bar.top) m_bar.bottom = m_bar.top + 1;
  m_sel = m_bar;
  const int h = m_bar.bottom - m_bar.top;
  m_leftHandle = {m_bar.left - kHandleWidth, m_bar.top + h / 5, m_bar.left, m_bar.top + 4 * h / 5};
  m_rightHandle = {m_bar.right, m_bar.top + h / 5, m_bar.right + kHandleWidth, m_bar.top + 4 * h / 5};
}

int CSectorSelectCtrl::PixelOfSector(uint64_t sector) const {
  // A device with one sector has 0 as its highest number, which must not become the divisor below.
  if (m_u64MaxSector == 0) return sector == 0 ? m_bar.left : m_bar.right;
  const auto w = static_cast<unsigned __int128>(m_bar.Width());
  // Rounds down. On a bar from 12 to 408 with highest sector 999, sector 500 lands on 12 + 500 *
  // 396 / 999 = 210, and sector 999 exactly on 408. The 128-bit product cannot overflow.
  return m_bar.left + static_cast<int>(static_cast<unsigned __int128>(sector) * w / m_u64MaxSector);
}

uint64_t CSectorSelectCtrl::SectorOfPixel(int x) const {
  const int offset = std::clamp(x, m_bar.left, m_bar.right) - m_bar.left;
  const auto w = static_cast<unsigned __int128>(m_bar.Width());
  // Rounds down as well, so a round trip can lose a sector: pixel 210 gives 198 * 999 / 396 = 499,
  // though sector 500 was drawn there. Layout keeps the bar at least one pixel wide, so the
  // divisor is not 0.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(offset) * m_u64MaxSector / w);
}

bool CSectorSelectCtrl::SetSectorCount(uint64_t total) {
  if (total == 0) return false;
  // Puts the selection edges back to the whole bar, which matches the full range set below.
  Layout();
  m_bHasSectors = true;
  m_u64MaxSector = total - 1;
  m_u64First = 0;
  m_u64Last = m_u64MaxSector;
  PlaceHandles();
  update();
  return true;
}

void CSectorSelectCtrl::SetSelection(uint64_t first, uint64_t last) {
  if (!m_bHasSectors) return;
  // With 999 as the highest sector, 500 to 1000 is replaced by 0 to 999.
  const bool reset = first > last || last > m_u64MaxSector;
  if (reset) first = 0, last = m_u64MaxSector;
  m_u64First = first;
  m_u64Last = last;
  m_sel.left = PixelOfSector(first);
  m_sel.right = PixelOfSector(last);
  // Matters for a device with one sector: sector 0 is both first and last there, and PixelOfSector
  // places it at the left end, which would leave the range without width.
  if (last == m_u64MaxSector) m_sel.right = m_bar.right;
  PlaceHandles();
  update();
  // Emitted last, so a receiver that asks for the range already gets the replacement.
  if (reset) emit SelectionChanged();
}

// Moves the handles sideways only; their top and bottom come from Layout.
void CSectorSelectCtrl::PlaceHandles() {
  m_leftHandle.left = m_sel.left - kHandleWidth;
  m_leftHandle.right = m_sel.left;
  m_rightHandle.left = m_sel.right;
  m_rightHandle.right = m_sel.right + kHandleWidth;
}

void CSectorSelectCtrl::ReadSectorSelection() {
  // Only a drag moves the edges away from the sectors; a range replaced by the whole
  // device is announced with its sectors already in place.
  if (!m_bHasSectors || !m_bDragging) return;
  // An edge that stands where the drag found it keeps its sector: pixels are coarser than
  // sectors, and a typed number must not change by merely touching the bar.
  switch (m_iDragMode) {
    case kDragWhole: {
      // Last minus first, one less than the number of sectors. It is taken before either end
      // changes, so a whole drag keeps it.
      const uint64_t length = m_u64Last - m_u64First;
      if (m_sel.left == m_selAtPress.left) {
        m_u64First = m_u64FirstAtPress;
        m_u64Last = m_u64FirstAtPress + length;
        break;
      }
      uint64_t first = SectorOfPixel(m_sel.left);
      // At the right stop the range must end on the last sector, which the rounded pixel of its
      // left edge might miss. With 999 as the highest and a length of 99, first becomes 900.
      // Comparing with the difference avoids an overflow in first + length.
      if (m_sel.right >= m_bar.right || first > m_u64MaxSector - length) first = m_u64MaxSector - length;
      if (m_sel.left <= m_bar.left) first = 0;
      m_u64First = first;
      m_u64Last = first + length;
      break;
    }
    case kDragLeft:
      m_u64First = m_sel.left == m_selAtPress.left ? m_u64FirstAtPress : std::min(SectorOfPixel(m_sel.left), m_u64Last);
      break;
    case kDragRight:
      // Rounding down could put the end before the start: with first at 500 on pixel 210, a right
      // edge dragged to 210 reads 499 and is raised to 500.
      m_u64Last = m_sel.right == m_selAtPress.right ? m_u64LastAtPress
                  : m_sel.right >= m_bar.right     ? m_u64MaxSector
                                                   : std::max(SectorOfPixel(m_sel.right), m_u64First);
      break;
    default:
      // A press beside the range moves nothing: the range stays as it was typed.
      break;
  }
}

void CSectorSelectCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
  // Layout has just spread the selection over the whole bar; the kept sector numbers put it back
  // at the new scale.
  if (m_bHasSectors) SetSelection(m_u64First, m_u64Last);
}

void CSectorSelectCtrl::UpdateCursor(QPoint at) {
  Edges inner{m_sel.left + 1, m_sel.top + 1, m_sel.right - 1, m_sel.bottom - 1};
  if (inner.Contains(at))
    setCursor(Qt::SizeAllCursor);
  else if (m_leftHandle.Contains(at) || m_rightHandle.Contains(at))
    setCursor(Qt::SizeHorCursor);
  else
    setCursor(Qt::ArrowCursor);
}

void CSectorSelectCtrl::BeginDrag(QPoint at, bool chooseMode) {
  m_bDragging = true;
  m_iPressX = at.x();
  m_selAtPress = m_sel;
  m_u64FirstAtPress = m_u64First;
  m_u64LastAtPress = m_u64Last;
  // A double click is the second press of a pair, so it goes on with the mode the first press
  // chose.
  if (!chooseMode) return;
  // The handles lie just outside the range, so these areas do not overlap. A range too narrow to
  // cover a pixel can still be caught by its handles.
  if (!m_bHasSectors)
    m_iDragMode = kDragNone;
  else if (m_sel.Contains(at))
    m_iDragMode = kDragWhole;
  else if (m_leftHandle.Contains(at))
    m_iDragMode = kDragLeft;
  else if (m_rightHandle.Contains(at))
    m_iDragMode = kDragRight;
  else
    m_iDragMode = kDragNone;
}

void CSectorSelectCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  BeginDrag(event->position().toPoint(), true);
}

void CSectorSelectCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  BeginDrag(event->position().toPoint(), false);
}

void CSectorSelectCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!m_bDragging) return UpdateCursor(at);
  DragTo(at.x());
}

void CSectorSelectCtrl::mouseReleaseEvent(QMouseEvent* event) {
  // The mode stays set, for GetDragMode and for a double click that may follow.
  if (event->button() == Qt::LeftButton) m_bDragging = false;
  QWidget::mouseReleaseEvent(event);
}

void CSectorSelectCtrl::DragTo(int x) {
  // Measured from where the drag began, so that the range stops at the bar's ends and
  // follows the mouse again only when it comes back to where it left off.
  const int dx = x - m_iPressX;
  bool moved = true;
  switch (m_iDragMode) {
    case kDragWhole: {
      const int w = m_selAtPress.right - m_selAtPress.left;
      // The bar may have become narrower than the range since the press. std::clamp needs its
      // lower limit not to exceed the upper one, so nothing moves then.
      if (m_bar.Width() < w) {
        moved = false;
        break;
      }
      setCursor(Qt::SizeAllCursor);
      // On a bar from 12 to 408, a range from 100 to 200 dragged by 300 stops at 308 to 408.
      m_sel.left = std::clamp(m_selAtPress.left + dx, m_bar.left, m_bar.right - w);
      m_sel.right = m_sel.left + w;
      break;
    }
    case kDragLeft:
      // The dragged edge may meet the other one but not pass it.
      m_sel.left = std::clamp(m_selAtPress.left + dx, m_bar.left, m_sel.right);
      break;
    case kDragRight:
      m_sel.right = std::clamp(m_selAtPress.right + dx, m_sel.left, m_bar.right);
      break;
    default:
      moved = false;
      break;
  }
  if (moved) {
    PlaceHandles();
    update();
  }
  // Sent for each move of a drag, even one that left the edges alone. The receiver is expected to
  // call ReadSectorSelection.
  emit SelectionChanged();
}

void CSectorSelectCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto rect = [](const Edges& e) { return QRect(e.left, e.top, e.right - e.left, e.bottom - e.top); };
  // drawRect with a pen one pixel wide covers one pixel more than the given width and height,
  // hence the - 1.
  const auto outline = [&](const Edges& e) { painter.drawRect(e.left, e.top, e.right - e.left - 1, e.bottom - e.top - 1); };

  painter.fillRect(QWidget::rect(), m_clrBackground);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, width() - 1, height() - 1);

  outline(m_bar);
  painter.fillRect(rect({m_bar.left + 1, m_bar.top + 1, m_bar.right - 1, m_bar.bottom - 1}), m_clrBar);
  if (!m_bHasSectors) return;

  for (const Edges* handle : {&m_leftHandle, &m_rightHandle}) {
    painter.fillRect(rect(*handle), m_clrBackground);
    painter.setPen(Qt::black);
    outline(*handle);
    const int mid = handle->top + (handle->bottom - handle->top) / 2;
    const bool left = handle == &m_leftHandle;
    // Draws an arrowhead pointing away from the range: column 0, the outermost, stays empty, and
    // column 7 next to the range is 13 pixels high.
    for (int i = 0; i < kHandleWidth; ++i) {
      const int x = left ? handle->left + i : handle->right - 1 - i;
      for (int j = 0; j < i; ++j) {
        painter.drawPoint(x, mid - j);
        painter.drawPoint(x, mid + j);
      }
    }
  }

  Edges sel = m_sel;
  if (sel.right <= sel.left || sel.bottom <= sel.top) return;
  if (sel.Width() > 1) sel = {sel.left + 1, sel.top + 1, sel.right - 1, sel.bottom - 1};
  // Light on the top and left and shadow on the right and bottom make the range look raised.
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(sel.left, sel.top, sel.right - 1, sel.top);
  painter.drawLine(sel.left, sel.top, sel.left, sel.bottom - 1);
  painter.setPen(palette().color(QPalette::Shadow));
  painter.drawLine(sel.right - 1, sel.top, sel.right - 1, sel.bottom - 1);
  painter.drawLine(sel.left, sel.bottom - 1, sel.right - 1, sel.bottom - 1);
  if (sel.Width() > 1) sel = {sel.left + 1, sel.top + 1, sel.right - 1, sel.bottom - 1};
  if (sel.right > sel.left && sel.bottom > sel.top) painter.fillRect(rect(sel), m_clrSelection);
}

}  // namespace ui
