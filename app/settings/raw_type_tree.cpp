#include "app/settings/raw_type_tree.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

#include <array>
#include <span>
#include <string_view>

#include "raw/file_type_table.h"
#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// The six groups in the order shown. Together they hold every built-in type except 20 (DLL),
// 26 (EXE), 44 (OLE) and 55 (RIFF), which carving finds as parts or kinds of other types.
constexpr std::array kGraphics = {35, 4, 5, 9, 11, 13, 14, 15, 16, 18, 22, 23,
                                  24, 25, 27, 28, 32, 33, 47, 50, 51, 53, 57, 60};
constexpr std::array kDocuments = {21, 30, 31, 39, 43, 45, 46, 48, 49, 56, 61, 62, 64, 65, 67};
constexpr std::array kArchives = {1, 10, 12, 17, 29, 34, 54, 59, 68};
constexpr std::array kMultimedia = {2, 6, 7, 8, 36, 40, 41, 42, 58, 63, 66};
constexpr std::array kEmail = {19, 52};
constexpr std::array kDatabases = {3, 37, 38};

struct RawTypeGroup {
  unsigned textId;           // string id of the group's name
  const char* iconFile;      // a file name whose desktop icon stands for the group
  std::span<const int> ids;  // its types, in the order shown
};

// Group names follow the other texts of the RAW page: 100000 + its template 300 x 100 + 10 on.
constexpr unsigned kGroupTextBase = ui::kTemplateText + 30010;

const RawTypeGroup kGroups[] = {
    {kGroupTextBase + 0, "file.bmp", kGraphics},   {kGroupTextBase + 1, "file.doc", kDocuments},
    {kGroupTextBase + 2, "file.cab", kArchives},   {kGroupTextBase + 3, "file.wav", kMultimedia},
    {kGroupTextBase + 4, "file.pst", kEmail},      {kGroupTextBase + 5, "file.mdb", kDatabases},
};

constexpr int kTypeIdRole = Qt::UserRole;

QString LowerCode(int id) { return QString::fromLatin1(GetRawFileTypeCode(id)).toLower(); }

QIcon IconOfFile(const QString& name) { return ui::QueryShellFileInfo(name, false).icon; }

// The view's own delegate, opened up so that the check box's place can be asked exactly as the
// delegate computes it when it decides whether a click toggles.
class CheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  using QStyledItemDelegate::initStyleOption;
};

}  // namespace

QString RawTypeItemText(int id) {
  const QString description = QString::fromLatin1(GetRawFileTypeDescription(id));
  switch (id) {
    case 1: return description + QStringLiteral(" (.3ds)");
    case 31: return description + QStringLiteral("(.htm.html)");
    case 33: return description + QStringLiteral("(.jpg.jpeg)");
    default: return description + QStringLiteral("(.") + LowerCode(id) + QStringLiteral(")");
  }
}

CRawFileTypeTreeCtrl::CRawFileTypeTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  header()->hide();
  // Long type names scroll sideways rather than being cut short.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
  setRootIsDecorated(true);
  setItemDelegate(new CheckDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void CRawFileTypeTreeCtrl::FillGroups() {
  for (const RawTypeGroup& group : kGroups) {
    auto* groupItem = new QTreeWidgetItem(this);
    groupItem->setText(0, ui::LoadString(group.textId));
    groupItem->setIcon(0, IconOfFile(QString::fromLatin1(group.iconFile)));
    groupItem->setData(0, kTypeIdRole, 0);
    groupItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    groupItem->setCheckState(0, Qt::Unchecked);
    for (int id : group.ids) {
      auto* typeItem = new QTreeWidgetItem(groupItem);
      typeItem->setText(0, RawTypeItemText(id));
      typeItem->setIcon(0, IconOfFile(QStringLiteral("file.") + LowerCode(id)));
      typeItem->setData(0, kTypeIdRole, id);
      typeItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
      typeItem->setCheckState(0, Qt::Unchecked);
    }
  }
}

int CRawFileTypeTreeCtrl::RawTypeId(const QTreeWidgetItem* item) {
  return item == nullptr ? 0 : item->data(0, kTypeIdRole).toInt();
}

QTreeWidgetItem* CRawFileTypeTreeCtrl::TypeItem(int id) const {
  if (id <= 0) return nullptr;
  for (int g = 0; g < topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = topLevelItem(g);
    for (int t = 0; t < group->childCount(); ++t)
      if (RawTypeId(group->child(t)) == id) return group->child(t);
  }
  return nullptr;
}

void CRawFileTypeTreeCtrl::CheckRawType(int id) {
  if (id <= 0) return;
  for (int g = 0; g < topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = topLevelItem(g);
    for (int t = 0; t < group->childCount(); ++t)
      if (RawTypeId(group->child(t)) == id) group->child(t)->setCheckState(0, Qt::Checked);
  }
}

void CRawFileTypeTreeCtrl::CheckAllRawTypes() {
  for (int g = 0; g < topLevelItemCount(); ++g) topLevelItem(g)->setCheckState(0, Qt::Checked);
}

std::vector<int> CRawFileTypeTreeCtrl::CheckedRawTypeIds() const {
  std::vector<int> ids;
  for (int g = 0; g < topLevelItemCount(); ++g) {
    const QTreeWidgetItem* group = topLevelItem(g);
    for (int t = 0; t < group->childCount(); ++t) {
      const QTreeWidgetItem* item = group->child(t);
      if (item->checkState(0) == Qt::Checked) ids.push_back(RawTypeId(item));
    }
  }
  return ids;
}

QRect CRawFileTypeTreeCtrl::CheckBoxRect(const QTreeWidgetItem* item) const {
  const QModelIndex index = indexFromItem(item);
  if (!index.isValid()) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<CheckDelegate*>(itemDelegate())->initStyleOption(&option, index);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

}  // namespace app
