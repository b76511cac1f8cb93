// What the two disk-image wizards share: the title strip above their pages and the base of
// the pages, which says where Next and Back lead.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace ui {

class CButtonPlus;

// The title strip: a drawn disk picture and the page's title in bold.
class CDIskImagePublicDlg : public QWidget {
 public:
  explicit CDIskImagePublicDlg(QWidget* parent = nullptr);
  void SetTitle(const QString& title);
  QString Title() const;
  static QColor BackgroundColour() { return QColor(177, 218, 244); }

 private:
  QLabel* m_pTitle;
};

// A page of a disk-image wizard.
class CInterfaceDialog : public QWidget {
 public:
  explicit CInterfaceDialog(QWidget* parent = nullptr);
  // The page Next leads to, and the page Back leads to.
  virtual int GetNextPage() { return 0; }
  virtual int GetPreviousPage() { return 0; }
  static QColor PageColour() { return QColor(251, 252, 253); }
};

// A push button of the wizards, sized to hold its text in either language, or a text of
// `textWidth` pixels when that is wider.
CButtonPlus* MakeWizardButton(int controlId, const QString& text, QWidget* parent, int textWidth = 0);

struct WizardButtons {
  CButtonPlus* back;
  CButtonPlus* next;
  CButtonPlus* cancel;
};

// Lays a wizard out: the title strip on top, the page stack below it, and the row of Back,
// Next and Cancel at the bottom, each button calling its action. Back starts disabled.
WizardButtons LayOutWizard(QWidget* wizard, QWidget* banner, QStackedWidget* stack, int cancelId,
                           const std::function<void()>& back,
                           const std::function<void()>& next, const std::function<void()>& cancel);

// `text` when it has at most `keep` characters, else its first `keep` and `ellipsis`.
QString ShortenText(const QString& text, int keep, const QString& ellipsis);

}  // namespace ui
