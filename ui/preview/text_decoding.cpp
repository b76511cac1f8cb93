/*
 * Maps single bytes through the Windows-1252 table and decodes a run of bytes of unknown encoding,
 * trying UTF-8 first and falling back to that table for the whole run.
 */
#include "ui/preview/text_decoding.h"

#include <QStringDecoder>

namespace ui {
namespace {

// 0x80..0x9F; the other bytes map to the same Unicode value.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

}  // namespace

QChar Windows1252Char(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return QChar(kCp1252High[byte - 0x80]);
  return QChar(static_cast<char16_t>(byte));
}

QString DecodeUtf8OrWindows1252(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end an error as well, so "caf" followed by a lone
  // 0xE9 takes the Windows-1252 path.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  text.clear();
  text.reserve(bytes.size());
  for (const char c : bytes) text += Windows1252Char(static_cast<uint8_t>(c));
  return text;
}

}  // namespace ui
