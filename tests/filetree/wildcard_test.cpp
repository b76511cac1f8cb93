#include <gtest/gtest.h>

#include <string>

#include "filetree/wildcard.h"

namespace {

struct MaskCase {
  const char* mask;
  const char* name;
  bool matches;
};

std::string Describe(const MaskCase& c) { return std::string("mask '") + c.mask + "' name '" + c.name + "'"; }

TEST(FileNameMatcher, MaskModeMatchesWholeNamesIgnoringCase) {
  const MaskCase cases[] = {
      {"*.jpg", "photo.JPG", true},
      {"*.jpg", "a.jpg", true},
      {"*.jpg", ".jpg", true},
      {"*.jpg", "photo.jpeg", false},
      {"*.jpg", "x.jpg.bak", false},
      {"*.jpg", "xjpg", false},  // the dot is literal
      // A final "?" without a dot in the mask stands for any run.
      {"file?", "file", true},
      {"file?", "file1", true},
      {"file?", "file123", true},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file12.txt", false},
      {"file?.txt", "file.txt", false},
      // Runs of wildcards with a star collapse to one star.
      {"a**?b", "ab", true},
      {"a**?b", "axyzb", true},
      {"a?*?b", "ab", false},  // "?*" collapses first, leaving a*?b
      {"a?*?b", "axb", true},
      {"a??b", "ab", false},
      {"a??b", "axyb", true},
      // Regular-expression characters in a mask are literal.
      {"a+b(1).txt", "a+b(1).txt", true},
      {"a+b(1).txt", "aab1.txt", false},
      {"a+b(1).txt", "a+b(1)xtxt", false},
      {"[x]{2}^$|-.txt", "[x]{2}^$|-.txt", true},
      {"[x]{2}^$|-.txt", "x.txt", false},
      {"*", "", true},
      {"*", "anything at all.dat", true},
      {"report", "REPORT", true},
      {"report", "report.doc", false},
      // Wildcards never stand for characters a file name cannot hold.
      {"a*b", "a/b", false},
      {"a*b", "a:b", false},
      {"a?b", "a|b", false},
      {"a?b", "a\"b", false},
      {"a*b", "a<x>b", false},
      {"a?b", "a*b", false},
      {"a?b", "a?b", false},
      // "?" is one character, also when it takes more than one byte.
      {"caf?.txt", "caf\xc3\xa9.txt", true},
      {"caf??.txt", "caf\xc3\xa9.txt", false},
      {"?.txt", "\xe2\x82\xac.txt", true},
      {"??.txt", "\xe2\x82\xac.txt", false},
      {"??.txt", "\xe2\x82\xacx.txt", true},
  };
  for (const MaskCase& c : cases) {
    CFileNameMatcher m(c.mask, false, false, CFileNameMatcher::kMask);
    EXPECT_EQ(m.Matches(c.name), c.matches) << Describe(c);
  }
}

TEST(FileNameMatcher, CaseSensitiveMasksKeepCase) {
  CFileNameMatcher m("*.Jpg", true, false, CFileNameMatcher::kMask);
  EXPECT_TRUE(m.Matches("a.Jpg"));
  EXPECT_FALSE(m.Matches("a.jpg"));
  EXPECT_FALSE(m.Matches("a.JPG"));
  EXPECT_EQ(m.GetPattern(), "*.Jpg");
  EXPECT_TRUE(m.IsCaseSensitive());
}

TEST(FileNameMatcher, FindNameModeFindsPartsOfNamesUnlessWholeWord) {
  struct FindCase {
    const char* text;
    bool wholeWord;
    const char* name;
    bool matches;
  };
  const FindCase cases[] = {
      {"report", false, "my report 2012.doc", true},
      {"report", false, "Report", true},
      {"report", false, "repor", false},
      {"report", true, "report", true},
      {"report", true, "my report 2012.doc", false},
      // A leading "?" gets no star in front; a trailing one becomes a star.
      {"?eport", false, "Report.doc", true},
      {"?eport", false, "MyReport.doc", false},
      {"rep?", false, "xx repxyz", true},
      {"rep?", true, "repxyz", true},
      // With a star of its own the text is taken as a mask.
      {"r*t", false, "report", true},
      {"r*t", false, "my report", false},
  };
  for (const FindCase& c : cases) {
    CFileNameMatcher m(c.text, false, c.wholeWord, CFileNameMatcher::kFindName);
    EXPECT_EQ(m.Matches(c.name), c.matches) << c.text << (c.wholeWord ? " (whole)" : "") << " / " << c.name;
  }
}

TEST(FileNameMatcher, AMaskThatDoesNotCompileMatchesEveryName) {
  // A lone backslash keeps its meaning as an escape and leaves nothing to escape.
  CFileNameMatcher m("abc\\", false, false, CFileNameMatcher::kMask);
  EXPECT_TRUE(m.Matches("anything"));
  EXPECT_TRUE(m.Matches(""));
  // A backslash before an ordinary character still escapes it.
  CFileNameMatcher d("\\d.txt", false, false, CFileNameMatcher::kMask);
  EXPECT_TRUE(d.Matches("7.txt"));
  EXPECT_FALSE(d.Matches("d.txt"));
}

TEST(FileExtensionMatcher, ListsMatchNamesEndingInAnyExtensionIgnoringCase) {
  const MaskCase cases[] = {
      {"*.jpg;*.gif", "x.JPG", true},
      {"*.jpg;*.gif", "y.gif", true},
      {"*.jpg;*.gif", "z.png", false},
      {"*.jpg;*.gif", "x.jpg.png", false},
      {"*.jpg;*.gif", "xjpg", false},
      {"jpg", "myjpg", true},
      {"jpg", "photo.JPG", true},
      {"jpg", "jpg.txt", false},
      {"*.tar.gz", "a.TAR.GZ", true},
      {"*.tar.gz", "a.gz", false},
      {"*", "anything.at.all", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"", "plain", true},
      {"", "a:b", false},
      // An empty piece in the middle of a list accepts every name.
      {"*.jpg;;*.gif", "z.png", true},
      // Leading and trailing separators add nothing.
      {";*.jpg;", "a.jpg", true},
      {";*.jpg;", "a.png", false},
      // "?" keeps its regular-expression meaning in a list.
      {"*.jpe?g", "a.jpg", true},
      {"*.jpe?g", "a.jpeg", true},
  };
  for (const MaskCase& c : cases) {
    CFileExtensionMatcher m(c.mask);
    EXPECT_EQ(m.Matches(c.name), c.matches) << Describe(c);
  }
  EXPECT_EQ(CFileExtensionMatcher("").GetExtensions(), "*");
}

TEST(FileExtensionMatcher, AListThatDoesNotCompileMatchesEveryName) {
  CFileExtensionMatcher m("*.jp(g");
  EXPECT_TRUE(m.Matches("x.png"));
}

}  // namespace
