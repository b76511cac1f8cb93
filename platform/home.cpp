/*
 * Works out the program's own folder and keeps small text settings there as sections of name=value
 * lines. Reading and writing both parse the whole settings file afresh through LoadIni, so nothing
 * is cached between calls. Writing changes the parsed list and puts all of it back in its old
 * order, with new sections and entries at the end.
 */
#include "platform/home.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

// The carriage return counts as a blank so that files with CRLF line ends parse the same; text of
// blanks alone gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Sections in file order, each with its values in file order.
using Section = std::vector<std::pair<std::string, std::string>>;
using Ini = std::vector<std::pair<std::string, Section>>;

// A file that cannot be opened yields no lines and so an empty list, like an empty file. Entries
// ahead of the first section header are dropped.
Ini LoadIni(const std::filesystem::path& file) {
  Ini ini;
  std::ifstream in(file);
  std::string line;
  Section* current = nullptr;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      ini.emplace_back(t.substr(1, t.size() - 2), Section{});
      // Growing `ini` may move its sections, so the pointer is taken again after each one is
      // added.
      current = &ini.back().second;
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them: `a=b=c` gives the name `a`
    // and the value `b=c`.
    size_t eq = t.find('=');
    if (eq == std::string::npos || current == nullptr) continue;
    current->emplace_back(Trim(std::string_view(t).substr(0, eq)), Trim(std::string_view(t).substr(eq + 1)));
  }
  return ini;
}

std::filesystem::path SettingsFile() { return HomeFolder() / "settings.ini"; }

}  // namespace

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("VEMORANT_HOME"); home != nullptr && *home != '\0') return home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
    return std::filesystem::path(xdg) / "vemorant";
  std::filesystem::path user;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    user = env;
  } else {
    // Never a shared folder such as /tmp: another account could prepare the log or
    // the settings there. The account's own home from the password database instead.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The strings found lie in `buf`, so the path must be copied into `user` before this block
    // ends.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
      user = found->pw_dir;
    else
      user = "/";
  }
  return user / ".local/share/vemorant";
}

bool EnsureHomeFolder() {
  std::error_code ec;
  std::filesystem::create_directories(HomeFolder(), ec);
  // create_directories also answers false for a folder that already exists, so this check decides.
  return std::filesystem::is_directory(HomeFolder(), ec);
}

// The first match wins, by exact case; nullopt tells a missing entry from one stored empty.
std::optional<std::string> ReadSettingValue(std::string_view key, std::string_view name) {
  for (const auto& [section, values] : LoadIni(SettingsFile())) {
    if (section != key) continue;
    for (const auto& [k, v] : values)
      if (k == name) return v;
  }
  return std::nullopt;
}

bool WriteSettingValue(std::string_view key, std::string_view name, std::string_view value) {
  if (!EnsureHomeFolder()) return false;
  // Line ends and section brackets inside a name or value would corrupt the file.
  for (std::string_view s : {key, name, value})
    if (s.find_first_of("\r\n") != std::string_view::npos) return false;
  // A name `a=b` would be read back as the name `a`.
  if (name.find('=') != std::string_view::npos || key.find(']') != std::string_view::npos) return false;

  Ini ini = LoadIni(SettingsFile());
  Section* target = nullptr;
  for (auto& [section, values] : ini)
    if (section == key) target = &values;
  if (target == nullptr) {
    ini.emplace_back(std::string(key), Section{});
    target = &ini.back().second;
  }
  bool replaced = false;
  for (auto& [k, v] : *target)
    if (k == name) {
      v = value;
      replaced = true;
    }
  if (!replaced) target->emplace_back(std::string(name), std::string(value));

  std::ostringstream out;
  for (const auto& [section, values] : ini) {
    out << '[' << section << "]\n";
    for (const auto& [k, v] : values) out << k << '=' << v << '\n';
  }
  std::filesystem::path tmp = SettingsFile();
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << out.str();
    f.flush();
    // Flushing first brings out buffered write errors; on failure settings.ini is still untouched.
    if (!f) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, SettingsFile(), ec);
  return !ec;
}

bool IsGermanLanguage() {
  auto v = ReadSettingValue(kLanguageKey, kLanguageValue);
  return v && *v == "Deutsch";
}

}  // namespace platform
