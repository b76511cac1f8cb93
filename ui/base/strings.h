// The interface texts: one string table per language, keyed by string id.
//
// Ids below 100000 are the program's string resources; the ranges above hold texts that
// lived in dialog templates (100000 + template or control id), banner titles (200000 +
// banner id), page titles (300000 + page number) and texts the views draw themselves
// (400000 and up).
#pragma once

#include <QString>

#include <span>

namespace ui {

struct StringEntry {
  unsigned id;
  const char* text;
};

enum Language { kEnglish = 0, kGerman = 1 };

// The table of a language, sorted by id.
std::span<const StringEntry> StringTable(Language language);

// Selects the language LoadString answers in; English at start.
void SetLanguage(Language language);
Language CurrentLanguage();

// The text of `id` in the current language; an unknown id gives an empty string.
QString LoadString(unsigned id);
QString LoadString(unsigned id, Language language);

inline constexpr unsigned kTemplateText = 100000;
inline constexpr unsigned kBannerText = 200000;
inline constexpr unsigned kPageTitle = 300000;
inline constexpr unsigned kDrawnText = 400000;

}  // namespace ui
