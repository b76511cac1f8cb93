/*
 * Orders names without regard to case and finds their extensions. The comparisons fold ASCII
 * letters only, so other names need CFoldedNames::Key first.
 */
#include "ui/views/name_order.h"

#include <QChar>
#include <QString>

#include <algorithm>

namespace ui {
namespace {

inline unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

// Bytes compare as unsigned, and a name that begins another comes first: "doc" before "Docs".
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first byte lands highest, so differing prefixes order as CompareFolded would; equal ones
// still need the full comparison. "Ab" gives 0x6162000000000000.
uint64_t FoldedPrefix(std::string_view name) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < name.size() ? FoldAscii(static_cast<unsigned char>(name[i])) : 0u);
  return prefix;
}

std::string_view CFoldedNames::Key(std::string_view utf8Name) {
  const bool ascii =
      std::all_of(utf8Name.begin(), utf8Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // This view is the caller's own memory; other results point into m_Folded.
  if (ascii) return utf8Name;
  const QString decomposed = QString::fromUtf8(utf8Name.data(), static_cast<qsizetype>(utf8Name.size()))
                                 .normalized(QString::NormalizationForm_KD);
  QString stripped;
  stripped.reserve(decomposed.size());
  // Decomposition split "É" into "E" and an accent; dropping the accent leaves "e" after folding.
  for (QChar c : decomposed)
    if (c.category() != QChar::Mark_NonSpacing) stripped.append(c);
  const QByteArray folded = stripped.toCaseFolded().toUtf8();
  m_Folded.emplace_back(folded.constData(), static_cast<size_t>(folded.size()));
  return m_Folded.back();
}

// "a.tar.gz" gives "gz"; "dir.x/file" and "name." give an empty view.
std::string_view FileExtension(std::string_view name) {
  // One pass from the end: whichever comes first there, the last dot or the last slash.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.') return name.substr(i + 1);
    if (name[i] == '/' || name[i] == '\\') return {};
  }
  return {};
}

}  // namespace ui
