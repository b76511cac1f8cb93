// The file tree and file list over a made-up tree of a million files in a thousand
// folders (one of them holding half the files): how long showing the tree, opening the
// largest folder, scrolling it, sorting it by each column and ticking everything take,
// and how much memory the views need beyond the tree itself. Runs headless:
//   file-views [files] [folders] [largest folder's share in percent]
#include <QApplication>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness_util.h"
#include "filetree/file_node.h"
#include "support/simple_file_properties.h"
#include "ui/base/dialog_base.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"
#include "platform/signals.h"

namespace {

using testsupport::SimpleFileProperties;
using Clock = std::chrono::steady_clock;

// Builds the whole tree in the constructor and keeps what it is made of. Nodes hold plain pointers
// into properties, which is a deque because growing it at the end leaves the earlier elements
// where they are; a vector would move them and leave the nodes pointing at freed memory. Apart
// from the holder, which has its own unique_ptr, the nodes are listed in nodes for the destructor
// to free.
struct Tree {
  std::unique_ptr<CFileSystemNode> holder{NewFileSystemNode()};
  CFileSystemNode* volume = NewFileSystemNode();
  std::deque<SimpleFileProperties> properties;
  std::vector<CFileNode*> nodes;
  CFileNode* largest = nullptr;

  Tree(int files, int folders, int largestShare) {
    properties.push_back(SimpleFileProperties::Folder("Root"));
    holder->SetProperties(&properties.back());
    properties.push_back(SimpleFileProperties::Folder("1 NTFS"));
    volume->SetProperties(&properties.back());
    volume->SetName("Bench");
    holder->AddChild(volume);
    nodes.push_back(volume);
    // Widened to long long because files times a percentage can pass the int range: at 50 percent
    // that happens from about 43 million files.
    const int inLargest = static_cast<int>(static_cast<long long>(files) * largestShare / 100);
    // With the defaults, 500,000 files go to folder 0 and 500,000 / 999 = 500 to each following
    // one; the last folder takes what rounding left, 1,000 files. The test for a single folder
    // avoids a division by zero.
    const int perFolder = folders > 1 ? (files - inLargest) / (folders - 1) : 0;
    uint64_t seed = 88172645463325252ull;
    auto next = [&seed] {
      // A xorshift generator with a fixed seed, so equal arguments give the same tree in every run
      // and timings can be compared. The seed must not be zero, since the shifts would then yield
      // zero forever.
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    static const char* kTypes[] = {".JPG", ".txt", ".doc", ".Mp3", ".pdf", "", ".xls", ".ZIP"};
    int made = 0;
    for (int d = 0; d < folders; ++d) {
      properties.push_back(SimpleFileProperties::Folder("Folder " + std::to_string(d)));
      CFileNode* folder = NewFileNode();
      folder->SetProperties(&properties.back());
      volume->AddChild(folder);
      nodes.push_back(folder);
      const int count = d == 0 ? inLargest : (d == folders - 1 ? files - made : perFolder);
      if (d == 0) largest = folder;
      for (int f = 0; f < count; ++f, ++made) {
        const uint64_t r = next();
        // About one name in fifty starts with a two-byte UTF-8 letter, so sorting by name also
        // meets text outside ASCII. The modulus 8 must match the number of entries in kTypes.
        std::string name =
            (r % 50 == 0 ? "\xC3\x84pfel_" : "IMG_") + std::to_string(r % 1000000) + kTypes[(r >> 20) % 8];
        properties.emplace_back(std::move(name), (r >> 8) % 5000000, 0, (r >> 40) % 10 == 0 ? kFileStateDeleted : 0);
        SimpleFileProperties& p = properties.back();
        // The three times take different shifts of the same random value, so each time column has
        // its own order to sort into.
        p.modified = platform::U64ToFileTime(130000000000000000ull + (r >> 3) % 10000000000000000ull);
        p.created = platform::U64ToFileTime(130000000000000000ull + (r >> 5) % 10000000000000000ull);
        p.accessed = platform::U64ToFileTime(130000000000000000ull + (r >> 7) % 10000000000000000ull);
        if (r % 7 == 0) p.validMask = 0x1C7;  // carved files have no times
        CFileNode* file = NewFileNode();
        file->SetProperties(&p);
        folder->AddChild(file);
        nodes.push_back(file);
      }
    }
    volume->RecomputeStatistics();
  }
  ~Tree() {
    // Unlinks the volume before it is deleted, so the holder, which its unique_ptr frees after
    // this body, no longer has it as a child.
    holder->RemoveChild(volume);
    for (CFileNode* n : nodes) delete n;
  }
};

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// This thread's processor time in milliseconds: on a machine busy with other work the
// wall time of a step also counts the time it waited for a core.
double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Counts the calling thread alone, so work handed to other threads is missing from it. Only the
  // difference of two calls means anything.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Handles the pending events first, so layout and posted updates are done, then paints at once. An
// update() would only queue the paint, and the clock could be read before it happened.
void Paint(QWidget* w) {
  QApplication::processEvents();
  w->repaint();
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreFileSizeLimitSignal();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int share = argc > 3 ? std::atoi(argv[3]) : 50;
  // Qt picks its platform plugin here, so the variable above has to be set earlier; its last
  // argument, 0, keeps a value the user has already chosen.
  QApplication app(argc, argv);
  ui::InstallInterfacePump();

  Clock::time_point t = Clock::now();
  Tree tree(files, folders, share);
  std::printf("tree of %d files in %d folders (largest %d files) built in %.0f ms\n", files, folders,
              static_cast<int>(static_cast<long long>(files) * share / 100), Ms(t));
  // Taken before any view exists, as the baseline subtracted from the later readings.
  const long treeRss = harness::StatusKiB("VmRSS:");
  const long treePeak = harness::StatusKiB("VmHWM:");

  // Declared after the application and the tree, so it is destroyed before both, while the nodes
  // it shows still exist.
  ui::CFileSelectCtrlContainer container;
  container.resize(1000, 700);
  container.show();
  Paint(&container);
  ui::CFileTreeCtrl* treeView = container.Tree();
  ui::CFileListCtrl* list = container.List();
  const long viewsRss = harness::StatusKiB("VmRSS:");

  t = Clock::now();
  treeView->SetRootNode(tree.holder.get());
  Paint(&container);
  std::printf("show the root:                  %8.1f ms\n", Ms(t));

  t = Clock::now();
  double cpu = CpuMs();
  treeView->Tree()->SelectNode(tree.largest);
  Paint(&container);
  std::printf("open the largest folder:        %8.1f ms (%d rows; cpu %.1f ms)\n", Ms(t), list->Model()->rowCount(),
              CpuMs() - cpu);

  // The same again in its two halves: listing the rows, then the view's first paint.
  t = Clock::now();
  // Goes to the list directly, without the tree view, and the clock is read before painting.
  list->ShowFolder(tree.largest);
  std::printf("  of which listing the rows:    %8.1f ms\n", Ms(t));
  t = Clock::now();
  Paint(&container);
  std::printf("  of which the first paint:     %8.1f ms\n", Ms(t));

  t = Clock::now();
  QScrollBar* bar = list->List()->verticalScrollBar();
  for (int step = 0; step <= 20; ++step) {
    // For a maximum of 1,000 the bar stops at 0, 50, 100 and so on up to 1,000.
    bar->setValue(bar->maximum() / 20 * step);
    // The viewport is the widget that draws a scroll area's contents, so it is painted here and
    // not the list around it.
    Paint(list->List()->viewport());
  }
  std::printf("scroll it top to bottom (21 pages painted): %.1f ms\n", Ms(t));

  static const char* kColumns[] = {"name", "size", "type", "modified", "created", "accessed"};
  // kColumns must have a name for each model column, in the model's order.
  for (int column = 0; column < ui::CFileListModel::kColumnCount; ++column) {
    for (const char* direction : {"ascending", "descending"}) {
      t = Clock::now();
      cpu = CpuMs();
      // No direction is passed: the printed word relies on the first call for a column sorting
      // upwards and the second reversing it.
      list->SortByColumn(column);
      Paint(list->List()->viewport());
      std::printf("sort by %-8s %-10s       %8.1f ms (%d rows; cpu %.1f ms)\n", kColumns[column], direction, Ms(t),
                  list->Model()->rowCount(), CpuMs() - cpu);
    }
  }

  t = Clock::now();
  list->SetAllChecks(1);
  Paint(&container);
  std::printf("check all files of the folder:  %8.1f ms\n", Ms(t));

  // Ticks the volume's whole tree, or clears it when it was ticked already.
  for (int round = 0; round < 2; ++round) {
    t = Clock::now();
    treeView->ToggleItemCheck(treeView->Model()->index(0, 0));
    Paint(&container);
    FileTreeStatistics s{};
    tree.volume->GetStatistics(&s);
    std::printf("toggle the whole tree (worker):  %8.1f ms (%u files ticked after)\n", Ms(t), s.dwCheckedFiles);
  }

  const long endPeak = harness::StatusKiB("VmHWM:");
  // The peak mark never falls, so only growth above the tree's own peak counts for the views. A
  // baseline of 600,000 KiB and a final peak of 702,400 KiB print as 100 MiB.
  std::printf("memory: tree %ld MiB resident; views at rest %ld MiB; peak beyond the tree %ld MiB\n", treeRss / 1024,
              (viewsRss - treeRss) / 1024, (endPeak - std::max(treePeak, treeRss)) / 1024);
  return 0;
}
