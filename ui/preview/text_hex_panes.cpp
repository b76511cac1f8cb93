/*
 * Shows a file one page at a time, as decoded text or as hex rows with a character column. Open
 * runs the pane's LoadFile, which starts with HeadLoad and then works out the lines; line numbers
 * and ShowPage depend on that. FormatPage asks EnsureBuffered for the bytes of each line, and that
 * call moves a single window, m_buffer, through the file as needed. The pane does not move through
 * the file by itself: keys and wheel turns go out as ScrollRequest, and the owner answers with
 * ShowPage.
 */
#include "ui/preview/text_hex_panes.h"

#include <QAbstractSlider>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ui/preview/text_decoding.h"

namespace ui {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenRead(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

constexpr uint32_t kLineLimit = 160;

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

CFilePreViewEdit::CFilePreViewEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // One indexed line must stay one row on screen, or the count of rows per page would be wrong.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
}

bool CFilePreViewEdit::Open(const std::string& path) {
  m_strPath = path;
  if (LoadFile()) {
    UpdateLinesPerPage();
    return true;
  }
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_iLineCount = 0;
  m_u32FileLength = m_u32WindowStart = m_u32WindowEnd = 0;
  m_iLinesPerPage = 1;
  clear();
  return false;
}

bool CFilePreViewEdit::HeadLoad() {
  File f = OpenRead(m_strPath);
  if (!f) return false;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  const long length = std::ftell(f.get());
  if (length < 0 || static_cast<uint64_t>(length) > kPreviewMaxFileSize) return false;
  std::rewind(f.get());
  m_u32FileLength = static_cast<uint32_t>(length);
  m_u32WindowStart = 0;
  try {
    m_buffer.assign(std::min(m_u32FileLength, kPreviewWindowSize), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_u32WindowEnd = static_cast<uint32_t>(std::fread(m_buffer.data(), 1, m_buffer.size(), f.get()));
  return true;
}

// Returns the index in m_buffer of the byte at offset, or -1 when count bytes cannot be had. With
// bytes 1000 to 1999 in the window, 16 bytes at 1500 are found at index 500; 16 at 1990 would run
// past it, so the window is read anew from 1990 and the index is 0. An index holds only until the
// next call, which may replace the buffer's content.
int64_t CFilePreViewEdit::EnsureBuffered(uint32_t offset, uint32_t count) {
  if (m_u32WindowStart <= offset && uint64_t{offset} + count <= m_u32WindowEnd) return offset - m_u32WindowStart;
  if (m_buffer.empty() || count > m_buffer.size()) return -1;
  // The file is opened for each read only, never held between two.
  File f = OpenRead(m_strPath);
  if (!f || std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      std::ftell(f.get()) != static_cast<long>(offset))
    return -1;
  const size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), f.get());
  m_u32WindowStart = offset;
  m_u32WindowEnd = offset + static_cast<uint32_t>(got);
  return m_u32WindowEnd - m_u32WindowStart >= count ? 0 : -1;
}

void CFilePreViewEdit::ShowPage(int line) {
  if (m_iLineCount == 0) return;
  setPlainText(FormatPage(line));
}

int CFilePreViewEdit::RowsFor(int height) const {
  const int spacing = std::max(1, fontMetrics().lineSpacing());
  const int margins = static_cast<int>(document()->documentMargin() * 2);
  return std::max(1, (height - margins) / spacing);
}

void CFilePreViewEdit::UpdateLinesPerPage() {
  if (m_iLineCount != 0) m_iLinesPerPage = RowsFor(viewport()->height());
}

void CFilePreViewEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const int before = m_iLinesPerPage;
  UpdateLinesPerPage();
  if (before != m_iLinesPerPage) emit LinesPerPageChanged();
}

void CFilePreViewEdit::keyPressEvent(QKeyEvent* event) {
  // The widget holds only the current page, so its own scrolling could not leave it; the owner's
  // bar has to move through the file.
  switch (event->key()) {
    case Qt::Key_Up: emit ScrollRequest(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: emit ScrollRequest(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_PageUp: emit ScrollRequest(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: emit ScrollRequest(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Home:
      if (event->modifiers() & Qt::ControlModifier) emit ScrollRequest(QAbstractSlider::SliderToMinimum);
      return;
    case Qt::Key_End:
      if (event->modifiers() & Qt::ControlModifier) emit ScrollRequest(QAbstractSlider::SliderToMaximum);
      return;
    default: QPlainTextEdit::keyPressEvent(event);  // read-only: copying is all it does
  }
}

void CFilePreViewEdit::wheelEvent(QWheelEvent* event) {
  emit ScrollRequest(event->angleDelta().y() > 0 ? QAbstractSlider::SliderSingleStepSub
                                                 : QAbstractSlider::SliderSingleStepAdd);
  event->accept();
}

void CFilePreViewEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---- text ----

bool CTextFilePreViewEdit::LoadFile() {
  m_lines.clear();
  if (!HeadLoad()) return false;
  const uint32_t length = m_u32FileLength;
  // m_lines holds the start of each line and then the end of the file, so line l runs from
  // m_lines[l] up to m_lines[l + 1]. An empty file leaves just the 0 and counts no lines.
  m_lines.push_back(0);
  uint32_t mark = 0;
  if (length > 1) {
    for (uint32_t i = 0; i + 1 < length - 1; ++i) {
      const int64_t at = EnsureBuffered(i, 1);
      if (at < 0) break;
      const uint8_t byte = m_buffer[static_cast<size_t>(at)];
      // mark starts at 0 and is then the last byte of the line before, so without a newline the
      // first line is cut at 160 bytes and later ones at 159, or up to three bytes sooner to keep
      // a character whole. Moving i back makes the scan read the bytes after the cut again.
      if (i - mark + 1 == kLineLimit) {
        i = CharacterBoundaryAtOrBefore(i, mark);
        m_lines.push_back(i + 1);
        mark = i;
      } else if (byte == '\n') {
        mark = i;
        m_lines.push_back(i + 1);
      }
    }
  }
  if (m_lines.back() < length) m_lines.push_back(length);
  m_iLineCount = static_cast<int>(m_lines.size()) - 1;
  return true;
}

uint32_t CTextFilePreViewEdit::CharacterBoundaryAtOrBefore(uint32_t last, uint32_t mark) {
  const auto byteAt = [this](uint32_t offset) -> int {
    const int64_t at = EnsureBuffered(offset, 1);
    return at < 0 ? -1 : m_buffer[static_cast<size_t>(at)];
  };
  // FormatPage decodes each line alone, so a character cut in two would make both lines invalid
  // UTF-8 and show them as Windows-1252. With C3 A9 at 159 and 160 and last at 159, the result is
  // 158 and the next line starts at 159.
  const int next = byteAt(last + 1);
  if (next < 0 || !IsContinuation(static_cast<uint8_t>(next))) return last;
  // The lead byte of the character that the break would cut, at most three bytes back. Bytes
  // that form no such character (Windows-1252 text) leave the break where it is.
  for (uint32_t p = last; p > mark + 1 && last - p < 3; --p) {
    const int byte = byteAt(p);
    if (byte < 0) return last;
    if (IsContinuation(static_cast<uint8_t>(byte))) continue;
    const uint32_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xC2 && byte <= 0xDF ? 2 : 0;
    // p is at least mark + 2 here, so even p - 1 leaves a byte in the line and the scan in
    // LoadFile moves on.
    return length != 0 && p + length > last + 1 ? p - 1 : last;
  }
  return last;
}

int CTextFilePreViewEdit::OffsetToLine(uint32_t offset) const {
  if (offset >= m_u32FileLength || m_iLineCount == 0) return 0;
  int low = 0, high = m_iLineCount;
  while (high - low > 1) {
    const int middle = (high + low) / 2;
    if (offset < m_lines[static_cast<size_t>(middle)])
      high = middle;
    else
      low = middle;
  }
  return low;
}

uint32_t CTextFilePreViewEdit::LineToOffset(uint32_t line) const {
  if (line >= static_cast<uint32_t>(m_iLineCount)) return 0;
  return m_lines[line];
}

QString CTextFilePreViewEdit::FormatPage(int first) {
  if (m_iLineCount < first + m_iLinesPerPage) first = std::max(0, m_iLineCount - m_iLinesPerPage);
  QString page;
  const int end = std::min(first + m_iLinesPerPage, m_iLineCount);
  for (int l = first; l < end; ++l) {
    const uint32_t start = m_lines[static_cast<size_t>(l)];
    const uint32_t count = m_lines[static_cast<size_t>(l) + 1] - start;
    const int64_t at = EnsureBuffered(start, count);
    if (at < 0) continue;
    QByteArray bytes(reinterpret_cast<const char*>(m_buffer.data() + at), static_cast<qsizetype>(count));
    // The line's own newline becomes a blank too, so each line stays one row. The cast keeps bytes
    // from 0x80 up, which are negative where char is signed, from being replaced.
    for (char& c : bytes)
      if (static_cast<uint8_t>(c) < 30) c = ' ';
    if (!page.isEmpty()) page += QLatin1Char('\n');
    page += DecodeUtf8OrWindows1252(bytes);
  }
  return page;
}

// ---- hex ----

bool CHexFilePreViewEdit::LoadFile() {
  if (!HeadLoad()) return false;
  // Rounds up, so 17 bytes give 2 rows, and adds in 64 bits so that the sum cannot wrap.
  m_iLineCount = static_cast<int>((uint64_t{m_u32FileLength} + 15) / 16);
  return true;
}

int CHexFilePreViewEdit::OffsetToLine(uint32_t offset) const {
  return offset < m_u32FileLength ? static_cast<int>(offset / 16) : 0;
}

uint32_t CHexFilePreViewEdit::LineToOffset(uint32_t line) const {
  return line < static_cast<uint32_t>(m_iLineCount) ? line * 16 : 0;
}

void CHexFilePreViewEdit::UpdateLinesPerPage() {
  CFilePreViewEdit::UpdateLinesPerPage();
  // One row goes to the header. The base call counts afresh each time, so repeated calls do not
  // shrink the page further.
  if (m_iLineCount != 0) m_iLinesPerPage = std::max(1, m_iLinesPerPage - 1);
}

QString CHexFilePreViewEdit::HeaderLine() {
  QString header = QStringLiteral("Offset    ");
  // Three characters per column match the " %02X" of a row, and the ten before them match its
  // "%08X  ".
  for (int i = 0; i < 16; ++i) header += QStringLiteral(" %1 ").arg(i, 0, 16).toUpper();
  return header;
}

QString CHexFilePreViewEdit::FormatPage(int first) {
  if (m_iLineCount < first + m_iLinesPerPage) first = std::max(0, m_iLineCount - m_iLinesPerPage);
  QString page = HeaderLine();
  const int end = std::min(first + m_iLinesPerPage, m_iLineCount);
  char text[96];
  for (int l = first; l < end; ++l) {
    const uint32_t offset = static_cast<uint32_t>(l) * 16;
    // The last row may be short: in a file of 20 bytes, row 1 has 4. The blanks written for the
    // missing bytes keep the character column in line.
    const uint32_t n = std::min<uint32_t>(16, m_u32FileLength - offset);
    const int64_t at = EnsureBuffered(offset, n);
    if (at < 0) continue;
    const uint8_t* bytes = m_buffer.data() + at;
    int pos = std::snprintf(text, sizeof text, "%08X  ", offset);
    char chars[17] = {};
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < n) {
        pos += std::snprintf(text + pos, sizeof text - static_cast<size_t>(pos), " %02X", bytes[i]);
        // Our code page is UTF-8: a lone byte is only shown when it is printable ASCII.
        chars[i] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
      } else {
        pos += std::snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "   ");
      }
    }
    page += QLatin1Char('\n');
    page += QString::fromLatin1(text);
    page += QStringLiteral("   ");
    page += QString::fromLatin1(chars);
  }
  return page;
}

}  // namespace ui
