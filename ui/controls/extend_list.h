// A list drawn by the program: a header over rows of one fixed height whose cells each hold up
// to four entries, every entry an optional check box, an optional icon and a text. Clicks on a
// box toggle it and tell the entry's ICheckBoxNotify; the owner builds all rows (the control
// never adds one by itself) and reads the boxes back through GetCell.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QString>
#include <QTreeView>

#include <array>
#include <functional>
#include <vector>

class QFontMetrics;

namespace ui {

class CExtendHeaderCtrl;
class CExtendListModel;

// Told about every box the user toggles.
class ICheckBoxNotify {
 public:
  virtual ~ICheckBoxNotify() = default;
  virtual void OnCheckBoxChange(int newState, unsigned row, int cell, int entry) = 0;
};

inline constexpr int kMaxCellEntries = 4;

struct ExtendListEntry {
  bool hasCheckBox = false;
  bool checked = false;
  QIcon icon;  // none when null
  QString text;
  ICheckBoxNotify* notify = nullptr;  // the caller's; may be null
};

// What a cell shows: `entryCount` entries (0 to 4) in the colour `textColor`.
struct ExtendListCell {
  int entryCount = 0;
  std::array<ExtendListEntry, kMaxCellEntries> entries;
  QColor textColor = Qt::black;
};

enum ExtendColumnFormat { kColumnLeft = 0, kColumnRight = 1, kColumnCentre = 2 };

// Where the parts of each entry of a cell go; an empty rectangle for a part not drawn. Entries
// after the one where the cell ran out of room show nothing, so their boxes cannot be clicked.
struct EntryPlace {
  QRect checkBox;  // clipped to the cell
  QRect icon;
  QRect text;
};
std::array<EntryPlace, kMaxCellEntries> PlaceCellEntries(const ExtendListCell& cell, const QRect& cellRect,
                                                         const QFontMetrics& metrics);

// The width a cell needs to show all its entries whole.
int CellContentWidth(const ExtendListCell& cell, const QFontMetrics& metrics);

// The check box under a point of the list's viewport; -1s when there is none.
struct ExtendListHit {
  int row = -1;
  int cell = -1;
  int entry = -1;
};

class CExtendListCtrl : public QTreeView {
  Q_OBJECT
 public:
  explicit CExtendListCtrl(QWidget* parent = nullptr);
  ~CExtendListCtrl() override;

  // Appends a column of `format` (ExtendColumnFormat) with the caption `text`, `width` pixels
  // wide or as wide as the caption needs.
  void InsertColumn(int format, const QString& text, int width);
  // Appends an empty row and returns its index.
  int AddRow();
  // Fills the next empty cell of `row`, left to right; false when the row does not exist or
  // all its cells are filled. At most kMaxCellEntries entries are kept.
  bool SetCellText(int row, const ExtendListCell& cell);
  void DeleteAllRows();
  // The selected row, -1 when none.
  int GetSelectedIndex() const;
  // Selects `row`, scrolls it into view and takes the keyboard focus.
  void SelectRow(int row);

  int GetRowCount() const;
  // The filled cell, or null.
  const ExtendListCell* GetCell(int row, int cell) const;
  // The check box at a point of the viewport.
  ExtendListHit HitTest(QPoint viewportPos) const;
  int RowHeight() const;
  CExtendHeaderCtrl* Header() const { return m_pHeader; }
  // Whether a text of the cell is cut at the columns' present widths.
  bool IsCellCut(int row, int cell) const;
  // All texts of the cell, as its tooltip shows them.
  QString CellText(int row, int cell) const;

 signals:
  // A right click on a row toggled its box there, if any: the owner recounts its check states.
  void CheckStatesChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void updateGeometries() override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // Columns as wide as their widest cell (at least the width they were inserted with); the
  // last one takes the room left.
  void FitColumnsToContents();

  // Toggles the box under `pos` and selects the row under it; the row, or -1.
  int ClickAt(QPoint pos);

  CExtendHeaderCtrl* m_pHeader;
  CExtendListModel* m_pModel;
  int m_wheelRest = 0;  // wheel turn short of a whole step
  std::vector<int> m_contentWidths;  // per column, the widest cell so far
};

// Makes a tree view a flat list of whole rows that the owner selects itself: no branches, no
// editing, pixel scrolling, a white ground. The row heights are the caller's choice.
void SetUpFlatList(QTreeView* view);

// Answers the tooltip request `event` of `viewport` with `textAt` of its point; an empty text
// shows none. Texts are given only where something is cut or too small to read.
void AnswerToolTip(QEvent* event, QWidget* viewport, const std::function<QString(QPoint)>& textAt);

}  // namespace ui
