/*
 * Maps file type ids to short codes and, for the built-in ones, to descriptions. Built-in ids
 * index a constant table and need no lock. User ids index a second table of fixed-size codes,
 * which starts empty and is filled from the front as AssignUserRawFileType meets new names; a
 * mutex guards both this filling and the reading of user codes. An id in neither range gives an
 * empty text.
 */
#include "raw/file_type_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct BuiltIn {
  const char* code;
  const char* description;
};

// Ids 0 to 68, in id order.
constexpr BuiltIn kBuiltIn[] = {
    {"Raw", "Raw"},
    {"3DS", "3DS file"},
    {"3GP", "3GP Multimedia file"},
    {"ADP", "Access Project file"},
    {"ANI", "ANI file"},
    {"AI", "Adobe Illustrator file"},
    {"ASF", "Audio Streaming Format file"},
    {"AU", "AU file"},
    {"AVI", "Audio Video Interleave file"},
    {"BMP", "Bitmap file"},
    {"CAB", "Cabinet file"},
    {"CDR", "COREL Darw file"},
    {"CHM", "CHM file"},
    {"CLK", "Corel Draw Corel RAVE Image file"},
    {"CMX", "Corel Draw Vector Image file"},
    {"CPT", "Corel Photo Paint Image file"},
    {"CRW", "Canon Raw graphics file"},
    {"CSL", "CSL file"},
    {"CUR", "Cursor file"},
    {"DBX", "Outlook Express Email file"},
    {"DLL", "DLL file"},
    {"DOC", "Microsoft Word Document"},
    {"DWG", "AutoCAD Drawing file"},
    {"DXF", "AutoCad DX File"},
    {"EMF", "Enhanced Metafile"},
    {"EPS", "Encapsulated Postscript file"},
    {"EXE", "EXE file"},
    {"FH11", "Freehand 10 file"},
    {"GIF", "GIF graphics file"},
    {"GZ", "GZIP compression file"},
    {"HLP", "Help file"},
    {"HTM", "HTML Documents file"},
    {"ICO", "Icon file"},
    {"JPG", "JPEG Graphics file"},
    {"LZH", "LZH compression file"},
    {"MAX", "3d Studio Max file"},
    {"MID", "Musical Instrument Digital Interface file"},
    {"MDB", "Access Database file"},
    {"MNY", "Microsoft Money file"},
    {"MOF", "MOF file"},
    {"MOV", "MOV Multimedia file"},
    {"MP3", "MP3 Music file"},
    {"MP4", "MP4 Multimedia file"},
    {"MPP", "Microsoft Project file"},
    {"OLE", "Compound file"},
    {"ONE", "Microsoft OneNote file"},
    {"PDF", "Adobe Portable Document"},
    {"PNG", "Portable Network Graphic file"},
    {"PPT", "Microsoft PowerPoint Presentation file"},
    {"PUB", "Microsoft Publisher Document"},
    {"PSD", "Adobe Photoshop file"},
    {"PSP", "Paint Shop Pro file"},
    {"PST", "Outlook Email file"},
    {"QPW", "QuattroPro 7 File"},
    {"RAR", "RAR compression file"},
    {"RIFF", "RIFF Multimedia file"},
    {"RTF", "Rich Text Document"},
    {"SHW", "Corel Presentation File"},
    {"SWF", "ShockWave Flash file"},
    {"TAR", "TAR archive file"},
    {"TIF", "Tagged Image File"},
    {"TTF", "True Type Font file"},
    {"VSD", "Microsoft Visio Drawing"},
    {"WAV", "WAVE Multimedia file"},
    {"WPD", "WordPerfect file"},
    {"WPG", "WordPerfect Documents and Graphics v8"},
    {"WMF", "WMF Multimedia file"},
    {"XLS", "Microsoft Excel XML Documents"},
    {"ZIP", "Zip compression file"},
};
// A missing or extra row stops the build here. Two swapped rows would not be noticed, and both ids
// would then name the wrong type.
static_assert(std::size(kBuiltIn) == kLastBuiltInRawType + 1);

using Code = std::array<char, kRawTypeCodeSize>;

// The user part of the code table; written only through AssignUserRawFileType, never
// cleared, so a name keeps its id for the whole run.
std::array<Code, kLastUserRawType - kFirstUserRawType + 1> g_userCodes{};
std::mutex g_userCodesLock;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

std::string_view GetRawFileTypeCode(int id) {
  if (id >= 0 && id <= kLastBuiltInRawType) return kBuiltIn[id].code;
  if (id >= kFirstUserRawType && id <= kLastUserRawType) {
    std::lock_guard lock(g_userCodesLock);
    const Code& c = g_userCodes[id - kFirstUserRawType];
    // The view may be used after the lock is released: the array lives as long as the program, and
    // a filled entry is never written again. An entry not yet assigned gives an empty view.
    return {c.data(), strnlen(c.data(), c.size())};
  }
  return {};
}

// User types have no description, so their ids give an empty text as well.
std::string_view GetRawFileTypeDescription(int id) {
  if (id >= 0 && id <= kLastBuiltInRawType) return kBuiltIn[id].description;
  return {};
}

// With PAK and SAV held as the first two user codes, "sav" returns the second id again and "new"
// takes the third entry. The name is cut to leave room for a closing zero, so names that agree up
// to the cut share an id.
int AssignUserRawFileType(std::string_view name) {
  std::string key(name.substr(0, kRawTypeCodeSize - 1));
  for (char& ch : key) ch = Upper(ch);
  // Held over both the search and the write, so two threads bringing the same new name cannot take
  // two entries for it.
  std::lock_guard lock(g_userCodesLock);
  for (int i = 0; i < static_cast<int>(g_userCodes.size()); ++i) {
    Code& c = g_userCodes[i];
    const std::string_view held(c.data(), strnlen(c.data(), c.size()));
    // Entries are filled without gaps, so the first empty one proves that the name is not held
    // further on, and is also the place for it.
    if (held.empty()) {
      // An empty name would leave the entry looking free, and the next new name would get the same
      // id.
      if (key.empty()) return -1;
      // Only the name is copied; the zeros the array started with close it.
      std::copy(key.begin(), key.end(), c.begin());
      return kFirstUserRawType + i;
    }
    if (EqualNoCase(held, key)) return kFirstUserRawType + i;
  }
  // Reached when the table is full of other names. CustomFileAnalyser::Match treats the negative
  // value as no match.
  return -1;
}
