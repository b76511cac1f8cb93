#include "filetree/tree_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/packed_data_runs.h"
#include "filetree/tree_deleter.h"
#include "counted_properties.h"

namespace {

using filetreetest::CountedProperties;
using filetreetest::g_freed;

CFileNode* Node(CFileNode* parent, int id) {
  CFileNode* node = NewFileNode();
  node->SetProperties(new CountedProperties(id));
  if (parent) parent->AddChild(node);
  return node;
}

class TreeArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    base_ = LiveTreeArenas();
  }
  size_t Extra() const { return LiveTreeArenas() - base_; }

  size_t base_ = 0;
};

// The arena lives on after its scope while any of its objects does, through partial frees
// (one subtree at a time, a run list on its own), and goes with the last one.
TEST_F(TreeArenaTest, AnArenaGoesWithItsLastObject) {
  CFileNode* root = nullptr;
  CFileNode* sub = nullptr;
  std::unique_ptr<CPackedDataRunList> runs;
  {
    TreeArenaScope scope;
    root = NewFileSystemNode();
    sub = Node(root, 1);
    Node(sub, 2);
    Node(root, 3);
    runs = std::make_unique<CPackedDataRunList>();
    runs->SetBytes(std::vector<BYTE>(40, 0x11));  // more than the list keeps inside itself
    EXPECT_EQ(Extra(), 1u);
  }
  EXPECT_EQ(Extra(), 1u);
  // A node from the arena starts as any other: no links, no properties, no user data.
  EXPECT_EQ(static_cast<CFileSystemNode*>(root)->GetFileSystemType(), 7);
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(root->GetUserData(), nullptr);

  ASSERT_TRUE(root->RemoveChild(sub));
  DeleteFileTree(sub);
  EXPECT_EQ(g_freed, (std::multiset<int>{1, 2}));
  EXPECT_EQ(Extra(), 1u);
  DeleteFileTree(root);
  EXPECT_EQ(g_freed, (std::multiset<int>{1, 2, 3}));
  EXPECT_EQ(Extra(), 1u) << "the run list still lives";
  EXPECT_EQ(runs->GetBytes(), std::vector<BYTE>(40, 0x11));
  runs.reset();
  EXPECT_EQ(Extra(), 0u);
}

// Objects outside any scope come from the heap; scopes nest; one tree may hold objects of
// several arenas and of the heap, and frees them all.
TEST_F(TreeArenaTest, ATreeMixesArenasAndTheHeap) {
  CFileNode* root = Node(nullptr, 0);  // heap
  {
    TreeArenaScope outer;
    CFileNode* a = Node(root, 1);
    {
      TreeArenaScope inner;
      Node(a, 2);
      EXPECT_EQ(Extra(), 2u);
    }
    Node(a, 3);  // the outer arena again
    EXPECT_EQ(Extra(), 2u);
  }
  Node(root, 4);  // heap again
  DeleteFileTree(root);
  EXPECT_EQ(g_freed, (std::multiset<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Extra(), 0u);
  // An empty scope gives its arena back at once.
  { TreeArenaScope unused; }
  EXPECT_EQ(Extra(), 0u);
}

// A tree built on a worker is freed on another thread, as the user interface frees the
// trees the builders hand over.
TEST_F(TreeArenaTest, ObjectsAreFreedOnAnyThread) {
  CFileNode* root = nullptr;
  std::thread builder([&] {
    TreeArenaScope scope;
    root = Node(nullptr, 0);
    for (int i = 1; i < 1000; ++i) Node(root, i);
  });
  builder.join();
  EXPECT_EQ(Extra(), 1u);
  std::thread freer([&] { DeleteFileTree(root); });
  freer.join();
  EXPECT_EQ(g_freed.size(), 1000u);
  EXPECT_EQ(Extra(), 0u);
}

// Many objects fill several blocks, and every one keeps its own memory: nothing of one
// node is shared with another.
TEST_F(TreeArenaTest, ManyObjectsKeepTheirOwnMemory) {
  std::vector<CFileNode*> nodes;
  std::vector<std::unique_ptr<CPackedDataRunList>> lists;
  {
    TreeArenaScope scope;
    for (int i = 0; i < 200000; ++i) {
      nodes.push_back(NewFileNode());
      nodes.back()->SetUserData(reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      if (i % 10 == 0) {
        lists.push_back(std::make_unique<CPackedDataRunList>());
        lists.back()->SetBytes(std::vector<BYTE>(8, static_cast<BYTE>(i)));
      }
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i]->GetUserData(), reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    ASSERT_EQ(nodes[i]->GetFirstChild(), nullptr);
  }
  for (size_t i = 0; i < lists.size(); ++i) ASSERT_EQ(lists[i]->GetBytes(), std::vector<BYTE>(8, static_cast<BYTE>(i * 10)));
  for (CFileNode* n : nodes) DeleteFileNode(n);
  EXPECT_EQ(Extra(), 1u);
  lists.clear();
  EXPECT_EQ(Extra(), 0u);
}

// A freed tree's blocks serve the next arena (their pages are already mapped), never an
// arena whose tree still lives.
TEST_F(TreeArenaTest, TheNextArenaTakesTheBlocksOfAFreedTree) {
  CFileNode* first = nullptr;
  {
    TreeArenaScope scope;
    first = NewFileNode();
  }
  void* const place = first;
  DeleteFileNode(first);
  ASSERT_EQ(Extra(), 0u);

  CFileNode* again = nullptr;
  CFileNode* meanwhile = nullptr;
  {
    TreeArenaScope scope;
    again = NewFileNode();
  }
  {
    TreeArenaScope scope;
    meanwhile = NewFileNode();
  }
  EXPECT_EQ(static_cast<void*>(again), place);
  EXPECT_NE(static_cast<void*>(meanwhile), place);
  EXPECT_EQ(again->GetFirstChild(), nullptr);
  EXPECT_EQ(again->GetUserData(), nullptr);
  DeleteFileNode(again);
  DeleteFileNode(meanwhile);
  EXPECT_EQ(Extra(), 0u);
}

// A derived view (heap nodes) borrows the deeper properties of a tree built in an arena;
// freeing the view leaves them, freeing the source then frees everything once.
TEST_F(TreeArenaTest, ADerivedViewOfAnArenaTree) {
  CFileNode* source = nullptr;
  {
    TreeArenaScope scope;
    source = NewFileSystemNode();
    source->SetProperties(new CountedProperties(0));
    CFileNode* folder = Node(source, 1);
    Node(folder, 2);
    Node(folder, 3);
  }
  CFileSystemNode* view = NewFileSystemNode();
  BYTE info[CFileSystemNode::kVolumeInfoSize] = {};
  info[4] = 2;
  view->SetVolumeInfo(info);
  view->SetProperties(new CountedProperties(10));
  CFileNode* copy = Node(view, 11);
  for (CFileNode* c = source->GetFirstChild()->GetFirstChild(); c; c = c->GetNextSibling()) {
    CFileNode* leaf = NewFileNode();
    leaf->SetProperties(c->GetProperties());
    copy->AddChild(leaf);
  }
  DeleteFileTree(view);
  EXPECT_EQ(g_freed, (std::multiset<int>{10, 11}));
  EXPECT_EQ(Extra(), 1u);
  DeleteFileTree(source);
  EXPECT_EQ(g_freed, (std::multiset<int>{0, 1, 2, 3, 10, 11}));
  EXPECT_EQ(Extra(), 0u);
}

}  // namespace
