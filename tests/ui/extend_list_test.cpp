// The self-drawn list: cells filled left to right, entries placed by the drawing rules, check
// boxes found by a table of points, toggled by left, right and double clicks with their place
// reported, keys, the wheel and the header over the columns.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_header.h"
#include "ui/controls/extend_list.h"

namespace {

using ui::CExtendListCtrl;
using ui::ExtendListCell;
using ui::ExtendListHit;

// Drives a list whose cells hold several entries of check box, icon and text, and compares what it
// draws, hits, selects and reports. PartitionList builds a filled, visible list, and its Recorder
// collects each box change as one of these records, in order. Click points come from
// ui::PlaceCellEntries, applied to the cell's current rectangle, so they follow scrolling and
// column widths. The list has to be shown before positions are read, and after a header resize the
// tests run the event loop before they measure again. Mouse and wheel input goes to the viewport,
// except for the double click, which goes through the window.
struct Change {
  int state;
  unsigned row;
  int cell;
  int entry;
  // Lets whole vectors of changes be compared, so a wrong order or an extra report fails as well
  // as a wrong value.
  bool operator==(const Change&) const = default;
};

// Appends and does not clear, so an expected list covers all reports since the fixture was built.
struct Recorder : ui::ICheckBoxNotify {
  void OnCheckBoxChange(int newState, unsigned row, int cell, int entry) override {
    changes.push_back({newState, row, cell, entry});
  }
  std::vector<Change> changes;
};

QIcon PartitionIcon() {
  QPixmap pixmap(20, 20);
  // A new QPixmap holds undefined pixels, so it is cleared before anything is drawn on it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setBrush(QColor(90, 140, 200));
  p.drawRect(2, 4, 15, 12);
  return QIcon(pixmap);
}

// Sets neither a check box nor an owner, so a click on such a cell can only select its row.
ExtendListCell Text(const QString& text, QColor colour = Qt::black) {
  ExtendListCell cell;
  cell.entryCount = 1;
  cell.entries[0].text = text;
  cell.textColor = colour;
  return cell;
}

// A list laid out like the found-partition list: the row's own box with an icon and a name, a
// right-aligned size, a centred suggestion, and two option boxes.
struct PartitionList {
  // Builds the rows, then resizes, shows and waits, because the rectangles the tests ask for
  // depend on the final layout. Checks here are EXPECT, since ASSERT returns from the function and
  // cannot be used in a constructor.
  explicit PartitionList(int rows, QSize size = {620, 260}) {
    list.InsertColumn(ui::kColumnLeft, ui::LoadString(322), 160);
    list.InsertColumn(ui::kColumnRight, ui::LoadString(319), 90);
    list.InsertColumn(ui::kColumnCentre, QStringLiteral("Rank"), 80);
    list.InsertColumn(ui::kColumnLeft, ui::LoadString(321), 150);
    for (int r = 0; r < rows; ++r) {
      // SetCellText takes no column: each call fills the row's next free cell, so the order of the
      // four calls below decides that the name is cell 0 and the options are cell 3.
      const int row = list.AddRow();
      ExtendListCell name;
      name.entryCount = 1;
      // The initialisers are box present, checked, icon, text and owner. Only row 0 starts with
      // its own box checked, so a first click there reports 0 and in the other rows 1.
      name.entries[0] = {true, r == 0, PartitionIcon(), QStringLiteral("Partition %1 NTFS").arg(r + 1), &recorder};
      name.textColor = r % 3 == 0 ? QColor(0, 160, 0) : QColor(160, 109, 0);
      EXPECT_TRUE(list.SetCellText(row, name));
      EXPECT_TRUE(list.SetCellText(row, Text(QStringLiteral("%1.00 MB").arg(8 * (r + 1)))));
      EXPECT_TRUE(list.SetCellText(row, Text(r % 2 ? QStringLiteral("Low") : QStringLiteral("High"))));
      ExtendListCell options;
      options.entryCount = 2;
      // In each row FAT1 starts checked and FAT2 unchecked; the states expected after clicks count
      // from this.
      options.entries[0] = {true, true, {}, QStringLiteral("FAT1"), &recorder};
      options.entries[1] = {true, false, {}, QStringLiteral("FAT2"), &recorder};
      EXPECT_TRUE(list.SetCellText(row, options));
    }
    list.resize(size);
    list.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  // Viewport coordinates, which already include the scroll position, so fetch the rectangle again
  // after scrolling or resizing a column.
  QRect CellRect(int row, int cell) const { return list.visualRect(list.model()->index(row, cell)); }
  // The entries' places as the list draws them.
  std::array<ui::EntryPlace, ui::kMaxCellEntries> Places(int row, int cell) const {
    // GetCell answers null for a cell that was not filled, so this may be asked only for the rows
    // and the four cells set up above.
    return ui::PlaceCellEntries(*list.GetCell(row, cell), CellRect(row, cell), QFontMetrics(list.font()));
  }
  // A hidden box has an empty rectangle whose centre is no usable point; check with Places() first
  // when a column is narrow.
  QPoint BoxCentre(int row, int cell, int entry) const { return Places(row, cell)[entry].checkBox.center(); }
  QWidget* viewport() { return list.viewport(); }

  // The entries keep pointers to this recorder. Members are destroyed in reverse order, so
  // declaring it before the list keeps it alive until the list is gone.
  Recorder recorder;
  CExtendListCtrl list;
};

TEST(ExtendList, CellsFillLeftToRightUpToTheColumnCount) {
  CExtendListCtrl list;
  // Watches the model's signals while the list changes and aborts on a broken model rule, so it is
  // attached before the first column goes in.
  QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  list.InsertColumn(ui::kColumnLeft, QStringLiteral("A"), 100);
  list.InsertColumn(ui::kColumnRight, QStringLiteral("B"), 100);
  EXPECT_FALSE(list.SetCellText(0, Text(QStringLiteral("no row yet"))));
  EXPECT_EQ(list.AddRow(), 0);
  EXPECT_EQ(list.AddRow(), 1);
  // Row 1 is filled while row 0 stays empty, which shows that each row counts its own cells;
  // GetCell(0, 0) is still null below.
  EXPECT_TRUE(list.SetCellText(1, Text(QStringLiteral("first"))));
  ExtendListCell many = Text(QStringLiteral("second"));
  // A count above the limit is accepted but cut to kMaxCellEntries.
  many.entryCount = 9;
  EXPECT_TRUE(list.SetCellText(1, many));
  EXPECT_FALSE(list.SetCellText(1, Text(QStringLiteral("third"))));  // two columns, two cells
  EXPECT_FALSE(list.SetCellText(2, Text(QStringLiteral("no such row"))));
  EXPECT_FALSE(list.SetCellText(-1, Text(QStringLiteral("no such row"))));
  EXPECT_EQ(list.GetCell(1, 0)->entries[0].text, QStringLiteral("first"));
  EXPECT_EQ(list.GetCell(1, 1)->entryCount, ui::kMaxCellEntries);
  EXPECT_EQ(list.GetCell(1, 2), nullptr);
  EXPECT_EQ(list.GetCell(0, 0), nullptr);
  EXPECT_EQ(list.model()->index(1, 0).data().toString(), QStringLiteral("first"));
  // The role carries vertical alignment bits too, so only the horizontal ones are compared.
  EXPECT_EQ(list.model()->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(list.GetSelectedIndex(), -1);
  list.SelectRow(1);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  // A row out of range is ignored and the old selection stays.
  list.SelectRow(5);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  list.DeleteAllRows();
  EXPECT_EQ(list.GetRowCount(), 0);
  EXPECT_EQ(list.GetSelectedIndex(), -1);
}

TEST(ExtendList, EntriesArePlacedUntilTheCellRunsOutOfRoom) {
  const QFont font = CExtendListCtrl().font();
  const QFontMetrics metrics(font);
  ExtendListCell cell;
  cell.entryCount = 2;
  cell.entries[0] = {true, false, PartitionIcon(), QStringLiteral("Name"), nullptr};
  cell.entries[1] = {true, true, {}, QStringLiteral("FAT2"), nullptr};
  const int textWidth = metrics.horizontalAdvance(QStringLiteral("Name"));
  // A box takes 18 pixels (2 margin, 14 box, 2 gap) and a 20 pixel icon 24 (2 + 20 + 2). The text
  // then begins 2 further in, and 4 pixels follow it before the next entry starts.
  const int second = 18 + 24 + textWidth + 2 + 4;  // where the second entry starts

  // Room for everything: box, icon, text, then the next entry's box.
  auto places = ui::PlaceCellEntries(cell, QRect(100, 40, 200, 20), metrics);
  // The box is 2 pixels in from the left and centred in height: (20 - 14) / 2 = 3, so y is 43.
  EXPECT_EQ(places[0].checkBox, QRect(102, 43, 14, 14));
  EXPECT_EQ(places[0].icon, QRect(120, 40, 20, 20));
  // The text starts at 100 + 18 + 24 + 2 = 144 and runs to 4 pixels short of the cell's last
  // column, 299 - 4 = 295. It gets all the room left, not just the width of "Name".
  EXPECT_EQ(places[0].text, QRect(QPoint(144, 40), QPoint(295, 59)));
  EXPECT_EQ(places[1].checkBox, QRect(100 + second + 2, 43, 14, 14));
  // The second entry has no icon, so its text follows the box directly instead of leaving a 24
  // pixel hole.
  EXPECT_EQ(places[1].text.left(), 100 + second + 18 + 2);
  EXPECT_TRUE(places[1].icon.isEmpty());

  // An odd spare height gives the icon the extra pixel.
  places = ui::PlaceCellEntries(cell, QRect(0, 0, 200, 25), metrics);
  // The spare height is 25 - 20 = 5. Half of it, cut to 2, is taken off above and below, which
  // leaves 25 - 4 = 21.
  EXPECT_EQ(places[0].icon, QRect(20, 2, 20, 21));

  struct Case {
    int width;
    bool text, secondBox;
  };
  // These widths sit on either side of each limit. After box and icon x is 42, so 42 + 4 = 46 ends
  // the cell at widths 45 and 46. The text would run from 44 to width - 5: at 48 that is 44 to 43,
  // which is empty, and at 49 it is the single column 44. The second box begins at second + 2,
  // just outside a cell of that width and on the last column of one a pixel wider.
  const Case cases[] = {
      {45, false, false},          // box and icon, then no room
      {46, false, false},          // x + 4 reaches the edge after the icon
      {48, false, false},          // room to go on, but the text's rectangle is empty
      {49, true, false},           // a sliver of text, and the cell is full
      {second + 2, true, false},   // x + 6 reaches the edge after the text
      {second + 3, true, true},    // the second box starts inside, one pixel of it
      {second + 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    places = ui::PlaceCellEntries(cell, QRect(0, 0, c.width, 20), metrics);
    EXPECT_FALSE(places[0].checkBox.isEmpty());
    EXPECT_FALSE(places[0].icon.isEmpty());
    EXPECT_EQ(!places[0].text.isEmpty(), c.text);
    EXPECT_EQ(!places[1].checkBox.isEmpty(), c.secondBox);
    if (c.secondBox) {
      EXPECT_LE(places[1].checkBox.right(), c.width - 1);  // clipped to the cell
    }
  }
  // A box wider than its cell is cut at the cell's edge.
  places = ui::PlaceCellEntries(cell, QRect(0, 0, 10, 20), metrics);
  // The box keeps its left edge at 2 and loses what passes column 9, which leaves 8 of its 14
  // pixels.
  EXPECT_EQ(places[0].checkBox, QRect(2, 3, 8, 14));
  EXPECT_TRUE(places[0].icon.isEmpty());
}

TEST(ExtendList, HitTestingByATableOfPoints) {
  PartitionList shown(6);
  CExtendListCtrl& list = shown.list;
  // Room for FAT1's box and text, and not one pixel more: FAT2's box is hidden.
  list.Header()->resizeSection(3, 18 + 2 + QFontMetrics(list.font()).horizontalAdvance(QStringLiteral("FAT1")) + 6);
  QApplication::processEvents();
  const auto places03 = shown.Places(0, 3);
  // The table below relies on both facts, so the test stops here if the fonts or the placing rules
  // no longer give them.
  ASSERT_FALSE(places03[0].checkBox.isEmpty());
  ASSERT_TRUE(places03[1].checkBox.isEmpty());
  const QRect box00 = shown.Places(0, 0)[0].checkBox;
  const QRect lastRow = shown.CellRect(5, 3);
  struct Point {
    const char* what;
    QPoint at;
    ExtendListHit want;
  };
  // An empty {} means a miss, the value of a default-built hit. The points step one pixel off the
  // box on three sides, so a hit area even slightly larger than the drawn box fails.
  const Point points[] = {
      {"row 0's own box", box00.center(), {0, 0, 0}},
      {"its top-left pixel", box00.topLeft(), {0, 0, 0}},
      {"its bottom-right pixel", box00.bottomRight(), {0, 0, 0}},
      {"left of it", box00.topLeft() - QPoint(1, 0), {}},
      {"above it", box00.topLeft() - QPoint(0, 1), {}},
      {"right of it", box00.topRight() + QPoint(1, 0), {}},
      {"the icon", shown.Places(0, 0)[0].icon.center(), {}},
      {"the name", shown.Places(0, 0)[0].text.center(), {}},
      {"row 4's own box", shown.BoxCentre(4, 0, 0), {4, 0, 0}},
      {"row 3's FAT1 box", shown.BoxCentre(3, 3, 0), {3, 3, 0}},
      {"where FAT2's box would follow", QPoint(shown.CellRect(3, 3).right() - 1, shown.CellRect(3, 3).center().y()), {}},
      {"the size cell", shown.CellRect(2, 1).center(), {}},
      {"below the last row", QPoint(box00.center().x(), lastRow.bottom() + 3), {}},
      {"right of the last column", QPoint(lastRow.right() + 4, lastRow.center().y()), {}},
      {"above the rows, in the header's band", QPoint(box00.center().x(), -5), {}},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    const ExtendListHit hit = list.HitTest(p.at);
    // Compares row, cell and entry as one value, so a right row with a wrong entry still fails.
    EXPECT_EQ(std::tie(hit.row, hit.cell, hit.entry), std::tie(p.want.row, p.want.cell, p.want.entry));
  }
  // Widening the column shows FAT2's box, and it can be hit.
  list.Header()->resizeSection(3, 200);
  QApplication::processEvents();
  const ExtendListHit fat2 = list.HitTest(shown.BoxCentre(3, 3, 1));
  EXPECT_EQ(std::tie(fat2.row, fat2.cell, fat2.entry), std::make_tuple(3, 3, 1));
}

TEST(ExtendList, LeftClicksToggleBoxesAndReportTheirPlace) {
  PartitionList shown(4);
  CExtendListCtrl& list = shown.list;
  QSignalSpy recount(&list, &CExtendListCtrl::CheckStatesChanged);
  // FAT2 starts unchecked: this click reports 1 and the second one on the same box reports 0.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(2, 3, 1));
  EXPECT_TRUE(list.GetCell(2, 3)->entries[1].checked);
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(2, 3, 1));
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(0, 0, 0));
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(1, 3, 0));
  // Fields are new state, row, cell, entry. The last two clicks land on boxes that start checked,
  // so both report 0.
  EXPECT_EQ(shown.recorder.changes, (std::vector<Change>{{1, 2, 3, 1}, {0, 2, 3, 1}, {0, 0, 0, 0}, {0, 1, 3, 0}}));
  EXPECT_FALSE(list.GetCell(2, 3)->entries[1].checked);
  EXPECT_FALSE(list.GetCell(0, 0)->entries[0].checked);
  // The selection follows the last click, in row 1, and not the box that was first toggled.
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  // Beside the boxes a click selects and toggles nothing.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.CellRect(3, 2).center());
  EXPECT_EQ(list.GetSelectedIndex(), 3);
  EXPECT_EQ(shown.recorder.changes.size(), 4u);
  // Below the rows nothing changes.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, QPoint(30, shown.CellRect(3, 0).bottom() + 10));
  EXPECT_EQ(list.GetSelectedIndex(), 3);
  EXPECT_EQ(recount.count(), 0);  // left clicks leave the recount to the box's owner
}

TEST(ExtendList, BoxesWithoutAnOwnerStillToggle) {
  CExtendListCtrl list;
  list.InsertColumn(ui::kColumnLeft, QStringLiteral("A"), 100);
  ExtendListCell cell;
  cell.entryCount = 1;
  // Only the box is switched on and no owner is given, so the toggle has nobody to notify and must
  // still change the cell.
  cell.entries[0].hasCheckBox = true;
  list.SetCellText(list.AddRow(), cell);
  list.resize(200, 100);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect rect = list.visualRect(list.model()->index(0, 0));
  // The box covers columns 2 to 15 of the cell, so 9 is near its middle.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 9, rect.center().y()));
  EXPECT_TRUE(list.GetCell(0, 0)->entries[0].checked);
}

TEST(ExtendList, HiddenBoxesCannotBeClicked) {
  PartitionList shown(3);
  CExtendListCtrl& list = shown.list;
  // At 45 pixels the cell ends after the icon: 42 + 4 = 46 is already past the edge.
  list.Header()->resizeSection(0, 45);  // box and icon only: no name
  list.Header()->resizeSection(3, 40);  // FAT1's box and part of its text: FAT2 hidden
  QApplication::processEvents();
  EXPECT_TRUE(shown.Places(1, 0)[0].text.isEmpty());
  ASSERT_TRUE(shown.Places(1, 3)[1].checkBox.isEmpty());
  const QRect options = shown.CellRect(1, 3);
  // Clicks each remaining column of the cell, so neither FAT1's text nor any place where a hidden
  // FAT2 box might answer can toggle something unnoticed.
  for (int x = shown.Places(1, 3)[0].checkBox.right() + 1; x <= options.right(); ++x)
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, QPoint(x, options.center().y()));
  EXPECT_TRUE(shown.recorder.changes.empty());
  EXPECT_FALSE(list.GetCell(1, 3)->entries[1].checked);
  // FAT1 started checked and must still be, since the sweep begins one pixel right of its box.
  EXPECT_TRUE(list.GetCell(1, 3)->entries[0].checked);
  // The visible box of the narrow name cell still works.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(1, 0, 0));
  // This is the only record, which also confirms that the clicks before it reported nothing.
  EXPECT_EQ(shown.recorder.changes, (std::vector<Change>{{1, 1, 0, 0}}));
}

TEST(ExtendList, RightClickTogglesAndTellsTheOwnerToRecount) {
  PartitionList shown(3);
  CExtendListCtrl& list = shown.list;
  QSignalSpy recount(&list, &CExtendListCtrl::CheckStatesChanged);
  // Press and release are sent apart to show that the press alone toggles nothing and sends no
  // signal.
  QTest::mousePress(shown.viewport(), Qt::RightButton, {}, shown.BoxCentre(1, 0, 0));
  EXPECT_EQ(recount.count(), 0);  // on the release
  EXPECT_FALSE(list.GetCell(1, 0)->entries[0].checked);
  QTest::mouseRelease(shown.viewport(), Qt::RightButton, {}, shown.BoxCentre(1, 0, 0));
  EXPECT_TRUE(list.GetCell(1, 0)->entries[0].checked);
  EXPECT_EQ(recount.count(), 1);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  EXPECT_EQ(shown.recorder.changes, (std::vector<Change>{{1, 1, 0, 0}}));
  // On a row beside the boxes: the owner hears it, nothing toggles.
  QTest::mouseClick(shown.viewport(), Qt::RightButton, {}, shown.CellRect(2, 1).center());
  // The signal comes for a right click on a row even when no box was hit, so the count rises while
  // the recorder stays at one change.
  EXPECT_EQ(recount.count(), 2);
  EXPECT_EQ(list.GetSelectedIndex(), 2);
  EXPECT_EQ(shown.recorder.changes.size(), 1u);
  // Below the rows: nothing.
  QTest::mouseClick(shown.viewport(), Qt::RightButton, {}, QPoint(30, shown.CellRect(2, 0).bottom() + 10));
  EXPECT_EQ(recount.count(), 2);
}

TEST(ExtendList, DoubleClickOnABoxTogglesItTwice) {
  PartitionList shown(2);
  CExtendListCtrl& list = shown.list;
  // A native window handle exists only once the list has been shown, which the fixture has done.
  QWindow* window = list.windowHandle();
  ASSERT_NE(window, nullptr);
  // The event is sent to the window, so the point is mapped from viewport to list coordinates;
  // otherwise the frame and header would shift it off the box.
  const QPoint at = shown.viewport()->mapTo(&list, shown.BoxCentre(1, 3, 1));
  QTest::mouseDClick(window, Qt::LeftButton, {}, at);
  // FAT2 goes from unchecked to checked and back, with one report for each of the two presses.
  EXPECT_EQ(shown.recorder.changes, (std::vector<Change>{{1, 1, 3, 1}, {0, 1, 3, 1}}));
  EXPECT_FALSE(list.GetCell(1, 3)->entries[1].checked);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
}

TEST(ExtendList, KeysMoveTheSelectionAndKeepItInView) {
  PartitionList shown(30, {620, 200});
  CExtendListCtrl& list = shown.list;
  list.setFocus();
  // Without a selection Down has no row to start from and leaves it at -1.
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(list.GetSelectedIndex(), -1);
  list.SelectRow(0);
  QTest::keyClick(&list, Qt::Key_Up);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  // From row 0, 29 presses reach row 29, the last of 30; one more press below has to stay there.
  for (int i = 1; i < 30; ++i) QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(list.GetSelectedIndex(), 29);
  // The view moves just far enough to show the last row whole, flush with the viewport's bottom
  // pixel.
  EXPECT_EQ(shown.CellRect(29, 0).bottom(), shown.viewport()->height() - 1);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(list.GetSelectedIndex(), 29);
  list.SelectRow(3);
  EXPECT_EQ(shown.CellRect(3, 0).top(), 0);  // its top meets the header's bottom
  EXPECT_TRUE(shown.recorder.changes.empty());
}

// Sends one wheel event with an angle and no pixel delta; 120 is one notch of a usual wheel and
// negative values scroll down. sendEvent returns after handling, so callers can read the scroll
// bar at once.
void Wheel(QWidget* viewport, int angle) {
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &event);
}

TEST(ExtendList, WheelScrollsTenPixelsAndNeverPastTheLastRow) {
  PartitionList shown(30, {620, 200});
  CExtendListCtrl& list = shown.list;
  // Confirms that the window really got its 200 pixels, as the scroll range depends on them.
  ASSERT_EQ(list.contentsRect().height(), 200 - 2 * list.frameWidth());
  QScrollBar* bar = list.verticalScrollBar();
  const int rows = 30 * list.RowHeight();
  EXPECT_EQ(bar->maximum(), rows - shown.viewport()->height());
  Wheel(shown.viewport(), -120);  // toward the user: down
  EXPECT_EQ(bar->value(), 10);
  // One notch moves 10 pixels and a half notch is carried over, so -60 twice goes from 10 to 20.
  Wheel(shown.viewport(), -60);
  Wheel(shown.viewport(), -60);  // two half steps make one
  EXPECT_EQ(bar->value(), 20);
  Wheel(shown.viewport(), 120);
  EXPECT_EQ(bar->value(), 10);
  // 200 notches ask for 2000 pixels, meant to run past the end so that the stop at the maximum is
  // tested.
  for (int i = 0; i < 200; ++i) Wheel(shown.viewport(), -120);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(shown.CellRect(29, 0).bottom(), shown.viewport()->height() - 1);
  for (int i = 0; i < 200; ++i) Wheel(shown.viewport(), 120);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->singleStep(), 10);

  // Without a page to scroll the wheel does nothing.
  PartitionList small(3, {620, 200});
  Wheel(small.viewport(), -120);
  EXPECT_EQ(small.list.verticalScrollBar()->value(), 0);
}

TEST(ExtendList, HeaderStaysOverItsColumnsWhenScrolledAndResized) {
  PartitionList shown(5, {300, 200});
  CExtendListCtrl& list = shown.list;
  ui::CExtendHeaderCtrl* header = list.Header();
  QScrollBar* bar = list.horizontalScrollBar();
  // The columns ask for 160 + 90 + 80 + 150 = 480 pixels in a 300 pixel wide list, which leaves
  // room to scroll to 95.
  EXPECT_EQ(bar->maximum(), header->GetTotalWidth() - shown.viewport()->width());
  bar->setValue(95);
  QApplication::processEvents();
  EXPECT_EQ(header->offset(), 95);
  for (int column = 0; column < 4; ++column) {
    // Both sides already include the scroll offset, so a header that lagged behind the cells would
    // differ by up to 95 here.
    EXPECT_EQ(header->sectionViewportPosition(column), shown.CellRect(0, column).left());
    EXPECT_EQ(header->sectionSize(column), shown.CellRect(0, column).width());
  }
  const QPoint before = shown.BoxCentre(2, 3, 0);
  header->resizeSection(1, header->sectionSize(1) + 30);
  QApplication::processEvents();
  // Widening column 1 moves column 3 by the same 30 pixels because the scroll position stays where
  // it was.
  EXPECT_EQ(shown.BoxCentre(2, 3, 0), before + QPoint(30, 0));
  EXPECT_EQ(bar->maximum(), header->GetTotalWidth() - shown.viewport()->width());
  // Clicks while scrolled and resized, so hit testing has to use the shifted position too; FAT1
  // started checked and reports 0.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.BoxCentre(2, 3, 0));
  EXPECT_EQ(shown.recorder.changes, (std::vector<Change>{{0, 2, 3, 0}}));
}

TEST(ExtendList, ScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    // Comes before the list is built, because the fixture loads the column titles in its
    // constructor.
    ui::SetLanguage(language);
    PartitionList shown(8, {540, 200});
    shown.list.SelectRow(2);
    QApplication::processEvents();
    // Each section must be at least as wide as its own size hint, so a longer title in one
    // language is not cut off.
    for (int column = 0; column < 4; ++column)
      EXPECT_GE(shown.list.Header()->sectionSize(column), shown.list.Header()->sectionSizeHint(column));
    EXPECT_TRUE(testsupport::SaveScreenshot(&shown.list, QStringLiteral("extend_list")));
  }
  // Later tests in the same process expect the language they started with.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
