// Where a caller waits for a worker, it keeps the user interface alive by pumping its
// events. The user interface installs the pump; without one (tests, tools) waiting
// only waits.
#pragma once

#include <atomic>

namespace platform {

using PumpHook = void (*)();

// Installs the hook that processes pending interface events once; null removes it.
void SetPumpHook(PumpHook hook);
// Processes pending events once, when a hook is installed.
void PumpMessages();
// Pumps (or, without a hook, sleeps briefly) until `done` is set.
void PumpMessagesUntil(const std::atomic<bool>& done);

}  // namespace platform
