/*
 * Looks up interface texts by id in one of two tables built into the program. The compile-time
 * checks prove that the ids rise strictly, which the binary search in LoadString relies on. The
 * current language is a single atomic, so one thread may switch it while another loads a text.
 */
#include "ui/base/strings.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace ui {
namespace {

constexpr StringEntry kEnglishTable[] = {
#include "res/strings_english.inc"
};
constexpr StringEntry kGermanTable[] = {
#include "res/strings_deutsch.inc"
};

constexpr bool SortedById(std::span<const StringEntry> table) {
  for (size_t i = 1; i < table.size(); ++i)
    if (table[i - 1].id >= table[i].id) return false;
  return true;
}
static_assert(SortedById(kEnglishTable), "the English table must be sorted by id without duplicates");
static_assert(SortedById(kGermanTable), "the German table must be sorted by id without duplicates");

std::atomic<Language> g_language{kEnglish};

}  // namespace

std::span<const StringEntry> StringTable(Language language) {
  if (language == kGerman) return kGermanTable;
  return kEnglishTable;
}

// Every value but kGerman is stored as English.
void SetLanguage(Language language) { g_language.store(language == kGerman ? kGerman : kEnglish); }
Language CurrentLanguage() { return g_language.load(); }

QString LoadString(unsigned id, Language language) {
  std::span<const StringEntry> table = StringTable(language);
  auto it = std::lower_bound(table.begin(), table.end(), id,
                             [](const StringEntry& e, unsigned key) { return e.id < key; });
  // The search stops at the first id not below the wanted one: among ids 5 and 9, 7 lands on 9, so
  // the id is compared again.
  if (it == table.end() || it->id != id) return {};
  return QString::fromUtf8(it->text);
}

QString LoadString(unsigned id) { return LoadString(id, CurrentLanguage()); }

}  // namespace ui
