/*
 * Drives the recovery wizard through its real main window, with mouse clicks, key presses and
 * scripted message box answers, and checks pages, questions and settings. The fixture builds a
 * small disk image, points the program at it through environment variables and only then creates
 * the frame, so that the pages find one known volume. The page controllers, the language and the
 * help window are shared by the whole process, so tests set or restore what they change. The tests
 * outside the fixture cover help pages, the update check and screenshots, and use a temporary home
 * of their own where settings matter.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/deleted/delete_recovery_page.h"
#include "app/pages/file_select_page.h"
#include "app/pages/file_type_page.h"
#include "app/pages/mode_page.h"
#include "app/wizard/about.h"
#include "app/wizard/help.h"
#include "app/shell/main_frame.h"
#include "app/shell/startup.h"
#include "app/shell/update.h"
#include "app/wizard/wizard.h"
#include "fat/fat_images.h"
#include "platform/home.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/controls/button_plus.h"
#include "ui/base/help_request.h"
#include "ui/controls/hyperlink.h"
#include "ui/base/message_box.h"
#include "support/ui_services.h"
#include "ui/controls/small_controls.h"
#include "ui/base/strings.h"
#include "ui/views/device_view.h"

namespace {

using app::CWizardSheet;

using testsupport::ScriptedMessages;

// Each test gets a fresh home, disk image and visible main frame. Helpers act through the buttons
// of `sheet_`, so a test moves between pages as a user would.
class WizardTest : public ::testing::Test {
 protected:
  // The order matters: the image has to exist and both environment variables have to be set before
  // the frame is built and its pages look for disks.
  void SetUp() override {
    ui::SetLanguage(ui::kEnglish);
    // One FAT volume to pick on the Deleted File Recovery page, offered as the only disk.
    ASSERT_TRUE(fat_.Make(16, 8192, "-s 1"));
    const std::string disk = diskDir_ / "disk.img";
    // The partition starts at sector 2048 and has 16384 sectors of 512 bytes, 8 MiB inside the 12
    // MiB disk. The FAT image is copied to the same sector, and `conv=notrunc` keeps dd from
    // cutting off the rest of the file.
    ASSERT_TRUE(fattest::Run("truncate -s 12M " + fattest::Quote(disk) + " && echo '2048,16384,6' | sfdisk -q " +
                             fattest::Quote(disk) + " && dd if=" + fattest::Quote(fat_.path()) + " of=" +
                             fattest::Quote(disk) + " bs=512 seek=2048 conv=notrunc status=none"));
    disks_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_DISKS", disk);
    // The offset is the partition start in bytes: 2048 * 512 = 1048576. It must change together
    // with the sfdisk and dd values.
    volumes_ = std::make_unique<testsupport::ScopedEnv>("VEMORANT_VOLUMES", "C=" + disk + "@1048576");
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(false);
    // No tree of an earlier test waits on the file page.
    app::CFileSelectController::GetInstance().Reset();
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->show();
    // Borrowed from the frame: the pointer is stale once `frame_` is reset or replaced, and has to
    // be fetched again.
    sheet_ = frame_->Sheet();
  }
  // Closes without the exit question, since no scripted answer is left by now. The test must leave
  // a frame in `frame_`, even if it destroyed the first one.
  void TearDown() override {
    frame_->CloseWithoutAsking();
    frame_.reset();
    // The controller is a singleton that outlives the fixture, so the hint switched off in SetUp
    // is switched on again here.
    app::CDeleteRecoveryPartitionDeviceSelectController::GetInstance().SetHintEnabled(true);
  }
  // The volume pages need a volume chosen before their Next.
  void PickVolume() {
    // On any other page this does nothing, so NextUntilStuck can call it before every click.
    const int current = sheet_->CurrentPage();
    if (current != app::kPageDeletedVolumes && current != app::kPageCompleteSources &&
        current != app::kPageLostDisks)
      return;
    auto* page = static_cast<app::CDeviceSelectPage*>(sheet_->Page(current));
    // An ASSERT leaves only this helper, not the calling test.
    ASSERT_GT(page->DeviceView()->GetItemCount(), 0);
    for (int row = 0; row < page->DeviceView()->GetItemCount(); ++row) {
      if (page->DeviceView()->GetItemData(row) == nullptr) continue;  // a previous recovery
      // The first row that carries item data wins; the rows after it are not looked at.
      page->DeviceView()->SelectRow(row);
      return;
    }
  }
  // A hidden button fails the test here instead of receiving a click that no user could make.
  void Click(int id) {
    ui::CButtonPlus* button = sheet_->Button(id);
    ASSERT_TRUE(button->isVisible()) << "button " << id << " on page " << sheet_->CurrentPage();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  }
  // `mode` is the button's index among the page's child buttons: 0 starts Deleted File Recovery, 1
  // the complete recovery and 2 the search for lost partitions. Adding or reordering buttons on
  // that page shifts these numbers.
  void ClickMode(int mode) {
    auto* button = sheet_->Page(app::kPageMode)->findChildren<ui::CButtonPlus*>()[mode];
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  }
  // The pages that Next walks through from the current one.
  // A page whose Next refuses (the file page with nothing ticked says so) ends the walk.
  std::vector<int> NextUntilStuck() {
    ScriptedMessages refusal(ui::kIdOk);  // the file page's "select files" when nothing is ticked
    std::vector<int> seen;
    while (sheet_->Button(app::kCmdNext)->isVisible()) {
      PickVolume();
      const int before = sheet_->CurrentPage();
      Click(app::kCmdNext);
      if (sheet_->CurrentPage() == before) break;
      seen.push_back(sheet_->CurrentPage());
    }
    return seen;
  }
  bool NavigationVisible(int id) const { return sheet_->Button(id)->isVisible(); }

  // Members are destroyed in reverse order, so the frame goes first, then the environment
  // variables, and the image, its folder and the home last.
  testsupport::ScopedHome home_;
  testsupport::TempDir diskDir_;
  fattest::FatImage fat_;
  std::unique_ptr<testsupport::ScopedEnv> disks_, volumes_;
  std::unique_ptr<app::CMainFrame> frame_;
  CWizardSheet* sheet_ = nullptr;
};

TEST_F(WizardTest, FrameHasTheFixedClientAreaAsItsSmallest) {
  EXPECT_EQ(frame_->centralWidget()->size(), QSize(760, 496));
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Vemorant Zevorarozari"));
  frame_->resize(600, 400);
  EXPECT_EQ(frame_->size(), QSize(760, 496)) << "smaller than the client area is refused";
  frame_->resize(900, 600);
  EXPECT_EQ(frame_->size(), QSize(900, 600));
  EXPECT_EQ(sheet_->size(), QSize(900, 600));
  // The button keeps its distance from the middle and the bottom edge: for 900 x 600 that is x =
  // 900 / 2 + 288 = 738 and y = 600 - 33 = 567.
  EXPECT_EQ(sheet_->Button(app::kCmdNext)->pos(), QPoint(450 + 288, 600 - 33));
}

TEST_F(WizardTest, EachModeWalksItsRoadWithNextAndComesBackWithBack) {
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);
  EXPECT_FALSE(NavigationVisible(app::kCmdHome));
  EXPECT_FALSE(NavigationVisible(app::kCmdNext));
  EXPECT_FALSE(NavigationVisible(app::kCmdBack));

  ClickMode(1);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileTypes);
  EXPECT_EQ(app::CTypeOfFileToRecoveryController::GetInstance().GetModeValue(), app::RecoveryMode::kComplete);
  EXPECT_TRUE(NavigationVisible(app::kCmdHome) && NavigationVisible(app::kCmdNext) && NavigationVisible(app::kCmdBack));
  // The full scan finds the volume and its tree reaches the file page.
  EXPECT_EQ(NextUntilStuck(), (std::vector<int>{2, 7, 9}));
  std::vector<int> back;
  {
    // Scoped to this block so that exactly the questions of the way back are counted: four Back
    // clicks, of which only the first two ask.
    ScriptedMessages yes(ui::kIdYes);  // leaving the file page and the found partitions asks first
    while (sheet_->CurrentPage() != app::kPageMode) {
      Click(app::kCmdBack);
      back.push_back(sheet_->CurrentPage());
    }
    ASSERT_EQ(yes.texts.size(), 2u);
    EXPECT_EQ(yes.texts[0], ui::LoadString(138));
    EXPECT_EQ(yes.texts[1], ui::LoadString(134));
  }
  // The way back ends with 10, the file type page, and 0, the mode page. Page 10 is absent from
  // the forward list because the walk began there.
  EXPECT_EQ(back, (std::vector<int>{7, 2, 10, 0}));
  EXPECT_FALSE(NavigationVisible(app::kCmdBack));

  ClickMode(2);
  // The disk's one partition is in its table: no lost partition, so page 4 is skipped for the full scan.
  EXPECT_EQ(NextUntilStuck(), (std::vector<int>{3, 8, 9}));
  // Stays in force to the end of the test, so it also answers whatever the later Home and Back
  // clicks ask.
  ScriptedMessages yes(ui::kIdYes);
  Click(app::kCmdHome);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);

  // A Deleted File Recovery reaches the file page; with nothing ticked, Next stays there.
  ClickMode(0);
  EXPECT_EQ(NextUntilStuck(), (std::vector<int>{1, 9}));
  // Only the current page is shown.
  for (int page = 0; page < app::kPageCount; ++page)
    EXPECT_EQ(sheet_->Page(page)->isVisible(), page == app::kPageFileSelect) << page;
  Click(app::kCmdBack);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageDeletedVolumes);

  // The result page has no Next.
  app::ControllerOfPage(app::kPageResult)->Show();
  EXPECT_FALSE(NavigationVisible(app::kCmdNext));
  EXPECT_TRUE(NavigationVisible(app::kCmdHome) && NavigationVisible(app::kCmdBack));
}

TEST_F(WizardTest, HomeAsksFirst) {
  ClickMode(1);
  NextUntilStuck();
  ScriptedMessages no(ui::kIdNo);
  Click(app::kCmdHome);
  ASSERT_EQ(no.texts.size(), 1u);
  EXPECT_EQ(no.texts[0], QStringLiteral("Are you sure to return to home page?"));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  // The same script now answers Yes, which shows that the refused Home left the page able to ask
  // again.
  no.answer = ui::kIdYes;
  Click(app::kCmdHome);
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);
  // Home of the mode page itself shows page 0 again; Back there does nothing.
  app::ControllerOfPage(app::kPageMode)->Back();
  app::ControllerOfPage(app::kPageMode)->Home();
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);
}

TEST_F(WizardTest, ClosingAsksAndWarnsOfLostSearchResults) {
  ScriptedMessages no(ui::kIdNo);
  frame_->close();
  EXPECT_TRUE(frame_->isVisible());
  ASSERT_EQ(no.texts.size(), 1u);
  EXPECT_EQ(no.texts[0], QStringLiteral("Exit now?"));

  // Deleted File Recovery, step by step: file types, volume list, file page. The volume is picked
  // between the two Next clicks because the second one needs it.
  ClickMode(0);
  Click(app::kCmdNext);
  PickVolume();
  Click(app::kCmdNext);
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  frame_->close();
  EXPECT_EQ(no.texts.back(), QStringLiteral("Exit now?")) << "Deleted File Recovery keeps nothing to lose";

  // The newest script receives the questions, so from here on messages land in `yes.texts` while
  // `no` is still alive.
  ScriptedMessages yes(ui::kIdYes);
  // Three steps back: from the file page to the volumes, to the file types and to the mode page,
  // where another mode can be chosen.
  Click(app::kCmdBack);
  Click(app::kCmdBack);
  Click(app::kCmdBack);
  ClickMode(1);
  NextUntilStuck();
  // A tree of a full scan on the file page, as the scan page will hand it over.
  auto& files = app::CFileSelectController::GetInstance();
  // The previous page and the tree are set before Show, so that the page opens as the result of a
  // full scan. That origin makes the exit question differ from the plain one above.
  files.SetPrevious(app::ControllerOfPage(app::kPageCompleteScan));
  files.SetFileTree(app::CreateRootNode());
  files.Show();
  ASSERT_EQ(sheet_->CurrentPage(), app::kPageFileSelect);
  frame_->close();
  EXPECT_EQ(yes.texts.back(), ui::LoadString(61247));
  EXPECT_FALSE(frame_->isVisible());
}

// Three outcomes in a fixed order: cancelled, confirmed but not saved, confirmed and saved. The
// successful one comes last because it requests a restart and closes the frame.
TEST_F(WizardTest, LanguageSwitchStoresTheLanguageOnlyWhenConfirmed) {
  ScriptedMessages cancel(ui::kIdCancel);
  sheet_->OnCommand(app::kCmdDeutsch);
  ASSERT_EQ(cancel.texts.size(), 1u);
  EXPECT_EQ(cancel.texts[0], ui::LoadString(304));
  EXPECT_FALSE(platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue).has_value());
  EXPECT_TRUE(frame_->isVisible());

  // Settings that cannot be written: said so, and the program goes on as it was.
  std::filesystem::create_directories(home_.path() / "settings.ini" / "blocked");
  {
    ScriptedMessages failed(ui::kIdOk);
    sheet_->OnCommand(app::kCmdDeutsch);
    // The restart question comes first and the failure message second, hence index 1 below.
    ASSERT_EQ(failed.texts.size(), 2u);
    EXPECT_EQ(failed.texts[1], QStringLiteral("Save language failed!"));
    EXPECT_EQ(failed.captions[1], ui::LoadString(193));
    EXPECT_FALSE(app::RestartRequested());
    EXPECT_TRUE(frame_->isVisible());
  }
  // Removes the directory that took the place of the settings file, so that the next attempt can
  // write it.
  std::filesystem::remove_all(home_.path() / "settings.ini");

  ScriptedMessages ok(ui::kIdOk);
  sheet_->OnCommand(app::kCmdDeutsch);
  EXPECT_EQ(platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue).value_or(""), "Deutsch");
  EXPECT_TRUE(app::RestartRequested());
  EXPECT_FALSE(frame_->isVisible()) << "closed without asking";
  // Only the restart question was asked; closing for the restart skips "Exit now?".
  EXPECT_EQ(ok.texts.size(), 1u);
}

TEST_F(WizardTest, TheMenuButtonOpensTheMenuAndItsAboutBox) {
  bool sawMenu = false, sawAbout = false;
  QString aboutTitle;
  // Both the menu and the About box run their own event loop: answer them from timers.
  QTimer closer;
  // Ticks until a modal dialog is up, records what it is and accepts it, which lets its event loop
  // return.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      sawAbout = dynamic_cast<app::CAboutProfessionalDlg*>(about) != nullptr;
      aboutTitle = about->windowTitle();
      about->accept();
      closer.stop();
    }
  });
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) return;
    // Stopped before any key is sent, so that a later tick cannot send the keys twice while the
    // nested loops run.
    chooser.stop();
    sawMenu = popup == static_cast<QWidget*>(sheet_->Menu());
    // Started before the keys, as the Return may not come back until the About box has been
    // closed.
    closer.start(10);
    // Help, About, then Enter.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  chooser.start(10);
  // Returns only after the menu has closed, so the timers have to be running before this click.
  Click(app::kCmdMenu);
  EXPECT_TRUE(sawMenu);
  EXPECT_TRUE(sawAbout);
  EXPECT_EQ(aboutTitle, QStringLiteral("About Vemorant"));
  EXPECT_EQ(sheet_->CurrentPage(), app::kPageMode);
}

TEST_F(WizardTest, TheWindowHasNoMaximiseBoxAndTheMenuMarksTheLanguageInUse) {
  EXPECT_FALSE(frame_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(frame_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(frame_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(frame_->minimumSize(), QSize(760, 496)) << "enlarged by its edges, never made smaller";
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    frame_->CloseWithoutAsking();
    // The language is set first because the menu's mark is checked on a newly built frame. The new
    // frame is constructed before the assignment destroys the old one, and the old sheet goes with
    // it, so `sheet_` is fetched again below.
    frame_ = std::make_unique<app::CMainFrame>();
    frame_->show();
    sheet_ = frame_->Sheet();
    const auto marked = [&] {
      std::vector<int> commands;
      for (QAction* item : sheet_->Menu()->actions())
        if (item->isChecked()) commands.push_back(item->data().toInt());
      return commands;
    };
    const int inUse = language == ui::kEnglish ? app::kCmdEnglish : app::kCmdDeutsch;
    EXPECT_EQ(marked(), std::vector<int>{inUse});
    // Choosing the language in use, and then not restarting, leaves the mark where it was.
    ScriptedMessages notNow(ui::kIdCancel);
    // Fires inside the menu's own event loop, which the click further down starts. The entry is
    // found by its command number, so its position in the menu does not matter.
    QTimer::singleShot(50, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      if (popup == nullptr) return;
      testsupport::SaveScreenshot(popup, QStringLiteral("wizard_menu"));
      for (QAction* item : sheet_->Menu()->actions())
        if (item->data().toInt() == inUse) sheet_->Menu()->setActiveAction(item);
      QTest::keyClick(popup, Qt::Key_Return);
    });
    Click(app::kCmdMenu);
    ASSERT_EQ(notNow.texts.size(), 1u) << "the restart question";
    EXPECT_EQ(marked(), std::vector<int>{inUse});
  }
  ui::SetLanguage(ui::kEnglish);
}

TEST_F(WizardTest, HelpOpensThePageOfTheCurrentTopic) {
  // Counts visible top-level text browsers, which is how a second help window would show up.
  auto helpWindows = [] {
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTextBrowser") && w->isVisible()) ++shown;
    return shown;
  };
  auto shownTopic = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* browser = qobject_cast<QTextBrowser*>(w); browser != nullptr && browser->isVisible())
        return browser->source().toString();
    return QString();
  };
  EXPECT_EQ(helpWindows(), 0);
  // Mode 1 leads to the file type page, whose help topic is 52.
  ClickMode(1);
  // F1 anywhere in the wizard: the help of the page shown.
  QTest::keyClick(sheet_->Page(sheet_->CurrentPage()), Qt::Key_F1);
  EXPECT_EQ(helpWindows(), 1);
  EXPECT_EQ(shownTopic(), QStringLiteral("qrc:/help/english/52.html"));
  // Requests from dialogs open the English pages, whatever the interface language.
  ui::SetLanguage(ui::kGerman);
  EXPECT_TRUE(ui::RequestHelpTopic(23));
  EXPECT_EQ(helpWindows(), 1) << "one help window, showing the new topic";
  EXPECT_EQ(shownTopic(), QStringLiteral("qrc:/help/english/23.html"));
  ui::SetLanguage(ui::kEnglish);
  app::CloseHelp();
  // Lets pending events run before the windows are counted again.
  QApplication::processEvents();
  EXPECT_EQ(helpWindows(), 0);
  frame_->CloseWithoutAsking();
  frame_.reset();
  EXPECT_FALSE(ui::RequestHelpTopic(23)) << "no main window, nobody to ask";
  // TearDown needs a frame to close. `sheet_` still refers to the destroyed one and must not be
  // used after this.
  frame_ = std::make_unique<app::CMainFrame>();
}

TEST(Help, EveryTopicHasAPageInBothLanguages) {
  for (int topic : app::kHelpTopics) {
    EXPECT_TRUE(QFile::exists(app::HelpPagePath(0, topic))) << topic;
    EXPECT_TRUE(QFile::exists(app::HelpPagePath(1, topic))) << topic;
  }
  // Each wizard page must map to a listed topic, otherwise F1 there would ask for a page that the
  // loop above never checked.
  for (int page = 0; page < app::kPageCount; ++page) {
    const int topic = app::HelpIdOfPage(page);
    EXPECT_NE(std::find(std::begin(app::kHelpTopics), std::end(app::kHelpTopics), topic), std::end(app::kHelpTopics));
  }
  // The languages are numbered 0 and 1, so 2 has no pages: the path is empty and opening fails, as
  // it does for the unlisted topic 9999.
  EXPECT_TRUE(app::HelpPagePath(2, 15).isEmpty());
  EXPECT_FALSE(app::OpenHelpTopic(2, 15));
  EXPECT_FALSE(app::OpenHelpTopic(0, 9999));
  EXPECT_TRUE(app::OpenHelpTopic(1, 55));
  app::CloseHelp();
}

// The result of the check is a number: 217 when it could not be made, 219 when the offered version
// is not newer and 218 when it is. With 217, the message shown is the string of the same number.
TEST(UpdateCheck, SaysWhenItCannotCheckAndComparesVersions) {
  testsupport::ScopedHome home;
  ScriptedMessages answer(ui::kIdNo);
  QWidget owner;
  EXPECT_EQ(app::CheckForUpdate(&owner), 217u) << "no address";
  EXPECT_EQ(answer.texts.back(), ui::LoadString(217));

  ASSERT_TRUE(platform::WriteSettingValue(app::kUpdateKey, app::kUpdateValue, "https://example.org/version.txt"));
  EXPECT_EQ(app::CheckForUpdate(&owner), 217u) << "no network client";

  const std::string description = (home.path() / "version.txt").string();
  ASSERT_TRUE(platform::WriteSettingValue(app::kUpdateKey, app::kUpdateValue, "file://" + description));
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // check reads it.
  std::ofstream(description) << "Version=5.6.1.0\nDetails=https://example.org/news\n";
  EXPECT_EQ(app::CheckForUpdate(&owner), 219u);
  std::ofstream(description) << "Version=5.7.0.0\nDetails=https://example.org/news\n";
  EXPECT_EQ(app::CheckForUpdate(&owner), 218u);
  // A version that is not numeric counts as a failed check, not as an old or new version.
  std::ofstream(description) << "Version=five\n";
  EXPECT_EQ(app::CheckForUpdate(&owner), 217u);
  EXPECT_TRUE(owner.isEnabled());
}

// Pictures of the main window and the About box in each language, for people to look at.
TEST(Screenshots, MainWindowAndAboutBoxInEachLanguage) {
  testsupport::ScopedHome home;
  // Beside the test program, in the build folder, wherever the test is started from.
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  // Saving a pixmap does not create folders; mkpath also succeeds when the folder is already
  // there.
  QDir().mkpath(folder);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    const QString suffix = language == ui::kGerman ? QStringLiteral("deutsch") : QStringLiteral("english");
    app::CMainFrame frame;
    frame.show();
    QPixmap main = frame.grab();
    // A grabbed pixmap is measured in device pixels, so this equals the client area only at a
    // scale factor of 1.
    EXPECT_EQ(main.size(), QSize(760, 496));
    EXPECT_TRUE(main.save(QStringLiteral("%1/main_%2.png").arg(folder, suffix)));
    // The mode is set before Next, which goes on to the file type page without a mouse click.
    app::CRecoveryModeSelectController::GetInstance().SetMode(app::RecoveryMode::kComplete);
    app::CRecoveryModeSelectController::GetInstance().Next();
    EXPECT_TRUE(frame.grab().save(QStringLiteral("%1/filetypes_%2.png").arg(folder, suffix)));

    // Declared after its parent `frame`, so it is destroyed first. The other way round, the frame
    // would try to delete a dialog that lives on the stack.
    app::CAboutProfessionalDlg about(&frame);
    about.show();
    EXPECT_EQ(about.windowTitle(), ui::LoadString(ui::kTemplateText + 396));
    EXPECT_EQ(about.Link()->GetTargetUrl(), QString::fromLatin1(app::kProductWebAddress));
    EXPECT_TRUE(about.grab().save(QStringLiteral("%1/about_%2.png").arg(folder, suffix)));
    about.close();
    frame.CloseWithoutAsking();
  }
  // The language is global to the process, so the German of the last round would otherwise carry
  // over to later tests.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
