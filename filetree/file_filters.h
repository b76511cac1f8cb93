// What decides which files of a tree a user sees or gets: filters on attributes and
// state, the compiled criteria of the search-files dialog, and the file-type check the
// tree builders apply to every entry they meet.
#pragma once

#include <cstdint>

#include "filetree/wildcard.h"
#include "platform/wintypes.h"

class CFileNode;
class IFileProperties;

class IFileFilter {
 public:
  virtual ~IFileFilter() = default;
  virtual bool Accept(IFileProperties* properties) = 0;
};

// Accepts files whose valid attributes share one of the known attribute bits with the
// mask; a mask of all bits accepts any file with valid attributes.
class CFileAttributeFilter : public IFileFilter {
 public:
  static constexpr DWORD kAnyAttributes = 0xFFFFFFFF;
  explicit CFileAttributeFilter(DWORD attributeMask) : dwAttributeMask(attributeMask) {}
  bool Accept(IFileProperties* properties) override;
  DWORD GetAttributeMask() const { return dwAttributeMask; }

 private:
  DWORD dwAttributeMask;
};

// Accepts files with a valid, non-zero state: deleted, lost or any other flag.
class CFileStateFilter : public IFileFilter {
 public:
  CFileStateFilter() = default;
  bool Accept(IFileProperties* properties) override;

 private:
  DWORD dwStateMask = 7;
};

// The search-criteria record the search-files dialog fills (zeroed first, so criteria
// not chosen stay 0). Texts are UTF-8 and NUL-terminated; one that fills its whole
// array is taken up to the array's end.
struct FileSearchCriteria {
  static constexpr DWORD kTypeCriterion = 1;
  static constexpr DWORD kDateCriterion = 2;
  static constexpr DWORD kSizeCriterion = 4;
  static constexpr DWORD kOtherParameters = 8;

  struct DateCriterion {
    static constexpr DWORD kModified = 1;
    static constexpr DWORD kCreated = 2;
    static constexpr DWORD kAccessed = 4;
    DWORD dwTimeKind;
    FILETIME ftFrom;
    FILETIME ftTo;
  };
  struct SizeCriterion {
    static constexpr DWORD kAtMost = 1;
    static constexpr DWORD kAtLeast = 2;
    DWORD dwSizeKind;
    uint64_t u64SizeLimit;  // bytes
  };

  char szName[260];         // the name mask; "*" for any name
  BOOL bAutoSelect;         // tick the hits (the dialog's, not tested)
  CFileNode* pLocation;     // the folder searched below (the dialog's, not tested)
  DWORD dwFlags;            // which criteria are on
  DWORD dwTypeKind;         // the dialog's own record of the type entry, not tested
  char szExtensions[520];   // ";"-separated extension list
  char szTypeText[80];      // the chosen type's name, "*" for any type (not tested)
  DateCriterion date;
  SizeCriterion size;
  BOOL bCaseSensitive;
  BOOL bIncludeEncrypted;  // 1 unless the other parameters say otherwise
};

// The criteria compiled once for testing every node of a search.
class CFileSearchCondition {
 public:
  explicit CFileSearchCondition(FileSearchCriteria criteria);
  CFileSearchCondition(const CFileSearchCondition&) = delete;
  CFileSearchCondition& operator=(const CFileSearchCondition&) = delete;

  // Every criterion that is on, in the dialog's order; the first failing one rejects.
  bool Test(IFileProperties* properties);
  bool MatchName(IFileProperties* properties) const;
  bool MatchTypeExtensions(IFileProperties* properties) const;
  bool TestDateCriterion(IFileProperties* properties) const;
  bool TestSizeCriterion(IFileProperties* properties) const;
  // Both ends included.
  static bool DateInRange(const FILETIME& from, const FILETIME& to, const FILETIME& time);

  const FileSearchCriteria& GetCriteria() const { return m_Criteria; }

 private:
  FileSearchCriteria m_Criteria;
  CFileNameMatcher nameMatcher;
  const FileSearchCriteria::DateCriterion* pDateCriterion;
  const FileSearchCriteria::SizeCriterion* pSizeCriterion;
  CFileExtensionMatcher extensionMatcher;
  CFileAttributeFilter attributeFilter;
};

// Whether the tree builders keep an entry, by the file category chosen in the wizard.
class CFileTypeSelectionCheck {
 public:
  // Folders, null names and every name while no category is chosen are wanted;
  // otherwise the name's extension (from its last ".") must be in the chosen set.
  bool IsFileWanted(const char* name, bool isDirectory) const;
};

CFileTypeSelectionCheck* GetFileTypeSelectionCheck();
