#include "filetree/wildcard.h"

#include <iterator>
#include <list>
#include <utility>
#include <vector>

namespace {

// Replacement texts are Boost format strings, in which "\\" yields one backslash: the
// hexadecimal escapes keep "*", "?" and the class brackets out of the expression's
// later rewriting.
//
// "*" stands for any run of characters a file name may hold.
const char kAnyRunFormat[] = "[^/\\\\x2A\\\\x3F:\"<>|]*";
// "?" stands for one character: one byte below 0x80, or one UTF-8 sequence (a stray
// continuation byte counts alone), so that it never stops inside a character.
const char kOneCharFormat[] =
    "(?>[^/\\\\x2A\\\\x3F:\"<>|\\\\x80-\\\\xFF]|[\\\\xC0-\\\\xFF][\\\\x80-\\\\xBF]{0,3}+|[\\\\x80-\\\\xBF])";

// Characters that would otherwise act as regular-expression syntax, with the escape
// each becomes, in the order they are rewritten.
const std::pair<const char*, const char*> kEscapes[] = {
    {"\\[", "\\\\x5B"}, {"\\]", "\\\\x5D"}, {"\\{", "\\\\x7B"}, {"\\}", "\\\\x7D"},
    {"\\(", "\\\\x28"}, {"\\)", "\\\\x29"}, {"\\+", "\\\\x2B"}, {"\\|", "\\\\x7C"},
    {"\\^", "\\\\x5E"}, {"\\$", "\\\\x24"}, {"\\-", "\\\\x2D"}, {"\\.", "\\\\x2e"},
};
constexpr size_t kEscapeCount = std::size(kEscapes);

// The search expressions, compiled once; compiled expressions are safe to share
// between threads.
struct SearchExpressions {
  boost::regex wildcardRun{"(\\*+\\?+)|(\\?+\\*+)|(\\*+)"};
  boost::regex star{"\\*"};
  boost::regex question{"\\?"};
  boost::regex dot{"\\."};
  boost::regex semicolon{";"};
  std::vector<boost::regex> escapes;
  SearchExpressions() {
    for (const auto& e : kEscapes) escapes.emplace_back(e.first);
  }
};

const SearchExpressions& Expressions() {
  static const SearchExpressions instance;
  return instance;
}

std::string Replace(const std::string& text, const boost::regex& search, const char* format) {
  return boost::regex_replace(text, search, format);
}

std::string TranslateNameMask(std::string text, bool wholeWord, int mode) {
  if (mode == CFileNameMatcher::kFindName && text.find('*') == std::string::npos && !wholeWord) {
    if (text.empty() || text.front() != '?') text.insert(0, "*");
    text += '*';
  }
  // A run of wildcards holding a "*" means no more than one "*".
  const SearchExpressions& x = Expressions();
  text = Replace(text, x.wildcardRun, "*");
  if (!text.empty() && text.back() == '?') {
    if (mode == CFileNameMatcher::kFindName ||
        (mode == CFileNameMatcher::kMask && text.find('.') == std::string::npos))
      text.back() = '*';
  }
  for (size_t i = 0; i < kEscapeCount; ++i) text = Replace(text, x.escapes[i], kEscapes[i].second);
  text = Replace(text, x.star, kAnyRunFormat);
  return Replace(text, x.question, kOneCharFormat);
}

std::string TranslateExtensionList(std::string text) {
  if (text.empty()) text = "*";
  const SearchExpressions& x = Expressions();
  text = Replace(text, x.dot, "\\\\x2e");
  std::list<std::string> pieces;
  boost::regex_split(std::back_inserter(pieces), text, x.semicolon);
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += '|';
    joined += "(*" + piece + "$)";
  }
  return Replace(joined, x.star, kAnyRunFormat);
}

bool WholeMatch(const boost::regex& re, std::string_view name) {
  try {
    return boost::regex_match(name.begin(), name.end(), re);
  } catch (...) {
    return false;
  }
}

}  // namespace

CFileNameMatcher::CFileNameMatcher(std::string pattern, bool caseSensitive, bool wholeWord, int mode)
    : m_strPattern(std::move(pattern)), m_bCaseSensitive(caseSensitive) {
  try {
    std::string expression = TranslateNameMask(m_strPattern, wholeWord, mode);
    m_Regex.assign(expression, boost::regex::perl);
    if (!m_bCaseSensitive) m_Regex.assign(expression, boost::regex::perl | boost::regex::icase);
  } catch (...) {
    m_bMatchAll = true;
  }
}

bool CFileNameMatcher::Matches(std::string_view name) const {
  return m_bMatchAll || WholeMatch(m_Regex, name);
}

CFileExtensionMatcher::CFileExtensionMatcher(std::string extensionList)
    : m_strExtensions(extensionList.empty() ? std::string("*") : std::move(extensionList)) {
  try {
    m_Regex.assign(TranslateExtensionList(m_strExtensions), boost::regex::perl | boost::regex::icase);
  } catch (...) {
    m_bMatchAll = true;
  }
}

bool CFileExtensionMatcher::Matches(std::string_view name) const {
  return m_bMatchAll || WholeMatch(m_Regex, name);
}
