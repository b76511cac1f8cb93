/*
 * Routes heap requests through one function that either returns memory or ends the process through
 * a replaceable handler. Two hooks built on atomics can make a request fail on purpose, by count
 * or by bytes asked for, before malloc is reached. LargeBuffer draws on the same path and so need
 * not check for null, while MapInPages is a separate hint on memory already allocated.
 */
#include "platform/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "platform/log.h"

namespace {

// _Exit runs no destructors or atexit functions, which might ask for memory again.
[[noreturn]] void DefaultOutOfMemory() {
  LogError("out of memory");
  static const char kText[] = "Vemorant: out of memory\n";
  ssize_t ignored = ::write(2, kText, sizeof kText - 1);
  (void)ignored;
  std::_Exit(3);
}

std::atomic<platform::OutOfMemoryHandler> g_handler{&DefaultOutOfMemory};
std::atomic<unsigned long> g_failCountdown{0};
std::atomic<unsigned long long> g_budget{0};
std::atomic<unsigned long long> g_counted{0};

bool OverBudget(size_t size) {
  const unsigned long long budget = g_budget.load(std::memory_order_relaxed);
  if (budget == 0) return false;
  // fetch_add gives the old count, hence the second `+ size`. Refused requests stay counted: with
  // a budget of 100 and 90 counted, 20 more makes 110 and fails, as does each later request until
  // the budget is set anew.
  return g_counted.fetch_add(size, std::memory_order_relaxed) + size > budget;
}

bool InjectedFailure() {
  unsigned long n = g_failCountdown.load(std::memory_order_relaxed);
  while (n != 0) {
    // A failed exchange reloads `n` and the loop tries again. From 2, the first call stores 1 and
    // answers false, the second stores 0 and answers true.
    if (g_failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

}  // namespace

void* AllocateMemoryOrRaise(size_t size) {
  void* p = InjectedFailure() || OverBudget(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) platform::RaiseOutOfMemory();
  return p;
}

void FreeMemory(void* p) { std::free(p); }

namespace platform {

OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler) {
  return g_handler.exchange(handler != nullptr ? handler : &DefaultOutOfMemory);
}

void RaiseOutOfMemory() {
  g_handler.load()();
  std::abort();  // a handler that returned broke its contract
}

void InjectAllocationFailure(unsigned long nth) { g_failCountdown.store(nth); }

void SetAllocationBudget(unsigned long long budget) {
  g_counted.store(0);
  g_budget.store(budget);
}

unsigned long long AllocatedBytes() { return g_counted.load(); }

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

LargeBuffer::LargeBuffer(size_t bytes) {
  // Below a few huge pages the rounding would cost more than it spares.
  if (bytes < 4 * kHugePage) {
    m_pBlock = AllocateMemoryOrRaise(bytes);
    m_pData = static_cast<uint8_t*>(m_pBlock);
    return;
  }
  // One spare huge page leaves room to round up: a block at 5 MiB has its data at 6 MiB, and the
  // shift stays below 2 MiB.
  m_pBlock = AllocateMemoryOrRaise(bytes + kHugePage);
  const auto at = reinterpret_cast<uintptr_t>(m_pBlock);
  m_pData = reinterpret_cast<uint8_t*>((at + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
  // Only a hint: without huge pages the buffer works the same.
  ::madvise(m_pData, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_pBlock(std::exchange(other.m_pBlock, nullptr)), m_pData(std::exchange(other.m_pData, nullptr)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    m_pBlock = std::exchange(other.m_pBlock, nullptr);
    m_pData = std::exchange(other.m_pData, nullptr);
  }
  return *this;
}

void LargeBuffer::reset() {
  // Only m_pBlock may be freed, since m_pData can point inside it; free accepts null, so a
  // repeated call does nothing.
  FreeMemory(m_pBlock);
  m_pBlock = nullptr;
  m_pData = nullptr;
}

void MapInPages(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // Only whole pages inside the block: its first and last page may hold other data.
  constexpr uintptr_t kPage = 4096;
  // The start rounds up and the end down: 0x2000 bytes at 0x1100 give 0x2000 to 0x3000, and a
  // block holding no whole page gives nothing.
  const auto from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace platform
