/*
 * Builds a white strip with one button per command and turns each click into CommandRequested with
 * that button's number, leaving the action to whoever is connected. kCommands, kButtonText and
 * m_Buttons share one index, so a new command needs an entry at the same place in all three.
 */
#include "ui/views/file_list_tools.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include <algorithm>

#include "ui/base/strings.h"
#include "ui/controls/button_plus.h"

namespace ui {
namespace {

constexpr unsigned kStrViewButton = kDrawnText + 100;       // "&View"
constexpr unsigned kStrCheckAllButton = kDrawnText + 101;   // "Check &All"
constexpr unsigned kStrClearAllButton = kDrawnText + 102;   // "&Clear All"
constexpr unsigned kStrLegendButton = kDrawnText + 103;     // "Le&gend"

// The buttons' texts, by command.
constexpr unsigned kButtonText[] = {kStrViewButton, kStrCheckAllButton, kStrClearAllButton, kStrLegendButton};

}  // namespace

CFileListToolStrip::CFileListToolStrip(QWidget* parent) : QWidget(parent) {
  // The strip is white, as the list below it.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  // A plain QWidget inside another does not paint its palette's Window colour unless this is set.
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(6);
  for (size_t i = 0; i < kCommands.size(); ++i) {
    const int command = kCommands[i];
    auto* button = new CButtonPlus(command, this);
    button->LoadFittedTextBitmaps(LoadString(kButtonText[i]), QSize(88, 24), 32);
    // `command` is captured by value, since the loop's variable is gone by the time a button is
    // clicked.
    connect(button, &QAbstractButton::clicked, this, [this, command] { emit CommandRequested(command); });
    row->addWidget(button);
    m_Buttons[i] = button;
  }
  row->addStretch();
}

CButtonPlus* CFileListToolStrip::Button(int command) const {
  for (size_t i = 0; i < kCommands.size(); ++i)
    if (kCommands[i] == command) return m_Buttons[i];
  return nullptr;
}

}  // namespace ui
