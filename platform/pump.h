// Where a caller waits for a worker, it keeps the user interface alive by pumping its
// events. The user interface installs the pump; without one (tests, tools) waiting
// only waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

using PumpHook = void (*)();

// Installs the hook that processes pending interface events once; null removes it.
void SetPumpHook(PumpHook hook);
// Processes pending events once, when a hook is installed.
void PumpMessages();
// Pumps (or, without a hook, sleeps briefly) until `done` is set.
void PumpMessagesUntil(const std::atomic<bool>& done);
// The same for a `done` whose setter then notifies `wake` while holding `lock`: the end is
// seen at once, and without a hook the caller sleeps until then instead of polling.
void PumpMessagesUntil(const std::atomic<bool>& done, std::mutex& lock, std::condition_variable& wake);

}  // namespace platform
