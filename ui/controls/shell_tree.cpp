/*
 * Joins several folder trees, each with its own QFileSystemModel, into one tree of a single
 * column. ListShellPlaces collects the top rows and SetPlaces builds a model for each. A top row
 * carries the address of its Place; a row below carries the node pointer of the source model,
 * which m_sources leads back to its place and source index. FromSource fills that table, PlaceOf
 * and ToSource read it, and PurgeStale clears out dead entries. Connect passes on the source
 * models' signals in matching begin and end pairs. CShellTreeCtrl shows the result and reports the
 * current folder's path.
 */
#include "ui/controls/shell_tree.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>
#include <array>

#include "ui/base/strings.h"

namespace ui {
namespace {

constexpr unsigned kRemovableText = 109116;  // "Removable (%s)"
constexpr unsigned kHomeText = 109117;
constexpr unsigned kRootText = 109118;

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
  // A desktop without an icon theme gives a null icon, so the widget style's own picture takes its
  // place.
  if (icon.isNull() && QApplication::style() != nullptr) icon = QApplication::style()->standardIcon(fallback);
  return icon;
}

// Mount points under these hold the kernel's own trees, never a user's files.
bool IsSystemMountPoint(const QString& path) {
  for (const char* prefix : {"/proc", "/sys", "/dev"}) {
    const QString p = QString::fromLatin1(prefix);
    // The added slash keeps a mere common beginning from matching: /dev/shm is a system mount,
    // /devel is not.
    if (path == p || path.startsWith(p + QLatin1Char('/'))) return true;
  }
  return false;
}

}  // namespace

bool IsExcludedFileSystem(std::string_view fsType) {
  // The size must follow the list. A name too many does not compile, and a name too few leaves an
  // empty entry that would match an empty type.
  static constexpr std::array<std::string_view, 28> kExcluded = {
      "iso9660", "udf",     "proc",       "sysfs",    "devtmpfs", "devpts",    "tmpfs",
      "ramfs",   "cgroup",  "cgroup2",    "securityfs", "pstore", "bpf",       "debugfs",
      "tracefs", "configfs", "fusectl",   "mqueue",   "hugetlbfs", "autofs",   "binfmt_misc",
      "overlay", "squashfs", "nsfs",      "efivarfs", "rpc_pipefs", "fuse.portal", "fuse.gvfsd-fuse"};
  // Whole names are compared, so fuse.portal is left out while fuse.sshfs stays listed.
  return std::find(kExcluded.begin(), kExcluded.end(), fsType) != kExcluded.end();
}

// Follows sysfs from the device to its disk: /dev/sdb1 gives the name sdb1, whose entry lies
// inside that of sdb, and the removable file there holds 1 or 0. Whatever cannot be found or read
// counts as not removable.
bool IsRemovableBlockDevice(const QString& device, const QString& sysfsRoot) {
  // /dev/disk/by-*/ and /dev/mapper/ names are links to the kernel's own name.
  const QFileInfo deviceInfo(device);
  const QString canonical = deviceInfo.canonicalFilePath();
  // The canonical path is empty when the device node does not exist; the name is then taken from
  // the path as given.
  const QString name = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
  if (name.isEmpty()) return false;
  // The entries in class/block are links. Only the resolved path has the disk's folder as its
  // parent.
  const QString entry = QFileInfo(sysfsRoot + QStringLiteral("/class/block/") + name).canonicalFilePath();
  if (entry.isEmpty()) return false;
  // A partition's entry sits inside its disk's, which carries the flag.
  QString disk = entry;
  if (QFileInfo::exists(entry + QStringLiteral("/partition"))) disk = QFileInfo(entry).path();
  QFile flag(disk + QStringLiteral("/removable"));
  if (!flag.open(QIODevice::ReadOnly)) return false;
  return flag.read(8).trimmed() == "1";
}

// Home comes first, then the root, then the other mounted volumes. The order matters to
// CShellTreeCtrl, which expands the first place and searches them in turn.
std::vector<ShellPlace> ListShellPlaces() {
  std::vector<ShellPlace> places;
  const QString home = QDir::cleanPath(QDir::homePath());
  places.push_back({home, LoadString(kHomeText), ThemeIcon("user-home", QStyle::SP_DirHomeIcon)});
  if (home != QStringLiteral("/"))
    places.push_back({QStringLiteral("/"), LoadString(kRootText), ThemeIcon("drive-harddisk", QStyle::SP_DriveHDIcon)});
  // Holds home and root from the start, so a volume mounted at either is not listed twice, nor is
  // a folder with several mounts.
  QSet<QString> seen{home, QStringLiteral("/")};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    const QByteArray type = volume.fileSystemType();
    if (IsExcludedFileSystem(std::string_view(type.constData(), static_cast<size_t>(type.size())))) continue;
    const QString root = QDir::cleanPath(volume.rootPath());
    // A bind mount can cover a single file, which has no folders to show.
    if (seen.contains(root) || IsSystemMountPoint(root) || !QFileInfo(root).isDir()) continue;
    seen.insert(root);
    const QString device = QString::fromLocal8Bit(volume.device());
    // Sources that are no device node, such as a network share, skip the sysfs lookup and are
    // listed as ordinary drives.
    if (device.startsWith(QStringLiteral("/dev/")) && IsRemovableBlockDevice(device)) {
      places.push_back({root, LoadString(kRemovableText).replace(QStringLiteral("%s"), root),
                        ThemeIcon("drive-removable-media", QStyle::SP_DriveFDIcon)});
    } else {
      places.push_back({root, root, ThemeIcon("drive-harddisk", QStyle::SP_DriveHDIcon)});
    }
  }
  return places;
}

// ---------------------------------------------------------------------------------------------

struct CShellTreeModel::Place {
  ShellPlace info;
  QFileSystemModel* fs = nullptr;  // child QObject of the model
  // Persistent, so it follows the folder when rows above it come or go, and turns invalid when the
  // folder is removed.
  QPersistentModelIndex root;
  QSet<QString> loaded;  // folders whose listing has arrived
  bool forwarding = false;  // a begin was forwarded and waits for its end
  // A reset was begun in place of a removal and waits for rowsRemoved.
  bool resetting = false;
};

CShellTreeModel::CShellTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Defined here because Place is complete only in this file, and destroying the owned places needs
// the full type.
CShellTreeModel::~CShellTreeModel() = default;

void CShellTreeModel::SetPlaces(std::vector<ShellPlace> places) {
  beginResetModel();
  for (auto& place : m_places) {
    // The old model lives on until the event loop deletes it, while its Place is freed just below.
    // A late signal would reach lambdas that hold a pointer to that Place.
    place->fs->disconnect(this);
    place->fs->deleteLater();
  }
  m_places.clear();
  m_sources.clear();
  for (auto& info : places) {
    auto place = std::make_unique<Place>();
    place->info = std::move(info);
    place->fs = new QFileSystemModel(this);
    // Folders only; hidden ones (configuration, caches, the trash) are no destination.
    place->fs->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    place->fs->setReadOnly(true);
    place->fs->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    // Returns the index of the place's folder. The model also holds nodes for the folders above
    // it, which is why changes are tested with InsidePlace.
    place->root = place->fs->setRootPath(place->info.path);
    m_places.push_back(std::move(place));
    // Connect finds the place by its position, so it has to be in the list already.
    Connect(static_cast<int>(m_places.size()) - 1);
  }
  endResetModel();
}

QModelIndex CShellTreeModel::TopIndex(int place) const {
  if (place < 0 || place >= PlaceCount()) return {};
  // The address of the Place marks a top row. It stays the same when m_places grows, since only
  // the owning pointers move.
  return createIndex(place, 0, m_places[static_cast<size_t>(place)].get());
}

// Gives -1 for an invalid index, one of another model, or one whose node is no longer in
// m_sources.
int CShellTreeModel::PlaceOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return -1;
  const int row = index.row();
  // The row alone proves nothing, as a folder deep in the tree can also be row 0; the pointer has
  // to match too.
  if (row < PlaceCount() && index.internalPointer() == m_places[static_cast<size_t>(row)].get()) return row;
  const auto found = m_sources.find(index.internalPointer());
  return found == m_sources.end() ? -1 : found->second.place;
}

// Climbs from the source index towards the top until it meets the place's folder, which itself
// counts as inside. Once that folder is gone nothing is inside.
bool CShellTreeModel::InsidePlace(int place, const QModelIndex& source) const {
  const QModelIndex root = m_places[static_cast<size_t>(place)]->root;
  if (!root.isValid()) return false;
  for (QModelIndex at = source.siblingAtColumn(0); at.isValid(); at = at.parent())
    if (at == root) return true;
  return false;
}

// Makes the index the view sees and records how to get back from it. It does not test whether the
// source lies inside the place; callers take care of that.
QModelIndex CShellTreeModel::FromSource(int place, const QModelIndex& source) const {
  if (!source.isValid()) return {};
  const QModelIndex first = source.siblingAtColumn(0);
  if (first == m_places[static_cast<size_t>(place)]->root) return TopIndex(place);
  // Each place has its own source model, so a folder visible under both home and root has two
  // different nodes, and the pointer also tells the place.
  m_sources[first.internalPointer()] = SourceRef{place, QPersistentModelIndex(first)};
  return createIndex(first.row(), 0, first.internalPointer());
}

QModelIndex CShellTreeModel::ToSource(const QModelIndex& index) const {
  const int place = PlaceOf(index);
  if (place < 0) return {};
  if (index.internalPointer() == m_places[static_cast<size_t>(place)].get())
    return m_places[static_cast<size_t>(place)]->root;
  const auto found = m_sources.find(index.internalPointer());
  // PlaceOf has just found this pointer in the same table, so the entry exists.
  return found->second.index;
}

// Runs after a source model has dropped its rows, when the persistent indexes of removed nodes
// have turned invalid. Leftover entries would let PlaceOf answer for nodes that no longer exist.
void CShellTreeModel::PurgeStale() {
  for (auto it = m_sources.begin(); it != m_sources.end();) {
    if (it->second.index.isValid()) ++it;
    else it = m_sources.erase(it);
  }
}

void CShellTreeModel::Connect(int place) {
  // The lambdas below keep this pointer. It stays valid until SetPlaces, which disconnects them
  // first.
  Place* p = m_places[static_cast<size_t>(place)].get();
  QFileSystemModel* fs = p->fs;
  // A change above the place's folder (its folder or a parent removed) cannot be told row by
  // row: the rows below the place start over.
  auto coversRoot = [this, p](const QModelIndex& parent, int first, int last) {
    // Tests the place's folder and then each folder above it. For a place at /home/u, removing the
    // row of home below the root counts as a hit.
    for (QModelIndex at = p->root; at.isValid(); at = at.parent())
      if (at.parent() == parent && at.row() >= first && at.row() <= last) return true;
    return false;
  };
  connect(fs, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this, place, p](const QModelIndex& parent, int first, int last) {
            // Without a begin of its own, the matching rowsInserted must be ignored too; the
            // forwarding flag carries that decision across.
            if (!InsidePlace(place, parent)) return;
            p->forwarding = true;
            // Row numbers pass unchanged, because children keep the order they have in the source
            // model.
            beginInsertRows(FromSource(place, parent), first, last);
          });
  connect(fs, &QAbstractItemModel::rowsInserted, this, [this, p] {
    if (!p->forwarding) return;
    p->forwarding = false;
    endInsertRows();
  });
  connect(fs, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this, place, p, coversRoot](const QModelIndex& parent, int first, int last) {
            if (coversRoot(parent, first, last)) {
              // Afterwards the place keeps its top row, but rowCount gives 0 for it because its
              // source index is invalid.
              p->resetting = true;
              beginResetModel();
              return;
            }
            if (!InsidePlace(place, parent)) return;
            p->forwarding = true;
            beginRemoveRows(FromSource(place, parent), first, last);
          });
  connect(fs, &QAbstractItemModel::rowsRemoved, this, [this, p] {
    if (p->resetting) {
      p->resetting = false;
      // The source rows are gone by now. The table is cleaned before the reset ends, since views
      // start asking again at that point.
      PurgeStale();
      endResetModel();
      return;
    }
    if (!p->forwarding) return;
    p->forwarding = false;
    PurgeStale();
    endRemoveRows();
  });
  connect(fs, &QAbstractItemModel::dataChanged, this,
          [this, place](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // Only the name column is shown, so a change that begins in a later column, such as
            // size or date, has nothing to update.
            if (topLeft.column() > 0 || !InsidePlace(place, topLeft)) return;
            emit dataChanged(FromSource(place, topLeft), FromSource(place, bottomRight.siblingAtColumn(0)));
          });
  connect(fs, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
    // Goes out before the list is taken, because views may create more persistent indexes in
    // response.
    emit layoutAboutToBeChanged();
    m_layoutProxies = persistentIndexList();
    m_layoutSources.clear();
    // Remembers where each index points in the source, at the same position as in m_layoutProxies.
    // Indexes of other places are included and simply come back as they were.
    for (const QModelIndex& proxy : m_layoutProxies) m_layoutSources.emplace_back(ToSource(proxy));
  });
  connect(fs, &QAbstractItemModel::layoutChanged, this, [this] {
    QModelIndexList now;
    for (qsizetype i = 0; i < m_layoutProxies.size(); ++i) {
      const int at = PlaceOf(m_layoutProxies[i]);
      // An index that can no longer be placed becomes an invalid one instead of being dropped, as
      // both lists must match position by position.
      now.append(at < 0 ? QModelIndex() : FromSource(at, m_layoutSources[static_cast<size_t>(i)]));
    }
    changePersistentIndexList(m_layoutProxies, now);
    m_layoutProxies.clear();
    m_layoutSources.clear();
    PurgeStale();
    emit layoutChanged();
  });
  connect(fs, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(fs, &QAbstractItemModel::modelReset, this, [this, p] {
    // The reset made the old root index invalid, so it is looked up again by path. Listings have
    // to arrive anew as well, hence the cleared set.
    p->root = p->fs->index(p->info.path);
    p->loaded.clear();
    PurgeStale();
    endResetModel();
  });
  connect(fs, &QFileSystemModel::directoryLoaded, this, [this, place, p](const QString& path) {
    // Recorded before dataChanged goes out, because the view answers that by asking hasChildren,
    // which reads this set.
    p->loaded.insert(QDir::cleanPath(path));
    const QModelIndex source = p->fs->index(path);
    if (source == p->root || InsidePlace(place, source)) {
      // An empty folder loses its expand button now that its listing is known.
      const QModelIndex shown = FromSource(place, source);
      emit dataChanged(shown, shown);
    }
    // Sent even for a folder outside the place, so a receiver has to compare the path itself.
    emit DirectoryLoaded(QDir::cleanPath(path));
  });
}

QString CShellTreeModel::FilePath(const QModelIndex& index) const {
  const int place = PlaceOf(index);
  if (place < 0) return {};
  const Place& p = *m_places[static_cast<size_t>(place)];
  // A top row answers from its stored path, even when the folder itself has vanished.
  if (index.internalPointer() == &p) return p.info.path;
  const QModelIndex source = ToSource(index);
  return source.isValid() ? p.fs->filePath(source) : QString();
}

QModelIndex CShellTreeModel::IndexOfPath(int place, const QString& path) {
  if (place < 0 || place >= PlaceCount()) return {};
  const Place& p = *m_places[static_cast<size_t>(place)];
  const QString clean = QDir::cleanPath(path);
  if (clean == p.info.path) return TopIndex(place);
  // The slash keeps /home/u from claiming /home/u2. The root already ends in one and would
  // otherwise become "//".
  const QString prefix = p.info.path == QStringLiteral("/") ? p.info.path : p.info.path + QLatin1Char('/');
  if (!clean.startsWith(prefix)) return {};
  const QModelIndex source = p.fs->index(clean);
  // Also catches a path that the source model does not know, whose index is invalid.
  if (!InsidePlace(place, source)) return {};
  return FromSource(place, source);
}

QModelIndex CShellTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0) return {};
  if (!parent.isValid()) return row < PlaceCount() ? TopIndex(row) : QModelIndex();
  const int place = PlaceOf(parent);
  const QModelIndex sourceParent = ToSource(parent);
  if (place < 0 || !sourceParent.isValid()) return {};
  return FromSource(place, m_places[static_cast<size_t>(place)]->fs->index(row, 0, sourceParent));
}

QModelIndex CShellTreeModel::parent(const QModelIndex& child) const {
  const int place = PlaceOf(child);
  if (place < 0 || child.internalPointer() == m_places[static_cast<size_t>(place)].get()) return {};
  const QModelIndex source = ToSource(child);
  if (!source.isValid()) return {};
  // When the source parent is the place's own folder, FromSource turns it into the top row, which
  // ends the climb.
  return FromSource(place, source.parent());
}

int CShellTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return PlaceCount();
  const int place = PlaceOf(parent);
  const QModelIndex source = ToSource(parent);
  if (place < 0 || !source.isValid()) return 0;
  return m_places[static_cast<size_t>(place)]->fs->rowCount(source);
}

int CShellTreeModel::columnCount(const QModelIndex&) const { return 1; }

// A folder not yet listed has to look expandable: the view asks for its contents through fetchMore
// when it is opened.
bool CShellTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return PlaceCount() > 0;
  const int place = PlaceOf(parent);
  const QModelIndex source = ToSource(parent);
  if (place < 0 || !source.isValid()) return false;
  const Place& p = *m_places[static_cast<size_t>(place)];
  if (p.fs->rowCount(source) > 0) return true;
  // Until its listing has arrived a folder is announced as having children.
  return !p.loaded.contains(p.fs->filePath(source));
}

// An invalid parent gives false, since the list of places is complete from the start.
bool CShellTreeModel::canFetchMore(const QModelIndex& parent) const {
  const int place = PlaceOf(parent);
  const QModelIndex source = ToSource(parent);
  if (place < 0 || !source.isValid()) return false;
  return m_places[static_cast<size_t>(place)]->fs->canFetchMore(source);
}

void CShellTreeModel::fetchMore(const QModelIndex& parent) {
  const int place = PlaceOf(parent);
  const QModelIndex source = ToSource(parent);
  if (place < 0 || !source.isValid()) return;
  m_places[static_cast<size_t>(place)]->fs->fetchMore(source);
}

QVariant CShellTreeModel::data(const QModelIndex& index, int role) const {
  const int place = PlaceOf(index);
  if (place < 0) return {};
  const Place& p = *m_places[static_cast<size_t>(place)];
  // Place rows show the given name and icon, not those of the folder, so home does not appear
  // under its folder name.
  if (index.internalPointer() == &p) {
    switch (role) {
      case Qt::DisplayRole: return p.info.name;
      case Qt::DecorationRole: return p.info.icon;
      case Qt::ToolTipRole: return p.info.path;
      default: return {};
    }
  }
  const QModelIndex source = ToSource(index);
  if (!source.isValid()) return {};
  if (role == Qt::ToolTipRole) return p.fs->filePath(source);
  if (role == Qt::DecorationRole) {
    // Without an icon theme the file-system model has no folder icon to give.
    const QIcon icon = p.fs->fileIcon(source);
    if (!icon.isNull() || QApplication::style() == nullptr) return icon;
    return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  }
  if (role != Qt::DisplayRole) return {};
  return p.fs->data(source, role);
}

Qt::ItemFlags CShellTreeModel::flags(const QModelIndex& index) const {
  if (PlaceOf(index) < 0) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------------------------------------

CShellTreeCtrl::CShellTreeCtrl(QWidget* parent) : QTreeView(parent), m_model(new CShellTreeModel(this)) {
  setModel(m_model);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lets the view measure one row and use its height for the rest, which helps with large folders.
  setUniformRowHeights(true);
  // Long folder names scroll sideways rather than being cut.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
  // setModel installs a new selection model, so this connection has to come after it.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
}

void CShellTreeCtrl::Reload() { Reload(ListShellPlaces()); }

void CShellTreeCtrl::Reload(std::vector<ShellPlace> places) {
  m_model->SetPlaces(std::move(places));
  if (m_model->PlaceCount() > 0) expand(m_model->index(0, 0));
}

// Opens the place whose path is the root. When the home folder is itself "/", that is the first
// row.
void CShellTreeCtrl::ExpandComputerFolder() {
  for (int row = 0; row < m_model->PlaceCount(); ++row) {
    const QModelIndex place = m_model->index(row, 0);
    if (m_model->FilePath(place) == QStringLiteral("/")) {
      expand(place);
      return;
    }
  }
}

// The first place that holds the path wins: with home listed before the root, a folder below home
// is selected there and not under "/".
bool CShellTreeCtrl::SelectPath(const QString& path) {
  for (int place = 0; place < m_model->PlaceCount(); ++place) {
    const QModelIndex target = m_model->IndexOfPath(place, path);
    if (!target.isValid()) continue;
    // Opens the folders above the target, not the target itself.
    for (QModelIndex at = target.parent(); at.isValid(); at = at.parent()) expand(at);
    // A change of the current row also reaches the callback, just as a choice by the user does.
    setCurrentIndex(target);
    scrollTo(target);
    return true;
  }
  return false;
}

QString CShellTreeCtrl::SelectedPath() const { return m_model->FilePath(currentIndex()); }

void CShellTreeCtrl::OnCurrentChanged(const QModelIndex& current) {
  // The path is empty when there is no current row.
  if (m_callback) m_callback(m_model->FilePath(current));
}

}  // namespace ui
