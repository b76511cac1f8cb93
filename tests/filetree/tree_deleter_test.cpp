/*
 * Builds trees whose properties carry consecutive ids, deletes them and compares what g_freed
 * collected with the ids handed out. A multiset keeps duplicates, so a second free fails the
 * comparison just as a missed one does.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "counted_properties.h"

namespace {

using filetreetest::CountedProperties;
using filetreetest::g_freed;

int g_next = 0;
CFileNode* Node(CFileNode* parent, bool fileSystemNode = false) {
  CFileNode* node = fileSystemNode ? NewFileSystemNode() : NewFileNode();
  node->SetProperties(new CountedProperties(g_next++));
  if (parent) parent->AddChild(node);
  return node;
}

class TreeDeleter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    g_next = 0;
  }
  // The bound is exclusive: g_next at 6 gives 0 to 5, the ids handed out since SetUp.
  static std::multiset<int> AllUpTo(int n) {
    std::multiset<int> all;
    for (int i = 0; i < n; ++i) all.insert(i);
    return all;
  }
};

TEST_F(TreeDeleter, FreesEveryNodesPropertiesOnce) {
  CFileNode* root = Node(nullptr, true);
  CFileNode* a = Node(root);
  Node(a);
  Node(Node(a));
  Node(root, true);  // a file-system node below the root, as in a view of several volumes
  DeleteFileTree(root);
  EXPECT_EQ(g_freed, AllUpTo(g_next));
  DeleteFileTree(nullptr);
}

TEST_F(TreeDeleter, ADeepChainDoesNotRecurse) {
  CFileNode* root = Node(nullptr);
  CFileNode* at = root;
  // One call level per node would need 200001 nested calls to free this chain.
  for (int i = 0; i < 200000; ++i) at = Node(at);
  DeleteFileTree(root);
  EXPECT_EQ(g_freed.size(), static_cast<size_t>(g_next));
}

TEST_F(TreeDeleter, OverlappingRootsFreeEachNodeOnce) {
  CFileNode* root = Node(nullptr);
  CFileNode* inside = Node(Node(root));
  Node(inside);
  CFileNode* stray = Node(nullptr);  // a folder that never joined the tree
  Node(stray);
  // Names inside ahead of its ancestor root, and root twice; the six nodes must still yield ids 0
  // to 5 once each.
  const std::vector<CFileNode*> roots{inside, root, nullptr, stray, root};
  DeleteFileTrees(roots);
  EXPECT_EQ(g_freed, AllUpTo(g_next));
}

}  // namespace
