// The help pages, one per topic and language, shown in a window of the program.
#pragma once

#include <QString>

#include "ui/base/help_request.h"

namespace app {

// The topics the wizard pages and dialogs ask for.
inline constexpr int kHelpTopics[] = {
    ui::kHelpChooseMode, ui::kHelpDeletedRecovery, ui::kHelpDiskImages, ui::kHelpChooseFiles,
    ui::kHelpDestination, ui::kHelpResult, ui::kHelpOptions, ui::kHelpCompleteRecovery,
    ui::kHelpPartitionRecovery, ui::kHelpFileTypes, ui::kHelpUpdateCheck};

// The resource path of a topic's page; empty for a language other than 0 (English) and 1.
QString HelpPagePath(int language, int topicId);
// Shows the topic in the help window; false when there is no such page.
bool OpenHelpTopic(int language, int topicId);
// Closes the help window when it is open.
void CloseHelp();

}  // namespace app
