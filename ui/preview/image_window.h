// The Image pane of the preview dialog: the decoded picture, scaled down to fit the pane
// (Best Fit) or at its actual size with scroll bars (Actual Size). A file that cannot be
// decoded, or whose picture would need more memory than a preview may take, shows the
// warning text instead.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>

namespace ui {

class CImageWindow : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // Pictures needing more memory than this (as 32-bit pixels) are not decoded.
  static constexpr qint64 kMaxPictureBytes = qint64{256} * 1024 * 1024;

  explicit CImageWindow(QWidget* parent = nullptr);

  // Decodes the whole picture once; the file is not kept open. False: no picture.
  bool LoadImage(const std::string& path);
  void SetFitMode(bool fit);

  bool HasPicture() const { return !m_picture.isNull(); }
  bool FitMode() const { return m_bFit; }
  QSize PictureSize() const { return m_picture.size(); }
  QString WarningText() const { return m_strWarning; }
  // Where the picture lands in the pane when painted now; empty without a picture.
  QRect DestinationRect() const;
  int HorzPos() const;
  int VertPos() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateBars();
  bool DrawsActualSize() const;

  bool m_bFit = true;
  QString m_strWarning;
  QImage m_picture;
};

}  // namespace ui
