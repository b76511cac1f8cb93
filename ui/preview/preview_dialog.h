// The general preview window: one file, already recovered to a temporary path, in three
// panes under tabs (Text, Hex, Image). One scroll bar, shared by Text and Hex, moves
// through the file by lines; switching between the two keeps the byte position.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QPushButton;
class QScrollBar;
class QStackedWidget;
class QTabBar;

namespace ui {

class CFilePreViewEdit;
class CHexFilePreViewEdit;
class CImageWindow;
class CTextFilePreViewEdit;

class CFilePreViewDlg : public QDialog {
  Q_OBJECT
 public:
  enum Tab { kTabText = 0, kTabHex = 1, kTabImage = 2 };

  CFilePreViewDlg(const std::string& path, const QString& displayName, QWidget* parent = nullptr);

  int CurrentTab() const;
  void SelectTab(int tab);
  // The line position of the Text or Hex pane, whichever was shown last.
  int Position() const;
  void ScrollAction(int action);

  CTextFilePreViewEdit* TextPane() const { return m_pText; }
  CHexFilePreViewEdit* HexPane() const { return m_pHex; }
  CImageWindow* ImagePane() const { return m_pImage; }
  QScrollBar* ScrollBar() const { return m_pBar; }
  QPushButton* BestFitButton() const { return m_pBestFit; }
  QPushButton* ActualSizeButton() const { return m_pActual; }

 private:
  void ShowActivePane();
  void Refresh();
  void SetFit(bool fit);
  CFilePreViewEdit* ActiveEdit() const;

  QTabBar* m_pTabs;
  QStackedWidget* m_pStack;
  CTextFilePreViewEdit* m_pText;
  CHexFilePreViewEdit* m_pHex;
  CImageWindow* m_pImage;
  QScrollBar* m_pBar;
  QWidget* m_pEditPage;
  QWidget* m_pImagePage;
  QPushButton* m_pBestFit;
  QPushButton* m_pActual;
  int m_iPositionPane = kTabText;
};

}  // namespace ui
