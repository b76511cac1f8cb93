/*
 * Answers whether an extension belongs to the file category in force, for the whole process. A
 * category number picks one of five fixed lists, which is copied into a hash set under the
 * exclusive lock, while lookups take the shared lock. The set's size is mirrored in an atomic, and
 * an empty set means no restriction rather than no match. List entries must be lower case and
 * begin with a dot, because a lookup lowers only its own argument.
 */
#include "filetree/extension_set.h"

#include <initializer_list>
#include <string_view>

namespace {

using List = std::initializer_list<const char*>;

// The categories as the file-type page offers them, in insertion order.
const List kDocuments = {
    ".mdb", ".xls", ".xla", ".xlt", ".xlsx", ".ppt", ".ppts", ".doc", ".dot", ".asd", ".docx",
    ".odt", ".ods", ".pst", ".pab", ".pmd", ".p65", ".ppj", ".2dp", ".ctw", ".cpg", ".shw",
    ".rpt", ".d2s", ".apub", ".efx", ".ftw", ".paf", ".fdr", ".fdt", ".fft", ".fzd", ".jtd",
    ".jlb", ".wk3", ".wk1", ".wk2", ".wk4", ".wks", ".fm3", ".wb1", ".123", ".lwp", ".mps",
    ".one", ".mpp", ".pub", ".puz", ".vsd", ".vss", ".vst", ".wri", ".wps", ".sim", ".pdf",
    ".ai", ".qpw", ".dsn", ".std", ".vi", ".wpd", ".wcm", ".wpt", ".wpg", ".xml", ".xsl",
    ".svg", ".xms", ".nib", ".opf", ".ncx", ".jis", ".txt"};
const List kEMail = {".edb", ".eml", ".mbx", ".bkl", ".bks", ".bms", ".nsf", ".pst", ".pab", ".dbx"};
const List kGraphics = {
    ".crw", ".jpg", ".jpeg", ".orf", ".tif", ".tiff", ".epx", ".nef", ".arw", ".max", ".indd",
    ".psd", ".dwg", ".dxf", ".hpgl", ".hp", ".hpg", ".plt", ".skf", ".dgn", ".bmp", ".cdr",
    ".dcd", ".dcf", ".eps", ".emf", ".fmz", ".fzb", ".fh10", ".fh11", ".fh9", ".fh7", ".fh8",
    ".raf", ".gif", ".shp", ".gue", ".gmp", ".ico", ".jp2", ".lwo", ".lws", ".gdb", ".mb",
    ".mix", ".vsd", ".vss", ".vst", ".pcx", ".scr", ".psp", ".png", ".ppm", ".pgm", ".pbm",
    ".hcr", ".biz", ".qxp", ".qxd", ".qxb", ".qxl", ".qpt", ".cad", ".swf", ".x3f", ".sdr",
    ".sdt", ".swi", ".db", ".tcw", ".wmf", ".xar", ".ai"};
// An entry may be repeated, as ".wav" is here: the set keeps it once, so these 26 entries give a
// count of 25.
const List kAudio = {".m4a",  ".m4b",  ".m4p",    ".mp3",    ".mp",     ".mp1",    ".mp2",
                     ".mid",  ".midi", ".wav",    ".flv",    ".wma",    ".ogg",    ".ape",
                     ".acc",  ".rm",   ".avi",    ".navi",   ".mpeg",   ".mpeg-1", ".mpeg-2",
                     ".mpeg-4", ".mov", ".cd",    ".wav",    ".ra"};
const List kVideo = {
    ".wmv", ".asf", ".wma", ".asx", ".mts", ".mzts", ".hdtv", ".avi", ".mov", ".mp4", ".mpg",
    ".mpeg", ".m1v", ".vro", ".3gp", ".3g2", ".3gpp", ".3gp2", ".amr", ".aif", ".aiff", ".cwp",
    ".dss", ".dvf", ".fla", ".flp", ".sc4", ".fbx", ".lso", ".oog", ".ogm", ".oga", ".ogv",
    ".ogx", ".ra", ".ram", ".rm", ".rns", ".sib", ".lib", ".wav", ".swf", ".dv-avi", ".divx",
    ".wmf", ".rmvb"};

// Null for an unlisted number makes SelectCategory leave the set empty, which lifts the
// restriction instead of refusing every file.
const List* CategoryList(int category) {
  switch (category) {
    case CFileTypeExtensionSet::kDocuments: return &kDocuments;
    case CFileTypeExtensionSet::kEMail: return &kEMail;
    case CFileTypeExtensionSet::kGraphics: return &kGraphics;
    case CFileTypeExtensionSet::kAudio: return &kAudio;
    case CFileTypeExtensionSet::kVideo: return &kVideo;
    default: return nullptr;
  }
}

// Changes the bytes A to Z alone, whatever the locale, so multi-byte UTF-8 characters pass through
// intact: ".JPG" becomes ".jpg", but accented capitals keep their case.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

CFileTypeExtensionSet* CFileTypeExtensionSet::GetInstance() {
  static CFileTypeExtensionSet instance;
  return &instance;
}

CFileTypeExtensionSet::~CFileTypeExtensionSet() {
  CExclusiveLockHold hold(m_Lock);
  Clear();
}

void CFileTypeExtensionSet::Clear() {
  m_Extensions.clear();
  m_nCount.store(0, std::memory_order_release);
}

void CFileTypeExtensionSet::SelectCategory(int category, BOOL allTypes) {
  CExclusiveLockHold hold(m_Lock);
  // The count is published once, when the set is whole again: a lock-free GetCount in
  // between must not see the emptied set and take it for "every type".
  m_Extensions.clear();
  if (!allTypes)
    if (const List* list = CategoryList(category))
      for (const char* ext : *list) m_Extensions.insert(ext);
  // Stored while the lock is still held, so two refills cannot publish their counts in the wrong
  // order.
  m_nCount.store(static_cast<int>(m_Extensions.size()), std::memory_order_release);
}

BOOL CFileTypeExtensionSet::Contains(const char* extension) {
  if (!extension) return FALSE;
  // The key is built before the lock is taken, which keeps the copying out of the locked stretch.
  std::string key = AsciiLower(extension);
  CSharedLockHold hold(m_Lock);
  // Emptiness is tested again under the lock: a caller that saw a non-zero GetCount may get here
  // after a refill emptied the set, and TRUE then agrees with the new selection.
  if (m_Extensions.empty()) return TRUE;
  return m_Extensions.count(key) ? TRUE : FALSE;
}
