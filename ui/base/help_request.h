// How a dialog asks the main window to open a help topic. The main window, which owns the
// help pages, installs the handler; dialogs of every layer only name their topic.
#pragma once

#include <functional>

namespace ui {

using HelpRequestHandler = std::function<void(int topicId)>;

// Installs `handler` (an empty one removes it) and returns the previous one.
HelpRequestHandler SetHelpRequestHandler(HelpRequestHandler handler);

// Asks for topic `topicId`; false when no main window takes help requests.
bool RequestHelpTopic(int topicId);

}  // namespace ui
