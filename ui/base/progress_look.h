// What the progress dialogs of engine work look alike in: a white dialog and a blue bar.
#pragma once

class QProgressBar;
class QWidget;

namespace ui {

// Paints `dialog`'s background white.
void WhiteBackground(QWidget* dialog);
// An empty, determinate bar from 0 to `maximum` without a text, in the dialogs' colours.
QProgressBar* NewProgressBar(QWidget* parent, int maximum);

}  // namespace ui
