#define GC_THREADS
#include "ext2/ext2_gc.h"

#include <gc/gc.h>

#include <cstring>
#include <mutex>

#include "platform/blocking_call.h"
#include "platform/memory.h"

namespace ext2 {

namespace {

// How deep this thread is in RunOutsideCollector: the collector's blocking section does
// not nest.
thread_local int t_outsideDepth = 0;

struct BlockingCall {
  void (*call)(void*);
  void* data;
};

void* RunBlockingCall(void* p) {
  auto* c = static_cast<BlockingCall*>(p);
  c->call(c->data);
  return nullptr;
}

}  // namespace

void InitCollector() {
  static std::once_flag once;
  std::call_once(once, [] {
    GC_INIT();
    GC_allow_register_threads();
    platform::SetBlockingCallGuard(&RunOutsideCollector);
  });
}

void RunOutsideCollector(void (*call)(void*), void* data) {
  if (t_outsideDepth > 0 || !GC_thread_is_registered()) {
    call(data);
    return;
  }
  BlockingCall blocking{call, data};
  ++t_outsideDepth;
  GC_do_blocking(&RunBlockingCall, &blocking);
  --t_outsideDepth;
}

namespace {

// The collector takes the stack of the thread that initialises it for the main stack,
// so it is initialised while static objects are built, on the main thread, before any
// worker can reach the Ext2 code first.
struct CInitAtLoad {
  CInitAtLoad() { InitCollector(); }
} g_initAtLoad;

}  // namespace

CCollectorThreadScope::CCollectorThreadScope() {
  InitCollector();
  if (GC_thread_is_registered()) return;
  GC_stack_base base{};
  if (GC_get_stack_base(&base) == GC_SUCCESS) m_bRegistered = GC_register_my_thread(&base) == GC_SUCCESS;
}

CCollectorThreadScope::~CCollectorThreadScope() {
  if (m_bRegistered) GC_unregister_my_thread();
}

BOOL ReadDeviceSectors(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count) {
  InitCollector();
  BOOL ok = FALSE;
  platform::RunBlockingCall([&] { ok = device->ReadSectors(buffer, first, count); });
  return ok;
}

void* AllocateCollectedAtomic(size_t bytes) {
  InitCollector();
  void* p = GC_MALLOC_ATOMIC(bytes == 0 ? 1 : bytes);
  if (p == nullptr) platform::RaiseOutOfMemory();
  std::memset(p, 0, bytes);
  return p;
}

}  // namespace ext2
