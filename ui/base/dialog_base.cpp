/*
 * Gives dialogs one pale background and builds the waiting box on top of it. The box takes the
 * application's wait cursor when shown and gives it back when hidden or destroyed, with
 * m_bCursorSet recording whether it holds one. The pump runs pending events from inside long work
 * on the interface thread, so windows repaint meanwhile.
 */
#include "ui/base/dialog_base.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "platform/pump.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {

CSearchSuperDlg::CSearchSuperDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadString(kStrDialogCaption));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, BackgroundColour());
  palette.setColor(QPalette::Button, BackgroundColour());
  setPalette(palette);
  setAutoFillBackground(true);
}

CWaitingDlg::CWaitingDlg(QWidget* owner) : CSearchSuperDlg(owner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowModality(Qt::ApplicationModal);
  m_pText = new QLabel(LoadString(kStrScanningSystem), this);
  m_pText->setAlignment(Qt::AlignCenter);
  m_pText->setWordWrap(true);
  m_pText->setMinimumSize(250, 40);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pText);
}

CWaitingDlg::~CWaitingDlg() {
  // Covers a box destroyed while still visible: when QDialog's destructor hides it, hideEvent
  // below no longer runs.
  if (m_bCursorSet) QApplication::restoreOverrideCursor();
}

void CWaitingDlg::SetText(const QString& text) { m_pText->setText(text); }
QString CWaitingDlg::Text() const { return m_pText->text(); }

void CWaitingDlg::showEvent(QShowEvent* event) {
  // Qt stacks override cursors, so each set needs exactly one restore; the flag keeps repeated
  // show events from pushing a second.
  if (!m_bCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_bCursorSet = true;
  }
  // Size first, since centring uses rect(): a 270x60 box over a 1000x800 window at (0, 0) moves to
  // (499-134, 399-29) = (365, 370).
  adjustSize();
  const QRect around = parentWidget() != nullptr ? parentWidget()->window()->geometry()
                       : screen() != nullptr   ? screen()->availableGeometry()
                                               : QRect();
  if (around.isValid()) move(around.center() - rect().center());
  CSearchSuperDlg::showEvent(event);
}

void CWaitingDlg::hideEvent(QHideEvent* event) {
  if (m_bCursorSet) {
    QApplication::restoreOverrideCursor();
    m_bCursorSet = false;
  }
  CSearchSuperDlg::hideEvent(event);
}

void PumpDialogMessages(QDialog* /*dialog*/) {
  if (QCoreApplication::instance() == nullptr) return;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
  // User input is processed too, so slots may run nested inside the caller's work.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void InstallInterfacePump() {
  platform::SetPumpHook([] { PumpDialogMessages(nullptr); });
}

}  // namespace ui
