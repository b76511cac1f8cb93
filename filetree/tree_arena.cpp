#include "filetree/tree_arena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VEMORANT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VEMORANT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VEMORANT_POISON(p, n) ((void)(p), (void)(n))
#define VEMORANT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Every object is led by the arena it came from, null for the heap. Tree objects need no
// more than pointer alignment, which the lead keeps.
constexpr size_t kLead = sizeof(void*);
constexpr size_t kAlign = alignof(void*);
// Small trees stay small; large ones end in blocks that huge pages can back. A tree that
// has filled a mebibyte is a large one: its next blocks are the largest at once, since each
// page of a smaller block costs a fault of its own, and the faults of a hundred thousand
// files' objects cost a build more than making them.
constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kLargeTree = size_t{1} << 20;
constexpr size_t kLastBlock = size_t{8} << 20;
// Larger objects (long names do not live here; this is a guard) go to the heap.
constexpr size_t kLargestInArena = 4096;

// Blocks an arena gave back, for the next arena to fill. Freed to the system, a block
// comes back as fresh pages that each fault on first touch, and a rebuild of the same
// tree then spends more on faults than the arena saves on allocation. What is kept is
// bounded: a freed tree leaves at most this much behind.
constexpr size_t kKeptBytes = size_t{64} << 20;

struct KeptBlock {
  platform::LargeBuffer block;
  size_t size = 0;
};

class BlockShelf {
 public:
  // The last kept block of exactly `size` bytes (the one most likely still cached), else
  // a new one.
  platform::LargeBuffer Take(size_t size) {
    {
      std::lock_guard lock(m_mutex);
      for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it)
        if (it->size == size) {
          platform::LargeBuffer block = std::move(it->block);
          m_bytes -= size;
          m_blocks.erase(std::next(it).base());
          return block;
        }
    }
    return platform::LargeBuffer(size);
  }

  // Keeps the block while there is room, else frees it.
  void Give(platform::LargeBuffer block, size_t size) {
    std::lock_guard lock(m_mutex);
    if (m_bytes + size > kKeptBytes) return;
    m_bytes += size;
    m_blocks.push_back({std::move(block), size});
  }

 private:
  std::mutex m_mutex;
  std::vector<KeptBlock> m_blocks;
  size_t m_bytes = 0;
};

// Never destroyed: arenas may outlive static destruction in objects freed at exit.
BlockShelf& Shelf() {
  static BlockShelf* shelf = new BlockShelf;
  return *shelf;
}

class KeptBlocks final : public std::pmr::memory_resource {
 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (alignment > alignof(std::max_align_t)) return ::operator new(bytes, std::align_val_t{alignment});
    platform::LargeBuffer block = Shelf().Take(bytes);
    void* at = block.get();
    VEMORANT_UNPOISON(at, bytes);  // a block an arena used comes back poisoned
    std::lock_guard lock(m_mutex);
    m_lent.push_back({std::move(block), bytes});
    return at;
  }

  void do_deallocate(void* at, size_t bytes, size_t alignment) override {
    if (alignment > alignof(std::max_align_t)) return ::operator delete(at, std::align_val_t{alignment});
    KeptBlock back;
    {
      std::lock_guard lock(m_mutex);
      auto it = std::find_if(m_lent.begin(), m_lent.end(), [&](const KeptBlock& b) { return b.block.get() == at; });
      if (it == m_lent.end()) return;
      back = std::move(*it);
      *it = std::move(m_lent.back());
      m_lent.pop_back();
    }
    VEMORANT_POISON(at, bytes);
    Shelf().Give(std::move(back.block), bytes);
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex m_mutex;
  std::vector<KeptBlock> m_lent;  // few: the users grow their blocks geometrically
};

std::atomic<size_t> g_liveArenas{0};
thread_local TreeArena* t_arena = nullptr;

size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

class TreeArena {
 public:
  // A tree expected to be large starts in the largest blocks: the smaller ones on the way
  // there would cost a fault per page, which huge pages spare.
  explicit TreeArena(size_t expectedBytes) : m_next(expectedBytes >= kLargeTree ? kLastBlock : kFirstBlock) {
    g_liveArenas.fetch_add(1, std::memory_order_relaxed);
  }
  ~TreeArena() {
    for (KeptBlock& block : m_blocks) Shelf().Give(std::move(block.block), block.size);
    g_liveArenas.fetch_sub(1, std::memory_order_relaxed);
  }

  // `bytes` includes the lead and is rounded; null when it does not belong here.
  void* Take(size_t bytes) {
    if (bytes > kLargestInArena) return nullptr;
    if (static_cast<size_t>(m_pEnd - m_pNext) < bytes) NewBlock();
    uint8_t* at = m_pNext;
    m_pNext += bytes;
    VEMORANT_UNPOISON(at, bytes);
    // Counted before the object exists: its deletion may come from any thread.
    m_live.fetch_add(1, std::memory_order_relaxed);
    return at;
  }

  void Give(void* at, size_t bytes) {
    VEMORANT_POISON(at, bytes);
    Release();
  }

  // The last release (the scope's or the last object's) frees the arena.
  void Release() {
    if (m_live.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  void NewBlock() {
    m_blocks.push_back({Shelf().Take(m_next), m_next});
    m_pNext = m_blocks.back().block.get();
    m_pEnd = m_pNext + m_next;
    VEMORANT_POISON(m_pNext, m_next);
    m_next = m_next >= kLargeTree ? kLastBlock : std::min(m_next * 2, kLastBlock);
  }

  std::atomic<size_t> m_live{1};  // the scope's hold and one per object
  std::vector<KeptBlock> m_blocks;
  uint8_t* m_pNext = nullptr;
  uint8_t* m_pEnd = nullptr;
  size_t m_next;
};

namespace {

struct Lead {
  TreeArena* arena;
};
static_assert(sizeof(Lead) == kLead);

}  // namespace

TreeArenaScope::TreeArenaScope(size_t expectedBytes) : m_pArena(new TreeArena(expectedBytes)), m_pOuter(t_arena) {
  t_arena = m_pArena;
}

TreeArenaScope::~TreeArenaScope() {
  t_arena = m_pOuter;
  m_pArena->Release();
}

void* AllocateTreeObject(size_t size) {
  const size_t bytes = RoundUp(kLead + size);
  void* at = t_arena != nullptr ? t_arena->Take(bytes) : nullptr;
  TreeArena* from = at != nullptr ? t_arena : nullptr;
  if (at == nullptr) at = ::operator new(bytes);
  static_cast<Lead*>(at)->arena = from;
  return static_cast<uint8_t*>(at) + kLead;
}

void FreeTreeObject(void* object, size_t size) noexcept {
  if (object == nullptr) return;
  void* at = static_cast<uint8_t*>(object) - kLead;
  TreeArena* arena = static_cast<Lead*>(at)->arena;
  if (arena == nullptr) {
    ::operator delete(at);
    return;
  }
  arena->Give(at, RoundUp(kLead + size));
}

std::pmr::memory_resource* KeptBlockResource() {
  static KeptBlocks* resource = new KeptBlocks;
  return resource;
}

size_t LiveTreeArenas() { return g_liveArenas.load(std::memory_order_relaxed); }
