// The file-selection page with its file list in the Thumbnail mode: ticks made in the grid
// reach the page's counts, and the page's commands take the file selected in the grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>

#include "app/pages/file_select_page.h"
#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/fat_tree_fixture.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_tools.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/my_file_properties.h"
#include "ui/views/thumbnail_view.h"

namespace {

// Makes a fresh properties object on each call, because the caller hands ownership on to the
// FatTree it builds. The directory attribute marks the root as a folder.
std::unique_ptr<IFileProperties> RootProperties() {
  auto props = std::make_unique<ui::CMyFileProperties>();
  props->SetName("Root");
  props->record.attributes = kFileAttributeDirectory;
  props->record.validMask = 0xFF;
  return props;
}

TEST(ThumbnailViewPage, TicksInTheGridReachThePagesCounts) {
  // Three files lie in Photos and one in Trash, so a count of 3 further down also shows that
  // nothing outside the selected folder was taken in.
  uitest::FatTree fat({{"::/Photos/Beach.jpg", 4000, "2022-06-01 12:00:00"},
                       {"::/Photos/Dunes.png", 6000, "2022-06-02 12:00:00"},
                       {"::/Photos/Hill.jpg", 8000, "2022-06-03 12:00:00"},
                       {"::/Trash/Gone.bin", 100, "2022-01-01 00:00:00"}},
                      RootProperties());
  ASSERT_TRUE(fat.ok()) << "mkfs.fat, mtools or the FAT builder failed";
  app::CFileSelectPage page(nullptr);
  page.resize(900, 500);
  page.show();
  page.SetFileTree(fat.Root());
  ui::CFileListCtrl* list = page.Container()->List();
  // The folder has to be selected before any row is read: the rows 1 and 2 used below exist only
  // once the list holds the three photos.
  ASSERT_TRUE(page.Container()->Tree()->Tree()->SelectNode(fat.At("Photos")));
  ASSERT_EQ(list->Model()->rowCount(), 3);
  list->OnCommand(ui::CFileListCtrl::kCommandThumbnailMode);
  // Runs the events still pending after the mode switch, so that the grid is laid out before its
  // rectangles are used as click targets.
  QApplication::processEvents();
  ui::CThumbnailView* grid = list->Grid();
  ASSERT_TRUE(grid->isVisible());

  const QModelIndex second = list->Model()->index(1, 0);
  // Hits the centre of the tick box of row 1 alone, which makes the expected count 1, with the
  // singular "file".
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CheckRect(second).center());
  const QString size = page.SelectedText();
  EXPECT_TRUE(page.SelectedText().endsWith(QStringLiteral(" in 1 file"))) << size.toStdString();
  EXPECT_TRUE(page.SelectedText().startsWith(QStringLiteral("Selected "))) << size.toStdString();

  // Goes from one ticked file to all three, so the row already ticked must stay ticked and not be
  // toggled off.
  QTest::mouseClick(list->ToolStrip()->Button(ui::CFileListCtrl::kCommandCheckAll), Qt::LeftButton);
  EXPECT_TRUE(page.SelectedText().endsWith(QStringLiteral(" in 3 files"))) << page.SelectedText().toStdString();
  QTest::mouseClick(list->ToolStrip()->Button(ui::CFileListCtrl::kCommandCheckNone), Qt::LeftButton);
  EXPECT_TRUE(page.SelectedText().endsWith(QStringLiteral(" in 0 files"))) << page.SelectedText().toStdString();

  // Properties and Recovery act on the file selected in the grid, not on the first one.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(list->Model()->index(2, 0)).center());
  // Check None has just cleared every tick, so the row can come only from the selection. Row 2 is
  // the last of three, which tells it apart from a default of row 0.
  EXPECT_EQ(page.ChosenRow(), list->Model()->NodeAt(2));
  page.SetFileTree(nullptr);
}

TEST(ThumbnailViewPage, ThePageWithTheGridInBothLanguages) {
  uitest::FatTree fat({{"::/Photos/Beach.jpg", 4000, "2022-06-01 12:00:00"},
                       {"::/Photos/A_rather_long_name_of_a_holiday_picture.png", 6000, "2022-06-02 12:00:00"},
                       {"::/Trash/Gone.bin", 100, "2022-01-01 00:00:00"}},
                      RootProperties());
  ASSERT_TRUE(fat.ok()) << "mkfs.fat, mtools or the FAT builder failed";
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    // Set before the page is constructed, so that texts loaded during construction are already in
    // this language.
    ui::SetLanguage(language);
    app::CFileSelectPage page(nullptr);
    page.resize(900, 480);
    page.show();
    page.SetFileTree(fat.Root());
    ASSERT_TRUE(page.Container()->Tree()->Tree()->SelectNode(fat.At("Photos")));
    ui::CFileListCtrl* list = page.Container()->List();
    list->OnCommand(ui::CFileListCtrl::kCommandThumbnailMode);
    QApplication::processEvents();
    // The strip's buttons all fit beside each other above the grid.
    const ui::CFileListToolStrip* strip = list->ToolStrip();
    // QRect::right() is left + width - 1: a button ending exactly at the edge of a 900 pixel strip
    // gives 899 and passes.
    EXPECT_LE(strip->Button(ui::CFileListCtrl::kCommandLegend)->geometry().right(), strip->width());
    EXPECT_GE(list->Grid()->geometry().top(), strip->geometry().bottom());
    EXPECT_TRUE(testsupport::SaveScreenshot(&page, QStringLiteral("file_select_page_thumbnails")));
    // The same tree goes to a new page in the next pass, so this page lets go of it first.
    page.SetFileTree(nullptr);
  }
  // The language outlives the loop, and later tests in the process would otherwise start in
  // German.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
