// The interface's language as the settings hold it, and the restart that a change of it needs.
#pragma once

namespace app {

// 0 English, 1 German: "Deutsch" exactly gives 1; any other text, or none, 0.
int GetLanguageIndex();

// The restart after a language change: asked for by the language switch, done by main once the
// window is closed and the lock released.
void RequestRestart();
bool RestartRequested();

}  // namespace app
