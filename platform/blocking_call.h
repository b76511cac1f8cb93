// Calls that may keep their thread in the kernel for long: a read of a failing disk can
// sleep there for minutes, and no signal reaches the thread meanwhile. Code that stops
// threads with signals (the Ext2 reader's garbage collector) installs a guard that takes
// the thread out of its reach for the call; without one the call simply runs.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

// Runs call(data) and returns; it must not throw.
using BlockingCallGuard = void (*)(void (*call)(void*), void* data);

// One guard for the process; null removes it.
void SetBlockingCallGuard(BlockingCallGuard guard);
BlockingCallGuard GetBlockingCallGuard();

// Runs `f` through the installed guard. An exception `f` throws is carried across it and
// thrown again here.
template <class F>
void RunBlockingCall(F&& f) {
  BlockingCallGuard guard = GetBlockingCallGuard();
  if (guard == nullptr) {
    f();
    return;
  }
  struct Call {
    std::remove_reference_t<F>* f;
    std::exception_ptr error;
  } call{&f, nullptr};
  guard(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        try {
          (*c->f)();
        } catch (...) {
          c->error = std::current_exception();
        }
      },
      &call);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace platform
