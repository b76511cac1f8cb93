// The content of $AttrDef and $UpCase as a fresh format writes them, to recognise the
// sectors of those files wherever they survive.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ntfs/ntfs_metafile_trackers.h"
#include "platform/endian.h"

namespace {

// One attribute definition before it is serialised. A maximum of -1 is stored as eight 0xFF bytes
// and means that the size has no limit.
struct AttrDefEntry {
  const char16_t* name;
  uint32_t type;
  uint32_t flags;
  int64_t minimum;
  int64_t maximum;
};

// The order matters, since the index in this table becomes the position in the template, and
// sectors are compared byte for byte.
constexpr AttrDefEntry kAttrDefs[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {u"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {u"$FILE_NAME", 0x30, 0x42, 68, 578},
    {u"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {u"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {u"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {u"$DATA", 0x80, 0, 0, -1},
    {u"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {u"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {u"$BITMAP", 0xB0, 0x80, 0, -1},
    {u"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {u"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {u"$EA", 0xE0, 0, 0, 65536},
    {u"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};
// A definition is 128 name bytes, four 32-bit fields and two 64-bit sizes: 128 + 16 + 16 = 160.
constexpr size_t kAttrDefEntrySize = 160;
constexpr size_t kAttrDefNameBytes = 128;

std::array<BYTE, kNTFSAttrDefTemplateSize> MakeAttrDefTemplate() {
  std::array<BYTE, kNTFSAttrDefTemplateSize> t{};  // the 16th definition stays zero: the list's end
  for (size_t i = 0; i < std::size(kAttrDefs); ++i) {
    // Definition i starts at i * 160, so $ATTRIBUTE_LIST begins at byte 160 and its type lies at
    // 288. Name bytes that the copy below does not reach stay zero from the array's
    // initialisation.
    BYTE* e = t.data() + i * kAttrDefEntrySize;
    const AttrDefEntry& d = kAttrDefs[i];
    for (size_t c = 0; d.name[c] != 0 && 2 * c + 1 < kAttrDefNameBytes; ++c) platform::StoreLE<uint16_t>(e + 2 * c, d.name[c]);
    platform::StoreLE<uint32_t>(e + 128, d.type);
    // Display and collation rules (132, 136) are 0 for every definition.
    platform::StoreLE<uint32_t>(e + 140, d.flags);
    platform::StoreLE<int64_t>(e + 144, d.minimum);
    platform::StoreLE<int64_t>(e + 152, d.maximum);
  }
  return t;
}

// The simple upper-case mappings of the code units a fresh volume's table folds (636
// of them): Latin, Greek, Cyrillic, Armenian, Latin and Greek extended, Roman numerals,
// circled letters and full-width Latin.
struct ShiftedRange {  // lower..last map to upper, upper + 1, ...
  // The distance from `lower` is kept: in the first range 0x0063 is 2 past 0x0061 and so maps to
  // 0x0041 + 2 = 0x0043.
  uint16_t lower, last, upper;
};
// Gaps between ranges are deliberate: 0x00F7 is a division sign and keeps its own value. Both
// 0x03C2 and 0x03C3 map to 0x03A3, which is why they need separate entries.
constexpr ShiftedRange kShiftedRanges[] = {
    {0x0061, 0x007A, 0x0041}, {0x00E0, 0x00F6, 0x00C0}, {0x00F8, 0x00FE, 0x00D8}, {0x0256, 0x0257, 0x0189},
    {0x028A, 0x028B, 0x01B1}, {0x03AC, 0x03AC, 0x0386}, {0x03AD, 0x03AF, 0x0388}, {0x03B1, 0x03C1, 0x0391},
    {0x03C2, 0x03C2, 0x03A3}, {0x03C3, 0x03CB, 0x03A3}, {0x03CC, 0x03CC, 0x038C}, {0x03CD, 0x03CE, 0x038E},
    {0x0430, 0x044F, 0x0410}, {0x0451, 0x045C, 0x0401}, {0x045E, 0x045F, 0x040E}, {0x0561, 0x0586, 0x0531},
    {0x1F00, 0x1F07, 0x1F08}, {0x1F10, 0x1F15, 0x1F18}, {0x1F20, 0x1F27, 0x1F28}, {0x1F30, 0x1F37, 0x1F38},
    {0x1F40, 0x1F45, 0x1F48}, {0x1F51, 0x1F51, 0x1F59}, {0x1F53, 0x1F53, 0x1F5B}, {0x1F55, 0x1F55, 0x1F5D},
    {0x1F57, 0x1F57, 0x1F5F}, {0x1F60, 0x1F67, 0x1F68}, {0x1F70, 0x1F71, 0x1FBA}, {0x1F72, 0x1F75, 0x1FC8},
    {0x1F76, 0x1F77, 0x1FDA}, {0x1F78, 0x1F79, 0x1FF8}, {0x1F7A, 0x1F7B, 0x1FEA}, {0x1F7C, 0x1F7D, 0x1FFA},
    {0x1FB0, 0x1FB1, 0x1FB8}, {0x1FD0, 0x1FD1, 0x1FD8}, {0x1FE0, 0x1FE1, 0x1FE8}, {0x1FE5, 0x1FE5, 0x1FEC},
    {0x2170, 0x217F, 0x2160}, {0x24D0, 0x24E9, 0x24B6}, {0xFF41, 0xFF5A, 0xFF21},
};
struct AlternatingRange {  // capital, capital + 1 (its small form), capital + 2, ... up to last capital
  // `last` is a capital too, so the range touches last + 1. With first and last both 0x01F4 it
  // still maps one unit, 0x01F5.
  uint16_t first, last;
};
constexpr AlternatingRange kAlternatingRanges[] = {
    {0x0100, 0x012E}, {0x0132, 0x0136}, {0x0139, 0x0147}, {0x014A, 0x0176}, {0x0179, 0x017D}, {0x01A0, 0x01A4},
    {0x01B3, 0x01B5}, {0x01CD, 0x01DB}, {0x01DE, 0x01EE}, {0x01F4, 0x01F4}, {0x01FA, 0x0216}, {0x03E2, 0x03EE},
    {0x0460, 0x0480}, {0x0490, 0x04BE}, {0x04C1, 0x04C3}, {0x04C7, 0x04C7}, {0x04CB, 0x04CB}, {0x04D0, 0x04EA},
    {0x04EE, 0x04F4}, {0x04F8, 0x04F8}, {0x1E00, 0x1E94}, {0x1EA0, 0x1EF8},
};
struct SingleMapping {
  uint16_t lower, upper;
};
// Pairs that fit neither pattern, such as 0x01C6, whose capital 0x01C4 lies two units back.
constexpr SingleMapping kSingleMappings[] = {
    {0x00FF, 0x0178}, {0x0183, 0x0182}, {0x0185, 0x0184}, {0x0188, 0x0187}, {0x018C, 0x018B}, {0x0192, 0x0191},
    {0x0199, 0x0198}, {0x01A8, 0x01A7}, {0x01AD, 0x01AC}, {0x01B0, 0x01AF}, {0x01B9, 0x01B8}, {0x01BD, 0x01BC},
    {0x01C6, 0x01C4}, {0x01C9, 0x01C7}, {0x01CC, 0x01CA}, {0x01DD, 0x018E}, {0x01F3, 0x01F1}, {0x0253, 0x0181},
    {0x0254, 0x0186}, {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193}, {0x0263, 0x0194}, {0x0268, 0x0197},
    {0x0269, 0x0196}, {0x026F, 0x019C}, {0x0272, 0x019D}, {0x0275, 0x019F}, {0x0283, 0x01A9}, {0x0288, 0x01AE},
    {0x0292, 0x01B7},
};

std::array<BYTE, kNTFSUpCaseTemplateSize> MakeUpCaseTemplate() {
  std::array<uint16_t, kNTFSUpCaseTemplateSize / 2> upper{};
  // Starting from the identity leaves a unit that no table names mapped to itself.
  for (size_t u = 0; u < upper.size(); ++u) upper[u] = static_cast<uint16_t>(u);
  // The passes write values computed from the tables, not read back from `upper`, so mappings do
  // not chain. The 32-bit counters cannot wrap at 0xFFFF. The highest unit written is 0xFF5A,
  // which the template size has to cover.
  for (const ShiftedRange& r : kShiftedRanges)
    for (uint32_t u = r.lower; u <= r.last; ++u) upper[u] = static_cast<uint16_t>(r.upper + (u - r.lower));
  for (const AlternatingRange& r : kAlternatingRanges)
    for (uint32_t capital = r.first; capital <= r.last; capital += 2) upper[capital + 1] = static_cast<uint16_t>(capital);
  for (const SingleMapping& m : kSingleMappings) upper[m.lower] = m.upper;

  std::array<BYTE, kNTFSUpCaseTemplateSize> t{};
  // Each unit is stored low byte first: the entry for 0x0061 lies at byte 0xC2 and reads 41 00.
  for (size_t u = 0; u < upper.size(); ++u) platform::StoreLE<uint16_t>(t.data() + 2 * u, upper[u]);
  return t;
}

}  // namespace

// The template is built on the first call and lives until the program ends, so the returned span
// stays valid. Initialisation of a local static is thread-safe.
std::span<const BYTE, kNTFSAttrDefTemplateSize> GetNTFSAttrDefTemplate() {
  static const std::array<BYTE, kNTFSAttrDefTemplateSize> kTemplate = MakeAttrDefTemplate();
  return kTemplate;
}

std::span<const BYTE, kNTFSUpCaseTemplateSize> GetNTFSUpCaseTemplate() {
  static const std::array<BYTE, kNTFSUpCaseTemplateSize> kTemplate = MakeUpCaseTemplate();
  return kTemplate;
}
