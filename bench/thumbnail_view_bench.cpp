// The file list's Thumbnail mode over one folder of many small JPEG pictures on a FAT32
// image: how long the first screen of thumbnails takes, and how much memory the grid and
// its cache need while the whole folder is scrolled through. Runs headless:
//   thumbnail-view [files] [image]
// The image (default /tmp/vemorant_thumbnails_<files>.img) is made by mkfs.fat and mtools
// on the first run and kept: copying 50,000 files in takes minutes.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "devices/image_file_device.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "bench/harness_util.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/thumbnail_loader.h"
#include "ui/views/thumbnail_view.h"

namespace {

using State = ui::CThumbnailLoader::State;

bool MakeImage(const std::string& path, int files) {
  QTemporaryDir dir;
  if (!dir.isValid()) return false;
  const QString folder = dir.filePath(QStringLiteral("PICTURES"));
  QDir().mkpath(folder);
  // A small photo-like JPEG per file, each of its own colours.
  for (int i = 0; i < files; ++i) {
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x + i) % 256, (y * 2 + i / 7) % 256, (x + y + i / 49) % 256));
    if (!image.save(QStringLiteral("%1/P%2.JPG").arg(folder).arg(i, 6, 10, QLatin1Char('0')), "JPG", 80)) return false;
  }
  const unsigned kib = static_cast<unsigned>(std::max(65536, files * 8 + 32768));
  return fattest::Run("mkfs.fat --invariant -F 32 -s 2 -C " + fattest::Quote(path) + " " + std::to_string(kib)) &&
         fattest::Run("mcopy -s -i " + fattest::Quote(path) + " " + fattest::Quote(folder.toStdString()) + " ::/");
}

// Pumps events until every row on screen has been tried by the loader.
bool WaitForScreen(ui::CFileListCtrl& list, int seconds) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QApplication::processEvents();
    const auto [first, last] = list.Grid()->ShownRows();
    bool done = last >= first;
    for (int r = first; done && r <= last; ++r) done = list.Thumbnails()->Find(r) != State::kNotDone;
    if (done) return true;
    if (timer.elapsed() > seconds * 1000) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const std::string path = argc > 2 ? argv[2] : "/tmp/vemorant_thumbnails_" + std::to_string(files) + ".img";
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  QApplication app(argc, argv);

  if (!QFileInfo::exists(QString::fromStdString(path))) {
    QElapsedTimer made;
    made.start();
    std::printf("making %s with %d pictures...\n", path.c_str(), files);
    if (!MakeImage(path, files)) {
      std::fprintf(stderr, "mkfs.fat or mtools failed\n");
      return 1;
    }
    std::printf("image made in %.1f s\n", Ms(made) / 1000);
  }
  CImageFileDevice device(path.c_str());
  CFATSearchedPartitionInfo job;
  job.AddFlags(kFATFlagBootFAT32 | kFATFlagUseFAT1 | kFATFlagFAT1Seen);
  CFATDirectoryTreeBuilder builder;
  CFileNode* volume = builder.RunQuickBuild(nullptr, &job, &device, 1);
  CFileNode* folder = nullptr;
  for (CFileNode* c = volume != nullptr ? volume->GetFirstChild() : nullptr; c != nullptr; c = c->GetNextSibling())
    if (std::strcmp(c->GetProperties()->GetName(), "PICTURES") == 0) folder = c;
  if (folder == nullptr) {
    std::fprintf(stderr, "no picture folder in %s\n", path.c_str());
    return 1;
  }

  const long before = harness::StatusKiB("VmRSS:");
  {
    ui::CFileListCtrl list;
    list.resize(1024, 768);
    list.show();
    list.SetRootNode(static_cast<CFileSystemNode*>(volume));
    list.SetDevice(&device);
    QElapsedTimer t;
    t.start();
    list.OnCommand(ui::CFileListCtrl::kCommandThumbnailMode);
    list.ShowFolder(folder);
    const double shown = Ms(t);
    if (!WaitForScreen(list, 60)) std::printf("the first screen did not load within a minute\n");
    const auto [first, last] = list.Grid()->ShownRows();
    std::printf("folder of %d files, %d cells on screen\n", list.Model()->rowCount(), last - first + 1);
    std::printf("open the folder in the grid:     %8.1f ms\n", shown);
    std::printf("first screen of thumbnails:      %8.1f ms\n", Ms(t));
    std::printf("resident after the first screen: %8ld KiB above the tree\n", harness::StatusKiB("VmRSS:") - before);

    // Down the whole folder a screen at a time, as someone looking for a picture would,
    // every screen loaded before the next.
    QScrollBar* bar = list.Grid()->verticalScrollBar();
    QElapsedTimer scroll;
    scroll.start();
    int screens = 0;
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
      bar->setValue(value);
      WaitForScreen(list, 60);
      ++screens;
    }
    std::printf("%d screens scrolled and loaded: %8.1f ms (%.1f ms a screen)\n", screens, Ms(scroll),
                Ms(scroll) / std::max(1, screens));
    std::printf("thumbnails kept at the end:      %8zu (bound %zu)\n", list.Thumbnails()->CacheSize(),
                ui::CThumbnailLoader::kCacheLimit);
    std::printf("resident at the end:             %8ld KiB above the tree\n", harness::StatusKiB("VmRSS:") - before);
  }
  std::printf("peak resident of the process:    %8ld KiB (%ld KiB before the folder was opened)\n",
              harness::StatusKiB("VmHWM:"), before);
  DeleteFileTree(volume);
  return 0;
}
