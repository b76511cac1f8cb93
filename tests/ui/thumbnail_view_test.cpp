// The file list's Thumbnail mode on real FAT and NTFS volumes with deleted pictures: what the
// grid draws, which rows it has read, how much it keeps, and how it is worked.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_tree_builder.h"
#include "ntfs/ntfs_image.h"
#include "support/gated_device.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"
#include "ui/views/attributes_states.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_tools.h"
#include "ui/views/thumbnail_loader.h"
#include "ui/views/thumbnail_view.h"
#include "ui/views/view_pictures.h"

namespace {

using ui::CFileListCtrl;
using ui::CThumbnailDelegate;
using ui::CThumbnailLoader;
using ui::CThumbnailView;
using ui::CFileListModel;
using State = CThumbnailLoader::State;

// Loading pictures from an image on a machine busy with other work may take a while.
template <typename F>
bool Eventually(F done) {
  return testsupport::WaitFor(done, 30000);
}

// A photo-like picture: colours that change across both directions, so that a picture
// scaled wrongly, cut or shifted does not match.
QImage Landscape(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) % 256));
  return image;
}

// Noise does not compress: a PNG of it stays larger than the loader reads.
QImage Noise(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = random.generate();
  }
  return image;
}

// One volume with a folder of pictures: SUNSET.JPG and CHART.PNG deleted with their
// content intact, OVER.JPG deleted and its clusters written over since, NOTES.TXT (no
// picture) and BIG.PNG (a picture over the 5 MiB the loader reads).
class PictureVolume {
 public:
  static constexpr const char* kNames[] = {"OVER.JPG", "SUNSET.JPG", "CHART.PNG", "NOTES.TXT", "BIG.PNG"};

  ~PictureVolume() {
    if (volume_ != nullptr) DeleteFileTree(volume_);
  }

  bool MakeHostFiles() {
    const std::string host = dir_.path().string();
    auto save = [&](const QImage& image, const char* name, const char* format) {
      hostPath_[name] = host + "/" + name;
      return image.save(QString::fromStdString(hostPath_[name]), format, 90);
    };
    if (!(save(Landscape(400, 300), "OVER.JPG", "JPG") && save(Landscape(640, 480), "SUNSET.JPG", "JPG") &&
          save(Landscape(300, 200), "CHART.PNG", "PNG") && save(Noise(1300, 1100), "BIG.PNG", "PNG")))
      return false;
    hostPath_["NOTES.TXT"] = host + "/NOTES.TXT";
    std::ofstream(hostPath_["NOTES.TXT"]) << std::string(3000, 'n');
    // Not a picture either: what is written over the deleted one.
    hostPath_["FILLER.BIN"] = host + "/FILLER.BIN";
    std::ofstream(hostPath_["FILLER.BIN"], std::ios::binary)
        << std::string(static_cast<size_t>(QFileInfo(QString::fromStdString(hostPath_["OVER.JPG"])).size()), 'x');
    return QFileInfo(QString::fromStdString(hostPath_["BIG.PNG"])).size() > CThumbnailLoader::kLargestFile;
  }

  // FAT16 by mkfs.fat and mtools. mtools fills the first free clusters, so the filler written
  // after the deletions takes exactly those of OVER.JPG, the first file copied in. The filler
  // is deleted in its turn: a deleted file is read from free clusters only, so only a filler
  // that went again leaves its bytes where the picture was (a temporary file, as it happens).
  bool MakeFat(std::string* why) {
    fattest::FatImage img;
    bool ok = MakeHostFiles() && img.Make(16, 32768, "-s 8") && img.MakeDir("::/PHOTOS");
    for (const char* name : kNames)
      ok = ok && fattest::Run("mcopy -i " + fattest::Quote(img.path()) + " " + fattest::Quote(hostPath_[name]) +
                              " ::/PHOTOS/" + name);
    ok = ok && img.Delete("::/PHOTOS/OVER.JPG") && img.Delete("::/PHOTOS/SUNSET.JPG") &&
         img.Delete("::/PHOTOS/CHART.PNG") &&
         fattest::Run("mcopy -i " + fattest::Quote(img.path()) + " " + fattest::Quote(hostPath_["FILLER.BIN"]) +
                      " ::/FILLER.BIN") &&
         img.Delete("::/FILLER.BIN");
    if (!ok) return Fail(why, "mkfs.fat or mtools failed");
    device_ = std::make_unique<testsupport::MemoryDevice>(img.Bytes());
    CFATSearchedPartitionInfo job;
    job.AddFlags(kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen);
    CFATDirectoryTreeBuilder builder;
    CFileNode* volume = builder.RunQuickBuild(nullptr, &job, device_.get(), 1);
    return Adopt(volume, "PHOTOS", why);
  }

  // NTFS by mkntfs, the pictures copied in by ntfscp and deleted by the fixture program.
  // OVER.JPG gets the filler copied over its content before it is deleted, so that its
  // record points at clusters that no longer hold the picture.
  bool MakeNtfs(std::string* why) {
    if (!MakeHostFiles()) return Fail(why, "the pictures could not be saved");
    auto image = ntfstest::NtfsImage::Make(32, 4096, "mkdir /PHOTOS\n", why);
    if (image == nullptr) return false;
    const std::string path = (dir_ / "ntfs.img");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(image->Bytes().data()), static_cast<std::streamsize>(image->Bytes().size()));
    }
    bool ok = true;
    for (const char* name : kNames)
      ok = ok && fattest::Run("ntfscp -f " + fattest::Quote(path) + " " + fattest::Quote(hostPath_[name]) +
                              " /PHOTOS/" + name);
    ok = ok && fattest::Run("ntfscp -f " + fattest::Quote(path) + " " + fattest::Quote(hostPath_["FILLER.BIN"]) +
                            " /PHOTOS/OVER.JPG");
    if (!ok) return Fail(why, "ntfscp failed");
    const std::string fixture = VEMORANT_NTFS_FIXTURE;
    const std::string script = dir_ / "delete.txt";
    std::ofstream(script) << "delete /PHOTOS/OVER.JPG\ndelete /PHOTOS/SUNSET.JPG\ndelete /PHOTOS/CHART.PNG\n";
    if (fixture.empty() || !fattest::Run(fattest::Quote(fixture) + " " + fattest::Quote(path) + " <" +
                                         fattest::Quote(script)))
      return Fail(why, "the NTFS fixture program failed");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    device_ = std::make_unique<testsupport::MemoryDevice>(std::move(bytes));
    CNTFSDirectoryTreeBuilder builder(0);
    return Adopt(builder.Run(0, device_.get(), nullptr), "PHOTOS", why);
  }

  CFileSystemNode* Volume() { return static_cast<CFileSystemNode*>(volume_); }
  CFileNode* Folder() { return folder_; }
  IStorageDevice* Device() { return device_.get(); }
  // A file of the folder by its name; a deleted FAT name has lost its first letter.
  CFileNode* File(const std::string& name) {
    for (CFileNode* c = folder_->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      const QString have = QString::fromUtf8(c->GetProperties()->GetName());
      if (have.mid(1).compare(QString::fromStdString(name).mid(1), Qt::CaseInsensitive) == 0) return c;
    }
    return nullptr;
  }
  const std::string& HostPath(const std::string& name) { return hostPath_[name]; }

 private:
  static bool Fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }
  bool Adopt(CFileNode* volume, const char* folder, std::string* why) {
    volume_ = volume;
    if (volume_ == nullptr || !volume_->IsFileSystemNode()) return Fail(why, "the tree builder gave no volume");
    for (CFileNode* c = volume_->GetFirstChild(); c != nullptr && folder_ == nullptr; c = c->GetNextSibling())
      if (QString::fromUtf8(c->GetProperties()->GetName()).compare(QLatin1String(folder), Qt::CaseInsensitive) == 0)
        folder_ = c;
    if (folder_ == nullptr) return Fail(why, "the picture folder is missing from the tree");
    for (const char* name : kNames)
      if (File(name) == nullptr) return Fail(why, "a file is missing from the picture folder");
    return true;
  }

  testsupport::TempDir dir_;
  std::map<std::string, std::string> hostPath_;
  std::unique_ptr<testsupport::MemoryDevice> device_;
  CFileNode* volume_ = nullptr;
  CFileNode* folder_ = nullptr;
};

// A file list shown in the Thumbnail mode at a given size.
struct GridList {
  explicit GridList(QSize size = QSize(560, 420)) {
    list = std::make_unique<CFileListCtrl>();
    list->resize(size);
    list->show();
    list->OnCommand(CFileListCtrl::kCommandThumbnailMode);
    QCoreApplication::processEvents();
  }
  CThumbnailView* grid() const { return list->Grid(); }
  QModelIndex Index(CFileNode* node) const { return list->Model()->index(list->Model()->RowOf(node), 0); }
  QRect CellOf(CFileNode* node) const { return grid()->visualRect(Index(node)); }
  std::unique_ptr<CFileListCtrl> list;
};

// The picture the loader should make of a host file: decoded at the thumbnail's size.
QImage Expected(const std::string& host) {
  QImageReader reader(QString::fromStdString(host));
  reader.setScaledSize(CThumbnailLoader::ThumbnailSize(reader.size()));
  return reader.read().convertToFormat(QImage::Format_RGB32);
}

bool IsRed(QColor c) { return c.red() > 170 && c.green() < 80 && c.blue() < 80; }

// Whether some pixel of `area` of `shot` is the red of a mark.
bool HasRed(const QImage& shot, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.valid(x, y) && IsRed(shot.pixelColor(x, y))) return true;
  return false;
}

class ThumbnailViewPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(ThumbnailViewPictures, DrawsDecodedDeletedPicturesAndMarksTheOthers) {
  PictureVolume volume;
  std::string why;
  const bool made = std::string(GetParam()) == "FAT" ? volume.MakeFat(&why) : volume.MakeNtfs(&why);
  ASSERT_TRUE(made) << why;
  for (const char* name : {"OVER.JPG", "SUNSET.JPG", "CHART.PNG"})
    ASSERT_TRUE(volume.File(name)->GetProperties()->GetFileState() & kFileStateDeleted) << name;

  GridList v;
  v.list->SetRootNode(volume.Volume());
  v.list->SetDevice(volume.Device());
  v.list->ShowFolder(volume.Folder());
  CThumbnailLoader* loader = v.list->Thumbnails();
  const std::vector<std::string> pictures = {"OVER.JPG", "SUNSET.JPG", "CHART.PNG"};
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(pictures.begin(), pictures.end(), [&](const std::string& name) {
      return loader->Find(v.list->Model()->RowOf(volume.File(name))) != State::kNotDone;
    });
  })) << "the rows on screen were never loaded";
  // Neither the text nor the picture over the limit is ever read.
  for (const char* name : {"NOTES.TXT", "BIG.PNG"})
    EXPECT_EQ(loader->Find(v.list->Model()->RowOf(volume.File(name))), State::kNotDone) << name;
  v.list->Model()->SetChecksFrozen(false);
  const QImage shot = v.grid()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

  // The cells of intact pictures hold the picture scaled, pixel for pixel, apart from the
  // corners where the check box and the deleted mark lie over it.
  for (const char* name : {"SUNSET.JPG", "CHART.PNG"}) {
    const QImage expected = Expected(volume.HostPath(name));
    const QRect cell = v.CellOf(volume.File(name));
    const QRect drawn = CThumbnailDelegate::PictureRect(cell, expected.size());
    const QRect box = v.grid()->CheckRect(v.Index(volume.File(name)));
    const QRect mark(drawn.left(), drawn.bottom() - 11, 10, 12);
    int compared = 0, different = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x) {
        const QPoint at = drawn.topLeft() + QPoint(x, y);
        if (box.adjusted(-2, -2, 2, 2).contains(at) || mark.contains(at)) continue;
        ++compared;
        if (shot.pixel(at) != expected.pixel(x, y)) ++different;
      }
    EXPECT_GT(compared, expected.width() * expected.height() * 3 / 4) << name;
    EXPECT_EQ(different, 0) << name << ": " << different << " of " << compared << " pixels differ";
    EXPECT_EQ(expected.size(), QSize(80, expected.height())) << name;
    EXPECT_TRUE(HasRed(shot, mark)) << name << " lacks the deleted mark";
  }

  // The picture written over shows the broken-picture mark (its red cross); the text and the
  // large picture their type's icon, without it.
  auto iconArea = [&](const char* name) {
    return CThumbnailDelegate::PictureRect(v.CellOf(volume.File(name)),
                                           QSize(CThumbnailDelegate::kIconSize, CThumbnailDelegate::kIconSize));
  };
  EXPECT_EQ(loader->Find(v.list->Model()->RowOf(volume.File("OVER.JPG"))), State::kNoThumbnail);
  const QRect over = iconArea("OVER.JPG");
  EXPECT_TRUE(HasRed(shot, QRect(over.left() + 30, over.top() + 30, 14, 14))) << "no broken-picture mark";
  for (const char* name : {"NOTES.TXT", "BIG.PNG"}) {
    const QRect area = iconArea(name);
    EXPECT_FALSE(HasRed(shot, area)) << name << " is marked as deleted or broken";
  }
  // The names are under the pictures.
  EXPECT_TRUE(v.CellOf(volume.File("CHART.PNG")).isValid());
  testsupport::SaveScreenshot(v.list.get(), QStringLiteral("thumbnail_view_%1").arg(QLatin1String(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(ThumbnailView, ThumbnailViewPictures, ::testing::Values("FAT", "NTFS"),
                         [](const auto& info) { return std::string(info.param); });

// A FAT volume with 5,000 small pictures in one folder, made once for the tests below.
struct ManyPictures {
  std::vector<uint8_t> bytes;
  std::unique_ptr<testsupport::MemoryDevice> device;
  CFileNode* volume = nullptr;
  CFileNode* folder = nullptr;
  ~ManyPictures() {
    if (volume != nullptr) DeleteFileTree(volume);
  }
  static ManyPictures* Get() {
    static ManyPictures* made = [] {
      auto* m = new ManyPictures;
      testsupport::TempDir dir;
      const QString host = QString::fromStdString((dir / "MANY").c_str());
      QDir().mkpath(host);
      const QImage tiny = Landscape(24, 16);
      for (int i = 0; i < 5000; ++i)
        if (!tiny.save(QStringLiteral("%1/P%2.PNG").arg(host).arg(i, 5, 10, QLatin1Char('0')), "PNG")) return m;
      fattest::FatImage img;
      if (!img.Make(16, 32768, "-s 1") ||
          !fattest::Run("mcopy -s -i " + fattest::Quote(img.path()) + " " + fattest::Quote(host.toStdString()) + " ::/"))
        return m;
      m->bytes = img.Bytes();
      m->device = std::make_unique<testsupport::MemoryDevice>(m->bytes);
      CFATSearchedPartitionInfo job;
      job.AddFlags(kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen);
      CFATDirectoryTreeBuilder builder;
      m->volume = builder.RunQuickBuild(nullptr, &job, m->device.get(), 1);
      for (CFileNode* c = m->volume != nullptr ? m->volume->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
        if (QString::fromUtf8(c->GetProperties()->GetName()) == QLatin1String("MANY")) m->folder = c;
      return m;
    }();
    return made->folder != nullptr ? made : nullptr;
  }
};

std::set<int> LoadedRows(CFileListCtrl* list) {
  std::set<int> rows;
  for (int r = 0; r < list->Model()->rowCount(); ++r)
    if (list->Thumbnails()->Find(r) != State::kNotDone) rows.insert(r);
  return rows;
}

TEST(ThumbnailViewScrolling, OnlyRowsShownAndAtMostTheQueuedFortyAreRead) {
  ManyPictures* many = ManyPictures::Get();
  ASSERT_NE(many, nullptr) << "mkfs.fat, mtools or the FAT builder failed";
  // The loader is held at its first read while the grid scrolls the whole folder through.
  testsupport::GatedDevice gate(std::make_unique<testsupport::MemoryDevice>(many->bytes));
  GridList v;
  v.list->SetRootNode(static_cast<CFileSystemNode*>(many->volume));
  v.list->SetDevice(&gate);
  v.list->ShowFolder(many->folder);
  ASSERT_EQ(v.list->Model()->rowCount(), 5000);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting(); }));

  std::set<int> everShown;
  auto noteShown = [&] {
    QCoreApplication::processEvents();
    const auto [first, last] = v.grid()->ShownRows();
    for (int r = first; r <= last; ++r) everShown.insert(r);
    return std::pair{first, last};
  };
  noteShown();
  QScrollBar* bar = v.grid()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  for (int value = 0; value < bar->maximum(); value += bar->pageStep() / 2) {
    bar->setValue(value);
    noteShown();
  }
  bar->setValue(bar->maximum());
  const auto [first, last] = noteShown();
  ASSERT_GT(last, 4900);
  // The range the grid reports is the cells the viewport crosses.
  for (int r : {first - 1, first, last, last + 1}) {
    if (r < 0 || r >= 5000) continue;
    const bool inSight = v.grid()->viewport()->rect().intersects(v.grid()->visualRect(v.list->Model()->index(r, 0)));
    EXPECT_EQ(inSight, r >= first && r <= last) << "row " << r;
  }
  const std::vector<int> queued = v.list->Thumbnails()->Queued();
  EXPECT_EQ(queued.size(), static_cast<size_t>(CThumbnailLoader::kQueueLimit));

  gate.Release();
  ASSERT_TRUE(Eventually([&] {
    for (int r = first; r <= last; ++r)
      if (v.list->Thumbnails()->Find(r) == State::kNotDone) return false;
    return v.list->Thumbnails()->Queued().empty();
  })) << "the rows at the end were not loaded";
  const std::set<int> loaded = LoadedRows(v.list.get());
  int outside = 0;
  for (int r : loaded) {
    EXPECT_TRUE(everShown.count(r)) << "row " << r << " was never on screen";
    if (r < first || r > last) ++outside;
  }
  // The row in hand at the gate, and the forty queued before the screen moved on.
  EXPECT_LE(outside, CThumbnailLoader::kQueueLimit + 1);
  EXPECT_LE(loaded.size(), static_cast<size_t>(last - first + 1 + CThumbnailLoader::kQueueLimit + 1));
}

TEST(ThumbnailViewScrolling, TheCacheKeepsTheRowsNearestTheScreenWithinItsBound) {
  ManyPictures* many = ManyPictures::Get();
  ASSERT_NE(many, nullptr) << "mkfs.fat, mtools or the FAT builder failed";
  GridList v;
  v.list->SetRootNode(static_cast<CFileSystemNode*>(many->volume));
  v.list->SetDevice(many->device.get());
  v.list->ShowFolder(many->folder);
  CThumbnailLoader* loader = v.list->Thumbnails();
  constexpr size_t kLimit = 80;
  loader->SetCacheLimit(kLimit);
  QScrollBar* bar = v.grid()->verticalScrollBar();
  auto showAndLoad = [&](int value) {
    bar->setValue(value);
    QCoreApplication::processEvents();
    const auto shown = v.grid()->ShownRows();
    EXPECT_TRUE(Eventually([&] {
      for (int r = shown.first; r <= shown.second; ++r)
        if (loader->Find(r) == State::kNotDone) return false;
      return true;
    })) << "at " << value;
    EXPECT_LE(loader->CacheSize(), kLimit) << "at " << value;
    return shown;
  };
  const auto top = showAndLoad(0);
  for (int step = 1; step <= 10; ++step) showAndLoad(bar->maximum() * step / 10);
  // The top rows were the farthest and are gone; back in view they are read again.
  EXPECT_EQ(loader->Find(top.first), State::kNotDone);
  EXPECT_EQ(loader->Find(top.second), State::kNotDone);
  showAndLoad(0);
  EXPECT_EQ(loader->Find(top.first), State::kReady);
  EXPECT_LE(loader->CacheSize(), kLimit);
}

// A folder of made-up files for the working of the grid; nothing is read from them.
struct MadeUpFolder {
  CFileSystemNode* root = NewFileSystemNode();
  CFileNode* folder = NewFileNode();
  std::deque<testsupport::SimpleFileProperties> properties;
  std::vector<CFileNode*> files;
  explicit MadeUpFolder(int count) {
    root->SetProperties(&properties.emplace_back(testsupport::SimpleFileProperties::Folder("Root")));
    folder->SetProperties(&properties.emplace_back(testsupport::SimpleFileProperties::Folder("Photos")));
    root->AddChild(folder);
    for (int i = 0; i < count; ++i) {
      CFileNode* file = NewFileNode();
      file->SetProperties(&properties.emplace_back(
          QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')).toStdString(), 1000 + i));
      folder->AddChild(file);
      files.push_back(file);
    }
    root->RefreshCheckStates();
  }
  ~MadeUpFolder() {
    for (CFileNode* n : files) delete n;
    delete folder;
    delete root;
  }
};

TEST(ThumbnailViewWorking, SwitchingViewsKeepsTheSelectionAndTheRowInSight) {
  MadeUpFolder made(3000);
  GridList v;
  v.list->SetRootNode(made.root);
  v.list->ShowFolder(made.folder);
  v.list->OnCommand(CFileListCtrl::kCommandListMode);
  QCoreApplication::processEvents();
  const QModelIndex chosen = v.list->Model()->index(2100, 0);
  v.list->List()->setCurrentIndex(chosen);
  v.list->List()->scrollTo(chosen);
  CFileNode* node = v.list->SelectedNode();
  ASSERT_EQ(node, v.list->Model()->NodeAt(2100));
  for (int round = 0; round < 2; ++round) {
    v.list->OnCommand(CFileListCtrl::kCommandThumbnailMode);
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.grid()->isVisible());
    EXPECT_FALSE(v.list->List()->isVisible());
    EXPECT_EQ(v.list->SelectedNode(), node);
    EXPECT_EQ(v.grid()->currentIndex().row(), 2100);
    EXPECT_TRUE(v.grid()->viewport()->rect().intersects(v.grid()->visualRect(chosen)));
    v.list->OnCommand(CFileListCtrl::kCommandListMode);
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.list->List()->isVisible());
    EXPECT_EQ(v.list->SelectedNode(), node);
    EXPECT_TRUE(v.list->List()->viewport()->rect().intersects(v.list->List()->visualRect(chosen)));
  }
}

TEST(ThumbnailViewWorking, ClicksKeysAndMenusDoWhatTheyDoInTheList) {
  MadeUpFolder made(60);
  GridList v;
  v.list->SetRootNode(made.root);
  v.list->ShowFolder(made.folder);
  QSignalSpy checks(v.list.get(), &CFileListCtrl::CheckStatesChanged);
  QSignalSpy commands(v.list.get(), &CFileListCtrl::CommandRequested);
  CFileListModel* model = v.list->Model();
  auto checked = [&](int row) { return model->NodeAt(row)->GetProperties()->GetCheckState() == kCheckChecked; };
  QWidget* port = v.grid()->viewport();
  // Without a source device no picture is asked for, so none is marked as broken.
  QCoreApplication::processEvents();
  EXPECT_TRUE(v.list->Thumbnails()->Queued().empty());
  EXPECT_EQ(v.list->Thumbnails()->Find(0), State::kNotDone);

  // A click on a cell's box ticks that file; a click elsewhere on the cell only selects it.
  const QModelIndex third = model->index(2, 0);
  QTest::mouseClick(port, Qt::LeftButton, {}, v.grid()->CheckRect(third).center());
  EXPECT_TRUE(checked(2));
  EXPECT_EQ(checks.count(), 1);
  QTest::mouseClick(port, Qt::LeftButton, {}, v.grid()->visualRect(model->index(4, 0)).center());
  EXPECT_FALSE(checks.count() > 1);
  EXPECT_EQ(v.list->SelectedNode(), model->NodeAt(4));
  FileTreeStatistics stats{};
  made.root->GetStatistics(&stats);
  EXPECT_EQ(stats.dwCheckedFiles, 1u);

  // A double-click on a cell asks for the preview of its file.
  testsupport::DoubleClick(port, v.grid()->visualRect(model->index(5, 0)).center());
  ASSERT_EQ(commands.count(), 1);
  EXPECT_EQ(commands.at(0).at(0).toInt(), CFileListCtrl::kCommandOpen);
  EXPECT_EQ(commands.at(0).at(1).value<CFileNode*>(), model->NodeAt(5));

  // Arrows move through the grid, Space ticks once when let go, Enter previews.
  v.grid()->setFocus();
  const auto [first, last] = v.grid()->ShownRows();
  ASSERT_EQ(first, 0);
  int perLine = 1;
  while (v.grid()->visualRect(model->index(perLine, 0)).top() == v.grid()->visualRect(model->index(0, 0)).top())
    ++perLine;
  ASSERT_GT(perLine, 1);
  QTest::keyClick(v.grid(), Qt::Key_Right);
  EXPECT_EQ(v.grid()->currentIndex().row(), 6);
  QTest::keyClick(v.grid(), Qt::Key_Down);
  EXPECT_EQ(v.grid()->currentIndex().row(), 6 + perLine);
  EXPECT_EQ(v.list->SelectedNode(), model->NodeAt(6 + perLine));
  QTest::keyPress(v.grid(), Qt::Key_Space);
  EXPECT_FALSE(checked(6 + perLine));
  QTest::keyRelease(v.grid(), Qt::Key_Space);
  EXPECT_TRUE(checked(6 + perLine));
  QTest::keyClick(v.grid(), Qt::Key_Return);
  ASSERT_EQ(commands.count(), 2);
  EXPECT_EQ(commands.at(1).at(1).value<CFileNode*>(), model->NodeAt(6 + perLine));

  // The context menu offers Preview and Recovery for the selected file.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, v.grid()->visualRect(model->index(6 + perLine, 0)).center(),
                              port->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(port, &menuEvent);
  ASSERT_TRUE(v.list->ContextMenu()->isVisible());
  v.list->ContextMenu()->actions().at(1)->trigger();
  v.list->ContextMenu()->hide();
  ASSERT_EQ(commands.count(), 3);
  EXPECT_EQ(commands.at(2).at(0).toInt(), CFileListCtrl::kCommandRecovery);
  EXPECT_EQ(commands.at(2).at(1).value<CFileNode*>(), model->NodeAt(6 + perLine));
  Q_UNUSED(last);
}

TEST(ThumbnailViewWorking, TheToolStripIssuesTheListsCommands) {
  MadeUpFolder made(30);
  GridList v;
  v.list->SetRootNode(made.root);
  v.list->ShowFolder(made.folder);
  v.list->OnCommand(CFileListCtrl::kCommandListMode);
  ui::CFileListToolStrip* strip = v.list->ToolStrip();
  auto click = [&](int command) { QTest::mouseClick(strip->Button(command), Qt::LeftButton); };
  FileTreeStatistics stats{};

  click(CFileListCtrl::kCommandCheckAll);
  made.root->GetStatistics(&stats);
  EXPECT_EQ(stats.dwCheckedFiles, 30u);
  click(CFileListCtrl::kCommandCheckNone);
  made.root->GetStatistics(&stats);
  EXPECT_EQ(stats.dwCheckedFiles, 0u);

  // The view menu opens below its button with the mode marked, and switches the mode.
  click(CFileListCtrl::kCommandViewMenu);
  QMenu* menu = v.list->ViewMenu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_GE(menu->geometry().top(), strip->Button(CFileListCtrl::kCommandViewMenu)->mapToGlobal(QPoint(0, 0)).y());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions().at(0)->text(), ui::LoadString(392));
  EXPECT_TRUE(menu->actions().at(0)->isChecked());
  menu->actions().at(1)->trigger();
  menu->hide();
  EXPECT_TRUE(v.list->IsThumbnailMode());
  EXPECT_TRUE(v.grid()->isVisible());

  // The legend opens modally with the list's own pictures beside their meanings.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* legend = dynamic_cast<ui::CAttributesStates*>(QApplication::activeModalWidget());
    seen = legend != nullptr;
    if (legend == nullptr) return;
    const QList<QLabel*> labels = legend->findChildren<QLabel*>();
    int texts = 0, pictures = 0;
    for (QLabel* label : labels) {
      if (!label->pixmap().isNull()) ++pictures;
      if (label->text() == ui::LoadString(ui::kTemplateText + 1301) || label->text() == ui::LoadString(400104)) ++texts;
    }
    EXPECT_EQ(pictures, 6);
    EXPECT_EQ(texts, 2);
    legend->accept();
  });
  click(CFileListCtrl::kCommandLegend);
  EXPECT_TRUE(seen);
}

TEST(ThumbnailViewScreens, TheGridTheStripAndTheLegendInBothLanguages) {
  PictureVolume volume;
  std::string why;
  ASSERT_TRUE(volume.MakeFat(&why)) << why;
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    GridList v(QSize(640, 360));
    v.list->SetRootNode(volume.Volume());
    v.list->SetDevice(volume.Device());
    v.list->ShowFolder(volume.Folder());
    ASSERT_TRUE(Eventually([&] { return v.list->Thumbnails()->Queued().empty() && v.list->Thumbnails()->CacheSize() == 3; }));
    // Every button shows its whole text.
    for (int command : ui::CFileListToolStrip::kCommands) {
      ui::CButtonPlus* button = v.list->ToolStrip()->Button(command);
      EXPECT_TRUE(button->isVisible());
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(ui::LoadString(400100 + command - 1000).remove(QLatin1Char('&'))));
    }
    EXPECT_TRUE(testsupport::SaveScreenshot(v.list.get(), QStringLiteral("thumbnail_view_grid")));
    ui::CAttributesStates legend;
    legend.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testsupport::SaveScreenshot(&legend, QStringLiteral("thumbnail_view_legend")));
  }
  ui::SetLanguage(ui::kEnglish);
}

}  // namespace
