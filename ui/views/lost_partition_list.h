// The partitions a full scan found, for the user to choose among: a list with a box per row, a
// suggestion from the row's rank, the row's option boxes and its match counts, above a layout
// that draws every ticked row in proportion to the source.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

#include "ui/controls/extend_list.h"
#include "ui/views/partition_layout.h"

class CSearchedPartitionInfo;

namespace ui {

class CExSplitterWnd;

struct LostPartitionOption {
  int value = 0;  // the box starts ticked when non-zero
  QString text;
};

// One row, as the page builds it from a found partition.
struct LostPartitionItem {
  static constexpr int kMaxOptions = 4;
  enum Kind { kOther = 0, kSelected = 1, kSecond = 2 };

  QString name;
  uint32_t fileSystemType = 7;
  // What the file system is called where its code says too little (an Ext volume by its
  // features: "EXT4"); empty: the code's name.
  QString typeName;
  uint64_t startSector = 0;
  uint64_t endSector = 0;  // inclusive
  double rank = 0.0;       // 0 to 1
  int optionCount = 0;     // 0 to kMaxOptions
  std::array<LostPartitionOption, kMaxOptions> options;
  uint64_t filesMatched = 0;
  uint64_t foldersMatched = 0;
  int kind = kOther;  // the search's mark of the row
  CSearchedPartitionInfo* partition = nullptr;  // the page's; the list only hands it back
};

// An option box the user toggled.
struct CheckBoxNotifyInfo {
  int row = 0;
  int column = 0;
  int entry = 0;  // the box's place within its cell
  int state = 0;  // 1 ticked, 0 cleared
};

// The suggestion shown for a rank: "High" above 0.99, "Medium" from `mediumThreshold` up,
// else "Low".
QString SuggestionText(double rank, double mediumThreshold);

class CMultipleChoosePartitionListCtrl : public QWidget, public ICheckBoxNotify {
  Q_OBJECT

 public:
  enum Column { kColumnPartition = 0, kColumnSize, kColumnSuggestion, kColumnOption, kColumnFiles, kColumnFolders };

  explicit CMultipleChoosePartitionListCtrl(QWidget* parent = nullptr);
  ~CMultipleChoosePartitionListCtrl() override;

  // Appends a row. Its own box starts ticked, and the row shows in the layout, when the
  // search marked it (kind 1) and fewer rows than the check limit are ticked.
  void AddItem(const LostPartitionItem& item);
  // Empties the list; the layout is the page's to clear.
  void RemoveAllItems();
  // The row's partition; null for a row that does not exist.
  CSearchedPartitionInfo* GetItemPartition(int index) const;
  // The rows whose own box is ticked.
  int GetCheckedCount() const;
  bool IsRowChecked(int index) const;
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  const LostPartitionItem* GetItem(int index) const;

  void SetCheckLimit(int limit) { m_checkLimit = limit; }
  int CheckLimit() const { return m_checkLimit; }
  void SetMediumThreshold(double threshold) { m_mediumThreshold = threshold; }
  double MediumThreshold() const { return m_mediumThreshold; }
  // Where ticked rows are drawn; none until set.
  void SetLayoutView(CPartitionLayoutView* view) { m_pLayoutView = view; }

  CExtendListCtrl* List() const { return m_pList; }

  void OnCheckBoxChange(int newState, unsigned row, int cell, int entry) override;

 signals:
  // An option box changed; the page sets or clears the partition's option.
  void OptionCheckBoxChanged(const ui::CheckBoxNotifyInfo& info);

 private:
  void ShowPartitionInLayout(int row, bool show);

  std::vector<LostPartitionItem> m_items;
  CExtendListCtrl* m_pList;
  QIcon m_icon;
  double m_mediumThreshold = 0.0;
  int m_checkLimit = 4;
  CPartitionLayoutView* m_pLayoutView = nullptr;
};

// The list above the layout, split by a bar; the layout keeps its height (one lane at first,
// up to 340 pixels after a drag) when the window is resized.
class CLostPartitionCtrlContainer : public QWidget {
  Q_OBJECT

 public:
  explicit CLostPartitionCtrlContainer(QWidget* parent = nullptr);

  CExSplitterWnd* Splitter() const { return m_pSplitter; }
  CMultipleChoosePartitionListCtrl* List() const { return m_pList; }
  CPartitionLayoutFrame* LayoutFrame() const { return m_pFrame; }
  CPartitionLayoutView* LayoutView() const { return m_pFrame->View(); }

 private:
  CExSplitterWnd* m_pSplitter;
  CMultipleChoosePartitionListCtrl* m_pList;
  CPartitionLayoutFrame* m_pFrame;
};

}  // namespace ui
