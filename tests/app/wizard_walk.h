// What a user does on the wizard's pages, for the tests that walk them: the clicks on the
// sheet's buttons, the mode page, the boxes of the file tree and of the found-partition lists.
#pragma once

#include <QAbstractButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/pages/file_select_page.h"
#include "app/pages/mode_page.h"
#include "app/shell/main_frame.h"
#include "app/wizard/wizard.h"
#include "filetree/file_node.h"
#include "ui/controls/button_plus.h"
#include "ui/controls/extend_list.h"
#include "ui/views/file_select_container.h"
#include "ui/views/file_tree_ctrl.h"
#include "ui/views/lost_partition_list.h"

namespace walktest {

inline constexpr int kModeDeleted = 0, kModeComplete = 1, kModePartition = 2;

// The main window at the size the program opens with, shown, on the mode page.
inline std::unique_ptr<app::CMainFrame> OpenMainWindow() {
  auto frame = std::make_unique<app::CMainFrame>();
  frame->resize(760, 496);
  frame->show();
  return frame;
}

inline void Click(QAbstractButton* button) {
  ASSERT_TRUE(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
}

// Home, Back or Next of the sheet.
inline void Click(app::CWizardSheet* sheet, int sheetButton) {
  ASSERT_TRUE(sheet->Button(sheetButton)->isVisible()) << "button " << sheetButton << " on page " << sheet->CurrentPage();
  Click(sheet->Button(sheetButton));
}

// The mode's button on the mode page, then the file types as they come: the mode's first
// device page.
inline void StartMode(app::CWizardSheet* sheet, int mode) {
  ASSERT_EQ(sheet->CurrentPage(), app::kPageMode);
  auto* modes = static_cast<app::CRecoveryModeSelectPage*>(sheet->Page(app::kPageMode));
  QTest::mouseClick(modes->ModeButton(mode), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(sheet->CurrentPage(), app::kPageFileTypes);
  Click(sheet, app::kCmdNext);
}

// Ticks every folder at the top of the file page's tree, as clicks on their boxes do.
inline void TickTopFolders(app::CWizardSheet* sheet) {
  auto* page = static_cast<app::CFileSelectPage*>(sheet->Page(app::kPageFileSelect));
  ui::CFileTreeCtrl* tree = page->Container()->Tree();
  CFileSystemNode* root = app::CFileSelectController::GetInstance().GetFileTree();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetFirstChild(), nullptr) << "an empty tree";
  for (CFileNode* child = root->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    tree->ToggleItemCheck(tree->Model()->IndexOf(child));
    ASSERT_TRUE(QTest::qWaitFor([tree] { return !tree->IsToggling(); }, 20000));
  }
}

// Clicks the row's own box in a found-partition list.
inline void ClickCandidateBox(ui::CExtendListCtrl* list, int row) {
  list->scrollTo(list->model()->index(row, 0));
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  for (int x = rect.left() + 1; x < rect.right(); ++x) {
    const ui::ExtendListHit hit = list->HitTest(QPoint(x, rect.center().y()));
    if (hit.row == row && hit.cell == 0) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
      return;
    }
  }
  ADD_FAILURE() << "no box in row " << row;
}

// Clicks boxes of the list until exactly `rows` are ticked.
inline void TickOnly(ui::CMultipleChoosePartitionListCtrl* candidates, const std::vector<int>& rows) {
  for (int row = 0; row < candidates->GetItemCount(); ++row) {
    const bool want = std::find(rows.begin(), rows.end(), row) != rows.end();
    if (candidates->IsRowChecked(row) != want) ClickCandidateBox(candidates->List(), row);
  }
}

}  // namespace walktest
