// A picture of a source (disk, disk image or partition) with the partitions the user ticked
// drawn as boxes in proportion to their sectors. Boxes whose sector ranges overlap go to
// separate lanes stacked one under the other. Sector numbers are 64-bit throughout: a disk of
// 2^32 sectors or more is an ordinary disk of 2 TiB, not a total of 0.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace ui {

// What the layout shows above its lanes.
struct PartitionLayoutSource {
  enum Kind { kHardDisk = 0, kUsbDisk = 1, kDiskImage = 2, kVolume = 3 };

  QString name;  // the device's display text
  uint64_t sizeInSectors = 0;
  int kind = kHardDisk;
};

// The part of a found partition's row the layout needs.
struct PartitionBoxInfo {
  QString name;
  uint32_t fileSystemType = 7;
  uint64_t startSector = 0;
  uint64_t endSector = 0;  // inclusive
  double rank = 0.0;
  QString typeName;  // empty: the name of fileSystemType
};

// Where a box of sectors [start, end] goes in a lane of `laneRect` on a source of `total`
// sectors: in proportion, inset 3 pixels at top and bottom and at both sides unless it is
// narrower than 5 pixels (a box of 5 or 6 keeps one or two pixels). Sectors beyond the total
// end at the lane's right edge. A box is never narrower than 4 pixels, so that the smallest
// partition on the largest disk (or a range that ends before it starts) has a box at its place.
QRect PlacePartitionBox(uint64_t start, uint64_t end, uint64_t total, const QRect& laneRect);
// A box's details: its size, file system and rank, on two lines.
QString DetailsText(const PartitionBoxInfo& info);

class CPartitionLayoutView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CPartitionLayoutView(QWidget* parent = nullptr);

  // Puts the box into the first lane where it overlaps no other box (ranges sharing even one
  // sector overlap), or into a new lane.
  void AddPartition(const PartitionBoxInfo& info);
  // Removes one box equal to `info` (start, end, type and rank) and a lane left empty.
  void RemovePartition(const PartitionBoxInfo& info);
  void RemoveAllItems();
  // Places the lanes and their boxes for the width of the moment.
  void RecalcLayout();

  // The scale boxes are placed on; before a source is set, boxes are placed against the
  // furthest sector any of them reaches, so they keep their proportions to one another.
  void SetTotalSectors(uint64_t total);
  uint64_t TotalSectors() const { return m_totalSectors; }

  int LaneCount() const { return static_cast<int>(m_lanes.size()); }
  // The boxes of a lane in the order they came; empty for a lane that does not exist.
  std::vector<PartitionBoxInfo> LaneBoxes(int lane) const;
  // A box's rectangle in content coordinates (lanes stacked from y 0); empty when there is none.
  QRect BoxRect(int lane, int box) const;
  // The name and details of the box under a point of the viewport; empty beside the boxes.
  QString ToolTipAt(QPoint viewportPos) const;
  // The height of one lane: 80 pixels, or what two lines of details in the fonts of the
  // moment need.
  int LaneHeight() const;
  int ContentHeight() const { return LaneHeight() * LaneCount(); }

 signals:
  // The number of lanes changed: the frame places the view again.
  void LanesChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Box {
    PartitionBoxInfo info;
    QRect rect;
  };
  struct Lane {
    std::vector<Box> boxes;
  };

  uint64_t Scale() const;
  void PaintBox(QPainter& painter, const Box& box) const;
  int NameHeight() const;

  uint64_t m_totalSectors = 0;
  std::vector<Lane> m_lanes;
  QFont m_font;
  QFont m_boldFont;
  QPixmap m_icon;
};

// The layout view under a title, beside a tile with a picture of the source and its size.
class CPartitionLayoutFrame : public QWidget {
  Q_OBJECT

 public:
  explicit CPartitionLayoutFrame(QWidget* parent = nullptr);

  // Title, size caption, the view's total sectors and the tile's picture (other kinds than
  // the four keep the picture they had).
  void SetSource(const PartitionLayoutSource& source);
  void RecalcLayout();

  CPartitionLayoutView* View() const { return m_pView; }
  QString Title() const { return m_title; }
  QString SizeCaption() const { return m_sizeCaption; }
  // The height that shows the title and one lane.
  int OneLaneHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int TitleHeight() const;
  void PlaceView();

  QString m_title;
  QString m_sizeCaption;
  QFont m_font;
  QPixmap m_sourcePicture;
  CPartitionLayoutView* m_pView;
};

}  // namespace ui
