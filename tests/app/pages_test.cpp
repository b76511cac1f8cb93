// The wizard's first pages: the recovery mode and the file types, by mouse and by keyboard.
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/complete/complete_recovery.h"
#include "app/deleted/delete_recovery_page.h"
#include "app/lost/disk_page.h"
#include "app/pages/file_type_page.h"
#include "app/pages/mode_page.h"
#include "app/shell/main_frame.h"
#include "filetree/advance_settings.h"
#include "filetree/extension_set.h"
#include "platform/home.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/views/device_view.h"

namespace {

using app::CRecoveryModeSelectController;
using app::CRecoveryModeSelectPage;
using app::CTypeOfFileToRecoveryController;
using app::CTypeOfFileToRecoveryPage;

std::vector<int> Range(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

struct MenuItem {
  QString text;
  int command;
  bool enabled;
  bool operator==(const MenuItem&) const = default;
};

// The items of the pop-up menu that `open` shows; the menu is closed again without a choice.
std::vector<MenuItem> MenuOpenedBy(const std::function<void()>& open) {
  std::vector<MenuItem> items;
  QTimer::singleShot(0, [&items] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) items.push_back({action->text(), action->data().toInt(), action->isEnabled()});
    menu->close();
  });
  open();
  return items;
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disk pages list a blank disk of the test's own, never the machine's: those may be
    // failing disks that other tests serve side by side and count every read of.
    const std::string blank = dir_ / "blank.img";
    ASSERT_EQ(std::system(("truncate -s 8M '" + blank + "'").c_str()), 0);
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", blank);
    Open(ui::kEnglish);
  }
  void TearDown() override {
    Close();
    ui::SetLanguage(ui::kEnglish);
    *GetAdvanceSettings() = CAdvanceSettings();
    CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE);
  }
  void Open(ui::Language language) {
    ui::SetLanguage(language);
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->show();
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    sheet_ = frame_->Sheet();
  }
  void Close() {
    frame_->CloseWithoutAsking();
    frame_.reset();
  }
  CRecoveryModeSelectPage* ModePage() const {
    return static_cast<CRecoveryModeSelectPage*>(sheet_->Page(app::kPageMode));
  }
  CTypeOfFileToRecoveryPage* TypePage() const {
    return static_cast<CTypeOfFileToRecoveryPage*>(sheet_->Page(app::kPageFileTypes));
  }
  void ClickMode(int mode) { QTest::mouseClick(ModePage()->ModeButton(mode), Qt::LeftButton, {}, QPoint(10, 10)); }
  void ClickNext() { QTest::mouseClick(sheet_->Button(app::kCmdNext), Qt::LeftButton, {}, QPoint(5, 5)); }
  void ClickBack() { QTest::mouseClick(sheet_->Button(app::kCmdBack), Qt::LeftButton, {}, QPoint(5, 5)); }
  // The widgets that Tab visits, from the focused one round to it again.
  std::vector<QWidget*> TabRound() {
    std::vector<QWidget*> seen;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget() == start) break;
      seen.push_back(QApplication::focusWidget());
    }
    return seen;
  }
  bool Seen(const std::vector<QWidget*>& seen, QWidget* w) { return std::find(seen.begin(), seen.end(), w) != seen.end(); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> disks_;
  testsupport::ScopedHome home_;
  std::unique_ptr<app::CMainFrame> frame_;
  app::CWizardSheet* sheet_ = nullptr;
};

TEST_F(PagesTest, EachModeButtonRecordsItsModeAndLeadsToTheFileTypesThenToItsFirstPage) {
  using app::RecoveryMode;
  const struct {
    int button;
    RecoveryMode mode;
    int firstPage;
  } kModes[] = {{1, RecoveryMode::kComplete, app::kPageCompleteSources},
                {2, RecoveryMode::kPartition, app::kPageLostDisks},
                {0, RecoveryMode::kDeletedFiles, app::kPageDeletedVolumes}};
  for (const auto& m : kModes) {
    const int mode = m.button;
    ClickMode(mode);
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes) << mode;
    EXPECT_EQ(CRecoveryModeSelectController::GetInstance().GetModeValue(), m.mode) << mode;
    EXPECT_EQ(CRecoveryModeSelectController::GetInstance().GetMode(), RecoveryMode::kNone)
        << "reported by the later pages";
    EXPECT_EQ(CTypeOfFileToRecoveryController::GetInstance().GetModeValue(), m.mode) << mode;
    EXPECT_EQ(CTypeOfFileToRecoveryController::GetInstance().GetMode(), m.mode) << mode;
    ClickNext();
    EXPECT_EQ(sheet_->CurrentPage(), m.firstPage) << mode;
    ClickBack();
    ClickBack();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);
  }
  // A mode the page does not know keeps Next on the page.
  CTypeOfFileToRecoveryController::GetInstance().SetMode(RecoveryMode::kNone);
  CTypeOfFileToRecoveryController::GetInstance().Show();
  EXPECT_EQ(CTypeOfFileToRecoveryController::GetInstance().GetMode(), RecoveryMode::kDeletedFiles);
  EXPECT_TRUE(CTypeOfFileToRecoveryController::GetInstance().Next());
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes);
}

// Each mode's hint is its own name, shown level with its button in the room on its left, whole
// and clear of every button, in both languages; it goes when the mouse leaves the buttons.
TEST_F(PagesTest, HoveringAModeShowsItsPromptBesideItsButton) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    Close();
    Open(language);
    const QLabel* hint = ModePage()->PromptLabel();
    EXPECT_FALSE(hint->isVisible());
    for (int mode = 0; mode < 3; ++mode) {
      ui::CButtonPlus* button = ModePage()->ModeButton(mode);
      QTest::mouseMove(button, QPoint(20, 20));
      ASSERT_TRUE(button->IsHovering()) << mode;
      EXPECT_TRUE(hint->isVisible()) << mode;
      EXPECT_EQ(ModePage()->Prompt(), ui::LoadString(ui::kStrFirstMode + mode).trimmed()) << mode;
      const QRect at = hint->geometry();
      const QRect own = button->geometry();
      // Beside the button: on its left, close to it, and level with it.
      EXPECT_LT(at.right(), own.left()) << mode;
      EXPECT_LE(own.left() - at.right(), 20) << mode;
      EXPECT_LE(std::abs(at.center().y() - own.center().y()), 1) << mode;
      EXPECT_GE(at.top(), own.top()) << mode;
      EXPECT_LE(at.bottom(), own.bottom()) << mode;
      // Whole, on the page, and over no button.
      EXPECT_TRUE(ModePage()->rect().contains(at)) << mode;
      for (int other = 0; other < 3; ++other)
        EXPECT_FALSE(at.intersects(ModePage()->ModeButton(other)->geometry())) << mode << " over " << other;
      const QRect text = hint->fontMetrics().boundingRect(QRect(0, 0, at.width(), 1000),
                                                          Qt::AlignRight | Qt::TextWordWrap, hint->text());
      EXPECT_LE(text.width(), at.width()) << mode;
      EXPECT_LE(text.height(), at.height()) << mode;
      EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("mode_page_hint_%1").arg(mode)));
    }
    // A late leave of another mode keeps the hovered mode's hint.
    ModePage()->HidePrompt(CRecoveryModeSelectPage::kFirstModeButton);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(ModePage()->Prompt(), ui::LoadString(ui::kStrFirstMode + 2).trimmed());
    QTest::mouseMove(ModePage(), QPoint(ModePage()->width() - 5, ModePage()->height() - 5));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(ModePage()->Prompt().isEmpty());
  }
}

TEST_F(PagesTest, EachCategorySetsTheExtensionsAndTheRawIds) {
  const struct {
    int category;
    int extensions;  // 0: every file passes
    std::vector<int> rawIds;
  } kCases[] = {
      {0, 0, Range(1, 68)},
      {1, 73, {5, 21, 37, 43, 45, 46, 48, 49, 52, 53, 57, 62, 64, 65, 67}},  // AI DOC MDB ... XLS
      {2, 10, {19, 52}},                                                      // DBX PST
      {3, 73, {5, 9, 11, 16, 22, 23, 24, 25, 27, 28, 32, 33, 35, 47, 50, 51, 58, 60, 62, 66}},
      {4, 25, {8, 36, 40, 41, 63}},  // AVI MID MOV MP3 WAV
      {5, 46, {2, 6, 8, 40, 42, 58, 63, 66}},
  };
  ClickMode(0);
  for (const auto& c : kCases) {
    // Chosen with the mouse, after another choice and a trip to the next page and back: every
    // Next rebuilds the set and the list from scratch.
    QTest::mouseClick(TypePage()->Option(c.category == 3 ? 4 : 3), Qt::LeftButton, {}, QPoint(5, 5));
    ClickNext();
    ClickBack();
    QTest::mouseClick(TypePage()->Option(c.category), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(TypePage()->Category(), c.category);
    ClickNext();
    EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);
    EXPECT_EQ(CFileTypeExtensionSet::GetInstance()->GetCount(), c.extensions) << c.category;
    EXPECT_EQ(GetAdvanceSettings()->vecRawTypeIds, c.rawIds) << c.category;
    ClickBack();
  }
  EXPECT_TRUE(CFileTypeExtensionSet::GetInstance()->Contains(".MP4"));
  EXPECT_FALSE(CFileTypeExtensionSet::GetInstance()->Contains(".mp3"));
}

TEST_F(PagesTest, TheBadSectorBoxSetsTheFlagOfTheSettings) {
  ClickMode(1);
  GetAdvanceSettings()->bIgnoreBadSectors = FALSE;
  QTest::mouseClick(TypePage()->BadSectorBox(), Qt::LeftButton, {}, QPoint(5, 5));
  ClickNext();
  EXPECT_EQ(GetAdvanceSettings()->bIgnoreBadSectors, TRUE);
  ClickBack();
  EXPECT_TRUE(TypePage()->BadSectorBox()->isChecked());
  QTest::mouseClick(TypePage()->BadSectorBox(), Qt::LeftButton, {}, QPoint(5, 5));
  ClickNext();
  EXPECT_EQ(GetAdvanceSettings()->bIgnoreBadSectors, FALSE);
  // Changed elsewhere (the advanced settings) while the page was away: the box shows it.
  GetAdvanceSettings()->bIgnoreBadSectors = TRUE;
  ClickBack();
  EXPECT_TRUE(TypePage()->BadSectorBox()->isChecked());
}

TEST_F(PagesTest, TheFileTypePageGivesTheEngineTheLanguageAtConstruction) {
  Close();
  GetAdvanceSettings()->dwLanguage = 0;
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "Deutsch"));
  Open(ui::kGerman);
  EXPECT_EQ(TypePage()->Language(), 1);
  EXPECT_EQ(GetAdvanceSettings()->dwLanguage, 1u);
  Close();
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "English"));
  Open(ui::kEnglish);
  EXPECT_EQ(GetAdvanceSettings()->dwLanguage, 0u);
}

TEST_F(PagesTest, TheKeyboardReachesAndPressesEveryControl) {
  // The mode page opens with the first mode focused; Tab visits the three modes and the menu.
  ASSERT_EQ(QApplication::focusWidget(), ModePage()->ModeButton(0));
  std::vector<QWidget*> seen = TabRound();
  EXPECT_TRUE(Seen(seen, ModePage()->ModeButton(1)) && Seen(seen, ModePage()->ModeButton(2)));
  EXPECT_TRUE(Seen(seen, sheet_->Button(app::kCmdMenu)));
  EXPECT_FALSE(Seen(seen, sheet_->Button(app::kCmdNext))) << "hidden buttons take no focus";

  // Enter on a focused mode button chooses it.
  ModePage()->ModeButton(2)->setFocus();
  QTest::keyClick(ModePage()->ModeButton(2), Qt::Key_Return);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileTypes);
  EXPECT_EQ(CTypeOfFileToRecoveryController::GetInstance().GetModeValue(), app::RecoveryMode::kPartition);

  // The file-type page opens on the chosen option; Up and Down move within the six and choose.
  ASSERT_EQ(QApplication::focusWidget(), TypePage()->Option(0));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), TypePage()->Option(2));
  EXPECT_TRUE(TypePage()->Option(2)->isChecked());
  EXPECT_EQ(TypePage()->Category(), 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(TypePage()->Category(), 1);
  // Tab goes from the options to the check box and the navigation buttons, in page order.
  seen = TabRound();
  const auto at = [&](QWidget* w) { return std::find(seen.begin(), seen.end(), w) - seen.begin(); };
  ASSERT_TRUE(Seen(seen, TypePage()->BadSectorBox()) && Seen(seen, sheet_->Button(app::kCmdHome)) &&
              Seen(seen, sheet_->Button(app::kCmdBack)) && Seen(seen, sheet_->Button(app::kCmdNext)));
  EXPECT_LT(at(TypePage()->BadSectorBox()), at(sheet_->Button(app::kCmdHome)));
  EXPECT_LT(at(sheet_->Button(app::kCmdHome)), at(sheet_->Button(app::kCmdBack)));
  EXPECT_LT(at(sheet_->Button(app::kCmdBack)), at(sheet_->Button(app::kCmdNext)));

  // Enter anywhere on the page presses Next, the default button.
  EXPECT_TRUE(sheet_->Button(app::kCmdNext)->IsDefault());
  TypePage()->Option(1)->setFocus();
  QTest::keyClick(TypePage()->Option(1), Qt::Key_Return);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageLostDisks);
  EXPECT_EQ(CFileTypeExtensionSet::GetInstance()->GetCount(), 73);
  // The disk page lists the disks under a waiting box, which holds the activation for a moment.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));

  // Access keys (a button pressed by its key shows itself pressed for a moment, then acts): Alt+B
  // goes back, Alt+N goes on; on the mode page Alt+C chooses Complete Recovery.
  const auto accessKey = [&](Qt::Key key, int page) {
    QTest::keyClick(frame_.get(), key, Qt::AltModifier);
    return QTest::qWaitFor([&] { return sheet_->CurrentPage() == page; }, 2000);
  };
  EXPECT_TRUE(accessKey(Qt::Key_B, app::kPageFileTypes));
  EXPECT_TRUE(accessKey(Qt::Key_B, app::kPageMode));
  EXPECT_TRUE(accessKey(Qt::Key_C, app::kPageFileTypes));
  EXPECT_EQ(CTypeOfFileToRecoveryController::GetInstance().GetModeValue(), app::RecoveryMode::kComplete);
  EXPECT_TRUE(accessKey(Qt::Key_N, app::kPageCompleteSources));
}

TEST_F(PagesTest, ScreenshotsInBothLanguages) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    Close();
    Open(language);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("mode_page")));
    ClickMode(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(testsupport::SaveScreenshot(frame_.get(), QStringLiteral("file_type_page")));
    // Every option and the check box show their whole text.
    for (int category = 0; category < 6; ++category) {
      QRadioButton* option = TypePage()->Option(category);
      EXPECT_GE(option->width(), option->sizeHint().width()) << category;
    }
    EXPECT_GE(TypePage()->BadSectorBox()->width(), TypePage()->BadSectorBox()->sizeHint().width());
  }
  // Larger and at 1.5 times the scale, for the eye: the banners and buttons are painted at the
  // size and scale of the moment, not stretched pictures.
  frame_->resize(1000, 620);
  QApplication::processEvents();
  QPixmap scaled(frame_->size() * 1.5);
  scaled.setDevicePixelRatio(1.5);
  scaled.fill(Qt::white);
  frame_->render(&scaled);
  EXPECT_TRUE(scaled.save(testsupport::ScreenshotFolder() + QStringLiteral("/file_type_page_scaled_deutsch.png")));
}

}  // namespace

// The device pages of the three modes are one page made from each mode's table: the buttons
// each mode has, left to right in the order Tab visits them, each wide enough for its text in
// the bold face it is painted in; the image menu and the row menu with the mode's commands.
TEST_F(PagesTest, DevicePagesShowTheirModesCommands) {
  using Deleted = app::CDeleteRecoveryPartitionDeviceSelectController;
  using Complete = app::CCompleteRecoveryPartitionDeviceSelectController;
  using Lost = app::CLostRecoveryDiskDeviceSelectController;
  constexpr unsigned kOptions = ui::kTemplateText + 13010, kRefresh = ui::kTemplateText + 13011,
                     kImages = ui::kTemplateText + 13012, kImport = ui::kTemplateText + 13050,
                     kRawImage = ui::kTemplateText + 13051;
  struct Button {
    int command;
    unsigned text;
  };
  struct Case {
    int page;
    std::vector<Button> buttons;  // left to right
    std::vector<int> noButton;    // commands without one
    int recover;
  };
  const std::vector<Case> cases = {
      {app::kPageDeletedVolumes,
       {{Deleted::kCmdImageMenu, kImages}, {Deleted::kCmdRefresh, kRefresh}, {Deleted::kCmdOptions, kOptions}},
       {Deleted::kCmdRecover, Complete::kCmdOpenRawImage, Complete::kCmdImportState},
       Deleted::kCmdRecover},
      {app::kPageCompleteSources,
       {{Complete::kCmdImageMenu, kImages},
        {Complete::kCmdOpenRawImage, kRawImage},
        {Complete::kCmdImportState, kImport},
        {Complete::kCmdRefresh, kRefresh},
        {Complete::kCmdOptions, kOptions}},
       {Complete::kCmdRecover},
       Complete::kCmdRecover},
      {app::kPageLostDisks,
       {{Lost::kCmdImageMenu, kImages}, {Lost::kCmdImportState, kImport}, {Lost::kCmdRefresh, kRefresh}, {Lost::kCmdOptions, kOptions}},
       {Lost::kCmdRecover, Complete::kCmdOpenRawImage},
       Lost::kCmdRecover},
  };
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    Close();
    Open(language);
    frame_->resize(760, 496);  // the size of the screenshots
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "page " << c.page << " language " << language);
      auto* page = static_cast<app::CDevicePage*>(sheet_->Page(c.page));
      sheet_->ShowPage(c.page);
      QApplication::processEvents();
      int right = -1;
      for (const Button& b : c.buttons) {
        ui::CButtonPlus* button = page->Button(b.command);
        ASSERT_NE(button, nullptr) << b.command;
        EXPECT_EQ(button->text(), ui::LoadString(b.text));
        QFont bold = button->font();
        bold.setBold(true);
        const int textWidth = QFontMetrics(bold).horizontalAdvance(button->text().remove('&'));
        EXPECT_GE(button->sizeHint().width(), textWidth + app::kPageButtonPadding)
            << button->text().toStdString() << " keeps the room beside its text in the bold face";
        // Five German buttons take more than the row has: the layout may take from the room
        // beside the text, never from the text.
        EXPECT_GE(button->width(), textWidth + 8) << button->text().toStdString() << " as laid out";
        EXPECT_GT(button->x(), right) << "left to right";
        right = button->geometry().right();
      }
      for (int command : c.noButton) EXPECT_EQ(page->Button(command), nullptr) << command;
      for (size_t i = 1; i < c.buttons.size(); ++i)
        EXPECT_EQ(page->Button(c.buttons[i - 1].command)->nextInFocusChain(), page->Button(c.buttons[i].command))
            << "Tab follows the row";

      // Nothing selected: the image menu offers only Open; the row menu only Recover.
      page->DeviceView()->ClearSelection();
      const std::vector<MenuItem> imageMenu = MenuOpenedBy([&] { page->OnCommand(c.buttons[0].command); });
      const std::vector<MenuItem> expectedImageMenu = {
          {ui::LoadString(ui::kTemplateText + 3080), 32771, false},
          {ui::LoadString(ui::kTemplateText + 3081), 32772, true},
          {ui::LoadString(ui::kTemplateText + 3082), 32773, false},
      };
      EXPECT_EQ(imageMenu, expectedImageMenu);
      const std::vector<MenuItem> rowMenu = MenuOpenedBy([&] { emit page->DeviceView()->DeviceRightClicked(); });
      EXPECT_EQ(rowMenu, (std::vector<MenuItem>{{ui::LoadString(189), c.recover, true}}));
    }
  }
}
