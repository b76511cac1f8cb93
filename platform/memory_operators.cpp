// The global allocation operators. Linked into every program and test (not into the
// libraries), so exactly one definition exists per executable.
#include <cstdlib>
#include <new>

#include "platform/memory.h"

// Sends C++ allocations of the whole program to the allocator that ends the process on failure, so
// new neither throws std::bad_alloc nor returns null, even in its nothrow forms. Ordinary and
// over-aligned blocks take separate paths, and each delete releases by the matching one.
void* operator new(std::size_t size) { return AllocateMemoryOrRaise(size); }
void* operator new[](std::size_t size) { return AllocateMemoryOrRaise(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateMemoryOrRaise(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateMemoryOrRaise(size); }
void operator delete(void* p) noexcept { FreeMemory(p); }
void operator delete[](void* p) noexcept { FreeMemory(p); }
void operator delete(void* p, std::size_t) noexcept { FreeMemory(p); }
void operator delete[](void* p, std::size_t) noexcept { FreeMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { FreeMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { FreeMemory(p); }

namespace {
// aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 128, and 0 bytes
// become one full alignment unit, so a null result can only mean failure.
void* AllocateAligned(std::size_t size, std::align_val_t align) {
  auto a = static_cast<std::size_t>(align);
  std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) platform::RaiseOutOfMemory();
  return p;
}
}  // namespace

// These requests go past AllocateMemoryOrRaise, so the injected failure and the byte budget do not
// touch them.
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
