/*
 * Turns sector ranges into boxes on stacked lanes, paints them in a scrolling view and frames that
 * view with a title and a source tile. Changing the boxes or the scale leads to the view's
 * RecalcLayout, which stores a rectangle per box in content coordinates and sets the scroll range.
 * Painting and tooltips then read those stored rectangles, shifted by the scroll position. When
 * the number of lanes changes, LanesChanged makes the frame size the view again, and a resize of
 * the view in turn places its boxes anew.
 */
#include "ui/views/partition_layout.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <limits>

#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_list.h"
#include "ui/views/device_icons.h"

namespace ui {
namespace {

constexpr int kLaneMinimum = 80;
constexpr int kTileWidth = 100;
constexpr int kTitleMinimum = 20;
// Drawn 10 pixels below the tile's top, the picture ends at 58, just above the caption that starts
// at 60.
constexpr int kPictureSize = 48;
constexpr int kScrollLine = 10;

const QColor kViewBackground(146, 170, 203);
const QColor kBoxFill(196, 206, 219);
const QColor kBoxFrame(58, 60, 75);
const QColor kBoxTitle(84, 151, 84);
const QColor kBoxBody(236, 240, 244);
const QColor kFrameBackground(239, 239, 247);
const QColor kTileFill(198, 208, 221);
const QColor kFrameLine(63, 64, 78);

// The pictures of the tile by source kind: hard disk, USB drive, disk image, drive.
constexpr uint32_t kSourcePictures[] = {211, 358, 353, 212};
// The partition's own small picture: a drive.
constexpr uint32_t kPartitionPicture = 212;

QFont LayoutFont(bool bold) {
  QFont font;
  font.setPixelSize(14);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// Both ends are inclusive, hence the 1: sectors 10 to 19 are 10 sectors. A range that ends before
// it starts counts 0 instead of wrapping round to a huge unsigned number.
uint64_t SectorsIn(uint64_t start, uint64_t end) { return end >= start ? end - start + 1 : 0; }

// The narrowest box: its frame and a little fill.
constexpr int kSmallestBox = 4;

}  // namespace

QString DetailsText(const PartitionBoxInfo& info) {
  constexpr unsigned kTxtDetails = kDrawnText + 4;
  // The three texts go in with a single arg call, so a percent sign inside a type name is not
  // taken for a later placeholder. A rank of 0.5 shows as 50.00.
  return LoadString(kTxtDetails)
      .arg(QString::fromStdString(FormatSectorsAsSize(SectorsIn(info.startSector, info.endSector))),
           !info.typeName.isEmpty() ? info.typeName
                                    : QString::fromStdString(GetFileSystemTypeText(static_cast<int>(info.fileSystemType))),
           QString::number(info.rank * 100.0, 'f', 2));
}

// Example: sectors 250 to 499 of 1000 in a lane 500 wide and 80 high at 0,0 give the edges 125 and
// 249 (249.5 cut off). The inset of 3 makes them 128 and 246, so the box is 118 wide and 74 high,
// from y 3.
QRect PlacePartitionBox(uint64_t start, uint64_t end, uint64_t total, const QRect& laneRect) {
  const double width = laneRect.width();
  const auto at = [&](uint64_t sector) {
    // Without a total there is nothing to divide by; every sector then falls on the lane's left
    // edge.
    if (total == 0) return 0;
    // Capping the sector at the total keeps the share at 1 or less. Dividing as doubles avoids the
    // 64-bit overflow that multiplying sectors by pixels first could cause.
    const double share = static_cast<double>(std::min(sector, total)) / static_cast<double>(total);
    return static_cast<int>(share * width);
  };
  int left = laneRect.left() + at(start);
  // Taking the larger of the two gives a reversed range zero width at its start rather than a
  // negative width; the widening below then makes it visible.
  int right = laneRect.left() + at(std::max(start, end));  // exclusive
  // A partition far smaller than a pixel of its source still gets a box to point at, at its
  // place, within the lane.
  if (right - left < kSmallestBox) {
    // The right edge is capped first and the left one then steps back. In a lane from 0 to 500, a
    // box at 498 becomes 496 to 500. In a lane narrower than the smallest box, the box fills the
    // lane.
    right = std::min(left + kSmallestBox, laneRect.left() + laneRect.width());
    left = std::max(laneRect.left(), right - kSmallestBox);
  }
  const int top = laneRect.top() + 3;
  const int bottom = laneRect.top() + laneRect.height() - 3;  // exclusive
  // A box of 4 pixels is left whole. At 5 pixels the inset is 2 and one pixel remains; from 7
  // pixels on the full 3 fit.
  if (right - left >= 5) {
    // A box of 5 or 6 pixels keeps one or two of them.
    const int inset = std::min(3, (right - left - 1) / 2);
    left += inset;
    right -= inset;
  }
  return {left, top, right - left, std::max(0, bottom - top)};
}

// ---------------------------------------------------------------------------------------------

CPartitionLayoutView::CPartitionLayoutView(QWidget* parent)
    : QAbstractScrollArea(parent),
      m_font(LayoutFont(false)),
      m_boldFont(LayoutFont(true)),
      m_icon(LoadDeviceBitmap(kPartitionPicture)) {
  setFrameShape(QFrame::NoFrame);
  // Boxes are scaled to the viewport's width, so there is nothing to scroll to sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(kScrollLine);
  // paintEvent fills the whole viewport itself, so a background fill by Qt beforehand would be
  // wasted.
  viewport()->setAutoFillBackground(false);
}

void CPartitionLayoutView::SetTotalSectors(uint64_t total) {
  m_totalSectors = total;
  RecalcLayout();
}

// The result is at least 1, even without boxes, so PlacePartitionBox gets a total it can divide
// by.
uint64_t CPartitionLayoutView::Scale() const {
  if (m_totalSectors > 0) return m_totalSectors;
  uint64_t furthest = 1;
  for (const Lane& lane : m_lanes)
    for (const Box& box : lane.boxes) {
      const uint64_t end = std::max(box.info.startSector, box.info.endSector);
      // An inclusive end of 999 means a scale of 1000 sectors. The largest 64-bit value is kept as
      // it is, since adding 1 would wrap to 0 and drop that box from the maximum.
      furthest = std::max(furthest, end == std::numeric_limits<uint64_t>::max() ? end : end + 1);
    }
  return furthest;
}

// Lanes are tried from the top. With 0-99, 50-149 and 100-199 added in that order, the second
// opens a new lane and the third goes back into the first.
void CPartitionLayoutView::AddPartition(const PartitionBoxInfo& info) {
  const auto overlaps = [&](const Box& box) {
    // Two inclusive ranges overlap exactly when each starts no later than the other ends.
    return info.startSector <= box.info.endSector && box.info.startSector <= info.endSector;
  };
  for (Lane& lane : m_lanes) {
    if (std::none_of(lane.boxes.begin(), lane.boxes.end(), overlaps)) {
      lane.boxes.push_back({info, {}});
      RecalcLayout();
      return;
    }
  }
  m_lanes.push_back({});
  m_lanes.back().boxes.push_back({info, {}});
  // Needed besides the signal: if the frame leaves the view at the same size, no resize event
  // comes to place the new box. The signal goes out last, so its receivers see the new lane count.
  RecalcLayout();
  emit LanesChanged();
}

void CPartitionLayoutView::RemovePartition(const PartitionBoxInfo& info) {
  // One box per call: two ticked rows that look alike each keep their own box until their own
  // row is cleared.
  for (auto lane = m_lanes.begin(); lane != m_lanes.end(); ++lane) {
    auto& boxes = lane->boxes;
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) {
      // The rank is compared exactly, so the caller has to pass the same value it added. Names
      // play no part in the match.
      return box.info.startSector == info.startSector && box.info.endSector == info.endSector &&
             box.info.fileSystemType == info.fileSystemType && box.info.rank == info.rank;
    });
    if (found == boxes.end()) continue;
    boxes.erase(found);
    const bool laneGone = boxes.empty();
    // Erasing the lane invalidates both the iterator and the boxes reference, so neither may be
    // used from here on; the return below ends the loop. Lanes further down move up by one, but
    // their boxes are not redistributed.
    if (laneGone) m_lanes.erase(lane);
    RecalcLayout();
    if (laneGone) emit LanesChanged();
    return;
  }
}

void CPartitionLayoutView::RemoveAllItems() {
  const bool hadLanes = !m_lanes.empty();
  m_lanes.clear();
  RecalcLayout();
  if (hadLanes) emit LanesChanged();
}

std::vector<PartitionBoxInfo> CPartitionLayoutView::LaneBoxes(int lane) const {
  std::vector<PartitionBoxInfo> out;
  if (lane < 0 || lane >= LaneCount()) return out;
  for (const Box& box : m_lanes[lane].boxes) out.push_back(box.info);
  return out;
}

QRect CPartitionLayoutView::BoxRect(int lane, int box) const {
  if (lane < 0 || lane >= LaneCount() || box < 0 || box >= static_cast<int>(m_lanes[lane].boxes.size())) return {};
  return m_lanes[lane].boxes[box].rect;
}

// LaneHeight and PaintBox both use this height; if they differed, the details could run out of the
// lane.
int CPartitionLayoutView::NameHeight() const { return std::max(16, QFontMetrics(m_boldFont).height()); }

int CPartitionLayoutView::LaneHeight() const {
  // Box inset 3, title band 12, body inset 4, the name line and 6 below it, two lines of
  // details, 2 + 4 + 3 below them.
  const int details = 2 * QFontMetrics(m_font).lineSpacing();
  // With a name height of 16 and a line spacing of 17 the sum is 84, which beats the minimum; with
  // a spacing of 14 it is 78 and the lane stays at 80.
  return std::max(kLaneMinimum, 3 + 12 + 4 + NameHeight() + 6 + details + 2 + 4 + 3);
}

void CPartitionLayoutView::RecalcLayout() {
  const int laneHeight = LaneHeight();
  const int width = viewport()->width();
  const uint64_t scale = Scale();
  for (size_t i = 0; i < m_lanes.size(); ++i) {
    const QRect laneRect(0, static_cast<int>(i) * laneHeight, width, laneHeight);
    for (Box& box : m_lanes[i].boxes)
      box.rect = PlacePartitionBox(box.info.startSector, box.info.endSector, scale, laneRect);
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // Two lanes of 80 in a viewport 100 high give a range of 60. If the scroll bar appears or goes
  // because of this, the viewport's width changes and resizeEvent runs the layout again for the
  // new width.
  bar->setRange(0, std::max(0, ContentHeight() - viewport()->height()));
  viewport()->update();
}

QString CPartitionLayoutView::ToolTipAt(QPoint viewportPos) const {
  // Undoes the shift paintEvent applies, since the stored rectangles ignore scrolling.
  const QPoint at = viewportPos + QPoint(0, verticalScrollBar()->value());
  for (const Lane& lane : m_lanes)
    for (const Box& box : lane.boxes)
      if (box.rect.contains(at)) return box.info.name + QLatin1Char('\n') + DetailsText(box.info);
  return {};
}

bool CPartitionLayoutView::viewportEvent(QEvent* event) {
  // The base class has to get all other events: it passes paint and resize events of the viewport
  // on to the handlers below.
  if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
  // A narrow box cannot show its name and size: the tooltip does.
  AnswerToolTip(event, viewport(), [this](QPoint at) { return ToolTipAt(at); });
  return true;
}

void CPartitionLayoutView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  RecalcLayout();
}

void CPartitionLayoutView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), kViewBackground);
  // Comes after the background fill, which must cover the visible area wherever the content is
  // scrolled to.
  painter.translate(0, -verticalScrollBar()->value());
  painter.setFont(m_font);
  for (const Lane& lane : m_lanes)
    for (const Box& box : lane.boxes) PaintBox(painter, box);
}

void CPartitionLayoutView::PaintBox(QPainter& painter, const Box& box) const {
  const QRect r = box.rect;
  if (r.width() <= 0 || r.height() <= 0) return;
  painter.save();
  painter.setClipRect(r);
  painter.fillRect(r, kBoxFill);
  painter.setPen(kBoxFrame);
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws the right and bottom lines just past the rectangle given, so it is
  // shrunk by 1 to stay within the clip.
  painter.drawRect(r.adjusted(0, 0, -1, -1));

  const QRect title = QRect(r.left(), r.top(), r.width(), 16).adjusted(4, 4, -4, -4);
  if (title.width() > 0 && title.height() > 0) painter.fillRect(title, kBoxTitle);
  // The body starts 16 pixels below the box's top: a box of 118 by 74 has a body of 110 by 54.
  // Very small boxes have none and show just fill, frame and perhaps the title band.
  const QRect body = QRect(r.left(), r.top() + 12, r.width(), r.height() - 12).adjusted(4, 4, -4, -4);
  if (body.width() <= 0 || body.height() <= 0) {
    // Balances the save above; otherwise this box's clip would stay on for the boxes painted after
    // it.
    painter.restore();
    return;
  }
  painter.fillRect(body, kBoxBody);
  const int bodyRight = body.left() + body.width();  // exclusive
  const int iconEnd = std::min(body.left() + 24, bodyRight);

  if (!m_icon.isNull()) {
    // A nested save, so that the icon's narrower clip is gone before the name is drawn beside it.
    painter.save();
    painter.setClipRect(QRect(body.left() + 4, body.top(), iconEnd - body.left() - 4, 22), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(body.left() + 4, body.top() + 1, 20, 20), m_icon);
    painter.restore();
  }

  painter.setPen(Qt::black);
  const int nameHeight = NameHeight();
  // QRect takes its two corners as inclusive, hence the extra 1. In a body 110 wide the name runs
  // from 28 to 107, which is 80 pixels; in a narrow body the width drops to 0 or less and the name
  // is left out.
  const QRect name(QPoint(iconEnd + 4, body.top() + 4), QPoint(bodyRight - 2 - 1, body.top() + 4 + nameHeight - 1));
  if (name.width() > 0) {
    painter.setFont(m_boldFont);
    // Measured after the bold font is set, as the regular font's narrower letters would let the
    // name run too long.
    const QString shown = painter.fontMetrics().elidedText(box.info.name, Qt::ElideRight, name.width());
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  const QRect details(QPoint(body.left() + 4, body.top() + nameHeight + 6),
                      QPoint(bodyRight - 2 - 1, body.top() + body.height() - 2 - 1));
  if (details.width() > 0 && details.height() > 0) {
    painter.setFont(m_font);
    // Details are cut off at this rectangle, not elided like the name.
    painter.setClipRect(details, Qt::IntersectClip);
    painter.drawText(details, Qt::AlignLeft | Qt::AlignTop, DetailsText(box.info));
  }
  painter.restore();
}

// ---------------------------------------------------------------------------------------------

CPartitionLayoutFrame::CPartitionLayoutFrame(QWidget* parent)
    : QWidget(parent), m_font(LayoutFont(false)), m_pView(new CPartitionLayoutView(this)) {
  m_pView->setObjectName(QStringLiteral("partitionLayoutView"));
  connect(m_pView, &CPartitionLayoutView::LanesChanged, this, &CPartitionLayoutFrame::RecalcLayout);
}

void CPartitionLayoutFrame::SetSource(const PartitionLayoutSource& source) {
  // Hard disks, USB disks and unknown kinds share this caption.
  unsigned titleId = kStrLayoutOfDisk;
  if (source.kind == PartitionLayoutSource::kDiskImage) titleId = kStrLayoutOfImage;
  if (source.kind == PartitionLayoutSource::kVolume) titleId = kStrLayoutOfVolume;
  // Two of the three captions end without the space before the name.
  QString caption = LoadString(titleId);
  if (!caption.endsWith(QLatin1Char(' '))) caption += QLatin1Char(' ');
  m_title = caption + QStringLiteral("\"%1\":").arg(source.name);
  m_sizeCaption =
      LoadString(kStrSize) + QStringLiteral(": %1").arg(QString::fromStdString(FormatSectorsAsSize(source.sizeInSectors)));
  // The kind is a plain int, so both ends are checked before it indexes the picture table.
  if (source.kind >= 0 && source.kind < static_cast<int>(std::size(kSourcePictures)))
    m_sourcePicture = LoadDeviceBitmap(kSourcePictures[source.kind]);
  m_pView->SetTotalSectors(source.sizeInSectors);
  update();
}

int CPartitionLayoutFrame::TitleHeight() const {
  return std::max(kTitleMinimum, QFontMetrics(m_font).height() + 3);
}

int CPartitionLayoutFrame::OneLaneHeight() const { return TitleHeight() + m_pView->LaneHeight(); }

void CPartitionLayoutFrame::PlaceView() {
  const int title = TitleHeight();
  // With a title of 20 and two lanes of 80, 180 pixels are wanted; a frame 150 high leaves the
  // view 130, and its scroll bar covers the rest. Without lanes, the room of one lane is kept.
  const int wanted = m_pView->LaneCount() > 0 ? m_pView->ContentHeight() + title : OneLaneHeight();
  const int bottom = std::min(height(), wanted);
  m_pView->setGeometry(kTileWidth - 1, title - 1, std::max(0, width() - kTileWidth), std::max(0, bottom - title));
}

void CPartitionLayoutFrame::RecalcLayout() {
  PlaceView();
  // The frame line follows the view's geometry, so it has to be repainted when the view has moved.
  update();
}

void CPartitionLayoutFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceView();
}

void CPartitionLayoutFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kFrameBackground);
  painter.setFont(m_font);
  painter.setPen(Qt::black);
  const QFontMetrics metrics(m_font);
  const int title = TitleHeight();
  painter.drawText(QRect(0, 0, width(), title), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(m_title, Qt::ElideRight, width()));

  const int laneHeight = m_pView->LaneHeight();
  // As high as one lane and level with the view's top, however many lanes there are.
  const QRect tile(0, title - 1, kTileWidth, laneHeight);
  painter.fillRect(tile, kTileFill);
  if (!m_sourcePicture.isNull())
    DrawBitmapKeyedToBackground(painter, (kTileWidth - kPictureSize) / 2, tile.top() + 10, kPictureSize,
                                kPictureSize, m_sourcePicture, 1, 1, kTileFill);
  // The caption fills the line under the picture; when "Size: ..." is wider than the tile the
  // size alone is shown, elided only if even that does not fit.
  const QRect caption(0, tile.top() + 60, kTileWidth, std::max(metrics.height(), tile.height() - 60));
  QString shown = m_sizeCaption;
  if (metrics.horizontalAdvance(shown) > kTileWidth - 4) {
    const int colon = shown.indexOf(QStringLiteral(": "));
    // Skips the colon and the space: "Size: 20 GB" becomes "20 GB".
    if (colon >= 0) shown = shown.mid(colon + 2);
    shown = metrics.elidedText(shown, Qt::ElideRight, kTileWidth - 4);
  }
  painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);

  // Read back from the view rather than worked out again, so the line matches what PlaceView
  // chose. It starts one pixel above the view, because a child widget paints over its parent.
  const QRect view = m_pView->geometry();
  painter.setPen(kFrameLine);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(0, view.top() - 1), QPoint(width() - 1, view.top() + view.height())));
}

}  // namespace ui
