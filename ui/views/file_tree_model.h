// The folders of a rebuilt file tree as a Qt item model. It reads the engine's nodes in
// place and copies nothing: a folder's subfolders are listed (and sorted) the first
// time a view asks for them, and an index carries its CFileNode*.
#pragma once

#include <QAbstractItemModel>

#include <unordered_map>
#include <vector>

#include "platform/wintypes.h"

class CFileNode;
class CFileSystemNode;

namespace ui {

class CFileTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit CFileTreeModel(QObject* parent = nullptr);

  // Shows the folders below `root` (null: nothing); the root itself has no row.
  void SetRoot(CFileSystemNode* root);
  CFileSystemNode* Root() const { return m_pRoot; }

  // The folder node of an index; null for the invisible root.
  CFileNode* NodeOf(const QModelIndex& index) const;
  // The index of a folder node that the tree shows; invalid for a file, a node of
  // another tree or the root itself. Lists every folder on the way.
  QModelIndex IndexOf(CFileNode* node) const;
  // State bit of the carved files' folders: below the first level their subfolders keep the
  // order they were found in.
  static constexpr WORD kStateCarvedFolder = 0x10;

  // The picture number (FolderImage) a folder node gets from its state and kind.
  static int ImageOf(CFileNode* node);
  // The same for a folder of that state, a file-system root or not.
  static int ImageOfState(WORD state, bool fileSystemNode);
  // The item text: the folder's name, and a file-system root's own name in brackets.
  static QString TextOf(CFileNode* node);

  // The check boxes read the nodes again: of one item and every item below it, of one
  // item and its ancestors, or of every item.
  void RefreshSubtree(const QModelIndex& index);
  void RefreshAncestors(const QModelIndex& index);
  void RefreshAll();
  // While another thread changes check states, the boxes are not read (the views are
  // not painted then either).
  void SetChecksFrozen(bool frozen) { m_bChecksFrozen = frozen; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Folders {
    std::vector<CFileNode*> children;  // the subfolders, in display order
    bool sortedBelow = false;          // whether the subfolders' own lists are sorted
  };
  // The subfolder list of `node`, made on first use.
  const Folders& FoldersOf(CFileNode* node) const;
  QModelIndex IndexOfKnown(CFileNode* node) const;

  CFileSystemNode* m_pRoot = nullptr;
  bool m_bChecksFrozen = false;
  mutable std::unordered_map<CFileNode*, Folders> m_Listed;
  mutable std::unordered_map<CFileNode*, int> m_Row;
};

}  // namespace ui
