// Running out of memory ends the program through one handler, never as a null
// pointer or a std::bad_alloc caught deep inside a scan.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns malloc(size) (a 0-byte request gives a valid pointer), or calls the
// out-of-memory handler, which does not return.
void* AllocateMemoryOrRaise(size_t size);
void FreeMemory(void* p);

namespace platform {

using OutOfMemoryHandler = void (*)();

// Installs the handler that AllocateMemoryOrRaise calls on failure and returns the
// previous one. The handler must not return; if it does, the process aborts. The
// default logs the failure and ends the process with exit code 3.
OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler);

[[noreturn]] void RaiseOutOfMemory();

// Test hook: the n-th allocation from now (1 = the next one) fails as if the heap were
// exhausted. 0 turns injection off.
void InjectAllocationFailure(unsigned long nth);

// Test hook: from now on every allocation counts the bytes it asks for, and the one
// that takes the count past `budget` fails as if the heap were exhausted. 0 turns the
// budget off. AllocatedBytes answers the count since the budget was set.
void SetAllocationBudget(unsigned long long budget);
unsigned long long AllocatedBytes();

// A large buffer written through over and over, such as a scan's ring of chunks, laid on
// 2 MiB boundaries so that the kernel may back it with huge pages: every chunk copied
// into it then costs fewer page walks. Comes from AllocateMemoryOrRaise; not cleared.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t bytes);
  ~LargeBuffer() { reset(); }
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  uint8_t* get() const { return m_pData; }
  void reset();

 private:
  void* m_pBlock = nullptr;  // what was allocated
  uint8_t* m_pData = nullptr;
};

// Brings in the pages of a freshly allocated block that is about to be written whole, in
// one call rather than one page fault at a time (on some virtual machines a fault costs
// many microseconds). Only a hint: where the kernel cannot, the pages come in as written.
void MapInPages(void* p, size_t bytes);

}  // namespace platform
