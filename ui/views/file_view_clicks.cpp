#include "ui/views/file_view_clicks.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMouseEvent>

#include "ui/views/file_list_ctrl.h"

namespace ui {

int CFileViewClicks::CheckBoxRowAt(QMouseEvent* event) const {
  if (event->button() != Qt::LeftButton) return -1;
  const QPoint at = event->position().toPoint();
  const QModelIndex index = m_pView->indexAt(at);
  return index.isValid() && m_CheckRect(index).contains(at) ? index.row() : -1;
}

void CFileViewClicks::Pressed(QMouseEvent* event) {
  m_bPressed = true;
  if (const int row = CheckBoxRowAt(event); row >= 0) m_pOwner->ToggleRowCheck(row);
}

void CFileViewClicks::DoubleClicking(QMouseEvent* event) {
  // Each click of a double-click on a box toggles it once; the second click's press has
  // toggled already when the platform sent one.
  if (const int row = CheckBoxRowAt(event); row >= 0 && !m_bPressed) m_pOwner->ToggleRowCheck(row);
}

void CFileViewClicks::DoubleClicked(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_pOwner->SelectedNode() != nullptr)
    m_pOwner->OnCommand(CFileListCtrl::kCommandOpen);
}

bool CFileViewClicks::ContextMenu(QContextMenuEvent* event) {
  if (m_pOwner->SelectedNode() == nullptr) return false;
  m_pOwner->ShowContextMenu(event->globalPos());
  event->accept();
  return true;
}

}  // namespace ui
