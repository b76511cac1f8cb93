/*
 * Collects the desktop's file types into one map from display name to a joined extension list.
 * Load feeds each suffix through AddExtension, which merges types whose names differ only in case
 * and drops repeated extensions, so a second Load adds no duplicates. A type without suffixes gets
 * no entry.
 */
#include "ui/base/file_types.h"

#include <QMimeDatabase>

#include <algorithm>
#include <cctype>

namespace ui {
namespace {

std::string Upper(const std::string& s) {
  std::string u = s;
  // The unsigned char parameter matters: toupper is undefined for negative values, which bytes of
  // UTF-8 names can be where char is signed.
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

bool SameText(const std::string& a, const char* b) { return Upper(a) == Upper(b); }

std::string CapitalFirst(std::string name) {
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

bool TypeKeyLess::operator()(const std::string& a, const std::string& b) const { return Upper(a) < Upper(b); }

CRegisteredFileTypeMap& CRegisteredFileTypeMap::GetInstance() {
  static CRegisteredFileTypeMap instance;
  return instance;
}

void CRegisteredFileTypeMap::AddExtension(const std::string& typeName, const std::string& extension) {
  // On a name already present, in whatever case, try_emplace keeps the first spelling and its
  // list.
  auto [it, inserted] = m_map.try_emplace(typeName, extension);
  if (inserted) return;
  std::string& list = it->second;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    // Compares whole entries, case-sensitively: with ".htm;.html", adding ".html" fails at start
    // 0, matches at start 5 and returns, while ".ht" matches neither and is appended.
    if (list.compare(start, end - start, extension) == 0) return;
    start = end + 1;
  }
  list += ';';
  list += extension;
}

void CRegisteredFileTypeMap::Load() {
  QMimeDatabase database;
  // The leading dot and digits sort these two entries ahead of names that begin with a letter.
  AddExtension(".00(All Files)", "*");
  // A file of no known type: the database's default type has no useful name, so "File".
  AddExtension(".01File", "*");
  for (const QMimeType& type : database.allMimeTypes()) {
    if (type.inherits(QStringLiteral("inode/directory")) || type.name().startsWith(QStringLiteral("inode/"))) continue;
    const std::string name = CapitalFirst(type.comment().toStdString());
    if (name.empty() || SameText(name, "FOLDER File") || SameText(name, "msrating.dll,-3000") ||
        SameText(name, "msrating.dll,-3001"))
      continue;
    for (const QString& suffix : type.suffixes()) {
      if (suffix.isEmpty() || suffix.compare(QStringLiteral("Folder"), Qt::CaseInsensitive) == 0) continue;
      AddExtension(name, "." + suffix.toStdString());
    }
  }
  m_bLoaded = true;
}

}  // namespace ui
