/*
 * Keeps a list of pages and a list of tabs that point into it, and gives the active tab's page the
 * whole area while the other pages shrink to nothing. Pages must be added before the tabs that
 * name them by index, and a new tab stays inactive until SetActiveTab() picks it. Mouse activation
 * and closing go through the same switch and then emit TabsChanged; a direct call to
 * SetActiveTab() emits nothing.
 */
#include "ui/controls/tab_ctrl_plus.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace ui {

CTabCtrlPlus::CTabCtrlPlus(QWidget* parent) : QWidget(parent) {}

void CTabCtrlPlus::AddPageWindow(QWidget* page) {
  if (page == nullptr) return;
  m_pages.push_back(page);
  page->setParent(this);
  page->setGeometry(0, 0, 0, 0);
  page->hide();
}

// The fit is tested against the width of the moment. In a control 200 wide, a first caption of 60
// pixels makes a tab of 100; a second of 60 needs 110, and 210 exceeds 200, so it is refused. The
// first tab is accepted at any width.
void CTabCtrlPlus::AddTab(const QString& caption, int pageIndex) {
  if (pageIndex < 0 || pageIndex >= PageCount()) return;
  const int textWidth = fontMetrics().horizontalAdvance(caption);
  int total = 0;
  for (const auto& tab : m_tabs) total += tab->rect.width();
  if (!m_tabs.empty() && total - 1 >= width()) return;
  const int tabWidth = textWidth + (m_tabs.empty() ? 40 : 50);
  if (!m_tabs.empty() && width() < tabWidth + total) return;
  auto tab = std::make_shared<Tab>();
  tab->rect = QRect(0, 0, tabWidth, 0);
  tab->caption = caption;
  tab->page = m_pages[static_cast<size_t>(pageIndex)];
  // Read before the push, so only the first tab gets false.
  tab->closable = !m_tabs.empty();
  m_tabs.push_back(std::move(tab));
  LayoutTabs();
  update();
}

int CTabCtrlPlus::ActiveTab() const {
  for (size_t i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i]->active) return static_cast<int>(i);
  return -1;
}

void CTabCtrlPlus::SetActiveTab(int index) {
  if (index < 0 || index >= TabCount()) return;
  // All pages are hidden before one is shown, because two tabs may share a page and a later hide
  // would undo the show.
  for (const auto& tab : m_tabs) {
    tab->active = false;
    if (tab->page != nullptr) tab->page->hide();
  }
  m_tabs[static_cast<size_t>(index)]->active = true;
  if (QWidget* page = m_tabs[static_cast<size_t>(index)]->page) page->show();
  LayoutPages();
  update();
}

// Widths stay as AddTab() set them; only the positions are recomputed, which closes the gap after
// a tab is removed.
void CTabCtrlPlus::LayoutTabs() {
  int left = 0;
  for (const auto& tab : m_tabs) {
    const int w = tab->rect.width();
    tab->rect = QRect(left, 0, w, 0);
    // The rightmost 20 pixels, shrunk by 6 on every side and moved 6 to the left. With no
    // header the tabs have no height, so neither a tab nor its close box can be hit: the control
    // shows its pages and the caller switches them.
    const int right = tab->rect.left() + w;
    tab->closeRect = QRect(QPoint(right - 20 + 6 - 6, 6), QPoint(right - 6 - 6 - 1, -6 - 1));
    // Neighbours share one pixel column: after a tab 100 wide at 0, the next starts at 99.
    left += w - 1;
  }
}

void CTabCtrlPlus::LayoutPages() {
  QWidget* active = nullptr;
  if (const int index = ActiveTab(); index >= 0) active = m_tabs[static_cast<size_t>(index)]->page;
  for (QWidget* page : m_pages)
    if (page != active) page->setGeometry(0, 0, 0, 0);
  if (active != nullptr) active->setGeometry(rect());
}

void CTabCtrlPlus::resizeEvent(QResizeEvent* event) {
  LayoutPages();
  QWidget::resizeEvent(event);
}

void CTabCtrlPlus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  for (const auto& tab : m_tabs) {
    if (!tab->closable || tab->closeRect.isEmpty()) continue;
    painter.setPen(QPen(tab->closePressed ? QColor(0x40, 0x40, 0x40) : QColor(0x9C, 0xAA, 0xBD), 2));
    painter.drawLine(tab->closeRect.topLeft(), tab->closeRect.bottomRight());
    painter.drawLine(tab->closeRect.topRight(), tab->closeRect.bottomLeft());
  }
}

void CTabCtrlPlus::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  bool activated = false;
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    Tab& tab = *m_tabs[i];
    if (tab.closable && tab.closeRect.contains(point)) {
      m_bCaptured = true;
      tab.closePressed = true;
      update();
      break;
    }
    if (tab.rect.contains(point) && !tab.active) {
      SetActiveTab(static_cast<int>(i));
      activated = true;
      break;
    }
  }
  QWidget::mousePressEvent(event);
  // Emitted after the loop, so a slot that changes the tabs cannot upset the iteration.
  if (activated) emit TabsChanged();
}

void CTabCtrlPlus::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (!m_bCaptured) return;
  m_bCaptured = false;
  const QPoint point = event->position().toPoint();
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    if (m_tabs[i]->closable && m_tabs[i]->closeRect.contains(point)) {
      // Switching to the first tab, which cannot be closed, hides the closing tab's page while its
      // record still exists. The page itself stays in m_pages.
      SetActiveTab(0);
      m_tabs.erase(m_tabs.begin() + static_cast<std::ptrdiff_t>(i));
      LayoutTabs();
      LayoutPages();
      update();
      emit TabsChanged();
      return;
    }
  }
  // Let go away from a close box: the press is cancelled and no tab closes.
  for (const auto& tab : m_tabs) tab->closePressed = false;
  update();
}

}  // namespace ui
