/*
 * Keeps a 64-bit number and the text of the line edit in step. Typing goes through validate and
 * OnTextEdited, stepping through stepBy, and both announce the result with ValueEdited. SetValue
 * stays silent, because setting text from code does not raise textEdited. While the field is empty
 * the last number is kept, and fixup writes it back.
 */
#include "ui/controls/sector_spin_box.h"

#include <QLineEdit>

namespace ui {

bool ParseSectorNumber(const QString& text, uint64_t maximum, uint64_t* value) {
  if (text.isEmpty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const unsigned digit = static_cast<unsigned>(c.unicode() - '0');
    // Tested before multiplying, since the product could wrap. After 1844674407370955161 a digit 5
    // still fits, giving the largest 64-bit number, and a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v > maximum) return false;
  *value = v;
  return true;
}

CSectorSpinBox::CSectorSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
  setKeyboardTracking(true);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  lineEdit()->setText(QStringLiteral("0"));
  connect(lineEdit(), &QLineEdit::textEdited, this, &CSectorSpinBox::OnTextEdited);
}

void CSectorSpinBox::SetMaximum(uint64_t maximum) {
  m_u64Maximum = maximum;
  if (m_u64Value > maximum) SetValue(maximum);
}

void CSectorSpinBox::SetValue(uint64_t value) {
  m_u64Value = value > m_u64Maximum ? m_u64Maximum : value;
  const QString text = QString::number(m_u64Value);
  // Setting the text moves the cursor to the end, so equal text is left alone.
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void CSectorSpinBox::stepBy(int steps) {
  uint64_t value = m_u64Value;
  if (steps < 0) {
    // Widened before the sign is turned, because the lowest int has no positive counterpart.
    const uint64_t down = static_cast<uint64_t>(-static_cast<int64_t>(steps));
    value = down > value ? 0 : value - down;
  } else {
    const uint64_t up = static_cast<uint64_t>(steps);
    // Compares with the room left, so the sum cannot wrap: 8 stepped by 5 with a maximum of 10
    // gives 10.
    value = up > m_u64Maximum - value ? m_u64Maximum : value + up;
  }
  if (value == m_u64Value && lineEdit()->text() == QString::number(value)) return;
  SetValue(value);
  emit ValueEdited(m_u64Value);
}

QValidator::State CSectorSpinBox::validate(QString& input, int&) const {
  // Lets the user clear the field before typing a new number.
  if (input.isEmpty()) return QValidator::Intermediate;
  uint64_t value = 0;
  return ParseSectorNumber(input, m_u64Maximum, &value) ? QValidator::Acceptable : QValidator::Invalid;
}

void CSectorSpinBox::fixup(QString& input) const { input = QString::number(m_u64Value); }

QSize CSectorSpinBox::sizeHint() const {
  QSize hint = QAbstractSpinBox::sizeHint();
  // Room for the largest number the range holds.
  const int digits = fontMetrics().horizontalAdvance(QString(QString::number(m_u64Maximum).size() + 1, QLatin1Char('8')));
  hint.setWidth(qMax(hint.width(), digits + 30));
  return hint;
}

QAbstractSpinBox::StepEnabled CSectorSpinBox::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (m_u64Value > 0) enabled |= StepDownEnabled;
  if (m_u64Value < m_u64Maximum) enabled |= StepUpEnabled;
  return enabled;
}

void CSectorSpinBox::OnTextEdited(const QString& text) {
  uint64_t value = 0;
  if (!ParseSectorNumber(text, m_u64Maximum, &value)) return;
  m_u64Value = value;
  emit ValueEdited(value);
}

}  // namespace ui
