// A text that opens its target when clicked: a web address, a file, or (in folder mode) the
// folders of a list of paths in the file manager.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace ui {

// Opens `target` with the desktop's handler. Greater than 32 means success; otherwise the
// platform's error number (2: the file does not exist, 31: nothing can open it).
int OpenUrlInBrowser(const QString& target);
// The text shown when opening failed with `result`.
QString HyperlinkErrorText(int result);

// Replaces how the desktop is asked to open a URL (tests); an empty function restores it.
using DesktopOpener = std::function<bool(const QUrl&)>;
DesktopOpener SetDesktopOpener(DesktopOpener opener);

// Asks the desktop's file manager (org.freedesktop.FileManager1.ShowItems on the session bus)
// to show `paths` with each one selected in its folder. When no file manager answers, or it
// answers with an error, the folders holding them are opened instead. Does not wait.
void ShowItemsInFileManager(const QStringList& paths);

class CHyperLink : public QLabel {
 public:
  explicit CHyperLink(bool folderMode = false, QWidget* parent = nullptr);

  void SetTargetUrl(const QString& target);
  QString GetTargetUrl() const { return m_strUrl; }
  // -1: underlined only while hovered; 1: always.
  void SetUnderline(int mode);
  void SetAutoSize(bool on);

  // Paths the folder mode reveals; relative ones are taken inside the target folder.
  std::vector<QString>& RevealList() { return m_vecRevealPaths; }

  bool IsHovering() const { return m_bOverControl; }
  bool IsVisited() const { return m_bVisited; }
  QColor CurrentColour() const;
  // What a click does.
  void Click();

  static QColor LinkColour() { return QColor(0, 0, 238); }
  static QColor VisitedColour() { return QColor(85, 26, 139); }
  static QColor HoverColour() { return QColor(255, 0, 0); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyLook();
  void PositionWindow();

  std::vector<QString> m_vecRevealPaths;
  bool m_bOverControl = false;
  bool m_bVisited = false;
  int m_nUnderline = -1;
  bool m_bAdjustToFit = true;
  QString m_strUrl;
  bool m_bFolderMode;
  bool m_bApplying = false;
};

}  // namespace ui
