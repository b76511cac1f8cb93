// How a dialog asks the main window to open a help topic. The main window, which owns the
// help pages, installs the handler; dialogs of every layer only name their topic.
#pragma once

#include <functional>

namespace ui {

// The help topics, each a page of the help in every language.
inline constexpr int kHelpChooseMode = 15;
inline constexpr int kHelpDeletedRecovery = 16;
inline constexpr int kHelpDiskImages = 20;
inline constexpr int kHelpChooseFiles = 23;
inline constexpr int kHelpDestination = 25;
inline constexpr int kHelpResult = 27;
inline constexpr int kHelpOptions = 46;
inline constexpr int kHelpCompleteRecovery = 50;
inline constexpr int kHelpPartitionRecovery = 51;
inline constexpr int kHelpFileTypes = 52;
inline constexpr int kHelpUpdateCheck = 55;

using HelpRequestHandler = std::function<void(int topicId)>;

// Installs `handler` (an empty one removes it) and returns the previous one.
HelpRequestHandler SetHelpRequestHandler(HelpRequestHandler handler);

// Asks for topic `topicId`; false when no main window takes help requests.
bool RequestHelpTopic(int topicId);

}  // namespace ui
