// The help pages, one per topic and language, shown in a window of the program.
#pragma once

#include <QString>

namespace app {

// The topics the wizard pages and dialogs ask for.
inline constexpr int kHelpTopics[] = {15, 16, 20, 23, 25, 27, 46, 50, 51, 52, 55};

// The resource path of a topic's page; empty for a language other than 0 (English) and 1.
QString HelpPagePath(int language, int topicId);
// Shows the topic in the help window; false when there is no such page.
bool OpenHelpTopic(int language, int topicId);
// Closes the help window when it is open.
void CloseHelp();

}  // namespace app
