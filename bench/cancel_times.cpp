// How long each progress window stays after its Cancel was answered Yes, when the source answers
// every device read only after a delay (a slow or failing disk): each piece a request is read in
// waits, as each of a disk's reads does, not each request as a whole. The time from the answer
// to the window's hiding, per window and per delay. Runs headless:
//   cancel-times [delay-ms ...]          (default: 200 2000)
// Cancel is pressed once the window has been up for a second and a half, so that the work is
// inside its reads. The volumes are made by mkfs.fat and mtools, mkntfs and ntfscp, and mke2fs in
// a temporary folder; the disk with lost partitions by the tests' own script.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/device_enumeration.h"
#include "app/common/full_scan.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/intelligent_search.h"
#include "app/progress/lost_partition_search.h"
#include "app/progress/recovering.h"
#include "app/lost_disk.h"
#include "devices/image_file_device.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "filetree/tree_deleter.h"
#include "platform/raw_file.h"
#include "platform/worker.h"
#include "support/slow_device.h"
#include "ui/base/dialog_base.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_run.h"
#include "ui/base/strings.h"

namespace {

using Ms = std::chrono::milliseconds;

bool Sh(const std::string& command) { return std::system(("{ set -e; " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

std::string Q(const std::string& s) { return "'" + s + "'"; }

// A few files of known bytes in `dir`, for the volumes.
bool StageFiles(const std::string& dir) {
  if (!Sh("mkdir -p " + Q(dir + "/sub"))) return false;
  for (int i = 0; i < 24; ++i) {
    std::ofstream out(dir + (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".bin", std::ios::binary);
    for (int b = 0; b < 20000 + i * 3000; ++b) out.put(static_cast<char>((b * 7 + i) & 0xFF));
  }
  return true;
}

struct Images {
  std::string fat32, ntfs, ext3, lost;
};

bool MakeImages(const std::string& dir, Images* images) {
  const std::string files = dir + "/files";
  if (!StageFiles(files)) return false;
  images->fat32 = dir + "/fat32.img";
  images->ntfs = dir + "/ntfs.img";
  images->ext3 = dir + "/ext3.img";
  images->lost = dir + "/lost.img";
  std::string ntfsCopies = "true";
  for (int i = 0; i < 24; i += 2)
    ntfsCopies += " && ntfscp -q " + Q(images->ntfs) + " " + Q(files + "/f" + std::to_string(i) + ".bin") + " f" +
                  std::to_string(i) + ".bin";
  return Sh("mkfs.fat -F 32 -C " + Q(images->fat32) + " 66000 && mcopy -s -i " + Q(images->fat32) + " " +
            Q(files) + "/* ::/ && mdel -i " + Q(images->fat32) + " ::/f0.bin") &&
         Sh("truncate -s 48M " + Q(images->ntfs) + " && mkntfs -F -Q -q " + Q(images->ntfs) + " && " + ntfsCopies) &&
         Sh("mke2fs -q -F -t ext3 -d " + Q(files) + " " + Q(images->ext3) + " 32M") &&
         losttest::MakeLostDisk(dir, images->lost).empty();
}

// Runs `run`; once a window of type `Dialog` has been up for `cancelAfter`, presses its Cancel,
// answered Yes. The time from that answer to the window's hiding, or -1 when it never showed.
template <typename Dialog>
double CancelTime(const std::function<void()>& run, Ms cancelAfter = Ms(1500)) {
  QElapsedTimer sinceYes;
  double closedAfter = -1;
  Dialog* watched = nullptr;
  // Every question is answered Yes; the clock starts at the answer to the first one.
  ui::MessageHandler previous = ui::SetMessageHandler([&](const ui::MessageRequest&) {
    if (!sinceYes.isValid()) sinceYes.start();
    return ui::kIdYes;
  });
  struct HideWatch : QObject {
    std::function<void()> hidden;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide && hidden) hidden();
      return false;
    }
  } watch;
  watch.hidden = [&] {
    if (sinceYes.isValid() && closedAfter < 0) closedAfter = static_cast<double>(sinceYes.nsecsElapsed()) / 1e6;
  };
  QElapsedTimer shown;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (watched == nullptr) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<Dialog*>(w); d != nullptr && d->isVisible()) watched = d;
      if (watched == nullptr) return;
      watched->installEventFilter(&watch);
      shown.start();
    }
    if (shown.elapsed() < cancelAfter.count()) return;
    driver.stop();
    watched->CancelButton()->click();
  });
  driver.start(5);
  run();
  driver.stop();
  ui::SetMessageHandler(previous);
  // Work that Cancel left must end before its device goes.
  while (!platform::WaitForLeftWorkers(Ms(10))) QApplication::processEvents();
  return closedAfter;
}

// The image read with every device read of it slowed by `delay`; the wrapper counts the work's
// requests in flight, so that a left work is seen to end.
std::unique_ptr<testsupport::SlowDevice> Slow(const std::string& image, Ms delay) {
  platform::SetReadPieceHook(image, [delay] { std::this_thread::sleep_for(delay); });
  return std::make_unique<testsupport::SlowDevice>(std::make_unique<CImageFileDevice>(image.c_str()), Ms(0));
}

void Print(const char* window, Ms delay, double ms) {
  if (ms < 0)
    std::printf("%-34s %6lld ms/read   window not seen (the work ended first)\n", window,
                static_cast<long long>(delay.count()));
  else
    std::printf("%-34s %6lld ms/read   closed %8.0f ms after Yes\n", window, static_cast<long long>(delay.count()), ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::SetLanguage(ui::kEnglish);
  ui::InstallInterfacePump();
  std::vector<Ms> delays;
  for (int i = 1; i < argc; ++i) delays.emplace_back(std::atoi(argv[i]));
  if (delays.empty()) delays = {Ms(200), Ms(2000)};

  QTemporaryDir dir;
  Images images;
  if (!dir.isValid() || !MakeImages(dir.path().toStdString(), &images)) {
    std::fprintf(stderr, "cancel-times: the images could not be made\n");
    return 1;
  }

  for (Ms delay : delays) {
    {
      auto device = Slow(images.fat32, delay);
      app::SetDeviceCollector([&device](app::DeviceLists&, const std::function<bool()>& cancelled) {
        std::vector<uint8_t> sector(512);
        for (uint64_t s = 0; s < 64 && !cancelled(); ++s) device->ReadSectors(sector.data(), s, 1);
      });
      app::DeviceLists lists;
      Print("disk listing", delay, CancelTime<app::CBuildDirectoryDlg>([&] { app::CollectDeviceLists(nullptr, &lists); }));
      app::SetDeviceCollector({});
    }
    const struct {
      const char* name;
      const std::string& image;
      int type;
    } kBuilds[] = {{"tree build FAT32", images.fat32, FS_FAT32},
                   {"tree build NTFS", images.ntfs, FS_NTFS},
                   {"tree build Ext3", images.ext3, FS_EXT3}};
    for (const auto& build : kBuilds) {
      auto device = Slow(build.image, delay);
      Print(build.name, delay, CancelTime<app::CBuildDirectoryDlg>([&] { app::BuildVolumeTree(device.get(), build.type); }));
    }
    {
      auto device = Slow(images.lost, delay);
      std::list<IFileSystemSearchController*> controllers;
      app::CreateSearchControllers(controllers);
      std::list<CSearchedPartitionInfo*> results;
      Print("Complete Recovery scan", delay, CancelTime<app::CIntelligentSearchingDialog>([&] {
              app::RunIntelligentSearch(controllers, device.get(), results);
            }));
      DeleteOwnedObjectList(controllers);
    }
    {
      auto device = Slow(images.lost, delay);
      FoundPartitionList found;
      Print("Partition Recovery quick search", delay, CancelTime<app::CLostPartitionSearchingDialog>([&] {
              app::RunLostPartitionSearch(device.get(), 255, found);
            }));
    }
    {
      // The tree is built from the image at full speed; the saving reads the slow device.
      platform::SetReadPieceHook(images.fat32, {});
      CImageFileDevice fast(images.fat32.c_str());
      app::BuiltTree built = app::BuildVolumeTree(&fast, FS_FAT32, app::FATListing::kAll);
      if (!built.tree) {
        std::fprintf(stderr, "cancel-times: no tree to save\n");
        return 1;
      }
      FileSystemTreePtr root(app::CreateRootNode());
      root->AddChild(built.tree.release());
      root->RecomputeStatistics();
      for (CFileNode* child = root->GetFirstChild(); child != nullptr; child = child->GetNextSibling())
        root->ToggleCheckState(child, FALSE);
      auto device = Slow(images.fat32, delay);
      const QString out = dir.filePath(QStringLiteral("out%1").arg(delay.count()));
      Print("saving", delay, CancelTime<app::CRecoveringDlg>([&] {
              app::CRecoveringDlg dialog(root.get(), device.get(), out);
              dialog.Run();
            }));
    }
    platform::ClearReadFaults();
  }
  return 0;
}
