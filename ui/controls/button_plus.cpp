#include "ui/controls/button_plus.h"

#include <QPainter>

#include "ui/base/skin.h"

namespace ui {

CButtonPlus::CButtonPlus(int controlId, QWidget* parent) : QAbstractButton(parent), m_iControlId(controlId) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

void CButtonPlus::LoadBitmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                              const QPixmap& disabled) {
  m_bmpNormal = normal, m_bmpHover = hover, m_bmpPressed = pressed, m_bmpDisabled = disabled;
  if (!m_bmpNormal.isNull()) resize(m_bmpNormal.size());
  update();
}

void CButtonPlus::LoadTextBitmaps(const QString& text, QSize size) {
  LoadBitmaps(DrawButtonBitmap(text, size, ButtonLook::kNormal), DrawButtonBitmap(text, size, ButtonLook::kHover),
              DrawButtonBitmap(text, size, ButtonLook::kPressed), DrawButtonBitmap(text, size, ButtonLook::kDisabled));
  setText(text);
}

void CButtonPlus::SetPromptNotify(IButtonPromptChange* sink, const QString& prompt) {
  m_pPromptSink = sink;
  m_strPrompt = prompt;
}

const QPixmap& CButtonPlus::CurrentBitmap() const {
  if (isDown() && !m_bmpPressed.isNull()) return m_bmpPressed;
  if (!isEnabled() && !m_bmpDisabled.isNull()) return m_bmpDisabled;
  if (m_bHovering && !m_bmpHover.isNull()) return m_bmpHover;
  return m_bmpNormal;
}

QSize CButtonPlus::sizeHint() const { return m_bmpNormal.isNull() ? QSize(0, 0) : m_bmpNormal.size(); }

void CButtonPlus::paintEvent(QPaintEvent*) {
  const QPixmap& bitmap = CurrentBitmap();
  if (bitmap.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, bitmap);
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
  m_bHovering = false;
  update();
  QAbstractButton::focusOutEvent(event);
}

void CButtonPlus::mouseReleaseEvent(QMouseEvent* event) {
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

}  // namespace ui
