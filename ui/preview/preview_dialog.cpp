/*
 * Builds a tabbed dialog that shows one file as text, as hex rows or as a picture, and keeps one
 * scroll bar in step with the two line panes. The bar's value is the record of the place in the
 * file: scroll requests from a pane come in through ScrollAction and move the bar, whose
 * valueChanged signal makes Refresh draw the page. A tab change runs ShowActivePane, which
 * converts that value when it was counted in the other pane's lines; m_iPositionPane remembers
 * whose lines they are.
 */
#include "ui/preview/preview_dialog.h"

#include <QAbstractSlider>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/base/strings.h"
#include "ui/preview/image_window.h"
#include "ui/preview/text_hex_panes.h"

namespace ui {
namespace {

constexpr unsigned kStrFilePreview = 314;
constexpr unsigned kStrText = 315;
constexpr unsigned kStrHex = 316;
constexpr unsigned kStrImage = 317;
constexpr unsigned kTxtBestFit = kTemplateText + 3020;
constexpr unsigned kTxtActualSize = kTemplateText + 3021;

}  // namespace

CFilePreViewDlg::CFilePreViewDlg(const std::string& path, const QString& displayName, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(displayName + LoadString(kStrFilePreview));
  setMinimumSize(200, 200);
  resize(720, 520);

  m_pTabs = new QTabBar(this);
  m_pTabs->addTab(LoadString(kStrText));
  m_pTabs->addTab(LoadString(kStrHex));
  m_pTabs->addTab(LoadString(kStrImage));
  m_pTabs->setDrawBase(true);

  m_pStack = new QStackedWidget(this);
  m_pEditPage = new QWidget(m_pStack);
  auto* editRow = new QHBoxLayout(m_pEditPage);
  editRow->setContentsMargins(0, 0, 0, 0);
  editRow->setSpacing(0);
  m_pText = new CTextFilePreViewEdit(m_pEditPage);
  m_pHex = new CHexFilePreViewEdit(m_pEditPage);
  m_pBar = new QScrollBar(Qt::Vertical, m_pEditPage);
  editRow->addWidget(m_pText, 1);
  editRow->addWidget(m_pHex, 1);
  editRow->addWidget(m_pBar);

  m_pImagePage = new QWidget(m_pStack);
  auto* imageColumn = new QVBoxLayout(m_pImagePage);
  imageColumn->setContentsMargins(0, 0, 0, 0);
  m_pImage = new CImageWindow(m_pImagePage);
  imageColumn->addWidget(m_pImage, 1);
  auto* strip = new QHBoxLayout;
  m_pBestFit = new QPushButton(LoadString(kTxtBestFit), m_pImagePage);
  m_pActual = new QPushButton(LoadString(kTxtActualSize), m_pImagePage);
  m_pBestFit->setToolTip(LoadString(kTxtBestFit));
  m_pActual->setToolTip(LoadString(kTxtActualSize));
  strip->addStretch(1);
  strip->addWidget(m_pBestFit);
  strip->addWidget(m_pActual);
  strip->addStretch(1);
  imageColumn->addLayout(strip);
  m_pStack->addWidget(m_pEditPage);
  m_pStack->addWidget(m_pImagePage);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(0);
  column->addWidget(m_pTabs);
  column->addWidget(m_pStack, 1);

  m_pBestFit->setEnabled(false);  // the picture starts fitted
  connect(m_pBestFit, &QPushButton::clicked, this, [this] { SetFit(true); });
  connect(m_pActual, &QPushButton::clicked, this, [this] { SetFit(false); });

  // All three views read the file here, whichever tab opens first. The results are not checked: a
  // text or hex pane that failed to open has zero lines, so Refresh gives it an empty range and
  // draws nothing.
  m_pText->Open(path);
  m_pHex->Open(path);
  m_pImage->LoadImage(path);
  for (CFilePreViewEdit* pane : {static_cast<CFilePreViewEdit*>(m_pText), static_cast<CFilePreViewEdit*>(m_pHex)}) {
    connect(pane, &CFilePreViewEdit::ScrollRequest, this, &CFilePreViewDlg::ScrollAction);
    connect(pane, &CFilePreViewEdit::LinesPerPageChanged, this, [this, pane] {
      // A resize of the hidden pane must not change the bar, which counts lines of the visible
      // one.
      if (pane == ActiveEdit()) Refresh();
    });
  }
  m_pBar->setRange(0, 0);
  connect(m_pBar, &QScrollBar::valueChanged, this, [this] { Refresh(); });
  connect(m_pTabs, &QTabBar::currentChanged, this, [this] { ShowActivePane(); });

  m_iPositionPane = kTabText;
  const int first = m_pImage->HasPicture() ? kTabImage : kTabText;
  // QTabBar emits currentChanged only when the index changes. Tab 0 is already current after the
  // first addTab, so Text needs the direct call, while Image gets there through the signal.
  if (m_pTabs->currentIndex() == first)
    ShowActivePane();
  else
    m_pTabs->setCurrentIndex(first);
}

int CFilePreViewDlg::CurrentTab() const { return m_pTabs->currentIndex(); }
void CFilePreViewDlg::SelectTab(int tab) { m_pTabs->setCurrentIndex(tab); }
int CFilePreViewDlg::Position() const { return m_pBar->value(); }

CFilePreViewEdit* CFilePreViewDlg::ActiveEdit() const {
  switch (CurrentTab()) {
    case kTabText: return m_pText;
    case kTabHex: return m_pHex;
    default: return nullptr;
  }
}

void CFilePreViewDlg::ShowActivePane() {
  const int tab = CurrentTab();
  if (tab == kTabImage) {
    m_pStack->setCurrentWidget(m_pImagePage);
    m_pImage->setFocus();
    m_pImage->viewport()->update();
    return;
  }
  m_pStack->setCurrentWidget(m_pEditPage);
  CFilePreViewEdit* shown = tab == kTabText ? static_cast<CFilePreViewEdit*>(m_pText) : m_pHex;
  CFilePreViewEdit* other = tab == kTabText ? static_cast<CFilePreViewEdit*>(m_pHex) : m_pText;
  other->hide();
  shown->show();
  // Lay out now, so that the page is rendered for the pane's real height.
  m_pEditPage->layout()->activate();
  shown->setFocus();
  // Going to Image and back to the same pane leaves m_iPositionPane alone, so nothing is
  // converted. Between Text and Hex the line numbers differ: a text line that starts at byte 100
  // becomes hex row 6 (100 / 16).
  if (m_iPositionPane != tab) {
    // Carry the place over by the byte it starts at.
    const uint32_t offset = other->LineToOffset(static_cast<uint32_t>(m_pBar->value()));
    const int line = shown->OffsetToLine(offset);
    m_iPositionPane = tab;
    // Range before value, because the bar clamps a value to the range it has. Signals stay blocked
    // so that Refresh draws once, at the end, and not after each step.
    const QSignalBlocker block(m_pBar);
    m_pBar->setRange(0, std::max(0, shown->LineCount() - shown->LinesPerPage()));
    m_pBar->setValue(line);
  }
  Refresh();
}

void CFilePreViewDlg::Refresh() {
  CFilePreViewEdit* pane = ActiveEdit();
  if (pane == nullptr) return;
  pane->UpdateLinesPerPage();
  const int page = pane->LinesPerPage();
  // setRange may clamp the value and emit valueChanged, which would call Refresh from inside
  // itself. With 100 lines and 30 per page the maximum is 70, so the last page ends with the last
  // line.
  const QSignalBlocker block(m_pBar);
  m_pBar->setRange(0, std::max(0, pane->LineCount() - page));
  m_pBar->setPageStep(page);
  m_pBar->setEnabled(pane->LineCount() > page);
  pane->ShowPage(m_pBar->value());
}

void CFilePreViewDlg::ScrollAction(int action) {
  if (ActiveEdit() == nullptr) return;
  // At either end of the range the value stays put, so no signal follows and nothing is redrawn.
  m_pBar->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
}

void CFilePreViewDlg::SetFit(bool fit) {
  m_pBestFit->setEnabled(!fit);
  m_pActual->setEnabled(fit);
  m_pImage->SetFitMode(fit);
  m_pImage->setFocus();
}

}  // namespace ui
