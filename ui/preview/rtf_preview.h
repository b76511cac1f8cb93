// RTF documents shown formatted, read-only, in a view that lets the user read and scroll
// but not select text, so nothing can be copied out of the preview.
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>

#include <string>
#include <string_view>

class QTextDocument;

namespace ui {

// Builds `document` from RTF text: paragraphs, line breaks, tabs, fonts and sizes, bold,
// italic, underline, colours, Unicode escapes and code-page escapes. Pictures, fields'
// instructions and other hidden destinations are left out. Damaged input shows what could
// be read.
void ConvertRtfToDocument(std::string_view rtf, QTextDocument* document);

class CCopyLimitedRichEditCtrl : public QTextBrowser {
 public:
  explicit CCopyLimitedRichEditCtrl(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class CRtfPreviewerDlg : public QDialog {
 public:
  CRtfPreviewerDlg(const std::string& path, const QString& displayName, QWidget* parent = nullptr);

  // "{\rt" at the start (any case) and "}" as the last byte that is not CR, LF or NUL.
  static bool IsRtfFile(const std::string& path);

  CCopyLimitedRichEditCtrl* TextControl() const { return m_pText; }

 private:
  CCopyLimitedRichEditCtrl* m_pText;
};

}  // namespace ui
