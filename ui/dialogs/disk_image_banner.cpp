#include "ui/dialogs/disk_image_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"

namespace ui {
namespace {

// A hard disk seen from the front: the picture at the left of the strip.
QPixmap DrawDiskPicture() {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(60, 70, 90), 1.5));
  QLinearGradient body(0, 10, 0, 40);
  body.setColorAt(0, QColor(235, 238, 244));
  body.setColorAt(1, QColor(160, 170, 188));
  painter.setBrush(body);
  painter.drawRoundedRect(QRectF(4, 12, 40, 26), 4, 4);
  painter.setBrush(QColor(90, 100, 120));
  painter.drawRect(QRectF(8, 30, 24, 4));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 200, 90));
  painter.drawEllipse(QPointF(38, 32), 2.5, 2.5);
  return pixmap;
}

}  // namespace

CDIskImagePublicDlg::CDIskImagePublicDlg(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, BackgroundColour());
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
  auto* picture = new QLabel(this);
  picture->setPixmap(DrawDiskPicture());
  m_pTitle = new QLabel(this);
  QFont bold = m_pTitle->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  m_pTitle->setFont(bold);
  m_pTitle->setWordWrap(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->addWidget(picture);
  layout->addSpacing(8);
  layout->addWidget(m_pTitle, 1);
  setMinimumHeight(60);
}

void CDIskImagePublicDlg::SetTitle(const QString& title) { m_pTitle->setText(title); }
QString CDIskImagePublicDlg::Title() const { return m_pTitle->text(); }

CInterfaceDialog::CInterfaceDialog(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, PageColour());
  setPalette(palette);
}

CButtonPlus* MakeWizardButton(int controlId, const QString& text, QWidget* parent, int textWidth) {
  auto* button = new CButtonPlus(controlId, parent);
  QFont bold = button->font();
  bold.setBold(true);
  const int width = std::max(QFontMetrics(bold).horizontalAdvance(text), textWidth) + 28;
  button->LoadTextBitmaps(text, QSize(qMax(86, width), 28));
  button->setFixedSize(button->sizeHint());
  return button;
}

QString ShortenText(const QString& text, int keep, const QString& ellipsis) {
  return text.size() <= keep ? text : text.left(keep) + ellipsis;
}

WizardButtons LayOutWizard(QWidget* wizard, QWidget* banner, QStackedWidget* stack, int cancelId,
                           const std::function<void()>& back, const std::function<void()>& next,
                           const std::function<void()>& cancel) {
  constexpr int kBackButtonId = 1001, kNextButtonId = 1002;
  constexpr unsigned kTxtBack = kTemplateText + 2152, kTxtNext = kTemplateText + 2153;
  // Made in the wizards' tab order: Cancel, Back, Next.
  CButtonPlus* cancelButton = MakeWizardButton(cancelId, LoadString(kStrCancel), wizard);
  CButtonPlus* backButton = MakeWizardButton(kBackButtonId, LoadString(kTxtBack), wizard);
  WizardButtons b{backButton, MakeWizardButton(kNextButtonId, LoadString(kTxtNext), wizard), cancelButton};
  QObject::connect(b.back, &QAbstractButton::clicked, wizard, back);
  QObject::connect(b.next, &QAbstractButton::clicked, wizard, next);
  QObject::connect(b.cancel, &QAbstractButton::clicked, wizard, cancel);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 6, 12, 10);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(b.back);
  buttons->addWidget(b.next);
  buttons->addSpacing(12);
  buttons->addWidget(b.cancel);

  auto* layout = new QVBoxLayout(wizard);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(banner);
  stack->setContentsMargins(16, 10, 16, 4);
  layout->addWidget(stack, 1);
  layout->addLayout(buttons);
  b.back->setEnabled(false);
  return b;
}

}  // namespace ui
