/*
 * Lets a waiting thread run a replaceable hook between looks at a flag that another thread sets.
 */
#include "platform/pump.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {
std::atomic<PumpHook> g_hook{nullptr};
}

void SetPumpHook(PumpHook hook) { g_hook.store(hook); }

void PumpMessages() {
  // Loaded once, so the pointer tested is the one called even if the hook is removed meanwhile.
  if (PumpHook hook = g_hook.load()) hook();
}

void PumpMessagesUntil(const std::atomic<bool>& done) {
  while (!done.load(std::memory_order_acquire)) {
    PumpHook hook = g_hook.load();
    if (hook != nullptr) hook();
    // A short sleep either way: the worker, not this loop, is what the user waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(hook != nullptr ? 1 : 2));
  }
}

void PumpMessagesUntil(const std::atomic<bool>& done, std::mutex& lock, std::condition_variable& wake) {
  const auto finished = [&] { return done.load(std::memory_order_acquire); };
  std::unique_lock<std::mutex> held(lock);
  while (!finished()) {
    PumpHook hook = g_hook.load();
    if (hook == nullptr) {
      wake.wait(held, finished);
      break;
    }
    // The lock is given up during the hook so that the setter can take it and finish; wait_for
    // then tests the flag before sleeping, so a notice sent meanwhile is not lost.
    held.unlock();
    hook();
    held.lock();
    wake.wait_for(held, std::chrono::milliseconds(1), finished);
  }
}

}  // namespace platform
