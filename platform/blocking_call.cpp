/*
 * Keeps the process-wide guard in an atomic, so threads can set and fetch it without a lock.
 */
#include "platform/blocking_call.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<BlockingCallGuard> g_guard{nullptr};

}  // namespace

void SetBlockingCallGuard(BlockingCallGuard guard) { g_guard.store(guard); }

BlockingCallGuard GetBlockingCallGuard() { return g_guard.load(); }

}  // namespace platform
