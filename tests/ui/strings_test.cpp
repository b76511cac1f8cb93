#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/base/strings.h"

namespace {

// The printf conversions of a text, in order ("%d", "%s", "%.2f"...; "%%" is none).
std::vector<std::string> Conversions(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && std::string("-+ #0123456789.*lhqjzt").find(text[j]) != std::string::npos) ++j;
    if (j < text.size()) found.push_back(text.substr(i, j - i + 1));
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
    ASSERT_TRUE(german.count(id)) << "German table lacks " << id;
    EXPECT_EQ(Conversions(text), Conversions(german[id])) << "id " << id;
    EXPECT_FALSE(german[id].empty()) << "id " << id;
  }
  for (const auto& [id, text] : german) EXPECT_TRUE(english.count(id)) << "English table lacks " << id;
  EXPECT_EQ(Conversions("%s_%03d%s and 100%% %.2f KB"), (std::vector<std::string>{"%s", "%03d", "%s", "%.2f"}));
}

TEST(StringTables, LoadStringFollowsTheChosenLanguage) {
  ui::SetLanguage(ui::kGerman);
  EXPECT_EQ(ui::LoadString(242), QStringLiteral("Jetzt beenden?"));
  ui::SetLanguage(ui::kEnglish);
  EXPECT_EQ(ui::LoadString(242), QStringLiteral("Exit now?"));
  EXPECT_EQ(ui::LoadString(61252), QStringLiteral("Vemorant has been running!"));
  EXPECT_EQ(ui::LoadString(61252, ui::kGerman), QStringLiteral("Vemorant läuft bereits!"));
  EXPECT_TRUE(ui::LoadString(1).isEmpty());
  EXPECT_TRUE(ui::LoadString(4000000000u).isEmpty());
}

}  // namespace
