// The file tree, the file list and the splitter that holds them, on trees that the FAT and
// NTFS tree builders made from images the real tools wrote, and on small made-up trees
// where those show a case no tool makes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs_tree_builder.h"
#include "raw/raw_file_properties.h"
#include "support/memory_device.h"
#include "fat_tree_fixture.h"
#include "support/simple_file_properties.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/views/attributes_states.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/my_file_properties.h"
#include "ui/views/name_order.h"
#include "ui/views/splitter.h"
#include "ui/views/view_pictures.h"

namespace {

using testsupport::SimpleFileProperties;
using ui::CFileListCtrl;
using ui::CFileListModel;
using ui::CFileSelectCtrlContainer;
using ui::CFileTreeCtrl;

// ---- trees ----

// A made-up tree; children are listed in the order they are added (the engine prepends,
// so this adds in reverse).
class SyntheticTree {
 public:
  // The root goes into nodes_ like the other nodes, so the destructor frees it in the same loop.
  // Its properties are stored in props_ first, because a node is given only a pointer to them.
  SyntheticTree() : root_(NewFileSystemNode()) {
    auto& p = Keep(SimpleFileProperties::Folder("Root"));
    root_->SetProperties(&p);
    nodes_.push_back(root_);
  }
  // Frees the nodes from the flat list instead of walking the tree, so this loop needs no
  // recursion even for the 300000-level chain of the depth test. Only nodes this class made are in
  // the list; a foreign subtree hung below the root, as in the NTFS test, has to be detached and
  // freed by its owner. The properties are members, so they are still alive while this body
  // deletes the nodes.
  ~SyntheticTree() {
    for (CFileNode* n : nodes_) delete n;
  }
  CFileSystemNode* Root() const { return root_; }

  // The state is put on the stored properties before the node is linked in, so a folder already
  // carries its state bits when it joins the tree.
  CFileNode* Folder(CFileNode* parent, const std::string& name, WORD state = 0) {
    SimpleFileProperties& p = Keep(SimpleFileProperties::Folder(name));
    p.state = state;
    return Add(parent, NewFileNode(), p);
  }
  // Gives the node two names: `name` goes into the properties, `own` onto the node itself. `own`
  // may be null or empty, and the picture test uses both; TextOf then shows the properties' name
  // alone, while "4 NTFS" with "Data" reads "4 NTFS (Data)".
  CFileSystemNode* FileSystem(CFileNode* parent, const std::string& name, const char* own) {
    auto* fs = NewFileSystemNode();
    fs->SetName(own);
    Add(parent, fs, Keep(SimpleFileProperties::Folder(name)));
    return fs;
  }
  CFileNode* File(CFileNode* parent, const std::string& name, uint64_t size, WORD attributes = 0, WORD state = 0) {
    return Add(parent, NewFileNode(), Keep(SimpleFileProperties(name, size, attributes, state)));
  }
  // The cast holds only for nodes whose properties came from this tree. Do not call it for a node
  // of a FAT or NTFS builder, or for one whose properties were swapped for another type.
  SimpleFileProperties& Props(CFileNode* node) { return *static_cast<SimpleFileProperties*>(node->GetProperties()); }

 private:
  // Nodes keep raw pointers to the stored properties, so the container must not move its elements
  // when it grows. A deque's emplace_back leaves references to existing elements valid; a vector
  // would leave earlier nodes with dangling pointers once it reallocated.
  SimpleFileProperties& Keep(SimpleFileProperties p) { return props_.emplace_back(std::move(p)); }
  // Links the node to its properties, records it for deletion and places it last among its
  // siblings. Each call unlinks and relinks the siblings already there, so filling one folder
  // costs quadratic time: 3000 files mean about 4.5 million relinks. That is fine for these tests
  // but rules out much larger folders.
  CFileNode* Add(CFileNode* parent, CFileNode* node, SimpleFileProperties& p) {
    node->SetProperties(&p);
    nodes_.push_back(node);
    // Append at the end of the chain, so the chain keeps the order of the calls.
    CFileNode* last = parent->GetFirstChild();
    // A first child needs no reordering. This short way is also the one each step of a deep
    // one-child chain takes, which keeps building hundreds of thousands of levels cheap.
    if (last == nullptr) {
      parent->AddChild(node);
      return node;
    }
    // The siblings are copied out before the first RemoveChild, because unlinking while following
    // GetNextSibling would lose the way to the next one.
    std::vector<CFileNode*> chain;
    for (CFileNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) chain.push_back(c);
    for (CFileNode* c : chain) parent->RemoveChild(c);
    parent->AddChild(node);
    // AddChild puts a node in front, so the new node goes in first and the old ones follow from
    // last to first. With a and b present and c new: c, then b before it, then a before that,
    // giving a, b, c.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) parent->AddChild(*it);
    return node;
  }

  // Also the first entry of nodes_, through which it is deleted; this pointer is only a shortcut
  // and owns nothing.
  CFileSystemNode* root_;
  std::deque<SimpleFileProperties> props_;
  std::vector<CFileNode*> nodes_;
};

// The shared FAT16 volume, hung below a "Root" folder of the interface's own, as the
// complete recovery shows it.
class FatTree : public uitest::FatTree {
 public:
  // Names, sizes and times are chosen so that no two files in Docs tie in any tested column and
  // the name, size and time orders differ. README has no dot and so gives an empty type. The four
  // files in Docs add up to 15701 bytes and Letter.doc brings the subtree to 18201, sums the tick
  // tests rely on. Changing a file here changes the expected rows, counts and sums in many tests.
  FatTree()
      : uitest::FatTree({{"::/Docs/Report.TXT", 3000, "2019-05-01 10:00:00"},
                         {"::/Docs/Budget.xls", 12000, "2021-03-04 05:06:08"},
                         {"::/Docs/archive.tar.gz", 700, "2020-07-08 09:10:12"},
                         {"::/Docs/README", 1, "2018-01-01 00:00:00"},
                         {"::/Docs/Old/Letter.doc", 2500, "2017-02-02 02:02:02"},
                         {"::/Photos/Beach.jpg", 40000, "2022-06-01 12:00:00"},
                         {"::/Trash/Gone.bin", 5000, "2022-01-01 00:00:00"},
                         {"::/Kept.bin", 2048, "2020-01-01 00:00:00"}},
                        InterfaceRoot()) {}

 private:
  // Static because it runs while the base class's arguments are evaluated, before this object
  // exists. The result is handed to the base, which keeps it alive for as long as the root node
  // points to it.
  static std::unique_ptr<IFileProperties> InterfaceRoot() {
    auto props = std::make_unique<ui::CMyFileProperties>();
    props->SetName("Root");
    props->record.attributes = kFileAttributeDirectory;
    props->record.validMask = 0xFF;
    return props;
  }
};

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in: here it
// has to end the test itself. It also declares the tree in the test's own scope. Use it before
// declaring Views, so that the views are destroyed first and do not outlive the nodes they point
// to.
#define FAT_TREE_OR_FAIL(var) \
  FatTree var;                \
  ASSERT_TRUE(var.ok()) << "mkfs.fat, mtools or the FAT builder failed"

// Checks a model against the item-model contract as the views use it; every breach the
// tester reports is a failure of the test.
class ModelCheck {
 public:
  // Declare a check after the Views whose model it watches, so the tester goes before the model.
  // The breach count is read before the tester is created, because the tester already examines the
  // model in its constructor and those findings must count too.
  explicit ModelCheck(QAbstractItemModel* model) {
    // The static makes the installation happen once per process. Installing again would return
    // Handler itself as the previous handler, and Handler would then forward each message to
    // itself without end.
    static const QtMessageHandler previous = qInstallMessageHandler(&ModelCheck::Handler);
    Previous() = previous;
    before_ = Breaches();
    tester_ =
        std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  // The tester is destroyed first, so nothing can be counted after the comparison. The expectation
  // compares with the count at the start, not with zero, so breaches from an earlier test do not
  // fail this one.
  ~ModelCheck() {
    tester_.reset();
    EXPECT_EQ(Breaches(), before_) << "the model breaks the item-model contract (see the qt.modeltest messages)";
  }

 private:
  // One counter serves all the checks in the process. When a tree check and a list check are alive
  // together, a breach in either model fails both, so look at the logged message to see which
  // model broke the contract.
  static int& Breaches() {
    static int breaches = 0;
    return breaches;
  }
  static QtMessageHandler& Previous() {
    static QtMessageHandler previous = nullptr;
    return previous;
  }
  // Qt takes a plain function pointer here, so the counter and the previous handler have to live
  // in statics instead of in the object.
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The category may be null and must be tested before it is made into a string. The severity
    // test keeps debug messages of the same category from counting as breaches.
    if (context.category != nullptr && std::string(context.category) == "qt.modeltest" && type >= QtWarningMsg)
      ++Breaches();
    // Messages are passed on whether counted or not, so the test log still shows them.
    if (Previous() != nullptr) Previous()(type, context, text);
  }
  int before_ = 0;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

// ---- views ----

struct Views {
  // The container is shown and its events are run before a test uses it, since the clicks need
  // laid-out items: the box rectangles come from the views' real geometry.
  Views() {
    container.resize(760, 360);
    container.show();
    QApplication::processEvents();
  }
  CFileTreeCtrl* tree() { return container.Tree(); }
  CFileListCtrl* list() { return container.List(); }
  QModelIndex TreeIndex(CFileNode* node) { return tree()->Model()->IndexOf(node); }
  // Reads the texts through the model in row order, so it shows the order the model presents, not
  // the order of the node chain. Without an argument it lists the top level, as an invalid index
  // stands for the model's root.
  std::vector<std::string> TreeTexts(const QModelIndex& parent = {}) {
    std::vector<std::string> texts;
    auto* m = tree()->Model();
    for (int r = 0; r < m->rowCount(parent); ++r)
      texts.push_back(m->index(r, 0, parent).data().toString().toStdString());
    return texts;
  }
  // Reads the box as the tree model reports it, whereas CheckOf reads the state stored in the
  // node. The tests use both, so that a wrong node state and a model that shows it wrongly can be
  // told apart.
  Qt::CheckState TreeCheck(CFileNode* node) {
    return static_cast<Qt::CheckState>(TreeIndex(node).data(Qt::CheckStateRole).toInt());
  }
  std::vector<std::string> ListColumn(int column) {
    std::vector<std::string> texts;
    auto* m = list()->Model();
    for (int r = 0; r < m->rowCount(); ++r) texts.push_back(m->index(r, column).data().toString().toStdString());
    return texts;
  }
  // Scrolls first, because CheckRect is in viewport coordinates and a box outside the visible part
  // could not be hit by the click.
  void ClickTreeBox(CFileNode* node) {
    const QModelIndex index = TreeIndex(node);
    tree()->Tree()->scrollTo(index);
    QTest::mouseClick(tree()->Tree()->viewport(), Qt::LeftButton, {}, tree()->Tree()->CheckRect(index).center());
  }
  // Only returns the point, after scrolling the row into view; the caller does the clicking. The
  // point is valid until the list is scrolled or sorted again, so ask for it right before each
  // click.
  QPoint ListBox(int row) {
    const QModelIndex index = list()->Model()->index(row, 0);
    list()->List()->scrollTo(index);
    return list()->List()->CheckRect(index).center();
  }

  CFileSelectCtrlContainer container;
};

// A failed ASSERT inside a lambda body leaves only that lambda, so the other language still runs
// and English is still restored. Tests outside this helper compare against English texts, which is
// why the language must not stay on German.
void ForEachLanguage(const std::function<void()>& body) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    body();
  }
  ui::SetLanguage(ui::kEnglish);
}

// A double-click as the platform delivers it: a click, then a press with a double-click.
BYTE CheckOf(CFileNode* node) { return node->GetProperties()->GetCheckState(); }

// The structure is zeroed before the call, so no field starts out with a stray value.
FileTreeStatistics StatsOf(CFileSystemNode* node) {
  FileTreeStatistics s{};
  node->GetStatistics(&s);
  return s;
}

// ---- the tree ----

TEST(FileTreeView, ShowsTheFoldersOfARealVolumeSortedWithTheirPictures) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  // Both checkers are attached before the root is set, so the filling of the models is watched as
  // well, not only the later clicks.
  ModelCheck treeCheck(v.tree()->Model());
  ModelCheck listCheck(v.list()->Model());
  v.tree()->SetRootNode(fat.Root());
  QApplication::processEvents();

  // The only top-level folder is the volume, opened and selected; the list shows its files.
  ASSERT_EQ(v.TreeTexts().size(), 1u);
  const QModelIndex volume = v.tree()->Model()->index(0, 0);
  // The index leads back to the very node the fixture built, which shows that the root itself has
  // no item and its child is row 0.
  EXPECT_EQ(v.tree()->Model()->NodeOf(volume), fat.Volume());
  // The file system's own name, the label RESCUE, follows the properties' name in brackets.
  EXPECT_EQ(volume.data().toString(), QString::fromUtf8(fat.Volume()->GetProperties()->GetName()) + " (RESCUE)");
  EXPECT_TRUE(v.tree()->Tree()->isExpanded(volume));
  EXPECT_EQ(v.tree()->Tree()->currentIndex(), volume);
  EXPECT_EQ(v.ListColumn(0), std::vector<std::string>{"Kept.bin"});

  // Folders only, alphabetically without regard to case; the deleted folder keeps its place.
  EXPECT_EQ(v.TreeTexts(volume), (std::vector<std::string>{"Docs", "Photos", "Trash"}));
  EXPECT_EQ(v.TreeTexts(v.TreeIndex(fat.At("Docs"))), std::vector<std::string>{"Old"});
  EXPECT_EQ(v.tree()->Model()->ImageOf(fat.Volume()), ui::kImageDrive);
  EXPECT_EQ(v.tree()->Model()->ImageOf(fat.At("Docs")), ui::kImageFolder);
  EXPECT_EQ(v.tree()->Model()->ImageOf(fat.At("Trash")), ui::kImageDeletedFolder);
  EXPECT_FALSE(v.TreeIndex(fat.At("Kept.bin")).isValid()) << "files are not tree items";

  // Selecting a folder shows its files, with the cells the properties give.
  v.tree()->Tree()->setCurrentIndex(v.TreeIndex(fat.At("Docs")));
  // Docs holds four files and the folder Old. Only the files are rows, so the count is 4 and not
  // 5.
  EXPECT_EQ(v.list()->Model()->rowCount(), 4);
  const int report = v.list()->Model()->RowOf(fat.At("Docs/Report.TXT"));
  ASSERT_GE(report, 0);
  auto cell = [&](int row, int column) {
    return v.list()->Model()->index(row, column).data().toString().toStdString();
  };
  EXPECT_EQ(cell(report, CFileListModel::kName), "Report.TXT");
  // 3000 / 1024 is 2.9297, shown with two decimals.
  EXPECT_EQ(cell(report, CFileListModel::kSize), "2.93 KB");
  EXPECT_EQ(cell(report, CFileListModel::kType), "TXT");
  // The parts of the date and time are not padded with zeros: 2019-05-01 10:00:00 appears as
  // 2019-5-1 10:0:0.
  EXPECT_EQ(cell(report, CFileListModel::kModified), "2019-5-1 10:0:0");
  EXPECT_EQ(cell(v.list()->Model()->RowOf(fat.At("Docs/archive.tar.gz")), CFileListModel::kType), "gz");
  EXPECT_EQ(cell(v.list()->Model()->RowOf(fat.At("Docs/README")), CFileListModel::kType), "");
  EXPECT_EQ(v.list()->List()->currentIndex().row(), 0) << "the first row is selected";

  // The deleted folder's deleted file wears the mark over its type icon.
  v.tree()->Tree()->setCurrentIndex(v.TreeIndex(fat.At("Trash")));
  // The file was deleted before its folder was, so the row shows that the builder recovered the
  // folder's entry and the file's entry inside it.
  ASSERT_EQ(v.list()->Model()->rowCount(), 1);
  EXPECT_TRUE(v.list()->Model()->NodeAt(0)->GetProperties()->GetFileState() & kFileStateDeleted);
  ForEachLanguage([&] { testsupport::SaveScreenshot(&v.container, "file_select_deleted"); });

  // Both ticks are taken back at the end of the body, so the run in the second language does not
  // start from leftover ticks.
  ForEachLanguage([&] {
    v.tree()->Tree()->setCurrentIndex(v.TreeIndex(fat.At("Docs")));
    v.list()->SortByColumn(CFileListModel::kSize);
    v.tree()->ToggleItemCheck(v.TreeIndex(fat.At("Docs/Old")));
    v.list()->ToggleRowCheck(0);
    // Emitted by hand so that the header reads its titles again; the language was switched after
    // the views had been built.
    v.list()->Model()->headerDataChanged(Qt::Horizontal, 0, CFileListModel::kColumnCount - 1);
    QApplication::processEvents();
    testsupport::SaveScreenshot(&v.container, "file_select_container");
    v.list()->ToggleRowCheck(0);
    v.tree()->ToggleItemCheck(v.TreeIndex(fat.At("Docs/Old")));
  });
}

TEST(FileTreeView, TicksSpreadDownTheSubtreeAndUpToTheRoot) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  QSignalSpy treeChanged(v.tree(), &CFileTreeCtrl::CheckStatesChanged);
  CFileNode* docs = fat.At("Docs");
  CFileNode* old = fat.At("Docs/Old");
  const FileTreeStatistics before = StatsOf(fat.Volume());
  EXPECT_EQ(before.dwCheckedFiles, 0u);

  v.ClickTreeBox(docs);
  // One click gives one signal although the tick spreads over a folder, a subfolder and five
  // files.
  EXPECT_EQ(treeChanged.count(), 1);
  for (const char* path : {"Docs", "Docs/Old", "Docs/Old/Letter.doc", "Docs/Report.TXT", "Docs/README"})
    EXPECT_EQ(CheckOf(fat.At(path)), kCheckChecked) << path;
  EXPECT_EQ(v.TreeCheck(docs), Qt::Checked);
  EXPECT_EQ(v.TreeCheck(old), Qt::Checked);
  // Photos and Kept.bin are still clear, so the volume can only be partly ticked.
  EXPECT_EQ(v.TreeCheck(fat.Volume()), Qt::PartiallyChecked);
  EXPECT_EQ(v.TreeCheck(fat.At("Photos")), Qt::Unchecked);
  const FileTreeStatistics ticked = StatsOf(fat.Volume());
  // The four files directly in Docs and Letter.doc in Docs/Old; folders are not counted as files.
  EXPECT_EQ(ticked.dwCheckedFiles, 5u);
  EXPECT_EQ(ticked.u64CheckedSize, 3000u + 12000 + 700 + 1 + 2500);

  // Clearing a file below makes its folders partly ticked; a partly ticked folder ticks whole.
  v.tree()->Tree()->setCurrentIndex(v.TreeIndex(old));
  QApplication::processEvents();
  // Letter.doc is the only file in Old, so clearing it clears Old completely, while Docs, with its
  // own files still ticked, drops to partly ticked.
  QTest::mouseClick(v.list()->List()->viewport(), Qt::LeftButton, {}, v.ListBox(0));
  EXPECT_EQ(CheckOf(fat.At("Docs/Old/Letter.doc")), kCheckUnchecked);
  EXPECT_EQ(v.TreeCheck(old), Qt::Unchecked);
  EXPECT_EQ(v.TreeCheck(docs), Qt::PartiallyChecked);
  v.ClickTreeBox(docs);
  EXPECT_EQ(v.TreeCheck(docs), Qt::Checked);
  EXPECT_EQ(CheckOf(fat.At("Docs/Old/Letter.doc")), kCheckChecked);
  EXPECT_EQ(v.list()->Model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked)
      << "the list shows a folder below the one ticked and reads its boxes again";

  // A fully ticked folder clears.
  v.ClickTreeBox(docs);
  for (const char* path : {"Docs", "Docs/Old", "Docs/Old/Letter.doc", "Docs/Report.TXT"})
    EXPECT_EQ(CheckOf(fat.At(path)), kCheckUnchecked) << path;
  EXPECT_EQ(v.TreeCheck(fat.Volume()), Qt::Unchecked);
  EXPECT_EQ(StatsOf(fat.Volume()).dwCheckedFiles, 0u);
  // Three clicks were made on the tree. The click on the list in between changed states too, but
  // the tree's signal does not report it.
  EXPECT_EQ(treeChanged.count(), 3);
}

// Records the thread each check state is written on.
struct ThreadRecordingProperties : SimpleFileProperties {
  using SimpleFileProperties::SimpleFileProperties;
  // Still stores the state as well as noting the thread, because the test compares `check` after
  // each toggle.
  void SetCheckState(BYTE s) override {
    check = s;
    writer = std::this_thread::get_id();
  }
  // A default-constructed id belongs to no thread, so comparing with std::thread::id() shows
  // whether SetCheckState was called at all.
  std::thread::id writer;
};

TEST(FileTreeView, TheToggleRunsOnAWorkerUnderTheWaitingDialog) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  // The worker writes check states only on its own thread: a file's properties are
  // swapped for ones that record where they were written.
  CFileNode* letter = fat.At("Docs/Old/Letter.doc");
  // Kept so that the last line of the test can put it back. `recording` is a local declared after
  // the volume and the views and is destroyed before them; the node must not still point to it
  // when they are torn down.
  IFileProperties* original = letter->GetProperties();
  ThreadRecordingProperties recording("letter.doc", 2500);
  letter->SetProperties(&recording);

  QString shownText;
  bool modal = false;
  // Starts as the failing value, as do the empty text and the false modal flag. If the runner or
  // the dialog were never reached, the expectations below would fail instead of passing by
  // default.
  bool framesPainted = true;
  ForEachLanguage([&] {
    // The runner is called in place of the normal worker start, while the dialog is already up, so
    // it can look at the dialog and at the frozen views from the GUI thread before it starts the
    // real worker. It captures locals by reference; the stub set further down replaces it before
    // they go out of scope.
    v.tree()->SetWorkRunner([&](const std::function<void()>& work) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dlg = dynamic_cast<ui::CWaitingDlg*>(w);
        if (dlg == nullptr || !dlg->isVisible()) continue;
        shownText = dlg->Text();
        modal = dlg->isModal();
        testsupport::SaveScreenshot(dlg, "file_tree_waiting");
      }
      framesPainted = v.tree()->Tree()->updatesEnabled() || v.list()->List()->updatesEnabled();
      // The real worker does the job, and its result is passed on, since false would be taken as a
      // worker that did not start.
      return ui::RunViewWorker(work);
    });
    v.tree()->ToggleItemCheck(v.TreeIndex(fat.At("Docs")));
    EXPECT_EQ(shownText, ui::LoadString(391));
    EXPECT_TRUE(modal);
    EXPECT_FALSE(framesPainted) << "tree and list are not painted while the worker writes";
    EXPECT_EQ(recording.check, kCheckChecked);
    // Together the two thread checks say that the write happened and that it was not on the GUI
    // thread.
    EXPECT_NE(recording.writer, std::this_thread::get_id());
    EXPECT_NE(recording.writer, std::thread::id());
    // The second toggle clears the folder again, so each language starts from an unticked tree.
    v.tree()->ToggleItemCheck(v.TreeIndex(fat.At("Docs")));
    EXPECT_EQ(recording.check, kCheckUnchecked);
  });
  EXPECT_TRUE(v.tree()->Tree()->updatesEnabled());
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<ui::CWaitingDlg*>(w) != nullptr && w->isVisible()) << "the waiting dialog is gone";

  // A worker that cannot start leaves every state as it was and tells nobody.
  QSignalSpy changed(v.tree(), &CFileTreeCtrl::CheckStatesChanged);
  // This runner reports failure without calling the work, so nothing can have been written.
  v.tree()->SetWorkRunner([](const std::function<void()>&) { return false; });
  v.tree()->ToggleItemCheck(v.TreeIndex(fat.At("Docs")));
  EXPECT_EQ(CheckOf(fat.At("Docs")), kCheckUnchecked);
  EXPECT_EQ(recording.check, kCheckUnchecked);
  EXPECT_EQ(changed.count(), 0);
  letter->SetProperties(original);
}

TEST(FileTreeView, SpaceTogglesTheSelectedFolderOnceWhenLetGo) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  CFileNode* photos = fat.At("Photos");
  v.tree()->Tree()->setCurrentIndex(v.TreeIndex(photos));
  QSignalSpy changed(v.tree(), &CFileTreeCtrl::CheckStatesChanged);
  QTest::keyPress(v.tree()->Tree(), Qt::Key_Space);
  EXPECT_EQ(CheckOf(photos), kCheckUnchecked) << "pressing does nothing";
  // The last argument marks the event as an auto-repeat. A release with that mark is what a held
  // key produces between its first press and the real release, and it must not count as letting
  // go.
  QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
  QApplication::sendEvent(v.tree()->Tree(), &repeat);
  EXPECT_EQ(CheckOf(photos), kCheckUnchecked) << "a held key's repeats do nothing";
  QTest::keyRelease(v.tree()->Tree(), Qt::Key_Space);
  EXPECT_EQ(CheckOf(photos), kCheckChecked);
  EXPECT_EQ(changed.count(), 1);
  // A full key click is one press and one release, so it adds exactly one toggle, the second in
  // all.
  QTest::keyClick(v.tree()->Tree(), Qt::Key_Space);
  EXPECT_EQ(CheckOf(photos), kCheckUnchecked);
  EXPECT_EQ(changed.count(), 2);
}

TEST(FileTreeView, ClicksOnABoxToggleAndDoubleClicksToggleTwice) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  CFileNode* photos = fat.At("Photos");
  const QModelIndex index = v.TreeIndex(photos);
  const QPoint box = v.tree()->Tree()->CheckRect(index).center();
  QSignalSpy changed(v.tree(), &CFileTreeCtrl::CheckStatesChanged);
  // Two toggles cancel out: the state ends where it began. The signal count of 2 is what shows
  // that both happened and that the click was not simply ignored.
  testsupport::DoubleClick(v.tree()->Tree()->viewport(), box);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(CheckOf(photos), kCheckUnchecked);
  EXPECT_NE(v.tree()->Tree()->currentIndex(), index) << "a press on the box does not select";

  // A right press on a label selects that folder.
  const QRect label = v.tree()->Tree()->visualRect(index);
  // Aims three pixels inside the right edge of the item, far from the box, so the press lands on
  // the label.
  QTest::mousePress(v.tree()->Tree()->viewport(), Qt::RightButton, {}, QPoint(label.right() - 3, label.center().y()));
  QTest::mouseRelease(v.tree()->Tree()->viewport(), Qt::RightButton, {}, QPoint(label.right() - 3, label.center().y()));
  EXPECT_EQ(v.tree()->Tree()->currentIndex(), index);
  // The list followed the new selection: Beach.jpg is the only file in Photos.
  EXPECT_EQ(v.list()->Model()->NodeAt(0), fat.At("Photos/Beach.jpg"));
}

TEST(FileTreeView, PicturesFollowTheStateBitsFirstMatchWins) {
  SyntheticTree t;
  struct Case {
    WORD state;
    bool fileSystem;
    int image;
  };
  // The table fixes the precedence. 0x08 beats 0x10 (0x18 gives the temp folder), each of them
  // beats 0x01 (0x09 and 0x11), and 0x01 beats the drive picture of a file-system node. With none
  // of these bits set, the node kind decides, and 0x02 has no effect on the picture.
  const Case cases[] = {{0, false, ui::kImageFolder},           {0, true, ui::kImageDrive},
                        {0x01, false, ui::kImageDeletedFolder}, {0x01, true, ui::kImageDeletedFolder},
                        {0x10, false, ui::kImageUnknownFolder}, {0x11, false, ui::kImageUnknownFolder},
                        {0x08, false, ui::kImageTempFolder},    {0x09, false, ui::kImageTempFolder},
                        {0x18, true, ui::kImageTempFolder},     {0x02, false, ui::kImageFolder}};
  for (const Case& c : cases) {
    // FileSystem takes no state, so the state is set afterwards through Props for both kinds of
    // node.
    CFileNode* node = c.fileSystem ? t.FileSystem(t.Root(), "fs", nullptr) : t.Folder(t.Root(), "f");
    t.Props(node).state = c.state;
    EXPECT_EQ(ui::CFileTreeModel::ImageOf(node), c.image) << "state " << c.state << " fs " << c.fileSystem;
  }
  // A file-system root without a name of its own shows only its properties' name.
  CFileSystemNode* unnamed = t.FileSystem(t.Root(), "2 NTFS", nullptr);
  CFileSystemNode* empty = t.FileSystem(t.Root(), "3 NTFS", "");
  CFileSystemNode* named = t.FileSystem(t.Root(), "4 NTFS", "Data");
  EXPECT_EQ(ui::CFileTreeModel::TextOf(unnamed), "2 NTFS");
  EXPECT_EQ(ui::CFileTreeModel::TextOf(empty), "3 NTFS");
  EXPECT_EQ(ui::CFileTreeModel::TextOf(named), "4 NTFS (Data)");
}

TEST(FileTreeView, FoldersBelowAnUnknownFolderKeepTheirOrderBelowTheFirstLevel) {
  SyntheticTree t;
  // Top level: in the root's order, unsorted.
  CFileNode* zeta = t.Folder(t.Root(), "zeta");
  CFileNode* raw = t.Folder(t.Root(), "Raw Files", 0x10);
  t.Folder(t.Root(), "alpha");
  for (const char* n : {"c", "B", "a"}) t.Folder(zeta, n);
  CFileNode* jpg = nullptr;
  // Only JPG is kept for the next level, to have a folder two steps below the unknown one.
  for (const char* n : {"ZIP", "JPG", "bmp"}) {
    CFileNode* f = t.Folder(raw, n);
    if (std::string(n) == "JPG") jpg = f;
  }
  for (const char* n : {"y", "x", "z"}) t.Folder(jpg, n);
  // D is added after c, B and a, and sorts last among zeta's children; q sits below it to show
  // that ordinary folders are sorted at deeper levels too.
  CFileNode* deep = t.Folder(t.Folder(zeta, "D"), "q");
  for (const char* n : {"2", "10", "1"}) t.Folder(deep, n);
  Views v;
  ModelCheck treeCheck(v.tree()->Model());
  v.tree()->SetRootNode(t.Root());
  EXPECT_EQ(v.TreeTexts(), (std::vector<std::string>{"zeta", "Raw Files", "alpha"}));
  EXPECT_EQ(v.TreeTexts(v.TreeIndex(zeta)), (std::vector<std::string>{"a", "B", "c", "D"}));
  // The direct children of the unknown folder are sorted without regard to case; the stop applies
  // from their own children on, as the next line checks.
  EXPECT_EQ(v.TreeTexts(v.TreeIndex(raw)), (std::vector<std::string>{"bmp", "JPG", "ZIP"}));
  EXPECT_EQ(v.TreeTexts(v.TreeIndex(jpg)), (std::vector<std::string>{"y", "x", "z"})) << "not descended into";
  // Names are compared as text, not as numbers, so "10" comes before "2".
  EXPECT_EQ(v.TreeTexts(v.TreeIndex(deep)), (std::vector<std::string>{"1", "10", "2"}));
  // Several top-level folders: the first is selected but not opened.
  EXPECT_FALSE(v.tree()->Tree()->isExpanded(v.TreeIndex(zeta)));
  EXPECT_EQ(v.tree()->Tree()->currentIndex(), v.TreeIndex(zeta));
}

TEST(FileTreeView, SelectNodeFindsFoldersOnlyAndEmptyTreesStayEmpty) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  auto* tree = v.tree()->Tree();
  // The target lies below a closed folder, so selecting it also has to open Docs on the way. The
  // list follows to the file in Old.
  EXPECT_TRUE(tree->SelectNode(fat.At("Docs/Old")));
  EXPECT_EQ(tree->currentIndex(), v.TreeIndex(fat.At("Docs/Old")));
  EXPECT_TRUE(tree->isExpanded(v.TreeIndex(fat.At("Docs"))));
  EXPECT_EQ(v.list()->Model()->NodeAt(0), fat.At("Docs/Old/Letter.doc"));

  // Taken before the failing calls, so one comparison after them shows that none of the four moved
  // the selection.
  const QModelIndex before = tree->currentIndex();
  EXPECT_FALSE(tree->SelectNode(fat.At("Docs/Report.TXT"))) << "a file has no item";
  EXPECT_FALSE(tree->SelectNode(fat.Root()));
  EXPECT_FALSE(tree->SelectNode(nullptr));
  SyntheticTree other;
  // A node of another tree must be refused even though it is a folder: it has no place below the
  // root now shown.
  EXPECT_FALSE(tree->SelectNode(other.Folder(other.Root(), "elsewhere")));
  EXPECT_EQ(tree->currentIndex(), before) << "nothing changed";
  EXPECT_TRUE(tree->SelectNode(fat.Volume())) << "the first top-level item";
  EXPECT_EQ(tree->currentIndex(), v.tree()->Model()->index(0, 0));

  SyntheticTree empty;
  v.tree()->SetRootNode(empty.Root());
  EXPECT_EQ(v.tree()->Model()->rowCount(), 0);
  // Besides testing null, this takes the view off `empty`, which is declared after the views and
  // is therefore destroyed before them.
  v.tree()->SetRootNode(nullptr);
  EXPECT_EQ(v.tree()->Model()->rowCount(), 0);
}

TEST(FileTreeView, DeepTreesAreWalkedWithoutRecursion) {
  // Deep enough that one stack frame per level would overflow the stack.
  constexpr int kDepth = 300000;
  SyntheticTree t;
  // chain[0] is the root and chain[i] the folder at level i, so an index into this vector is also
  // a depth. The limits further down rely on that.
  std::vector<CFileNode*> chain{t.Root()};
  for (int i = 0; i < kDepth; ++i) chain.push_back(t.Folder(chain.back(), "d" + std::to_string(i)));
  t.File(chain.back(), "bottom.bin", 5);
  ui::CFileTreeModel model;
  model.SetRoot(t.Root());
  // Finding the index of the lowest folder forces the model to deal with all the levels above it.
  const QModelIndex bottom = model.IndexOf(chain.back());
  ASSERT_TRUE(bottom.isValid());
  EXPECT_EQ(model.NodeOf(bottom), chain.back());
  int depth = 0;
  for (QModelIndex i = bottom; i.isValid(); i = i.parent()) ++depth;
  // The walk goes up through parent() until the index is invalid. The root has no item, so the
  // count is the number of folders and not one more.
  EXPECT_EQ(depth, kDepth);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.RefreshSubtree(model.index(0, 0));
  // With one folder a level there is one signal a level, from chain[1] down to chain[300000]. The
  // file at the bottom is not a tree item and adds none.
  EXPECT_EQ(changed.count(), kDepth) << "the item and every listed level below it";
  model.RefreshAll();
  model.RefreshAncestors(bottom);
  // The toggle goes to the nodes directly, past the model. That the lowest index then reads as
  // ticked shows that the model takes the state from the node when asked, and that the spreading
  // copes with the depth as well.
  t.Root()->ToggleCheckState(chain[1], FALSE);
  EXPECT_EQ(bottom.data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // The tree view lays out open folders one stack frame a level: it opens a path down to
  // a folder only as deep as that stays safe, and refuses deeper ones.
  Views v;
  v.tree()->SetRootNode(t.Root());
  EXPECT_FALSE(v.tree()->Tree()->SelectNode(chain.back()));
  EXPECT_TRUE(v.tree()->Tree()->SelectNode(chain[ui::CTreeCtrlPlus::kDeepestShownLevel]));
  EXPECT_EQ(v.tree()->Model()->NodeOf(v.tree()->Tree()->currentIndex()), chain[ui::CTreeCtrlPlus::kDeepestShownLevel]);
  EXPECT_FALSE(v.tree()->Tree()->SelectNode(chain[ui::CTreeCtrlPlus::kDeepestShownLevel + 1]));
  // Draws the window with the deepest permitted path open, so laying out and painting that path
  // are exercised and not just the selection.
  v.container.grab();
}

// ---- the list ----

TEST(FileListView, SortsARealFolderByEachColumnBothWays) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  ModelCheck listCheck(v.list()->Model());
  auto* header = v.list()->List()->SortHeader();
  struct Case {
    int column;
    std::vector<std::string> ascending;
  };
  const Case cases[] = {
      {CFileListModel::kName, {"archive.tar.gz", "Budget.xls", "README", "Report.TXT"}},
      {CFileListModel::kSize, {"README", "archive.tar.gz", "Report.TXT", "Budget.xls"}},
      {CFileListModel::kType, {"README", "archive.tar.gz", "Report.TXT", "Budget.xls"}},
      {CFileListModel::kModified, {"README", "Report.TXT", "archive.tar.gz", "Budget.xls"}},
  };
  // Each column is sorted twice from a state in which it has not been clicked yet, so the first
  // sort is ascending and the second descending. README's empty type sorts first, and TXT comes
  // after gz because case is ignored; by bytes, the capital T would come first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    CFileNode* selected = v.list()->SelectedNode();
    v.list()->SortByColumn(c.column);
    EXPECT_EQ(v.ListColumn(0), c.ascending);
    EXPECT_EQ(header->Arrow(c.column), ui::kArrowUp);
    EXPECT_EQ(v.list()->SelectedNode(), selected) << "the selection stays on its file";
    v.list()->SortByColumn(c.column);
    // An exact reversal is right here only because no two files tie in any column; with ties,
    // equal rows would keep their order instead.
    EXPECT_EQ(v.ListColumn(0), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
    EXPECT_EQ(header->Arrow(c.column), ui::kArrowDown);
    for (int other = 0; other < CFileListModel::kColumnCount; ++other)
      if (other != c.column) {
        EXPECT_EQ(header->Arrow(other), ui::kArrowNone);
      }
  }
  // A header click sorts: the name column's third click is ascending again.
  const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section.center());
  EXPECT_EQ(v.ListColumn(0), cases[0].ascending);
  // Another folder comes in its own order, and no arrow claims otherwise.
  v.tree()->Tree()->SelectNode(fat.At("Photos"));
  // The direction of each column is remembered, but the new folder is shown unsorted, so the arrow
  // has to go.
  EXPECT_EQ(header->Arrow(0), ui::kArrowNone);
}

TEST(FileListView, RowsWithoutTheColumnsValueComeLastInBothDirections) {
  // Carved files have no times; many of them beside timed files is where an ordering
  // that calls such pairs equal would break a sort.
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "mixed");
  std::vector<CFileNode*> untimed;
  for (int i = 0; i < 400; ++i) {
    // 7919 shares no factor with 1000, so the 400 sizes are all different and scrambled against
    // the order in which the files are added.
    CFileNode* f = t.File(folder, "f" + std::to_string(i), static_cast<uint64_t>((i * 7919) % 1000));
    SimpleFileProperties& p = t.Props(f);
    // Every third file is untimed and every fifth has no size, independently of each other. Some
    // files lack both values, some one and some none.
    if (i % 3 == 0) {
      p.validMask = 0x1C7;
      untimed.push_back(f);
    } else {
      // FILETIME counts in units of 100 ns, so the factor makes whole seconds. The three times are
      // set equal, which lets one key below check all three time columns.
      p.modified = platform::U64ToFileTime(static_cast<uint64_t>((i * 104729) % 5000) * 10000000);
      p.created = p.accessed = p.modified;
    }
    if (i % 5 == 0) p.validMask &= ~kValidSize;
  }
  Views v;
  v.tree()->SetRootNode(t.Root());
  auto* model = v.list()->Model();
  ASSERT_EQ(model->rowCount(), 400);
  for (int column :
       {CFileListModel::kModified, CFileListModel::kCreated, CFileListModel::kAccessed, CFileListModel::kSize}) {
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(testing::Message() << "column " << column << " pass " << pass);
      // A copy, because the sort rearranges the model's rows and the order before it is needed to
      // judge the tail.
      const std::vector<CFileNode*> before = model->Rows();
      v.list()->SortByColumn(column);
      const bool descending = pass == 1;
      const int mask = CFileListModel::MaskOf(column);
      const auto& rows = model->Rows();
      auto has = [&](CFileNode* n) { return (n->GetProperties()->GetValidMask() & mask) != 0; };
      // The first row without the value. From here to the end no row may have it; that is checked
      // before the two parts are looked at separately.
      const auto firstWithout = std::find_if_not(rows.begin(), rows.end(), has);
      EXPECT_TRUE(std::none_of(firstWithout, rows.end(), has)) << "every row without the value is last";
      auto key = [&](CFileNode* n) {
        auto* p = static_cast<SimpleFileProperties*>(n->GetProperties());
        return column == CFileListModel::kSize ? p->size : platform::FileTimeToU64(p->modified);
      };
      // Compares neighbours inside the front part only. The first condition covers an empty front
      // part and the second stops at its last row, which has no neighbour with a value.
      for (auto it = rows.begin(); it != firstWithout && it + 1 != firstWithout; ++it) {
        if (descending)
          EXPECT_GE(key(*it), key(*(it + 1)));
        else
          EXPECT_LE(key(*it), key(*(it + 1)));
      }
      // Rows without the value keep the order they had among themselves.
      std::vector<CFileNode*> tail(firstWithout, rows.end());
      std::vector<CFileNode*> expected;
      for (CFileNode* n : before)
        if (!has(n)) expected.push_back(n);
      EXPECT_EQ(tail, expected);
      // A missing value is shown as an empty cell, not as zero or as the earliest time.
      for (CFileNode* n : tail) EXPECT_EQ(model->index(model->RowOf(n), column).data().toString(), "");
    }
  }
}

TEST(FileListView, NamesSortWithoutRegardToCaseOrAccents) {
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "names");
  // Long names that agree in their first sixteen bytes are told apart by the rest.
  for (const char* n : {"beta.TXT", "Holiday photo number 2.jpg", "\xC3\x84pfel.doc", "alpha.txt", "Zebra",
                        "holiday photo number 10.jpg", "apfel.Doc", "Holiday photo", "\xC3\xA9" "clair.jpg",
                        "HOLIDAY PHOTO NUMBER 1.JPG", "Eclair.PNG"})
    t.File(folder, n, 1);
  Views v;
  v.tree()->SetRootNode(t.Root());
  const std::vector<std::string> byName{"alpha.txt",
                                        "\xC3\x84pfel.doc",
                                        "apfel.Doc",
                                        "beta.TXT",
                                        "\xC3\xA9" "clair.jpg",
                                        "Eclair.PNG",
                                        "Holiday photo",
                                        "HOLIDAY PHOTO NUMBER 1.JPG",
                                        "holiday photo number 10.jpg",
                                        "Holiday photo number 2.jpg",
                                        "Zebra"};
  v.list()->SortByColumn(CFileListModel::kName);
  EXPECT_EQ(v.ListColumn(0), byName);
  // Descending, the two apples that fold alike keep their order.
  std::vector<std::string> descending(byName.rbegin(), byName.rend());
  // A descending sort does not turn ties round. A plain reversal has apfel.Doc at 8 and Äpfel.doc
  // at 9; since the two fold alike they stay in their earlier order, so the pair is swapped back.
  std::swap(descending[8], descending[9]);
  v.list()->SortByColumn(CFileListModel::kName);
  EXPECT_EQ(v.ListColumn(0), descending);
  // The third click makes the names ascend again, so that the sort by type below starts from
  // byName and its ties can be predicted: the jpg group comes out as éclair, NUMBER 1, number 10,
  // number 2.
  v.list()->SortByColumn(CFileListModel::kName);
  v.list()->SortByColumn(CFileListModel::kType);
  // Types equal but for case keep the name order.
  EXPECT_EQ(v.ListColumn(CFileListModel::kType),
            (std::vector<std::string>{"", "", "doc", "Doc", "jpg", "JPG", "jpg", "jpg", "PNG", "txt", "TXT"}));
}

TEST(FileListView, EverySortKeepsTiesInTheOrderTheRowsHad) {
  // Few distinct values, so that most pairs tie, and names that agree in their first
  // sixteen bytes or end there; every sort must leave exactly the order a stable sort of
  // the rows shown before gives, with the rows without the value after the others.
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "many");
  CFileNode* other = t.Folder(t.Root(), "other");
  t.File(other, "only.txt", 1);
  static const char* kStems[] = {"a", "A", "\xC3\x84", "b", "Holiday photo n", "holiday photo nu", "HOLIDAY PHOTO NUMBER",
                                 "holiday photo number", "\xC3\xA9" "clair", "Eclair", "z", "dir/x"};
  static const char* kTypes[] = {"", ".txt", ".TXT", ".jpeg", ".Jpeg", ".a.b", ".tar.gz", ".verylongextension17"};
  // A fixed seed gives the same 3000 files on each run, so a failure can be repeated.
  uint64_t seed = 12345;
  // Steps the generator and returns the top 31 bits of the new state through the comma operator.
  // The high bits are used because the low bits of such a generator repeat after short periods.
  auto next = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 33; };
  for (int i = 0; i < 3000; ++i) {
    // One number supplies all the choices for a file, mostly taken from different bit ranges
    // through shifts. Adding a step with another next() would change the files that follow.
    const uint64_t r = next();
    std::string name = std::string(kStems[r % 12]) + (r % 5 == 0 ? std::to_string(r % 7) : "") + kTypes[(r >> 8) % 8];
    CFileNode* f = t.File(folder, name, (r >> 12) % 6);
    SimpleFileProperties& p = t.Props(f);
    p.modified = platform::U64ToFileTime(((r >> 16) % 4) * 10000000ull);
    p.created = platform::U64ToFileTime(((r >> 18) % 3) * 10000000ull);
    p.accessed = platform::U64ToFileTime(((r >> 20) % 5) * 10000000ull);
    // The mask is replaced here and has bits taken away on the next line. In the other order this
    // assignment would overwrite the removal.
    if ((r >> 24) % 7 == 0) p.validMask = 0x1C7;
    if ((r >> 27) % 11 == 0) p.validMask &= ~(kValidSize | kValidName);
  }
  Views v;
  v.tree()->SetRootNode(t.Root());
  v.tree()->Tree()->SelectNode(folder);
  auto* model = v.list()->Model();
  ASSERT_EQ(model->rowCount(), 3000);

  // Works out the order the model must show, by a plain route: split off the rows without the
  // value, compute a key for each remaining row, and sort those stably. It takes the rows by
  // value, so the model's own list is left alone.
  auto expected = [](std::vector<CFileNode*> rows, int column, bool descending) {
    const int mask = CFileListModel::MaskOf(column);
    auto has = [mask](CFileNode* n) { return (n->GetProperties()->GetValidMask() & mask) != 0; };
    // The stable partition keeps both groups in their previous order, and the group behind it is
    // not touched again. That is the rule for rows without the value.
    const auto without = std::stable_partition(rows.begin(), rows.end(), has);
    ui::CFoldedNames folded;
    std::map<CFileNode*, std::string> texts;
    std::map<CFileNode*, uint64_t> numbers;
    for (auto it = rows.begin(); it != without; ++it) {
      auto* p = static_cast<SimpleFileProperties*>((*it)->GetProperties());
      const std::string_view name = p->name;
      if (column == CFileListModel::kName) texts[*it] = std::string(folded.Key(name));
      if (column == CFileListModel::kType) texts[*it] = std::string(folded.Key(ui::FileExtension(name)));
      if (column == CFileListModel::kSize) numbers[*it] = p->size;
      if (column == CFileListModel::kModified) numbers[*it] = platform::FileTimeToU64(p->modified);
      if (column == CFileListModel::kCreated) numbers[*it] = platform::FileTimeToU64(p->created);
      if (column == CFileListModel::kAccessed) numbers[*it] = platform::FileTimeToU64(p->accessed);
    }
    // Each column fills exactly one of the two maps, so a non-empty `texts` means a text column.
    // If neither is filled, no row has the value and nothing is compared.
    auto compare = [&](CFileNode* a, CFileNode* b) {
      if (!texts.empty()) return ui::CompareFolded(texts[a], texts[b]);
      return numbers[a] < numbers[b] ? -1 : (numbers[a] > numbers[b] ? 1 : 0);
    };
    // Descending turns the comparison round instead of reversing the sorted rows. Equal rows then
    // still compare as "not before" and keep their order; reversing the result would turn each
    // group of ties round too.
    std::stable_sort(rows.begin(), without,
                     [&](CFileNode* a, CFileNode* b) { return descending ? compare(a, b) > 0 : compare(a, b) < 0; });
    return rows;
  };

  // Clicks on one column after another and on the same one again, and a visit to another
  // folder in between, which shows this one in its own order again.
  bool descending[CFileListModel::kColumnCount] = {};
  // The sequence mixes first clicks, repeats and returns to a column after others. For the type
  // column it gives ascending, descending, ascending, then, after the visit marked by -1,
  // descending: changing folders resets the rows but not the column's next direction.
  const int clicks[] = {CFileListModel::kName,     CFileListModel::kName,    CFileListModel::kType,
                        CFileListModel::kSize,     CFileListModel::kSize,    CFileListModel::kName,
                        CFileListModel::kModified, CFileListModel::kType,    CFileListModel::kType,
                        -1,                        CFileListModel::kType,    CFileListModel::kCreated,
                        CFileListModel::kAccessed, CFileListModel::kCreated, CFileListModel::kName};
  for (size_t i = 0; i < std::size(clicks); ++i) {
    const int column = clicks[i];
    if (column < 0) {
      v.tree()->Tree()->SelectNode(other);
      // Confirms that the other folder really was shown; otherwise coming back would not reload
      // this one and the next comparison would start from a sorted list.
      ASSERT_EQ(model->rowCount(), 1);
      v.tree()->Tree()->SelectNode(folder);
      continue;
    }
    SCOPED_TRACE(testing::Message() << "click " << i << " on column " << column);
    // Worked out before the click, from the rows as they are now, because each sort's ties depend
    // on what the previous click left.
    const std::vector<CFileNode*> want = expected(model->Rows(), column, descending[column]);
    v.list()->SortByColumn(column);
    descending[column] = !descending[column];
    ASSERT_EQ(model->Rows(), want);
  }
}

TEST(FileListView, TheTypeIsWhatFollowsTheLastDotOfTheLastPathPart) {
  // The dot must lie in the last path part: "dir.d/file" has no type, and a backslash separates
  // parts just as a slash does. A trailing dot gives an empty type, while a leading dot counts
  // like any other, so ".profile" has the type "profile".
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "gz"}, {"a", ""},      {"a.", ""},          {".profile", "profile"},
      {"dir.d/file", ""},       {"dir/f.txt", "txt"}, {"dir.d\\file", ""}, {"x.y\\z.w", "w"},
      {"", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ui::FileExtension(name), type) << name;
}

TEST(FileListView, ColoursAndMarksTellFilesApart) {
  SyntheticTree t;
  CFileNode* folder = t.Folder(t.Root(), "f");
  CFileNode* plain = t.File(folder, "plain.txt", 1);
  CFileNode* compressed = t.File(folder, "packed.txt", 1, kFileAttributeCompressed);
  CFileNode* encrypted = t.File(folder, "secret.txt", 1, kFileAttributeEncrypted);
  CFileNode* both = t.File(folder, "both.txt", 1, kFileAttributeEncrypted | kFileAttributeCompressed);
  CFileNode* deletedSecret = t.File(folder, "gone.txt", 1, kFileAttributeEncrypted, kFileStateDeleted);
  Views v;
  v.tree()->SetRootNode(t.Root());
  auto* m = v.list()->Model();
  // Returns an invalid colour when the model gives no brush, which stands for the default text
  // colour. It reads a cell other than the name, so the colour is seen to reach beyond the first
  // column.
  auto colour = [&](CFileNode* n) {
    const QVariant brush = m->index(m->RowOf(n), 3).data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
  };
  EXPECT_FALSE(colour(plain).isValid());
  EXPECT_EQ(colour(compressed), QColor(0, 0, 255));
  EXPECT_EQ(colour(encrypted), QColor(0, 160, 0));
  // Compression wins over encryption when both attributes are set. The line below adds that being
  // deleted does not alter the colour.
  EXPECT_EQ(colour(both), QColor(0, 0, 255));
  EXPECT_EQ(colour(deletedSecret), QColor(0, 160, 0));
  auto picture = [&](CFileNode* n) {
    // Turned into an image because images compare by their pixels, which is what "the same icon"
    // means here.
    return m->index(m->RowOf(n), 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
  };
  EXPECT_EQ(picture(plain), picture(encrypted)) << "same type, same icon";
  EXPECT_NE(picture(plain), picture(deletedSecret)) << "the deleted mark";
  // The mark is red: some pixel of the marked icon is strongly red.
  const QImage marked = picture(deletedSecret);
  bool red = false;
  for (int y = 0; y < marked.height(); ++y)
    for (int x = 0; x < marked.width(); ++x) {
      const QColor c = marked.pixelColor(x, y);
      // The thresholds allow for softened edges: strong red, little green and blue, and nearly
      // opaque. One such pixel is enough.
      red = red || (c.red() > 180 && c.green() < 60 && c.blue() < 60 && c.alpha() > 200);
    }
  EXPECT_TRUE(red);
}

TEST(FileListView, TickingFilesUpdatesTheTreeAndThePage) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  QSignalSpy listChanged(v.list(), &CFileListCtrl::CheckStatesChanged);
  CFileNode* first = v.list()->Model()->NodeAt(0);
  QTest::mouseClick(v.list()->List()->viewport(), Qt::LeftButton, {}, v.ListBox(0));
  EXPECT_EQ(CheckOf(first), kCheckChecked);
  EXPECT_EQ(listChanged.count(), 1);
  EXPECT_EQ(v.TreeCheck(fat.At("Docs")), Qt::PartiallyChecked);
  EXPECT_EQ(v.TreeCheck(fat.Volume()), Qt::PartiallyChecked);
  EXPECT_EQ(StatsOf(fat.Volume()).dwCheckedFiles, 1u);

  // Check all ticks every file of the folder, not its subfolders' files; none clears them.
  v.list()->OnCommand(CFileListCtrl::kCommandCheckAll);
  // Ticking the whole folder is a single change for the listeners, not one signal a file.
  EXPECT_EQ(listChanged.count(), 2);
  for (CFileNode* n : v.list()->Model()->Rows()) EXPECT_EQ(CheckOf(n), kCheckChecked);
  EXPECT_EQ(CheckOf(fat.At("Docs/Old/Letter.doc")), kCheckUnchecked);
  EXPECT_EQ(v.TreeCheck(fat.At("Docs")), Qt::PartiallyChecked) << "its subfolder is not ticked";
  EXPECT_EQ(StatsOf(fat.Volume()).dwCheckedFiles, 4u);
  // 15701 bytes, the four files of Docs without the 2500 of Letter.doc.
  EXPECT_EQ(StatsOf(fat.Volume()).u64CheckedSize, 3000u + 12000 + 700 + 1);
  v.tree()->Tree()->SelectNode(fat.At("Docs/Old"));
  v.list()->SetAllChecks(1);
  EXPECT_EQ(v.TreeCheck(fat.At("Docs/Old")), Qt::Checked);
  // With its own four files ticked before, Docs needed only Old to be complete; the tick made in
  // the subfolder's list has to travel up two levels.
  EXPECT_EQ(v.TreeCheck(fat.At("Docs")), Qt::Checked);
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  v.list()->OnCommand(CFileListCtrl::kCommandCheckNone);
  for (CFileNode* n : v.list()->Model()->Rows()) EXPECT_EQ(CheckOf(n), kCheckUnchecked);
  // Clearing the list leaves Old ticked, and that keeps Docs partly ticked. Letter.doc is the one
  // file still counted.
  EXPECT_EQ(v.TreeCheck(fat.At("Docs")), Qt::PartiallyChecked);
  EXPECT_EQ(StatsOf(fat.Volume()).dwCheckedFiles, 1u);

  // A double-click on a box toggles it twice and asks for a preview of the file.
  QSignalSpy commands(v.list(), &CFileListCtrl::CommandRequested);
  const int before = listChanged.count();
  testsupport::DoubleClick(v.list()->List()->viewport(), v.ListBox(1));
  // The two toggles bring the box back to clear, so the signal count is the evidence that both
  // took place.
  EXPECT_EQ(listChanged.count(), before + 2);
  EXPECT_EQ(CheckOf(v.list()->Model()->NodeAt(1)), kCheckUnchecked);
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands[0][0].toInt(), CFileListCtrl::kCommandOpen);
  EXPECT_EQ(commands[0][1].value<CFileNode*>(), v.list()->Model()->NodeAt(1));
}

TEST(FileListView, DoubleClickAndContextMenuAskThePageForPreviewAndRecovery) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  v.list()->SortByColumn(CFileListModel::kName);
  QSignalSpy commands(v.list(), &CFileListCtrl::CommandRequested);
  auto* view = v.list()->List();
  // The middle of row 1's size cell, a place without a box. Sorted by name, row 1 is Budget.xls.
  const QRect nameCell = view->visualRect(v.list()->Model()->index(1, CFileListModel::kSize));
  testsupport::DoubleClick(view->viewport(), nameCell.center());
  ASSERT_EQ(commands.count(), 1);
  // The literal ties the command to its number; the ticking test above expects kCommandOpen for
  // the same gesture.
  EXPECT_EQ(commands[0][0].toInt(), 1207);
  EXPECT_EQ(commands[0][1].value<CFileNode*>(), fat.At("Docs/Budget.xls"));
  EXPECT_EQ(CheckOf(fat.At("Docs/Budget.xls")), kCheckUnchecked) << "away from the box nothing is ticked";

  ForEachLanguage([&] {
    commands.clear();
    const QRect row = view->visualRect(v.list()->Model()->index(3, CFileListModel::kType));
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, row.center());
    // The simulated right click does not bring a context-menu event with it, so one is sent by
    // hand. The click comes first because it selects the row the menu refers to.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row.center(), view->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(view->viewport(), &menuEvent);
    QMenu* menu = v.list()->ContextMenu();
    ASSERT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), ui::LoadString(330));
    EXPECT_EQ(menu->actions()[1]->text(), ui::LoadString(329));
    testsupport::SaveScreenshot(menu, "file_list_context_menu");
    // The actions are triggered directly, without clicking in the menu, and the menu is then
    // hidden so that the next language opens it afresh.
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    menu->hide();
    ASSERT_EQ(commands.count(), 2);
    EXPECT_EQ(commands[0][0].toInt(), CFileListCtrl::kCommandPreview);
    EXPECT_EQ(commands[1][0].toInt(), CFileListCtrl::kCommandRecovery);
    EXPECT_EQ(commands[1][1].value<CFileNode*>(), fat.At("Docs/Report.TXT"));
  });

  // Without a selected row there is no menu.
  v.tree()->Tree()->SelectNode(fat.At("Photos"));
  // Showing a folder selects its first row, so the selection has to be removed by hand to get a
  // list with rows but no selected one.
  view->selectionModel()->clear();
  QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(5, 5), view->viewport()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(view->viewport(), &again);
  EXPECT_FALSE(v.list()->ContextMenu()->isVisible());
}

TEST(FileListView, LocateNodeSwitchesTreeAndListToTheFilesFolder) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  EXPECT_FALSE(v.list()->LocateNode(nullptr));
  CFileNode* letter = fat.At("Docs/Old/Letter.doc");
  EXPECT_TRUE(v.list()->LocateNode(letter));
  EXPECT_EQ(v.tree()->Tree()->currentIndex(), v.TreeIndex(fat.At("Docs/Old")));
  // The list also keeps the tree item of the folder it shows, and it must move along with the
  // tree's selection.
  EXPECT_EQ(v.list()->FolderItem(), v.TreeIndex(fat.At("Docs/Old")));
  EXPECT_EQ(v.list()->SelectedNode(), letter);

  // A file of the folder shown is selected in place.
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  // Sorting first makes the check meaningful: if LocateNode reloaded the folder, the rows would
  // fall back to the folder's own order and the row number could differ.
  v.list()->SortByColumn(CFileListModel::kName);
  CFileNode* report = fat.At("Docs/Report.TXT");
  EXPECT_TRUE(v.list()->LocateNode(report));
  EXPECT_EQ(v.list()->SelectedNode(), report);
  EXPECT_EQ(v.list()->Model()->RowOf(report), 3) << "the sorted order is kept";

  // A folder is not a row: its parent is shown and nothing is selected there for it.
  EXPECT_FALSE(v.list()->LocateNode(fat.At("Docs/Old")));
  EXPECT_EQ(v.tree()->Tree()->currentIndex(), v.TreeIndex(fat.At("Docs")));
}

TEST(FileListView, FoldersWithoutFilesAndResetsShowNothing) {
  FAT_TREE_OR_FAIL(fat);
  Views v;
  v.tree()->SetRootNode(fat.Root());
  v.tree()->Tree()->SelectNode(fat.At("Docs"));
  ASSERT_GT(v.list()->Model()->rowCount(), 0);
  // The call is ignored and the four rows of Docs stay; the list is not emptied.
  v.list()->ShowFolder(fat.At("Docs/Report.TXT"));
  EXPECT_EQ(v.list()->Model()->rowCount(), 4) << "a file is not a folder to show";
  SyntheticTree t;
  CFileNode* onlyFolders = t.Folder(t.Root(), "outer");
  t.Folder(onlyFolders, "inner");
  v.list()->ShowFolder(onlyFolders);
  EXPECT_EQ(v.list()->Model()->rowCount(), 0);
  EXPECT_EQ(v.list()->SelectedNode(), nullptr);

  v.list()->OnCommand(CFileListCtrl::kCommandThumbnailMode);
  EXPECT_TRUE(v.list()->IsThumbnailMode());
  EXPECT_FALSE(v.list()->List()->isVisible());
  // A reset leaves thumbnail mode as well as emptying the list, so the ordinary list is visible
  // again without a further command.
  v.list()->ResetItems();
  EXPECT_FALSE(v.list()->IsThumbnailMode());
  EXPECT_TRUE(v.list()->List()->isVisible());
  EXPECT_EQ(v.list()->Model()->rowCount(), 0);
  // Clearing keeps the reserved storage, so the list can be refilled up to that number of rows
  // without allocating again.
  EXPECT_GE(v.list()->Model()->Rows().capacity(), CFileListModel::kReservedRows);
}

TEST(FileViews, AnNtfsTreeShowsCompressedFilesAndDeletedFolders) {
  // make test installs mkntfs and builds the fixture writer: a missing one fails here.
  std::string why;
  // The script runs in order. The folder is marked compressed before notes.txt is written into it,
  // and lost.bin is deleted before its folder, so the image ends with a compressed file and a
  // deleted folder.
  auto image = ntfstest::NtfsImage::Make(16, 4096,
                                         "mkdir /Docs\nmkdir /Docs/packed\ncompress /Docs/packed\n"
                                         "text /Docs/packed/notes.txt 60000 1\nwrite /Docs/plain.bin 5000 2\n"
                                         "mkdir /old\nwrite /old/lost.bin 3000 3\ndelete /old/lost.bin\ndelete /old\n",
                                         &why);
  ASSERT_NE(image, nullptr) << why;
  testsupport::MemoryDevice device(image->Bytes());
  CNTFSDirectoryTreeBuilder builder(0);
  // The deleter frees the whole subtree below the volume, not just its top node. The device is
  // declared earlier and so outlives the tree built from it.
  std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> volume(builder.Run(0, &device, nullptr),
                                                                      [](CFileSystemNode* n) { DeleteFileTree(n); });
  ASSERT_NE(volume, nullptr);
  SyntheticTree holder;
  // The holder's root only links the volume in and does not own it. The link is undone at the end
  // of the test, because `holder` is destroyed before `volume`.
  holder.Root()->AddChild(volume.get());
  Views v;
  ModelCheck treeCheck(v.tree()->Model());
  v.tree()->SetRootNode(holder.Root());
  const QModelIndex top = v.tree()->Model()->index(0, 0);
  EXPECT_EQ(v.TreeTexts(top), (std::vector<std::string>{"Docs", "old"}));
  CFileNode* old = v.tree()->Model()->NodeOf(v.tree()->Model()->index(1, 0, top));
  EXPECT_EQ(v.tree()->Model()->ImageOf(old), ui::kImageDeletedFolder);
  const QModelIndex docs = v.tree()->Model()->index(0, 0, top);
  // Reached by rows: Docs is row 0 below the volume, and packed is its only subfolder. plain.bin
  // lies beside it but is no tree item.
  const QModelIndex packed = v.tree()->Model()->index(0, 0, docs);
  v.tree()->Tree()->setCurrentIndex(packed);
  ASSERT_EQ(v.list()->Model()->rowCount(), 1);
  EXPECT_EQ(v.list()->Model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 255));
  v.tree()->ToggleItemCheck(docs);
  ForEachLanguage([&] { testsupport::SaveScreenshot(&v.container, "file_select_ntfs"); });
  EXPECT_EQ(v.list()->Model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  // Only Docs was ticked; the deleted folder beside it is still clear, so the volume is partly
  // ticked.
  EXPECT_EQ(v.tree()->Model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  FileTreeStatistics s{};
  volume->GetStatistics(&s);
  // notes.txt and plain.bin, of which only the first is compressed.
  EXPECT_EQ(s.dwCheckedFiles, 2u);
  EXPECT_EQ(s.dwCheckedCompressedFiles, 1u);
  holder.Root()->RemoveChild(volume.get());
}

// ---- the legend ----

// The picture the legend shows in the row of `text`; a null image when no row says it.
QImage LegendPicture(ui::CAttributesStates& legend, const QString& text) {
  auto* grid = qobject_cast<QGridLayout*>(legend.layout());
  if (grid == nullptr) return {};
  for (QLabel* label : legend.findChildren<QLabel*>()) {
    if (label->text() != text) continue;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    auto* picture = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return picture != nullptr ? picture->pixmap().toImage() : QImage();
  }
  return {};
}

TEST(AttributesStates, TheFolderRowsShowWhatTheTreeShowsForThoseFolders) {
  // The folders each row explains, with the states their builders give them: the lost-file
  // folders of NTFS and the made-up folders of FAT are lost folders; the carved files' folders
  // hold the RAW files.
  const struct {
    const char* name;
    WORD state;
    unsigned legendText;
  } kFolders[] = {{"LostFiles1", kNTFSFileStateLostFolder, ui::kTemplateText + 1300},
                  {"FOUND.000", kFATFileStateMadeUp, ui::kTemplateText + 1300},
                  {"Raw Files", kRAWFileStateFolder, ui::kTemplateText + 1302}};
  SyntheticTree t;
  std::vector<CFileNode*> folders;
  // Added in the order of kFolders, so one index serves both lists in the loop below.
  for (const auto& f : kFolders) folders.push_back(t.Folder(t.Root(), f.name, f.state));
  ForEachLanguage([&] {
    // Made in the language of its screenshot.
    Views v;
    v.tree()->SetRootNode(t.Root());
    // Takes the icon through the model's decoration role, as the view does, at 16 by 16 pixels, so
    // that it can be compared with the legend's picture pixel by pixel.
    auto treePicture = [&](CFileNode* node) {
      return v.TreeIndex(node).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    };
    // The lost folders and the carved files' folders look different in the tree.
    ASSERT_NE(treePicture(folders[0]), treePicture(folders[2]));
    ui::CAttributesStates legend;
    legend.show();
    QApplication::processEvents();
    for (size_t i = 0; i < folders.size(); ++i) {
      const QImage inLegend = LegendPicture(legend, ui::LoadString(kFolders[i].legendText));
      // Checked separately, so a text that the legend does not have is reported as a missing row
      // and not just as a different picture.
      EXPECT_FALSE(inLegend.isNull()) << kFolders[i].name;
      EXPECT_EQ(inLegend, treePicture(folders[i])) << kFolders[i].name;
    }
    EXPECT_TRUE(testsupport::SaveScreenshot(&legend, QStringLiteral("legend")));
    EXPECT_TRUE(testsupport::SaveScreenshot(&v.container, QStringLiteral("legend_tree_folders")));
  });
}

// ---- the splitter ----

TEST(FileSelectContainer, TheTreeKeepsItsWidthAndSnapsIntoItsLimits) {
  CFileSelectCtrlContainer container;
  container.resize(760, 300);
  container.show();
  QApplication::processEvents();
  auto* splitter = container.Splitter();
  EXPECT_EQ(splitter->widget(0), container.Tree());
  EXPECT_EQ(splitter->widget(1), container.List());
  EXPECT_EQ(container.Tree()->FileList(), container.List());
  EXPECT_EQ(container.List()->Tree(), container.Tree());
  EXPECT_EQ(splitter->Colour(), QColor(227, 227, 227));
  EXPECT_EQ(splitter->sizes()[0], 200);
  const int bar = splitter->BarSpace();
  EXPECT_EQ(bar, splitter->handleWidth());
  // The two panes and the bar add up to the full width: the list gets what is left of 760 after
  // the tree's 200 and the bar.
  EXPECT_EQ(splitter->sizes()[1], 760 - 200 - bar);

  container.resize(1000, 300);
  QApplication::processEvents();
  EXPECT_EQ(splitter->sizes()[0], 200) << "widening gives the list the room";
  EXPECT_EQ(splitter->sizes()[1], 1000 - 200 - bar);

  // Drags by real mouse events on the handle. Positions are relative to the handle, so the
  // distance is the target less the present width: from 200 to 300 it is +100. The release works
  // the distance out again, because the handle has moved with the bar by then; with the bar
  // already at 300 it is 0.
  auto drag = [&](int to) {
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QMouseEvent move(QEvent::MouseMove, QPointF(grip) + QPointF(to - splitter->sizes()[0], 0),
                     handle->mapToGlobal(QPointF(grip) + QPointF(to - splitter->sizes()[0], 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(to - splitter->sizes()[0], 0));
    QApplication::processEvents();
  };
  drag(300);
  EXPECT_EQ(splitter->sizes()[0], 300);
  drag(50);
  // A target of 50 ends at the lower limit, 100, and the 600 tried next ends at the upper one,
  // 400.
  EXPECT_EQ(splitter->sizes()[0], 100);
  drag(600);
  EXPECT_EQ(splitter->sizes()[0], 400);
  container.resize(900, 300);
  QApplication::processEvents();
  EXPECT_EQ(splitter->sizes()[0], 400) << "the dragged width is kept";

  // A move of the bar whose button release reaches the bar late (or never) is kept as well.
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint grip(handle->width() / 2, handle->height() / 2);
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  QMouseEvent move(QEvent::MouseMove, QPointF(grip) + QPointF(-150, 0), handle->mapToGlobal(QPointF(grip) + QPointF(-150, 0)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  // 400 less the 150 dragged. This is an ASSERT because the rest of the test means nothing if the
  // move did not take effect while the button was down.
  ASSERT_EQ(splitter->sizes()[0], 250);
  container.resize(950, 300);
  QApplication::processEvents();
  EXPECT_EQ(splitter->sizes()[0], 250) << "a resize (a new tree, a wider page) keeps what the user set";
  // The late release still carries the old offset of -150, although the bar has long since moved.
  // It must not shift the bar a second time.
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(-150, 0));
  EXPECT_EQ(splitter->sizes()[0], 250);
}

TEST(FileSelectContainer, ALowerFixedPaneStaysInItsLimitsAndTheUpperOneAtTwentyPixels) {
  // The lost-partition layout: rows, the lower pane 100 high, 100 to 340 after a drag.
  QWidget frame;
  ui::CExSplitterWnd splitter(&frame);
  splitter.addWidget(new QWidget);
  splitter.addWidget(new QWidget);
  for (int i = 0; i < 2; ++i) splitter.widget(i)->setMinimumSize(0, 0);
  splitter.SetLayoutRules(ui::CExSplitterWnd::kRows, 1, 100, 100, 340);
  splitter.resize(400, 500);
  frame.show();
  QApplication::processEvents();
  const int bar = splitter.BarSpace();
  EXPECT_EQ(splitter.sizes()[1], 100);
  EXPECT_EQ(splitter.sizes()[0], 500 - 100 - bar);
  splitter.resize(400, 600);
  QApplication::processEvents();
  EXPECT_EQ(splitter.sizes()[1], 100) << "the lower pane keeps its height";

  // Sets the sizes and reports the end of a drag directly, without mouse events. The lower pane
  // gets the rest of a 600-pixel height, so this helper is only right while the splitter is 600
  // high; the low-window case below therefore does its own arithmetic.
  auto dragUpperTo = [&](int upper) {
    splitter.setSizes({upper, 600 - bar - upper});
    splitter.OnDragEnded();
  };
  dragUpperTo(600 - bar - 400);
  // The lower pane was asked to be 400 and stops at its limit of 340; the next drag asks for 50
  // and gets 100. The third, 250, lies inside the limits and is taken as it is.
  EXPECT_EQ(splitter.sizes()[1], 340);
  dragUpperTo(600 - bar - 50);
  EXPECT_EQ(splitter.sizes()[1], 100);
  dragUpperTo(600 - bar - 250);
  EXPECT_EQ(splitter.sizes()[1], 250);
  splitter.resize(400, 700);
  QApplication::processEvents();
  EXPECT_EQ(splitter.sizes()[1], 250) << "the dragged height is kept";

  // In a low window the upper pane never ends below 20 pixels.
  splitter.resize(400, 300);
  QApplication::processEvents();
  splitter.setSizes({10, 300 - bar - 10});
  splitter.OnDragEnded();
  EXPECT_EQ(splitter.sizes()[0], 20);
  // The ten pixels the upper pane gains come out of the lower one, so the two panes and the bar
  // still fill the 300.
  EXPECT_EQ(splitter.sizes()[1], 300 - bar - 20);
}

TEST(MyFileProperties, HoldsTheRecordItsCreatorFilled) {
  std::unique_ptr<ui::CMyFileProperties> p(ui::CreateMyFileProperties());
  EXPECT_EQ(p->GetNameLength(), 0);
  // A record nobody has filled gives an empty string and not a null pointer, so callers can use
  // the name without a check.
  EXPECT_STREQ(p->GetName(), "");
  EXPECT_EQ(p->GetValidMask(), 0);
  p->SetName("Root");
  p->record.attributes = kFileAttributeDirectory;
  EXPECT_STREQ(p->GetName(), "Root");
  EXPECT_EQ(p->GetNameLength(), 4);
  EXPECT_EQ(p->GetPropertiesKind(), kPropertiesUser);
  EXPECT_EQ(p->CreateDataRunList(), nullptr);
  // SetMark returns the mark it replaces: 0 from the fresh record, then the 7 set here.
  EXPECT_EQ(p->SetMark(7), 0);
  EXPECT_EQ(p->SetMark(9), 7) << "the old mark comes back";
  EXPECT_EQ(p->GetMark(), 9);
  p->SetCheckState(kCheckPartial);
  EXPECT_EQ(p->GetCheckState(), kCheckPartial);
  p->record.modificationTime = platform::U64ToFileTime(123456789);
  FILETIME t{};
  EXPECT_EQ(platform::FileTimeToU64(*p->GetModificationTime(&t)), 123456789u);
  // A name too long for the record is cut at a whole character.
  std::string longName;
  // Each character takes two bytes, so the name is 400 bytes long for 200 characters.
  for (int i = 0; i < 200; ++i) longName += "\xC3\xA4";  // ä
  p->SetName(longName.c_str());
  // 258 bytes are 129 whole two-byte characters. The length is counted in bytes, and the stored
  // name is an exact prefix of the long one.
  EXPECT_EQ(p->GetNameLength(), 258);
  EXPECT_EQ(std::string(p->GetName()), longName.substr(0, 258));
}

}  // namespace
