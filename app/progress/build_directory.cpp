#include "app/progress/build_directory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/wizard/language.h"
#include "app/wizard/wizard.h"
#include "ext2/ext2_directory_tree.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_searched_partition.h"
#include "filetree/advance_settings.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_tree_builder.h"
#include "partitions/device_collection.h"
#include "partitions/drive_letters.h"
#include "platform/log.h"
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

int CDIRBuildCallback::Begin(const char* stageText, int total) {
  if (m_pDialog->IsCancelled()) return -1;
  m_pDialog->ReportStage(QString::fromUtf8(stageText != nullptr ? stageText : ""), total);
  return Answer();
}

int CDIRBuildCallback::Step(int delta) {
  if (m_pDialog->IsCancelled()) return -1;
  m_pDialog->ReportStep(delta);
  return Answer();
}

int CDIRBuildCallback::SetPos(int pos) {
  if (m_pDialog->IsCancelled()) return -1;
  m_pDialog->ReportPosition(pos);
  return Answer();
}

int CDIRBuildCallback::End() {
  if (m_pDialog->IsCancelled()) return -1;
  m_pDialog->ReportEnd();
  return Answer();
}

int CDIRBuildCallback::IsCancelled() { return Answer(); }

// ---------------------------------------------------------------------------------------------
// The runners

CFileNode* RunBuildUnderDialog(const QString& title, const std::function<CFileNode*(IDIRBuildCallback*)>& build,
                               int* cancelled) {
  CBuildDirectoryDlg dialog(MainWindow(), title);
  CDIRBuildCallback callback(&dialog);
  CFileNode* root = nullptr;
  ui::RunUnderProgress(&dialog, dialog.Poster(), "directory build", [&] { root = build(&callback); });
  const bool wasCancelled = dialog.IsCancelled();
  if (cancelled != nullptr) *cancelled = wasCancelled ? 1 : 0;
  if (wasCancelled && root != nullptr) {
    DeleteFileTree(root);
    root = nullptr;
  }
  return root;
}

CFileNode* BuildNTFSDirectory(const VolumeDeviceInfo* entry, int* cancelled) {
  const int language = GetLanguageIndex();
  return RunBuildUnderDialog({}, [&](IDIRBuildCallback* callback) -> CFileNode* {
    CNTFSDirectoryTreeBuilder builder(language);
    return builder.Run(0, entry->device.get(), callback);
  }, cancelled);
}

uint32_t FATBuildFlags(BOOL fat32, const CAdvanceSettings& settings) {
  uint32_t flags = fat32 ? (kFATFlagBootFAT32 | kFATFlagBackupBootFAT32) : (kFATFlagBootFAT12 | kFATFlagBootFAT16);
  if (settings.bUseFirstFATCopy) flags |= kFATFlagFAT1Seen | kFATFlagUseFAT1;
  if (settings.bUseSecondFATCopy) flags |= kFATFlagFAT2Seen | kFATFlagUseFAT2;
  return flags;
}

CFileNode* BuildFATDirectory(const VolumeDeviceInfo* entry, BOOL fat32, int* cancelled, int listAllFiles) {
  std::unique_ptr<CFATSearchedPartitionInfo, void (*)(CSearchedPartitionInfo*)> partition(
      CreateFATSearchedPartitionInfo(), DeleteSearchedPartitionInfo);
  if (!partition) {
    if (cancelled != nullptr) *cancelled = 0;
    return nullptr;
  }
  partition->SetStartSector(0);
  partition->AddFlags(FATBuildFlags(fat32, *GetAdvanceSettings()));
  return RunBuildUnderDialog({}, [&](IDIRBuildCallback* callback) {
    CFATDirectoryTreeBuilder builder;
    return builder.RunQuickBuild(callback, partition.get(), entry->device.get(), listAllFiles);
  }, cancelled);
}

CFileNode* BuildExt2Directory(const VolumeDeviceInfo* entry, int* cancelled) {
  const int language = GetLanguageIndex();
  return RunBuildUnderDialog({}, [&](IDIRBuildCallback* callback) -> CFileNode* {
    CExt2DirectoryTreeBuilder builder(language);
    return builder.Run(entry->device.get(), callback, 2, 0);
  }, cancelled);
}

CFileNode* BuildDirectoryForVolume(const VolumeDeviceInfo* entry, int* cancelled) {
  if (cancelled != nullptr) *cancelled = 0;
  if (entry == nullptr || !entry->device) return nullptr;
  char name[21] = {};
  std::strncpy(name, GetFileSystemTypeName(entry->fileSystemType), sizeof name - 1);
  const std::string type = name;
  if (type == "NTFS") return BuildNTFSDirectory(entry, cancelled);
  if (type == "FAT12" || type == "FAT16") return BuildFATDirectory(entry, FALSE, cancelled);
  if (type == "FAT32") return BuildFATDirectory(entry, TRUE, cancelled);
  if (type == "EXT2" || type == "EXT3") return BuildExt2Directory(entry, cancelled);
  return nullptr;
}

}  // namespace app
