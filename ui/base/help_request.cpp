/*
 * Keeps one process-wide help handler and passes topics to it, reporting false while none is
 * installed.
 */
#include "ui/base/help_request.h"

#include <utility>

namespace ui {
namespace {

HelpRequestHandler& Handler() {
  static HelpRequestHandler handler;
  return handler;
}

}  // namespace

HelpRequestHandler SetHelpRequestHandler(HelpRequestHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

bool RequestHelpTopic(int topicId) {
  if (!Handler()) return false;
  Handler()(topicId);
  return true;
}

}  // namespace ui
