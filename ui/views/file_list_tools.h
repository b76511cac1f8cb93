// The tool strip above the file list: the view menu (List or Thumbnail), ticking or clearing
// every file of the folder, and the legend of the list's marks, as buttons in the look of
// the page's own.
#pragma once

#include <QWidget>

#include <array>

namespace ui {

class CButtonPlus;

class CFileListToolStrip : public QWidget {
  Q_OBJECT

 public:
  // The commands of the buttons, left to right: the file list's 1000 to 1003.
  static constexpr std::array<int, 4> kCommands = {1000, 1001, 1002, 1003};

  explicit CFileListToolStrip(QWidget* parent = nullptr);
  // The button of a command; null for any other.
  CButtonPlus* Button(int command) const;

 signals:
  void CommandRequested(int command);

 private:
  std::array<CButtonPlus*, 4> m_Buttons{};
};

}  // namespace ui
