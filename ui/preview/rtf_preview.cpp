/*
 * Turns RTF bytes into a QTextDocument in one forward pass and shows it in a dialog whose text
 * view scrolls but takes no selection. RtfReader keeps a stack of formatting states, one for each
 * open group above a base entry, and collects characters in m_pending. Whatever changes the format
 * must call Flush first, because Flush writes the collected run with the state on top at that
 * moment. Font and colour tables pass through the same loop, but fill lookup tables instead of the
 * document. IsRtfFile only looks at a file's first and last bytes.
 */
#include "ui/preview/rtf_preview.h"

#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <memory>
#include <vector>

#include "ui/base/strings.h"
#include "ui/preview/text_decoding.h"

namespace ui {
namespace {

constexpr unsigned kTxtPreviewRtf = kTemplateText + 3050;

// The formatting of one group. An opening brace copies the whole struct and a closing brace drops
// the copy, so a change made inside a group, skip and table included, ends with it. halfPoints 24
// is 12 points; font -1 means that none was chosen.
struct State {
  bool bold = false, italic = false, underline = false;
  int font = -1;
  int halfPoints = 24;
  int colour = 0;
  int unicodeSkip = 1;
  bool skip = false;  // inside a destination that is not shown
  int table = 0;      // 1 font table, 2 colour table
};

class RtfReader {
 public:
  RtfReader(std::string_view rtf, QTextDocument* document) : m_in(rtf), m_cursor(document) {}

  void Run() {
    // This base entry stays for the whole run, as EndGroup does not pop it, so Top() is valid for
    // text outside any group and after surplus closing braces.
    m_stack.push_back(State{});
    m_cursor.beginEditBlock();
    while (m_pos < m_in.size()) {
      const char c = m_in[m_pos];
      if (c == '{') {
        ++m_pos;
        Flush();
        if (m_stack.size() > 4096) return;  // hostile nesting: stop with what was read
        m_stack.push_back(m_stack.back());
        m_bGroupStart = true;
        continue;
      }
      if (c == '}') {
        ++m_pos;
        // Before EndGroup, because the run belongs to the group that ends. In "{\b x}y" the x is
        // written bold here, then the pop makes y normal again.
        Flush();
        EndGroup();
        continue;
      }
      if (c == '\\') {
        ++m_pos;
        ControlWord();
        m_bGroupStart = false;
        continue;
      }
      ++m_pos;
      m_bGroupStart = false;
      if (c == '\r' || c == '\n') continue;
      if (m_skipChars > 0) {
        --m_skipChars;
        continue;
      }
      AddChar(Windows1252Char(static_cast<uint8_t>(c)));  // the code page RTF writers use unless told otherwise
    }
    Flush();
    m_cursor.endEditBlock();
  }

 private:
  State& Top() { return m_stack.back(); }

  void EndGroup() {
    if (m_stack.size() <= 1) return;
    const State ended = m_stack.back();
    m_stack.pop_back();
    if (ended.table == 1 && m_stack.back().table != 1 && m_fontName.size()) m_fontName.clear();
  }

  void AddChar(QChar ch) {
    State& s = Top();
    if (s.skip) return;
    if (s.table == 1) {
      if (ch == QLatin1Char(';')) {
        // The number comes from the \f of the entry and the name ends at the semicolon: "{\f1
        // Arial;}" stores Arial under 1.
        if (s.font >= 0) m_fonts[s.font] = m_fontName.trimmed();
        m_fontName.clear();
      } else {
        m_fontName += ch;
      }
      return;
    }
    if (s.table == 2) {
      if (ch == QLatin1Char(';')) {
        // An entry without components is stored as an invalid colour, so that the indexes stay
        // right. "{\colortbl;\red255;}" gives an invalid entry 0 and red as entry 1, which \cf1
        // then picks.
        m_colours.push_back(m_bColourSet ? QColor(m_red, m_green, m_blue) : QColor());
        m_red = m_green = m_blue = 0;
        m_bColourSet = false;
      }
      return;
    }
    m_pending += ch;
  }

  void Flush() {
    if (m_pending.isEmpty()) return;
    m_cursor.insertText(m_pending, Format());
    m_pending.clear();
  }

  QTextCharFormat Format() {
    const State& s = Top();
    QTextCharFormat f;
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    // The clamp keeps the size between 1 and 1000 points, as Qt needs one above zero; \fs25 gives
    // 12.5.
    f.setFontPointSize(std::clamp(s.halfPoints, 2, 2000) / 2.0);
    if (auto it = m_fonts.find(s.font); it != m_fonts.end() && !it->second.isEmpty())
      f.setFontFamilies({it->second});
    if (s.colour > 0 && static_cast<size_t>(s.colour) < m_colours.size() && m_colours[static_cast<size_t>(s.colour)].isValid())
      f.setForeground(m_colours[static_cast<size_t>(s.colour)]);
    return f;
  }

  void ControlWord() {
    if (m_pos >= m_in.size()) return;
    const char c = m_in[m_pos];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++m_pos;
      switch (c) {
        case '\\': case '{': case '}': Text(QChar(QLatin1Char(c))); break;
        case '~': Text(QChar(0xA0)); break;
        case '-': break;
        case '_': Text(QChar(0x2011)); break;
        case '*': Top().skip = true; break;
        case '\'': {
          if (m_pos + 2 <= m_in.size()) {
            const std::string hex(m_in.substr(m_pos, 2));
            m_pos += 2;
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // "\'e9" gives byte 0xE9, an e with an acute accent. The end check drops a pair such
            // as "4g", whose two characters are consumed all the same.
            if (end == hex.c_str() + 2) Text(Windows1252Char(static_cast<uint8_t>(value)));
          }
          break;
        }
        case '\r': case '\n': Break(QChar::ParagraphSeparator); break;
        default: break;
      }
      return;
    }
    std::string word;
    while (m_pos < m_in.size() && std::isalpha(static_cast<unsigned char>(m_in[m_pos])) && word.size() < 32)
      word += m_in[m_pos++];
    bool hasParam = false;
    long param = 0;
    bool negative = false;
    if (m_pos < m_in.size() && m_in[m_pos] == '-') {
      negative = true;
      ++m_pos;
    }
    int digits = 0;
    while (m_pos < m_in.size() && std::isdigit(static_cast<unsigned char>(m_in[m_pos]))) {
      // Digits beyond the ninth are consumed but not used, so the value stays at or below
      // 999999999 and fits an int.
      if (digits++ < 9) param = param * 10 + (m_in[m_pos] - '0');
      ++m_pos;
      hasParam = true;
    }
    if (negative) param = -param;
    if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;
    Word(word, hasParam, static_cast<int>(param));
  }

  // Text from an escape: counts against the characters a \u escape skips.
  void Text(QChar ch) {
    if (m_skipChars > 0) {
      --m_skipChars;
      return;
    }
    AddChar(ch);
  }

  void Break(QChar ch) {
    if (Top().skip || Top().table != 0) return;
    Flush();
    if (ch == QChar::ParagraphSeparator)
      m_cursor.insertBlock();
    else
      m_cursor.insertText(QString(QChar::LineSeparator), Format());
  }

  void Word(const std::string& w, bool hasParam, int p) {
    State& s = Top();
    const bool on = !hasParam || p != 0;
    static const char* const kHidden[] = {"stylesheet", "info", "pict", "header", "footer", "headerl",
                                          "headerr", "headerf", "footerl", "footerr", "footerf", "fldinst",
                                          "object", "themedata", "colorschememapping", "latentstyles",
                                          "datastore", "xmlnstbl", "listtable", "listoverridetable",
                                          "rsidtbl", "generator", "pgdsctbl", "filetbl", "revtbl", "footnote"};
    // A listed word hides its group when it comes first after the brace; Run clears the flag after
    // ControlWord returns, so it still holds here. Groups nested inside copy skip and stay hidden
    // too.
    if (m_bGroupStart) {
      for (const char* h : kHidden)
        if (w == h) {
          Flush();
          s.skip = true;
          return;
        }
    }
    if (w == "deff") {
      // Written to every open state, so that closing the current group does not bring back one
      // without the default font.
      for (State& each : m_stack) each.font = p;
      return;
    }
    if (w == "fonttbl") { Flush(); s.table = 1; return; }
    if (w == "colortbl") { Flush(); s.table = 2; return; }
    if (s.table == 1 && w == "f") { s.font = p; m_fontName.clear(); return; }
    if (s.table == 2) {
      if (w == "red") { m_red = std::clamp(p, 0, 255); m_bColourSet = true; }
      if (w == "green") { m_green = std::clamp(p, 0, 255); m_bColourSet = true; }
      if (w == "blue") { m_blue = std::clamp(p, 0, 255); m_bColourSet = true; }
      return;
    }
    if (w == "par") { Break(QChar::ParagraphSeparator); return; }
    if (w == "line") { Break(QChar::LineSeparator); return; }
    if (w == "tab") { Text(QLatin1Char('\t')); return; }
    if (w == "emdash") { Text(QChar(0x2014)); return; }
    if (w == "endash") { Text(QChar(0x2013)); return; }
    if (w == "bullet") { Text(QChar(0x2022)); return; }
    if (w == "lquote") { Text(QChar(0x2018)); return; }
    if (w == "rquote") { Text(QChar(0x2019)); return; }
    if (w == "ldblquote") { Text(QChar(0x201C)); return; }
    if (w == "rdblquote") { Text(QChar(0x201D)); return; }
    if (w == "uc") { s.unicodeSkip = std::clamp(p, 0, 10); return; }
    if (w == "u" && hasParam) {
      // The parameter is a signed 16-bit number: -10179 + 65536 is 0xD83D, the first half of a
      // surrogate pair. This branch returns without a Flush, so the two halves of a pair can meet
      // in m_pending.
      const char16_t unit = static_cast<char16_t>(p < 0 ? p + 65536 : p);
      m_skipChars = 0;
      AddChar(QChar(unit));
      m_skipChars = s.unicodeSkip;
      return;
    }
    // The words below change the format, so the text before them is first written with the old
    // one. Unknown words get here too and have no other effect.
    Flush();
    if (w == "b") s.bold = on;
    else if (w == "i") s.italic = on;
    else if (w == "ul") s.underline = on;
    else if (w == "ulnone") s.underline = false;
    else if (w == "f") s.font = p;
    else if (w == "fs" && hasParam) s.halfPoints = p;
    else if (w == "cf") s.colour = p;
    else if (w == "plain") {
      s.bold = s.italic = s.underline = false;
      s.halfPoints = 24;
      s.colour = 0;
    }
  }

  std::string_view m_in;
  size_t m_pos = 0;
  QTextCursor m_cursor;
  std::vector<State> m_stack;
  QString m_pending;
  std::map<int, QString> m_fonts;
  QString m_fontName;
  std::vector<QColor> m_colours;
  int m_red = 0, m_green = 0, m_blue = 0;
  bool m_bColourSet = false;
  int m_skipChars = 0;
  bool m_bGroupStart = false;
};

}  // namespace

void ConvertRtfToDocument(std::string_view rtf, QTextDocument* document) {
  document->clear();
  RtfReader(rtf, document).Run();
}

bool CRtfPreviewerDlg::IsRtfFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  unsigned char head[512] = {};
  const size_t got = std::fread(head, 1, sizeof head, f.get());
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  const long length = std::ftell(f.get());
  if (length <= 4) return false;
  static const char kStart[] = "{\\rt";
  for (int i = 0; i < 4; ++i)
    if (std::tolower(head[i]) != kStart[i]) return false;
  unsigned char tail[512] = {};
  size_t count = got;
  const unsigned char* last = head;
  // Up to 512 bytes the first read already covers the whole file, so its end is searched in head;
  // a longer file needs its last 512 bytes.
  if (length > 512) {
    if (std::fseek(f.get(), length - 512, SEEK_SET) != 0) return false;
    count = std::fread(tail, 1, sizeof tail, f.get());
    last = tail;
  }
  // The test i-- > 0 lets the unsigned index run from count - 1 down to 0. The first byte that is
  // not filler decides; a tail of nothing but filler is refused.
  for (size_t i = count; i-- > 0;) {
    const unsigned char b = last[i];
    if (b == '\r' || b == '\n' || b == 0) continue;
    return b == '}';
  }
  return false;
}

CCopyLimitedRichEditCtrl::CCopyLimitedRichEditCtrl(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  setOpenLinks(false);
  // Must follow setReadOnly, which sets interaction flags of its own that allow selecting.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFocusPolicy(Qt::StrongFocus);
}

void CCopyLimitedRichEditCtrl::keyPressEvent(QKeyEvent* event) {
  // Swallows Ctrl+C, Ctrl+A and Shift with the arrows. Accepting the event keeps it from going on
  // to the parent dialog.
  if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
    event->accept();
    return;
  }
  QScrollBar* v = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up: case Qt::Key_Left: v->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: case Qt::Key_Right: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: case Qt::Key_Space: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: v->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: v->triggerAction(QAbstractSlider::SliderToMaximum); break;
    // Returns instead of breaking, so that the base class's own choice to accept or ignore the
    // event stands and an ignored key can still reach the dialog.
    default: QTextBrowser::keyPressEvent(event); return;
  }
  event->accept();
}

void CCopyLimitedRichEditCtrl::keyReleaseEvent(QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
    event->accept();
    return;
  }
  QTextBrowser::keyReleaseEvent(event);
}

void CCopyLimitedRichEditCtrl::mousePressEvent(QMouseEvent* event) {
  // The base class is not called, so no selection can start; the focus is taken by hand because
  // the scrolling keys need it.
  setFocus();
  event->accept();
}
void CCopyLimitedRichEditCtrl::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void CCopyLimitedRichEditCtrl::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CCopyLimitedRichEditCtrl::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

CRtfPreviewerDlg::CRtfPreviewerDlg(const std::string& path, const QString& displayName, QWidget* parent)
    : QDialog(parent), m_pText(new CCopyLimitedRichEditCtrl(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_pText);
  QFile file(QString::fromUtf8(path.c_str()));
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    ConvertRtfToDocument(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), m_pText->document());
  }
  setWindowTitle(displayName.isEmpty() ? LoadString(kTxtPreviewRtf) : displayName);
  resize(640, 480);
  m_pText->moveCursor(QTextCursor::Start);
}

}  // namespace ui
