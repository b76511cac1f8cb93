/*
 * Draws a push button either from four given pictures or, when made from text, afresh through
 * PaintButtonFace at each paint. The loading methods build on each other: the fitted one calls the
 * text one, which calls LoadBitmaps, and each sets again what the inner call reset. Mouse and
 * focus events only change the hover flag and ask for a repaint; paintEvent then picks the face
 * from the button's state. HandleSearchDialogKey gives dialogs the same Enter handling for
 * whichever of these buttons has the focus.
 */
#include "ui/controls/button_plus.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/base/help_request.h"
#include "ui/base/skin.h"

namespace ui {

CButtonPlus::CButtonPlus(int controlId, QWidget* parent) : QAbstractButton(parent), m_iControlId(controlId) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

void CButtonPlus::LoadBitmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                              const QPixmap& disabled) {
  m_bmpNormal = normal, m_bmpHover = hover, m_bmpPressed = pressed, m_bmpDisabled = disabled;
  // Plain pictures end both the text painting and the fit, so callers that want either must set it
  // after this call.
  m_bTextFaces = false;
  m_fitMinimum = QSize();
  if (!m_bmpNormal.isNull()) resize(m_bmpNormal.size());
  update();
}

void CButtonPlus::LoadFittedTextBitmaps(const QString& text, QSize minimum, int padding) {
  setText(text);
  m_fitMinimum = minimum;
  m_iFitPadding = padding;
  // sizeHint() reads the text and the fit, so both are set above before it is asked.
  LoadTextBitmaps(text, sizeHint());
  // Loading pictures forgets the fit; this button keeps it.
  m_fitMinimum = minimum;
  m_iFitPadding = padding;
}

void CButtonPlus::LoadTextBitmaps(const QString& text, QSize size) {
  LoadBitmaps(DrawButtonBitmap(text, size, ButtonLook::kNormal), DrawButtonBitmap(text, size, ButtonLook::kHover),
              DrawButtonBitmap(text, size, ButtonLook::kPressed), DrawButtonBitmap(text, size, ButtonLook::kDisabled));
  // Only after LoadBitmaps, which clears the flag.
  m_bTextFaces = true;
  setText(text);
  // The access key, whether or not the platform turns mnemonics on by itself.
  for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i + 1 < text.size(); i = text.indexOf(QLatin1Char('&'), i + 2)) {
    if (text[i + 1] != QLatin1Char('&')) {
      setShortcut(QKeySequence(QStringLiteral("Alt+") + text[i + 1].toUpper()));
      break;
    }
  }
  setAccessibleName(QString(text).remove(QLatin1Char('&')).trimmed());
}

void CButtonPlus::SetDefault(bool isDefault) {
  m_bDefault = isDefault;
  update();
}

void CButtonPlus::SetPromptNotify(IButtonPromptChange* sink, const QString& prompt) {
  m_pPromptSink = sink;
  m_strPrompt = prompt;
}

const QPixmap& CButtonPlus::CurrentBitmap() const {
  // Pressed is asked before disabled, and disabled before hover. A state without a picture falls
  // through to the next test, and the normal picture is returned even when it is null.
  if (isDown() && !m_bmpPressed.isNull()) return m_bmpPressed;
  if (!isEnabled() && !m_bmpDisabled.isNull()) return m_bmpDisabled;
  if (m_bHovering && !m_bmpHover.isNull()) return m_bmpHover;
  return m_bmpNormal;
}

QSize CButtonPlus::sizeHint() const {
  if (m_fitMinimum.isValid()) {
    // The face is painted in bold (PaintButtonFace): measured in the regular font, a longer
    // text would not fit its button.
    QFont bold = font();
    bold.setBold(true);
    const int textWidth = QFontMetrics(bold).horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    // Only the width grows. With a minimum of 80x24 and a padding of 20, a text 75 wide gives
    // 95x24, and one 50 wide stays at 80x24.
    return {std::max(m_fitMinimum.width(), textWidth + m_iFitPadding), m_fitMinimum.height()};
  }
  return m_bmpNormal.isNull() ? QSize(0, 0) : m_bmpNormal.size();
}

void CButtonPlus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_bTextFaces) {
    ButtonLook look = ButtonLook::kNormal;
    if (isDown())
      look = ButtonLook::kPressed;
    else if (!isEnabled())
      look = ButtonLook::kDisabled;
    else if (m_bHovering)
      look = ButtonLook::kHover;
    // The rounded face leaves the corners of the rectangle uncovered; white fills them.
    painter.fillRect(rect(), Qt::white);
    PaintButtonFace(painter, rect(), text(), look);
  } else {
    const QPixmap& bitmap = CurrentBitmap();
    if (!bitmap.isNull()) painter.drawPixmap(0, 0, bitmap);
  }
  if (m_bDefault && isEnabled()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(20, 40, 80), 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
  }
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(20, 40, 80), 1, Qt::DotLine));
    // drawRect covers one pixel more than the rectangle's width and height, so 4 is taken off at
    // the right and bottom to leave the same margin of 3 on all sides.
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void CButtonPlus::keyPressEvent(QKeyEvent* event) {
  // Enter on the keypad carries KeypadModifier, which is masked out; with any other modifier the
  // key goes to the base class, as Space does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void CButtonPlus::enterEvent(QEnterEvent* event) {
  if (m_pPromptSink != nullptr) m_pPromptSink->ShowPrompt(m_iControlId, m_strPrompt);
  m_bHovering = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CButtonPlus::leaveEvent(QEvent* event) {
  if (m_pPromptSink != nullptr) m_pPromptSink->HidePrompt(m_iControlId);
  m_bHovering = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CButtonPlus::focusOutEvent(QFocusEvent* event) {
  // The hover look ends with the focus even if the mouse is still over the button, and returns at
  // the next enterEvent. The prompt listener is not told.
  m_bHovering = false;
  update();
  QAbstractButton::focusOutEvent(event);
}

void CButtonPlus::mouseReleaseEvent(QMouseEvent* event) {
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

bool HandleSearchDialogKey(QWidget* dialog, QKeyEvent* event, const std::function<void()>& otherwise,
                           int helpTopic) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A disabled button that has the focus still uses up the key: neither a click nor
      // `otherwise` follows.
      if (auto* button = dynamic_cast<CButtonPlus*>(dialog->focusWidget()); button != nullptr) {
        if (button->isEnabled()) button->click();
      } else {
        otherwise();
      }
      return true;
    case Qt::Key_F1:
      RequestHelpTopic(helpTopic);
      return true;
    default:
      return false;
  }
}

}  // namespace ui
