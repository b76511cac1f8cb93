// The case-insensitive order of names that the file views sort by. A locale collator
// costs microseconds a name, too slow for folders of a million files, so names are
// compared byte by byte after folding case; names with characters beyond ASCII are
// folded once (and stripped of accents, so "Äpfel" sorts beside "Apfel").
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace ui {

// <0, 0 or >0 as `a` sorts before, with or after `b`, ASCII letters folded.
int CompareFolded(std::string_view a, std::string_view b);

// The first eight bytes of a name, ASCII letters folded, as a number that orders as
// CompareFolded orders those bytes (shorter names padded with zeros).
uint64_t FoldedPrefix(std::string_view name);

// Keeps the folded forms of the names that need one while a sort runs; Key() returns
// a view that stays valid as long as the holder.
class CFoldedNames {
 public:
  std::string_view Key(std::string_view utf8Name);

 private:
  std::deque<std::string> m_Folded;
};

// The part after the last dot of a file name (empty without a dot), as a path splitter
// sees it: a dot before the last slash or backslash does not count.
std::string_view FileExtension(std::string_view name);

}  // namespace ui
