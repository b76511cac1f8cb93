/*
 * Styles a menu, claims editing keys for a line edit, paints a bare check or radio box and shows a
 * message with a tick box. The classes do not depend on each other; each adds a little to its Qt
 * base. A choice reaches the owner as the data of a triggered action, through a signal, or as a
 * value read once the dialog has closed.
 */
#include "ui/controls/small_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {

CXPMenu::CXPMenu(QWidget* parent) : QMenu(parent) {
  setStyleSheet(QStringLiteral(
      "QMenu { background: white; border: 1px solid #808080; }"
      "QMenu::item { background: white; color: black; min-width: 62px; min-height: 22px; padding: 0 8px; }"
      "QMenu::item:selected { background: white; border: 1px solid black; }"
      // An item that cannot be used now must look so: the rule for all items paints it black.
      "QMenu::item:disabled { color: #a0a0a0; }"
      "QMenu::item:disabled:selected { border: 1px solid #a0a0a0; }"
      // A marked item (the language in use) keeps its mark clear of the text.
      "QMenu::item:checked, QMenu::item:unchecked { padding-left: 22px; }"
      "QMenu::indicator { left: 5px; width: 12px; height: 12px; }"));
}

// The command travels as the action's data, so one slot on the menu's triggered signal can tell
// the items apart.
QAction* CXPMenu::AddItem(const QString& text, int command) {
  QAction* action = addAction(text);
  action->setData(command);
  return action;
}

CEditPlus::CEditPlus(QWidget* parent) : QLineEdit(parent) {}

// Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the key
// arrive as an ordinary KeyPress, and only then is the edit carried out.
bool CEditPlus::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Alt and Meta must be up, so Ctrl+Alt+V goes on to QLineEdit.
    const bool control = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
                         Qt::ControlModifier;
    if (control) {
      switch (key->key()) {
        case Qt::Key_A:
        case Qt::Key_C:
        case Qt::Key_V:
        case Qt::Key_X:
        case Qt::Key_Z:
          event->accept();
          if (event->type() == QEvent::KeyPress) {
            switch (key->key()) {
              case Qt::Key_A: selectAll(); break;
              case Qt::Key_C: copy(); break;
              case Qt::Key_V: paste(); break;
              case Qt::Key_X: cut(); break;
              default: undo(); break;
            }
          }
          return true;
        default: break;
      }
    }
  }
  return QLineEdit::event(event);
}

CTransButton::CTransButton(bool radio, QWidget* parent) : QAbstractButton(parent), m_bRadio(radio) {
  setCheckable(true);
  setAutoExclusive(radio);
  // By the time clicked arrives the state has changed: ticking reports 1, unticking 0.
  // setChecked() from code emits no clicked, so it reports nothing.
  connect(this, &QAbstractButton::clicked, this,
          [this] { emit ClickedWithState(isChecked() ? 1 : 0, this); });
}

// The whole widget takes clicks, not just the painted box.
bool CTransButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void CTransButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  // initFrom() overwrites the state, so the check and pressed flags must be added after it.
  option.initFrom(this);
  option.rect = QRect(0, 0, 15, height());
  option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
  if (isDown()) option.state |= QStyle::State_Sunken;
  style()->drawPrimitive(m_bRadio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option,
                         &painter, this);
}

CHasCheckboxPromptDlg::CHasCheckboxPromptDlg(const QString& message, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Vemorant"));
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  auto* text = new QLabel(message, this);
  text->setWordWrap(true);
  m_pCheck = new QCheckBox(LoadString(kStrDontShowAgain), this);
  auto* ok = new QPushButton(LoadString(kStrOk), this);
  ok->setDefault(true);
  // The slot is virtual, so the click ends in this class's accept().
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_pCheck);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

void CHasCheckboxPromptDlg::accept() {
  // Stored before the base call ends exec(), so the caller finds it ready. Esc goes through
  // reject() and leaves the value alone.
  m_nResult = m_pCheck->isChecked() ? 1 : 0;
  QDialog::accept();
}

}  // namespace ui
