// The files of one folder as a Qt item model: a vector of node pointers in display
// order, every cell produced from the node's properties when a view asks for it.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>

#include <vector>

#include "ui/views/file_list_order.h"

class CFileNode;

namespace ui {

class CFileListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kName = 0, kSize, kType, kModified, kCreated, kAccessed, kColumnCount };
  // Room kept for the rows from the start and after every reset.
  static constexpr size_t kReservedRows = 3000;

  explicit CFileListModel(QObject* parent = nullptr);

  // The files (not the subfolders) of `folder`, in the order of its children.
  void ShowFiles(CFileNode* folder);
  // No rows.
  void Clear();
  const std::vector<CFileNode*>& Rows() const { return m_Rows; }
  CFileNode* NodeAt(int row) const;
  // The row of a node; -1 when it is not shown.
  int RowOf(CFileNode* node) const;

  // Orders the rows by a column, stably: rows whose properties lack the column's value
  // come last in either direction, in the order they had. Selection follows the nodes.
  void Sort(int column, bool descending);
  // The cell text of a column, empty when the node lacks that value.
  static QString CellText(CFileNode* node, int column);
  // The valid-mask bit a column shows.
  static int MaskOf(int column);

  // The desktop's icon for the file's type, without the deleted mark.
  QIcon TypeIcon(CFileNode* node) const;

  // The check boxes read the nodes again.
  void RefreshChecks();
  void RefreshRow(int row);
  // While another thread changes check states, the boxes are not read.
  void SetChecksFrozen(bool frozen) { m_bChecksFrozen = frozen; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QIcon IconOf(CFileNode* node) const;

  std::vector<CFileNode*> m_Rows;
  // The folder's sort keys, read once and kept while it is shown.
  CFileListOrder m_Order;
  bool m_bChecksFrozen = false;
  // Type icons by lower-case extension, plain and with the deleted mark.
  mutable QHash<QString, QIcon> m_Icons;
  mutable QHash<QString, QIcon> m_MarkedIcons;
};

}  // namespace ui
