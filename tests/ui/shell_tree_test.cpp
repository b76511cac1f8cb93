// The destination folder tree on a temporary folder tree: what it lists, what it leaves out and
// the path it reports on selection.
#include <QDir>
#include <QFile>
#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/shell_tree.h"

namespace {

void MakeDirs(const QString& root, std::initializer_list<const char*> paths) {
  for (const char* path : paths) ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(path))) << path;
}

void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The child names shown below `parent`, once its listing has arrived.
QStringList ChildNames(ui::CShellTreeModel& model, const QModelIndex& parent) {
  model.fetchMore(parent);
  const QString path = model.FilePath(parent);
  // The listing arrives from the file-system model's gatherer thread.
  (void)QTest::qWaitFor([&] { return !model.hasChildren(parent) || model.rowCount(parent) > 0; }, 5000);
  QTest::qWait(50);  // lets a second batch of the same listing arrive
  QStringList names;
  for (int row = 0; row < model.rowCount(parent); ++row)
    names << model.index(row, 0, parent).data().toString();
  names.sort();
  return names;
}

TEST(ShellTree, ListsFoldersOnlyAndReportsTheSelectedPath) {
  QTemporaryDir home;
  QTemporaryDir volume;
  ASSERT_TRUE(home.isValid() && volume.isValid());
  MakeDirs(home.path(), {"Documents/Letters/2024", "Pictures", "Empty", ".cache/thumbs", ".local/share/Trash/files"});
  Touch(home.filePath(QStringLiteral("notes.txt")));
  Touch(home.filePath(QStringLiteral("Documents/report.odt")));
  MakeDirs(volume.path(), {"Backup"});

  ui::CShellTreeCtrl tree;
  std::vector<QString> reported;
  tree.SetSelectionCallback([&](const QString& path) { reported.push_back(path); });
  tree.Reload({{home.path(), QStringLiteral("Home"), {}}, {volume.path(), QStringLiteral("Stick"), {}}});
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  ui::CShellTreeModel& model = *tree.Model();
  ASSERT_EQ(model.PlaceCount(), 2);
  const QModelIndex homeRow = model.index(0, 0);
  EXPECT_EQ(homeRow.data().toString(), QStringLiteral("Home"));
  EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("Stick"));
  EXPECT_FALSE(model.parent(homeRow).isValid());

  // Folders only: no files, no hidden folders (and so no trash).
  EXPECT_EQ(ChildNames(model, homeRow), (QStringList{QStringLiteral("Documents"), QStringLiteral("Empty"),
                                                      QStringLiteral("Pictures")}));
  EXPECT_EQ(ChildNames(model, model.index(1, 0)), QStringList{QStringLiteral("Backup")});

  // Parents map back through the places.
  QModelIndex documents;
  for (int row = 0; row < model.rowCount(homeRow); ++row)
    if (model.index(row, 0, homeRow).data().toString() == QStringLiteral("Documents")) documents = model.index(row, 0, homeRow);
  ASSERT_TRUE(documents.isValid());
  EXPECT_EQ(model.parent(documents), homeRow);
  EXPECT_EQ(ChildNames(model, documents), QStringList{QStringLiteral("Letters")});
  EXPECT_EQ(model.parent(model.index(0, 0, documents)), documents);

  // An empty folder is announced until its listing shows it has no children.
  QModelIndex empty;
  for (int row = 0; row < model.rowCount(homeRow); ++row)
    if (model.index(row, 0, homeRow).data().toString() == QStringLiteral("Empty")) empty = model.index(row, 0, homeRow);
  ASSERT_TRUE(empty.isValid());
  EXPECT_TRUE(model.hasChildren(empty));
  tree.expand(empty);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model.hasChildren(empty); }, 5000)) << "the empty folder keeps its expand button";

  // Selecting reports the folder's path, on every change, places included.
  const QString deep = home.filePath(QStringLiteral("Documents/Letters/2024"));
  ASSERT_TRUE(tree.SelectPath(deep));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), deep);
  EXPECT_EQ(tree.SelectedPath(), deep);
  EXPECT_TRUE(tree.isExpanded(documents));
  tree.setCurrentIndex(model.index(1, 0));
  EXPECT_EQ(reported.back(), volume.path());
  const size_t before = reported.size();
  ASSERT_TRUE(tree.SelectPath(volume.filePath(QStringLiteral("Backup"))));
  EXPECT_EQ(reported.size(), before + 1);
  EXPECT_EQ(reported.back(), volume.filePath(QStringLiteral("Backup")));
  EXPECT_FALSE(tree.SelectPath(QStringLiteral("/no/such/place/at/all")));

  // A folder made while the tree is shown appears under its parent.
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Music")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ChildNames(model, homeRow).contains(QStringLiteral("Music")); }, 5000));

  tree.resize(320, 360);
  tree.SelectPath(deep);
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    // Named and pictured as ListShellPlaces does it.
    std::vector<ui::ShellPlace> places = ui::ListShellPlaces();
    places.resize(1);
    places[0].path = home.path();
    places.push_back({volume.path(), ui::LoadString(109116).replace(QStringLiteral("%s"), volume.path()), places[0].icon});
    tree.Reload(places);
    tree.SelectPath(deep);
    QTest::qWait(200);
    EXPECT_TRUE(testsupport::SaveScreenshot(&tree, QStringLiteral("shell_tree")));
  }
  ui::SetLanguage(ui::kEnglish);

  // The machine's own places: the file-system root is the folder that opens on request.
  tree.Reload();
  tree.ExpandComputerFolder();
  int rootRow = -1;
  for (int row = 0; row < model.PlaceCount(); ++row)
    if (model.FilePath(model.index(row, 0)) == QStringLiteral("/")) rootRow = row;
  ASSERT_GE(rootRow, 0);
  EXPECT_TRUE(tree.isExpanded(model.index(rootRow, 0)));
}

// The rows the view itself lays out, top to bottom: what a user sees once the view was told
// of them (a row the model holds but never announced is not among them).
QStringList ViewRows(QTreeView& view) {
  QStringList rows;
  for (QModelIndex i = view.model()->index(0, 0); i.isValid(); i = view.indexBelow(i)) rows << i.data().toString();
  return rows;
}

TEST(ShellTree, TheViewShowsFoldersMadeAndRemovedWhileItIsOpen) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  MakeDirs(home.path(), {"Documents", "Old"});
  ui::CShellTreeCtrl tree;
  // Every change the model announces is checked against what it then answers; a broken
  // announcement ends the program here.
  QAbstractItemModelTester tester(tree.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  tree.Reload({{home.path(), QStringLiteral("Home"), {}}});
  tree.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  const QModelIndex homeRow = tree.Model()->index(0, 0);
  tree.expand(homeRow);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ViewRows(tree).size() == 3; }, 5000)) << ViewRows(tree).join(u',').toStdString();

  // What the model tells its views, by the names of the rows it announces below Home.
  QStringList announcedIn, announcedOut;
  QObject::connect(tree.Model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int first, int last) {
    if (parent != homeRow) return;
    for (int row = first; row <= last; ++row) announcedIn << tree.Model()->index(row, 0, parent).data().toString();
  });
  QObject::connect(tree.Model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&](const QModelIndex& parent, int first, int last) {
                     if (parent != homeRow) return;
                     for (int row = first; row <= last; ++row)
                       announcedOut << tree.Model()->index(row, 0, parent).data().toString();
                   });

  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Music")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ViewRows(tree).contains(QStringLiteral("Music")); }, 5000))
      << "a folder made while the tree is open shows: " << ViewRows(tree).join(u',').toStdString();
  EXPECT_EQ(announcedIn, QStringList{QStringLiteral("Music")}) << "the new row is announced where it lies";
  ASSERT_TRUE(QDir(home.filePath(QStringLiteral("Old"))).removeRecursively());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ViewRows(tree).contains(QStringLiteral("Old")); }, 5000))
      << "a folder removed while the tree is open goes: " << ViewRows(tree).join(u',').toStdString();
  EXPECT_EQ(announcedOut, QStringList{QStringLiteral("Old")}) << "the row that goes is announced";
  QStringList rows = ViewRows(tree);
  rows.sort();
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Documents"), QStringLiteral("Home"), QStringLiteral("Music")}));
}

TEST(ShellTree, PlacesLeaveOutWhatCannotTakeFilesAndNameRemovableDisks) {
  for (const char* type : {"iso9660", "udf", "proc", "sysfs", "tmpfs", "devpts", "cgroup2", "squashfs", "overlay"})
    EXPECT_TRUE(ui::IsExcludedFileSystem(type)) << type;
  for (const char* type : {"ext4", "vfat", "ntfs3", "exfat", "xfs", "btrfs", "nfs4", "fuseblk"})
    EXPECT_FALSE(ui::IsExcludedFileSystem(type)) << type;

  const std::vector<ui::ShellPlace> places = ui::ListShellPlaces();
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[0].path, QDir::cleanPath(QDir::homePath()));
  EXPECT_EQ(places[0].name, ui::LoadString(109117));
  bool hasRoot = false;
  for (const auto& place : places) {
    hasRoot |= place.path == QStringLiteral("/");
    EXPECT_FALSE(place.path.startsWith(QStringLiteral("/proc"))) << place.path.toStdString();
    EXPECT_FALSE(place.path.startsWith(QStringLiteral("/sys"))) << place.path.toStdString();
  }
  EXPECT_TRUE(hasRoot);

  // A sysfs tree in miniature: sdb is removable (a partition carries its disk's flag), sda not.
  QTemporaryDir sys;
  ASSERT_TRUE(sys.isValid());
  MakeDirs(sys.path(), {"class/block", "devices/usb/block/sdb/sdb1", "devices/ata/block/sda/sda1"});
  auto write = [&](const char* path, const char* text) {
    QFile file(sys.filePath(QString::fromLatin1(path)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write("devices/usb/block/sdb/removable", "1\n");
  write("devices/usb/block/sdb/sdb1/partition", "1\n");
  write("devices/ata/block/sda/removable", "0\n");
  write("devices/ata/block/sda/sda1/partition", "1\n");
  for (const char* link : {"usb/block/sdb", "usb/block/sdb/sdb1", "ata/block/sda", "ata/block/sda/sda1"}) {
    const QString target = sys.filePath(QStringLiteral("devices/") + QString::fromLatin1(link));
    ASSERT_TRUE(QFile::link(target, sys.filePath(QStringLiteral("class/block/") + QFileInfo(target).fileName())));
  }
  const struct {
    const char* device;
    bool removable;
  } cases[] = {{"/dev/sdb", true}, {"/dev/sdb1", true}, {"/dev/sda", false}, {"/dev/sda1", false}, {"/dev/sdz9", false}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::IsRemovableBlockDevice(QString::fromLatin1(c.device), sys.path()), c.removable) << c.device;
}

}  // namespace
