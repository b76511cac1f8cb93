// The device view: rows from the pages' descriptions (64-bit capacities included), selection by
// mouse and keyboard with the page told only about clicks, and the header over the cells; then
// the view filled from the disks and volumes of real disk images.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "partitions/device_collection.h"
#include "partitions/disk_images.h"
#include "partitions/drive_letters.h"
#include "partitions/ldm_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/format.h"
#include "ui/base/strings.h"
#include "ui/controls/extend_header.h"
#include "ui/views/device_icons.h"
#include "ui/views/device_view.h"

namespace {

using ui::CDeviceSelectCtrl;
using ui::CDeviceSelectView;
using ui::DeviceItemInfo;

// The fields not set here, such as enabled, keep the defaults of DeviceItemInfo. The data pointer
// goes in as it is, and the tests later compare it with what GetItemData returns to tell which row
// they have.
DeviceItemInfo Item(int kind, const QString& caption, uint64_t sectors, const QString& info = {},
                    void* data = nullptr) {
  DeviceItemInfo item;
  item.iconKind = kind;
  item.caption = caption;
  item.sizeInSectors = sectors;
  item.infoText = info;
  item.itemData = data;
  return item;
}

// Reads the text a row shows through the view's model, so a check covers the formatting as well:
// column 0 holds the caption, 1 the capacity and 2 the information.
QString Cell(const CDeviceSelectView& view, int row, int column) {
  return view.model()->index(row, column).data().toString();
}

// The middle of a row's first cell, in viewport coordinates.
QPoint RowPoint(const CDeviceSelectView& view, int row) {
  // The point holds just for the current layout and scroll position, so take it after a scroll or
  // resize. The test on disk images scrolls to the bottom before it asks for row 13.
  return view.visualRect(view.model()->index(row, 0)).center();
}

// Signals the page hears, counted.
struct PageEars {
  // Counting starts at construction, so the spies have to exist before the first click a test
  // wants counted. Each signal has its own spy, which lets a test tell a selection from a
  // double-click or a request for the menu.
  explicit PageEars(CDeviceSelectView* view)
      : selection(view, &CDeviceSelectView::DeviceSelectionChanged),
        doubleClick(view, &CDeviceSelectView::DeviceDoubleClicked),
        rightClick(view, &CDeviceSelectView::DeviceRightClicked) {}
  QSignalSpy selection, doubleClick, rightClick;
};

// A control the size a device page gives it, shown and filled with `count` one-line rows.
struct ShownView {
  // Shows the control and waits for its window, because the tests then read row rectangles and
  // send mouse events. The pictures are loaded before the rows are added, and a count of 0 gives a
  // shown but empty view that a test can fill itself.
  explicit ShownView(int count, QSize size = {727, 300}) {
    ctrl.resize(size);
    view()->LoadItemBitmaps(ui::kDeviceBitmapIds);
    // Row 3, for example, gets kind 3, 2048 * 4 = 8192 sectors and &data[3]. Kinds run from 0 to 6
    // and then repeat. From the 17th row on the addresses repeat too, so a pointer tells rows
    // apart only up to 16 of them.
    for (int i = 0; i < count; ++i)
      view()->AddItem(Item(i % 7, QStringLiteral("Row %1").arg(i), 2048u * (i + 1), {}, &data[i % 16]));
    ctrl.show();
    // The fatal ASSERT_ macros cannot be used in a constructor, so a window that does not appear
    // is recorded as a failure while the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
  }
  CDeviceSelectView* view() { return ctrl.GetView(); }
  QWidget* viewport() { return ctrl.GetView()->viewport(); }
  CDeviceSelectCtrl ctrl;
  // Just the addresses of these elements matter: they serve as distinct item pointers.
  int data[16] = {};
};

// With no rows, the selected index is -1 and the item data is null, and the calls that clear or
// remove must leave the view empty.
TEST(DeviceView, EmptyViewHasNoSelectionAndNoItemData) {
  CDeviceSelectCtrl ctrl;
  CDeviceSelectView* view = ctrl.GetView();
  EXPECT_EQ(view->GetSelectedIndex(), -1);
  EXPECT_EQ(view->GetItemData(0), nullptr);
  view->ClearSelection();
  view->RemoveItem(0);
  EXPECT_EQ(view->GetItemCount(), 0);
}

TEST(DeviceView, RowsShowCaptionCapacityAndInformation) {
  CDeviceSelectCtrl ctrl;
  CDeviceSelectView* view = ctrl.GetView();
  // Attached before the first row is added, so that the tester watches the insertions too. In
  // Fatal mode an inconsistent model ends the test program instead of merely logging a message.
  QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  view->LoadItemBitmaps(ui::kDeviceBitmapIds);
  // Sectors count 512 bytes and units step by 1024: 2097152 * 512 is 2^30 bytes, shown as "1.00
  // GB", and 7814037168 sectors come to 3.638 units of 2^40 bytes, rounded to "3.64 TB". Zero
  // sectors give an empty cell, so 0x100000000 cut to 32 bits would show nothing instead of "2.00
  // TB".
  struct Case {
    uint64_t sectors;
    const char* capacity;
  };
  // Capacities past 32 bits of sectors (2 TiB) are ordinary disks and show their real size.
  const Case cases[] = {
      {0, ""},
      {2097152, "1.00 GB"},
      {0xFFFFFFFFull, "2.00 TB"},
      {0x100000000ull, "2.00 TB"},
      {7814037168ull, "3.64 TB"},  // a "4 TB" disk
      {uint64_t{1} << 35, "16.00 TB"},
  };
  int data = 0;
  for (const Case& c : cases) view->AddItem(Item(1, QStringLiteral("disk"), c.sectors, QStringLiteral("info"), &data));
  // The six cases fill rows 0 to 5, so this row and the next are rows 6 and 7. Their kinds lie
  // just above and just below the range that has pictures.
  view->AddItem(Item(7, QStringLiteral("no icon"), 1));
  view->AddItem(Item(-1, QStringLiteral("no icon either"), 1));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sectors);
    EXPECT_EQ(Cell(*view, static_cast<int>(i), 1).toStdString(), cases[i].capacity);
    EXPECT_EQ(Cell(*view, static_cast<int>(i), 0), QStringLiteral("disk"));
    EXPECT_EQ(Cell(*view, static_cast<int>(i), 2), QStringLiteral("info"));
    EXPECT_EQ(view->GetItemData(static_cast<int>(i)), &data);
    EXPECT_FALSE(view->model()->index(static_cast<int>(i), 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
  }
  // The decoration has to be an invalid variant, not merely a null pixmap.
  EXPECT_FALSE(view->model()->index(6, 0).data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(view->model()->index(7, 0).data(Qt::DecorationRole).isValid());
  // Eight rows end at index 7, so 8 is the first index past the end. It must give null just as -1
  // does.
  EXPECT_EQ(view->GetItemData(8), nullptr);
  EXPECT_EQ(view->GetItemData(-1), nullptr);
}

TEST(DeviceView, EveryPictureHasADrawnFallbackAndUnknownIdsGiveNone) {
  for (uint32_t id : ui::kDeviceBitmapIds) {
    SCOPED_TRACE(id);
    // The drawing function gets the plain id, while the loader gets it with the bits of 0x50000
    // set and must still come back with a 48 by 48 picture.
    const QPixmap drawn = ui::DrawDeviceBitmap(id), loaded = ui::LoadDeviceBitmap(id | 0x50000);
    EXPECT_EQ(drawn.size(), QSize(48, 48));
    EXPECT_EQ(loaded.size(), QSize(48, 48));
    // Something is drawn, and its corner lets the cell's background show.
    EXPECT_NE(drawn.toImage().pixelColor(24, 30).alpha(), 0);
    EXPECT_EQ(drawn.toImage().pixelColor(0, 47).alpha(), 0);
  }
  // An id that has no picture gives a null pixmap, which is what lets the view leave the icon out.
  EXPECT_TRUE(ui::LoadDeviceBitmap(214).isNull());
  // Kinds without a picture leave the first cell without an icon.
  CDeviceSelectCtrl ctrl;
  // A row's kind is an index into this list: kind 0 takes id 213, which has a picture, and kind 1
  // takes id 999, which has none. The list may be shorter than the full set of device pictures.
  const uint32_t ids[] = {213, 999};
  ctrl.GetView()->LoadItemBitmaps(ids);
  ctrl.GetView()->AddItem(Item(0, QStringLiteral("floppy"), 2880));
  ctrl.GetView()->AddItem(Item(1, QStringLiteral("disk"), 2880));
  EXPECT_TRUE(ctrl.GetView()->model()->index(0, 0).data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(ctrl.GetView()->model()->index(1, 0).data(Qt::DecorationRole).isValid());
}

TEST(DeviceView, LineFeedsMakeTallerRowsAndRemovingARowMovesTheOthersUp) {
  ShownView shown(0);
  CDeviceSelectView* view = shown.view();
  QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Kind -1 brings no icon and 0 sectors leave the capacity cell empty, so the caption alone
  // decides the height of the first two rows.
  view->AddItem(Item(-1, QStringLiteral("one line"), 0));
  view->AddItem(Item(-1, QStringLiteral("two\nlines"), 0));
  view->AddItem(Item(1, QStringLiteral("icon"), 0, QStringLiteral("a\nb\nc\nd\ne")));
  QApplication::processEvents();
  const QFontMetrics metrics(view->font());
  // Both lambdas ask the view anew at each call, so after a removal the same row number stands for
  // the row that moved up into its place.
  const auto height = [&](int row) { return view->visualRect(view->model()->index(row, 0)).height(); };
  const auto top = [&](int row) { return view->visualRect(view->model()->index(row, 0)).top(); };
  // A single line of text takes the font's height plus 6 pixels. The icon row below is measured
  // with 48 + 10 for the picture, and the larger of the two sums wins.
  EXPECT_EQ(height(0), metrics.height() + 6);
  EXPECT_GE(height(1), height(0) + metrics.lineSpacing() - 1);
  // The tallest cell sets the row's height: five lines of information beat the 48-pixel icon.
  EXPECT_EQ(height(2), std::max(48 + 10, metrics.boundingRect(QRect(), Qt::AlignLeft, QStringLiteral("a\nb\nc\nd\ne")).height() + 6));
  // Rows are stacked without a gap, so each top is the sum of the heights above it.
  EXPECT_EQ(top(1), height(0));
  EXPECT_EQ(top(2), height(0) + height(1));

  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, RowPoint(*view, 0));
  ASSERT_EQ(view->GetSelectedIndex(), 0);
  // Taken before the removal, while the two-line row is still row 1. Afterwards it is row 0, and
  // its height must be where the next row starts.
  const int secondHeight = height(1);
  // The rectangles are read straight after this call with no events processed in between, so the
  // view has to answer with the new layout at once.
  view->RemoveItem(0);
  EXPECT_EQ(view->GetItemCount(), 2);
  EXPECT_EQ(top(0), 0);
  EXPECT_EQ(top(1), secondHeight);
  EXPECT_EQ(Cell(*view, 0, 0), QStringLiteral("two\nlines"));
  // The selected row went with it.
  EXPECT_EQ(view->GetSelectedIndex(), -1);
  // Two rows are left, so 5 and -1 are both out of range and must change nothing.
  view->RemoveItem(5);
  view->RemoveItem(-1);
  EXPECT_EQ(view->GetItemCount(), 2);
  view->RemoveAllItems();
  EXPECT_EQ(view->GetItemCount(), 0);
}

// Follows one running count of selection signals: it rises to 1, 2 and 3 as rows 1, 3 and 0 are
// newly selected, and stays put for clicks on the selected row or on empty space.
TEST(DeviceView, ClicksSelectAndTellThePageOnlyOfNewRows) {
  ShownView shown(4);
  CDeviceSelectView* view = shown.view();
  PageEars ears(view);

  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, RowPoint(*view, 1));
  EXPECT_EQ(view->GetSelectedIndex(), 1);
  EXPECT_EQ(ears.selection.count(), 1);
  // The selected row again: nothing new.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, RowPoint(*view, 1) + QPoint(300, 0));
  EXPECT_EQ(ears.selection.count(), 1);
  // Below the last row, and right of the last column (narrowed by the user, so that the
  // columns leave room): the selection stays.
  view->Header()->resizeSection(2, 100);
  // Lets the narrower column take effect before the cell's rectangle is read.
  QApplication::processEvents();
  const QRect last = view->visualRect(view->model()->index(3, 2));
  // Makes sure the point really lies inside the viewport, since a click outside it would prove
  // nothing. QRect::bottom() is the last pixel within the rectangle, so 5 more is clear of the
  // row; the check on the right edge works the same way.
  ASSERT_LT(last.bottom() + 5, shown.viewport()->height());
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, QPoint(20, last.bottom() + 5));
  ASSERT_LT(last.right() + 5, shown.viewport()->width());
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, QPoint(last.right() + 5, last.center().y()));
  EXPECT_EQ(view->GetSelectedIndex(), 1);
  EXPECT_EQ(ears.selection.count(), 1);
  EXPECT_EQ(ears.rightClick.count(), 0);

  // The right button selects on its press and asks for the menu on its release.
  QTest::mousePress(shown.viewport(), Qt::RightButton, {}, RowPoint(*view, 3));
  // The selection signal comes with the press, so by the time the release asks for a menu the
  // selected index already names the row under the mouse.
  EXPECT_EQ(view->GetSelectedIndex(), 3);
  EXPECT_EQ(ears.selection.count(), 2);
  EXPECT_EQ(ears.rightClick.count(), 0);
  QTest::mouseRelease(shown.viewport(), Qt::RightButton, {}, RowPoint(*view, 3));
  EXPECT_EQ(ears.rightClick.count(), 1);
  // This is the route from a right-click to the object behind the row: selected index first, then
  // its item data.
  EXPECT_EQ(view->GetItemData(view->GetSelectedIndex()), &shown.data[3]);

  // A real double-click through the window system: press, release, press, double-click.
  QWindow* window = shown.ctrl.window()->windowHandle();
  // A widget has a window handle only once its native window exists, which ShownView has seen to
  // by showing the control.
  ASSERT_NE(window, nullptr);
  // The events go to the window and not to the viewport, so the point is converted to the window's
  // coordinates, which also include the header above the cells.
  const QPoint atRow0 = shown.viewport()->mapTo(shown.ctrl.window(), RowPoint(*view, 0));
  QTest::mouseDClick(window, Qt::LeftButton, {}, atRow0);
  // The first press of the sequence selects row 0 and sends the one selection signal; the second
  // adds none. Repeating the double-click on the row now selected raises just the double-click
  // count.
  EXPECT_EQ(view->GetSelectedIndex(), 0);
  EXPECT_EQ(ears.selection.count(), 3);
  EXPECT_EQ(ears.doubleClick.count(), 1);
  QTest::mouseDClick(window, Qt::LeftButton, {}, atRow0);
  EXPECT_EQ(ears.selection.count(), 3);
  EXPECT_EQ(ears.doubleClick.count(), 2);
}

TEST(DeviceView, NothingSelectedMeansNoDoubleClickOrMenu) {
  ShownView shown(2);
  PageEars ears(shown.view());
  // Two rows do not fill a control 300 pixels high, so a point 3 pixels above the bottom of the
  // viewport lies on no row.
  const QPoint below(20, shown.viewport()->height() - 3);
  QTest::mouseDClick(shown.viewport(), Qt::LeftButton, {}, below);
  QTest::mouseClick(shown.viewport(), Qt::RightButton, {}, below);
  EXPECT_EQ(ears.doubleClick.count(), 0);
  EXPECT_EQ(ears.rightClick.count(), 0);
  EXPECT_EQ(ears.selection.count(), 0);
  EXPECT_EQ(shown.view()->GetSelectedIndex(), -1);
}

TEST(DeviceView, KeysMoveTheSelectionWithoutTellingThePage) {
  // A row with an icon is at least 48 + 10 = 58 pixels high, so twelve rows need 696 pixels or
  // more and cannot fit in 200. The keys therefore have to scroll.
  ShownView shown(12, {727, 200});
  CDeviceSelectView* view = shown.view();
  PageEars ears(view);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(view->GetSelectedIndex(), -1);  // keys need a selected row

  // The click gives the keys a row to start from. It also accounts for the single selection signal
  // expected at the end of the test.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, RowPoint(*view, 0));
  ASSERT_EQ(view->GetSelectedIndex(), 0);
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(view->GetSelectedIndex(), 0);
  for (int i = 1; i < 12; ++i) {
    QTest::keyClick(view, Qt::Key_Down);
    // Fatal, because each further step starts from the row this one should have reached.
    ASSERT_EQ(view->GetSelectedIndex(), i);
    // The selected row is scrolled into view, its bottom at the view's bottom.
    const QRect rect = view->visualRect(view->model()->index(i, 0));
    EXPECT_GE(rect.top(), 0);
    EXPECT_LE(rect.bottom(), shown.viewport()->height() - 1);
  }
  // The last pixel row of the viewport is height() - 1, and QRect::bottom() is inclusive as well,
  // so equality means that the row ends exactly at the edge.
  EXPECT_EQ(view->visualRect(view->model()->index(11, 0)).bottom(), shown.viewport()->height() - 1);
  // Down on the last row stays there and does not wrap round to the first.
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(view->GetSelectedIndex(), 11);
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(view->GetSelectedIndex(), 10);
  EXPECT_EQ(ears.selection.count(), 1);  // only the click
  EXPECT_EQ(ears.doubleClick.count() + ears.rightClick.count(), 0);

  // Back up to the first row: its top meets the view's top.
  for (int i = 0; i < 12; ++i) QTest::keyClick(view, Qt::Key_Up);
  // From row 10 ten presses were enough; the other two had to be ignored at row 0.
  EXPECT_EQ(view->GetSelectedIndex(), 0);
  EXPECT_EQ(view->visualRect(view->model()->index(0, 0)).top(), 0);
  // End and Home jump to the last and the first row, each scrolled into view.
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(view->GetSelectedIndex(), 11);
  EXPECT_EQ(view->visualRect(view->model()->index(11, 0)).bottom(), shown.viewport()->height() - 1);
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(view->GetSelectedIndex(), 0);
  EXPECT_EQ(view->visualRect(view->model()->index(0, 0)).top(), 0);
  EXPECT_EQ(ears.selection.count(), 1) << "keys never tell the page";
  view->ClearSelection();
  EXPECT_EQ(view->GetSelectedIndex(), -1);
}

// A row that cannot be chosen now (the first and the third of five): no click, key or call
// selects it; the keys pass over it, Home and End stop at the nearest row that can be chosen.
TEST(DeviceView, RowsThatCannotBeChosenAreNeverSelected) {
  CDeviceSelectCtrl ctrl;
  ctrl.resize(727, 300);
  CDeviceSelectView* view = ctrl.GetView();
  int data[5] = {};
  for (int i = 0; i < 5; ++i) {
    DeviceItemInfo item = Item(1, QStringLiteral("Row %1").arg(i), 2048, {}, &data[i]);
    // Leaves rows 1, 3 and 4 to choose from. The flag is set on the description before AddItem
    // receives it.
    item.enabled = i != 0 && i != 2;
    view->AddItem(item);
  }
  ctrl.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
  PageEars ears(view);
  // Selecting by call obeys the same rule as the mouse: row 0 is disabled, so the index stays at
  // -1.
  view->SelectRow(0);
  EXPECT_EQ(view->GetSelectedIndex(), -1);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowPoint(*view, 2));
  EXPECT_EQ(view->GetSelectedIndex(), -1);
  EXPECT_EQ(ears.selection.count(), 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowPoint(*view, 1));
  ASSERT_EQ(view->GetSelectedIndex(), 1);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(view->GetSelectedIndex(), 3) << "past the row that cannot be chosen";
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(view->GetSelectedIndex(), 1);
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(view->GetSelectedIndex(), 1) << "nothing above can be chosen";
  QTest::keyClick(view, Qt::Key_End);
  // Row 4 can be chosen, so End reaches the very last row, while Home has to stop at row 1 because
  // row 0 is disabled.
  EXPECT_EQ(view->GetSelectedIndex(), 4);
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(view->GetSelectedIndex(), 1);
  EXPECT_FALSE(view->IsRowEnabled(0));
  EXPECT_TRUE(view->IsRowEnabled(4));
  // Five rows end at index 4. An index past the end counts as a row that cannot be chosen.
  EXPECT_FALSE(view->IsRowEnabled(5));
}

TEST(DeviceView, HeaderFollowsColumnResizesAndScrolling) {
  ShownView shown(3, {400, 250});
  CDeviceSelectView* view = shown.view();
  ui::CExtendHeaderCtrl* header = view->Header();
  const auto cellLeft = [&](int column) { return view->visualRect(view->model()->index(0, column)).left(); };
  // Compares header and cells column by column in viewport coordinates, so both the widths and the
  // scroll offset must match. It is run again after each change, since a header that missed one
  // would stand over the wrong cells.
  const auto agree = [&] {
    for (int column = 0; column < 3; ++column) {
      SCOPED_TRACE(column);
      EXPECT_EQ(header->sectionViewportPosition(column), cellLeft(column));
      EXPECT_EQ(header->sectionSize(column), view->visualRect(view->model()->index(0, column)).width());
    }
  };
  EXPECT_EQ(header->GetTotalWidth(), header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2));
  agree();
  // One column as wide as the whole control makes the columns overflow the viewport, which gives
  // the horizontal scroll bar a range.
  header->resizeSection(0, 400);
  QApplication::processEvents();
  EXPECT_EQ(cellLeft(1), 400);
  EXPECT_EQ(header->GetTotalWidth(), 400 + header->sectionSize(1) + header->sectionSize(2));
  // The bar counts in pixels: its maximum is the part of the total width that does not fit in the
  // viewport.
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), header->GetTotalWidth() - shown.viewport()->width());
  agree();
  view->horizontalScrollBar()->setValue(137);
  QApplication::processEvents();
  EXPECT_EQ(header->offset(), 137);
  // With the view scrolled by 137 pixels, the second column starts at 400 - 137 = 263.
  EXPECT_EQ(cellLeft(1), 400 - 137);
  agree();
  // Selecting by key scrolls only vertically.
  QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, RowPoint(*view, 0));
  QTest::keyClick(view, Qt::Key_Down);
  // Bringing the newly selected row into view must not pull the columns back to the left edge.
  EXPECT_EQ(view->horizontalScrollBar()->value(), 137);
}

TEST(DeviceView, ColumnCaptionsByKindInBothLanguages) {
  struct Case {
    int kind;
    const char* english;
    const char* german;
  };
  const Case cases[] = {{0, "Device", "Gerät"}, {1, "Disk", "Datenträger"}, {2, "Partition", "Partition"}};
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    // Created after SetLanguage, so that each language is tested with a fresh control.
    CDeviceSelectCtrl ctrl;
    QAbstractItemModel* model = ctrl.GetView()->model();
    for (const Case& c : cases) {
      ctrl.SetDeviceColumnCaption(c.kind);
      EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString().toStdString(),
                language == ui::kGerman ? c.german : c.english);
    }
    // Kind 3 has no caption in the table above and falls back to string 322. The captions of the
    // other two columns are strings 319 and 321 here.
    ctrl.SetDeviceColumnCaption(3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), ui::LoadString(322));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), ui::LoadString(319));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), ui::LoadString(321));
  }
  // The language setting outlives the control, so it is put back to English for the tests that run
  // afterwards.
  ui::SetLanguage(ui::kEnglish);
}

// Disk images standing in for the machine's disks: MBR, GPT, a dynamic group of two disks and a
// 3 TiB sparse GPT disk with one partition over all of it.
class DeviceViewOnImages : public ::testing::Test {
 protected:
  static std::string WriteDisk(const testsupport::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir / name;
    // The stream is a temporary, destroyed at the end of this statement. That closes the file, so
    // its bytes have been handed over before the path is returned and the disk is opened.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // Gives "C : label  (type)", with '*' in place of the letter when the volume has none. Text
  // beyond 159 characters is cut off by snprintf. Both Fill and the checks use this function, so
  // the expected captions match the rows by construction.
  static QString VolumeCaption(const VolumeDeviceInfo& v) {
    char text[160];
    std::snprintf(text, sizeof text, "%c : %s  (%s)", v.driveLetter != 0 ? v.driveLetter : '*', v.label,
                  GetFileSystemTypeName(v.fileSystemType));
    return QString::fromUtf8(text);
  }

  // The rows the device pages make: one per disk (with its volumes as information), then one
  // per volume.
  void Fill(CDeviceSelectView* view) {
    view->LoadItemBitmaps(ui::kDeviceBitmapIds);
    for (auto& disk : disks) {
      QStringList lines;
      for (const VolumeDeviceInfo& v : volumes)
        for (const VolumeMember& m : v.members) {
          // The first member without a disk marks the end of the members in use.
          if (m.disk == nullptr) break;
          // Disks are matched by drive number. The break after a match lists a volume once per
          // disk, even if several of its members lie there, while a volume spanning two disks
          // appears in the rows of both.
          if (m.disk->GetDriveNumber() == disk->GetDriveNumber()) {
            lines << VolumeCaption(v);
            break;
          }
        }
      // Image files have no hardware description: their file name stands in.
      QString caption = QString::fromStdString(FormatDiskDescription(disk.get())).trimmed();
      // A description made up of blanks alone is empty after trimming and so takes the file name
      // too.
      if (caption.isEmpty()) caption = QString::fromStdString(std::filesystem::path(disk->GetPath()).filename().string());
      // Disks use kind 1. Their volumes are joined with line feeds, so the row grows taller with
      // each volume, and the item data is the disk object itself.
      view->AddItem(Item(1, caption, disk->GetSectorCount(),
                         lines.join(QLatin1Char('\n')), disk.get()));
    }
    // USB volumes get kind 6 and others kind 2; without a device the size is 0 and the capacity
    // cell stays empty. The loop runs by reference because each row keeps the address of the
    // element in volumes, so that list must not change while the view is in use.
    for (VolumeDeviceInfo& v : volumes)
      view->AddItem(Item(v.isUsb ? 6 : 2, VolumeCaption(v), v.device ? v.device->GetSectorCount() : 0,
                         QString::fromUtf8(v.description), &v));
  }

  // Members are destroyed in reverse order: first the volumes, whose members point at disks, then
  // the disks, and last the directory that holds their image files.
  testsupport::TempDir dir;
  DiskDeviceList disks;
  VolumeDeviceList volumes;
};

TEST_F(DeviceViewOnImages, ShowsEveryDiskAndVolumeAndSelectsThem) {
  DISK_IMAGE_OR_FAIL(mbr, SharedMbrImage);
  DISK_IMAGE_OR_FAIL(gpt, SharedGptImage);
  ldmtest::LdmGroupBuilder builder("TestDg0", 2, 8192);
  // The volume's 2500 sectors come from two extents, 1500 on the first disk and 1000 on the
  // second. The second extent starts at 1500 within the volume, just where the first one ends.
  builder.AddVolume({"Spanned", 3, 2500, 0x07, {{2, {{0, 512, 0, 1500}, {1, 0, 1500, 1000}}}}});
  auto dynamic = builder.Build();
  const std::string dyn0 = WriteDisk(dir, "dyn0.img", dynamic[0]->Bytes()), dyn1 = WriteDisk(dir, "dyn1.img", dynamic[1]->Bytes());
  const std::string big = dir / "big.img";
  const uint64_t bigSectors = uint64_t{3} << 31;  // 3 TiB, sparse
  // truncate sets the length without writing data, and sgdisk then makes one partition from sector
  // 2048 to the end of the free space. If either command fails, the test is skipped.
  if (!parttest::Run("truncate -s 3T " + parttest::Quote(big)) ||
      !parttest::Run("sgdisk -o -n 1:2048:0 -t 1:0700 " + parttest::Quote(big)))
    GTEST_SKIP() << "this file system cannot hold a sparse 3 TiB disk image";
  // Both variables must be set before the collecting calls below. The big image is listed last,
  // and the checks rely on that: it is expected as disks.back() and in row 4.
  testsupport::ScopedEnv disksEnv("VEMORANT_DISKS", mbr->path() + ":" + gpt->path() + ":" + dyn0 + ":" + dyn1 + ":" + big);
  // Each entry is a letter, an image path and a byte offset, which is why the starting sectors are
  // multiplied by 512.
  testsupport::ScopedEnv volumesEnv(
      "VEMORANT_VOLUMES", "C=" + mbr->path() + "@" + std::to_string(parttest::kMbrFat16 * 512) + ":D=" + mbr->path() +
                              "@" + std::to_string(parttest::kMbrNtfs * 512) + ":E=" + gpt->path() + "@" +
                              std::to_string(parttest::kGptExt2 * 512));
  // The disks have to be collected first, because the volumes are then worked out from this list.
  CCollectDiskDevice().CollectDiskDevice(disks);
  ASSERT_EQ(disks.size(), 5u);
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, volumes);
  // Seven basic partitions of MBR and GPT, the big disk's one, the spanned dynamic volume.
  ASSERT_EQ(volumes.size(), 9u);
  EXPECT_EQ(disks.back()->GetSectorCount(), bigSectors);

  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    SCOPED_TRACE(language);
    CDeviceSelectCtrl ctrl;
    ctrl.resize(727, 460);
    CDeviceSelectView* view = ctrl.GetView();
    Fill(view);
    ctrl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));

    // Five disks fill rows 0 to 4 and nine volumes rows 5 to 13. The row counter below runs on
    // from the first loop into the second.
    ASSERT_EQ(view->GetItemCount(), 14);
    int row = 0;
    for (auto& disk : disks) {
      EXPECT_EQ(view->GetItemData(row), disk.get());
      EXPECT_EQ(Cell(*view, row++, 1).toStdString(), ui::FormatSectorsAsSize(disk->GetSectorCount()));
    }
    for (VolumeDeviceInfo& v : volumes) {
      EXPECT_EQ(view->GetItemData(row), &v);
      EXPECT_EQ(Cell(*view, row, 0), VolumeCaption(v));
      EXPECT_EQ(Cell(*view, row++, 1).toStdString(), ui::FormatSectorsAsSize(v.device->GetSectorCount()));
    }
    // The 3 TiB disk and its partition show their whole size, not what is left of it in 32 bits.
    EXPECT_EQ(Cell(*view, 4, 1), QStringLiteral("3.00 TB"));
    // The partition on the big disk is found by its first member's disk, as its place among the
    // volumes is not assumed. Adding the five disk rows to its position gives its row in the view.
    const auto bigVolume = std::find_if(volumes.begin(), volumes.end(), [&](const VolumeDeviceInfo& v) {
      return v.members[0].disk == disks.back().get();
    });
    ASSERT_NE(bigVolume, volumes.end());
    EXPECT_GT(bigVolume->device->GetSectorCount(), uint64_t{0xFFFFFFFF});
    const int bigRow = 5 + static_cast<int>(std::distance(volumes.begin(), bigVolume));
    EXPECT_EQ(Cell(*view, bigRow, 1), QStringLiteral("3.00 TB"));
    // The MBR disk lists its four volumes as four lines of information.
    EXPECT_EQ(Cell(*view, 0, 2).count(QLatin1Char('\n')), 3);

    // Captions and one-line cells fit their columns in either language.
    ui::CExtendHeaderCtrl* header = view->Header();
    const QFontMetrics metrics(view->font());
    for (int column = 0; column < 3; ++column) {
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
      for (int r = 0; r < view->GetItemCount(); ++r) {
        const int icon = column == 0 ? 48 : 0;
        // A cell needs 4 pixels of margin, 48 more for the icon in the first column, and the width
        // of its text. Lines are measured one by one, because a cell with line feeds is as wide as
        // its longest line.
        for (const QString& line : Cell(*view, r, column).split(QLatin1Char('\n')))
          EXPECT_LE(4 + icon + metrics.horizontalAdvance(line), header->sectionSize(column))
              << "row " << r << " column " << column << ": " << line.toStdString();
      }
    }

    // Mouse, then keyboard: the dynamic volume is the last volume row.
    PageEars ears(view);
    // Fourteen icon rows of at least 58 pixels need 812, more than the 460 of the control, so row
    // 13 must be scrolled into view before it can be clicked.
    view->scrollToBottom();
    QApplication::processEvents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowPoint(*view, 13));
    EXPECT_EQ(view->GetSelectedIndex(), 13);
    // The cast is right only for rows from 5 on. The item data of rows 0 to 4 points at disk
    // objects, so the row number has to decide the type.
    const auto* chosen = static_cast<VolumeDeviceInfo*>(view->GetItemData(view->GetSelectedIndex()));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->isDynamicVolume, 1);
    // Nine steps up from row 13 lead to row 4, across the border from the volumes to the disks.
    // The selection count stays at 1, as keys send no signal.
    for (int i = 0; i < 9; ++i) QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(view->GetSelectedIndex(), 4);
    EXPECT_EQ(view->GetItemData(4), disks.back().get());
    EXPECT_EQ(ears.selection.count(), 1);
    // Scrolling back to the top puts row 1 inside the viewport again, where the next click has to
    // land.
    view->verticalScrollBar()->setValue(0);
    view->ClearSelection();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowPoint(*view, 1));
    EXPECT_EQ(ears.selection.count(), 2);
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(&ctrl, QStringLiteral("device_view")));
    // A new caption on a filled view must still fit: the column has to be at least as wide as the
    // header asks for.
    ctrl.SetDeviceColumnCaption(CDeviceSelectCtrl::kDiskCaption);
    EXPECT_GE(header->sectionSize(0), header->sectionSizeHint(0));
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
