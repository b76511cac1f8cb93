// The garbage-collected heap that holds the Ext2 inode objects of the inode scan and
// the candidate group-descriptor tables. Everything else uses the C heap.
//
// A pointer to a collected object keeps it alive only where the collector looks: the
// stacks of registered threads, static data, and other collected or uncollectable
// storage. Containers of such pointers must use ext2::gc_allocator; a std::vector on
// the C heap hides them and the objects are freed while still in use.
#pragma once

#include <cstddef>

#include <gc/gc_allocator.h>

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

// Collected storage that the collector does not scan for pointers; zero-filled.
// Never null: running out of memory ends in the program's out-of-memory handler.
void* AllocateCollectedAtomic(size_t bytes);

template <class T>
using gc_allocator = ::gc_allocator<T>;

}  // namespace ext2
