/*
 * Decodes a picture once into memory and paints it either scaled down to the pane or pixel for
 * pixel with scroll bars. Loading, switching mode and resizing go through UpdateBars, which
 * settles the bars and their ranges. Painting then asks DestinationRect where the picture goes and
 * takes the scroll positions as the source offset. A null picture is the state for "nothing to
 * show" and makes paintEvent draw the warning.
 */
#include "ui/preview/image_window.h"

#include <QImageReader>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {

CImageWindow::CImageWindow(QWidget* parent) : QAbstractScrollArea(parent), m_strWarning(LoadString(kStrImageFormatUnsupported)) {
  setFrameShape(QFrame::Box);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Qt no longer clears the viewport before painting, so paintEvent has to cover all of it, which
  // its white fill does.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  horizontalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setSingleStep(1);
}

bool CImageWindow::LoadImage(const std::string& path) {
  // The old picture goes first, so a failed load leaves the warning on show rather than the
  // previous file.
  m_picture = QImage();
  QImageReader reader(QString::fromUtf8(path.c_str()));
  reader.setAutoTransform(true);
  // A header may claim any size: look before allocating.
  const QSize claimed = reader.size();
  // Multiplied as 64-bit, since two large int sides would overflow. The limit is 67,108,864 pixels
  // at 4 bytes each: 8192 x 8192 just passes.
  if (claimed.isValid() && qint64{claimed.width()} * claimed.height() * 4 > kMaxPictureBytes) {
    UpdateBars();
    viewport()->update();
    return false;
  }
  QImage decoded;
  // The size is checked again after decoding, because a format may give no size in advance or a
  // wrong one.
  if (reader.read(&decoded) && decoded.width() > 0 && decoded.height() > 0 &&
      qint64{decoded.width()} * decoded.height() * 4 <= kMaxPictureBytes)
    m_picture = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  UpdateBars();
  viewport()->update();
  return HasPicture();
}

void CImageWindow::SetFitMode(bool fit) {
  m_bFit = fit;
  UpdateBars();
  viewport()->update();
}

int CImageWindow::HorzPos() const { return horizontalScrollBar()->value(); }
int CImageWindow::VertPos() const { return verticalScrollBar()->value(); }

void CImageWindow::UpdateBars() {
  const bool actual = HasPicture() && !m_bFit;
  // Decide both bars together: one bar takes room from the other direction.
  bool needH = false, needV = false;
  if (actual) {
    // Measured from the outer size, not the viewport, which already lacks the room of bars now
    // shown. The choice therefore stays the same if changing a policy resizes the viewport and
    // brings control back here.
    const QSize full = size() - QSize(2 * frameWidth(), 2 * frameWidth());
    const int barW = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    needH = m_picture.width() > full.width();
    needV = m_picture.height() > full.height() - (needH ? barW : 0);
    // With a 400 x 300 pane, 16-pixel bars and a 390 x 350 picture, the width fits at first, but
    // the vertical bar leaves only 384, so both bars are needed.
    if (needV && !needH) needH = m_picture.width() > full.width() - barW;
  }
  setHorizontalScrollBarPolicy(needH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(needV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // Read after the policies are set, as they change the viewport's size. The ranges then keep the
  // scroll position from running past the picture's edge.
  const QSize view = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, HasPicture() ? std::max(0, m_picture.width() - view.width()) : 0);
  v->setRange(0, HasPicture() ? std::max(0, m_picture.height() - view.height()) : 0);
  h->setPageStep(std::max(1, view.width()));
  v->setPageStep(std::max(1, view.height()));
}

void CImageWindow::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateBars();
}

// Repaints everything instead of shifting pixels, because the picture is drawn from the scroll
// positions each time.
void CImageWindow::scrollContentsBy(int, int) { viewport()->update(); }

// Best Fit only shrinks: a picture that fits the pane in both directions is drawn at its own size.
bool CImageWindow::DrawsActualSize() const {
  const QSize client = viewport()->size();
  return !m_bFit || (client.width() >= m_picture.width() && client.height() >= m_picture.height());
}

QRect CImageWindow::DestinationRect() const {
  if (!HasPicture()) return {};
  const QSize client = viewport()->size();
  const int cw = client.width(), ch = client.height();
  if (cw <= 0 || ch <= 0) return {};
  if (DrawsActualSize()) {
    // Size of the visible part, centred where it is smaller than the pane. A 200 x 500 picture in
    // a 400 x 300 pane, scrolled down by 50, gives a 200 x 300 rectangle at (100, 0).
    const int w = std::min(m_picture.width() - HorzPos(), cw);
    const int h = std::min(m_picture.height() - VertPos(), ch);
    const int x = w < cw ? (cw - w) / 2 : 0;
    const int y = h < ch ? (ch - h) / 2 : 0;
    return QRect(x, y, w, h);
  }
  const double rx = static_cast<double>(m_picture.width()) / cw;
  const double ry = static_cast<double>(m_picture.height()) / ch;
  // The larger ratio sets the scale. An 800 x 300 picture in a 400 x 300 pane has rx 2 and ry 1,
  // so the height becomes 150. One pixel is left free on each side, giving (1, 76) and 398 x 148.
  if (ry < rx) {
    const int scaled = static_cast<int>(ry * ch / rx);
    return QRect(1, (ch - scaled) / 2 + 1, cw - 2, scaled - 2);
  }
  const int scaled = static_cast<int>(rx * cw / ry);
  return QRect((cw - scaled) / 2 + 1, 1, scaled - 2, ch - 2);
}

void CImageWindow::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect client = viewport()->rect();
  painter.fillRect(client, Qt::white);
  if (!HasPicture()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, m_strWarning);
    return;
  }
  const QRect dest = DestinationRect();
  if (DrawsActualSize()) {
    // Source and destination have the same size, so the pixels are copied without scaling.
    painter.drawImage(dest.topLeft(), m_picture, QRect(QPoint(HorzPos(), VertPos()), dest.size()));
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(dest, m_picture);
  }
}

}  // namespace ui
