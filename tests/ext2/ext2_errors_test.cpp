/*
 * Checks how names stored as UTF-8 are converted to UTF-16 and to the ANSI form, and what the
 * exception log holds. The conversion tests pass explicit input lengths and output capacities,
 * then use the returned count as the length of the result. The log test writes through the logging
 * calls and compares the whole file.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ext2/ext2_errors.h"
#include "ext2_fixture.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Ext2NameConversion, Utf8ToUtf16) {
  struct Case {
    const char* what;
    std::string in;
    int capacity;
    std::u16string out;  // empty with result 0 means failure
  };
  // Literals are split after a hex escape where the next letter is itself a hex digit, since
  // "\x80abc" would be read as one escape. With capacity 2, x takes one unit and the surrogate
  // pair needs two, so the result is 1.
  const Case cases[] = {
      {"a-umlaut", "\xC3\xA4", 8, u"\u00E4"},
      {"cut inside a two-byte sequence", "ab\xC3", 8, u"ab"},
      {"stray continuation byte as lead", "\x80" "abc", 8, u""},
      {"bad continuation byte", "a\xC3\x41" "b", 8, u""},
      {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", 8, u"\u65E5\u672C"},
      {"four bytes become a surrogate pair", "x\xF0\x9F\x98\x80", 8, u"x\xD83D\xDE00"},
      {"no room for the pair stops before it", "x\xF0\x9F\x98\x80", 2, u"x"},
      {"output capacity bounds the result", "abcdef", 3, u"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> in = Bytes(c.in);
    std::vector<char16_t> out(16, 0);
    int n = dnc::ConvertUtf8ToUtf16(in.data(), static_cast<unsigned>(in.size()), out.data(), c.capacity);
    EXPECT_EQ(std::u16string(out.data(), static_cast<size_t>(n)), c.out);
  }
  uint8_t one = 'a';
  char16_t sink[2];
  EXPECT_EQ(dnc::ConvertUtf8ToUtf16(&one, 0, sink, 2), 0);
  EXPECT_EQ(dnc::ConvertUtf8ToUtf16(&one, 1, sink, 0), 0);
}

TEST(Ext2NameConversion, AnsiIsUtf8AndKeepsEveryCharacter) {
  const std::string names[] = {"plain.txt", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
                               "smile\xF0\x9F\x98\x80.jpg"};
  for (const std::string& name : names) {
    std::vector<uint8_t> in = Bytes(name);
    // Sized exactly to the input, so the full name must fit with no room for a terminator.
    std::vector<char> out(in.size(), 0);
    int n = dnc::ConvertUtf8ToAnsi(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), name);
  }
  // A buffer too short for the last character ends before it, never inside it.
  std::vector<uint8_t> in = Bytes("ab\xE6\x97\xA5");
  // The two letters leave 2 of 4 bytes free, but the last character needs 3.
  char out[4] = {};
  EXPECT_EQ(dnc::ConvertUtf8ToAnsi(in.data(), 5, out, 4), 2);
  // Malformed input fails so that the caller keeps the raw bytes.
  std::vector<uint8_t> bad = Bytes("\x80zz");
  char sink[8];
  EXPECT_EQ(dnc::ConvertUtf8ToAnsi(bad.data(), 3, sink, 8), 0);
}

TEST(Ext2Exceptions, LoggedAsClassNameAndMessage) {
  testsupport::ScopedHome home;
  LogExt2Exception(CExt2BadSuperBlock());
  LogExt2Exception(std::range_error("CExt2FileSystem::ReadBlocks"));
  // A null message adds no line: the four expected lines are two from each exception above.
  AppendExt2ErrorLog(nullptr);
  std::vector<uint8_t> log = ext2test::ReadWhole((home.path() / "Ext2Error.log").string());
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "CExt2BadSuperBlock\nstd::exception\nstd::range_error\nCExt2FileSystem::ReadBlocks\n");
}

}  // namespace
