// The tree of carvable file types on the RAW page of the options: six groups, each with one
// item per type, every item with a check box. A group's box is ticked when all its types are,
// partly ticked when some are, and a click on it ticks or unticks them all.
#pragma once

#include <QRect>
#include <QString>
#include <QTreeWidget>

#include <vector>

namespace app {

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
