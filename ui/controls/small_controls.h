// Four small controls of the skinned interface: the pop-up menu, the edit field that keeps its
// editing shortcuts, the check box that paints only its box, and the message box with a
// "Don't show this message again." check box.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QString>

class QCheckBox;

namespace ui {

// White items 70 x 22 with a black frame around the highlighted one.
class CXPMenu : public QMenu {
 public:
  explicit CXPMenu(QWidget* parent = nullptr);
  // Adds an item that reports `command` through triggered actions' data().
  QAction* AddItem(const QString& text, int command);
};

// Ctrl+A, C, V, X and Z act on the field even where a window around it has shortcuts of its own.
class CEditPlus : public QLineEdit {
 public:
  explicit CEditPlus(QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
};

// A check box or radio button that paints only its 15-pixel box, so that the text its parent
// draws shows through, and reports every click with its check state.
class CTransButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CTransButton(bool radio, QWidget* parent = nullptr);
  bool IsRadio() const { return m_bRadio; }

 signals:
  // Stands in for the message the parent receives: the check state and the button.
  void ClickedWithState(int checkState, CTransButton* button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  bool m_bRadio;
};

class CHasCheckboxPromptDlg : public QDialog {
 public:
  explicit CHasCheckboxPromptDlg(const QString& message, QWidget* parent = nullptr);
  // 1 when the dialog was closed with OK and the box was ticked, else 0.
  int Result() const { return m_nResult; }
  QCheckBox* CheckBox() const { return m_pCheck; }
  void accept() override;

 private:
  QCheckBox* m_pCheck;
  int m_nResult = 0;
};

}  // namespace ui
