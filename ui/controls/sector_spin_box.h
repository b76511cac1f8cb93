// A spin box for sector numbers. QSpinBox holds an int, which ends at 2^31 sectors (1 TiB);
// this one holds any 64-bit sector number and accepts nothing but decimal digits, so a
// sector typed in can never be negative.
#pragma once

#include <QAbstractSpinBox>

#include <cstdint>

namespace ui {

class CSectorSpinBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit CSectorSpinBox(QWidget* parent = nullptr);

  uint64_t Value() const { return m_u64Value; }
  uint64_t Maximum() const { return m_u64Maximum; }
  // The range is 0 to `maximum`; the value is brought into it.
  void SetMaximum(uint64_t maximum);
  // Shows `value` (at most the maximum) without telling anyone.
  void SetValue(uint64_t value);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  QSize sizeHint() const override;

 signals:
  // The user changed the value, by typing or stepping.
  void ValueEdited(qulonglong value);

 protected:
  StepEnabled stepEnabled() const override;

 private:
  void OnTextEdited(const QString& text);

  uint64_t m_u64Value = 0;
  uint64_t m_u64Maximum = 0;
};

// The decimal value of `text` when it is a number of at most `maximum`.
bool ParseSectorNumber(const QString& text, uint64_t maximum, uint64_t* value);

}  // namespace ui
