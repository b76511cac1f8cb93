/*
 * Property descriptions are turned into display strings and shown in a read-only two-column list.
 * The row functions fetch the entries from the filetree code and resolve their texts through Text,
 * keeping their order. Each dialog's constructor lets the base class build the empty list first
 * and then calls Fill once, which adds the rows and sizes the columns and the window to them.
 */
#include "ui/dialogs/properties_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "filetree/property_rows.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {
namespace {

constexpr int kColumnWidth = 200;

// A nonzero id takes the text from the string table, so it follows the interface language; id 0
// means the entry carries its own UTF-8 text, such as a name or a number.
QString Text(const PropertyText& text) {
  return text.id != 0 ? LoadString(static_cast<unsigned>(text.id)) : QString::fromStdString(text.text);
}

std::vector<PropertyRow> ToRows(const CPropertyRows& described) {
  std::vector<PropertyRow> rows;
  rows.reserve(described.Rows().size());
  for (const PropertyEntry& row : described.Rows()) rows.push_back({Text(row.label), Text(row.value)});
  return rows;
}

}  // namespace

QString FormatRunLayout(IDataRunList* runs, int64_t startOffset) {
  // The leading :: names the global function that builds the text; the unqualified name would also
  // bring in this one.
  return QString::fromStdString(::FormatRunLayout(runs, startOffset));
}

std::vector<PropertyRow> FilePropertyRows(CFileNode* node) { return ToRows(DescribeFileNode(node)); }

std::vector<PropertyRow> PartitionPropertyRows(CSearchedPartitionInfo* candidate, const uint64_t* range) {
  return ToRows(DescribePartition(candidate, range));
}

// ---- the dialogs ----

CPropertyListDlg::CPropertyListDlg(QWidget* parent, unsigned captionId) : QDialog(parent) {
  setWindowTitle(LoadString(captionId));
  m_pList = new QTreeWidget(this);
  m_pList->setColumnCount(2);
  m_pList->setHeaderLabels({LoadString(kStrPropertyName), LoadString(kStrPropertyValue)});
  m_pList->setRootIsDecorated(false);
  m_pList->setItemsExpandable(false);
  // Equal row heights let Fill measure row 0 and multiply by the number of rows.
  m_pList->setUniformRowHeights(true);
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pList->setTextElideMode(Qt::ElideRight);
  m_pList->header()->setStretchLastSection(true);
  m_pList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pList->header()->resizeSection(0, kColumnWidth);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(LoadString(kStrOk), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pList);
  layout->addWidget(buttons);
  // This is the starting size, 440 by 360 pixels with the 200-pixel column. Fill only ever
  // enlarges it.
  resize(2 * kColumnWidth + 40, 360);
}

void CPropertyListDlg::Fill(const std::vector<PropertyRow>& rows) {
  int nameWidth = kColumnWidth;
  const QFontMetrics metrics(m_pList->font());
  for (const PropertyRow& row : rows) {
    // Giving the list as parent both appends the row and hands the item to the list, which deletes
    // it.
    auto* item = new QTreeWidgetItem(m_pList, {row.name, row.value});
    // The whole layout of a fragmented file is kept; its start shows, the rest on hover.
    item->setToolTip(1, row.value);
    // The 24 pixels leave room for the cell's margins. The column never gets narrower than
    // kColumnWidth.
    nameWidth = std::max(nameWidth, metrics.horizontalAdvance(row.name) + 24);
  }
  // A German label longer than the designed column keeps its whole text.
  m_pList->header()->resizeSection(0, nameWidth);
  // Tall enough for every row up to a screenful, so that the evidence of a candidate
  // is seen at once; a short list keeps the designed height.
  const int rowHeight = rows.empty() ? metrics.height() + 4 : m_pList->sizeHintForRow(0);
  // Header, rows, frame and a small reserve are added up. With an 18-pixel row, a 24-pixel header
  // and a 1-pixel frame, ten rows need 24 + 180 + 2 + 8 = 214 pixels, while forty would need 754
  // and are held at 600, where the list scrolls.
  const int listHeight = m_pList->header()->sizeHint().height() + rowHeight * static_cast<int>(rows.size()) +
                         2 * m_pList->frameWidth() + 8;
  m_pList->setMinimumHeight(std::min(listHeight, 600));
  // The minimum height set above feeds into sizeHint, so this must come after it. A name column of
  // 324 pixels widens the window to 564.
  resize(std::max(width(), nameWidth + kColumnWidth + 40), std::max(height(), sizeHint().height()));
}

CPropertiesDlg::CPropertiesDlg(CFileNode* node, QWidget* parent) : CPropertyListDlg(parent, kStrProperties) {
  // The rows are built once, so later changes to the node do not show in an open dialog.
  Fill(FilePropertyRows(node));
}

void CPropertiesDlg::ShowFor(CFileNode* node, QWidget* parent) {
  CPropertiesDlg dialog(node, parent);
  // exec blocks until the dialog is closed, so the dialog can live on the stack and the node only
  // has to last for this call.
  dialog.exec();
}

CScanPartitionPropertiesDlg::CScanPartitionPropertiesDlg(CSearchedPartitionInfo* candidate, const uint64_t* range,
                                                         QWidget* parent)
    : CPropertyListDlg(parent, kStrScanPartitionPropertiesTitle) {
  Fill(PartitionPropertyRows(candidate, range));
}

}  // namespace ui
