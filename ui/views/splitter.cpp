#include "ui/views/splitter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ui {
namespace {

// The list above a fixed lower pane is never squeezed below this height by a drag.
constexpr int kSmallestUpperRows = 20;

class CExSplitterHandle : public QSplitterHandle {
 public:
  CExSplitterHandle(Qt::Orientation orientation, CExSplitterWnd* parent) : QSplitterHandle(orientation, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), static_cast<CExSplitterWnd*>(splitter())->Colour());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QSplitterHandle::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) static_cast<CExSplitterWnd*>(splitter())->OnDragEnded();
  }
};

}  // namespace

CExSplitterWnd::CExSplitterWnd(QWidget* parent) : QSplitter(parent) {
  setChildrenCollapsible(false);
  setHandleWidth(5);
  // Every move of the bar by the user is kept, also one whose button release never reached
  // the bar: the next resize or tree must not put the pane back to its first size.
  connect(this, &QSplitter::splitterMoved, this, [this] {
    if (m_Mode == kPlain || count() != 2) return;
    m_iFixedSize = std::clamp(FixedPaneSize(), m_iMinimum, std::max(m_iMinimum, m_iMaximum));
  });
}

QSplitterHandle* CExSplitterWnd::createHandle() { return new CExSplitterHandle(orientation(), this); }

void CExSplitterWnd::SetLayoutRules(Mode mode, int fixedPane, int fixedSize, int minimum, int maximum) {
  m_Mode = mode;
  m_iFixedPane = fixedPane == 1 ? 1 : 0;
  m_iFixedSize = fixedSize;
  m_iMinimum = minimum;
  m_iMaximum = maximum;
  m_iBarSpace = 0;
  if (mode == kRows) setOrientation(Qt::Vertical);
  if (mode == kColumns) setOrientation(Qt::Horizontal);
  if (mode != kPlain) {
    Measure();
    Apply(m_iFixedSize);
  }
}

void CExSplitterWnd::SetColour(QColor colour) {
  m_Colour = colour;
  for (int i = 0; i < count(); ++i) handle(i)->update();
}

int CExSplitterWnd::Extent() const { return orientation() == Qt::Vertical ? height() : width(); }

int CExSplitterWnd::FixedPaneSize() const {
  const QList<int> panes = sizes();
  return panes.size() == 2 ? panes[m_iFixedPane] : 0;
}

void CExSplitterWnd::Measure() {
  if (m_Mode == kPlain || m_iBarSpace != 0 || count() != 2) return;
  m_iBarSpace = handleWidth();
}

void CExSplitterWnd::Apply(int fixed) {
  if (m_Mode == kPlain || count() != 2) return;
  const int room = std::max(0, Extent() - m_iBarSpace);
  fixed = std::clamp(fixed, 0, room);
  setSizes(m_iFixedPane == 0 ? QList<int>{fixed, room - fixed} : QList<int>{room - fixed, fixed});
}

void CExSplitterWnd::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  if (m_Mode == kPlain) return;
  Measure();
  Apply(m_iFixedSize);
}

void CExSplitterWnd::showEvent(QShowEvent* event) {
  QSplitter::showEvent(event);
  if (m_Mode == kPlain) return;
  Measure();
  Apply(m_iFixedSize);
}

void CExSplitterWnd::OnDragEnded() {
  if (m_Mode == kPlain || count() != 2) return;
  Measure();
  const int room = std::max(0, Extent() - m_iBarSpace);
  const int size = FixedPaneSize();
  int fixed = std::clamp(size, m_iMinimum, std::max(m_iMinimum, m_iMaximum));
  if (m_iFixedPane == 1 && m_Mode == kRows && fixed == size && room - fixed < kSmallestUpperRows)
    fixed = room - kSmallestUpperRows;
  // The size the user gave the pane is the one it keeps from now on.
  m_iFixedSize = std::max(0, fixed);
  Apply(m_iFixedSize);
}

}  // namespace ui
