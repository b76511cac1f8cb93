// What the file list's two views, the list and the thumbnail grid, do alike with the mouse:
// a press on a file's check box ticks it, a double-click previews the selected file (and
// toggles a box it hits once more), a right click opens the menu of the selected file.
#pragma once

#include <QModelIndex>
#include <QRect>

#include <functional>

class QAbstractItemView;
class QContextMenuEvent;
class QMouseEvent;

namespace ui {

class CFileListCtrl;

class CFileViewClicks {
 public:
  // `checkRect` tells where a row's box lies in `view`'s viewport.
  CFileViewClicks(CFileListCtrl* owner, QAbstractItemView* view, std::function<QRect(const QModelIndex&)> checkRect)
      : m_pOwner(owner), m_pView(view), m_CheckRect(std::move(checkRect)) {}

  // Before the view's own handling of the event.
  void Pressed(QMouseEvent* event);
  void Released() { m_bPressed = false; }
  void DoubleClicking(QMouseEvent* event);
  // After the view's own handling of the double-click, which selected the row.
  void DoubleClicked(QMouseEvent* event);
  // False when no file is selected: no menu then.
  bool ContextMenu(QContextMenuEvent* event);

 private:
  // The row whose box the left button hit; -1 elsewhere.
  int CheckBoxRowAt(QMouseEvent* event) const;

  CFileListCtrl* m_pOwner;
  QAbstractItemView* m_pView;
  std::function<QRect(const QModelIndex&)> m_CheckRect;
  // Whether the click under way came with a press of its own: some platforms send the
  // second press of a double-click, others only the double-click.
  bool m_bPressed = false;
};

}  // namespace ui
