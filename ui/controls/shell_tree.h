// The folder tree a destination is chosen in: the home folder, the file-system root and the
// mounted volumes side by side, each filled on demand when it is expanded, folders only. The
// owner learns the path of every newly selected folder through the selection callback.
//
// Left out, because nothing can be written there: optical and UDF media, pseudo file systems
// (proc, sysfs, tmpfs and their like) and hidden folders, which also keeps the trash out.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class QFileSystemModel;

namespace ui {

// One top-level folder of the tree.
struct ShellPlace {
  QString path;  // absolute, without a trailing separator except for "/"
  QString name;  // the text shown
  QIcon icon;
};

// The home folder, "/" and the mounted volumes that can take files, in that order. A volume
// on a removable disk (sysfs "removable") is named "Removable (<mount point>)".
std::vector<ShellPlace> ListShellPlaces();
// Whether a mount of file-system type `fsType` can never be a destination: optical and UDF
// media and the pseudo file systems.
bool IsExcludedFileSystem(std::string_view fsType);
// Whether the block device `device` (such as "/dev/sdb1") sits on a removable disk, read from
// the sysfs tree under `sysfsRoot`.
bool IsRemovableBlockDevice(const QString& device, const QString& sysfsRoot = QStringLiteral("/sys"));

// The places as top-level rows, each over its own file-system model (folders only, no hidden
// ones); the rows below are the file-system model's, one column.
class CShellTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit CShellTreeModel(QObject* parent = nullptr);
  ~CShellTreeModel() override;

  void SetPlaces(std::vector<ShellPlace> places);
  int PlaceCount() const { return static_cast<int>(m_places.size()); }
  // The folder an index shows; empty for an invalid index.
  QString FilePath(const QModelIndex& index) const;
  // The index of `path` below place `place`, or invalid when it is not inside that place.
  QModelIndex IndexOfPath(int place, const QString& path);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A folder's listing finished loading (from the file-system model's gatherer).
  void DirectoryLoaded(const QString& path);

 private:
  struct Place;
  struct SourceRef {
    int place;
    QPersistentModelIndex index;
  };

  QModelIndex TopIndex(int place) const;
  // The source index under place `place`, mapped when it lies inside the place's folder.
  QModelIndex FromSource(int place, const QModelIndex& source) const;
  bool InsidePlace(int place, const QModelIndex& source) const;
  QModelIndex ToSource(const QModelIndex& index) const;
  int PlaceOf(const QModelIndex& index) const;
  void Connect(int place);
  void PurgeStale();

  std::vector<std::unique_ptr<Place>> m_places;
  // Node of a source index -> the source index. A file-system model's internal pointer is its
  // node and is unique per folder, so it names the row below a place.
  mutable std::unordered_map<const void*, SourceRef> m_sources;
  // Persistent indexes of this model held across a source layout change.
  QModelIndexList m_layoutProxies;
  std::vector<QPersistentModelIndex> m_layoutSources;
};

class CShellTreeCtrl : public QTreeView {
  Q_OBJECT
 public:
  using SelectionCallback = std::function<void(const QString& path)>;

  explicit CShellTreeCtrl(QWidget* parent = nullptr);

  // Called with the selected folder's path on every selection change.
  void SetSelectionCallback(SelectionCallback callback) { m_callback = std::move(callback); }
  // Rebuilds the tree from the places of the moment (ListShellPlaces) and expands the first.
  void Reload();
  // The same from the given places; for tests.
  void Reload(std::vector<ShellPlace> places);
  // Expands the file-system root, where the volumes' folders live.
  void ExpandComputerFolder();
  // Selects the folder `path` inside the first place that holds it and expands the folders
  // down to it. False when no place holds it.
  bool SelectPath(const QString& path);
  QString SelectedPath() const;
  CShellTreeModel* Model() const { return m_model; }

 private:
  void OnCurrentChanged(const QModelIndex& current);

  CShellTreeModel* m_model;
  SelectionCallback m_callback;
};

}  // namespace ui
