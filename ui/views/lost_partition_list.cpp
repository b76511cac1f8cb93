/*
 * Shows found partitions as rows with check boxes and mirrors the ticked ones in a layout pane.
 * AddItem turns an item into six cells and keeps a copy in m_items at the same position, so a row
 * number serves as index for both. The ticks themselves live in the list's cells. Later toggles
 * arrive in OnCheckBoxChange, which passes a partition's box on to the layout and an option's box
 * to the signal. The container builds both panes and connects them.
 */
#include "ui/views/lost_partition_list.h"

#include <QVBoxLayout>

#include <algorithm>

#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/device_icons.h"
#include "ui/views/splitter.h"

namespace ui {
namespace {

const QColor kSelectedText(0, 160, 0);
const QColor kSecondText(160, 109, 0);

// The columns' captions besides "Partition" and "Size".
constexpr unsigned kStrColumnSuggestion = 332;
constexpr unsigned kStrColumnOption = 333;
constexpr unsigned kStrColumnFilesMatch = 334;
constexpr unsigned kStrColumnFolderMatch = 335;

// Header captions (string ids), alignments and widths of the six columns.
struct ColumnSpec {
  unsigned caption;
  int format;
  int width;
};
// The least widths; every column widens to what its texts need.
constexpr ColumnSpec kColumns[] = {
    {kStrPartition, kColumnLeft, 160},         {kStrSize, kColumnRight, 80},
    {kStrColumnSuggestion, kColumnCentre, 80}, {kStrColumnOption, kColumnLeft, 150},
    {kStrColumnFilesMatch, kColumnCentre, 80}, {kStrColumnFolderMatch, kColumnCentre, 80},
};

// The layout pane's height: the title and one lane at first, within these limits after a drag.
constexpr int kLayoutMinimum = 100;
constexpr int kLayoutMaximum = 340;

ExtendListCell TextCell(const QString& text) {
  ExtendListCell cell;
  cell.entryCount = 1;
  cell.entries[0].text = text;
  return cell;
}

// Add and remove both build the box from the stored item, so a removal describes the same values
// that were added.
PartitionBoxInfo BoxOf(const LostPartitionItem& item) {
  return {item.name, item.fileSystemType, item.startSector, item.endSector, item.rank, item.typeName};
}

}  // namespace

// The high test comes first and is strict. With a threshold of 0.5, 0.995 is high, 0.99 medium and
// 0.4 low; with a threshold of 0, no rank from 0 to 1 is low.
QString SuggestionText(double rank, double mediumThreshold) {
  constexpr unsigned kTxtHigh = kDrawnText + 1, kTxtMedium = kDrawnText + 2, kTxtLow = kDrawnText + 3;
  if (rank > 0.99) return LoadString(kTxtHigh);
  if (rank >= mediumThreshold) return LoadString(kTxtMedium);
  return LoadString(kTxtLow);
}

CMultipleChoosePartitionListCtrl::CMultipleChoosePartitionListCtrl(QWidget* parent)
    : QWidget(parent), m_pList(new CExtendListCtrl(this)), m_icon(LoadDeviceBitmap(212)) {
  m_pList->setObjectName(QStringLiteral("lostPartitionList"));
  // The table's order must match the Column enum, because IsRowChecked and OnCheckBoxChange
  // identify cells by those numbers.
  for (const ColumnSpec& column : kColumns) m_pList->InsertColumn(column.format, LoadString(column.caption), column.width);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pList);
}

CMultipleChoosePartitionListCtrl::~CMultipleChoosePartitionListCtrl() = default;

void CMultipleChoosePartitionListCtrl::AddItem(const LostPartitionItem& item) {
  // Counted before the new row exists, and boxes the user ticked count too. With a limit of 4 and
  // four rows ticked, a fifth marked row gets its colour but starts unticked.
  const bool tick = item.kind == LostPartitionItem::kSelected && GetCheckedCount() < m_checkLimit;
  m_items.push_back(item);
  const int row = m_pList->AddRow();

  ExtendListCell partition;
  partition.entryCount = 1;
  partition.entries[0] = {true, tick, m_icon, item.name, this};
  partition.textColor = item.kind == LostPartitionItem::kSelected ? kSelectedText
                        : item.kind == LostPartitionItem::kSecond ? kSecondText
                                                                    : QColor(Qt::black);
  // SetCellText is given no column number, so these calls must stay in the order of the columns.
  m_pList->SetCellText(row, partition);

  // The end sector is inclusive: 2048 to 4095 makes 2048 sectors. An end before the start gives 0
  // instead of wrapping round in unsigned arithmetic.
  const uint64_t sectors = item.endSector >= item.startSector ? item.endSector - item.startSector + 1 : 0;
  m_pList->SetCellText(row, TextCell(QString::fromStdString(FormatSectorsAsSize(sectors))));
  m_pList->SetCellText(row, TextCell(SuggestionText(item.rank, m_mediumThreshold)));

  ExtendListCell options;
  // Keeps the loop inside the item's option array: a count of 6 becomes 4, and -1 becomes 0.
  options.entryCount = std::clamp(item.optionCount, 0, LostPartitionItem::kMaxOptions);
  for (int i = 0; i < options.entryCount; ++i)
    options.entries[i] = {true, item.options[i].value != 0, {}, item.options[i].text, this};
  m_pList->SetCellText(row, options);

  m_pList->SetCellText(row, TextCell(QString::number(item.filesMatched)));
  m_pList->SetCellText(row, TextCell(QString::number(item.foldersMatched)));
  // The starting tick was written straight into the cell, so the layout is told here.
  if (tick) ShowPartitionInLayout(row, true);
}

void CMultipleChoosePartitionListCtrl::RemoveAllItems() {
  m_pList->DeleteAllRows();
  m_items.clear();
  update();
}

CSearchedPartitionInfo* CMultipleChoosePartitionListCtrl::GetItemPartition(int index) const {
  const LostPartitionItem* item = GetItem(index);
  return item != nullptr ? item->partition : nullptr;
}

// The pointer leads into m_items and holds only until the next AddItem or RemoveAllItems, since
// the vector may move its elements.
const LostPartitionItem* CMultipleChoosePartitionListCtrl::GetItem(int index) const {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  return &m_items[index];
}

// Asks the cell, not the item: the item's kind only decides how the box starts.
bool CMultipleChoosePartitionListCtrl::IsRowChecked(int index) const {
  const ExtendListCell* cell = m_pList->GetCell(index, kColumnPartition);
  return cell != nullptr && cell->entryCount > 0 && cell->entries[0].hasCheckBox && cell->entries[0].checked;
}

int CMultipleChoosePartitionListCtrl::GetCheckedCount() const {
  int count = 0;
  for (int row = 0; row < m_pList->GetRowCount(); ++row) count += IsRowChecked(row) ? 1 : 0;
  return count;
}

void CMultipleChoosePartitionListCtrl::OnCheckBoxChange(int newState, unsigned row, int cell, int entry) {
  if (row >= m_items.size()) return;
  if (cell == kColumnPartition) {
    ShowPartitionInLayout(static_cast<int>(row), newState == 1);
    return;
  }
  // The stored item keeps its initial option values; the new state goes out only with the signal.
  emit OptionCheckBoxChanged({static_cast<int>(row), cell, entry, newState});
}

void CMultipleChoosePartitionListCtrl::ShowPartitionInLayout(int row, bool show) {
  // Without a view nothing is drawn or remembered for later, so SetLayoutView has to come before
  // AddItem for starting ticks to appear.
  if (m_pLayoutView == nullptr) return;
  const LostPartitionItem* item = GetItem(row);
  if (item == nullptr) return;
  if (show)
    m_pLayoutView->AddPartition(BoxOf(*item));
  else
    m_pLayoutView->RemovePartition(BoxOf(*item));
}

// ---------------------------------------------------------------------------------------------

CLostPartitionCtrlContainer::CLostPartitionCtrlContainer(QWidget* parent) : QWidget(parent) {
  m_pSplitter = new CExSplitterWnd(this);
  m_pList = new CMultipleChoosePartitionListCtrl(m_pSplitter);
  m_pFrame = new CPartitionLayoutFrame(m_pSplitter);
  m_pSplitter->addWidget(m_pList);
  m_pSplitter->addWidget(m_pFrame);
  m_pList->SetLayoutView(m_pFrame->View());
  const int oneLane = std::max(kLayoutMinimum, m_pFrame->OneLaneHeight());
  // The upper limit is raised along with the lane: a lane height of 80 passes 100, 100 and 340,
  // while 360 passes 360 three times, so the limits cannot cross.
  m_pSplitter->SetLayoutRules(CExSplitterWnd::kRows, 1, oneLane, oneLane, std::max(kLayoutMaximum, oneLane));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pSplitter);
}

}  // namespace ui
