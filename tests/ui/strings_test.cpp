/*
 * Compares the English and German string tables id by id and checks how LoadString picks a
 * language. Conversions reduces a text to its ordered list of format places, so two translations
 * match when they take the same arguments in the same order, whatever the words around them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "ui/base/strings.h"

namespace {

// The printf conversions of a text, in order ("%d", "%s", "%.2f"...; "%%" is none), and the
// numbered places ("%1") that are no conversion: digits after the sign that a flag, a precision,
// a length or a conversion letter does not follow, as in "%1 files".
std::vector<std::string> Conversions(const std::string& text) {
  std::vector<std::string> found;
  auto skip = [&](size_t j, const char* set) {
    while (j < text.size() && std::string(set).find(text[j]) != std::string::npos) ++j;
    return j;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    // Passes flags, width, precision and length in that order, leaving j on the conversion letter.
    j = skip(skip(skip(skip(j, "-+ #0"), "0123456789*"), ".0123456789*"), "lhqjzt");
    if (j < text.size()) {
      // In "%1 folders" j stops at the space, which is left out to give "%1". In "% d" the space
      // is a flag and no digit follows the sign, so the whole "% d" is kept.
      const bool numbered = j > i + 1 && std::isdigit(static_cast<unsigned char>(text[i + 1])) && text[j] == ' ';
      found.push_back(text.substr(i, numbered ? j - i : j - i + 1));
    }
    i = j;
  }
  return found;
}

TEST(StringTables, EveryIdIsInBothLanguagesWithTheSameConversions) {
  std::map<unsigned, std::string> english, german;
  for (const ui::StringEntry& e : ui::StringTable(ui::kEnglish)) english[e.id] = e.text;
  for (const ui::StringEntry& e : ui::StringTable(ui::kGerman)) german[e.id] = e.text;
  ASSERT_FALSE(english.empty());
  for (const auto& [id, text] : english) {
    // Has to stop the test here, as german[id] below would insert an empty text for a missing id.
    ASSERT_TRUE(german.count(id)) << "German table lacks " << id;
    EXPECT_EQ(Conversions(text), Conversions(german[id])) << "id " << id;
    EXPECT_FALSE(german[id].empty()) << "id " << id;
  }
  // The reverse pass finds ids that only the German table has.
  for (const auto& [id, text] : german) EXPECT_TRUE(english.count(id)) << "English table lacks " << id;
  EXPECT_EQ(Conversions("%s_%03d%s and 100%% %.2f KB"), (std::vector<std::string>{"%s", "%03d", "%s", "%.2f"}));
  EXPECT_EQ(Conversions("%1 folders, % d and %1: x"), (std::vector<std::string>{"%1", "% d", "%1:"}));
}

TEST(StringTables, LoadStringFollowsTheChosenLanguage) {
  ui::SetLanguage(ui::kGerman);
  EXPECT_EQ(ui::LoadString(242), QStringLiteral("Jetzt beenden?"));
  // The language is shared state, so the test leaves English set for those that follow.
  ui::SetLanguage(ui::kEnglish);
  EXPECT_EQ(ui::LoadString(242), QStringLiteral("Exit now?"));
  EXPECT_EQ(ui::LoadString(61252), QStringLiteral("Vemorant has been running!"));
  EXPECT_EQ(ui::LoadString(61252, ui::kGerman), QStringLiteral("Vemorant läuft bereits!"));
  EXPECT_TRUE(ui::LoadString(1).isEmpty());
  EXPECT_TRUE(ui::LoadString(4000000000u).isEmpty());
}

}  // namespace
