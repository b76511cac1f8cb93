/*
 * Checks how a volume probe stores and hands out its label, and how CutUtf8 shortens text without
 * splitting a character. Labels go in through FixedProbe's constructor and come out through
 * GetVolumeLabel into a buffer prefilled with 'Z', so bytes the call left alone stay visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/storage_device.h"

namespace {

class FixedProbe : public CVolumeProbeBase {
 public:
  explicit FixedProbe(std::string_view label) { SetLabel(label); }
};

TEST(VolumeProbe, LabelIsAlwaysTerminatedAndCopiedByLength) {
  FixedProbe unknown("");
  EXPECT_EQ(unknown.GetFileSystemType(), FS_NONE);
  EXPECT_EQ(unknown.GetSectorCount(), 0u);

  char out[120];
  std::memset(out, 'Z', sizeof out);
  FixedProbe p("DATA VOLUME");
  // The 11-character label fills all 10 bytes, leaving no room for a terminator, hence the
  // comparison by explicit length.
  p.GetVolumeLabel(out, 10);
  EXPECT_EQ(std::string(out, 10), "DATA VOLUM");
  EXPECT_EQ(out[10], 'Z') << "exactly len bytes";

  std::memset(out, 'Z', sizeof out);
  // The temporary string is gone after this statement, so the read below works only if the probe
  // kept its own copy.
  FixedProbe longest(std::string(150, 'L'));
  longest.GetVolumeLabel(out, sizeof out);
  EXPECT_EQ(std::strlen(out), 99u);
  EXPECT_EQ(out[100], 'Z') << "never more than the 100-byte buffer";

  // 98 ASCII bytes then a two-byte character: cutting at 99 would split it.
  FixedProbe utf8(std::string(98, 'a') + "\xC3\xA9" + "tail");
  utf8.GetVolumeLabel(out, sizeof out);
  EXPECT_EQ(std::strlen(out), 98u);
}

TEST(VolumeProbe, CutUtf8KeepsWholeSequences) {
  struct Case { std::string_view text; size_t max; std::string_view want; };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xE2\x82\xAC", 3, "a"},        // euro sign cut in its middle
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.want) << c.text;
}

}  // namespace
