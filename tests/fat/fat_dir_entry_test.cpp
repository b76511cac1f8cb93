/*
 * Builds FAT directory entries byte by byte and checks how the directory-entry reader, the name
 * gatherer, the sector scan and the DOS time conversion treat them. Tests describe an entry
 * through a set of default fields, change what matters to the case, turn it into 32 raw bytes and
 * hand those to the code under test, alone, joined into a name run or laid out in a 512-byte
 * sector. The validity checks read process-wide settings, so a test that alters them must restore
 * them. The last test runs the same readers over an image written by mtools.
 */
#include "fat/fat_dir_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fat/dos_time.h"
#include "fat/fat_dbr.h"
#include "fat_images.h"
#include "filetree/advance_settings.h"
#include "platform/endian.h"

using platform::StoreLE;

namespace {

using Entry = std::array<BYTE, 32>;

// The defaults describe a live file that passes even the strict validity check, so a case that
// changes one field shows the effect of that field alone.
struct EntryFields {
  const char* name11 = "FILE    TXT";
  BYTE attr = 0x20;
  BYTE caseBits = 0;  // byte 0x0C
  uint32_t cluster = 5;
  uint32_t size = 100;
  // Packed as in the DosTime test below: 0x5121 is 40, 9, 1, giving 2020-09-01, and 0x6354 is 12,
  // 26, 20, giving 12:26:40 because seconds are stored halved.
  WORD cdate = 0x5121, ctime = 0x6354, adate = 0x5121, mdate = 0x5121, mtime = 0x6354;
};

// Copies exactly 11 name bytes with no regard to a terminator, so name11 must point to at least 11
// readable bytes; anything after them is dropped. The array starts zeroed, which leaves the bytes
// not set here at 0.
Entry MakeEntry(const EntryFields& s) {
  Entry e{};
  std::memcpy(e.data(), s.name11, 11);
  e[0x0B] = s.attr;
  e[0x0C] = s.caseBits;
  StoreLE<uint16_t>(&e[0x0E], s.ctime);
  StoreLE<uint16_t>(&e[0x10], s.cdate);
  StoreLE<uint16_t>(&e[0x12], s.adate);
  // The cluster number is stored in two halves: 0x00012345 puts 0x0001 here and 0x2345 at 0x1A.
  StoreLE<uint16_t>(&e[0x14], static_cast<uint16_t>(s.cluster >> 16));
  StoreLE<uint16_t>(&e[0x16], s.mtime);
  StoreLE<uint16_t>(&e[0x18], s.mdate);
  StoreLE<uint16_t>(&e[0x1A], static_cast<uint16_t>(s.cluster));
  StoreLE<uint32_t>(&e[0x1C], s.size);
  return e;
}

// Applies the edit to a fresh set of defaults, so no case inherits changes from another. Only the
// name11 pointer is kept, so the text must stay alive until MakeEntry has copied it.
EntryFields Fields(auto edit) {
  EntryFields s;
  edit(s);
  return s;
}

// A long-name entry carrying up to 13 UTF-16 units; a shorter part is terminated and
// padded with 0xFFFF as formatters do.
Entry LongEntry(BYTE sequence, const std::u16string& part) {
  // The 13 units sit in runs of 5, 6 and 2; the gaps step over the attribute and the bytes after
  // it at 0x0B to 0x0D, and the cluster field at 0x1A.
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  Entry e{};
  // The low bits number the part from 1, and 0x40 marks the final part of the name. A two-part
  // name thus uses 0x42 and 0x01, a one-part name 0x41.
  e[0] = sequence;
  e[0x0B] = 0x0F;
  for (size_t i = 0; i < 13; ++i) {
    // A part of exactly 13 units, such as "Annual report", gets neither terminator nor padding. An
    // empty part gets the terminator in the first unit and 0xFFFF in the other twelve.
    char16_t u = i < part.size() ? part[i] : i == part.size() ? u'\0' : u'\xFFFF';
    StoreLE<uint16_t>(&e[kOffsets[i]], u);
  }
  return e;
}

// Keeps the order given, which must be the order on disk: the highest-numbered long-name part
// first, the short entry last.
std::vector<BYTE> Join(std::initializer_list<Entry> entries) {
  std::vector<BYTE> out;
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Keeps the process-wide settings as they were before a test bends them.
class SettingsGuard {
 public:
  // Copies the whole settings object, so any option may be changed afterwards. Because the
  // destructor writes it back, the settings return even when a fatal assertion leaves the test
  // early.
  SettingsGuard() : saved_(*GetAdvanceSettings()) {}
  ~SettingsGuard() { *GetAdvanceSettings() = saved_; }

 private:
  CAdvanceSettings saved_;
};

// In file form the two space-padded parts are trimmed and joined by a dot, which is left out when
// the extension is blank. In label form no dot appears, and the spaces inside the text survive:
// "MY DISK  AB" becomes "MY DISK AB".
TEST(FatDirEntry, ShortNames) {
  struct Case {
    const char* name11;
    bool label;
    const char* expected;
  };
  const Case cases[] = {
      {"\xE5README TXT", false, "#README.TXT"},
      {"MY DISK    ", true, "MY DISK"},
      {"MY DISK  AB", true, "MY DISK AB"},
      {"MAKEFILE   ", false, "MAKEFILE"},
      {"A       B  ", false, "A.B"},
      {"\x80" "A      TXT", false, "\xC3\x87" "A.TXT"},  // DOS code page byte, as UTF-8
  };
  for (const auto& c : cases) {
    Entry e = MakeEntry(Fields([&](EntryFields& s) { s.name11 = c.name11; }));
    EXPECT_EQ(CFATDirEntry(e.data()).GetShortName(c.label), c.expected) << c.name11;
  }
}

// A live name whose first character is the code page's 0xE5 is stored with 0x05 there:
// the entry is sound and the byte reads as 0xE5 (in code page 437, U+03C3); anywhere else,
// or as a deleted entry's mark, the bytes keep their old meaning.
TEST(FatDirEntry, LeadingByte05StandsFor0xE5) {
  struct Case {
    const char* name11;
    BYTE attr;
    bool valid;
    const char* expected;  // the name as shown, when valid
  };
  const Case cases[] = {
      {"\x05" "ABC    TXT", 0x20, true, "\xCF\x83" "ABC.TXT"},
      {"\x05" "       BIN", 0x20, true, "\xCF\x83.BIN"},
      {"\x05" "DIR       ", 0x10, true, "\xCF\x83" "DIR"},
      {"\x05" "ABC    TXT", 0x18, true, "\xCF\x83" "abc.txt"},  // case bits leave the 0xE5 alone
      {"A\x05" "BC    TXT", 0x20, false, ""},
      {"ABC    \x05" "TX", 0x20, false, ""},
      {"\x04" "ABC    TXT", 0x20, false, ""},
      {"\xE5" "ABC    TXT", 0x20, true, "#ABC.TXT"},
  };
  for (const auto& c : cases) {
    Entry e = MakeEntry(Fields([&](EntryFields& f) {
      f.name11 = c.name11;
      // In this table 0x18 is not a real attribute but a signal: such a case becomes an ordinary
      // file (0x20) with both case bits set.
      f.attr = c.attr == 0x18 ? 0x20 : c.attr;
      f.caseBits = c.attr == 0x18 ? 0x18 : 0;
      if (c.attr == 0x10) f.size = 0;
    }));
    CFATDirEntry entry(e.data());
    SCOPED_TRACE(c.name11);
    EXPECT_EQ(entry.IsValid(TRUE) != FALSE, c.valid);
    EXPECT_EQ(HasValidShortNameChars(e.data()) != FALSE, c.valid);
    // A rejected entry has no agreed display name, so the name checks below apply to accepted ones
    // only.
    if (!c.valid) continue;
    EXPECT_EQ(entry.GetShortNameAsShown(), c.expected);
    // Both marks concern the first byte, but only a stored 0xE5 means deleted; a stored 0x05
    // belongs to a live file.
    EXPECT_EQ(entry.IsDeleted() != FALSE, c.name11[0] == '\xE5');
  }
  // A sector of such entries is a piece of a folder to the scan.
  std::vector<BYTE> sector(512, 0);
  // Two files and a directory take clusters 10, 11 and 12; the other 13 slots stay zero, so the
  // directory ends after the third entry.
  const char* names[] = {"\x05" "ONE    TXT", "TWO     TXT", "\x05" "SUB       "};
  for (int i = 0; i < 3; ++i) {
    Entry e = MakeEntry(Fields([&](EntryFields& f) {
      f.name11 = names[i];
      f.cluster = 10 + i;
      if (i == 2) {
        f.attr = 0x10;
        f.size = 0;
      }
    }));
    std::memcpy(&sector[i * 32], e.data(), 32);
  }
  CFATDirSectorAnalysis analysis;
  EXPECT_TRUE(analysis.Analyze(sector.data()));
  EXPECT_EQ(analysis.GetEntryCount(), 3u);
}

// The case bits lower A-Z of the part they name and nothing else; the stored bytes, as
// GetShortName gives them, stay as they are.
TEST(FatDirEntry, ShortNamesAsShownFollowTheCaseBits) {
  struct Case {
    const char* name11;
    // 0x08 lowers the eight-byte name and 0x10 the extension. The value 0xE7 in the table sets
    // every bit except these two, to show that the others have no effect.
    BYTE caseBits;
    const char* expected;
  };
  const Case cases[] = {
      {"README1    ", 0x08, "readme1"},
      {"README  TXT", 0x18, "readme.txt"},
      {"README  TXT", 0x08, "readme.TXT"},
      {"README  TXT", 0x10, "README.txt"},
      {"README  TXT", 0x00, "README.TXT"},
      {"README  TXT", 0xE7, "README.TXT"},  // bits that name no case
      {"\xE5" "EADME  TXT", 0x18, "#eadme.txt"},  // a deleted entry keeps its '#'
      {"A1_~$-9 Z@!", 0x18, "a1_~$-9.z@!"},       // only letters change
      {"\x80\x9A" "BC    \x8E  ", 0x18, "\xC3\x87\xC3\x9C" "bc.\xC3\x84"},  // DOS code page bytes stay
  };
  for (const auto& c : cases) {
    Entry e = MakeEntry(Fields([&](EntryFields& s) {
      s.name11 = c.name11;
      s.caseBits = c.caseBits;
    }));
    EXPECT_EQ(CFATDirEntry(e.data()).GetShortNameAsShown(), c.expected) << c.name11 << " " << int{c.caseBits};
    // The same name with the case bits clear. Equal GetShortName results for both entries show
    // that this method ignores the bits, which only GetShortNameAsShown applies.
    Entry upper = MakeEntry(Fields([&](EntryFields& s) { s.name11 = c.name11; }));
    EXPECT_EQ(CFATDirEntry(e.data()).GetShortName(FALSE), CFATDirEntry(upper.data()).GetShortName(FALSE));
  }
  // A volume label in label form ignores them.
  Entry label = MakeEntry(Fields([](EntryFields& s) {
    s.name11 = "MY DISK    ";
    s.attr = 0x08;
    s.caseBits = 0x18;
  }));
  EXPECT_EQ(CFATDirEntry(label.data()).GetShortName(TRUE), "MY DISK");
}

TEST(FatDirEntry, FieldsAndKinds) {
  Entry e = MakeEntry(Fields([](EntryFields& s) {
    // The value needs both 16-bit halves; a reader that left out the high one would return 0x2345.
    s.cluster = 0x00012345;
    s.attr = 0x10;
  }));
  CFATDirEntry entry(e.data());
  EXPECT_EQ(entry.GetFirstCluster(), 0x00012345u);
  EXPECT_TRUE(entry.IsDirectory());
  EXPECT_FALSE(entry.IsDeleted());
  EXPECT_FALSE(entry.IsLongNameEntry());
  // NameEquals takes both parts padded with spaces to their stored widths, 8 and 3.
  EXPECT_TRUE(entry.NameEquals("FILE    ", "TXT"));
  EXPECT_FALSE(entry.NameEquals("FILE    ", "TX "));
  // The entry object looks at the caller's array rather than a copy, so this change shows up
  // through the existing object. The array must therefore outlive it.
  e[0] = 0xE5;
  EXPECT_TRUE(entry.IsDeleted());
  e[0] = 0;
  EXPECT_TRUE(entry.IsEndMarker());
  Entry label = MakeEntry(Fields([](EntryFields& s) { s.attr = 0x08; }));
  EXPECT_TRUE(CFATDirEntry(label.data()).IsVolumeLabel());
  Entry dot = MakeEntry(Fields([](EntryFields& s) {
    s.name11 = ".          ";
    s.attr = 0x10;
  }));
  Entry dotdot = MakeEntry(Fields([](EntryFields& s) {
    s.name11 = "..         ";
    s.attr = 0x10;
  }));
  EXPECT_TRUE(IsDotEntry(dot.data()));
  EXPECT_FALSE(IsDotDotEntry(dot.data()));
  EXPECT_TRUE(IsDotDotEntry(dotdot.data()));
  dot[0x0B] = 0x20;  // "." that is not a directory
  EXPECT_FALSE(IsDotEntry(dot.data()));
  Entry zero{};
  EXPECT_TRUE(IsZeroDirEntry(zero.data()));
  // Only the last byte is set, so the zero check has to cover all 32 bytes to notice it.
  zero[31] = 1;
  EXPECT_FALSE(IsZeroDirEntry(zero.data()));
}

// The strict mode adds rules on how size and cluster agree, while bad dates, times, attributes and
// name characters fail in lenient mode too. The table relies on the date and time checks being
// switched on when the test begins.
TEST(FatDirEntry, Plausibility) {
  SettingsGuard guard;
  struct Case {
    const char* name;
    EntryFields fields;
    bool strict;
    bool valid;
  };
  // Dates are year since 1980 << 9, month << 5, day; times are hour << 11, minute << 5, seconds /
  // 2. So 29 in the low bits is second 58 and passes, 30 is second 60 and fails, and 0xC000 is 24
  // << 11, hour 24. A date of 0 means not set and is accepted, although month 0 beside a nonzero
  // year is not.
  const Case cases[] = {
      {"plain file", EntryFields{}, true, true},
      {"creation month 13", Fields([](EntryFields& s) { s.cdate = (40 << 9) | (13 << 5) | 1; }), false, false},
      {"modification day 0", Fields([](EntryFields& s) { s.mdate = (40 << 9) | (5 << 5); }), false, false},
      {"access month 0", Fields([](EntryFields& s) { s.adate = (40 << 9) | 3; }), false, false},
      {"all dates 0", Fields([](EntryFields& s) { s.cdate = s.mdate = s.adate = 0; }), false, true},
      {"24:00:00", Fields([](EntryFields& s) { s.ctime = 0xC000; }), false, false},
      {"23:59:58", Fields([](EntryFields& s) { s.mtime = (23 << 11) | (59 << 5) | 29; }), false, true},
      {"minute 60", Fields([](EntryFields& s) { s.mtime = (10 << 11) | (60 << 5); }), false, false},
      {"seconds 60", Fields([](EntryFields& s) { s.ctime = (10 << 11) | 30; }), false, false},
      {"attribute bit 0x40", Fields([](EntryFields& s) { s.attr = 0x60; }), false, false},
      {"blank first byte", Fields([](EntryFields& s) { s.name11 = " ILE    TXT"; }), false, false},
      {"star in name", Fields([](EntryFields& s) { s.name11 = "FI*E    TXT"; }), false, false},
      {"control byte in extension", Fields([](EntryFields& s) { s.name11 = "FILE    T\x01T"; }), false, false},
      {"0xFF in name", Fields([](EntryFields& s) { s.name11 = "FILE\xFF   TXT"; }), false, false},
      {"allowed punctuation", Fields([](EntryFields& s) { s.name11 = "A+,;=[]. TXT"; }), false, true},
      {"deleted", Fields([](EntryFields& s) { s.name11 = "\xE5ILE    TXT"; }), true, true},
      {"label with any bytes", Fields([](EntryFields& s) {
         // Leading blanks, '*' and '?' would each sink a file name, but a volume label is free of
         // the character rules.
         s.name11 = "  *?       ";
         s.attr = 0x08;
         s.cluster = s.size = 0;
       }),
       true, true},
      {"size without cluster, strict", Fields([](EntryFields& s) { s.cluster = 0; }), true, false},
      {"size without cluster, lenient", Fields([](EntryFields& s) { s.cluster = 0; }), false, true},
      {"cluster without size, strict", Fields([](EntryFields& s) { s.size = 0; }), true, false},
      {"empty file", Fields([](EntryFields& s) { s.size = s.cluster = 0; }), true, true},
      {"directory with size and high word", Fields([](EntryFields& s) {
         s.attr = 0x10;
         s.size = 4096;
         // A high word of 1 together with a nonzero size makes the directory fail. The next case
         // keeps the size but leaves the default cluster 5, whose high word is 0, and passes.
         s.cluster = 0x10005;
       }),
       true, false},
      {"directory with size, low cluster", Fields([](EntryFields& s) {
         s.attr = 0x10;
         s.size = 4096;
       }),
       true, true},
  };
  for (const auto& c : cases) {
    Entry e = MakeEntry(c.fields);
    EXPECT_EQ(bool(CFATDirEntry(e.data()).IsValid(c.strict)), c.valid) << c.name;
  }

  Entry allZero{};
  // An empty slot is not an entry, even by the lenient rules.
  EXPECT_FALSE(CFATDirEntry(allZero.data()).IsValid(FALSE));
  Entry garbageLong{};
  std::memset(garbageLong.data(), 0x01, 32);
  // Attribute 0x0F turns the bytes into a long-name entry, so the short-name, date and size rules
  // do not apply and even this filler passes the strict check.
  garbageLong[0x0B] = 0x0F;
  EXPECT_TRUE(CFATDirEntry(garbageLong.data()).IsValid(TRUE));

  // The two checks follow the FAT options of the settings.
  Entry badDate = MakeEntry(Fields([](EntryFields& s) { s.cdate = (40 << 9) | (13 << 5) | 1; }));
  Entry badTime = MakeEntry(Fields([](EntryFields& s) { s.ctime = 0xC000; }));
  // IsValid looks the options up at the time of the call. Switching them off one after the other
  // shows that they are independent: with dates ignored, the bad time is still refused.
  GetAdvanceSettings()->bCheckDateField = FALSE;
  EXPECT_TRUE(CFATDirEntry(badDate.data()).IsValid(TRUE));
  EXPECT_FALSE(CFATDirEntry(badTime.data()).IsValid(TRUE));
  GetAdvanceSettings()->bCheckTimeField = FALSE;
  EXPECT_TRUE(CFATDirEntry(badTime.data()).IsValid(TRUE));
}

TEST(FatDirEntry, FileNameCharacters) {
  for (char c : std::string("?*|\\/:\"<>")) EXPECT_FALSE(IsValidFileNameChar(c)) << c;
  for (char c : std::string("a.+ ,;=[]#~")) EXPECT_TRUE(IsValidFileNameChar(c)) << c;
  EXPECT_FALSE(IsValidFileName(""));
  EXPECT_FALSE(IsValidFileName("a*b"));
  EXPECT_TRUE(IsValidFileName("Annual report 2011.xlsx"));
  // Bytes above 0x7F are accepted, so UTF-8 names outside ASCII pass.
  EXPECT_TRUE(IsValidFileName("\xE6\x97\xA5\xE6\x9C\xAC"));
}

// GatherFATEntryName takes a run of entries with its length in bytes, puts the long-name parts in
// order and returns the short entry that ends the run. A long name that is empty or holds a
// forbidden character gives way to the short name as shown, with its case bits applied.
TEST(FatDirEntry, GathersLongNames) {
  struct Case {
    const char* name;
    std::vector<BYTE> entries;
    std::string expected;
  };
  Entry shortEntry = MakeEntry(Fields([](EntryFields& s) { s.name11 = "ANNUAL~1XLS"; }));
  // Case bits on the short entry of a long name do not touch the long name.
  Entry lowerEntry = MakeEntry(Fields([](EntryFields& s) {
    s.name11 = "ANNUAL~1XLS";
    s.caseBits = 0x18;
  }));
  // Parts are joined as UTF-16 before conversion to UTF-8. In the surrogate case part 1 holds
  // twelve letters and 0xD83D, part 2 starts with 0xDE00, and together they give U+1F600;
  // converted separately, each half would be a lone surrogate, which turns into '_'.
  const Case cases[] = {
      {"two parts", Join({LongEntry(0x42, u" 2011.xlsx"), LongEntry(0x01, u"Annual report"), shortEntry}),
       "Annual report 2011.xlsx"},
      {"star falls back to 8.3", Join({LongEntry(0x41, u"a*b.xlsx"), shortEntry}), "ANNUAL~1.XLS"},
      {"no long name", Join({shortEntry}), "ANNUAL~1.XLS"},
      {"no long name, lower case", Join({lowerEntry}), "annual~1.xls"},
      {"long name over lower case", Join({LongEntry(0x41, u"Annual.XLS"), lowerEntry}), "Annual.XLS"},
      {"star falls back to the 8.3 name as shown", Join({LongEntry(0x41, u"a*b.xlsx"), lowerEntry}),
       "annual~1.xls"},
      {"empty long name", Join({LongEntry(0x41, u""), shortEntry}), "ANNUAL~1.XLS"},
      {"outside Latin-1", Join({LongEntry(0x41, u"\u65E5\u672C\u8A9E \u0416.txt"), shortEntry}),
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x96.txt"},
      // The pair of one character split over two entries still makes that character.
      {"surrogate pair over two parts",
       Join({LongEntry(0x42, std::u16string(u"\xDE00") + u".txt"),
             LongEntry(0x01, std::u16string(u"aaaaaaaaaaaa") + u"\xD83D"), shortEntry}),
       "aaaaaaaaaaaa\xF0\x9F\x98\x80.txt"},
      {"lone surrogate", Join({LongEntry(0x41, std::u16string(u"x") + u"\xDC00" + u"y"), shortEntry}), "x_y"},
  };
  for (const auto& c : cases) {
    std::string name;
    const BYTE* found = GatherFATEntryName(c.entries.data(), static_cast<uint32_t>(c.entries.size()), &name);
    // The result must point at the last 32 bytes of the run, the short entry, not at the first
    // long-name part.
    EXPECT_EQ(found, c.entries.data() + c.entries.size() - 32) << c.name;
    EXPECT_EQ(name, c.expected) << c.name;
  }
  std::vector<BYTE> onlyLong = Join({LongEntry(0x41, u"lost")});
  std::string name;
  // Without a short entry to close the run there is no file to name, so the result is null.
  EXPECT_EQ(GatherFATEntryName(onlyLong.data(), 32, &name), nullptr);

  std::string part;
  // All 13 units are used and no terminator follows, so the reader must stop at the thirteenth
  // unit by itself.
  Entry p = LongEntry(0x41, u"Annual report");
  EXPECT_TRUE(CFATDirEntry(p.data()).GetLongNamePart(&part));
  EXPECT_EQ(part, "Annual report");
}

TEST(FatDirEntry, SectorAnalysis) {
  auto file = [](const char* name11, uint32_t cluster, bool deleted = false) {
    return MakeEntry(Fields([&](EntryFields& s) {
      s.name11 = name11;
      s.cluster = cluster;
      // Keeps size and cluster in agreement, as the strict rules ask: a file without a cluster is
      // an empty file.
      s.size = cluster ? 100 : 0;
      // Replaces the caller's name before MakeEntry copies its 11 bytes, which is why a deleted
      // file may be given "" as its name.
      if (deleted) s.name11 = "\xE5" "ELETED TXT";
    }));
  };
  auto dir = [](const char* name11, uint32_t cluster) {
    return MakeEntry(Fields([&](EntryFields& s) {
      s.name11 = name11;
      s.cluster = cluster;
      s.size = 0;
      s.attr = 0x10;
    }));
  };
  // Takes at most 16 entries, since 16 * 32 fills the 512 bytes. With the default fill the first
  // unused slot begins with 0 and ends the directory; another fill puts garbage there.
  auto sector = [](std::vector<Entry> entries, BYTE fill = 0) {
    std::vector<BYTE> s(512, fill);
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(&s[i * 32], entries[i].data(), 32);
    return s;
  };
  Entry junk{};
  std::memset(junk.data(), 0x01, 32);

  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    // 0 means not a directory sector, 1 a run of ordinary entries, 2 a folder's first sector,
    // which opens with the "." and ".." entries. When the sector is rejected, the counts and
    // clusters are expected to be 0 as well.
    int kind;
    uint32_t count, dot, dotdot, max;
  };
  // The largest cluster, 40, stands in the middle, so the maximum cannot be mistaken for the last
  // value seen.
  const std::vector<Entry> five = {file("A       TXT", 10), file("B       TXT", 11), file("C       TXT", 40),
                                   file("D       TXT", 12), file("E       TXT", 13)};
  auto fivePlus = [&](Entry extra) {
    std::vector<Entry> v = five;
    v.push_back(extra);
    return sector(v);
  };
  // Plausible entries alone are not enough: a single file, or two files without clusters, is
  // refused. The dot pair is accepted even with garbage after it and counts no entries; its
  // maximum, 7, is the larger of clusters 7 and 3.
  const Case cases[] = {
      {"five entries then zeros", sector(five), 1, 5, 0, 0, 40},
      {"five entries then junk", fivePlus(junk), 0, 0, 0, 0, 0},
      {"dot and dot-dot then garbage", sector({dir(".          ", 7), dir("..         ", 3)}, 0x01), 2, 0, 7, 3, 7},
      {"one entry", sector({file("A       TXT", 10)}), 0, 0, 0, 0, 0},
      {"two live empty files", sector({file("A       TXT", 0), file("B       TXT", 0)}), 0, 0, 0, 0, 0},
      {"deleted neighbour may share", sector({file("A       TXT", 9), file("", 9, true), file("B       TXT", 10)}),
       1, 3, 0, 0, 10},
      {"long-name entries are not counted",
       sector({LongEntry(0x41, u"Long name.txt"), file("LONGNA~1TXT", 20), file("B       TXT", 21)}), 1, 2, 0, 0, 21},
      {"all zeros", sector({}), 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CFATDirSectorAnalysis a;
    EXPECT_EQ(bool(a.Analyze(c.bytes.data())), c.kind != 0) << c.name;
    EXPECT_EQ(a.GetKind(), c.kind) << c.name;
    EXPECT_EQ(a.GetEntryCount(), c.count) << c.name;
    EXPECT_EQ(a.GetDotCluster(), c.dot) << c.name;
    EXPECT_EQ(a.GetDotDotCluster(), c.dotdot) << c.name;
    EXPECT_EQ(a.GetMaxCluster(), c.max) << c.name;
  }
  // A full sector of 16 plausible entries passes whatever follows it.
  std::vector<Entry> sixteen;
  // Clusters 100 to 115 differ while the name repeats, so equal names do not cause a rejection. No
  // slot is left for an end marker.
  for (uint32_t i = 0; i < 16; ++i) sixteen.push_back(file("F       TXT", 100 + i));
  CFATDirSectorAnalysis full;
  // The sector is a temporary that is gone after this statement, so the count read next must come
  // from what Analyze stored.
  EXPECT_TRUE(full.Analyze(sector(sixteen).data()));
  EXPECT_EQ(full.GetEntryCount(), 16u);
}

// FILETIME of a wall-clock time, computed independently through timegm.
uint64_t ExpectedFileTime(int y, int mo, int d, int h, int mi, int s) {
  // The structure starts zeroed and timegm reads it as UTC, so the machine's time zone plays no
  // part. Adding the 11,644,473,600 seconds from 1601 to 1970 and scaling to 100 ns units turns
  // 1980-01-01 into 119600064000000000.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return (static_cast<uint64_t>(timegm(&tm)) + 11'644'473'600ull) * 10'000'000ull;
}

TEST(DosTime, ConvertsWithoutTimeZoneAndRejectsImpossibleMoments) {
  // Seven bits hold the year, so the range is 1980 to 2107. For example 2000-02-29 is 20 << 9 | 2
  // << 5 | 29, or 0x285D.
  auto date = [](int y, int m, int d) { return static_cast<WORD>(((y - 1980) << 9) | (m << 5) | d); };
  // The halving drops odd seconds, so the cases that must convert back exactly use even ones.
  auto time = [](int h, int m, int s) { return static_cast<WORD>((h << 11) | (m << 5) | (s / 2)); };
  struct Case {
    WORD date, time;
    bool ok;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  };
  // Unlike the entry check, the conversion knows the length of each month: 2000 is a leap year,
  // 2100 is not, and April 31 fails. A date of 0 fails here as well, since it names no month or
  // day.
  const Case cases[] = {
      {date(1980, 1, 1), 0, true, 1980, 1, 1, 0, 0, 0},
      {date(2107, 12, 31), time(23, 59, 58), true, 2107, 12, 31, 23, 59, 58},
      {date(2000, 2, 29), time(12, 30, 10), true, 2000, 2, 29, 12, 30, 10},
      {date(2024, 2, 29), 0, true, 2024, 2, 29, 0, 0, 0},
      {date(2100, 2, 29), 0, false},
      {date(2023, 2, 29), 0, false},
      {date(2023, 4, 31), 0, false},
      {0, 0, false},
      {date(2023, 13, 1), 0, false},
      {static_cast<WORD>(date(2023, 1, 1) & ~0x1F), 0, false},
      {date(2023, 1, 1), 0xC000, false},                      // 24:00
      {date(2023, 1, 1), static_cast<WORD>(60 << 5), false},  // minute 60
      {date(2023, 1, 1), 30, false},                          // second 60
  };
  for (const auto& c : cases) {
    // Starts with a nonzero value, so a conversion that reports success without writing its result
    // does not go unnoticed.
    FILETIME ft{1, 1};
    BOOL ok = DosDateTimeToFileTime(c.date, c.time, &ft);
    EXPECT_EQ(bool(ok), c.ok) << std::hex << c.date << " " << c.time;
    // The expected value is computed for valid cases only, because timegm would quietly carry an
    // impossible date over into the next month.
    if (c.ok) {
      EXPECT_EQ(platform::FileTimeToU64(ft), ExpectedFileTime(c.y, c.mo, c.d, c.h, c.mi, c.s));
    }
  }
}

// Entries written by mtools: long names with characters outside Latin-1, a deleted
// long-named file, a folder's first sector and the volume label.
TEST(FatDirEntry, ReadsDirectoriesMadeByMtools) {
  fattest::FatImage img;
  ASSERT_TRUE(img.Make(16, 16384));
  ASSERT_TRUE(img.Label("BACKUP 2011"));  // first: mlabel reuses the slots of deleted entries
  // The literal is split after some escapes because the letters c and d are hex digits and would
  // otherwise be read as part of the escape before them.
  const std::string unicode = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E name.txt";
  ASSERT_TRUE(img.AddFile("::/Annual report 2011.xlsx", 3000));
  ASSERT_TRUE(img.AddFile("::/" + unicode, 10));
  ASSERT_TRUE(img.AddFile("::/Gone with the wind.doc", 700));
  ASSERT_TRUE(img.MakeDir("::/Photos"));
  ASSERT_TRUE(img.AddFile("::/Photos/a.jpg", 100));
  ASSERT_TRUE(img.AddFile("::/Photos/b.jpg", 100));
  // Deleting comes after all additions, so no new entry can take over the freed slots and
  // overwrite the name that is to be recovered.
  ASSERT_TRUE(img.Delete("::/Gone with the wind.doc"));

  std::vector<uint8_t> bytes = img.Bytes();
  CFATDBR dbr(bytes.data());
  ASSERT_EQ(dbr.GetFATType(), 1);
  // The root directory follows the reserved sectors and all copies of the FAT. Offsets here are
  // worked out with 512-byte sectors.
  uint64_t rootSector = dbr.GetReservedSectors() + uint64_t{dbr.GetFATCount()} * dbr.GetSectorsPerFAT();
  uint32_t rootBytes = dbr.GetRootEntryCount() * 32u;
  const BYTE* root = &bytes[rootSector * 512];

  std::vector<std::string> live, deleted;
  std::string label;
  uint32_t photosCluster = 0;
  // Offset of the first entry not yet used for a name. Long-name entries leave it in place, so the
  // run grows until its short entry arrives: with parts at 32 and 64 and the short entry at 96,
  // the gatherer gets 96 bytes from offset 32.
  uint32_t runStart = 0;
  for (uint32_t off = 0; off < rootBytes && root[off] != 0; off += 32) {
    CFATDirEntry e(root + off);
    ASSERT_TRUE(e.IsValid(TRUE)) << off;
    // Tested before the label, because the long-name attribute 0x0F also contains the label bit
    // 0x08.
    if (e.IsLongNameEntry()) continue;
    if (e.IsVolumeLabel()) {
      label = e.GetShortName(TRUE);
      // The label closes its own slot, so the next file's run has to start after it.
      runStart = off + 32;
      continue;
    }
    std::string name;
    ASSERT_EQ(GatherFATEntryName(root + runStart, off + 32 - runStart, &name), root + off);
    (e.IsDeleted() ? deleted : live).push_back(name);
    if (name == "Photos") photosCluster = e.GetFirstCluster();
    runStart = off + 32;
  }
  EXPECT_EQ(label, "BACKUP 2011");
  EXPECT_EQ(live, (std::vector<std::string>{"Annual report 2011.xlsx", unicode, "Photos"}));
  // Deletion overwrites the first byte of every entry in the run, the part numbers included, yet
  // the full long name must still come back.
  EXPECT_EQ(deleted, (std::vector<std::string>{"Gone with the wind.doc"}));

  // Data clusters are numbered from 2. A smaller value, such as the initial 0 when the folder was
  // not found, would wrap around in the subtraction below.
  ASSERT_GE(photosCluster, 2u);
  uint64_t dataStart = rootSector + rootBytes / 512;
  // Cluster 2 lies right at dataStart, and each later cluster follows after GetSectorsPerCluster
  // sectors.
  const BYTE* photos = &bytes[(dataStart + uint64_t{photosCluster - 2} * dbr.GetSectorsPerCluster()) * 512];
  CFATDirSectorAnalysis a;
  ASSERT_TRUE(a.Analyze(photos));
  EXPECT_EQ(a.GetKind(), 2);
  EXPECT_EQ(a.GetDotCluster(), photosCluster);
  // The parent is the root directory, which ".." records as cluster 0.
  EXPECT_EQ(a.GetDotDotCluster(), 0u);

  CFATDirSectorAnalysis rootAnalysis;
  EXPECT_TRUE(rootAnalysis.Analyze(root));
  // The root has no "." and ".." entries, so it is recognised by its ordinary entries instead.
  EXPECT_EQ(rootAnalysis.GetKind(), 1);
}

}  // namespace
