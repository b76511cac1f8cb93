// The common base of the program's small dialogs, the "please wait" box, and the pump that
// engine callbacks run.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace ui {

// A dialog with the program's pale background; edit fields and lists keep their own.
class CSearchSuperDlg : public QDialog {
 public:
  explicit CSearchSuperDlg(QWidget* parent = nullptr);
  static QColor BackgroundColour() { return QColor(243, 245, 254); }
};

// Shown over the main window while the interface thread itself does a long piece of work: a
// wait cursor from showing to closing.
class CWaitingDlg : public CSearchSuperDlg {
 public:
  explicit CWaitingDlg(QWidget* owner = nullptr);
  ~CWaitingDlg() override;

  void SetText(const QString& text);
  QString Text() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* m_pText;
  bool m_bCursorSet = false;
};

// Runs `work` on the interface thread with the main window disabled and a waiting box shown.
template <typename Work>
void RunWithWaitingDialog(QWidget* mainWindow, const QString& text, Work&& work);

// Processes the events that are pending, without waiting, so that a progress dialog repaints
// and its Cancel button works while engine code runs below on the stack.
void PumpDialogMessages(QDialog* dialog);

// Installs PumpDialogMessages as the platform's pump hook, for the interface thread only.
void InstallInterfacePump();

template <typename Work>
void RunWithWaitingDialog(QWidget* mainWindow, const QString& text, Work&& work) {
  if (mainWindow != nullptr) mainWindow->setEnabled(false);
  {
    CWaitingDlg waiting(mainWindow);
    if (!text.isEmpty()) waiting.SetText(text);
    waiting.show();
    PumpDialogMessages(&waiting);
    work();
    waiting.close();
  }
  if (mainWindow != nullptr) mainWindow->setEnabled(true);
}

}  // namespace ui
