// The properties dialogs: technical details as Name/Value rows for users who judge a
// recovery candidate. One shows a node of a rebuilt tree (where its entry lies, its state
// and its data runs), the other a candidate partition (the evidence a scan collected, or
// only the start and size of a listed partition). Neither changes anything.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class CFileNode;
class CSearchedPartitionInfo;
class IDataRunList;
class QTreeWidget;

namespace ui {

struct PropertyRow {
  QString name;
  QString value;
  bool operator==(const PropertyRow&) const = default;
};

// The rows of a node in the order shown; empty for a null node or one without properties.
std::vector<PropertyRow> FilePropertyRows(CFileNode* node);
// The rows of a candidate, or without one of the range {start sector, sector count};
// empty with neither.
std::vector<PropertyRow> PartitionPropertyRows(CSearchedPartitionInfo* candidate, const uint64_t* range);
// "start: length" per run, joined by " - " and ended by "."; every start shown moved by
// `startOffset` (FAT shows cluster numbers, its runs count from cluster 2).
QString FormatRunLayout(IDataRunList* runs, int64_t startOffset);

// A two-column list of rows in a modal dialog.
class CPropertyListDlg : public QDialog {
  Q_OBJECT

 public:
  QTreeWidget* List() const { return m_pList; }

 protected:
  CPropertyListDlg(QWidget* parent, unsigned captionId);
  void Fill(const std::vector<PropertyRow>& rows);

 private:
  QTreeWidget* m_pList;
};

// The properties of one node of a rebuilt tree. The node is not owned and must outlive
// the dialog; null shows an empty list.
class CPropertiesDlg : public CPropertyListDlg {
  Q_OBJECT

 public:
  explicit CPropertiesDlg(CFileNode* node, QWidget* parent = nullptr);
  // What the file-selection page's "Properties" commands call: runs the dialog modally
  // for the node.
  static void ShowFor(CFileNode* node, QWidget* parent);
};

// The properties of a candidate partition: give either the candidate or the range
// {start sector, sector count}; neither is owned.
class CScanPartitionPropertiesDlg : public CPropertyListDlg {
  Q_OBJECT

 public:
  CScanPartitionPropertiesDlg(CSearchedPartitionInfo* candidate, const uint64_t* range, QWidget* parent = nullptr);
};

}  // namespace ui
