// The search-files dialog and its criteria on a tree the FAT builder made from an image
// that mkfs.fat and mtools wrote; small made-up trees only where no tool makes the case
// (encrypted files, a tree thousands of levels deep).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "support/memory_device.h"
#include "fat_tree_fixture.h"
#include "support/simple_file_properties.h"
#include "support/ui_services.h"
#include "ui/base/file_types.h"
#include "ui/base/help_request.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/dialogs/search_criteria.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/search_file_dlg.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"

namespace {

using testsupport::SimpleFileProperties;
using ui::CFindFileDlg;
using ui::CSearchFileDlg;
using Names = std::set<std::string>;

// ---- trees ----

// The shared FAT16 volume, hung below a plain "Root" folder as the file-selection page shows it.
class FatTree : public uitest::FatTree {
 public:
  // Sizes and times are picked for the bounds tested below: 2048 and 12288 bytes are exactly 2 KB
  // and 12 KB, while 12000 falls just short of 12 KB. FAT keeps the modification time in steps of
  // two seconds, so the seconds are even and come back from the image unchanged. Endings in both
  // capitals and small letters serve the tests on case.
  FatTree()
      : uitest::FatTree({{"::/Docs/Report.TXT", 3000, "2019-05-01 10:00:00"},
                         {"::/Docs/Budget.xls", 12000, "2021-03-04 05:06:08"},
                         {"::/Docs/archive.tar.gz", 700, "2020-07-08 09:10:12"},
                         {"::/Docs/Empty.txt", 0, "2018-01-01 00:00:00"},
                         {"::/Docs/Old/Letter.doc", 2500, "2017-02-02 02:02:02"},
                         {"::/Photos/Beach.jpg", 40000, "2022-06-01 12:00:00"},
                         {"::/Photos/Sunset.JPG", 12288, "2022-06-02 18:30:00"},
                         {"::/Trash/Gone.bin", 5000, "2022-01-01 00:00:00"},
                         {"::/Kept.bin", 2048, "2020-01-01 00:00:00"}},
                        std::make_unique<SimpleFileProperties>(SimpleFileProperties::Folder("Root"))) {}
};

// Expands to two statements because the variable has to live on in the caller's scope, so it can't
// stand as the body of an if without braces. ASSERT_TRUE returns from the enclosing function on
// failure, so the macro fits only where a plain return is allowed, as in a test body.
#define FAT_TREE_OR_FAIL(var) \
  FatTree var;                \
  ASSERT_TRUE(var.ok()) << "mkfs.fat, mtools or the FAT builder failed"

// A made-up tree whose children keep the order of the calls.
class SyntheticTree {
 public:
  // The root goes into the same list as the other nodes, so the destructor frees it with them.
  SyntheticTree() : root_(NewFileSystemNode()) {
    root_->SetProperties(&Keep(SimpleFileProperties::Folder("Root")));
    nodes_.push_back(root_);
  }
  // Frees the nodes from the flat list, so this loop needs no walk down the tree. The properties
  // are still alive meanwhile, since members are destroyed only after this body has run.
  ~SyntheticTree() {
    for (CFileNode* n : nodes_) delete n;
  }
  CFileSystemNode* Root() const { return root_; }
  CFileNode* Folder(CFileNode* parent, const std::string& name) {
    return Add(parent, NewFileNode(), Keep(SimpleFileProperties::Folder(name)));
  }
  // The attributes default to none; the test on encrypted files passes a flag here.
  CFileNode* File(CFileNode* parent, const std::string& name, uint64_t size, WORD attributes = 0) {
    return Add(parent, NewFileNode(), Keep(SimpleFileProperties(name, size, attributes)));
  }
  SimpleFileProperties& Props(CFileNode* node) { return *static_cast<SimpleFileProperties*>(node->GetProperties()); }

 private:
  // Stores the properties for the life of the tree and returns the stored copy, whose address the
  // node then keeps.
  SimpleFileProperties& Keep(SimpleFileProperties p) { return props_.emplace_back(std::move(p)); }
  // Appends the node as the last child. With children A and B and a new C, the chain is A, B; both
  // are taken out, C goes in, then B before it and A before that, which gives A, B, C. The cost
  // grows with the number of siblings, so this suits small folders or long chains, not folders
  // with thousands of entries.
  CFileNode* Add(CFileNode* parent, CFileNode* node, SimpleFileProperties& p) {
    node->SetProperties(&p);
    nodes_.push_back(node);
    // The engine prepends; move the older children back in front.
    std::vector<CFileNode*> chain;
    // The children are collected before the first one is removed, so the walk doesn't lean on
    // sibling links that are being changed.
    for (CFileNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) chain.push_back(c);
    for (CFileNode* c : chain) parent->RemoveChild(c);
    parent->AddChild(node);
    // Backwards, because each call puts its node in front of those already there.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) parent->AddChild(*it);
    return node;
  }

  CFileSystemNode* root_;
  // A deque, since nodes hold pointers to its elements: adding at the end of a deque leaves the
  // existing elements where they are, while a growing vector would move them and leave the
  // pointers dangling.
  std::deque<SimpleFileProperties> props_;
  std::vector<CFileNode*> nodes_;
};

// ---- helpers ----

std::string NameOf(CFileNode* node) { return node->GetProperties()->GetName(); }

// A set drops both order and repeats, so two hits of the same name look like one here. Tests that
// care about the number check nCount as well.
Names NamesOf(const ui::SearchResultList& results) {
  Names names;
  for (CFileNode* n : results.files) names.insert(NameOf(n));
  return names;
}

BYTE CheckOf(CFileNode* node) { return node->GetProperties()->GetCheckState(); }

// Ticks a header box as a click does: the box changes and its panel opens.
void TickHeader(CSearchFileDlg& dlg, int position) {
  // Each click toggles, so a second call on the same header unticks it and closes the panel again;
  // some tests below use that. The click lands near the left edge at half height, not in the
  // middle of the box, because a check box need not react to clicks beyond its text.
  QTest::mouseClick(dlg.Header(position)->Box(), Qt::LeftButton, {},
                    QPoint(8, dlg.Header(position)->Box()->height() / 2));
}

// The entry of the type list whose extensions hold `extension` (".jpg").
int TypeEntryWith(CSearchFileDlg& dlg, const std::string& extension) {
  const auto& keys = dlg.TypePanel()->Model()->Keys();
  const auto& types = ui::CRegisteredFileTypeMap::GetInstance().Types();
  // Entries 0 and 1 stand for files in general and have no extension list to look through.
  for (size_t i = 2; i < keys.size(); ++i) {
    // The added semicolons make the match one of whole extensions: in ";.jpeg;.jpg;" the text
    // ";.jpg;" is found, but ";.jpe;" isn't, although ".jpeg" begins with it.
    const std::string list = ";" + types.at(keys[i]) + ";";
    if (list.find(";" + extension + ";") != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The fields are taken as they stand, with no shift for a time zone, so the expected values are
// the same on any machine.
FILETIME At(int y, int mo, int d, int h, int mi, int s) { return ui::WallClockFileTime(QDate(y, mo, d), QTime(h, mi, s)); }

// A failed ASSERT inside the body leaves just that call of the body, so the loop goes on and the
// language is still set back.
void ForEachLanguage(const std::function<void()>& body) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    body();
  }
  // The language is shared by the whole test program, and other tests compare English message
  // texts.
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace

// ---- criteria ----

TEST(SearchCriteria, TextsAreCutBetweenCharactersAndExtensionsWhole) {
  // Eight bytes hold seven bytes of text and the closing zero.
  char field[8];
  ui::CopyUtf8Field(field, "abcdef\xC3\xA4x");  // "ä" would end at byte 8: left out whole
  EXPECT_STREQ(field, "abcdef");
  ui::CopyUtf8Field(field, "ab\xE2\x82\xAC\xE2\x82\xAC");  // 8 bytes: the second euro sign goes
  EXPECT_STREQ(field, "ab\xE2\x82\xAC");
  // Seven bytes would reach into the second extension (".jpg;.j"), so the list is cut back to the
  // last one that fits whole.
  ui::CopyExtensionList(field, sizeof field, ".jpg;.jpeg");
  EXPECT_STREQ(field, ".jpg");
  // One extension of nine bytes doesn't fit at all. The result is empty, not a shortened extension
  // that would stand for other files.
  ui::CopyExtensionList(field, sizeof field, ".abcdefgh");
  EXPECT_STREQ(field, "");

  // A name of 256 three-byte characters keeps as many as the record's field holds, whole.
  FileSearchCriteria c = ui::EmptySearchCriteria();
  // The name takes 768 bytes in UTF-8. 86 characters fill 258 bytes, and an 87th would end at byte
  // 261, past the end of the field.
  ui::FillBasicCriteria(c, QString(256, QChar(0x20AC)), false, nullptr);
  EXPECT_EQ(std::strlen(c.szName), 258u);
  EXPECT_EQ(QString::fromUtf8(c.szName), QString(86, QChar(0x20AC)));
  // An empty name becomes the mask for everything, which is why a dialog with an empty name box
  // lists all files.
  ui::FillBasicCriteria(c, QString(), false, nullptr);
  EXPECT_STREQ(c.szName, "*");

  // The second argument tells whether an empty name is allowed. It doesn't excuse a forbidden
  // character: the names in the loop fail although it is true. The wildcards are missing from that
  // loop because they are valid in a mask.
  EXPECT_TRUE(ui::IsValidSearchName("*.txt", false));
  EXPECT_TRUE(ui::IsValidSearchName("", true));
  EXPECT_FALSE(ui::IsValidSearchName("", false));
  for (const char* bad : {"a\\b", "a/b", "c:", "\"x\"", "<", ">", "a|b"}) EXPECT_FALSE(ui::IsValidSearchName(bad, true)) << bad;
}

TEST(SearchCriteria, MonthsAndDaysEndNowAndTheirFirstMomentCounts) {
  // A fixed moment at the end of March shows how a month is counted: as 30 days, which leads to 1
  // March at the same time of day, not to the end of February.
  const FILETIME now = At(2024, 3, 31, 12, 0, 0);
  FileSearchCriteria c = ui::EmptySearchCriteria();
  c.dwFlags = FileSearchCriteria::kDateCriterion;
  // The second argument is the position in the list of times: 0 is modified, 1 created, 2
  // accessed. The last two arguments are the pickers' moments, which this option doesn't use.
  ui::FillDateCriteria(c, 0, ui::DateRangeOption::kMonths, 1, now, {}, {});
  EXPECT_EQ(c.date.dwTimeKind, FileSearchCriteria::DateCriterion::kModified);
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftTo), platform::FileTimeToU64(now));
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftFrom), platform::FileTimeToU64(At(2024, 3, 1, 12, 0, 0)));

  SimpleFileProperties file("a.txt", 1);
  CFileSearchCondition months(c);
  file.modified = c.date.ftFrom;
  EXPECT_TRUE(months.Test(&file)) << "the first moment of the range";
  // One unit earlier, a tenth of a microsecond, is already outside. The sum is done on the joined
  // 64-bit value because a FILETIME is split into two halves.
  file.modified = platform::U64ToFileTime(platform::FileTimeToU64(c.date.ftFrom) - 1);
  EXPECT_FALSE(months.Test(&file));
  file.modified = now;
  EXPECT_TRUE(months.Test(&file)) << "the moment of the search";

  // 31 days back from 31 March is 29 February, as 2024 is a leap year.
  ui::FillDateCriteria(c, 2, ui::DateRangeOption::kDays, 31, now, {}, {});
  EXPECT_EQ(c.date.dwTimeKind, FileSearchCriteria::DateCriterion::kAccessed);
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftFrom), platform::FileTimeToU64(At(2024, 2, 29, 12, 0, 0)));

  // The pickers' moments are taken as entered, ends exchanged by the condition.
  ui::FillDateCriteria(c, 1, ui::DateRangeOption::kRange, 0, now, At(2020, 1, 2, 0, 0, 0), At(2019, 1, 1, 0, 0, 0));
  EXPECT_EQ(c.date.dwTimeKind, FileSearchCriteria::DateCriterion::kCreated);
  CFileSearchCondition range(c);
  file.created = At(2019, 6, 1, 0, 0, 0);
  EXPECT_TRUE(range.Test(&file));
  // The creation time itself stays inside the range; just its valid bit is taken away.
  file.validMask &= ~kValidCreationTime;
  EXPECT_FALSE(range.Test(&file)) << "a time not marked valid is never a hit";
}

TEST(SearchCriteria, SizesCountInKilobytesAndTypeKindsFollowTheEntry) {
  FileSearchCriteria c = ui::EmptySearchCriteria();
  ui::FillSizeCriteria(c, 0, 3);
  EXPECT_EQ(c.size.dwSizeKind, FileSearchCriteria::SizeCriterion::kAtMost);
  EXPECT_EQ(c.size.u64SizeLimit, 3072u);
  // The largest number the size field accepts. Times 1024 it is far beyond 32 bits, so the product
  // has to be formed in 64 bits.
  ui::FillSizeCriteria(c, 1, 1'000'000'000);
  EXPECT_EQ(c.size.dwSizeKind, FileSearchCriteria::SizeCriterion::kAtLeast);
  EXPECT_EQ(c.size.u64SizeLimit, 1'024'000'000'000ull);

  // The kind goes with the position in the list but isn't a formula of it: entry 0 gives 1, entry
  // 1 gives 2, entry 2 gives 4, and entry 7 gives 2 again.
  ui::FillTypeCriteria(c, 0, ".00(All Files)", "*");
  EXPECT_EQ(c.dwTypeKind, 1u);
  EXPECT_STREQ(c.szTypeText, "*");
  ui::FillTypeCriteria(c, 1, ".01File", "*");
  EXPECT_EQ(c.dwTypeKind, 2u);
  EXPECT_STREQ(c.szTypeText, "*");
  ui::FillTypeCriteria(c, 2, "Archive", ".zip");
  EXPECT_EQ(c.dwTypeKind, 4u);
  ui::FillTypeCriteria(c, 7, "JPEG image", ".jpg;.jpeg;.jpe");
  EXPECT_EQ(c.dwTypeKind, 2u);
  EXPECT_STREQ(c.szTypeText, "JPEG image");
  EXPECT_STREQ(c.szExtensions, ".jpg;.jpeg;.jpe");
}

TEST(SearchCriteria, LocationTextsLeaveOutRootAndJoinWithBackslashes) {
  SyntheticTree t;
  CFileNode* volume = t.Folder(t.Root(), "NO NAME");
  CFileNode* docs = t.Folder(volume, "Docs");
  CFileNode* old = t.Folder(docs, "Old");
  EXPECT_EQ(ui::SearchLocationText(old), QStringLiteral("NO NAME\\Docs\\Old"));
  // A folder right below the root is shown by its name alone, with no backslash in front.
  EXPECT_EQ(ui::SearchLocationText(volume), QStringLiteral("NO NAME"));
}

TEST(SearchTree, WalksTreesThousandsOfLevelsDeepWithoutRecursion) {
  SyntheticTree t;
  CFileNode* folder = t.Root();
  // Deep enough that one stack frame per level would overflow a usual stack.
  constexpr int kDepth = 200'000;
  for (int level = 0; level < kDepth; ++level) {
    // Levels 0, 50000, 100000 and 150000 get a file; the loop ends before level 200000. The file
    // below the last folder makes five. Folders have one or two children, so building the tree
    // stays linear.
    if (level % 50'000 == 0) t.File(folder, "hit" + std::to_string(level) + ".txt", 1);
    folder = t.Folder(folder, "d");
  }
  t.File(folder, "deepest.txt", 1);
  CFileSearchCondition condition(ui::EmptySearchCriteria());
  ui::SearchResultList results;
  // The criteria are empty, so all five files match, while the 200,000 folders passed on the way
  // don't count as hits. The last argument asks for the hits to be ticked, which the check on the
  // deepest file confirms.
  ui::SearchTree(t.Root(), t.Root(), condition, results, true);
  EXPECT_EQ(NamesOf(results), (Names{"hit0.txt", "hit50000.txt", "hit100000.txt", "hit150000.txt", "deepest.txt"}));
  EXPECT_EQ(results.nCount, 5);
  EXPECT_EQ(CheckOf(results.files.back()), kCheckChecked);
}

// ---- the search dialog ----

TEST(SearchFileDialog, ListsEveryFileOfARealVolumeByEachCriterion) {
  FAT_TREE_OR_FAIL(fat);
  struct Case {
    const char* what;
    QString name;
    std::function<void(CSearchFileDlg&)> setUp;
    Names hits;
  };
  // With both ends at 10:00:00 on 1 May 2019 the range is a single moment, and Report.TXT, changed
  // at exactly that time, still has to be found.
  auto dateRange = [](QDate fromDate, QTime fromTime, QDate toDate, QTime toTime) {
    // The values are captured by copy because the returned function runs long after this call has
    // ended; references to the parameters would dangle.
    return [=](CSearchFileDlg& d) {
      TickHeader(d, CSearchFileDlg::kCheckDate);
      d.DatePanel()->RangeOption()->setChecked(true);
      d.DatePanel()->FromDate()->setDate(fromDate);
      d.DatePanel()->FromTime()->setTime(fromTime);
      d.DatePanel()->ToDate()->setDate(toDate);
      d.DatePanel()->ToTime()->setTime(toTime);
    };
  };
  // Bound 0 means at most and 1 at least. size(0, 2) is a limit of 2048 bytes, which Kept.bin
  // meets exactly. size(1, 12) is 12288 bytes, which Sunset.JPG meets exactly, while Budget.xls
  // with 12000 stays out.
  auto size = [](int bound, int kilobytes) {
    return [=](CSearchFileDlg& d) {
      TickHeader(d, CSearchFileDlg::kCheckSize);
      d.SizePanel()->BoundList()->setCurrentIndex(bound);
      d.SizePanel()->Kilobytes()->setValue(kilobytes);
    };
  };
  auto nothing = [](CSearchFileDlg&) {};
  // Files at all depths, but none of the folders.
  const Names every{"Report.TXT", "Budget.xls", "archive.tar.gz", "Empty.txt", "Letter.doc",
                    "Beach.jpg",  "Sunset.JPG", "Kept.bin",       "Gone.bin"};
  const std::vector<Case> cases = {
      {"empty name", "", nothing, every},
      {"mask without regard to case", "*.txt", nothing, {"Report.TXT", "Empty.txt"}},
      {"case sensitive", "*.txt",
       [](CSearchFileDlg& d) {
         TickHeader(d, CSearchFileDlg::kCheckOther);
         d.OtherPanel()->CaseSensitiveBox()->setChecked(true);
       },
       {"Empty.txt"}},
      {"a name without wildcards is the whole name", "report.txt", nothing, {"Report.TXT"}},
      {"... and only the whole name", "report", nothing, {}},
      {"a trailing ? without a dot is any run", "Rep?", nothing, {"Report.TXT"}},
      {"type, extensions in capitals too", "",
       [](CSearchFileDlg& d) {
         TickHeader(d, CSearchFileDlg::kCheckType);
         d.TypePanel()->TypeList()->setCurrentIndex(TypeEntryWith(d, ".jpg"));
       },
       {"Beach.jpg", "Sunset.JPG"}},
      {"type (All Files)", "*.bin",
       [](CSearchFileDlg& d) {
         TickHeader(d, CSearchFileDlg::kCheckType);
         // This entry sets no limit of its own, so the mask alone picks the two files.
         d.TypePanel()->TypeList()->setCurrentIndex(0);
       },
       {"Kept.bin", "Gone.bin"}},
      {"modified in a range", "",
       dateRange(QDate(2019, 1, 1), QTime(0, 0), QDate(2020, 12, 31), QTime(23, 59, 59)),
       {"Report.TXT", "archive.tar.gz", "Kept.bin"}},
      {"a range entered backwards", "",
       dateRange(QDate(2020, 12, 31), QTime(23, 59, 59), QDate(2019, 1, 1), QTime(0, 0)),
       {"Report.TXT", "archive.tar.gz", "Kept.bin"}},
      {"both ends count", "",
       dateRange(QDate(2019, 5, 1), QTime(10, 0, 0), QDate(2019, 5, 1), QTime(10, 0, 0)),
       {"Report.TXT"}},
      {"less than 0 KB: the empty files", "", size(0, 0), {"Empty.txt"}},
      {"more than 0 KB: every file", "", size(1, 0), every},
      {"less than 2 KB, the bound included", "", size(0, 2), {"archive.tar.gz", "Empty.txt", "Kept.bin"}},
      {"more than 12 KB, the bound included", "", size(1, 12), {"Beach.jpg", "Sunset.JPG"}},
      {"name and size together", "*.doc", size(0, 3), {"Letter.doc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new recorder for each case, so the count of messages below belongs to this case alone. It
    // has to exist before OK is pressed.
    testsupport::ScriptedMessages messages;
    ui::SearchResultList results;
    CSearchFileDlg dlg(fat.Volume(), fat.Root(), &results);
    // Shown first, so that being invisible after OK proves that the dialog closed.
    dlg.show();
    dlg.BasicPanel()->NameEdit()->setText(c.name);
    c.setUp(dlg);
    dlg.OnOk();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(NamesOf(results), c.hits);
    EXPECT_EQ(results.nCount, static_cast<int>(results.files.size()));
    // A search without hits also closes the dialog, but as rejected and after one message.
    if (c.hits.empty()) {
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], ui::LoadString(165));
    } else {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_TRUE(messages.texts.empty());
    }
    // All cases share one tree, so a tick left by one case would also show up in those after it.
    for (CFileNode* hit : results.files) EXPECT_EQ(CheckOf(hit), kCheckUnchecked) << "nothing is ticked unasked";
  }
}

TEST(SearchFileDialog, TheDatePanelReadsItsChosenOptionAndMonthsEndAtTheSearch) {
  // The panels can be filled and read without a tree or a result list, as long as OK isn't
  // pressed.
  CSearchFileDlg dlg(nullptr, nullptr, nullptr);
  ui::CSearchFileDateDlg* panel = dlg.DatePanel();
  EXPECT_TRUE(panel->MonthsOption()->isChecked());
  EXPECT_EQ(panel->Months()->value(), 1);
  EXPECT_EQ(panel->TimeList()->count(), 3);
  EXPECT_EQ(panel->TimeList()->itemText(0), ui::LoadString(376));

  FileSearchCriteria c = ui::EmptySearchCriteria();
  // Without a given moment the panel reads the clock itself. The end of the range can therefore
  // only be fenced in between two readings, while its length can be checked exactly.
  const uint64_t before = platform::FileTimeToU64(ui::CurrentFileTime());
  panel->ReadDateCriteria(c);
  const uint64_t after = platform::FileTimeToU64(ui::CurrentFileTime());
  const uint64_t to = platform::FileTimeToU64(c.date.ftTo);
  EXPECT_GE(to, before);
  EXPECT_LE(to, after);
  EXPECT_EQ(to - platform::FileTimeToU64(c.date.ftFrom), ui::kFileTimeMonth);

  panel->TimeList()->setCurrentIndex(1);
  panel->DaysOption()->setChecked(true);
  panel->Days()->setValue(31);
  // Here the moment of the search is passed in, so the start can be compared exactly.
  panel->ReadDateCriteria(c, At(2024, 3, 31, 12, 0, 0));
  EXPECT_EQ(c.date.dwTimeKind, FileSearchCriteria::DateCriterion::kCreated);
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftFrom), platform::FileTimeToU64(At(2024, 2, 29, 12, 0, 0)));

  // The pickers' date and time of day, as entered.
  panel->RangeOption()->setChecked(true);
  panel->FromDate()->setDate(QDate(2021, 3, 4));
  panel->FromTime()->setTime(QTime(5, 6, 8));
  panel->ToDate()->setDate(QDate(2021, 3, 5));
  // Midnight is taken literally as the start of 5 March, not stretched to the end of that day.
  panel->ToTime()->setTime(QTime(0, 0, 0));
  panel->ReadDateCriteria(c);
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftFrom), platform::FileTimeToU64(At(2021, 3, 4, 5, 6, 8)));
  EXPECT_EQ(platform::FileTimeToU64(c.date.ftTo), platform::FileTimeToU64(At(2021, 3, 5, 0, 0, 0)));
  // The count begins in 1601. From there to 1970 are 11,644,473,600 seconds; one more second,
  // times 10,000,000 units per second, gives the value in the next line.
  EXPECT_EQ(platform::FileTimeToU64(At(1601, 1, 1, 0, 0, 0)), 0u);
  EXPECT_EQ(platform::FileTimeToU64(At(1970, 1, 1, 0, 0, 1)), 116'444'736'010'000'000ull);
}

TEST(SearchFileDialog, TheLocationListLeadsFromEverywhereDownToTheStartFolder) {
  FAT_TREE_OR_FAIL(fat);
  testsupport::ScriptedMessages messages;
  ui::SearchResultList results;
  CSearchFileDlg dlg(fat.At("Docs/Old"), fat.Root(), &results);
  QComboBox* list = dlg.BasicPanel()->LocationList();
  const QString volume = QString::fromUtf8(fat.Volume()->GetProperties()->GetName());
  // Three entries for a start folder two levels below the volume: Docs, which lies between, gets
  // none of its own.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), ui::LoadString(398));
  EXPECT_EQ(list->itemText(1), volume);
  EXPECT_EQ(list->itemText(2), volume + "\\Docs\\Old");
  // The nodes stand in the same order as the texts, so a position in the list leads to the folder
  // to search.
  EXPECT_EQ(dlg.BasicPanel()->Locations(), (std::vector<CFileNode*>{fat.Root(), fat.Volume(), fat.At("Docs/Old")}));
  EXPECT_EQ(list->currentIndex(), 0);

  // The chosen folder's own subtree only; the folder itself is never a hit.
  list->setCurrentIndex(2);
  dlg.OnOk();
  EXPECT_EQ(NamesOf(results), Names{"Letter.doc"});

  CSearchFileDlg byFolderName(fat.At("Docs"), fat.Root(), &results);
  byFolderName.BasicPanel()->LocationList()->setCurrentIndex(1);
  ASSERT_EQ(byFolderName.BasicPanel()->Locations()[1], fat.Volume()) << "the top folder on the way down";
  byFolderName.BasicPanel()->NameEdit()->setText("Old");
  // Both dialogs write to the same list. Emptying it makes sure that the zero below isn't spoilt
  // by the hit of the first search.
  results = {};
  byFolderName.OnOk();
  EXPECT_EQ(results.nCount, 0);
  EXPECT_EQ(messages.texts.back(), ui::LoadString(165));
}

TEST(SearchFileDialog, AutoSelectTicksTheHitsOnceAndTheTreeFollows) {
  FAT_TREE_OR_FAIL(fat);
  CFileNode* beach = fat.At("Photos/Beach.jpg");
  CFileNode* sunset = fat.At("Photos/Sunset.JPG");
  // One of the two hits is ticked beforehand. If the search simply toggled its hits, this one
  // would lose its tick.
  fat.Root()->ToggleCheckState(beach, FALSE);
  ASSERT_EQ(CheckOf(beach), kCheckChecked);

  ui::SearchResultList results;
  CSearchFileDlg dlg(fat.Volume(), fat.Root(), &results);
  dlg.BasicPanel()->NameEdit()->setText("*.jpg");
  dlg.BasicPanel()->AutoSelectBox()->setChecked(true);
  dlg.OnOk();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(NamesOf(results), (Names{"Beach.jpg", "Sunset.JPG"}));
  EXPECT_EQ(CheckOf(beach), kCheckChecked) << "a hit already ticked stays ticked";
  EXPECT_EQ(CheckOf(sunset), kCheckChecked);
  EXPECT_EQ(CheckOf(fat.At("Photos")), kCheckChecked);
  // Photos is ticked in full, but the files in the other folders aren't, so the volume above them
  // is only partly ticked.
  EXPECT_EQ(CheckOf(fat.Volume()), kCheckPartial);
  EXPECT_EQ(CheckOf(fat.At("Docs/Report.TXT")), kCheckUnchecked);
  FileTreeStatistics stats{};
  fat.Volume()->GetStatistics(&stats);
  // Counting the file ticked beforehand a second time would give 3 files and 92288 bytes; correct
  // are 2 files and 52288.
  EXPECT_EQ(stats.dwCheckedFiles, 2u);
  EXPECT_EQ(stats.u64CheckedSize, 40000u + 12288u);
}

TEST(SearchFileDialog, EncryptedFilesAreLeftOutOnlyWhenTheOtherParametersSaySo) {
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "Vol");
  t.File(folder, "secret.txt", 10, kFileAttributeEncrypted);
  t.File(folder, "plain.txt", 10);
  auto search = [&](bool header, bool include) {
    ui::SearchResultList results;
    CSearchFileDlg dlg(folder, t.Root(), &results);
    // The box below is set in all three searches, but with the header unticked its state has no
    // effect.
    if (header) TickHeader(dlg, CSearchFileDlg::kCheckOther);
    dlg.OtherPanel()->IncludeEncryptedBox()->setChecked(include);
    dlg.OnOk();
    return NamesOf(results);
  };
  EXPECT_EQ(search(false, false), (Names{"secret.txt", "plain.txt"})) << "the header decides";
  EXPECT_EQ(search(true, true), (Names{"secret.txt", "plain.txt"}));
  EXPECT_EQ(search(true, false), Names{"plain.txt"});
}

TEST(SearchFileDialog, BadNamesCloseAndFieldsOutOfRangeKeepTheDialogOpen) {
  FAT_TREE_OR_FAIL(fat);
  testsupport::ScriptedMessages messages;
  {
    ui::SearchResultList results;
    CSearchFileDlg dlg(fat.Volume(), fat.Root(), &results);
    dlg.show();
    // A backslash can't be part of a name. Such a name ends the dialog as rejected, unlike the
    // number fields below, which leave it open to be corrected.
    dlg.BasicPanel()->NameEdit()->setText("Docs\\*.txt");
    dlg.OnOk();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(results.nCount, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], ui::LoadString(164));
  }
  // Empties a number field by keyboard, because setValue keeps to the allowed range and can't
  // produce this state. Returns true if the field then holds no valid number.
  auto emptied = [](QSpinBox* field) {
    QLineEdit* edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    return !field->hasAcceptableInput();
  };
  {
    ui::SearchResultList results;
    CSearchFileDlg dlg(fat.Volume(), fat.Root(), &results);
    dlg.show();
    TickHeader(dlg, CSearchFileDlg::kCheckDate);
    ASSERT_TRUE(emptied(dlg.DatePanel()->Months()));
    dlg.OnOk();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(results.nCount, 0);
    EXPECT_EQ(messages.texts.back(), "Please enter an integer between 1 and 120.");

    // Only the chosen option's field counts.
    dlg.DatePanel()->DaysOption()->setChecked(true);
    EXPECT_FALSE(dlg.DatePanel()->Months()->isEnabled());
    EXPECT_TRUE(dlg.DatePanel()->Days()->isEnabled());
    EXPECT_FALSE(dlg.DatePanel()->FromDate()->isEnabled());
    TickHeader(dlg, CSearchFileDlg::kCheckSize);
    ASSERT_TRUE(emptied(dlg.SizePanel()->Kilobytes()));
    const size_t before = messages.texts.size();
    dlg.OnOk();
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(messages.texts.size(), before + 1);
    EXPECT_EQ(messages.texts.back(), "Please enter an integer between 0 and 1000000000.");
    // At most 1024 bytes, which leaves the files with 700 and 0 bytes. With the date still in use
    // they would drop out, as they were changed years ago.
    dlg.SizePanel()->Kilobytes()->setValue(1);
    TickHeader(dlg, CSearchFileDlg::kCheckDate);  // the date is no longer used
    dlg.OnOk();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(NamesOf(results), (Names{"archive.tar.gz", "Empty.txt"}));
  }
}

TEST(SearchFileDialog, HeadersOpenTheirPanelsAndTheDialogTakesTheirHeight) {
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "Vol");
  t.File(folder, "a.jpg", 1);
  // No result list is handed over, and OK still searches and accepts at the end of this test,
  // since a.jpg matches.
  CSearchFileDlg dlg(folder, t.Root(), nullptr);
  dlg.show();
  // The layout settles while events are handled; heights read before that could be out of date.
  QApplication::processEvents();
  for (int p = 0; p < CSearchFileDlg::kPanelCount; ++p)
    EXPECT_EQ(dlg.IsPanelShown(p), p != CSearchFileDlg::kType && p != CSearchFileDlg::kDate &&
                                       p != CSearchFileDlg::kSize && p != CSearchFileDlg::kOther)
        << p;
  const int closed = dlg.height();
  TickHeader(dlg, CSearchFileDlg::kCheckDate);
  QApplication::processEvents();
  EXPECT_TRUE(dlg.IsPanelShown(CSearchFileDlg::kDate));
  EXPECT_TRUE(dlg.DatePanel()->isVisible());
  EXPECT_GE(dlg.height(), closed + dlg.DatePanel()->sizeHint().height());
  TickHeader(dlg, CSearchFileDlg::kCheckDate);
  QApplication::processEvents();
  EXPECT_FALSE(dlg.DatePanel()->isVisible());
  // Closing the panel gives back exactly the height that opening it took.
  EXPECT_EQ(dlg.height(), closed);

  // F1 asks the main window for the search topic.
  std::vector<int> topics;
  ui::HelpRequestHandler previous = ui::SetHelpRequestHandler([&](int topic) { topics.push_back(topic); });
  QTest::keyClick(&dlg, Qt::Key_F1);
  // The handler holds a reference to the local list above, so it must not stay installed after the
  // test.
  ui::SetHelpRequestHandler(previous);
  EXPECT_EQ(topics, std::vector<int>{23});

  // Enter in the name box is OK; the criteria text names the type when one was chosen.
  TickHeader(dlg, CSearchFileDlg::kCheckType);
  const int jpeg = TypeEntryWith(dlg, ".jpg");
  // Guards against -1 for an unknown extension and against the two general entries at the top.
  ASSERT_GT(jpeg, 1);
  dlg.TypePanel()->TypeList()->setCurrentIndex(jpeg);
  dlg.BasicPanel()->NameEdit()->setFocus();
  QTest::keyClick(dlg.BasicPanel()->NameEdit(), Qt::Key_Return);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.GetNamePattern(), dlg.TypePanel()->Model()->DisplayText(jpeg));
  EXPECT_EQ(dlg.TypePanel()->TypeList()->itemText(0), ui::LoadString(102520));
}

TEST(SearchFileDialog, Screenshots) {
  SyntheticTree t;
  CFileNode* volume = t.Folder(t.Root(), "RESCUE");
  CFileNode* docs = t.Folder(volume, "Docs");
  ForEachLanguage([&] {
    // A German operator writes dates the German way.
    QLocale::setDefault(ui::CurrentLanguage() == ui::kGerman ? QLocale(QLocale::German, QLocale::Germany)
                                                             : QLocale(QLocale::English, QLocale::UnitedStates));
    {
      // Built anew in each round, after language and locale are set, because widgets take the
      // default locale when they are created.
      CSearchFileDlg dlg(docs, t.Root(), nullptr);
      dlg.show();
      dlg.BasicPanel()->NameEdit()->setText("*.doc");
      QApplication::processEvents();
      EXPECT_TRUE(testsupport::SaveScreenshot(&dlg, "search_files"));
      for (int header : {CSearchFileDlg::kCheckType, CSearchFileDlg::kCheckDate, CSearchFileDlg::kCheckSize,
                         CSearchFileDlg::kCheckOther})
        TickHeader(dlg, header);
      dlg.DatePanel()->RangeOption()->setChecked(true);
      dlg.DatePanel()->FromDate()->setDate(QDate(2024, 1, 15));
      dlg.DatePanel()->FromTime()->setTime(QTime(8, 30, 0));
      dlg.DatePanel()->ToDate()->setDate(QDate(2024, 12, 31));
      dlg.DatePanel()->ToTime()->setTime(QTime(23, 59, 59));
      QApplication::processEvents();
      EXPECT_TRUE(testsupport::SaveScreenshot(&dlg, "search_files_all_panels"));
    }
  });
  // The default locale belongs to the whole program, so later tests would otherwise run with the
  // last one set here.
  QLocale::setDefault(QLocale::system());
}

// ---- the find dialog ----

namespace {

// The tree and the list of the file-selection page, showing a tree.
struct Views {
  // The container is shown before it gets its tree, and the events are handled afterwards, so that
  // the selection in tree and list is in place when a test reads it.
  explicit Views(CFileSystemNode* root) {
    container.resize(760, 360);
    container.show();
    container.Tree()->SetRootNode(root);
    QApplication::processEvents();
  }
  CFileNode* Selected() { return container.List()->SelectedNode(); }
  // Translates the current row of the tree view into the node behind it.
  CFileNode* TreeFolder() { return container.Tree()->Model()->NodeOf(container.Tree()->Tree()->currentIndex()); }
  ui::CFileSelectCtrlContainer container;
};

}  // namespace

TEST(FindFileDialog, AnEmptyMaskStepsThroughEveryFileOnceAndEndsWhereItBegan) {
  FAT_TREE_OR_FAIL(fat);
  Views v(fat.Root());
  ASSERT_EQ(v.TreeFolder(), fat.Volume());
  // The order of the finds rests on this: the search starts behind the selected row, so Kept.bin,
  // the only file directly in the volume, comes last.
  ASSERT_EQ(v.Selected(), fat.At("Kept.bin"));
  testsupport::ScriptedMessages messages;
  CFindFileDlg dlg(fat.Root(), v.container.List());
  dlg.show();

  // The search goes on after the selected row, then through the folders that follow in
  // the tree (Docs, Docs/Old, Photos, Trash), round to the volume, until the first file
  // found comes again.
  std::vector<CFileNode*> found;
  // Nine files and a closing step make ten; the limit of 20 only keeps a dialog that doesn't close
  // from hanging the test.
  for (int step = 0; step < 20 && dlg.isVisible(); ++step) {
    dlg.OnFindNext();
    // The last step closes the dialog without a new find, so the selection must not be recorded
    // again.
    if (!dlg.isVisible()) break;
    CFileNode* file = v.Selected();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(v.TreeFolder(), file->GetParent()) << "the tree shows the file's folder";
    found.push_back(file);
  }
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], ui::LoadString(61217));
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  std::vector<std::string> names;
  for (CFileNode* f : found) names.push_back(NameOf(f));
  // Checked with ASSERT because fixed positions are read below. Docs has four files at 0 to 3, so
  // Letter.doc is at 4, the photos at 5 and 6, Gone.bin at 7 and Kept.bin at 8.
  ASSERT_EQ(found.size(), 9u);
  EXPECT_EQ(Names(names.begin(), names.end()), (Names{"Report.TXT", "Budget.xls", "archive.tar.gz", "Empty.txt",
                                                      "Letter.doc", "Beach.jpg", "Sunset.JPG", "Gone.bin", "Kept.bin"}));
  EXPECT_EQ(found.front()->GetParent(), fat.At("Docs"));
  EXPECT_EQ(found[4], fat.At("Docs/Old/Letter.doc"));
  EXPECT_EQ(found[7], fat.At("Trash/Gone.bin"));
  EXPECT_EQ(found.back(), fat.At("Kept.bin")) << "round to the volume at the end";
  // The round is measured from the first file found, not from the row selected when the dialog
  // opened.
  EXPECT_EQ(dlg.StartNode(), found.front());
}

TEST(FindFileDialog, PartsOfNamesWholeNamesCaseAndBadMasks) {
  FAT_TREE_OR_FAIL(fat);
  struct Case {
    const char* mask;
    bool matchCase, wholeWord;
    const char* first;  // null: nothing found
  };
  const Case cases[] = {
      {"rep", false, false, "Report.TXT"},      // a part of the name
      {"rep", false, true, nullptr},            // ... but not the whole
      {"report.txt", false, true, "Report.TXT"},
      {"REPORT.TXT", true, true, nullptr},
      {"Report.TXT", true, true, "Report.TXT"},
      {"?unset", false, false, "Sunset.JPG"},   // no "*" put in front of a leading "?"
      {"?nset", false, false, nullptr},        // ... so it must stand for the first character
      {"b*.jpg", false, false, "Beach.jpg"},  // with a "*" the mask covers the whole name
      {"Docs/*", false, false, nullptr},        // a character no name holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // New views for each case, so the search begins from the same selected row regardless of what
    // the case before it found.
    Views v(fat.Root());
    testsupport::ScriptedMessages messages;
    CFindFileDlg dlg(fat.Root(), v.container.List());
    dlg.show();
    dlg.MaskEdit()->setText(c.mask);
    dlg.MatchCaseBox()->setChecked(c.matchCase);
    dlg.WholeWordBox()->setChecked(c.wholeWord);
    // Enter in the mask box starts the search, just as the button for the next file does.
    QTest::keyClick(dlg.MaskEdit(), Qt::Key_Return);
    if (c.first == nullptr) {
      EXPECT_FALSE(dlg.isVisible());
      ASSERT_EQ(messages.texts.size(), 1u);
      // Nothing found at all has a message of its own, distinct from the one that ends a completed
      // round.
      EXPECT_EQ(messages.texts[0], ui::LoadString(61218));
      continue;
    }
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(messages.texts.empty());
    ASSERT_NE(v.Selected(), nullptr);
    EXPECT_EQ(NameOf(v.Selected()), c.first);
  }
}

TEST(FindFileDialog, ANewMaskBeginsANewRoundAtTheFileItFinds) {
  FAT_TREE_OR_FAIL(fat);
  Views v(fat.Root());
  testsupport::ScriptedMessages messages;
  CFindFileDlg dlg(fat.Root(), v.container.List());
  dlg.show();
  dlg.MaskEdit()->setText("*.jpg");
  dlg.OnFindNext();
  CFileNode* first = v.Selected();
  ASSERT_NE(first, nullptr);
  // The first hit marks the start of the round; meeting it again later is what ends the search.
  EXPECT_EQ(dlg.StartNode(), first);
  dlg.OnFindNext();
  CFileNode* second = v.Selected();
  EXPECT_NE(second, first);
  EXPECT_EQ((Names{NameOf(first), NameOf(second)}), (Names{"Beach.jpg", "Sunset.JPG"}));
  EXPECT_EQ(dlg.StartNode(), first) << "the same mask goes on with its round";

  // The selection is now on the second photo, so the new search goes on from there and reaches
  // Trash before the volume: Gone.bin first, then Kept.bin.
  dlg.MaskEdit()->setText("*.bin");
  dlg.OnFindNext();
  ASSERT_TRUE(dlg.isVisible());
  CFileNode* bin = v.Selected();
  EXPECT_EQ(NameOf(bin), "Gone.bin");
  EXPECT_EQ(dlg.StartNode(), bin);
  dlg.OnFindNext();
  EXPECT_EQ(v.Selected(), fat.At("Kept.bin"));
  // The third step would come back to Gone.bin, where this round began, so the dialog closes with
  // the message for a finished round.
  dlg.OnFindNext();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(messages.texts, std::vector<QString>{ui::LoadString(61217)});
}

TEST(FindFileDialog, Screenshots) {
  SyntheticTree t;
  CFileNode* volume = t.Folder(t.Root(), "RESCUE");
  t.File(volume, "a.txt", 1);
  Views v(t.Root());
  ForEachLanguage([&] {
    // The dialog is created again for each language to get its texts, while the views behind it
    // are made once, as they aren't part of the picture.
    CFindFileDlg dlg(t.Root(), v.container.List());
    dlg.MaskEdit()->setText("*.doc");
    dlg.show();
    QApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(&dlg, "find_file"));
  });
}
