// The objects a tree is made of (nodes, file properties, packed run lists) come by the
// hundred thousand and mostly live exactly as long as their tree. Taken one by one from
// the heap, their allocation and the heap's growth cost a builder more than reading the
// records they come from; a builder therefore makes them in an arena, where each costs a
// pointer bump and the memory goes back in a few large blocks.
//
// Nothing else changes for the objects: each is still freed by `delete`, at any time and
// on any thread, alone or with its tree, and a tree may mix objects of several arenas and
// of the heap (a grafted tree, properties put in place of a root's, a view borrowing
// another tree's properties). Each object knows where it came from; an arena gives its
// memory back once no scope fills it and its last object is gone.
#pragma once

#include <cstddef>
#include <memory_resource>

class TreeArena;

// While a scope lives, the tree objects made on its thread come from a fresh arena of its
// own (scopes nest; the outer one resumes when the inner ends). Only that thread fills it.
// `expectedBytes` is what the builder expects its tree to take, as the volume's own counts
// say: only a hint, which sizes the arena's first block and nothing else, so a count that
// lies costs at most one block.
class TreeArenaScope {
 public:
  explicit TreeArenaScope(std::size_t expectedBytes = 0);
  ~TreeArenaScope();
  TreeArenaScope(const TreeArenaScope&) = delete;
  TreeArenaScope& operator=(const TreeArenaScope&) = delete;

 private:
  TreeArena* m_pArena;
  TreeArena* m_pOuter;
};

// The allocation functions of the classes whose objects make up trees: from the arena of
// the thread's scope, else from the heap. Running out of memory raises as any allocation.
void* AllocateTreeObject(std::size_t size);
// `size` is the one the object was allocated with (what a sized class delete receives);
// null is ignored.
void FreeTreeObject(void* object, std::size_t size) noexcept;

// Memory for a builder's passing structures (an index over the records it read), taken
// from the blocks freed trees leave and given back to them, so that the next build finds
// its pages mapped. Any thread may use it.
std::pmr::memory_resource* KeptBlockResource();

// How many arenas hold memory at the moment, for tests that make sure trees give theirs back.
std::size_t LiveTreeArenas();
