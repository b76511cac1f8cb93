// The file list's Thumbnail mode: the same rows as the list, as a grid of cells about 100
// pixels square, each with the file's thumbnail (or its type's icon while there is none),
// its name below, its check box and the deleted mark. Only the rows on screen are asked of
// the thumbnail loader, so a folder of any size scrolls at the speed of its screenful.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include <utility>

#include "ui/views/file_view_clicks.h"

namespace ui {

class CFileListCtrl;

// Paints a cell entirely: picture, check box, deleted mark and name.
class CThumbnailDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kCellWidth = 100;
  static constexpr int kPictureTop = 4;
  static constexpr int kIconSize = 48;

  CThumbnailDelegate(CFileListCtrl* owner, QObject* parent);

  static QSize CellSize(const QFontMetrics& metrics);
  // The 80 by 80 box a cell's picture is centred in.
  static QRect PictureBox(const QRect& cell);
  // Where a picture of `size` is drawn in a cell, unscaled.
  static QRect PictureRect(const QRect& cell, QSize size);
  QRect CheckRect(const QStyleOptionViewItem& option) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CFileListCtrl* m_pOwner;
};

class CThumbnailView : public QListView {
  Q_OBJECT

 public:
  explicit CThumbnailView(CFileListCtrl* owner);

  // The rows on screen, whole or in part, as first and last; last < first without any.
  std::pair<int, int> ShownRows() const;
  QRect CheckRect(const QModelIndex& index) const;
  // Asks the loader for the rows on screen once the events of the moment are handled, so
  // that a burst of scrolling or finished rows makes one request.
  void RequestShown();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SendRequest();

  CFileListCtrl* m_pOwner;
  CThumbnailDelegate* m_pDelegate;
  CFileViewClicks m_Clicks;
  QTimer m_RequestTimer;
};

}  // namespace ui
