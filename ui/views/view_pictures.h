// The small pictures of the file views, drawn with Qt's painting: the folder images of
// the tree, the deleted-file mark of the list and the sort arrows of its header.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "platform/wintypes.h"

namespace ui {

// Folder images of the file tree, by the number the tree chooses from a node's state.
enum FolderImage {
  kImageDrive = 0,          // a file-system root
  kImageFolder = 1,         // an ordinary folder
  kImageDeletedFolder = 2,  // folder with a red letter d
  kImageUnknownFolder = 3,  // folder with a red question mark
  kImageTempFolder = 4,     // folder with a blue letter U
};
// 16 by 16 pixels; the same picture when the item is selected.
QIcon FolderStateIcon(int image);

// The colour of a file's name in the list by its attributes: blue for compressed, else
// green for encrypted; an invalid colour for the text's own.
QColor NameColour(WORD attributes);

// A red letter d, 9 by 11 pixels, on transparent.
QPixmap DeletedMark();
// `icon` at 16 by 16 with the deleted mark over its lower left.
QIcon WithDeletedMark(const QIcon& icon);

// A picture torn in two with a red cross over it, `size` pixels square: a picture file
// whose content does not decode (most often a deleted one written over since).
QPixmap BrokenPictureMark(int size);

enum SortArrow { kArrowNone = 0, kArrowUp = 1, kArrowDown = 2 };
// A 12 by 12 triangle pointing up or down; a null pixmap for kArrowNone.
QPixmap SortArrowPixmap(int arrow);

}  // namespace ui
