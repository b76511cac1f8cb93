/*
 * Drives the advanced options dialog with real mouse and key events, then checks what reaches the
 * global settings record. Data runs from the record into the pages when a dialog opens and back
 * into the record when OK is pressed; Cancel and Default alone write nothing. The record, the
 * chosen file category and the interface language are shared by the whole process, so the tests
 * put them into a known state first. The last tests but one use the type tree by itself, without a
 * dialog, and the final one saves pictures of the pages.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "app/settings/advance_settings_dialog.h"
#include "app/settings/raw_type_tree.h"
#include "filetree/advance_settings.h"
#include "filetree/extension_set.h"
#include "support/ui_services.h"
#include "ui/base/help_request.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"

namespace {

using app::CAdvanceSettingMasterDlg;
using app::CAdvanceSettingPage;
using app::CRawFileTypeTreeCtrl;

// The values are also the tab indexes in the dialog and the indexes into the screenshot names, so
// the order here must follow the order of the tabs.
enum Tab { kFAT = 0, kNTFS = 1, kCommon = 2, kRAW = 3 };

// Gives a tuple of references, so two records can be compared with one ==, the type list included.
// The record must outlive the tuple. A field that is not listed here is ignored by the
// whole-record comparisons below.
auto Fields(const CAdvanceSettings& s) {
  return std::tie(s.bUseBootRecords, s.bUsePartitionTables, s.bExtensiveVolumesSearch, s.bIgnoreBadSectors,
                  s.dwLanguage, s.bCheckDateField, s.bCheckTimeField, s.bFATOption3, s.bUseFirstFATCopy,
                  s.bUseSecondFATCopy, s.bUseNTFSFilesForVolumeSize, s.bUseMFTFile, s.bMFTFilesOnly,
                  s.bRecoverRawFiles, s.bRawFilesOnly, s.i64MaxRawFileSize, s.vecRawTypeIds);
}

// The ids of the tree, group by group, as the program shows them.
const std::vector<int> kTreeOrder = {
    35, 4,  5,  9,  11, 13, 14, 15, 16, 18, 22, 23, 24, 25, 27, 28, 32, 33, 47, 50, 51, 53, 57, 60,  // Graphics
    21, 30, 31, 39, 43, 45, 46, 48, 49, 56, 61, 62, 64, 65, 67,                                      // Documents
    1,  10, 12, 17, 29, 34, 54, 59, 68,                                                              // Archives
    2,  6,  7,  8,  36, 40, 41, 42, 58, 63, 66,                                                      // Multimedia
    19, 52,                                                                                          // Email
    3,  37, 38};                                                                                     // Databases

// Wraps each test in a fresh record and the all files category, and holds the helpers that press
// on widgets inside the dialog.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Titles and item texts are compared in English, so the language must be set before a dialog
    // is built.
    ui::SetLanguage(ui::kEnglish);
    *GetAdvanceSettings() = CAdvanceSettings();
    // Category 0 stands for all files. The category decides whether container ids are added to the
    // stored type list, so a leftover one would change what OK writes.
    CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE);
  }
  // Resets again after the test, because the record and the extension set live on and tests
  // without this fixture run in the same process. The language is not put back here; a test that
  // changes it must do so itself.
  void TearDown() override {
    *GetAdvanceSettings() = CAdvanceSettings();
    CFileTypeExtensionSet::GetInstance()->SelectCategory(0, TRUE);
  }

  // The cast is unchecked, so it relies on the widget of each tab being a CAdvanceSettingPage.
  static CAdvanceSettingPage* Page(CAdvanceSettingMasterDlg& dialog, Tab tab) {
    return static_cast<CAdvanceSettingPage*>(dialog.Tabs()->widget(tab));
  }
  // Clicks a box the way a user does: its page in front, the press on the box itself.
  static void ClickBox(CAdvanceSettingMasterDlg& dialog, Tab tab, int controlId) {
    // A widget on a page behind the current one counts as not visible, so the page must come to
    // the front before the check below. If that check fails it leaves only this helper, and the
    // calling test carries on.
    dialog.Tabs()->setCurrentIndex(tab);
    QCheckBox* box = Page(dialog, tab)->Box(controlId);
    ASSERT_TRUE(box->isVisible());
    // Presses near the left edge, where the box itself is drawn. The centre of a wide check box
    // can lie to the right of its text, where a press does nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }
  static void ClickButton(ui::CButtonPlus* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); }
  static void ClickCheckBox(CRawFileTypeTreeCtrl* tree, QTreeWidgetItem* item) {
    // Must come before CheckBoxRect, whose result is used as viewport coordinates and so depends
    // on the scroll position.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->CheckBoxRect(item).center());
  }
  // Types `text` into the size field as one edit, as a paste does.
  static void EnterSize(QLineEdit* edit, const QString& text) {
    // With the whole text selected, insert() replaces it instead of adding to it.
    edit->selectAll();
    edit->insert(text);
  }
};

TEST_F(SettingsTest, PagesShowTheRecordAndFATComesFirst) {
  CAdvanceSettings& s = *GetAdvanceSettings();
  s.bUseBootRecords = 0;
  s.bCheckTimeField = 0;
  s.bUseSecondFATCopy = 0;
  s.bMFTFilesOnly = 1;
  s.bRawFilesOnly = 1;
  s.i64MaxRawFileSize = 123456;
  // The ids 21 and 68 lie in Documents and Archives and get ticked. 44 has no item in the tree, so
  // it drops out of the checked ids further down.
  s.vecRawTypeIds = {21, 68, 44};

  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Option"));
  EXPECT_EQ(dialog.Tabs()->currentIndex(), kFAT);
  EXPECT_EQ(dialog.Tabs()->tabText(kCommon), QStringLiteral("Common"));
  EXPECT_FALSE(dialog.CommonPage()->Box(app::kIdUseBootRecords)->isChecked());
  EXPECT_FALSE(dialog.FATPage()->Box(app::kIdCheckTimeField)->isChecked());
  EXPECT_TRUE(dialog.FATPage()->Box(app::kIdCheckDateField)->isChecked());
  EXPECT_FALSE(dialog.FATPage()->Box(app::kIdUseSecondFATCopy)->isChecked());
  EXPECT_TRUE(dialog.NTFSPage()->Box(app::kIdMFTFilesOnly)->isChecked());
  EXPECT_TRUE(dialog.RAWPage()->Box(app::kIdRawFilesOnly)->isChecked());
  EXPECT_EQ(dialog.RAWPage()->SizeEdit()->text(), QStringLiteral("123456"));
  EXPECT_EQ(dialog.RAWPage()->TypeTree()->CheckedRawTypeIds(), (std::vector<int>{21, 68})) << "44 has no item";

  // The three options nothing reads stay in the record but are never shown.
  dialog.Tabs()->setCurrentIndex(kCommon);
  // Means something only with the Common page in front, since boxes on a hidden page report false
  // as well. The visible boot records box two lines down shows that the page is really there.
  EXPECT_FALSE(dialog.CommonPage()->Box(app::kIdUsePartitionTables)->isVisible());
  EXPECT_FALSE(dialog.CommonPage()->Box(app::kIdExtensiveVolumesSearch)->isVisible());
  EXPECT_TRUE(dialog.CommonPage()->Box(app::kIdUseBootRecords)->isVisible());
  dialog.Tabs()->setCurrentIndex(kFAT);
  EXPECT_FALSE(dialog.FATPage()->Box(app::kIdFATOption3)->isVisible());
}

// Each option, changed alone and confirmed with OK, changes its own field and no other.
TEST_F(SettingsTest, EveryOptionLandsInItsOwnFieldOnOk) {
  // The member pointer ties a control id to the field it must change, so one loop can serve all
  // the rows.
  struct Case {
    Tab tab;
    int controlId;
    BOOL CAdvanceSettings::*field;
  };
  const Case cases[] = {
      {kCommon, app::kIdUseBootRecords, &CAdvanceSettings::bUseBootRecords},
      {kCommon, app::kIdUsePartitionTables, &CAdvanceSettings::bUsePartitionTables},
      {kCommon, app::kIdExtensiveVolumesSearch, &CAdvanceSettings::bExtensiveVolumesSearch},
      {kFAT, app::kIdCheckDateField, &CAdvanceSettings::bCheckDateField},
      {kFAT, app::kIdCheckTimeField, &CAdvanceSettings::bCheckTimeField},
      {kFAT, app::kIdFATOption3, &CAdvanceSettings::bFATOption3},
      {kFAT, app::kIdUseFirstFATCopy, &CAdvanceSettings::bUseFirstFATCopy},
      {kFAT, app::kIdUseSecondFATCopy, &CAdvanceSettings::bUseSecondFATCopy},
      {kNTFS, app::kIdUseNTFSFilesForVolumeSize, &CAdvanceSettings::bUseNTFSFilesForVolumeSize},
      {kNTFS, app::kIdUseMFTFile, &CAdvanceSettings::bUseMFTFile},
      {kNTFS, app::kIdMFTFilesOnly, &CAdvanceSettings::bMFTFilesOnly},
      {kRAW, app::kIdRecoverRawFiles, &CAdvanceSettings::bRecoverRawFiles},
      {kRAW, app::kIdRawFilesOnly, &CAdvanceSettings::bRawFilesOnly},
  };
  // Each round starts again from a fresh record, so a change made by one row can't hide or cause a
  // difference in the next. The trace adds the control id to a failure message, as the comparison
  // itself doesn't tell which field differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controlId);
    *GetAdvanceSettings() = CAdvanceSettings();
    CAdvanceSettings expected = *GetAdvanceSettings();
    // Flips whatever the first value is: 1 becomes 0 and 0 becomes 1. Unticking "Recover RAW
    // files:" also clears RAW only, but that still counts as one changed field because RAW only
    // starts at 0.
    expected.*(c.field) = !(expected.*(c.field));
    // OK rebuilds the type list from the tree: the 64 types and the ids they bring along.
    expected.vecRawTypeIds = kTreeOrder;
    // Uses the same function whose results are spelled out in ContainerIdsFollowTheTickedOnes. The
    // 64 tree ids grow by 14 to 78 here.
    app::AppendContainerTypeIds(expected.vecRawTypeIds);

    CAdvanceSettingMasterDlg dialog(true);
    dialog.show();
    QCheckBox* box = Page(dialog, c.tab)->Box(c.controlId);
    // isVisibleTo asks whether the box would show if its page did, so it tells a box hidden for
    // good from one whose page is merely behind another tab. isVisible would mix up the two.
    if (box->isVisibleTo(Page(dialog, c.tab)))
      ClickBox(dialog, c.tab, c.controlId);
    else
      box->setChecked(!box->isChecked());  // kept but never shown: only the record's value travels
    ClickButton(dialog.OkButton());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(Fields(*GetAdvanceSettings()) == Fields(expected));
  }
}

// The first dialog sits in its own block, so it is gone before the second one is built from the
// record it wrote.
TEST_F(SettingsTest, SizeAndTypesLandOnOkAndNothingOnCancel) {
  {
    CAdvanceSettingMasterDlg dialog(true);
    dialog.show();
    EnterSize(dialog.RAWPage()->SizeEdit(), QStringLiteral("4096"));
    CRawFileTypeTreeCtrl* tree = dialog.RAWPage()->TypeTree();
    // Unticking a group carries over to its types, which leaves the tree empty for the two ticks
    // that follow.
    for (int g = 0; g < tree->topLevelItemCount(); ++g) tree->Group(g)->setCheckState(0, Qt::Unchecked);
    // 68 is ticked before 9, against the order of the tree, so the stored {9, 68} shows that the
    // list is read from the tree. Neither id brings a container id, which keeps the list at two
    // entries.
    tree->CheckRawType(68);
    tree->CheckRawType(9);
    ClickButton(dialog.OkButton());
  }
  EXPECT_EQ(GetAdvanceSettings()->i64MaxRawFileSize, 4096);
  EXPECT_EQ(GetAdvanceSettings()->vecRawTypeIds, (std::vector<int>{9, 68})) << "tree order, not ticking order";

  // Cancel after changing every page leaves the whole record as it was.
  const CAdvanceSettings before = *GetAdvanceSettings();
  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  ClickBox(dialog, kCommon, app::kIdUseBootRecords);
  ClickBox(dialog, kFAT, app::kIdCheckDateField);
  ClickBox(dialog, kNTFS, app::kIdUseMFTFile);
  ClickBox(dialog, kRAW, app::kIdRecoverRawFiles);
  // The click before this one has closed the size field and the tree. Both are changed from code
  // here, which doesn't need them enabled, so Cancel has to discard these edits too.
  EnterSize(dialog.RAWPage()->SizeEdit(), QStringLiteral("77"));
  dialog.RAWPage()->TypeTree()->CheckAllRawTypes();
  ClickButton(dialog.CancelButton());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(Fields(*GetAdvanceSettings()) == Fields(before));
}

// Default shows the first values at once, but the record, its type list included, changes only on
// OK: Cancel after Default keeps the old list.
TEST_F(SettingsTest, DefaultThenCancelKeepsTheOldRecordAndTypeList) {
  // The values checked on the pages after Default are set to something else here, so those checks
  // can pass only if the button really changed the controls.
  CAdvanceSettings& s = *GetAdvanceSettings();
  s.bUseBootRecords = 0;
  s.bUsePartitionTables = 1;
  s.bCheckDateField = 0;
  s.bFATOption3 = 0;
  s.bUseMFTFile = 0;
  // Opens the dialog with the size field, RAW only and the tree closed. Default must therefore
  // reopen them as well as change their values.
  s.bRecoverRawFiles = 0;
  s.i64MaxRawFileSize = 1000;
  s.vecRawTypeIds = {33, 21, 44};
  const CAdvanceSettings before = s;

  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  ClickButton(dialog.DefaultButton());
  EXPECT_TRUE(dialog.CommonPage()->Box(app::kIdUseBootRecords)->isChecked());
  EXPECT_FALSE(dialog.CommonPage()->Box(app::kIdUsePartitionTables)->isChecked());
  EXPECT_TRUE(dialog.FATPage()->Box(app::kIdFATOption3)->isChecked());
  EXPECT_TRUE(dialog.NTFSPage()->Box(app::kIdMFTFilesOnly)->isChecked());
  EXPECT_TRUE(dialog.RAWPage()->Box(app::kIdRecoverRawFiles)->isChecked());
  EXPECT_TRUE(dialog.RAWPage()->Box(app::kIdRawFilesOnly)->isEnabled());
  EXPECT_TRUE(dialog.RAWPage()->TypeTree()->isEnabled());
  EXPECT_EQ(dialog.RAWPage()->SizeEdit()->text(), QStringLiteral("50000000"));
  // The checked ids are the 64 items alone. Container ids are added on OK and don't appear in the
  // tree.
  EXPECT_EQ(dialog.RAWPage()->TypeTree()->CheckedRawTypeIds(), kTreeOrder);
  EXPECT_TRUE(Fields(*GetAdvanceSettings()) == Fields(before)) << "Default alone writes nothing";

  ClickButton(dialog.CancelButton());
  EXPECT_TRUE(Fields(*GetAdvanceSettings()) == Fields(before));
  EXPECT_EQ(GetAdvanceSettings()->vecRawTypeIds, (std::vector<int>{33, 21, 44}));
}

TEST_F(SettingsTest, DefaultThenOkWritesTheDefaultsAndEveryTreeType) {
  GetAdvanceSettings()->vecRawTypeIds = {33};
  GetAdvanceSettings()->bUseSecondFATCopy = 0;
  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  ClickButton(dialog.DefaultButton());
  ClickButton(dialog.OkButton());

  // The added ids are written out by hand below instead of taken from AppendContainerTypeIds, so a
  // change in that function shows up here, while EveryOptionLandsInItsOwnFieldOnOk would simply
  // follow it.
  CAdvanceSettings expected;
  expected.bMFTFilesOnly = 1;  // Default ticks it, unlike the record's first value
  expected.vecRawTypeIds = kTreeOrder;
  // Tree order brings 44 for MAX, 46 for AI, 44 for QPW and SHW, nine Documents and ADP.
  for (int id : {44, 46, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44}) expected.vecRawTypeIds.push_back(id);
  EXPECT_TRUE(Fields(*GetAdvanceSettings()) == Fields(expected));
}

TEST_F(SettingsTest, ContainerIdsFollowTheTickedOnes) {
  std::vector<int> ids = {21, 67, 5, 44, 9, 3};
  app::AppendContainerTypeIds(ids);
  // The new ids go to the end in the order of the ids that bring them: 21 gives 44, 67 gives 44, 5
  // gives 46, 44 and 9 give nothing, 3 gives 44. Repeats are kept, even though 44 was already in
  // the list.
  EXPECT_EQ(ids, (std::vector<int>{21, 67, 5, 44, 9, 3, 44, 44, 46, 44})) << "44 itself brings nothing";
  std::vector<int> none;
  app::AppendContainerTypeIds(none);
  EXPECT_TRUE(none.empty());

  // Ticking only the Word item: the ids stored depend on the file category and on RAW only.
  struct Case {
    int category;  // 0: all files
    bool rawOnly;
    int tickedId;
    std::vector<int> stored;
  };
  // Container ids are added when the category is all files or when RAW only is ticked. Under
  // Documents with RAW only off, 21 stays alone; ticking RAW only turns it into {21, 44}. In the
  // same way 5 brings 46 for all files but not under Graphics. 68 has no container to bring.
  const Case cases[] = {
      {0, false, 21, {21, 44}},
      {0, true, 21, {21, 44}},
      {CFileTypeExtensionSet::kDocuments, false, 21, {21}},
      {CFileTypeExtensionSet::kDocuments, true, 21, {21, 44}},
      {0, false, 5, {5, 46}},
      {CFileTypeExtensionSet::kGraphics, false, 5, {5}},
      {0, false, 68, {68}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "category " << c.category << " rawOnly " << c.rawOnly << " id " << c.tickedId);
    // The second argument is true only together with category 0, the same pair that SetUp uses.
    CFileTypeExtensionSet::GetInstance()->SelectCategory(c.category, c.category == 0);
    *GetAdvanceSettings() = CAdvanceSettings();
    CAdvanceSettingMasterDlg dialog(true);
    dialog.show();
    dialog.Tabs()->setCurrentIndex(kRAW);
    CRawFileTypeTreeCtrl* tree = dialog.RAWPage()->TypeTree();
    // One press clears a group only if it is fully ticked, as it is with a fresh record; a partly
    // ticked group would be filled instead. The assertion below stops the test if that start no
    // longer holds.
    for (int g = 0; g < tree->topLevelItemCount(); ++g) ClickCheckBox(tree, tree->Group(g));  // all ticked: untick
    ASSERT_TRUE(tree->CheckedRawTypeIds().empty());
    QTreeWidgetItem* item = tree->TypeItem(c.tickedId);
    // The types of a closed group take up no room in the viewport, so the group is opened before
    // the item's box is pressed.
    item->parent()->setExpanded(true);
    ClickCheckBox(tree, item);
    if (c.rawOnly) ClickBox(dialog, kRAW, app::kIdRawFilesOnly);
    ClickButton(dialog.OkButton());
    EXPECT_EQ(GetAdvanceSettings()->vecRawTypeIds, c.stored);
  }
}

TEST_F(SettingsTest, FromTheScanPagesRawOnlyAndTheTreeAreClosed) {
  GetAdvanceSettings()->bRawFilesOnly = 1;
  GetAdvanceSettings()->vecRawTypeIds = {21};
  // With both arguments false, RAW only and the type tree are closed from the start, while the
  // recovery box and the size field stay usable.
  CAdvanceSettingMasterDlg dialog(false, false);
  dialog.show();
  dialog.Tabs()->setCurrentIndex(kRAW);
  app::CAdvanceSettingRAWPage* raw = dialog.RAWPage();
  QCheckBox* rawOnly = raw->Box(app::kIdRawFilesOnly);
  EXPECT_TRUE(rawOnly->isChecked()) << "shows the value it may not change";
  EXPECT_FALSE(rawOnly->isEnabled());
  EXPECT_FALSE(raw->TypeTree()->isEnabled());
  EXPECT_TRUE(raw->Box(app::kIdRecoverRawFiles)->isEnabled());
  EXPECT_TRUE(raw->SizeEdit()->isEnabled());

  // "Recover RAW files:" still works; RAW only stays closed and off from then on.
  ClickBox(dialog, kRAW, app::kIdRecoverRawFiles);
  EXPECT_FALSE(raw->SizeEdit()->isEnabled());
  // Ticking the box again reopens the size field but not RAW only, and the tick that RAW only lost
  // on the first press doesn't come back.
  ClickBox(dialog, kRAW, app::kIdRecoverRawFiles);
  EXPECT_TRUE(raw->SizeEdit()->isEnabled());
  EXPECT_FALSE(rawOnly->isEnabled());
  EXPECT_FALSE(rawOnly->isChecked());
  EXPECT_FALSE(raw->TypeTree()->isEnabled());

  // Default leaves the chosen types alone and the tree closed.
  ClickButton(dialog.DefaultButton());
  // In a dialog opened with true, Default ticks the whole tree. Here the user can't reach the
  // tree, so the list from the record must survive.
  EXPECT_EQ(raw->TypeTree()->CheckedRawTypeIds(), (std::vector<int>{21}));
  EXPECT_FALSE(raw->TypeTree()->isEnabled());
  EXPECT_FALSE(rawOnly->isEnabled());
  // OK reads the closed tree as well: the ticked 21 is stored again, and 44 follows it because the
  // category is all files. RAW only goes from 1 to 0 through the two presses above.
  ClickButton(dialog.OkButton());
  EXPECT_EQ(GetAdvanceSettings()->bRawFilesOnly, 0);
  EXPECT_EQ(GetAdvanceSettings()->vecRawTypeIds, (std::vector<int>{21, 44}));
}

// Goes through the function that opens the dialog and waits for it, once for each value of its
// flag, and checks which RAW controls are open.
TEST_F(SettingsTest, ShowAdvanceSettingsOpensModallyForEitherKindOfPage) {
  for (bool fromScanPages : {false, true}) {
    SCOPED_TRACE(fromScanPages);
    bool seen = false;
    // Must be queued before the call below, which doesn't return until the dialog closes. The
    // timer fires inside the dialog's own event loop, and the locals it captures by reference are
    // still alive then.
    QTimer::singleShot(0, [&] {
      // The cast gives null if no modal window is up or if it is of another type. In that case
      // seen stays false.
      auto* dialog = dynamic_cast<CAdvanceSettingMasterDlg*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      seen = true;
      EXPECT_EQ(dialog->RAWPage()->Box(app::kIdRawFilesOnly)->isEnabled(), !fromScanPages);
      EXPECT_EQ(dialog->RAWPage()->TypeTree()->isEnabled(), !fromScanPages);
      dialog->RAWPage()->Box(app::kIdRecoverRawFiles)->setChecked(false);
      dialog->accept();
    });
    EXPECT_TRUE(app::ShowAdvanceSettings(nullptr, fromScanPages));
    EXPECT_TRUE(seen);
    EXPECT_EQ(GetAdvanceSettings()->bRecoverRawFiles, 0);
    // Puts back the 1 for the second round. Otherwise the check above would pass on the 0 left by
    // the first round, whether or not the dialog wrote anything.
    GetAdvanceSettings()->bRecoverRawFiles = 1;
  }
}

// The link works one way: unticking recovery clears RAW only and closes the controls, while
// ticking it again opens them and leaves RAW only off. OK therefore stores 0 where the record held
// 1.
TEST_F(SettingsTest, UntickingRecoverRawClearsRawOnlyAndClosesItsControls) {
  GetAdvanceSettings()->bRawFilesOnly = 1;
  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  app::CAdvanceSettingRAWPage* raw = dialog.RAWPage();
  ClickBox(dialog, kRAW, app::kIdRecoverRawFiles);
  EXPECT_FALSE(raw->Box(app::kIdRawFilesOnly)->isChecked());
  EXPECT_FALSE(raw->Box(app::kIdRawFilesOnly)->isEnabled());
  EXPECT_FALSE(raw->SizeEdit()->isEnabled());
  EXPECT_FALSE(raw->TypeTree()->isEnabled());
  ClickBox(dialog, kRAW, app::kIdRecoverRawFiles);
  EXPECT_TRUE(raw->Box(app::kIdRawFilesOnly)->isEnabled());
  EXPECT_FALSE(raw->Box(app::kIdRawFilesOnly)->isChecked());
  EXPECT_TRUE(raw->SizeEdit()->isEnabled());
  EXPECT_TRUE(raw->TypeTree()->isEnabled());
  ClickButton(dialog.OkButton());
  EXPECT_EQ(GetAdvanceSettings()->bRecoverRawFiles, 1);
  EXPECT_EQ(GetAdvanceSettings()->bRawFilesOnly, 0);
}

TEST_F(SettingsTest, SizeFieldKeepsZeroToTheLargest32BitNumber) {
  struct Case {
    const char* entered;
    const char* shown;
    int64_t kept;
  };
  // Leading blanks and a sign are accepted, digits are read up to the first other character, and
  // the result is held between 0 and 2147483647. So "123abc" gives 123, text without leading
  // digits gives 0, and 99999999999 gives the upper limit instead of wrapping round.
  const Case cases[] = {
      {"-5000", "0", 0},         {"-", "0", 0},           {"abc", "0", 0},        {"", "0", 0},
      {"123abc", "123", 123},    {"  42", "42", 42},      {"+7", "7", 7},         {"0050", "50", 50},
      {"2147483647", "2147483647", 2147483647},           {"99999999999", "2147483647", 2147483647},
      {"-99999999999", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    EXPECT_EQ(app::ParseMaximalFileSize(QString::fromLatin1(c.entered)), c.kept);
  }

  *GetAdvanceSettings() = CAdvanceSettings();
  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  dialog.Tabs()->setCurrentIndex(kRAW);
  QLineEdit* edit = dialog.RAWPage()->SizeEdit();
  EnterSize(edit, QStringLiteral("-123"));
  EXPECT_EQ(edit->text(), QStringLiteral("0")) << "a negative size turns into 0 at once";
  EXPECT_EQ(dialog.RAWPage()->MaxFileSize(), 0);
  // Typed key by key, each keystroke is read at once.
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("-"));
  EXPECT_EQ(edit->text(), QStringLiteral("0"));
  edit->selectAll();
  // The selected 0 is replaced by 6, then 4 makes it 64. The k is typed too, but the field is read
  // again after it and falls back to 64.
  QTest::keyClicks(edit, QStringLiteral("64k"));
  EXPECT_EQ(edit->text(), QStringLiteral("64"));
  ClickButton(dialog.OkButton());
  EXPECT_EQ(GetAdvanceSettings()->i64MaxRawFileSize, 64);
}

TEST_F(SettingsTest, F1AsksForTheOptionsHelpTopic) {
  std::vector<int> topics;
  // The handler refers to the local topics, so the previous one must be back in place before this
  // test ends.
  ui::HelpRequestHandler previous = ui::SetHelpRequestHandler([&](int topic) { topics.push_back(topic); });
  CAdvanceSettingMasterDlg dialog(true);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_F1);
  ui::SetHelpRequestHandler(previous);
  // Comparing the whole list also checks that one key press asks for help exactly once.
  EXPECT_EQ(topics, (std::vector<int>{app::kOptionsHelpTopic}));
}

// ---- the type tree

TEST(RawTypeTreeTest, SixGroupsHoldTheTypesWithTheirExtensions) {
  // This test doesn't use the fixture, so it sets the language itself; the group and type names
  // below are English.
  ui::SetLanguage(ui::kEnglish);
  CRawFileTypeTreeCtrl tree;
  tree.FillGroups();
  ASSERT_EQ(tree.topLevelItemCount(), 6);
  const char* names[] = {"Graphics", "Documents", "Archives", "Multimedia", "Email", "Databases and Financials"};
  // The counts add up to 64: the ids run from 1 to 68, and the four looked up further down have no
  // item.
  const int counts[] = {24, 15, 9, 11, 2, 3};
  std::vector<int> ids;
  for (int g = 0; g < 6; ++g) {
    EXPECT_EQ(tree.Group(g)->text(0), QString::fromLatin1(names[g]));
    EXPECT_EQ(tree.Group(g)->childCount(), counts[g]);
    // A group reports 0, so 0 can't serve as the id of a type.
    EXPECT_EQ(CRawFileTypeTreeCtrl::RawTypeId(tree.Group(g)), 0);
    EXPECT_EQ(tree.Group(g)->checkState(0), Qt::Unchecked);
    for (int t = 0; t < tree.Group(g)->childCount(); ++t) ids.push_back(CRawFileTypeTreeCtrl::RawTypeId(tree.Group(g)->child(t)));
  }
  EXPECT_EQ(ids, kTreeOrder);
  for (int missing : {20, 26, 44, 55}) EXPECT_EQ(tree.TypeItem(missing), nullptr);

  // Texts must match to the letter, spacing included. A type with two extensions shows them joined
  // in one pair of brackets, as in (.jpg.jpeg).
  const std::pair<int, const char*> texts[] = {
      {9, "Bitmap file(.bmp)"},         {11, "COREL Darw file(.cdr)"},          {68, "Zip compression file(.zip)"},
      {33, "JPEG Graphics file(.jpg.jpeg)"}, {31, "HTML Documents file(.htm.html)"}, {1, "3DS file (.3ds)"},
      {27, "Freehand 10 file(.fh11)"},  {21, "Microsoft Word Document(.doc)"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(tree.TypeItem(id)->text(0), QString::fromLatin1(text)) << id;
}

TEST(RawTypeTreeTest, GroupBoxesFollowTheirTypesAndTickThemAll) {
  CRawFileTypeTreeCtrl tree;
  tree.FillGroups();
  tree.resize(400, 600);
  // The tree has to be shown at a fixed size, because the presses below need real item positions.
  tree.show();
  QTreeWidgetItem* email = tree.Group(4);
  QTreeWidgetItem* documents = tree.Group(1);
  email->setExpanded(true);
  documents->setExpanded(true);
  // Does what the fixture's ClickCheckBox does, which a plain TEST can't call because it is
  // protected.
  auto click = [&](QTreeWidgetItem* item) {
    tree.scrollToItem(item);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(item).center());
  };

  // Email holds just the two types 19 and 52, so four presses take its box through unticked,
  // partly ticked, ticked and back again.
  click(tree.TypeItem(19));
  EXPECT_EQ(email->checkState(0), Qt::PartiallyChecked);
  click(tree.TypeItem(52));
  EXPECT_EQ(email->checkState(0), Qt::Checked);
  click(tree.TypeItem(52));
  EXPECT_EQ(email->checkState(0), Qt::PartiallyChecked) << "one of two unticked";
  click(tree.TypeItem(19));
  EXPECT_EQ(email->checkState(0), Qt::Unchecked) << "the last ticked one unticked";

  // A partly ticked group ticks all its types; a ticked one unticks them all.
  click(tree.TypeItem(21));
  ASSERT_EQ(documents->checkState(0), Qt::PartiallyChecked);
  click(documents);
  EXPECT_EQ(documents->checkState(0), Qt::Checked);
  EXPECT_EQ(tree.CheckedRawTypeIds(), (std::vector<int>{21, 30, 31, 39, 43, 45, 46, 48, 49, 56, 61, 62, 64, 65, 67}));
  click(documents);
  EXPECT_EQ(documents->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(tree.CheckedRawTypeIds().empty());

  // A press on the text only selects.
  QTreeWidgetItem* dbx = tree.TypeItem(19);
  QRect row = tree.visualItemRect(dbx);
  // Ten pixels in from the right end of the row lies well away from the box at its left, so the
  // press may change the selection but not the tick.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 10, row.center().y()));
  EXPECT_TRUE(dbx->isSelected());
  EXPECT_EQ(dbx->checkState(0), Qt::Unchecked);

  // Ticking ids without an item changes nothing; a known id ticks its item and its group follows.
  tree.CheckRawType(44);
  // 0 is what RawTypeId gives for a group, so this also checks that no group gets ticked by
  // mistake.
  tree.CheckRawType(0);
  tree.CheckRawType(1000);
  EXPECT_TRUE(tree.CheckedRawTypeIds().empty());
  // 3 is one of the three types in the last group, so the group box must turn partly ticked even
  // though the tick comes from code and not from a press.
  tree.CheckRawType(3);
  EXPECT_EQ(tree.Group(5)->checkState(0), Qt::PartiallyChecked);
  tree.CheckAllRawTypes();
  EXPECT_EQ(tree.CheckedRawTypeIds(), kTreeOrder);
}

// ---- screenshots of the four pages in both languages

TEST_F(SettingsTest, ScreenshotsOfEveryPage) {
  // Indexed by tab number, so the names must stay in the order of the Tab values.
  const char* names[] = {"options_fat", "options_ntfs", "options_common", "options_raw"};
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    // Set before the dialogs are built, so that their texts come up in this language.
    ui::SetLanguage(language);
    {
      CAdvanceSettingMasterDlg dialog(true);
      dialog.show();
      // Opens the Documents group so that the RAW picture shows types as well as group names.
      dialog.RAWPage()->TypeTree()->Group(1)->setExpanded(true);
      for (int tab = kFAT; tab <= kRAW; ++tab) {
        dialog.Tabs()->setCurrentIndex(tab);
        // Lets waiting layout and paint events run, so the picture shows the page just brought to
        // the front.
        QApplication::processEvents();
        EXPECT_TRUE(testsupport::SaveScreenshot(&dialog, QString::fromLatin1(names[tab])));
      }
    }
    CAdvanceSettingMasterDlg fromScan(false, false);
    fromScan.show();
    fromScan.Tabs()->setCurrentIndex(kRAW);
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(&fromScan, QStringLiteral("options_raw_from_scan")));
  }
  // TearDown doesn't touch the language, so without this line later tests would start in German.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
