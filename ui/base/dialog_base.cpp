#include "ui/base/dialog_base.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "platform/pump.h"
#include "ui/base/strings.h"

namespace ui {

CSearchSuperDlg::CSearchSuperDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadString(kTemplateText + 105));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, BackgroundColour());
  palette.setColor(QPalette::Button, BackgroundColour());
  setPalette(palette);
  setAutoFillBackground(true);
}

CWaitingDlg::CWaitingDlg(QWidget* owner) : CSearchSuperDlg(owner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowModality(Qt::ApplicationModal);
  m_pText = new QLabel(LoadString(374), this);
  m_pText->setAlignment(Qt::AlignCenter);
  m_pText->setWordWrap(true);
  m_pText->setMinimumSize(250, 40);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pText);
}

CWaitingDlg::~CWaitingDlg() {
  if (m_bCursorSet) QApplication::restoreOverrideCursor();
}

void CWaitingDlg::SetText(const QString& text) { m_pText->setText(text); }
QString CWaitingDlg::Text() const { return m_pText->text(); }

void CWaitingDlg::showEvent(QShowEvent* event) {
  if (!m_bCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_bCursorSet = true;
  }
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

namespace {

// The legend's pictures: the icons and name colours the file list uses.
QPixmap LegendSwatch(int kind) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case 0: painter.setBrush(QColor(230, 190, 80)), painter.setPen(QColor(150, 110, 20)); break;   // lost folder
    case 1: painter.setBrush(QColor(230, 80, 80)), painter.setPen(QColor(140, 20, 20)); break;     // deleted
    case 2: painter.setBrush(QColor(150, 150, 150)), painter.setPen(QColor(80, 80, 80)); break;    // lost or RAW
    case 3: painter.setBrush(QColor(0, 0, 255)), painter.setPen(Qt::NoPen); break;                 // compressed
    default: painter.setBrush(QColor(0, 128, 0)), painter.setPen(Qt::NoPen); break;                // encrypted
  }
  painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
  return pixmap;
}

}  // namespace

CAttributesStates::CAttributesStates(QWidget* parent) : CSearchSuperDlg(parent) {
  setWindowTitle(LoadString(kTemplateText + 362));
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < 5; ++i) {
    auto* picture = new QLabel(this);
    picture->setPixmap(LegendSwatch(i));
    grid->addWidget(picture, i, 0);
    grid->addWidget(new QLabel(LoadString(kTemplateText + 1300 + i), this), i, 1);
  }
  auto* ok = new QPushButton(LoadString(kTemplateText + 1000), this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(ok, 5, 1, Qt::AlignRight);
}

void PumpDialogMessages(QDialog* /*dialog*/) {
  if (QCoreApplication::instance() == nullptr) return;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void InstallInterfacePump() {
  platform::SetPumpHook([] { PumpDialogMessages(nullptr); });
}

}  // namespace ui
