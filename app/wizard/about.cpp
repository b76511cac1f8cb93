/*
 * Builds the About dialog in its constructor, with a picture painted in memory and texts loaded by
 * string id. The widgets are children of the dialog, so Qt deletes them with it and the member
 * pointers merely borrow them.
 */
#include "app/wizard/about.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "ui/controls/button_plus.h"
#include "ui/controls/hyperlink.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// The product picture: a disk with a rescue ring, drawn rather than shipped.
QPixmap ProductPicture() {
  QPixmap pixmap(64, 64);
  // A new pixmap has undefined content, so it is cleared before anything is painted around the
  // disk.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(60, 100, 170));
  painter.setPen(QPen(QColor(30, 50, 100), 2));
  painter.drawEllipse(QRectF(6, 6, 52, 52));
  painter.setBrush(QColor(235, 240, 250));
  painter.drawEllipse(QRectF(24, 24, 16, 16));
  painter.setPen(QPen(QColor(230, 70, 60), 5));
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this one
  // starts at 30 degrees and spans 120, ending at 150 across the top.
  painter.drawArc(QRectF(12, 12, 40, 40), 30 * 16, 120 * 16);
  return pixmap;
}

}  // namespace

CAboutProfessionalDlg::CAboutProfessionalDlg(QWidget* parent) : ui::CSearchSuperDlg(parent) {
  setWindowTitle(ui::LoadString(ui::kStrAboutTitle));
  auto* picture = new QLabel(this);
  picture->setPixmap(ProductPicture());

  auto* product = new QLabel(ui::LoadString(ui::kStrProductName), this);
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  product->setContentsMargins(40, 0, 0, 0);
  auto* description = new QLabel(ui::LoadString(ui::kStrProductDescription), this);
  description->setWordWrap(true);

  m_pLink = new ui::CHyperLink(false, this);
  m_pLink->SetTargetUrl(QString::fromLatin1(kProductWebAddress));

  m_pOk = new ui::CButtonPlus(1, this);
  m_pOk->LoadTextBitmaps(ui::LoadString(ui::kStrOk), QSize(80, 26));
  connect(m_pOk, &QAbstractButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  // The picture spans the three text rows, which leaves row 3 to the button.
  grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(product, 0, 1);
  grid->addWidget(description, 1, 1);
  grid->addWidget(m_pLink, 2, 1, Qt::AlignLeft);
  grid->addWidget(m_pOk, 3, 1, Qt::AlignRight);
  setFixedWidth(420);
}

}  // namespace app
