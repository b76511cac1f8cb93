// Two views side by side or one above the other, split by a bar: one pane keeps its size
// when the window is resized, and a drag of the bar leaves it between a smallest and a
// largest size. Bars are drawn flat in one colour.
#pragma once

#include <QColor>
#include <QSplitter>
#include <QSplitterHandle>

namespace ui {

class CExSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  enum Mode { kPlain = 0, kRows = 1, kColumns = 2 };

  explicit CExSplitterWnd(QWidget* parent = nullptr);

  // Rows stack the panes, columns put them side by side; `fixedPane` (0 or 1) keeps
  // `fixedSize` pixels on resizing and stays within [minimum, maximum] after a drag.
  void SetLayoutRules(Mode mode, int fixedPane, int fixedSize, int minimum, int maximum);
  void SetColour(QColor colour);
  QColor Colour() const { return m_Colour; }
  Mode LayoutMode() const { return m_Mode; }
  int FixedPane() const { return m_iFixedPane; }
  // The size the fixed pane keeps now: the rule's size until a drag moved it.
  int FixedSize() const { return m_iFixedSize; }
  // The pixels the bar takes; 0 until measured.
  int BarSpace() const { return m_iBarSpace; }
  // The fixed pane's size now.
  int FixedPaneSize() const;

  // After the user let go of the bar: the fixed pane is brought back within its limits.
  void OnDragEnded();

 protected:
  QSplitterHandle* createHandle() override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int Extent() const;
  void Measure();
  // Lays the panes out with the fixed pane at `fixed` pixels.
  void Apply(int fixed);

  Mode m_Mode = kPlain;
  int m_iFixedPane = 0;
  int m_iFixedSize = 0;
  int m_iMinimum = 0;
  int m_iMaximum = 0;
  int m_iBarSpace = 0;
  QColor m_Colour{239, 239, 247};
};

}  // namespace ui
