#include "app/common/full_scan.h"

#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/common/wizard_state.h"
#include "app/pages/file_select_page.h"
#include "app/progress/build_directory.h"
#include "app/progress/build_loss_text.h"
#include "app/progress/intelligent_search.h"
#include "devices/storage_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/intelligent_search.h"
#include "filetree/owned_lists.h"
#include "filetree/tree_deleter.h"
#include "filetree/volume_generations.h"
#include "ntfs/ntfs_search_controller.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"
#include "raw/raw_search_controller.h"
#include "ui/base/dialog_base.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_run.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/lost_partition_list.h"

namespace app {
namespace {

// Disables the main window while engine work holds the interface, and enables it again.
class DisabledMainWindow {
 public:
  explicit DisabledMainWindow(QWidget* window) : m_pWindow(window) {
    if (m_pWindow != nullptr) m_pWindow->setEnabled(false);
  }
  ~DisabledMainWindow() {
    if (m_pWindow != nullptr) m_pWindow->setEnabled(true);
  }
  DisabledMainWindow(const DisabledMainWindow&) = delete;
  DisabledMainWindow& operator=(const DisabledMainWindow&) = delete;

 private:
  QWidget* m_pWindow;
};

bool HasChild(CFileNode* root) { return root != nullptr && root->GetFirstChild() != nullptr; }

}  // namespace

void CreateSearchControllers(std::list<IFileSystemSearchController*>& out) {
  const CAdvanceSettings* settings = GetAdvanceSettings();
  if (!settings->bRawFilesOnly) {
    out.push_back(new CFATSearchController);
    out.push_back(new CNTFSSearchController);
    out.push_back(new CEXT2SearchController);
  }
  if (settings->bRecoverRawFiles) out.push_back(new CRAWSearchController);
}

void RunIntelligentSearch(std::list<IFileSystemSearchController*>& controllers, IStorageDevice* source,
                          std::list<CSearchedPartitionInfo*>& results) {
  if (source == nullptr) return;
  CIntelligentSearchController search;
  search.SetDevice(source);
  for (IFileSystemSearchController* controller : controllers) search.AddSearchController(controller);
  QWidget* mainWindow = MainWindow(nullptr);
  {
    DisabledMainWindow disabled(mainWindow);
    CIntelligentSearchingDialog dialog(mainWindow);
    ui::RunUnderProgress(&dialog, dialog.Poster(), "intelligent search", [&] {
      search.Search(&dialog);
      for (IFileSystemSearchController* controller : controllers) controller->GetResults(results);
      RankFoundPartitions(results);
      SortPartitionsByRank(results);
      SelectBestPartitions(results, source);
    });
  }
  if (mainWindow != nullptr) mainWindow->activateWindow();
  // A result list that reached its bound kept what it held and let the rest go: the user
  // should know that more was there than is shown.
  constexpr unsigned kTextResultsCut = ui::kDrawnText + 5;
  if (search.GetStatistics().dwResultsCut != 0)
    ui::ShowMessageId(mainWindow, kTextResultsCut, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
  // A disk that stopped answering ended the scan's reading: what it found is only what lay
  // before, and the user is to know where.
  constexpr unsigned kTextStoppedAnswering = 500102;
  if (const std::optional<uint64_t> stopped = source->StoppedAnsweringAt())
    ui::ShowMessage(mainWindow, ui::LoadString(kTextStoppedAnswering).arg(static_cast<qulonglong>(*stopped)),
                    ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
}

void BuildRawFilesTree(CRawFileInfoList* rawFiles, IStorageDevice* device, CFileSystemNode* root) {
  if (rawFiles == nullptr || rawFiles->GetCount() == 0 || device == nullptr || root == nullptr) return;
  BuiltTree built = RunBuildUnderDialog({}, [rawFiles, device](IDIRBuildCallback* callback, TreeBuildLoss*) {
    CRAWFileTreeBuilder builder;
    return FileTreePtr(builder.Run(device, rawFiles->GetIterator(), nullptr, callback, 1));
  });
  // An empty "Raw Files" folder is no find: the scan must still say that nothing was found.
  if (HasChild(built.tree.get())) root->AddChild(built.tree.release());
}

void ShowFileTreeOrNothingFound(FileSystemTreePtr root, IWizardPageController* caller, QWidget* owner,
                                unsigned nothingFoundText, const TreeBuildLoss& loss) {
  if (!HasChild(root.get())) {
    root.reset();
    ShowNothingFound(owner, nothingFoundText, loss);
    return;
  }
  CFileSelectController& files = CFileSelectController::GetInstance();
  files.SetPrevious(caller);
  files.SetFileTree(root.release(), loss);  // the file page keeps it from here on
  // A file page that keeps no state of its own (kind 6) would be saved as a device page, which a
  // later start cannot restore: the state saved after the search then stays as it is.
  if (files.GetMode() != RecoveryMode::kDeletedFiles && files.GetKind() != ControllerKind::kNotSaved) SaveWizardState(&files);
  files.Show();
}

bool BuildTickedCandidates(CScanPartitionDeviceSelectPage* page, std::list<IFileSystemSearchController*>& controllers,
                           IStorageDevice* device, unsigned noneText, unsigned tooManyText,
                           IWizardPageController* caller) {
  ui::CMultipleChoosePartitionListCtrl* list = page->PartitionList();
  const int checked = list->GetCheckedCount();
  if (checked == 0 || checked > 4) {
    ui::ShowMessageId(page, checked == 0 ? noneText : tooManyText, ui::MessageButtons::kOk,
                      ui::MessageIcon::kInformation);
    return false;
  }
  // One dialog for every tree; Cancel stops before the next one and frees what was built.
  // The build runs on a worker, which reads no widget: the ticked rows are taken here. The
  // controllers and candidates stay the page's, freed only after a build left by Cancel ended.
  // Every candidate, ticked or not, judges the older volumes it was formatted over.
  std::vector<CSearchedPartitionInfo*> ticked, candidates;
  for (int row = 0; row < list->GetItemCount(); ++row)
    if (CSearchedPartitionInfo* partition = list->GetItemPartition(row); partition != nullptr) {
      candidates.push_back(partition);
      if (list->IsRowChecked(row)) ticked.push_back(partition);
    }
  const std::list<IFileSystemSearchController*> builders = controllers;
  BuiltTree built = RunBuildUnderDialog({}, [builders, ticked, candidates, device](IDIRBuildCallback* callback,
                                                                                  TreeBuildLoss* loss) {
    FileSystemTreePtr root(CreateRootNode());
    if (!root) return FileTreePtr();
    std::list<IFileSystemSearchController*> mine = builders;
    int index = 0;
    for (CSearchedPartitionInfo* partition : ticked) {
      // The loss of all the trees, said once on the file page.
      CFileSystemNode* tree =
          BuildFileTreeOverGenerations(mine, partition, candidates, device, index, callback, loss);
      if (tree != nullptr) root->AddChild(tree);
      if (callback->IsCancelled()) break;
      ++index;
    }
    return FileTreePtr(std::move(root));
  });
  // Cancelled, the root went with what was built; a build that threw leaves no root to show.
  if (built.outcome != BuildOutcome::kBuilt) return false;
  built.loss.stoppedAnsweringAt = device->StoppedAnsweringAt();
  FileSystemTreePtr tree(static_cast<CFileSystemNode*>(built.tree.release()));
  tree->RecomputeStatistics();
  ShowFileTreeOrNothingFound(std::move(tree), caller, page, kStrNoFilesFound, built.loss);
  return true;
}

bool RunFullScan(IStorageDevice* device, CScanPartitionDeviceSelectControllerBase& scan,
                 IWizardPageController* caller, unsigned nothingFoundText) {
  if (device == nullptr) return false;
  std::list<IFileSystemSearchController*> controllers;
  CreateSearchControllers(controllers);
  auto* rawFiles = new CRawFileInfoList;
  SetSearchResultSink(controllers, rawFiles);
  std::list<CSearchedPartitionInfo*> results;
  RunIntelligentSearch(controllers, device, results);

  if (!results.empty()) {
    scan.SetPrevious(caller);
    scan.SetSearchResults(results, controllers, rawFiles);
    scan.Show();
    return true;
  }
  FileSystemTreePtr root(CreateRootNode());
  if (root) {
    BuildRawFilesTree(rawFiles, device, root.get());
    root->RecomputeStatistics();
  }
  DeleteOwnedObjectList(controllers);
  delete rawFiles;
  const bool found = HasChild(root.get());
  ShowFileTreeOrNothingFound(std::move(root), caller, MainWindow(nullptr), nothingFoundText);
  return found;
}

}  // namespace app
