#include "app/progress/build_directory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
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
#include "ui/base/strings.h"

namespace app {
// ---------------------------------------------------------------------------------------------
// The dialog

CBuildDirectoryDlg::CBuildDirectoryDlg(QWidget* owner, const QString& title) : QDialog(owner) {
  setWindowTitle(title.isEmpty() ? ui::LoadString(ui::kTemplateText + 135) : title);
  setWindowModality(Qt::ApplicationModal);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  m_pStage = new QLabel(this);
  m_pStage->setWordWrap(true);
  m_pStage->setMinimumHeight(fontMetrics().height() * 2);
  m_pStage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pBar = new QProgressBar(this);
  m_pBar->setRange(0, 1);  // a determinate bar from the start, never the busy animation
  m_pBar->setValue(0);
  m_pBar->setTextVisible(false);
  QPalette barPalette = m_pBar->palette();
  barPalette.setColor(QPalette::Highlight, QColor(0x61, 0xB9, 0xE4));
  barPalette.setColor(QPalette::Base, QColor(0xF2, 0xF7, 0xFA));
  barPalette.setColor(QPalette::Window, QColor(0xF2, 0xF7, 0xFA));
  m_pBar->setPalette(barPalette);
  m_pCancel = new QPushButton(ui::LoadString(ui::kTemplateText + 1001), this);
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

void CBuildDirectoryDlg::SetStageText(const QString& text) { m_pStage->setText(text); }

void CBuildDirectoryDlg::SetRange(int total) {
  // A stage of total 0 shows an empty bar, not Qt's busy animation of a 0..0 range.
  m_pBar->setRange(0, std::max(total, 1));
  m_pBar->setValue(0);
}

void CBuildDirectoryDlg::StepBy(int delta) {
  m_pBar->setValue(std::clamp(m_pBar->value() + delta, m_pBar->minimum(), m_pBar->maximum()));
}

void CBuildDirectoryDlg::SetPosition(int position) {
  m_pBar->setValue(std::clamp(position, m_pBar->minimum(), m_pBar->maximum()));
}

void CBuildDirectoryDlg::FillBar() { m_pBar->setValue(m_pBar->maximum()); }

void CBuildDirectoryDlg::reject() { OnCancel(); }

void CBuildDirectoryDlg::OnCancel() {
  if (m_bAsking || IsCancelled()) return;
  m_bAsking = true;
  const int answer = ui::ShowMessageId(this, 216, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  m_bAsking = false;
  if (answer != ui::kIdYes) return;
  // The dialog stays until the builder returns, which it does at its next report.
  m_bCancelled.store(true, std::memory_order_release);
  m_pCancel->setEnabled(false);
  setWindowTitle(ui::LoadString(ui::kTemplateText + 1391));
}

// ---------------------------------------------------------------------------------------------
// The callback

template <typename Report>
void CDIRBuildCallback::Post(Report report) {
  if (QThread::currentThread() == m_pDialog->thread())
    report(m_pDialog);
  else
    QMetaObject::invokeMethod(m_pDialog, [dialog = m_pDialog, report] { report(dialog); }, Qt::QueuedConnection);
}

int CDIRBuildCallback::Begin(const char* stageText, int total) {
  if (m_pDialog->IsCancelled()) return -1;
  const QString text = QString::fromUtf8(stageText != nullptr ? stageText : "");
  Post([text, total](CBuildDirectoryDlg* d) {
    d->SetRange(total);
    d->SetStageText(text);
  });
  return Answer();
}

int CDIRBuildCallback::Step(int delta) {
  if (m_pDialog->IsCancelled()) return -1;
  Post([delta](CBuildDirectoryDlg* d) { d->StepBy(delta); });
  return Answer();
}

int CDIRBuildCallback::SetPos(int pos) {
  if (m_pDialog->IsCancelled()) return -1;
  Post([pos](CBuildDirectoryDlg* d) { d->SetPosition(pos); });
  return Answer();
}

int CDIRBuildCallback::End() {
  if (m_pDialog->IsCancelled()) return -1;
  Post([](CBuildDirectoryDlg* d) { d->FillBar(); });
  return Answer();
}

int CDIRBuildCallback::IsCancelled() { return Answer(); }

// ---------------------------------------------------------------------------------------------
// The runners

CFileNode* RunBuildUnderDialog(const QString& title, const std::function<CFileNode*(IDIRBuildCallback*)>& build,
                               int* cancelled) {
  CBuildDirectoryDlg dialog(MainWindow(), title);
  CDIRBuildCallback callback(&dialog);
  dialog.show();
  ui::PumpDialogMessages(&dialog);  // shown before the builder's first report
  CFileNode* root = build(&callback);
  const bool wasCancelled = dialog.IsCancelled();
  if (cancelled != nullptr) *cancelled = wasCancelled ? 1 : 0;
  if (wasCancelled && root != nullptr) {
    DeleteFileTree(root);
    root = nullptr;
  }
  dialog.hide();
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
