/*
 * Tests the checks that decide whether a file passes: by attribute bits, by state, by search
 * criteria and by the chosen category of extensions. The filters and the search condition read a
 * SimpleFileProperties whose validMask tells which properties are known; a file is refused when
 * the property being tested is unknown. The extension set is one shared object that
 * GetFileTypeSelectionCheck consults, so its tests select a category first and a fixture clears it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filetree/extension_set.h"
#include "filetree/file_filters.h"
#include "filetree/file_properties.h"
#include "support/simple_file_properties.h"

using testsupport::SimpleFileProperties;

namespace {

// ---- attribute and state filters ----

TEST(FileAttributeFilter, AcceptsFilesSharingAKnownBitWithTheMask) {
  struct Case {
    DWORD mask;
    WORD attributes;
    int validMask;
    bool accepted;
  };
  // One shared bit is enough: 0x40 accepts 0x41. The valid masks 0xFB and 0x1C3 both lack bit
  // 0x04, so the attributes count as unknown and even kAnyAttributes refuses the file. Equal bits
  // such as 0x1000 or 0x80 don't help when the filter leaves them out of the comparison.
  const Case cases[] = {
      {0x40, 0x40, 0xFF, true},
      {0x40, 0x41, 0xFF, true},
      {0x40, 0x01, 0xFF, false},
      {0x40, 0x40, 0xFB, false},  // attributes not valid
      {CFileAttributeFilter::kAnyAttributes, 0, 0xFF, true},
      {CFileAttributeFilter::kAnyAttributes, 0, 0x1C3, false},
      {0x800 | 0x400, 0x400, 0xFF, true},
      {0x1000, 0x1000, 0xFF, false},  // not one of the bits compared
      {0x80, 0x80, 0xFF, false},
  };
  for (const Case& c : cases) {
    SimpleFileProperties p("f", 1, c.attributes);
    p.validMask = c.validMask;
    CFileAttributeFilter filter(c.mask);
    EXPECT_EQ(filter.Accept(&p), c.accepted) << std::hex << c.mask << " " << c.attributes << " " << c.validMask;
  }
}

TEST(FileStateFilter, AcceptsAnyNonZeroValidState) {
  CFileStateFilter filter;
  for (WORD state : {WORD{1}, WORD{2}, WORD{8}, WORD{9}, WORD{16}}) {
    SimpleFileProperties p("f", 1, 0, state);
    EXPECT_TRUE(filter.Accept(&p)) << state;
  }
  SimpleFileProperties existing("f", 1, 0, 0);
  EXPECT_FALSE(filter.Accept(&existing));
  SimpleFileProperties noState("f", 1, 0, kFileStateDeleted);
  // 0x3F leaves out the bit that marks the state as known, so even a deleted file is refused.
  noState.validMask = 0x3F;
  EXPECT_FALSE(filter.Accept(&noState));
  EXPECT_FALSE(filter.Accept(nullptr));
}

// ---- search condition ----

FILETIME Day(int yearDay) {  // days after an arbitrary epoch, in FILETIME units
  // 864,000,000,000 units of 100 ns make one day. A negative day wraps in the unsigned product,
  // and adding the base wraps it back, so Day(-1) is one day before Day(0).
  return platform::U64ToFileTime(uint64_t(yearDay) * 864'000'000'000ull + 130'000'000'000'000'000ull);
}

// Zeroed flags switch off the type, date, size and other criteria, and the mask "*" lets every
// name through. A test then turns on just what it examines.
FileSearchCriteria AnyName() {
  FileSearchCriteria c;
  std::memset(&c, 0, sizeof c);
  std::strcpy(c.szName, "*");
  c.bIncludeEncrypted = TRUE;
  return c;
}

TEST(FileSearchCondition, NameMaskAndTypeListBothHaveToMatch) {
  FileSearchCriteria c = AnyName();
  std::strcpy(c.szName, "holiday*");
  CFileSearchCondition byName(c);
  SimpleFileProperties photo("Holiday 01.JPG", 10);
  SimpleFileProperties other("work.jpg", 10);
  EXPECT_TRUE(byName.Test(&photo));
  EXPECT_FALSE(byName.Test(&other));

  c.dwFlags = FileSearchCriteria::kTypeCriterion;
  std::strcpy(c.szExtensions, "*.png;*.gif");
  CFileSearchCondition byType(c);
  EXPECT_FALSE(byType.Test(&photo));
  // The list is split at the semicolons and one matching mask is enough, here "*.jpg" for a name
  // ending in ".JPG".
  std::strcpy(c.szExtensions, "*.png;*.jpg");
  CFileSearchCondition byType2(c);
  EXPECT_TRUE(byType2.Test(&photo));

  c.bCaseSensitive = TRUE;
  CFileSearchCondition caseSensitive(c);
  EXPECT_FALSE(caseSensitive.Test(&photo));  // the name mask keeps case, the type list never does

  SimpleFileProperties nameless("holiday", 1);
  // 0xFE clears the bit for the name. The text would match "holiday*", but an unknown name is not
  // compared.
  nameless.validMask = 0xFE;
  EXPECT_FALSE(byName.Test(&nameless));
}

TEST(FileSearchCondition, ATextFillingItsWholeFieldIsReadNoFurther) {
  FileSearchCriteria c = AnyName();
  std::memset(c.szName, 'a', sizeof c.szName);  // no terminator
  CFileSearchCondition condition(c);
  // The file name is exactly as long as the field. Reading beyond the field could add characters
  // to the mask, and the name would no longer match.
  SimpleFileProperties p(std::string(sizeof c.szName, 'a'), 1);
  EXPECT_TRUE(condition.Test(&p));
}

TEST(FileSearchCondition, DatesAreInclusiveComeInEitherOrderAndMustBeValid) {
  FileSearchCriteria c = AnyName();
  c.dwFlags = FileSearchCriteria::kDateCriterion;
  c.date.dwTimeKind = FileSearchCriteria::DateCriterion::kModified;
  // The bounds have to be put in order before comparing; taken as they stand, no day is both after
  // 120 and before 0.
  c.date.ftFrom = Day(120);  // entered backwards
  c.date.ftTo = Day(0);
  CFileSearchCondition condition(c);

  struct Case {
    int day;
    bool found;
  };
  for (const Case& k : {Case{0, true}, Case{60, true}, Case{120, true}, Case{121, false}, Case{-1, false}}) {
    SimpleFileProperties p("f", 1);
    p.modified = Day(k.day);
    EXPECT_EQ(condition.Test(&p), k.found) << k.day;
  }
  // Carved files have no times: never found by date.
  SimpleFileProperties carved("FILE001.JPG", 1);
  carved.modified = Day(60);
  // The stored time lies inside the range, so only the missing valid bits can cause the refusal.
  carved.validMask = 0x1C7;
  EXPECT_FALSE(condition.Test(&carved));

  // Each kind compares its own time.
  SimpleFileProperties p("f", 1);
  p.modified = Day(500);
  p.created = Day(60);
  p.accessed = Day(500);
  // Only the created time, day 60, lies within days 0 to 120; a comparison with either of the
  // other times, both day 500, would fail.
  c.date.dwTimeKind = FileSearchCriteria::DateCriterion::kCreated;
  EXPECT_TRUE(CFileSearchCondition(c).Test(&p));
  c.date.dwTimeKind = FileSearchCriteria::DateCriterion::kAccessed;
  EXPECT_FALSE(CFileSearchCondition(c).Test(&p));
  p.accessed = Day(1);
  EXPECT_TRUE(CFileSearchCondition(c).Test(&p));
  p.validMask &= ~kValidLastAccessTime;
  EXPECT_FALSE(CFileSearchCondition(c).Test(&p));
  // A kind outside the three known ones finds nothing, rather than falling back to one of the
  // times.
  c.date.dwTimeKind = 3;
  EXPECT_FALSE(CFileSearchCondition(c).Test(&p));
}

TEST(FileSearchCondition, SizeBoundsAreInclusive) {
  FileSearchCriteria c = AnyName();
  c.dwFlags = FileSearchCriteria::kSizeCriterion;
  struct Case {
    DWORD kind;
    uint64_t limit;
    uint64_t size;
    bool found;
  };
  // Kind 1 is an upper bound and kind 2 a lower one, each including the limit itself. So kind 1
  // with limit 0 finds just empty files, and kind 2 with limit 0 finds every known size. Kind 3 is
  // neither and refuses even an equal size.
  const Case cases[] = {
      {1, 0, 0, true},      {1, 0, 1, false},     {1, 1024, 1024, true}, {1, 1024, 1025, false},
      {2, 0, 0, true},      {2, 0, UINT64_MAX, true}, {2, 1024, 1023, false}, {2, 1024, 1024, true},
      {3, 1024, 1024, false},
  };
  for (const Case& k : cases) {
    c.size.dwSizeKind = k.kind;
    c.size.u64SizeLimit = k.limit;
    SimpleFileProperties p("f", k.size);
    EXPECT_EQ(CFileSearchCondition(c).Test(&p), k.found) << k.kind << " " << k.limit << " " << k.size;
  }
  c.size.dwSizeKind = 2;
  c.size.u64SizeLimit = 0;
  SimpleFileProperties sizeless("f", 5);
  // "At least 0" would accept any size, yet a file whose size is unknown is still refused.
  sizeless.validMask = 0xFD;
  EXPECT_FALSE(CFileSearchCondition(c).Test(&sizeless));
}

TEST(FileSearchCondition, EncryptedFilesAreLeftOutOnlyWhenTheOtherParametersSaySo) {
  SimpleFileProperties encrypted("secret.doc", 1, kFileAttributeEncrypted);
  SimpleFileProperties plain("open.doc", 1);

  FileSearchCriteria c = AnyName();
  c.dwFlags = FileSearchCriteria::kOtherParameters;
  CFileSearchCondition include(c);
  EXPECT_TRUE(include.Test(&encrypted));

  c.bIncludeEncrypted = FALSE;
  CFileSearchCondition exclude(c);
  EXPECT_FALSE(exclude.Test(&encrypted));
  EXPECT_TRUE(exclude.Test(&plain));

  c.dwFlags = 0;  // the panel's header not ticked
  // bIncludeEncrypted is still FALSE here, but without the kOtherParameters flag it is not looked
  // at.
  CFileSearchCondition notTicked(c);
  EXPECT_TRUE(notTicked.Test(&encrypted));
}

// ---- the extension set and the builders' check ----

class ExtensionSet : public ::testing::Test {
 protected:
  // The set outlives each test, so a category left selected would narrow what later tests see.
  // Clearing it brings back the state in which every type is accepted.
  void TearDown() override { set->SelectCategory(0, TRUE); }
  CFileTypeExtensionSet* set = CFileTypeExtensionSet::GetInstance();
};

TEST_F(ExtensionSet, EmptyMeansEveryTypeAndEachCategoryHoldsItsExtensionsOnce) {
  set->SelectCategory(0, TRUE);
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_TRUE(set->Contains(".xyz"));
  // Even the empty set, which accepts every extension, refuses a null one.
  EXPECT_FALSE(set->Contains(nullptr));

  struct Case {
    int category;
    int count;
  };
  for (const Case& k : {Case{1, 73}, Case{2, 10}, Case{3, 73}, Case{4, 25}, Case{5, 46}}) {
    // Selecting replaces the former category instead of adding to it: after the 73 of category 1,
    // category 2 counts 10 and not 83.
    set->SelectCategory(k.category, FALSE);
    EXPECT_EQ(set->GetCount(), k.count) << "category " << k.category;
  }

  set->SelectCategory(CFileTypeExtensionSet::kGraphics, FALSE);
  EXPECT_TRUE(set->Contains(".JPG"));
  EXPECT_TRUE(set->Contains(".jpeg"));
  EXPECT_TRUE(set->Contains(".Fh10"));
  EXPECT_FALSE(set->Contains(".doc"));
  // The extension has to come with its dot; letter case makes no difference.
  EXPECT_FALSE(set->Contains("jpg"));
  EXPECT_FALSE(set->Contains(nullptr));

  // TRUE as the second argument empties the set, whichever category is named.
  set->SelectCategory(CFileTypeExtensionSet::kAudio, TRUE);
  EXPECT_EQ(set->GetCount(), 0);
  set->SelectCategory(CFileTypeExtensionSet::kAudio, FALSE);
  // An unknown category also empties the set, so the audio extensions are gone and ".doc" is
  // accepted again.
  set->SelectCategory(6, FALSE);
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_TRUE(set->Contains(".doc"));
}

TEST_F(ExtensionSet, TheBuildersKeepFoldersAndFilesOfTheChosenCategory) {
  const CFileTypeSelectionCheck* check = GetFileTypeSelectionCheck();
  struct Case {
    int category;  // 0: every type
    const char* name;
    bool isDirectory;
    bool wanted;
  };
  // The extension begins at the last dot, so "clip.tar.AVI" counts as ".AVI" and ".eml" is all
  // extension. With a category selected, a file with no extension or just a final dot is refused.
  // Folders pass whatever their name, and so does a file whose name is null.
  const Case cases[] = {
      {CFileTypeExtensionSet::kVideo, "archive.tar.GZ", false, false},
      {CFileTypeExtensionSet::kGraphics, "archive.tar.GZ", false, false},
      {0, "archive.tar.GZ", false, true},
      {CFileTypeExtensionSet::kVideo, "clip.tar.AVI", false, true},
      {CFileTypeExtensionSet::kDocuments, "README", false, false},
      {CFileTypeExtensionSet::kDocuments, "README", true, true},
      {CFileTypeExtensionSet::kDocuments, "photos.jpg", true, true},
      {CFileTypeExtensionSet::kDocuments, nullptr, false, true},
      {CFileTypeExtensionSet::kDocuments, "notes.", false, false},
      {CFileTypeExtensionSet::kDocuments, "Notes.TXT", false, true},
      {CFileTypeExtensionSet::kEMail, ".eml", false, true},
  };
  for (const Case& k : cases) {
    // Category 0 goes with TRUE, which empties the set and so stands for every type.
    set->SelectCategory(k.category, k.category == 0);
    EXPECT_EQ(check->IsFileWanted(k.name, k.isDirectory), k.wanted)
        << k.category << " " << (k.name ? k.name : "(null)") << (k.isDirectory ? " dir" : "");
  }
}

}  // namespace
