/*
 * Reads the language choice from the settings at each call, and keeps the restart request as an
 * atomic flag that, once set, stays set for this process.
 */
#include "app/wizard/language.h"

#include <atomic>
#include <optional>
#include <string>

#include "platform/home.h"

namespace app {
namespace {

std::atomic<bool> g_restartRequested{false};

}  // namespace

int GetLanguageIndex() {
  const std::optional<std::string> text = platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue);
  return text.has_value() && *text == "Deutsch" ? 1 : 0;
}

void RequestRestart() { g_restartRequested.store(true); }
bool RestartRequested() { return g_restartRequested.load(); }

}  // namespace app
