/*
 * Search settings are packed into a flat criteria record, and a node tree is searched with a
 * condition. EmptySearchCriteria gives the starting record, and the Fill functions each write
 * their own group of fields, so they can be called in any order after it. Text goes into fixed
 * char fields through helpers that cut it at a character or list boundary and always terminate it.
 * SearchTree walks a location's subtree and appends the matching files to a result list.
 */
#include "ui/dialogs/search_criteria.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/wildcard.h"

namespace ui {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ull;
// Counted in UTF-16 units as QString holds them, not in bytes; the byte limit of the field is
// applied separately.
constexpr int kMaxNameCharacters = 256;

// In UTF-8 every byte after a character's first has the bits 10xxxxxx. The second byte of "é",
// 0xA9, gives 0x80 under the mask, while its first, 0xC3, gives 0xC0.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `text` of at most `limit` bytes that ends between characters.
std::string_view CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than limit here, so text[end] can be read. For "aé", three bytes, with
  // limit 2, text[2] is a continuation byte, so end drops to 1 and "a" is kept.
  size_t end = limit;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

IFileProperties* PropertiesOf(CFileNode* node) { return node != nullptr ? node->GetProperties() : nullptr; }

// The properties must not be null. SearchTree calls this only after TestSearchCandidate has
// returned true, which ensures it.
bool IsFolder(IFileProperties* properties) { return (properties->GetAttributes() & kFileAttributeDirectory) != 0; }

}  // namespace

FileSearchCriteria EmptySearchCriteria() {
  FileSearchCriteria criteria;
  // Zeroing the whole record makes every flag off and every text field empty and terminated, so
  // the '*' below is already a complete string.
  std::memset(&criteria, 0, sizeof criteria);
  criteria.szName[0] = '*';
  criteria.bIncludeEncrypted = TRUE;
  return criteria;
}

void CopyUtf8Field(char* field, size_t capacity, std::string_view text) {
  if (capacity == 0) return;
  // One byte is held back for the terminator. Bytes of the field behind the terminator keep their
  // old content.
  const std::string_view kept = CutUtf8(text, capacity - 1);
  // An empty view may carry no pointer at all, which memcpy must never be given.
  if (!kept.empty()) std::memcpy(field, kept.data(), kept.size());
  field[kept.size()] = '\0';
}

void CopyExtensionList(char* field, size_t capacity, std::string_view list) {
  if (capacity == 0) return;
  if (list.size() > capacity - 1) {
    // Looking back from index capacity - 1 leaves at most capacity - 1 bytes before the separator.
    // With capacity 8, "jpg;png;gif" is cut at index 7 to "jpg;png". If a single entry is too
    // long, nothing is kept, since half an extension would match the wrong files.
    const size_t cut = list.rfind(';', capacity - 1);
    list = cut == std::string_view::npos ? std::string_view() : list.substr(0, cut);
  }
  CopyUtf8Field(field, capacity, list);
}

bool IsValidSearchName(std::string_view text, bool allowEmpty) {
  // The wildcards * and ? are not in the excluded set, so masks pass. The static expressions are
  // compiled once, on first use.
  static const boost::regex kAnyRun("[^\\\\/:\"<>|]*");
  static const boost::regex kOneOrMore("[^\\\\/:\"<>|]+");
  try {
    // Matching runs over bytes, and the bytes of non-ASCII UTF-8 characters pass because the
    // excluded characters are all ASCII. Boost may throw when a match grows too complex, and the
    // name then counts as not valid.
    return boost::regex_match(text.begin(), text.end(), allowEmpty ? kAnyRun : kOneOrMore);
  } catch (...) {
    return false;
  }
}

void FillBasicCriteria(FileSearchCriteria& criteria, const QString& name, bool autoSelect, CFileNode* location) {
  QString kept = name.left(kMaxNameCharacters);
  // Cutting at 256 units can split a surrogate pair. With 255 letters followed by an emoji, the
  // last unit kept would be half a character, so it is dropped and 255 remain.
  if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
  const QByteArray utf8 = kept.isEmpty() ? QByteArray("*") : kept.toUtf8();
  CopyUtf8Field(criteria.szName, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  criteria.bAutoSelect = autoSelect ? TRUE : FALSE;
  criteria.pLocation = location;
}

void FillTypeCriteria(FileSearchCriteria& criteria, int entry, const std::string& key, const std::string& extensions) {
  // Entry 0 gives kind 1, entry 2 gives kind 4, and any other entry gives kind 2. Entries 0 and 1
  // store "*" as the type text, the others their key.
  criteria.dwTypeKind = entry == 0 ? 1 : entry == 2 ? 4 : 2;
  CopyExtensionList(criteria.szExtensions, sizeof criteria.szExtensions, extensions);
  CopyUtf8Field(criteria.szTypeText, entry == 0 || entry == 1 ? std::string_view("*") : std::string_view(key));
}

void FillDateCriteria(FileSearchCriteria& criteria, int timeEntry, DateRangeOption option, int count,
                      const FILETIME& now, const FILETIME& from, const FILETIME& to) {
  // The entry becomes a single bit, so entry 2 gives 4. The range check keeps the shift defined,
  // and an entry outside it, such as -1 for no choice, gives 0.
  criteria.date.dwTimeKind = timeEntry >= 0 && timeEntry < 31 ? DWORD{1} << timeEntry : 0;
  const uint64_t end = platform::FileTimeToU64(now);
  // A negative count is taken as 0, which would otherwise turn into a huge unsigned span. Months
  // are a fixed length of time here, not calendar months.
  const uint64_t span = static_cast<uint64_t>(std::max(count, 0)) *
                        (option == DateRangeOption::kMonths ? kFileTimeMonth : kFileTimeDay);
  switch (option) {
    case DateRangeOption::kMonths:
    case DateRangeOption::kDays:
      criteria.date.ftTo = now;
      // A span reaching back past the start of the time scale gives 0 instead of wrapping round to
      // a date far in the future.
      criteria.date.ftFrom = platform::U64ToFileTime(span < end ? end - span : 0);
      break;
    case DateRangeOption::kRange:
      criteria.date.ftFrom = from;
      criteria.date.ftTo = to;
      break;
  }
}

void FillSizeCriteria(FileSearchCriteria& criteria, int boundEntry, uint32_t kilobytes) {
  criteria.size.dwSizeKind = static_cast<DWORD>(boundEntry + 1);
  // Widened before the multiplication: 4,194,304 KB is exactly 2^32 bytes and would become 0 in 32
  // bits.
  criteria.size.u64SizeLimit = uint64_t{kilobytes} * 1024;
}

FILETIME CurrentFileTime() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // FILETIME counts 100 ns steps, hence the division by 100. A clock set before 1970 is taken as
  // 1970.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return platform::U64ToFileTime(kUnixEpochFileTime + static_cast<uint64_t>(std::max<int64_t>(ticks, 0)));
}

FILETIME WallClockFileTime(const QDate& date, const QTime& time) {
  if (!date.isValid()) return FILETIME{0, 0};
  // Whole days since 1601 plus the time of day, with no time zone applied. One second past
  // midnight on 1601-01-02 gives one kFileTimeDay plus 10,000,000. Invalid or earlier dates give
  // 0, and an invalid time counts as midnight.
  const int64_t days = date.toJulianDay() - QDate(1601, 1, 1).toJulianDay();
  if (days < 0) return FILETIME{0, 0};
  const uint64_t ofDay = time.isValid() ? static_cast<uint64_t>(time.msecsSinceStartOfDay()) * 10'000 : 0;
  return platform::U64ToFileTime(static_cast<uint64_t>(days) * kFileTimeDay + ofDay);
}

bool MatchNodeName(CFileNode* node, const CFileNameMatcher& matcher) {
  IFileProperties* properties = PropertiesOf(node);
  // The name is read only when the valid mask says it is set, so a node without a valid name never
  // matches, not even "*".
  if (properties == nullptr || !(properties->GetValidMask() & kValidName)) return false;
  const char* name = properties->GetName();
  return name != nullptr && matcher.Matches(name);
}

bool TestSearchCandidate(CFileSearchCondition& condition, CFileNode* node) {
  IFileProperties* properties = PropertiesOf(node);
  return properties != nullptr && condition.Test(properties);
}

void SearchTree(CFileNode* location, CFileSystemNode* root, CFileSearchCondition& condition,
                SearchResultList& results, bool autoSelect) {
  if (location == nullptr) return;
  CFileNode* node = location->GetFirstChild();
  while (node != nullptr) {
    // Folders are never listed, but the walk still goes into them, whether or not they meet the
    // condition.
    if (TestSearchCandidate(condition, node) && !IsFolder(node->GetProperties())) {
      if (autoSelect && root != nullptr && node->GetProperties()->GetCheckState() != kCheckChecked)
        root->ToggleCheckState(node, FALSE);
      // Results are appended to what the list already holds, and nCount has to grow with the
      // files.
      results.files.push_back(node);
      ++results.nCount;
    }
    // The next node in depth-first order, never leaving the location's subtree.
    if (node->GetFirstChild() != nullptr) {
      node = node->GetFirstChild();
      continue;
    }
    while (node != nullptr && node != location && node->GetNextSibling() == nullptr) node = node->GetParent();
    // The loop above climbs to the nearest ancestor with a next sibling. Below a location holding
    // A with child A1, followed by B, it climbs from A1 to A and goes on to B; after B it reaches
    // the location, and the search ends there.
    node = node == nullptr || node == location ? nullptr : node->GetNextSibling();
  }
}

QString SearchLocationText(CFileNode* node) {
  auto nameOf = [](CFileNode* n) {
    IFileProperties* properties = PropertiesOf(n);
    const char* name = properties != nullptr && (properties->GetValidMask() & kValidName) ? properties->GetName() : nullptr;
    return name != nullptr ? QString::fromUtf8(name) : QString();
  };
  QString text = nameOf(node);
  if (node == nullptr) return text;
  for (CFileNode* ancestor = node->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
    const QString name = nameOf(ancestor);
    // Ancestors are put in front one by one, leaving out those named "Root". A node "2020" in
    // "Docs" below "Root" gives "Docs\2020".
    if (name != QStringLiteral("Root")) text = name + QLatin1Char('\\') + text;
  }
  return text;
}

}  // namespace ui
