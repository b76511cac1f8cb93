// The tree of carvable file types on the RAW page of the options: six groups, each with one
// item per type, every item with a check box. A group's box is ticked when all its types are,
// partly ticked when some are, and a click on it ticks or unticks them all.
#pragma once

#include <QRect>
#include <QString>
#include <QTreeWidget>

#include <span>
#include <vector>

namespace app {

struct RawTypeGroup {
  unsigned textId;          // string id of the group's name
  const char* iconFile;     // a file name whose desktop icon stands for the group
  std::span<const int> ids;  // its types, in the order shown
};

// The six groups in the order shown: Graphics, Documents, Archives, Multimedia, Email,
// Databases and Financials. Together they hold every built-in type except 20 (DLL), 26 (EXE),
// 44 (OLE) and 55 (RIFF), which carving only finds as parts of other types.
std::span<const RawTypeGroup> RawTypeGroups();

// "Bitmap file(.bmp)": the type's description and its lower-case extensions.
QString RawTypeItemText(int id);

class CRawFileTypeTreeCtrl : public QTreeWidget {
 public:
  explicit CRawFileTypeTreeCtrl(QWidget* parent = nullptr);

  // Adds the six groups with their types, all unticked.
  void FillGroups();
  // Ticks every item of type `id`; an id without an item changes nothing.
  void CheckRawType(int id);
  // Ticks every type item.
  void CheckAllRawTypes();
  // The ids of the ticked type items, group by group in tree order.
  std::vector<int> CheckedRawTypeIds() const;

  // The type id of a type item; 0 for a group.
  static int RawTypeId(const QTreeWidgetItem* item);
  QTreeWidgetItem* Group(int index) const { return topLevelItem(index); }
  // The first item of type `id`, or null.
  QTreeWidgetItem* TypeItem(int id) const;
  // Where the item's check box is drawn, in viewport coordinates: only a press there toggles.
  QRect CheckBoxRect(const QTreeWidgetItem* item) const;
};

}  // namespace app
