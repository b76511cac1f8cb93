#include "ui/dialogs/properties_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "devices/storage_device.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/search_controller.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_searched_partition.h"
#include "ui/base/strings.h"

namespace ui {
namespace {

constexpr int kColumnWidth = 200;
// Evidence the FAT candidate rows show that the scan does not name (yet): a layout that
// the files' chains confirmed.
constexpr uint32_t kFATFlagFromFiles = 0x020;

QString Dec(int64_t v) { return QString::number(v); }
QString Dec(uint64_t v) { return QString::number(v); }
QString Dec(int v) { return QString::number(v); }
QString Dec(uint32_t v) { return QString::number(v); }

QString YesNo(bool set) { return LoadString(set ? 366 : 367); }
QString YesDash(bool set) { return set ? LoadString(366) : QStringLiteral("-"); }

void Add(std::vector<PropertyRow>& rows, unsigned id, const QString& value) { rows.push_back({LoadString(id), value}); }

void AddStateRows(std::vector<PropertyRow>& rows, WORD state) {
  Add(rows, 360, YesNo(state & kFileStateDeleted));
  Add(rows, 361, YesNo(state & kFileStateLost));
  Add(rows, 362, YesNo(state & kFileStateCrossLink));
  Add(rows, 363, YesNo(state & kFileStateTemp));
}

// The root folder's FAT properties above `node`; null when there is none.
CFATFileProperties* FATRootProperties(CFileNode* node) {
  for (CFileNode* n = node; n != nullptr; n = n->GetParent())
    if (n->IsFileSystemNode()) return dynamic_cast<CFATFileProperties*>(n->GetProperties());
  return nullptr;
}

// The first sector of a FAT folder by its first cluster. Cluster 0 is the root folder,
// which has no cluster on FAT12/16 (its directory lies before the data area) and is named
// 0 on FAT32 too: its place comes from the tree. A cluster below 2 that is not the root,
// or a folder the builder made up, has no sector: "-".
QString FATFolderSector(CFileNode* node, uint32_t cluster, uint64_t base, int sectorsPerCluster) {
  if (cluster == 0) {
    const CFATFileProperties* root = FATRootProperties(node);
    if (root != nullptr && root->GetRootDirectorySector() != kFATNoSector) return Dec(root->GetRootDirectorySector());
    return QStringLiteral("-");
  }
  if (cluster < 2 || cluster == kFATNoCluster) return QStringLiteral("-");
  return Dec(base + uint64_t{cluster - 2} * static_cast<uint64_t>(sectorsPerCluster));
}

void AddLayout(std::vector<PropertyRow>& rows, IFileProperties* props, int64_t startOffset) {
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  if (runs) Add(rows, 368, FormatRunLayout(runs.get(), startOffset));
}

void NTFSRows(std::vector<PropertyRow>& rows, CNTFSFileProperties* props, bool folder) {
  const WORD attributes = props->GetAttributes();
  Add(rows, 355, QString::fromUtf8(props->GetName()));
  Add(rows, 357, Dec(props->GetFileRecordSector()));
  Add(rows, 358, YesNo(attributes & kFileAttributeCompressed));
  Add(rows, 359, YesNo(attributes & kFileAttributeEncrypted));
  AddStateRows(rows, props->GetFileState());
  if (folder) return;
  std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
  if (!runs) return;
  if (runs->IsResident()) {
    Add(rows, 364, LoadString(366));
    Add(rows, 331, Dec(props->GetSize()));
    Add(rows, 365, Dec(runs->GetResidentDataOffset()));
  } else {
    Add(rows, 364, LoadString(367));
    Add(rows, 368, FormatRunLayout(runs.get(), 0));
  }
}

void FATRows(std::vector<PropertyRow>& rows, CFileNode* node, CFATFileProperties* props, bool folder, uint64_t base,
             int sectorsPerCluster) {
  Add(rows, 355, QString::fromUtf8(props->GetName()));
  const uint32_t parent = props->GetParentCluster();
  if (folder) {
    Add(rows, 369, FATFolderSector(node, props->GetFirstCluster(), base, sectorsPerCluster));
    Add(rows, 370, Dec(static_cast<int>(props->GetFirstCluster())));
    Add(rows, 371, Dec(static_cast<int>(parent)));
    AddStateRows(rows, props->GetFileState());
    return;
  }
  Add(rows, 371, Dec(static_cast<int>(parent)));
  Add(rows, 372, FATFolderSector(node, parent, base, sectorsPerCluster));
  AddStateRows(rows, props->GetFileState());
  AddLayout(rows, props, 2);
}

void FATCandidateRows(std::vector<PropertyRow>& rows, CSearchedPartitionInfo* candidate) {
  auto* fat = dynamic_cast<CFATSearchedPartitionInfo*>(candidate);
  const uint32_t flags = fat != nullptr ? fat->GetFlags() : 0;
  static const char* const kTypes[] = {"FAT12", "FAT16", "FAT32"};
  const DWORD type = candidate->dwFileSystemType;
  Add(rows, 247, QStringLiteral("100%"));
  Add(rows, 248, QString::fromLatin1(type <= 2 ? kTypes[type] : "UNKNOWN"));
  Add(rows, 249, YesDash(flags & kFATFlagBootFAT32));
  Add(rows, 250, YesDash(flags & kFATFlagBackupBootFAT32));
  Add(rows, 251, YesDash(flags & kFATFlagBootFAT16));
  Add(rows, 252, YesDash(flags & kFATFlagBootFAT12));
  Add(rows, 253, YesDash(flags & kFATFlagDirectoryFits));
  Add(rows, 254, YesDash(flags & kFATFlagFromFiles));
  Add(rows, 255, Dec(candidate->i64PartitionStartSector));
  Add(rows, 256, fat != nullptr ? Dec(uint32_t{fat->GetReservedSectors()}) : QStringLiteral("-"));
  Add(rows, 257, YesNo(flags & kFATFlagFAT1Seen));
  Add(rows, 258, YesNo(flags & kFATFlagFAT2Seen));
  Add(rows, 259, fat != nullptr ? Dec(fat->GetSectorsPerFat()) : QStringLiteral("-"));
  Add(rows, 260, Dec(candidate->i64DataAreaStartSector));
  Add(rows, 261, Dec(int{candidate->bySectorsPerCluster}));
  // The record holds the whole count; volumes of 2 TiB and more do not fit 32 bits.
  Add(rows, 262, Dec(candidate->GetSectorCount()));
}

// A field the scan did not find holds all bits set; it is shown as the signed -1 it
// always read as.
QString Signed(uint64_t v) { return Dec(static_cast<int64_t>(v)); }

void Literal(std::vector<PropertyRow>& rows, const char* name, const QString& value) {
  rows.push_back({QString::fromLatin1(name), value});
}

void NTFSCandidateRows(std::vector<PropertyRow>& rows, CSearchedPartitionInfo* candidate) {
  auto* ntfs = dynamic_cast<CSearchedNTFSPartitionInfo*>(candidate);
  const uint32_t flags = ntfs != nullptr ? ntfs->GetEvidenceFlags() : 0;
  for (uint32_t bit = 1; bit <= kNTFSFromFilesAnalysis; bit <<= 1)
    rows.push_back({QStringLiteral("  ") + QString::fromLatin1(GetNTFSEvidenceFlagCaption(bit)), YesDash(flags & bit)});
  Literal(rows, "partition sectors count", Dec(candidate->GetSectorCount()));
  Literal(rows, "data area start sector", Dec(candidate->i64DataAreaStartSector));
  Literal(rows, "sectors per cluster", Dec(uint32_t{candidate->bySectorsPerCluster}));
  if (ntfs == nullptr) return;
  Literal(rows, "Total Clusters", Signed(ntfs->i64TotalClusters));
  Literal(rows, "Use$MFT", YesNo(ntfs->dwUseMFT != 0));
  Literal(rows, "ProcessFilesfrom$MFTonly", YesNo(ntfs->dwProcessFilesFromMFTOnly != 0));
  Literal(rows, "Folders match", Signed(ntfs->i64FoldersMatch));
  Literal(rows, "Files match", Signed(ntfs->i64FilesMatch));
  Literal(rows, "Sectors per $mft file record", Dec(ntfs->GetSectorsPerFileRecord()));
  Literal(rows, "$LogFileMatch", Signed(ntfs->i64LogFileMatch));
  Literal(rows, "$AttrDefMatch", Signed(ntfs->i64AttrDefMatch));
  Literal(rows, "$UpcaseMatch", Signed(ntfs->i64UpcaseMatch));
  Literal(rows, "$MFTSector", Signed(ntfs->i64MFTSector));
  Literal(rows, "$LogFileSector", Signed(ntfs->i64LogFileSector));
  Literal(rows, "$AttrDefSector", Signed(ntfs->i64AttrDefSector));
  Literal(rows, "$UpcaseSector", Signed(ntfs->i64UpcaseSector));
  Literal(rows, "SectorsCountfromSystemFiles", Signed(ntfs->i64SectorsCountFromSystemFiles));
}

}  // namespace

QString FormatRunLayout(IDataRunList* runs, int64_t startOffset) {
  QString text;
  for (size_t i = 0; runs != nullptr && i < runs->GetRunCount(); ++i) {
    const DataRun& run = runs->RunAt(i);
    if (i != 0) text += QStringLiteral(" - ");
    // A sparse NTFS run (-1) has no place to move.
    const int64_t start = run.start < 0 ? run.start : run.start + startOffset;
    text += QStringLiteral("%1: %2").arg(start).arg(run.length);
  }
  return text + QLatin1Char('.');
}

std::vector<PropertyRow> FilePropertyRows(CFileNode* node) {
  std::vector<PropertyRow> rows;
  IFileProperties* props = node != nullptr ? node->GetProperties() : nullptr;
  if (props == nullptr) return rows;
  const bool folder = (props->GetAttributes() & kFileAttributeDirectory) != 0;
  uint64_t base = 0;
  int sectorsPerCluster = 0;
  node->GetClusterGeometry(&base, &sectorsPerCluster);
  switch (node->GetFileSystemType()) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
      if (auto* fat = dynamic_cast<CFATFileProperties*>(props)) FATRows(rows, node, fat, folder, base, sectorsPerCluster);
      break;
    case FS_NTFS:
      if (auto* ntfs = dynamic_cast<CNTFSFileProperties*>(props)) NTFSRows(rows, ntfs, folder);
      break;
    case FS_RAW:
      if (folder) break;
      Add(rows, 355, QString::fromUtf8(props->GetName()));
      Add(rows, 373, Dec(base));
      AddLayout(rows, props, 0);
      break;
    default:
      break;
  }
  if (node->IsFileSystemNode()) {
    rows.insert(rows.begin(), PropertyRow{LoadString(352), Dec(base)});
    rows.insert(rows.begin(), PropertyRow{LoadString(354), Dec(sectorsPerCluster)});
  }
  return rows;
}

std::vector<PropertyRow> PartitionPropertyRows(CSearchedPartitionInfo* candidate, const uint64_t* range) {
  std::vector<PropertyRow> rows;
  if (candidate != nullptr) {
    switch (candidate->dwFileSystemType) {
      case FS_FAT12:
      case FS_FAT16:
      case FS_FAT32:
        FATCandidateRows(rows, candidate);
        break;
      case FS_NTFS:
        NTFSCandidateRows(rows, candidate);
        break;
      default:
        Literal(rows, "partition sectors count", Dec(candidate->GetSectorCount()));
        Literal(rows, "data area start sector", Dec(candidate->i64DataAreaStartSector));
        Literal(rows, "sectors per cluster", Dec(int{candidate->bySectorsPerCluster}));
        break;
    }
  } else if (range != nullptr) {
    Add(rows, 352, Dec(range[0]));
    Literal(rows, "Total Sector", Dec(range[1]));
  }
  return rows;
}

// ---- the dialogs ----

CPropertyListDlg::CPropertyListDlg(QWidget* parent, unsigned captionId) : QDialog(parent) {
  setWindowTitle(LoadString(kTemplateText + captionId));
  m_pList = new QTreeWidget(this);
  m_pList->setColumnCount(2);
  m_pList->setHeaderLabels({LoadString(355), LoadString(356)});
  m_pList->setRootIsDecorated(false);
  m_pList->setItemsExpandable(false);
  m_pList->setUniformRowHeights(true);
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pList->setTextElideMode(Qt::ElideRight);
  m_pList->header()->setStretchLastSection(true);
  m_pList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pList->header()->resizeSection(0, kColumnWidth);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(LoadString(101000), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pList);
  layout->addWidget(buttons);
  resize(2 * kColumnWidth + 40, 360);
}

void CPropertyListDlg::Fill(const std::vector<PropertyRow>& rows) {
  int nameWidth = kColumnWidth;
  const QFontMetrics metrics(m_pList->font());
  for (const PropertyRow& row : rows) {
    auto* item = new QTreeWidgetItem(m_pList, {row.name, row.value});
    // The whole layout of a fragmented file is kept; its start shows, the rest on hover.
    item->setToolTip(1, row.value);
    nameWidth = std::max(nameWidth, metrics.horizontalAdvance(row.name) + 24);
  }
  // A German label longer than the designed column keeps its whole text.
  m_pList->header()->resizeSection(0, nameWidth);
  // Tall enough for every row up to a screenful, so that the evidence of a candidate
  // is seen at once; a short list keeps the designed height.
  const int rowHeight = rows.empty() ? metrics.height() + 4 : m_pList->sizeHintForRow(0);
  const int listHeight = m_pList->header()->sizeHint().height() + rowHeight * static_cast<int>(rows.size()) +
                         2 * m_pList->frameWidth() + 8;
  m_pList->setMinimumHeight(std::min(listHeight, 600));
  resize(std::max(width(), nameWidth + kColumnWidth + 40), std::max(height(), sizeHint().height()));
}

CPropertiesDlg::CPropertiesDlg(CFileNode* node, QWidget* parent) : CPropertyListDlg(parent, 333) {
  Fill(FilePropertyRows(node));
}

void CPropertiesDlg::ShowFor(CFileNode* node, QWidget* parent) {
  CPropertiesDlg dialog(node, parent);
  dialog.exec();
}

CScanPartitionPropertiesDlg::CScanPartitionPropertiesDlg(CSearchedPartitionInfo* candidate, const uint64_t* range,
                                                         QWidget* parent)
    : CPropertyListDlg(parent, 319) {
  Fill(PartitionPropertyRows(candidate, range));
}

}  // namespace ui
