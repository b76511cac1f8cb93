/*
 * Decodes 32-byte FAT directory entries and judges whether bytes look like such entries.
 * CFATDirEntry reads fields in place, and names come out as UTF-8, composed from the short-name
 * bytes or from long-name parts. GatherFATEntryName collects those parts up to the entry that
 * follows them and falls back to its short name. CFATDirSectorAnalysis runs the strict entry test
 * over one sector to tell the start of a directory from a later piece or from other data. The date
 * and time tests depend on GetAdvanceSettings, so a change of settings can change the verdict on
 * the same bytes.
 */
#include "fat/fat_dir_entry.h"

#include <cstring>

#include "filetree/advance_settings.h"
#include "platform/endian.h"
#include "platform/utf.h"

using platform::LoadLE16;
using platform::AppendUtf8;
using platform::LoadLE32;
using platform::Utf16ToUtf8;

namespace {

// Code page 437, the DOS default, for short-name bytes 0x80 to 0xFF.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Short-name bytes in UTF-8, trailing blanks dropped.
std::string OemBytesToUtf8(const BYTE* bytes, size_t n) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    BYTE b = bytes[i];
    // The table starts at byte 0x80, so 0x82 picks index 2.
    AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{kCodePage437High[b - 0x80]});
  }
  return out;
}

// The 11 name bytes as a name, a deleted entry's first byte as '#'; `caseBits` (byte
// 0x0C of an entry) turn A-Z of the name (0x08) or the extension (0x10) to lower case.
std::string ComposeShortName(const BYTE* entry, BOOL labelForm, BYTE caseBits) {
  constexpr BYTE kLowerName = 0x08;
  constexpr BYTE kLowerExtension = 0x10;
  BYTE name[11];
  std::memcpy(name, entry, 11);
  // The tests must stay in one else-if chain: the second writes the very value that the first
  // looks for, and a later test for it would turn a real first character into '#'.
  if (name[0] == kFATDeletedMark)
    name[0] = '#';
  else if (name[0] == kFATStoredE5)
    name[0] = kFATDeletedMark;  // a name that begins with the code page's character 0xE5
  // Bytes 0 to 7 follow the name bit and 8 to 10 the extension bit: with caseBits 0x08, README.TXT
  // becomes readme.TXT.
  for (int i = 0; i < 11; ++i) {
    const BYTE bit = i < 8 ? kLowerName : kLowerExtension;
    if ((caseBits & bit) && name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<BYTE>(name[i] - 'A' + 'a');
  }
  std::string base = OemBytesToUtf8(name, 8);
  std::string ext = OemBytesToUtf8(name + 8, 3);
  if (ext.empty()) return base;
  // A volume label is one run of 11 characters, so its parts join without a dot: MYVOLUME and 01
  // give MYVOLUME01.
  return labelForm ? base + ext : base + "." + ext;
}

// Zero passes as no date given. Otherwise the low five bits are the day and the next four the
// month, so 0x5821 is day 1 of month 1; the year bits above are not tested.
bool IsPlausibleDate(WORD date) {
  if (date == 0) return true;
  int day = date & 0x1F;
  int month = (date >> 5) & 0x0F;
  return month >= 1 && month <= 12 && day != 0;
}

bool IsPlausibleTime(WORD time) {
  if (time == 0) return true;
  // The hour fills the top five bits, and 23 << 11 is 0xB800, so 0xBFFF is the last value within
  // hour 23. Seconds are stored halved, so 29 stands for 58.
  return time <= 0xBFFF && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

bool HasDirEntryName(const BYTE* e, const char* name8) {
  static constexpr char kBlankExt[3] = {' ', ' ', ' '};
  return std::memcmp(e, name8, 8) == 0 && std::memcmp(e + 8, kBlankExt, 3) == 0 &&
         (e[0x0B] & kFATAttrDirectory) != 0;
}

}  // namespace

// --- one entry --------------------------------------------------------------------

uint32_t CFATDirEntry::GetFirstCluster() const {
  // The halves lie apart in the entry: 1 at 0x14 and 2 at 0x1A give cluster 65,538.
  return (uint32_t{LoadLE16(m_pEntry + 0x14)} << 16) | LoadLE16(m_pEntry + 0x1A);
}
uint32_t CFATDirEntry::GetSize() const { return LoadLE32(m_pEntry + 0x1C); }
WORD CFATDirEntry::GetCreationTime() const { return LoadLE16(m_pEntry + 0x0E); }
WORD CFATDirEntry::GetCreationDate() const { return LoadLE16(m_pEntry + 0x10); }
WORD CFATDirEntry::GetLastAccessDate() const { return LoadLE16(m_pEntry + 0x12); }
WORD CFATDirEntry::GetModificationTime() const { return LoadLE16(m_pEntry + 0x16); }
WORD CFATDirEntry::GetModificationDate() const { return LoadLE16(m_pEntry + 0x18); }

// Compares raw bytes without stopping at a terminator, so name8 and ext3 must be blank-padded to
// eight and three characters.
BOOL CFATDirEntry::NameEquals(const char* name8, const char* ext3) const {
  return std::memcmp(m_pEntry, name8, 8) == 0 && std::memcmp(m_pEntry + 8, ext3, 3) == 0;
}

std::string CFATDirEntry::GetShortName(BOOL labelForm) const { return ComposeShortName(m_pEntry, labelForm, 0); }

std::string CFATDirEntry::GetShortNameAsShown() const { return ComposeShortName(m_pEntry, FALSE, m_pEntry[0x0C]); }

std::u16string CFATDirEntry::GetLongNameUnits() const {
  // The 13 units lie in three runs that step around bytes 11 to 13 and 26 to 27. A zero unit ends
  // the name early; a completely filled part has none and yields all 13.
  static constexpr size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::u16string units;
  for (size_t off : kUnitOffsets) {
    char16_t u = LoadLE16(m_pEntry + off);
    if (u == 0) break;
    units += u;
  }
  return units;
}

// Converts one part by itself; GatherFATEntryName joins the units of all parts before converting.
BOOL CFATDirEntry::GetLongNamePart(std::string* out) const {
  *out = Utf16ToUtf8(GetLongNameUnits());
  return TRUE;
}

BOOL CFATDirEntry::IsValid(BOOL strict) const {
  // The remaining tests do not apply here: a long-name entry has name units where other entries
  // keep their times and size.
  if (IsLongNameEntry()) return TRUE;

  if (strict) {
    uint32_t size = GetSize();
    // A directory's non-zero size is refused only together with a non-zero high cluster word.
    // Anything else must have a first cluster exactly when it has bytes: size 0 with cluster 5
    // fails, as does size 100 with cluster 0.
    if (IsDirectory()) {
      if (size != 0 && LoadLE16(m_pEntry + 0x14) != 0) return FALSE;
    } else if ((size == 0) != (GetFirstCluster() == 0)) {
      return FALSE;
    }
  }

  const CAdvanceSettings* settings = GetAdvanceSettings();
  if (settings->bCheckDateField && (!IsPlausibleDate(GetCreationDate()) || !IsPlausibleDate(GetModificationDate()) ||
                                    !IsPlausibleDate(GetLastAccessDate())))
    return FALSE;
  if (settings->bCheckTimeField && (!IsPlausibleTime(GetCreationTime()) || !IsPlausibleTime(GetModificationTime())))
    return FALSE;

  if (GetAttributes() & 0x40) return FALSE;
  return IsVolumeLabel() || HasValidShortNameChars(m_pEntry);
}

// --- free tests -------------------------------------------------------------------

BOOL IsDotEntry(const BYTE* e) { return HasDirEntryName(e, ".       "); }
BOOL IsDotDotEntry(const BYTE* e) { return HasDirEntryName(e, "..      "); }

BOOL IsZeroDirEntry(const BYTE* e) {
  for (uint32_t i = 0; i < kFATDirEntrySize; ++i)
    if (e[i] != 0) return FALSE;
  return TRUE;
}

BOOL HasValidShortNameChars(const BYTE* e) {
  // A blank is refused only in front, since later ones are padding. The dot is not among the
  // refused characters, which lets the "." and ".." entries pass.
  if (e[0] == ' ') return FALSE;
  for (int i = 0; i < 11; ++i) {
    BYTE b = e[i];
    if (i == 0 && b == kFATStoredE5) continue;
    if (b < 0x1A || b == 0xFF || std::strchr("\"*/:<>?\\|", b) != nullptr) return FALSE;
  }
  return TRUE;
}

// Zero is tested first because strchr would otherwise match its own terminator and report it as a
// forbidden character.
BOOL IsValidFileNameChar(char c) { return c == 0 || std::strchr("?*|\\/:\"<>", c) == nullptr; }

BOOL IsValidFileName(const char* name) {
  if (name == nullptr || *name == 0) return FALSE;
  for (const char* p = name; *p; ++p)
    if (!IsValidFileNameChar(*p)) return FALSE;
  return TRUE;
}

// Returns the first entry that is not a long-name part; whether it is deleted or marks the end is
// not tested here. If none turns up, the result is null and *name keeps its old value. A tail
// shorter than one entry is ignored.
const BYTE* GatherFATEntryName(const BYTE* entries, uint32_t length, std::string* name) {
  // Gathered as UTF-16 and converted once, so that a character whose surrogate pair
  // straddles two entries survives.
  std::u16string longName;
  bool hasLongName = false;
  for (uint32_t off = 0; off + kFATDirEntrySize <= length; off += kFATDirEntrySize) {
    CFATDirEntry entry(entries + off);
    if (entry.IsLongNameEntry()) {
      longName = entry.GetLongNameUnits() + longName;  // stored last part first
      hasLongName = true;
      continue;
    }
    *name = hasLongName ? Utf16ToUtf8(longName) : std::string();
    // An empty long name, or one with a forbidden character, gives way to the short name.
    if (!hasLongName || !IsValidFileName(name->c_str())) *name = entry.GetShortNameAsShown();
    return entries + off;
  }
  return nullptr;
}

// --- sectors ----------------------------------------------------------------------

BOOL CFATDirSectorAnalysis::Analyze(const BYTE* sector) {
  // Cleared on each call, so one object can analyse sector after sector.
  m_dwEntryCount = m_dwDotCluster = m_dwDotDotCluster = m_dwMaxCluster = 0;
  // Above any FAT cluster number, so the first live entry has nothing to match.
  uint32_t lastLiveCluster = 0xFFFFFFFF;
  bool dotFound = false;
  bool dotDotFound = false;
  bool broken = false;

  for (uint32_t k = 0; k < kFATEntriesPerSector; ++k) {
    const BYTE* e = sector + k * kFATDirEntrySize;
    CFATDirEntry entry(e);
    // An all-zero entry fails on its name characters, so a directory's end arrives here too. It is
    // accepted only after a counted entry or both dot entries; a sector that starts with zeros is
    // broken.
    if (!entry.IsValid(TRUE)) {
      // Zeros after real entries are the normal end of a directory.
      broken = (m_dwEntryCount > 0 || (dotFound && dotDotFound)) ? !IsZeroDirEntry(e) : true;
      break;
    }
    if (entry.IsLongNameEntry()) continue;
    uint32_t c = entry.GetFirstCluster();
    if (c > m_dwMaxCluster) m_dwMaxCluster = c;
    // The dot entries are recognised only in slots 0 and 1, where a directory begins with them,
    // and they stay out of the entry count.
    if (k == 0 && IsDotEntry(e)) {
      m_dwDotCluster = c;
      dotFound = true;
      continue;
    }
    if (k == 1 && IsDotDotEntry(e)) {
      m_dwDotDotCluster = c;
      dotDotFound = true;
      continue;
    }
    if (!entry.IsDeleted()) {
      // Two live neighbours never share a first cluster in a real directory.
      if (c == lastLiveCluster) {
        broken = true;
        break;
      }
      lastLiveCluster = c;
    }
    // Deleted entries count too, so a piece of a directory whose files were all deleted can still
    // be recognised.
    ++m_dwEntryCount;
  }

  // Both dot entries settle the matter even if the scan broke off later, so an empty directory
  // qualifies with a count of 0. Without them it takes two counted entries and no break.
  if (dotFound && dotDotFound) {
    m_iKind = kDirectoryStart;
  } else if (m_dwEntryCount < 2 || broken) {
    m_iKind = kNotDirectory;
    m_dwEntryCount = m_dwDotCluster = m_dwDotDotCluster = m_dwMaxCluster = 0;
  } else {
    m_iKind = kDirectoryPiece;
    // A sector with just one of the dot entries may have set a value here; a piece reports
    // neither.
    m_dwDotCluster = m_dwDotDotCluster = 0;
  }
  return m_iKind != kNotDirectory;
}
