/*
 * Decides whether a file passes, from the properties it reports or from its name alone. The
 * filters and the search condition consult the validity mask before they use a property, so a file
 * that lacks a value a criterion needs fails that criterion. A search condition copies and
 * prepares its criteria once, then runs the cheap flag checks and matchers per file. The type
 * check is separate: it keeps no state and asks the shared extension set.
 */
#include "filetree/file_filters.h"

#include <cstring>
#include <string>
#include <utility>

#include "filetree/extension_set.h"
#include "filetree/file_properties.h"

namespace {

// The attribute bits an attribute mask is compared on.
constexpr WORD kKnownAttributeBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x400 | 0x800;

// N comes from the array's type, so strnlen stops at the field's end when no NUL is found;
// building the string from the bare pointer would read on into the next field.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

uint64_t TimeValue(const FILETIME& ft) { return platform::FileTimeToU64(ft); }

// Works on its own copy and puts the earlier date first. A range given as 20 to 10 becomes 10 to
// 20; left reversed, DateInRange could accept no time at all.
FileSearchCriteria WithOrderedDates(FileSearchCriteria c) {
  if (TimeValue(c.date.ftFrom) > TimeValue(c.date.ftTo)) std::swap(c.date.ftFrom, c.date.ftTo);
  return c;
}

}  // namespace

bool CFileAttributeFilter::Accept(IFileProperties* properties) {
  if (!properties || !(properties->GetValidMask() & kValidAttributes)) return false;
  if (dwAttributeMask == kAnyAttributes) return true;
  // One shared bit is enough: mask 0x3 accepts attributes 0x22 through bit 0x2 and refuses 0x20.
  // Mask bits outside the known ones have no effect.
  return (properties->GetAttributes() & dwAttributeMask & kKnownAttributeBits) != 0;
}

bool CFileStateFilter::Accept(IFileProperties* properties) {
  if (!properties || !(properties->GetValidMask() & kValidFileState)) return false;
  if (dwStateMask == 0xFFFFFFFF) return true;
  // Each of the mask's bits admits any file in a non-zero state.
  return (dwStateMask & 7) != 0 && properties->GetFileState() != 0;
}

// m_Criteria must stay the first member declared, since the others are initialised from it. The
// two criterion pointers point into this object's own copy, so a member-wise copy of the condition
// would keep pointing into the source.
CFileSearchCondition::CFileSearchCondition(FileSearchCriteria criteria)
    : m_Criteria(WithOrderedDates(criteria)),
      nameMatcher(TextOf(m_Criteria.szName), m_Criteria.bCaseSensitive != 0, false, CFileNameMatcher::kMask),
      pDateCriterion(&m_Criteria.date),
      pSizeCriterion(&m_Criteria.size),
      extensionMatcher(TextOf(m_Criteria.szExtensions)),
      attributeFilter(m_Criteria.bIncludeEncrypted ? CFileAttributeFilter::kAnyAttributes
                                                   : DWORD{kFileAttributeEncrypted}) {}

bool CFileSearchCondition::Test(IFileProperties* properties) {
  if (!properties) return false;
  const DWORD flags = m_Criteria.dwFlags;
  if ((flags & FileSearchCriteria::kOtherParameters) && !m_Criteria.bIncludeEncrypted &&
      attributeFilter.Accept(properties))
    return false;
  // The name is tested whatever the flags say, so a file without a valid name never passes.
  if (!MatchName(properties)) return false;
  if ((flags & FileSearchCriteria::kTypeCriterion) && !MatchTypeExtensions(properties)) return false;
  if ((flags & FileSearchCriteria::kDateCriterion) && !TestDateCriterion(properties)) return false;
  if ((flags & FileSearchCriteria::kSizeCriterion) && !TestSizeCriterion(properties)) return false;
  return true;
}

bool CFileSearchCondition::MatchName(IFileProperties* properties) const {
  if (!(properties->GetValidMask() & kValidName)) return false;
  const char* name = properties->GetName();
  return name && nameMatcher.Matches(name);
}

// The matcher is given the whole name, not a cut-out extension.
bool CFileSearchCondition::MatchTypeExtensions(IFileProperties* properties) const {
  if (!(properties->GetValidMask() & kValidName)) return false;
  const char* name = properties->GetName();
  return name && extensionMatcher.Matches(name);
}

bool CFileSearchCondition::TestDateCriterion(IFileProperties* properties) const {
  const int valid = properties->GetValidMask();
  FILETIME time{};
  // The kind is compared as one value, not as bits: a combination such as 3 matches no case and
  // rejects the file, as does a kind left at 0.
  switch (pDateCriterion->dwTimeKind) {
    case FileSearchCriteria::DateCriterion::kModified:
      if (!(valid & kValidModificationTime)) return false;
      properties->GetModificationTime(&time);
      break;
    case FileSearchCriteria::DateCriterion::kCreated:
      if (!(valid & kValidCreationTime)) return false;
      properties->GetCreationTime(&time);
      break;
    case FileSearchCriteria::DateCriterion::kAccessed:
      if (!(valid & kValidLastAccessTime)) return false;
      properties->GetLastAccessTime(&time);
      break;
    default:
      return false;
  }
  return DateInRange(pDateCriterion->ftFrom, pDateCriterion->ftTo, time);
}

bool CFileSearchCondition::TestSizeCriterion(IFileProperties* properties) const {
  if (!(properties->GetValidMask() & kValidSize)) return false;
  const uint64_t size = properties->GetSize();
  // The limit itself passes in both directions; a kind left at 0 rejects every size.
  switch (pSizeCriterion->dwSizeKind) {
    case FileSearchCriteria::SizeCriterion::kAtMost: return size <= pSizeCriterion->u64SizeLimit;
    case FileSearchCriteria::SizeCriterion::kAtLeast: return size >= pSizeCriterion->u64SizeLimit;
    default: return false;
  }
}

bool CFileSearchCondition::DateInRange(const FILETIME& from, const FILETIME& to, const FILETIME& time) {
  const uint64_t t = TimeValue(time);
  return TimeValue(from) <= t && t <= TimeValue(to);
}

bool CFileTypeSelectionCheck::IsFileWanted(const char* name, bool isDirectory) const {
  CFileTypeExtensionSet* set = CFileTypeExtensionSet::GetInstance();
  // The count is read without the lock, which spares folders and unrestricted scans the lookup.
  if (!name || isDirectory || set->GetCount() == 0) return true;
  // The last dot decides: "a.tar.gz" is looked up as ".gz", and ".txt" as a full name counts as an
  // extension. A name without a dot is refused once a category is chosen.
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  return set->Contains(dot) != FALSE;
}

CFileTypeSelectionCheck* GetFileTypeSelectionCheck() {
  static CFileTypeSelectionCheck instance;
  return &instance;
}
