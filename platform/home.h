// The program's home folder and its settings file.
//
// Everything the program keeps of its own (settings, logs, the users' signature files)
// lives in the home folder: $VEMORANT_HOME, else $XDG_DATA_HOME/vemorant, else
// ~/.local/share/vemorant. settings.ini holds the settings: each key is a section of
// it, each value name an entry in that section.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path HomeFolder();
// Creates the home folder when it is missing; false when that fails.
bool EnsureHomeFolder();

std::optional<std::string> ReadSettingValue(std::string_view key, std::string_view name);
// Rewrites settings.ini with the value replaced or added, through a temporary file and a
// rename, so a crash never leaves a half-written file.
bool WriteSettingValue(std::string_view key, std::string_view name, std::string_view value);

// The interface language: the "Language" value of "SOFTWARE\Vemorant\Language".
inline constexpr std::string_view kLanguageKey = "SOFTWARE\\Vemorant\\Language";
inline constexpr std::string_view kLanguageValue = "Language";
// True when the stored language is "Deutsch"; any other value, or none, is English.
bool IsGermanLanguage();

}  // namespace platform
