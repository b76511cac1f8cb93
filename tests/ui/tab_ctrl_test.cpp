// The page container with tabs: which tabs it takes and which page it shows.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/tab_ctrl_plus.h"

namespace {

// Pages are added first because a tab refers to its page by index, and a tab with an unknown index
// is dropped.
TEST(TabCtrlPlus, TakesTabsThatFitAndShowsOnlyTheActivePageOverItsWholeArea) {
  ui::CTabCtrlPlus tabs;
  tabs.resize(300, 200);
  auto* files = new QLabel(QStringLiteral("files"));
  auto* other = new QLabel(QStringLiteral("other"));
  tabs.AddPageWindow(files);
  tabs.AddPageWindow(other);
  // Adding a page makes the control its parent, so Qt deletes both labels along with it.
  EXPECT_EQ(files->parentWidget(), &tabs);
  EXPECT_TRUE(files->isHidden());

  tabs.AddTab(ui::LoadString(397), 5);  // no such page
  EXPECT_EQ(tabs.TabCount(), 0);
  tabs.AddTab(ui::LoadString(397), 0);
  tabs.AddTab(QStringLiteral("Second"), 1);
  ASSERT_EQ(tabs.TabCount(), 2);
  EXPECT_FALSE(tabs.TabAt(0).closable);
  EXPECT_TRUE(tabs.TabAt(1).closable);
  const int textWidth = tabs.fontMetrics().horizontalAdvance(ui::LoadString(397));
  // The first tab spans textWidth + 40 pixels from 0, so the second, starting at textWidth + 39,
  // shares its last column.
  EXPECT_EQ(tabs.TabAt(0).rect.width(), textWidth + 40);
  EXPECT_EQ(tabs.TabAt(1).rect.left(), textWidth + 39) << "each tab overlaps the one before by a pixel";
  // A tab that would pass the control's width is refused without a word.
  tabs.AddTab(QString(200, QLatin1Char('W')), 1);
  EXPECT_EQ(tabs.TabCount(), 2);

  tabs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
  // Going to 1 and back to 0 tests both switches and leaves page 0 active, which the resize check
  // below relies on.
  for (int active : {1, 0}) {
    tabs.SetActiveTab(active);
    QWidget* shown = active == 0 ? files : other;
    QWidget* hidden = active == 0 ? other : files;
    EXPECT_EQ(tabs.ActiveTab(), active);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(shown->geometry(), tabs.rect());
  }
  tabs.resize(400, 250);
  EXPECT_EQ(files->geometry(), tabs.rect()) << "the active page follows the control's size";
  // The inactive page has an empty geometry even though it filled the control while it was active.
  EXPECT_TRUE(other->geometry().isEmpty());
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    EXPECT_TRUE(testsupport::SaveScreenshot(&tabs, QStringLiteral("tab_ctrl_plus")));
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
