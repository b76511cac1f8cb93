// The legend of the file list: its marks and name colours, each beside what it means, drawn
// by the same code that draws them in the tree and the list.
#pragma once

#include "ui/base/dialog_base.h"

namespace ui {

class CAttributesStates : public CSearchSuperDlg {
 public:
  explicit CAttributesStates(QWidget* parent = nullptr);
};

}  // namespace ui
