/*
 * Drives a sector range bar with synthetic mouse events and checks that its sector numbers, pixel
 * positions and drag mode agree, then checks a number box for parsing, typing and stepping. Bar
 * holds a shown control and answers each SelectionChanged by reading the selection back, so a drag
 * reaches the sector numbers through that handler. Events are sent synchronously, which lets a
 * test compare results as soon as Drag returns. Handle positions move with the selection, so they
 * are fetched anew before each drag.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

#include "ui/controls/sector_select.h"
#include "ui/controls/sector_spin_box.h"

namespace {

using ui::CSectorSelectCtrl;

void Mouse(QWidget* w, QEvent::Type type, int x, int y) {
  const QPointF at(x, y);
  // Qt separates the button that caused an event from the buttons held: a move has no cause but
  // left held, a release has left as its cause and nothing held.
  QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Presses at `from`, moves to each x in turn and lets go.
void Drag(QWidget* w, int fromX, std::initializer_list<int> toX) {
  const int y = w->height() / 2;
  Mouse(w, QEvent::MouseButtonPress, fromX, y);
  int last = fromX;
  // The assignment inside the call remembers the latest x, so the release lands where the last
  // move ended, or at the press point if the list is empty.
  for (int x : toX) Mouse(w, QEvent::MouseMove, last = x, y);
  Mouse(w, QEvent::MouseButtonRelease, last, y);
}

struct Bar {
  // The signal is connected only after the sector count is set, so notices starts at zero whatever
  // the setup emitted. The lambda captures this, so a Bar has to stay where it was built.
  Bar(uint64_t sectors, int width = 424) {
    control.resize(width, 70);
    control.show();
    ok = control.SetSectorCount(sectors);
    QObject::connect(&control, &CSectorSelectCtrl::SelectionChanged, [this] {
      ++notices;
      // Turns the dragged pixels into sectors; without this call a drag would move the bar but the
      // tests would have no new numbers to read.
      control.ReadSectorSelection();
    });
  }
  CSectorSelectCtrl control;
  bool ok;
  int notices = 0;
};

TEST(SectorSelect, AnEmptyDriveIsRefusedAndLeavesTheBarAlone) {
  Bar bar(0);
  EXPECT_FALSE(bar.ok);
  EXPECT_FALSE(bar.control.HasSectors());
  // Adds no notice on an empty drive: the single one counted below belongs to the press.
  bar.control.SetSelection(0, 5);
  Drag(&bar.control, 200, {100});
  EXPECT_EQ(bar.notices, 1) << "a press still tells the parent, which finds nothing chosen";
  EXPECT_EQ(bar.control.LastSector(), 0u);
  EXPECT_EQ(bar.control.GetDragMode(), CSectorSelectCtrl::kDragNone);
}

TEST(SectorSelect, InvalidRangesChooseTheWholeDeviceAndAreAnnounced) {
  const uint64_t total = (uint64_t{1} << 40) + 12345;  // far beyond 32-bit sector numbers
  const uint64_t max = total - 1;
  struct Case {
    uint64_t first, last;
    bool whole;
  } cases[] = {
      {10, 5, true}, {0, total, true}, {max + 1, max + 1, true}, {UINT64_MAX, max, true},
      {uint64_t{1} << 39, uint64_t{3} << 38, false}, {max, max, false}, {0, 0, false},
  };
  // A fresh Bar per case keeps the notice count and the selection of one case out of the next.
  for (const Case& c : cases) {
    Bar bar(total);
    ASSERT_TRUE(bar.ok);
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    bar.control.SetSelection(c.first, c.last);
    // A valid range is taken silently; only a range replaced by the whole device is announced,
    // because the caller's numbers no longer hold.
    EXPECT_EQ(bar.notices, c.whole ? 1 : 0);
    EXPECT_EQ(bar.control.FirstSector(), c.whole ? 0 : c.first);
    EXPECT_EQ(bar.control.LastSector(), c.whole ? max : c.last);
    const auto& sel = bar.control.Selection();
    const auto& b = bar.control.Bar();
    EXPECT_GE(sel.left, b.left);
    EXPECT_LE(sel.right, b.right);
    EXPECT_LE(sel.left, sel.right);
    // The handles lie outside the range and touch it, so neither covers a selected pixel.
    EXPECT_EQ(bar.control.LeftHandle().right, sel.left);
    EXPECT_EQ(bar.control.RightHandle().left, sel.right);
  }
  // Half of the sectors lie at half of the bar, however large the device.
  Bar bar(total);
  bar.control.SetSelection(max / 2, max);
  const auto& b = bar.control.Bar();
  // One pixel of tolerance allows for rounding, since a pixel here stands for billions of sectors.
  EXPECT_NEAR(bar.control.Selection().left, b.left + b.Width() / 2, 1);
  EXPECT_EQ(bar.control.Selection().right, b.right);
}

TEST(SectorSelect, DraggingAnEndReadsThatEndAndKeepsTheOther) {
  const uint64_t total = (uint64_t{5} << 32) + 7;
  Bar bar(total);
  const auto& b = bar.control.Bar();
  // At most 424 pixels share some 21 billion sectors, over 50 million each. A typed number passed
  // through pixels would come back changed, so exact equality below shows that the untouched end
  // was not recomputed.
  const uint64_t typedFirst = 123456789, typedLast = (uint64_t{4} << 32) + 99;
  bar.control.SetSelection(typedFirst, typedLast);

  // The left handle lies just left of the range.
  const int leftHandle = bar.control.LeftHandle().left + 3;
  Drag(&bar.control, leftHandle, {leftHandle + 40});
  EXPECT_EQ(bar.control.GetDragMode(), CSectorSelectCtrl::kDragLeft);
  EXPECT_GT(bar.control.FirstSector(), typedFirst);
  EXPECT_EQ(bar.control.LastSector(), typedLast) << "the end not dragged keeps the sector typed";
  const uint64_t draggedFirst = bar.control.FirstSector();

  // The right handle pulled beyond the bar stops at its end: the very last sector.
  const int rightHandle = bar.control.RightHandle().left + 3;
  // 500 pixels is more than the control's full width, so the pull passes the end from any starting
  // point.
  Drag(&bar.control, rightHandle, {rightHandle + 500});
  EXPECT_EQ(bar.control.Selection().right, b.right);
  EXPECT_EQ(bar.control.LastSector(), total - 1);
  EXPECT_EQ(bar.control.FirstSector(), draggedFirst);

  // An end dragged away and back to where it was keeps its sector.
  const int left = bar.control.LeftHandle().left + 3;
  Drag(&bar.control, left, {left + 30, left});
  EXPECT_EQ(bar.control.FirstSector(), draggedFirst);

  // The left end cannot pass the right one.
  bar.control.SetSelection(1000, 2000000000);
  // The range ends at about a tenth of the device, so a pull of 1000 pixels would carry the left
  // end far past the right one if nothing stopped it.
  const int from = bar.control.LeftHandle().left + 3;
  Drag(&bar.control, from, {from + 1000});
  EXPECT_LE(bar.control.FirstSector(), bar.control.LastSector());
  EXPECT_EQ(bar.control.LastSector(), 2000000000u);

  // A range replaced after a drag is the whole device, not what the drag left.
  bar.control.SetSelection(5, 1);
  EXPECT_EQ(bar.control.FirstSector(), 0u);
  EXPECT_EQ(bar.control.LastSector(), total - 1);
}

TEST(SectorSelect, TheWholeRangeStopsAtTheBarsEndsWithItsLength) {
  const uint64_t total = 10'000'000;
  Bar bar(total);
  const auto& b = bar.control.Bar();
  bar.control.SetSelection(4'000'000, 5'000'000);
  const int width = bar.control.Selection().Width();
  const int inside = (bar.control.Selection().left + bar.control.Selection().right) / 2;

  // The first move stays within the bar, the second overshoots its left end; the range must then
  // stop with its width intact instead of being squeezed.
  Drag(&bar.control, inside, {inside - 50, inside - 1000});
  EXPECT_EQ(bar.control.GetDragMode(), CSectorSelectCtrl::kDragWhole);
  EXPECT_EQ(bar.control.Selection().left, b.left);
  EXPECT_EQ(bar.control.Selection().Width(), width);
  EXPECT_EQ(bar.control.FirstSector(), 0u);
  // Both ends are inclusive, so the distance of 1,000,000 between 4,000,000 and 5,000,000 is kept
  // as 0 to 1,000,000.
  EXPECT_EQ(bar.control.LastSector(), 1'000'000u);

  const int again = (bar.control.Selection().left + bar.control.Selection().right) / 2;
  Drag(&bar.control, again, {again + 2000});
  EXPECT_EQ(bar.control.Selection().right, b.right);
  EXPECT_EQ(bar.control.Selection().Width(), width);
  EXPECT_EQ(bar.control.LastSector(), total - 1);
  EXPECT_EQ(bar.control.FirstSector(), total - 1 - 1'000'000);

  // The whole device fills the bar and cannot move.
  bar.control.SetSelection(0, total - 1);
  const int middle = b.left + b.Width() / 2;
  Drag(&bar.control, middle, {middle - 30});
  EXPECT_EQ(bar.control.FirstSector(), 0u);
  EXPECT_EQ(bar.control.LastSector(), total - 1);

  // A press beside the range moves nothing and changes no sector.
  bar.control.SetSelection(3'333'333, 3'333'444);
  // The range sits a third of the way along and is narrower than a pixel, so a press two pixels
  // from the right end hits neither it nor a handle.
  Drag(&bar.control, b.right - 2, {b.right - 40});
  EXPECT_EQ(bar.control.GetDragMode(), CSectorSelectCtrl::kDragNone);
  EXPECT_EQ(bar.control.FirstSector(), 3'333'333u);
  EXPECT_EQ(bar.control.LastSector(), 3'333'444u);
}

TEST(SectorSelect, ResizingKeepsTheSectorsChosen) {
  Bar bar(1'000'000, 300);
  bar.control.SetSelection(250'000, 750'000);
  bar.control.resize(900, 70);
  const auto& b = bar.control.Bar();
  EXPECT_EQ(bar.control.FirstSector(), 250'000u);
  EXPECT_EQ(bar.control.LastSector(), 750'000u);
  // Sectors 250,000 and 750,000 of a million must land at one and three quarters of the new width:
  // pixels follow from sectors on a resize, not the reverse.
  EXPECT_NEAR(bar.control.Selection().left, b.left + b.Width() / 4, 1);
  EXPECT_NEAR(bar.control.Selection().right, b.left + 3 * b.Width() / 4, 1);
  // A single sector is a device too.
  Bar one(1);
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.control.LastSector(), 0u);
  // First and last are both sector 0, yet the range has to span the full bar and not shrink to
  // nothing.
  EXPECT_EQ(one.control.Selection().left, one.control.Bar().left);
  EXPECT_EQ(one.control.Selection().right, one.control.Bar().right);
}

TEST(SectorSpinBox, TakesEverySectorNumberAndNothingElse) {
  // One below the type's limit, so the table can hold a number that fits 64 bits but exceeds the
  // maximum, next to one that overflows 64 bits.
  const uint64_t max = UINT64_MAX - 1;
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"0", true}, {"2147483648", true}, {"4294967296", true}, {"18446744073709551614", true},
      {"18446744073709551615", false}, {"99999999999999999999", false}, {"-1", false}, {"1e6", false}, {" 5", false},
  };
  ui::CSectorSpinBox box;
  box.SetMaximum(max);
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ui::ParseSectorNumber(QString::fromLatin1(c.text), max, &v), c.accepted) << c.text;
  }

  QSignalSpy edited(&box, &ui::CSectorSpinBox::ValueEdited);
  auto* edit = box.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  // Selecting the old text makes the typed keys replace it instead of adding to it.
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("-5000000000x"));
  EXPECT_EQ(box.Value(), 5000000000u) << "a minus sign and letters are not taken";
  EXPECT_EQ(edit->text(), QStringLiteral("5000000000"));
  EXPECT_FALSE(edited.isEmpty());

  ui::CSectorSpinBox small;
  small.SetMaximum(10);
  small.SetValue(9);
  small.stepBy(5);
  EXPECT_EQ(small.Value(), 10u);
  // 10 minus 100 must stop at 0; plain unsigned subtraction would wrap to a huge value.
  small.stepBy(-100);
  EXPECT_EQ(small.Value(), 0u);
  small.SetValue(50);
  EXPECT_EQ(small.Value(), 10u);
}

}  // namespace
