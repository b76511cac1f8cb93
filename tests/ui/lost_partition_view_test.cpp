// The found-partition list and the partition layout: rows from items (ticks up to the limit,
// suggestions, colours, options), boxes reported to the page and the layout, lanes and box
// places by tables of ranges (sources of 2^32 sectors and more included), frame titles, and the
// whole road from a real scan of a partitioned disk image to the list and the drawing.
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "devices/image_file_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_images.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/intelligent_search.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_searched_partition.h"
#include "support/cut_cells.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/format.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_list.h"
#include "ui/views/lost_partition_list.h"
#include "ui/views/partition_layout.h"
#include "ui/views/splitter.h"

namespace {

using ui::CheckBoxNotifyInfo;
using ui::CLostPartitionCtrlContainer;
using ui::CMultipleChoosePartitionListCtrl;
using ui::CPartitionLayoutView;
using ui::LostPartitionItem;
using ui::PartitionBoxInfo;
using ui::PartitionLayoutSource;

// Sector counts from here on need more than 32 bits; at 512 bytes a sector this is 2 TiB.
constexpr uint64_t k4GiSectors = uint64_t{1} << 32;

// endSector belongs to the partition, so 0 to 99999 is 100000 sectors. The default type 3 is NTFS
// in the numbering of GetFileSystemTypeText.
LostPartitionItem Item(const QString& name, uint64_t start, uint64_t end, double rank, int kind, uint32_t type = 3) {
  LostPartitionItem item;
  item.name = name;
  item.fileSystemType = type;
  item.startSector = start;
  item.endSector = end;
  item.rank = rank;
  item.kind = kind;
  return item;
}

PartitionBoxInfo Box(uint64_t start, uint64_t end, double rank = 0.5, uint32_t type = 3) {
  return {QStringLiteral("P"), type, start, end, rank, {}};
}

QString CellText(const CMultipleChoosePartitionListCtrl& list, int row, int column, int entry = 0) {
  const ui::ExtendListCell* cell = list.List()->GetCell(row, column);
  return cell != nullptr && entry < cell->entryCount ? cell->entries[entry].text : QStringLiteral("<none>");
}

// The centre of a box of the list, in its viewport.
QPoint BoxCentre(const CMultipleChoosePartitionListCtrl& list, int row, int column, int entry) {
  // The place depends on the laid-out columns and the list's font, so the window must be shown and
  // its events handled before the result is used.
  ui::CExtendListCtrl* inner = list.List();
  const QRect cell = inner->visualRect(inner->model()->index(row, column));
  return ui::PlaceCellEntries(*inner->GetCell(row, column), cell, QFontMetrics(inner->font()))[entry].checkBox.center();
}

// Sends a real mouse click, so the box changes by the same route as under the user's hand. The
// row, column and entry must exist: neither this nor BoxCentre checks them.
void Click(const CMultipleChoosePartitionListCtrl& list, int row, int column, int entry) {
  QTest::mouseClick(list.List()->viewport(), Qt::LeftButton, {}, BoxCentre(list, row, column, entry));
}

// Where a box of the view should be, by the proportional rule, in lane `lane`.
QRect Expected(const CPartitionLayoutView& view, uint64_t start, uint64_t end, int lane) {
  // Lane n starts n lane heights from the top and spans the viewport. The total is asked of the
  // view, so the expected box follows the scale in force at the call.
  const QRect laneRect(0, lane * view.LaneHeight(), view.viewport()->width(), view.LaneHeight());
  return ui::PlacePartitionBox(start, end, view.TotalSectors(), laneRect);
}

// A container on screen with shortcuts to its list and its drawing. Positions and clicks need a
// window that is really exposed, so the constructor waits for it; it uses EXPECT because ASSERT
// returns from the function, which a constructor does not allow.
struct Shown {
  explicit Shown(QSize size = {760, 420}) {
    container.resize(size);
    container.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&container));
  }
  CMultipleChoosePartitionListCtrl& list() { return *container.List(); }
  CPartitionLayoutView& view() { return *container.LayoutView(); }
  CLostPartitionCtrlContainer container;
};

TEST(LostPartitionList, RowsShowTheirItemsAndTheMarkedOnesAreTickedUpToTheLimit) {
  Shown shown;
  CMultipleChoosePartitionListCtrl& list = shown.list();
  shown.container.LayoutFrame()->SetSource({QStringLiteral("Disk 1"), 4194304, PartitionLayoutSource::kHardDisk});
  list.SetCheckLimit(4);
  list.SetMediumThreshold(0.5);
  // Only the addresses count: eight distinct pointers for GetItemPartition to hand back. They
  // point at plain ints, so the list must never read through them.
  int partitions[8] = {};
  struct Row {
    double rank;
    int kind;
    bool ticked;
    const char* suggestion;
    QColor colour;
  };
  // The text colour follows kind: 1 is green, 2 brown and 0 black, whether or not the row is
  // ticked.
  const QColor green(0, 160, 0), brown(160, 109, 0), black(Qt::black);
  // Rows 0, 1, 3 and 5 use up the four ticks, so rows 6 and 7 stay clear although their kind is 1.
  // Row 2 has kind 2 and stays clear while ticks are still free. Rank 0.99 is Medium since High
  // begins above it, and 0.49 falls just under the threshold of 0.5.
  const Row rows[] = {
      {0.995, 1, true, "High", green},  {0.99, 1, true, "Medium", green}, {0.6, 2, false, "Medium", brown},
      {0.5, 1, true, "Medium", green},  {0.2, 0, false, "Low", black},    {1.0, 1, true, "High", green},
      {0.49, 1, false, "Low", green},   {0.8, 1, false, "Medium", green},  // the limit is reached
  };
  for (int i = 0; i < 8; ++i) {
    LostPartitionItem item = Item(QStringLiteral("Partition %1 NTFS").arg(i + 1), 100000u * i, 100000u * i + 99999,
                                  rows[i].rank, rows[i].kind);
    item.filesMatched = 1000 + i;
    item.foldersMatched = 20 + i;
    item.partition = reinterpret_cast<CSearchedPartitionInfo*>(&partitions[i]);
    if (i == 2) {
      item.optionCount = 2;
      item.options[0] = {1, QStringLiteral("FAT1")};
      item.options[1] = {0, QStringLiteral("FAT2")};
    }
    list.AddItem(item);
  }
  ASSERT_EQ(list.List()->GetRowCount(), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.IsRowChecked(i), rows[i].ticked);
    EXPECT_EQ(CellText(list, i, 0), QStringLiteral("Partition %1 NTFS").arg(i + 1));
    EXPECT_EQ(list.List()->GetCell(i, 0)->textColor, rows[i].colour);
    // Both end sectors count: 99999 - 0 + 1 gives 100000.
    EXPECT_EQ(CellText(list, i, 1), QString::fromStdString(ui::FormatSectorsAsSize(100000)));
    EXPECT_EQ(CellText(list, i, 2), QString::fromLatin1(rows[i].suggestion));
    EXPECT_EQ(CellText(list, i, 4), QString::number(1000 + i));
    EXPECT_EQ(CellText(list, i, 5), QString::number(20 + i));
    EXPECT_EQ(list.GetItemPartition(i), reinterpret_cast<CSearchedPartitionInfo*>(&partitions[i]));
  }
  EXPECT_EQ(list.GetCheckedCount(), 4);
  EXPECT_EQ(list.GetItemPartition(8), nullptr);
  EXPECT_EQ(list.GetItemPartition(-1), nullptr);
  EXPECT_EQ(list.List()->GetCell(3, 3)->entryCount, 0);
  const ui::ExtendListCell* options = list.List()->GetCell(2, 3);
  ASSERT_EQ(options->entryCount, 2);
  EXPECT_TRUE(options->entries[0].hasCheckBox && options->entries[0].checked);
  EXPECT_TRUE(options->entries[1].hasCheckBox && !options->entries[1].checked);
  EXPECT_EQ(options->entries[1].text, QStringLiteral("FAT2"));
  // The four ticked rows are in the drawing, side by side.
  ASSERT_EQ(shown.view().LaneCount(), 1);
  std::vector<uint64_t> starts;
  for (const PartitionBoxInfo& box : shown.view().LaneBoxes(0)) starts.push_back(box.startSector);
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 100000, 300000, 500000}));

  // Emptying the list leaves the drawing to the page.
  list.RemoveAllItems();
  EXPECT_EQ(list.List()->GetRowCount(), 0);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.GetItemPartition(0), nullptr);
  // The boxes of the removed rows stay until the view itself is cleared, so whoever refills the
  // list has to call RemoveAllItems on the view as well, as the scan test does.
  EXPECT_EQ(shown.view().LaneCount(), 1);
}

TEST(LostPartitionList, SuggestionsByRankAndThreshold) {
  struct Case {
    double rank, threshold;
    const char* text;
  };
  // A rank above 0.99 is High whatever the threshold, even 2.0. All others are Medium from the
  // threshold upwards, the threshold included, and Low below it: 0.99 is Medium against 0.99 and
  // Low against 0.995.
  const Case cases[] = {{0.995, 0.0, "High"}, {0.99, 0.99, "Medium"}, {0.99, 0.995, "Low"}, {0.4, 0.4, "Medium"},
                        {0.39, 0.4, "Low"},   {0.0, 0.0, "Medium"},   {1.0, 2.0, "High"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    EXPECT_EQ(ui::SuggestionText(c.rank, c.threshold), QString::fromLatin1(c.text));
  }
}

TEST(LostPartitionList, BoxesTellThePageAndTheDrawing) {
  Shown shown;
  CMultipleChoosePartitionListCtrl& list = shown.list();
  shown.container.LayoutFrame()->SetSource({QStringLiteral("Disk 1"), 1000000, PartitionLayoutSource::kHardDisk});
  // Row 0 alone has kind 1 and starts in the drawing. The ranges 0-999, 1000-1999 and so on touch
  // without overlapping, so any of them fit in one lane.
  for (int i = 0; i < 4; ++i) {
    LostPartitionItem item = Item(QStringLiteral("Partition %1 FAT32").arg(i + 1), 1000u * i, 1000u * i + 999,
                                  0.5, i == 0 ? 1 : 0, 2);
    item.optionCount = 2;
    item.options[0] = {1, QStringLiteral("FAT1")};
    item.options[1] = {1, QStringLiteral("FAT2")};
    list.AddItem(item);
  }
  QApplication::processEvents();
  QSignalSpy options(&list, &CMultipleChoosePartitionListCtrl::OptionCheckBoxChanged);
  // Entry 1 of column 3 is FAT2, which starts ticked: the first click reports state 0 and the
  // second state 1.
  Click(list, 2, 3, 1);
  ASSERT_EQ(options.count(), 1);
  CheckBoxNotifyInfo info = options.at(0).at(0).value<CheckBoxNotifyInfo>();
  EXPECT_EQ(std::tie(info.row, info.column, info.entry, info.state), std::make_tuple(2, 3, 1, 0));
  Click(list, 2, 3, 1);
  info = options.at(1).at(0).value<CheckBoxNotifyInfo>();
  EXPECT_EQ(std::tie(info.row, info.column, info.entry, info.state), std::make_tuple(2, 3, 1, 1));
  EXPECT_EQ(shown.view().LaneCount(), 1);  // options do not touch the drawing

  // Row boxes put their row into the drawing and take it out again.
  CPartitionLayoutView& view = shown.view();
  Click(list, 2, 0, 0);
  ASSERT_EQ(view.LaneBoxes(0).size(), 2u);
  EXPECT_EQ(view.LaneBoxes(0)[1].startSector, 2000u);
  EXPECT_EQ(view.LaneBoxes(0)[1].name, QStringLiteral("Partition 3 FAT32"));
  Click(list, 3, 0, 0);  // next to row 2, not over it
  EXPECT_EQ(view.LaneCount(), 1);
  Click(list, 0, 0, 0);
  Click(list, 2, 0, 0);
  ASSERT_EQ(view.LaneCount(), 1);
  ASSERT_EQ(view.LaneBoxes(0).size(), 1u);
  EXPECT_EQ(view.LaneBoxes(0)[0].startSector, 3000u);
  EXPECT_EQ(list.GetCheckedCount(), 1);
  EXPECT_EQ(options.count(), 2);

  // A notice about a row the list does not have is dropped.
  list.OnCheckBoxChange(1, 4, 3, 0);
  // Row 4 is one past the end. The pair tries both routes, the option column 3 and the row box in
  // column 0.
  list.OnCheckBoxChange(1, 4, 0, 0);
  EXPECT_EQ(options.count(), 2);
  EXPECT_EQ(view.LaneBoxes(0).size(), 1u);
}

TEST(PartitionLayout, BoxesGoToTheFirstLaneWhereTheyOverlapNothing) {
  CPartitionLayoutView view;
  view.resize(600, 400);
  view.SetTotalSectors(10000);
  struct Step {
    uint64_t start, end;
    int lane;  // where the box lands
  };
  // Both ends of a range are inclusive, so 199 to 300 collides with 100 to 199 and opens lane 1.
  // 50 to 60 hits 0 to 99 but is clear of lane 1. The third copy of 301 to 400 meets its equals in
  // lanes 0 and 1 and the whole-disk box in lane 2, so it opens lane 3.
  const Step steps[] = {
      {0, 99, 0},       {100, 199, 0},  // touching is not overlapping
      {199, 300, 1},                    // shares one sector with the second box
      {50, 60, 1},      {0, 9999, 2},  {301, 400, 0}, {301, 400, 1}, {301, 400, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.start);
    view.AddPartition(Box(s.start, s.end));
    // A lane keeps its boxes in the order they were added, not by sector, so the new one is at the
    // back.
    const auto boxes = view.LaneBoxes(s.lane);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().startSector, s.start);
    EXPECT_EQ(boxes.back().endSector, s.end);
  }
  ASSERT_EQ(view.LaneCount(), 4);
  const int lane = view.LaneHeight();
  EXPECT_GE(lane, 80);
  EXPECT_EQ(view.ContentHeight(), 4 * lane);
  EXPECT_EQ(view.BoxRect(2, 0), Expected(view, 0, 9999, 2));

  // Removing takes one box per call, the first equal one; an emptied lane goes, and the lanes
  // under it move up.
  view.RemovePartition(Box(301, 400));
  // Three equal boxes were there, in lanes 0, 1 and 3; the one in the uppermost lane went.
  EXPECT_EQ(view.LaneBoxes(0).size(), 2u);
  EXPECT_EQ(view.LaneBoxes(1).size(), 3u);
  view.RemovePartition(Box(0, 9999));
  ASSERT_EQ(view.LaneCount(), 3);
  EXPECT_EQ(view.ContentHeight(), 3 * lane);
  EXPECT_EQ(view.LaneBoxes(2).front().startSector, 301u);
  EXPECT_EQ(view.BoxRect(2, 0), Expected(view, 301, 400, 2));
  view.RemovePartition(Box(301, 400, 0.6));  // another rank: not this box
  view.RemovePartition(Box(301, 400, 0.5, 2));  // another type
  EXPECT_EQ(view.LaneCount(), 3);
  // The two copies left go in turn, first from lane 1, which keeps its other boxes, then from lane
  // 2, which empties and disappears.
  view.RemovePartition(Box(301, 400));
  view.RemovePartition(Box(301, 400));
  EXPECT_EQ(view.LaneCount(), 2);
  view.RemoveAllItems();
  EXPECT_EQ(view.LaneCount(), 0);
  EXPECT_EQ(view.ContentHeight(), 0);
}

TEST(PartitionLayout, BoxesArePlacedInProportionOnSourcesOfAnySize) {
  // The lane starts at y 80 rather than 0 to show that its offset is kept: with a margin of 3
  // above and below, the box is at 83 and 74 high.
  const QRect lane(0, 80, 600, 80);
  struct Case {
    const char* what;
    uint64_t start, end, total;
    int left, right;  // exclusive right
  };
  // Each edge is sector * 600 / total, rounded down, and the box then gives up 3 pixels a side:
  // sector 2^33 - 1 of 2^33 falls on 599, so the right edge is 596. A box of width 0 gets 4, and
  // at the far end it shifts left to stay inside, from 599 to 596. An end past the source counts
  // as its end: 600 less 3 is 597. Reversed ranges and a zero total also get the 4-pixel box.
  const Case cases[] = {
      {"about the first half of a 2 GiB disk", 63, 2097214, 4194304, 3, 297},
      {"the second half of a 4 TiB disk", k4GiSectors, 2 * k4GiSectors - 1, 2 * k4GiSectors, 303, 596},
      {"a disk of exactly 2^32 sectors", 0, k4GiSectors / 2 - 1, k4GiSectors, 3, 296},
      {"one sector at the very end keeps 4 pixels inside the lane", k4GiSectors, k4GiSectors, k4GiSectors + 1, 596, 600},
      {"less than a pixel still gets 4", 0, 4194, 4194304, 0, 4},
      {"64 MiB of 40 GiB in the middle", 41943040, 42074111, 83886080, 300, 304},
      {"four pixels keep their width", 0, 34952, 4194304, 0, 4},
      {"five pixels lose two at each side", 0, 34953, 4194304, 2, 3},
      {"seven pixels lose three", 0, 48934, 4194304, 3, 4},
      {"past the end of the source", 500, 5000, 1000, 303, 597},
      {"ending before it starts", 700, 100, 1000, 420, 424},
      {"no total at all", 10, 20, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect r = ui::PlacePartitionBox(c.start, c.end, c.total, lane);
    EXPECT_EQ(r.top(), 83);
    EXPECT_EQ(r.height(), 74);
    EXPECT_EQ(r.left(), c.left);
    // QRect::right() is one less than left plus width, so the exclusive edge is computed here.
    EXPECT_EQ(r.left() + r.width(), c.right);
  }
}

// On a 40 GiB disk the rows a search finds, with the widest texts they may have: every cell
// shows whole at the page's width, in both languages, and the 64 MiB partition has a box to
// point at, which says its name and size.
TEST(PartitionLayout, EveryCellShowsWholeAndTheSmallestPartitionHasABoxWithItsNameAndSize) {
  constexpr uint64_t kDisk = 83886080;  // 40 GiB
  constexpr uint64_t kSmallStart = 41943040, kSmallEnd = kSmallStart + 131071;  // 64 MiB in the middle
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    SCOPED_TRACE(language);
    Shown shown({727, 330});  // the container's size on the found-partitions page in the default window
    CMultipleChoosePartitionListCtrl& list = shown.list();
    shown.container.LayoutFrame()->SetSource({QStringLiteral("Disk 1"), kDisk, PartitionLayoutSource::kHardDisk});
    LostPartitionItem big;
    big.name = QStringLiteral("Partition 12 FAT32");
    big.fileSystemType = 2;
    big.startSector = 2048;
    big.endSector = kSmallStart - 1;
    big.rank = 0.5;
    big.optionCount = 2;
    big.options[0] = {1, QStringLiteral("FAT1")};
    big.options[1] = {0, QStringLiteral("FAT2")};
    big.filesMatched = 1234567;  // a full disk's worth
    big.foldersMatched = 123456;
    big.kind = LostPartitionItem::kSelected;
    // The copy keeps the mark and the long counts, so this row is ticked and as wide as the first.
    LostPartitionItem small = big;
    small.name = QStringLiteral("Partition 13 NTFS");
    small.fileSystemType = 3;
    small.startSector = kSmallStart;
    small.endSector = kSmallEnd;
    small.rank = 0.995;
    small.optionCount = 1;
    small.options[0] = {1, ui::LoadString(ui::kDrawnText + 6)};
    list.AddItem(big);
    list.AddItem(small);
    QApplication::processEvents();
    EXPECT_EQ(CellText(list, 0, 1), QString::fromStdString(ui::FormatSectorsAsSize(kSmallStart - 2048)));
    EXPECT_EQ(testsupport::CutCells(*list.List()), std::vector<std::string>{});
    EXPECT_EQ(list.List()->horizontalScrollBar()->maximum(), 0) << "no column is pushed out of sight";

    CPartitionLayoutView& view = shown.view();
    ASSERT_EQ(view.LaneCount(), 1);
    const QRect box = view.BoxRect(0, 1);
    EXPECT_GE(box.width(), 4);
    EXPECT_NEAR(box.left(), view.viewport()->width() / 2, 2) << "at its place";
    // The box is drawn there: its frame shows on the view's background.
    const QImage picture = view.viewport()->grab().toImage();
    // The left edge at mid-height lies on the frame line, clear of the corners.
    EXPECT_EQ(picture.pixelColor(box.left(), box.center().y()), QColor(58, 60, 75));
    EXPECT_EQ(view.ToolTipAt(box.center()), small.name + "\n" + ui::DetailsText({small.name, 3, kSmallStart, kSmallEnd, 0.995, {}}));
    EXPECT_TRUE(view.ToolTipAt(box.center()).contains(QStringLiteral("64.00 MB")));
    EXPECT_EQ(view.ToolTipAt(QPoint(box.right() + 20, 2)), QString()) << "beside the boxes nothing";
    EXPECT_TRUE(testsupport::SaveScreenshot(&shown.container, QStringLiteral("lost_partition_small_box")));
  }
  // The language holds for the whole process, and later tests compare English texts.
  ui::SetLanguage(ui::kEnglish);
}

TEST(PartitionLayout, FourTebibyteDiskWithTheFrame) {
  CPartitionLayoutView* view = nullptr;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    SCOPED_TRACE(language);
    ui::CPartitionLayoutFrame frame;
    frame.resize(700, 220);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    view = frame.View();
    const uint64_t total = 2 * k4GiSectors;  // 4 TiB: no bit below 2^33
    frame.SetSource({QStringLiteral("Big disk"), total, PartitionLayoutSource::kHardDisk});
    // 2^33 sectors of 512 bytes. A total cut to 32 bits would be 0 here.
    EXPECT_EQ(view->TotalSectors(), total);
    EXPECT_EQ(frame.SizeCaption(), ui::LoadString(331) + QStringLiteral(": 4.00 TB"));
    view->AddPartition({QStringLiteral("Partition 1 NTFS"), 3, 2048, k4GiSectors - 1, 1.0, {}});
    view->AddPartition({QStringLiteral("Partition 2 Ext3"), 5, k4GiSectors, total - 1, 0.75, {}});
    // Lies wholly inside partition 2, so it needs a lane of its own.
    view->AddPartition({QStringLiteral("Partition 3 FAT32"), 2, k4GiSectors + 1000, k4GiSectors + 20000000, 0.3, {}});
    QApplication::processEvents();
    ASSERT_EQ(view->LaneCount(), 2);
    const int width = view->viewport()->width();
    const QRect first = view->BoxRect(0, 0), second = view->BoxRect(0, 1);
    EXPECT_EQ(first.left(), 3);
    // The tolerance covers rounding down and the inclusive right(): in 600 pixels the edge falls
    // on 299, the margin leaves 296, and right() says 295 where the formula says 296.
    EXPECT_NEAR(first.right(), width / 2 - 4, 1);
    EXPECT_NEAR(second.left(), width / 2 + 3, 1);
    EXPECT_NEAR(second.right(), width - 4, 1);
    EXPECT_EQ(view->BoxRect(1, 0), Expected(*view, k4GiSectors + 1000, k4GiSectors + 20000000, 1));
    // The frame shows both lanes: it is tall enough.
    EXPECT_EQ(view->height(), view->ContentHeight());
    EXPECT_TRUE(testsupport::SaveScreenshot(&frame, QStringLiteral("partition_layout_4tib")));
  }
  ui::SetLanguage(ui::kEnglish);
}

TEST(PartitionLayout, FrameTitleAndPictureBySourceKind) {
  struct Case {
    int kind;
    const char* title;
  };
  // The name stands apart from the caption, whether the caption's text ends in a space or not.
  const Case cases[] = {{0, "Partitions layout on the disk \"Image.kdi\":"},
                        {1, "Partitions layout on the disk \"Image.kdi\":"},
                        {2, "Partitions layout on the disk image \"Image.kdi\":"},
                        {3, "Partitions layout on the partition \"Image.kdi\":"},
                        {9, "Partitions layout on the disk \"Image.kdi\":"}};
  ui::CPartitionLayoutFrame frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // One frame serves all cases, so each source must replace the title of the one before. Kind 9
    // is unknown and gets the disk wording.
    frame.SetSource({QStringLiteral("Image.kdi"), 2048, c.kind});
    EXPECT_EQ(frame.Title(), QString::fromLatin1(c.title));
    EXPECT_EQ(frame.SizeCaption(), ui::LoadString(331) + QStringLiteral(": 1.00 MB"));
  }
}

TEST(PartitionLayout, BoxesBeforeAnySourceKeepTheirProportions) {
  CPartitionLayoutView view;
  view.resize(400, 200);
  view.AddPartition(Box(0, 999));
  view.AddPartition(Box(1000, 3999));
  const int width = view.viewport()->width();
  // With no total set, the extent of the boxes gives the scale: 1000 of 4000 sectors is a quarter
  // of the width.
  EXPECT_EQ(view.BoxRect(0, 0).left(), 3);
  EXPECT_NEAR(view.BoxRect(0, 0).right(), width / 4 - 4, 1);
  EXPECT_NEAR(view.BoxRect(0, 1).right(), width - 4, 1);
  // Once the source is known the boxes move to its scale.
  view.SetTotalSectors(8000);
  EXPECT_NEAR(view.BoxRect(0, 1).right(), width / 2 - 4, 1);
}

// ---------------------------------------------------------------------------------------------
// A real scan: a 64 MiB MBR disk with an NTFS and an Ext2 partition, and in the Ext2 partition's
// free blocks a stale FAT12 file system from an older layout, made by the real tools.

constexpr uint64_t kDiskSectors = 131072;
// The NTFS partition ends before sector 34816, and Ext2 begins at 36864. The stale FAT takes
// sectors 61440 to 65535, inside the Ext2 range of 36864 to 86015, so the two candidates must
// compete.
constexpr uint64_t kNtfsStart = 2048, kNtfsSectors = 32768;
constexpr uint64_t kExt2Start = 36864, kExt2Sectors = 49152;
constexpr uint64_t kStaleFatStart = kExt2Start + 24576, kStaleFatSectors = 4096;

// Builds the disk image in a temporary directory of its own. path() is empty until Make has run;
// keep the object for as long as the image is read, since it owns the directory.
class ScannedDisk {
 public:
  const std::string& path() const { return path_; }

  bool Make(std::string* why) {
    path_ = dir_ / "disk.img";
    const std::string script = dir_ / "disk.sfdisk", ntfs = dir_ / "ntfs.img", fat = dir_ / "fat.img";
    const std::string stage = dir_ / "stage";
    std::filesystem::create_directories(dir_.path() / "stage" / "docs");
    std::ofstream(script) << "label: dos\nlabel-id: 0x49494949\n"
                          << "start=" << kNtfsStart << ", size=" << kNtfsSectors << ", type=7\n"
                          << "start=" << kExt2Start << ", size=" << kExt2Sectors << ", type=83\n";
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a tool reads it.
    std::ofstream(stage + "/notes.txt") << std::string(5000, 'n');
    std::ofstream(stage + "/docs/report.txt") << std::string(30000, 'r');
    using fattest::Quote;
    // The order counts: the partition table goes into the empty image first, and the stale FAT
    // last, or making the Ext2 file system could write over it. conv=notrunc keeps dd from cutting
    // the image off behind the copied part. mke2fs wants its size in 1024-byte blocks, so the
    // sector count is halved: 49152 becomes 24576. The 16M file for mkntfs is kNtfsSectors * 512,
    // and -p tells it where the copy will start on the disk.
    return Step(why, "truncate -s 64M " + Quote(path_)) && Step(why, "sfdisk -q " + Quote(path_) + " <" + Quote(script)) &&
           Step(why, "truncate -s 16M " + Quote(ntfs)) &&
           Step(why, "mkntfs -F -Q -q -s 512 -c 4096 -L DATA -p " + std::to_string(kNtfsStart) + " " + Quote(ntfs)) &&
           Step(why, "dd if=" + Quote(ntfs) + " of=" + Quote(path_) + " bs=512 seek=" + std::to_string(kNtfsStart) +
                         " conv=notrunc status=none") &&
           Step(why, "mke2fs -q -F -t ext2 -b 1024 -L LINUX -d " + Quote(stage) + " -E offset=" +
                         std::to_string(kExt2Start * 512) + " " + Quote(path_) + " " + std::to_string(kExt2Sectors / 2)) &&
           Step(why, "truncate -s " + std::to_string(kStaleFatSectors * 512) + " " + Quote(fat)) &&
           Step(why, "mkfs.fat --invariant -F 12 -s 4 -n OLDFAT " + Quote(fat)) &&
           Step(why, "mmd -i " + Quote(fat) + " ::/OLD") &&
           Step(why, "mcopy -i " + Quote(fat) + " " + Quote(stage + "/notes.txt") + " ::/OLD/NOTES.TXT") &&
           Step(why, "mcopy -i " + Quote(fat) + " " + Quote(stage + "/docs/report.txt") + " ::/REPORT.TXT") &&
           Step(why, "dd if=" + Quote(fat) + " of=" + Quote(path_) + " bs=512 seek=" + std::to_string(kStaleFatStart) +
                         " conv=notrunc status=none");
  }

 private:
  bool Step(std::string* why, const std::string& command) {
    if (fattest::Run(command)) return true;
    *why = "fixture command failed (tools from fdisk, dosfstools, mtools, e2fsprogs, ntfs-3g): " + command;
    return false;
  }

  testsupport::TempDir dir_;
  std::string path_;
};

// The candidates of one scan by the NTFS, FAT and Ext2 controllers, ranked, sorted and with the
// best ones that do not overlap marked, as a Partition Recovery full scan leaves them.
struct Scan {
  // The list owns its candidates. Pass a Scan by reference: a copy would free them a second time.
  ~Scan() {
    for (CSearchedPartitionInfo* p : found) DeleteSearchedPartitionInfo(p);
  }
  std::list<CSearchedPartitionInfo*> found;
};

// A failed ASSERT here returns from this function only, so the caller has to look at HasFailure()
// before it uses the results.
void RunScan(const std::string& path, Scan& scan) {
  CImageFileDevice device(path.c_str());
  ASSERT_EQ(device.GetSectorCount(), kDiskSectors);
  CNTFSSearchController ntfs;
  CFATSearchController fat;
  CEXT2SearchController ext2;
  CIntelligentSearchController search;
  search.SetDevice(&device);
  search.AddSearchController(&ntfs);
  search.AddSearchController(&fat);
  search.AddSearchController(&ext2);
  search.RunSearch();
  ntfs.GetResults(scan.found);
  fat.GetResults(scan.found);
  ext2.GetResults(scan.found);
  // Rank before sort, since the rank is the key, and select last, since it weighs the ranked
  // candidates against each other.
  RankFoundPartitions(scan.found);
  SortPartitionsByRank(scan.found);
  SelectBestPartitions(scan.found, kDiskSectors);
}

// The rows a found-partition page makes of the candidates: mode 1 (Complete Recovery) marks
// only the best-ranked one and ticks at most one, mode 4 (Partition Recovery) keeps the
// search's marks and ticks up to four.
double SuggestionThreshold(const std::list<CSearchedPartitionInfo*>& candidates) {
  // The limits start crossed, so if no candidate counts, lowest stays above highest and the result
  // is 0.5.
  double lowest = 0.99, highest = 0.0;
  for (const CSearchedPartitionInfo* c : candidates) {
    if (c->dRank > 0.99) continue;
    lowest = std::min(lowest, c->dRank);
    highest = std::max(highest, c->dRank);
  }
  return lowest <= highest ? (lowest + highest) / 2 : 0.5;
}

// The mode is also the check limit, 1 or 4. Mode 1 rewrites bSelected in the candidates
// themselves, so a caller that needs the search's marks again has to save them first. The view is
// left alone and must be cleared by the caller.
void FillRows(int mode, CMultipleChoosePartitionListCtrl& list, std::list<CSearchedPartitionInfo*>& candidates) {
  if (mode == 1) {
    CSearchedPartitionInfo* best = nullptr;
    for (CSearchedPartitionInfo* c : candidates) {
      c->bSelected = 0;
      // The strict comparison keeps the first of equal ranks, and a rank of 0 is never best.
      if (c->dRank > 0 && (best == nullptr || c->dRank > best->dRank)) best = c;
    }
    if (best != nullptr) best->bSelected = 1;
  }
  list.RemoveAllItems();
  list.SetCheckLimit(mode);
  list.SetMediumThreshold(SuggestionThreshold(candidates));
  int numbered = 0;
  for (CSearchedPartitionInfo* c : candidates) {
    LostPartitionItem item;
    item.name = QStringLiteral("Partition %1 %2")
                    .arg(++numbered)
                    .arg(QString::fromStdString(ui::GetFileSystemTypeText(static_cast<int>(c->dwFileSystemType))));
    item.fileSystemType = c->dwFileSystemType;
    item.filesMatched = c->i64FilesMatch;
    item.foldersMatched = c->i64FoldersMatch;
    item.rank = c->dRank;
    // Any mark other than 1 or 2 becomes 0, a plain row.
    item.kind = c->bSelected == 1 || c->bSelected == 2 ? static_cast<int>(c->bSelected) : 0;
    item.partition = c;
    // Types 0 to 2 are FAT12, FAT16 and FAT32. The type decides the cast, so it has to be tested
    // before any of the derived fields are read.
    if (c->dwFileSystemType <= 2) {
      const uint32_t flags = static_cast<CFATSearchedPartitionInfo*>(c)->dwFlags;
      // A Seen flag decides whether the option is offered, the Use flag whether it is ticked.
      if (flags & kFATFlagFAT1Seen) item.options[item.optionCount++] = {(flags & kFATFlagUseFAT1) ? 1 : 0, "FAT1"};
      if (flags & kFATFlagFAT2Seen) item.options[item.optionCount++] = {(flags & kFATFlagUseFAT2) ? 1 : 0, "FAT2"};
      item.startSector = c->i64PartitionStartSector;
      item.endSector = c->i64PartitionStartSector + c->GetSectorCount();
    } else if (c->dwFileSystemType == 3) {
      const auto* ntfs = static_cast<CSearchedNTFSPartitionInfo*>(c);
      if (ntfs->i64MFTSector != CSearchedNTFSPartitionInfo::kUnknown)
        item.options[item.optionCount++] = {static_cast<int>(ntfs->dwProcessFilesFromMFTOnly), "$MFT Only"};
      item.startSector = c->i64DataAreaStartSector;
      item.endSector = c->i64DataAreaStartSector + c->GetSectorCount();
    } else if (c->dwFileSystemType == 4 || c->dwFileSystemType == 5) {
      item.startSector = c->i64PartitionStartSector;
      item.endSector = c->i64PartitionStartSector + c->GetSectorCount() - 1;
    }
    list.AddItem(item);
  }
}

// Finds a row by type and start sector, or gives -1. FAT12, FAT16 and FAT32 count as one type, so
// asking for type 1 also finds a candidate reported as FAT12, which is type 0.
int RowOf(const CMultipleChoosePartitionListCtrl& list, uint32_t type, uint64_t start) {
  for (int i = 0; i < list.GetItemCount(); ++i) {
    const LostPartitionItem* item = list.GetItem(i);
    const bool fat = type <= 2 && item->fileSystemType <= 2;
    if ((fat || item->fileSystemType == type) && item->startSector == start) return i;
  }
  return -1;
}

TEST(LostPartitionViews, FoundPartitionsOfARealScanFillTheListAndTheDrawing) {
  ScannedDisk disk;
  std::string why;
  // Without the file system tools the disk cannot be made, so the test is skipped rather than
  // failed.
  if (!disk.Make(&why)) GTEST_SKIP() << why;
  Scan scan;
  RunScan(disk.path(), scan);
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(scan.found.size(), 3u);
  std::vector<DWORD> marks;  // Complete Recovery's rows change them
  for (const CSearchedPartitionInfo* c : scan.found) marks.push_back(c->bSelected);

  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    SCOPED_TRACE(language);
    Shown shown({760, 430});
    CMultipleChoosePartitionListCtrl& list = shown.list();
    CPartitionLayoutView& view = shown.view();
    auto mark = marks.begin();
    // The mode 1 rows at the end of the previous round overwrote the marks, so they are put back
    // in list order.
    for (CSearchedPartitionInfo* c : scan.found) c->bSelected = *mark++;
    view.RemoveAllItems();
    shown.container.LayoutFrame()->SetSource({QStringLiteral("disk.img"), kDiskSectors, PartitionLayoutSource::kDiskImage});
    FillRows(4, list, scan.found);
    ASSERT_EQ(list.GetItemCount(), static_cast<int>(scan.found.size()));

    const int ntfsRow = RowOf(list, 3, kNtfsStart), ext2Row = RowOf(list, 4, kExt2Start);
    const int fatRow = RowOf(list, 1, kStaleFatStart);
    ASSERT_GE(ntfsRow, 0);
    ASSERT_GE(ext2Row, 0);
    ASSERT_GE(fatRow, 0) << "the stale FAT file system";
    // The NTFS partition overlaps nothing and starts ticked. The stale copy lies inside the
    // Ext2 partition: the search marks the better-ranked of the two (the intact old FAT ranks
    // above the Ext2 partition today), and only that one starts ticked.
    EXPECT_TRUE(list.IsRowChecked(ntfsRow));
    EXPECT_NE(list.IsRowChecked(ext2Row), list.IsRowChecked(fatRow));
    // The ticked one of the pair is drawn in lane 0 beside NTFS; the other gets lane 1 when it is
    // clicked below.
    const int inLane0 = list.IsRowChecked(ext2Row) ? ext2Row : fatRow;
    const int inLane1 = inLane0 == ext2Row ? fatRow : ext2Row;
    EXPECT_EQ(list.GetItem(ext2Row)->endSector, kExt2Start + kExt2Sectors - 1);
    // The end may fall up to 8 sectors short, one 4096-byte cluster.
    EXPECT_LE(list.GetItem(ntfsRow)->endSector, kNtfsStart + kNtfsSectors);
    EXPECT_GE(list.GetItem(ntfsRow)->endSector, kNtfsStart + kNtfsSectors - 8);
    EXPECT_EQ(CellText(list, ntfsRow, 3), QStringLiteral("$MFT Only"));
    int row = 0, marked = 0;
    for (const CSearchedPartitionInfo* c : scan.found) {
      SCOPED_TRACE(row);
      EXPECT_EQ(CellText(list, row, 0).left(10), QStringLiteral("Partition "));
      // The && makes marked count marked candidates only, and from the fifth on the comparison
      // with 4 expects a clear box.
      EXPECT_EQ(list.IsRowChecked(row), c->bSelected == 1 && ++marked <= 4);
      const bool german = language == ui::kGerman;
      const char* suggestion = c->dRank > 0.99                      ? (german ? "Hoch" : "High")
                               : c->dRank >= list.MediumThreshold() ? (german ? "Mittel" : "Medium")
                                                                    : (german ? "Niedrig" : "Low");
      EXPECT_EQ(CellText(list, row, 2), QString::fromLatin1(suggestion));
      ++row;
    }
    EXPECT_EQ(list.GetCheckedCount(), std::min(marked, 4));

    // The drawing: the marked rows side by side in one lane, in proportion to the disk; the
    // other one of the overlapping pair, once ticked, in a lane of its own.
    QApplication::processEvents();
    ASSERT_EQ(view.LaneCount(), 1);
    Click(list, inLane1, 0, 0);
    ASSERT_EQ(view.LaneCount(), 2);
    struct Lane {
      int row;
      uint64_t start, end;
      int lane;
    };
    const Lane lanes[] = {
        {ntfsRow, kNtfsStart, list.GetItem(ntfsRow)->endSector, 0},
        {ext2Row, kExt2Start, kExt2Start + kExt2Sectors - 1, ext2Row == inLane0 ? 0 : 1},
        {fatRow, kStaleFatStart, list.GetItem(fatRow)->endSector, fatRow == inLane0 ? 0 : 1},
    };
    for (const Lane& l : lanes) {
      SCOPED_TRACE(l.row);
      const auto boxes = view.LaneBoxes(l.lane);
      // Searched by start sector because a lane is in the order of ticking; the position found is
      // the index BoxRect takes.
      const auto at = std::find_if(boxes.begin(), boxes.end(), [&](const PartitionBoxInfo& b) { return b.startSector == l.start; });
      ASSERT_NE(at, boxes.end());
      EXPECT_EQ(at->endSector, l.end);
      EXPECT_EQ(at->name, list.GetItem(l.row)->name);
      EXPECT_EQ(view.BoxRect(l.lane, static_cast<int>(at - boxes.begin())), Expected(view, l.start, l.end, l.lane));
    }
    const int laneHeight = view.LaneHeight();
    EXPECT_EQ(view.ContentHeight(), 2 * laneHeight);
    list.List()->SelectRow(inLane1);
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(&shown.container, QStringLiteral("lost_partition_list")));
    // Clearing that box takes its lane away again.
    Click(list, inLane1, 0, 0);
    EXPECT_EQ(view.LaneCount(), 1);
    EXPECT_EQ(view.ContentHeight(), laneHeight);

    // Complete Recovery's rows: only the best-ranked candidate starts ticked.
    view.RemoveAllItems();
    // Mode 1 clears all marks but the best one's, and FillRows does not touch the view, so it was
    // emptied first.
    FillRows(1, list, scan.found);
    EXPECT_EQ(list.GetCheckedCount(), 1);
    EXPECT_TRUE(list.IsRowChecked(0));  // the candidates are sorted by rank
    EXPECT_EQ(view.LaneCount(), 1);
    EXPECT_EQ(view.LaneBoxes(0).size(), 1u);
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
