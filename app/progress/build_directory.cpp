#include "app/progress/build_directory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/progress/build_loss_text.h"
#include "app/wizard/language.h"
#include "app/wizard/wizard.h"
#include "devices/storage_device.h"
#include "ext2/ext2_directory_tree.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_dbr.h"
#include "ntfs/ntfs_tree_builder.h"
#include "partitions/boot_sector_size.h"
#include "partitions/device_collection.h"
#include "platform/log.h"
#include "platform/raw_file.h"
#include "ui/base/dialog_base.h"
#include "ui/base/message_box.h"
#include "ui/base/progress_look.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
// ---------------------------------------------------------------------------------------------
// The dialog

CBuildDirectoryDlg::CBuildDirectoryDlg(QWidget* owner, const QString& title) : QDialog(owner) {
  setWindowTitle(title.isEmpty() ? ui::LoadString(ui::kStrBuildingDirectory) : title);
  setWindowModality(Qt::ApplicationModal);
  ui::WhiteBackground(this);

  m_pStage = new QLabel(this);
  m_pStage->setWordWrap(true);
  m_pStage->setMinimumHeight(fontMetrics().height() * 2);
  m_pStage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pBar = ui::NewProgressBar(this, 1);
  m_pCancel = new QPushButton(ui::LoadString(ui::kStrCancel), this);
  m_pCancel->setDefault(true);
  connect(m_pCancel, &QPushButton::clicked, this, &CBuildDirectoryDlg::OnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->setSpacing(10);
  layout->addWidget(m_pStage);
  layout->addWidget(m_pBar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pCancel);
  layout->addLayout(buttons);
  setMinimumWidth(420);
}

template <typename Change>
void CBuildDirectoryDlg::Report(Change change) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_progress);
  }
  m_poster.Report();
}

void CBuildDirectoryDlg::ReportStage(const QString& text, int total) {
  Report([&](Progress& p) {
    p.text = text;
    p.maximum = std::max(total, 1);
    p.position = 0;
  });
}

void CBuildDirectoryDlg::ReportStep(int delta) {
  Report([delta](Progress& p) { p.position = std::clamp(p.position + delta, 0, p.maximum); });
}

void CBuildDirectoryDlg::ReportPosition(int position) {
  Report([position](Progress& p) { p.position = std::clamp(position, 0, p.maximum); });
}

void CBuildDirectoryDlg::ReportEnd() {
  Report([](Progress& p) { p.position = p.maximum; });
}

void CBuildDirectoryDlg::Show() {
  Progress now;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    now = m_progress;
  }
  if (m_pStage->text() != now.text) m_pStage->setText(now.text);
  m_pBar->setRange(0, now.maximum);
  m_pBar->setValue(now.position);
}

void CBuildDirectoryDlg::reject() { OnCancel(); }

void CBuildDirectoryDlg::OnCancel() {
  if (m_bAsking || IsCancelled()) return;
  m_bAsking = true;
  const int answer = ui::ShowMessageId(this, m_nCancelQuestion, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  m_bAsking = false;
  if (answer != ui::kIdYes) return;
  // The dialog stays until the builder returns, which it does at its next report.
  m_bCancelled.store(true, std::memory_order_release);
  m_pCancel->setEnabled(false);
  setWindowTitle(ui::LoadString(ui::kStrCancelling));
}

// ---------------------------------------------------------------------------------------------
// The callback

template <typename Report>
int CDIRBuildCallback::Forward(Report report) {
  std::lock_guard<std::mutex> held(m_lock);
  if (m_pDialog == nullptr || m_pDialog->IsCancelled()) return -1;
  report(*m_pDialog);
  return m_pDialog->IsCancelled() ? -1 : 0;
}

int CDIRBuildCallback::Begin(const char* stageText, int total) {
  const QString text = QString::fromUtf8(stageText != nullptr ? stageText : "");
  return Forward([&](CBuildDirectoryDlg& d) { d.ReportStage(text, total); });
}

int CDIRBuildCallback::Step(int delta) {
  return Forward([delta](CBuildDirectoryDlg& d) { d.ReportStep(delta); });
}

int CDIRBuildCallback::SetPos(int pos) {
  return Forward([pos](CBuildDirectoryDlg& d) { d.ReportPosition(pos); });
}

int CDIRBuildCallback::End() {
  return Forward([](CBuildDirectoryDlg& d) { d.ReportEnd(); });
}

int CDIRBuildCallback::IsCancelled() {
  return Forward([](CBuildDirectoryDlg&) {});
}

void CDIRBuildCallback::Cut() {
  std::lock_guard<std::mutex> held(m_lock);
  m_pDialog = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The runners

namespace {

// What a build's work and its runner share; the last of them frees it, so a build left in a read
// frees its tree on its own thread once it returns.
struct BuildRun {
  explicit BuildRun(CBuildDirectoryDlg* dialog) : link(dialog) {}
  CDIRBuildCallback link;  // cut before the dialog goes
  TreeBuildWork build;
  FileTreePtr tree;
  TreeBuildLoss loss;
};

}  // namespace

BuiltTree RunBuildUnderDialog(const QString& title, TreeBuildWork build) {
  CBuildDirectoryDlg dialog(MainWindow(), title);
  auto run = std::make_shared<BuildRun>(&dialog);
  run->build = std::move(build);
  const platform::WorkerOutcome outcome = ui::RunUnderProgressOrLeave(
      &dialog, dialog.Poster(), "directory build",
      [run] {
        // Once Cancel is answered, a read in flight asks the disk for no further piece.
        platform::ReadCancelScope cancellable([run] { return run->link.IsCancelled() != 0; });
        run->tree = run->build(&run->link, &run->loss);
      },
      dialog.CancelFlag(), ui::LeftWork::kBorrows);
  run->link.Cut();
  BuiltTree built;
  if (dialog.IsCancelled() || outcome == platform::WorkerOutcome::kLeft) {
    built.outcome = BuildOutcome::kCancelled;
    return built;
  }
  // The work has ended and was joined: what it left in `run` is this thread's now.
  built.tree = std::move(run->tree);
  built.loss = run->loss;
  built.outcome = built.tree ? BuildOutcome::kBuilt : BuildOutcome::kFailed;
  return built;
}

uint32_t FATBuildFlags(BOOL fat32, const CAdvanceSettings& settings) {
  uint32_t flags = fat32 ? (kFATFlagBootFAT32 | kFATFlagBackupBootFAT32) : (kFATFlagBootFAT12 | kFATFlagBootFAT16);
  if (settings.bUseFirstFATCopy) flags |= kFATFlagFAT1Seen | kFATFlagUseFAT1;
  if (settings.bUseSecondFATCopy) flags |= kFATFlagFAT2Seen | kFATFlagUseFAT2;
  return flags;
}

namespace {

// A FAT or NTFS build that was not cancelled is kept only when the volume's boot sector
// names 512-byte sectors: with larger ones no reader here reads it right, whatever it built.
// Asked once the build is over, so that its first read is the builder's own.
BuiltTree RefuseUnreadSectorSize(BuiltTree built, IStorageDevice* device) {
  if (built.outcome == BuildOutcome::kCancelled) return built;
  BYTE boot[kSectorSize] = {};
  if (!device->ReadSectors(boot, 0, 1)) return built;
  built.unreadSectorSize = UnreadBootSectorSectorSize(boot);
  built.unreadSectorSizeNTFS = built.unreadSectorSize != 0 && IsNTFSDBROEMID(boot);
  if (built.unreadSectorSize != 0) {
    built.tree.reset();
    built.outcome = BuildOutcome::kFailed;
  }
  return built;
}

BuiltTree BuildNTFSTree(IStorageDevice* device) {
  const int language = GetLanguageIndex();
  return RunBuildUnderDialog({}, [language, device](IDIRBuildCallback* callback, TreeBuildLoss* loss) {
    CNTFSDirectoryTreeBuilder builder(language);
    FileTreePtr tree(builder.Run(0, device, callback));
    loss->mftRecords = builder.GetUnreadableRecordCount();
    return tree;
  });
}

BuiltTree BuildFATTree(IStorageDevice* device, BOOL fat32, FATListing listing) {
  // Shared with the work, which a Cancel may leave still reading with it.
  std::shared_ptr<CFATSearchedPartitionInfo> partition(CreateFATSearchedPartitionInfo(), DeleteSearchedPartitionInfo);
  if (!partition) return {};
  partition->SetStartSector(0);
  partition->AddFlags(FATBuildFlags(fat32, *GetAdvanceSettings()));
  const int listAllFiles = listing == FATListing::kAll ? 1 : 0;
  return RunBuildUnderDialog({}, [partition, device, listAllFiles](IDIRBuildCallback* callback, TreeBuildLoss* loss) {
    CFATDirectoryTreeBuilder builder;
    FileTreePtr tree(builder.RunQuickBuild(callback, partition.get(), device, listAllFiles));
    *loss = builder.GetTreeBuildLoss();
    return tree;
  });
}

BuiltTree BuildExt2Tree(IStorageDevice* device) {
  const int language = GetLanguageIndex();
  return RunBuildUnderDialog({}, [language, device](IDIRBuildCallback* callback, TreeBuildLoss* loss) {
    CExt2DirectoryTreeBuilder builder(language);
    FileTreePtr tree(builder.Run(device, callback, 2, 0));
    *loss = builder.GetTreeBuildLoss();
    return tree;
  });
}

}  // namespace

BuiltTree BuildVolumeTree(IStorageDevice* device, int fileSystemType, FATListing listing) {
  if (device == nullptr) return {};
  BuiltTree built;
  switch (fileSystemType) {
    case FS_FAT12:
    case FS_FAT16: built = RefuseUnreadSectorSize(BuildFATTree(device, FALSE, listing), device); break;
    case FS_FAT32: built = RefuseUnreadSectorSize(BuildFATTree(device, TRUE, listing), device); break;
    case FS_NTFS: built = RefuseUnreadSectorSize(BuildNTFSTree(device), device); break;
    case FS_EXT2:
    case FS_EXT3: built = BuildExt2Tree(device); break;
    default: return {};
  }
  // A disk that stopped answering left the build with nothing more to read: the user is to
  // know that, not only the counts it left behind.
  built.loss.stoppedAnsweringAt = device->StoppedAnsweringAt();
  return built;
}

void ShowBuildFailure(QWidget* owner, unsigned nothingFoundTextId, const BuiltTree& built) {
  if (built.unreadSectorSize != 0) {
    // The readers take every other volume of these sector sizes in 512-byte units; this one's
    // counts do not fit them, and only Complete Recovery's search is left for it.
    ui::ShowMessage(owner, ui::LoadString(ui::kStrSectorSizeCountsNotRead).arg(built.unreadSectorSize),
                    ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return;
  }
  ShowNothingFound(owner, nothingFoundTextId, built.loss);
}

BuiltTree BuildDirectoryForVolume(const VolumeDeviceInfo* entry) {
  if (entry == nullptr) return {};
  return BuildVolumeTree(entry->device.get(), entry->fileSystemType);
}

}  // namespace app
