// File-name masks with "*" and "?" and ";"-separated extension lists, each translated
// once into a regular expression that is matched against whole names.
//
// Outside the wildcards, a backslash in a mask keeps its meaning as a regular-
// expression escape, as do "?" and the other special characters in an extension list.
#pragma once

#include <string>
#include <string_view>

#include <boost/regex.hpp>

class CFileNameMatcher {
 public:
  enum Mode : int {
    kFindName = 1,  // finds a part of a name unless wholeWord
    kMask = 2,      // the mask must cover the whole name
  };
  // `pattern` is never empty: callers pass "*" for "any name".
  CFileNameMatcher(std::string pattern, bool caseSensitive, bool wholeWord, int mode);

  // The whole name matches; a failure while matching counts as no match. A mask that
  // could not be compiled matches every name.
  bool Matches(std::string_view name) const;
  const boost::regex& GetRegex() const { return m_Regex; }
  const std::string& GetPattern() const { return m_strPattern; }
  bool IsCaseSensitive() const { return m_bCaseSensitive; }

 private:
  std::string m_strPattern;
  bool m_bCaseSensitive;
  boost::regex m_Regex;
  bool m_bMatchAll = false;
};

class CFileExtensionMatcher {
 public:
  // An empty list stands for "*". Always ignores case.
  explicit CFileExtensionMatcher(std::string extensionList);

  bool Matches(std::string_view name) const;
  const boost::regex& GetRegex() const { return m_Regex; }
  const std::string& GetExtensions() const { return m_strExtensions; }

 private:
  std::string m_strExtensions;
  boost::regex m_Regex;
  bool m_bMatchAll = false;
};
