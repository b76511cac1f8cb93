// The garbage-collected heap that holds the Ext2 inode objects of the inode scan and
// the candidate group-descriptor tables. Everything else uses the C heap.
//
// A pointer to a collected object keeps it alive only where the collector looks: the
// stacks of registered threads, static data, and other collected or uncollectable
// storage. Containers of such pointers must use ext2::gc_allocator; a std::vector on
// the C heap hides them and the objects are freed while still in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gc/gc_allocator.h>

#include "devices/storage_device.h"
#include "platform/wintypes.h"

namespace ext2 {

// Initialises the collector once per process and lets other threads register. It runs
// by itself while the program's static objects are built (on the main thread, whose
// stack the collector then scans); later calls do nothing.
void InitCollector();

// Registers the current worker thread with the collector for its lifetime. Every
// thread other than the one that initialised the collector must hold one while it
// allocates or holds collected objects.
class CCollectorThreadScope {
 public:
  CCollectorThreadScope();
  ~CCollectorThreadScope();
  CCollectorThreadScope(const CCollectorThreadScope&) = delete;
  CCollectorThreadScope& operator=(const CCollectorThreadScope&) = delete;

 private:
  bool m_bRegistered = false;
};

// Runs `call(data)` out of the collector's stop-the-world when this thread is registered:
// the collector neither signals the thread nor waits for it meanwhile, and scans its
// stack as it was at the call. A collector stops threads with a signal and ends the
// program when one stays unanswered for about 15 seconds; a thread asleep in the kernel
// in a read of a failing disk cannot answer. The call must not allocate collected
// storage nor hand collected pointers around. Installed as the process's guard of
// blocking calls (platform/blocking_call.h), so every file and device read goes through
// it; a call made inside another runs directly.
void RunOutsideCollector(void (*call)(void*), void* data);

// IStorageDevice::ReadSectors through RunOutsideCollector: however long the device
// keeps the reader waiting (a failing disk, a device held in a test), the collector
// does not wait for it.
BOOL ReadDeviceSectors(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count);

// Collected storage that the collector does not scan for pointers; zero-filled.
// Never null: running out of memory ends in the program's out-of-memory handler.
void* AllocateCollectedAtomic(size_t bytes);

template <class T>
using gc_allocator = ::gc_allocator<T>;

}  // namespace ext2
