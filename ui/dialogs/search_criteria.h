// The criteria of the search-files dialog as the panels fill them, the tests a node has to
// pass, and the walk that collects the hits below a folder.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filetree/file_filters.h"
#include "platform/wintypes.h"

class CFileNode;
class CFileSystemNode;
class CFileNameMatcher;

namespace ui {

// The hits of one search, in the order the walk met them. The caller makes it before the
// dialog runs and keeps it afterwards.
struct SearchResultList {
  int nCount = 0;
  std::vector<CFileNode*> files;
};

// A record with every criterion off: all zero, any name, encrypted files included.
FileSearchCriteria EmptySearchCriteria();

// Copies `text` into a field of `capacity` bytes with its terminating zero, cutting only
// between UTF-8 characters.
void CopyUtf8Field(char* field, size_t capacity, std::string_view text);
template <size_t N>
void CopyUtf8Field(char (&field)[N], std::string_view text) {
  CopyUtf8Field(field, N, text);
}
// Copies a ";"-joined extension list, cutting only between extensions: a list that
// lost half an extension would accept names of another type.
void CopyExtensionList(char* field, size_t capacity, std::string_view list);

// A mask or search name holds only characters a file name may hold (no \ / : " < > |);
// `allowEmpty` for the find dialog, whose empty mask means every name.
bool IsValidSearchName(std::string_view text, bool allowEmpty);

// The basic part: name (at most 256 characters, "*" when empty), auto select and the
// folder searched below.
void FillBasicCriteria(FileSearchCriteria& criteria, const QString& name, bool autoSelect, CFileNode* location);
// The type part from the entry chosen in the type list, its key and the key's extensions.
void FillTypeCriteria(FileSearchCriteria& criteria, int entry, const std::string& key, const std::string& extensions);

// The three ways the date panel gives a range.
enum class DateRangeOption { kMonths, kDays, kRange };
inline constexpr uint64_t kFileTimeDay = 864'000'000'000ull;  // one day in 100 ns units
inline constexpr uint64_t kFileTimeMonth = 30 * kFileTimeDay;
// The time kind from the entry of the time list (0 modified, 1 created, 2 accessed).
// Months and days give the range ending at `now`; the pickers' range is taken as
// entered, without a conversion between local time and UTC (a file's times are compared
// as stored, as the file list shows them).
void FillDateCriteria(FileSearchCriteria& criteria, int timeEntry, DateRangeOption option, int count,
                      const FILETIME& now, const FILETIME& from, const FILETIME& to);
// The size part from the entry of the bound list (0 at most, 1 at least) and kilobytes.
void FillSizeCriteria(FileSearchCriteria& criteria, int boundEntry, uint32_t kilobytes);

// The present moment in UTC.
FILETIME CurrentFileTime();
// A date and a time of day as they stand, turned into a FILETIME without any time-zone
// conversion; an invalid date gives 0, a date before 1601 the earliest FILETIME.
FILETIME WallClockFileTime(const QDate& date, const QTime& time);

// The node's name is valid and the matcher's expression covers it.
bool MatchNodeName(CFileNode* node, const CFileNameMatcher& matcher);
// A node with properties that passes every criterion that is on.
bool TestSearchCandidate(CFileSearchCondition& condition, CFileNode* node);
// Tests every node below `location` (not the location itself), depth first, children in
// order, without recursion. Each file that passes (folders never do) is added to the
// results; with `autoSelect` a hit that is not ticked is ticked with its subtree through
// `root`, which keeps the ancestors and the statistics right.
void SearchTree(CFileNode* location, CFileSystemNode* root, CFileSearchCondition& condition,
                SearchResultList& results, bool autoSelect);

// How the search location list names a folder: its ancestors' names and its own, joined
// by backslashes; an ancestor named "Root" adds nothing.
QString SearchLocationText(CFileNode* node);

}  // namespace ui
