// The self-colouring tab control: the colours its flags give and what it paints.
#include <QImage>
#include <QLabel>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/en_tab_ctrl.h"

namespace {

// Checks the colours a tab control derives from its flags, button face and background, then reads
// pixels from a grabbed image to see that painting uses them. The flags are static state of the
// control class, so each test holds a FlagsGuard that resets them on exit and sets its own flags
// before it builds a control. The colour checks pin the palette first, because the expected face
// and text colours are read through it. DepthTabCtrl stands in for the screen's colour depth, so
// gradient and flat painting can both be tested on one machine.
const QColor kFace(200, 200, 200);
const QColor kText(0, 0, 0);
const QColor kBackground(100, 150, 220);

// A display of the given colour depth.
class DepthTabCtrl : public ui::CEnTabCtrl {
 public:
  explicit DepthTabCtrl(int depth) : m_depth(depth) {}

 protected:
  int ColourDepth() const override { return m_depth; }

 private:
  int m_depth;
};

// Works through its destructor, so the flags are cleared even when an ASSERT returns from the test
// early.
struct FlagsGuard {
  ~FlagsGuard() { ui::CEnTabCtrl::EnableCustomLook(false, 0); }
};

// Copies the current palette and replaces just the two roles the expectations rest on: Button
// gives the tab face, WindowText the selected tab's text.
void UseFixedPalette(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Button, kFace);
  palette.setColor(QPalette::WindowText, kText);
  widget.setPalette(palette);
}

TEST(EnTabCtrl, FlagsDeriveTheTabColoursFromTheBackground) {
  FlagsGuard guard;
  using ui::CEnTabCtrl;
  // Channels are cut, not rounded: 51 * 0.5 = 25.5 gives 25.
  EXPECT_EQ(CEnTabCtrl::Darker(QColor(200, 100, 51), 0.5), QColor(100, 50, 25));
  EXPECT_EQ(CEnTabCtrl::Lighter(QColor(200, 100, 50), 1.4), QColor(255, 140, 70)) << "each channel stops at 255";

  const QColor faceDark = CEnTabCtrl::Darker(kFace, 0.9);
  const QColor bgDark = CEnTabCtrl::Darker(kBackground, 0.9);
  // Flag 1 puts the plain background on unselected tabs and falls back to the undarkened face when
  // no background is set; 2 uses the background times 0.9; 4 lightens the selected tab. With 6 the
  // selected tab is lightened from the background instead of the face, and blue 220 * 1.4 = 308
  // stops at 255. With 17 the unselected tab stays at the darkened face although bit 1 is set,
  // while its text still comes from the background.
  const struct {
    unsigned flags;
    bool background;
    QColor selected, unselected, unselectedText;
  } cases[] = {
      {0, false, kFace, faceDark, CEnTabCtrl::Darker(kFace, 0.5)},
      {0, true, kFace, faceDark, CEnTabCtrl::Darker(kFace, 0.5)},
      {1, true, kFace, kBackground, CEnTabCtrl::Darker(kBackground, 0.5)},
      {1, false, kFace, kFace, CEnTabCtrl::Darker(kFace, 0.5)},
      {2, true, kFace, bgDark, CEnTabCtrl::Darker(kBackground, 0.5)},
      {4, true, CEnTabCtrl::Lighter(kFace, 1.4), faceDark, CEnTabCtrl::Darker(kFace, 0.5)},
      {6, true, CEnTabCtrl::Lighter(kBackground, 1.4), bgDark, CEnTabCtrl::Darker(kBackground, 0.5)},
      {17, true, kFace, faceDark, CEnTabCtrl::Darker(kBackground, 0.5)},
      {31, true, CEnTabCtrl::Lighter(kBackground, 1.4), bgDark, CEnTabCtrl::Darker(kBackground, 0.5)},
  };
  for (const auto& c : cases) {
    CEnTabCtrl::EnableCustomLook(true, c.flags);
    CEnTabCtrl tabs;
    UseFixedPalette(tabs);
    if (c.background) tabs.SetBackgroundColour(kBackground);
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.background ? " with" : " without") << " background");
    EXPECT_EQ(tabs.GetTabColor(true), c.selected);
    EXPECT_EQ(tabs.GetTabColor(false), c.unselected);
    EXPECT_EQ(tabs.GetTabTextColor(true), kText);
    EXPECT_EQ(tabs.GetTabTextColor(false), c.unselectedText);
  }
  // Flags are shared by every instance.
  CEnTabCtrl::EnableCustomLook(true, CEnTabCtrl::kAllFlags);
  EXPECT_EQ(CEnTabCtrl::Flags(), 31u);
  // Switching the look off discards the mask passed with it, so Flags() reads 0 and not 31.
  CEnTabCtrl::EnableCustomLook(false, CEnTabCtrl::kAllFlags);
  EXPECT_EQ(CEnTabCtrl::Flags(), 0u);
}

// Paints `tabs` and answers the colour at `point` of tab `index`'s rectangle (control
// coordinates = bar position + tab rectangle).
QColor PixelInTab(QWidget& tabs, const QImage& image, int index, QPoint offset) {
  // pixelColor counts image pixels, so these widget coordinates fit the grabbed image only at a
  // device pixel ratio of 1.
  const QTabBar* bar = tabs.findChild<QTabBar*>();
  const QRect tab = bar->tabRect(index).translated(bar->geometry().topLeft());
  return image.pixelColor(tab.topLeft() + offset);
}

// addTab makes the control the owner of each new label. The titles are loaded here, so the
// language has to be set before this call.
void AddPages(ui::CEnTabCtrl& tabs) {
  for (unsigned id : {101209u, 101208u, 101167u, 101210u}) tabs.addTab(new QLabel, ui::LoadString(id));
}

TEST(EnTabCtrl, PaintsGradientFacesOnDeepDisplaysAndFlatFacesOn256Colours) {
  FlagsGuard guard;
  ui::CEnTabCtrl::EnableCustomLook(true, ui::CEnTabCtrl::kAllFlags);
  for (int depth : {24, 8}) {
    SCOPED_TRACE(testing::Message() << depth << " bits per pixel");
    DepthTabCtrl tabs(depth);
    UseFixedPalette(tabs);
    tabs.SetBackgroundColour(kBackground);
    tabs.SetDrawType(ui::CBaseTabCtrl::kSelfDrawn);
    AddPages(tabs);
    tabs.resize(420, 200);
    // Selecting tab 1 leaves tab 0 as the unselected sample.
    tabs.setCurrentIndex(1);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    const QImage image = tabs.grab().toImage();
    const QRect selected = tabs.findChild<QTabBar*>()->tabRect(1);
    // With at least 13 rows the lower sample, at height - 4, is row 9 or below and well apart from
    // the upper one at row 1.
    ASSERT_GT(selected.height(), 12);
    // Left of the centred text, inside the borders.
    const QColor selectedTop = PixelInTab(tabs, image, 1, QPoint(2, 1));
    const QColor selectedLow = PixelInTab(tabs, image, 1, QPoint(2, selected.height() - 4));
    const QColor unselectedTop = PixelInTab(tabs, image, 0, QPoint(2, 1));
    const QColor unselectedLow = PixelInTab(tabs, image, 0, QPoint(2, selected.height() - 4));
    if (depth > 15) {
      // From the lightened background down towards the button face.
      EXPECT_NE(selectedTop, selectedLow);
      // Blue falls along the selected face: the lightened background is clipped to 255 there, and
      // the button face has 200.
      EXPECT_GT(selectedTop.blue(), selectedLow.blue());
      EXPECT_EQ(unselectedTop, tabs.GetTabColor(false)) << "a gradient starts from the tab colour";
      EXPECT_NE(unselectedLow, unselectedTop);
      EXPECT_LT(unselectedLow.blue(), unselectedTop.blue()) << "and darkens towards the bottom";
    } else {
      EXPECT_EQ(selectedTop, tabs.GetTabColor(true));
      EXPECT_EQ(selectedLow, tabs.GetTabColor(true));
      EXPECT_EQ(unselectedTop, tabs.GetTabColor(false));
      EXPECT_EQ(unselectedLow, tabs.GetTabColor(false));
    }
    // The bevel: a light line down the left edge and a dark one down the right of a tab.
    EXPECT_EQ(PixelInTab(tabs, image, 0, QPoint(0, 4)), ui::CEnTabCtrl::Lighter(tabs.GetTabColor(false), 1.5));
    // Columns count from 0, so the tab's last one is width - 1. With all flags the unselected
    // colour is (90, 135, 198), and times 0.75, cut, the dark line is (67, 101, 148).
    const int firstWidth = tabs.findChild<QTabBar*>()->tabRect(0).width();
    EXPECT_EQ(PixelInTab(tabs, image, 0, QPoint(firstWidth - 1, 4)),
              ui::CEnTabCtrl::Darker(tabs.GetTabColor(false), 0.75));
  }
}

TEST(EnTabCtrl, ShowsItsPagesInBothLanguages) {
  FlagsGuard guard;
  ui::CEnTabCtrl::EnableCustomLook(true, ui::CEnTabCtrl::kAllFlags);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    ui::CEnTabCtrl tabs;
    tabs.SetDrawType(ui::CBaseTabCtrl::kSelfDrawn);
    tabs.SetBackgroundColour(QColor(0xC0, 0xD0, 0xE8));
    AddPages(tabs);
    tabs.resize(420, 200);
    tabs.setCurrentIndex(0);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    EXPECT_TRUE(testsupport::SaveScreenshot(&tabs, QStringLiteral("en_tab_ctrl")));
  }
  // The language outlives the control, so it is put back for tests that run later in the same
  // process.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
