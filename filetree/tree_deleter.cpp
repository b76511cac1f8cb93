#include "filetree/tree_deleter.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"

namespace {

void DeleteNode(CFileNode* node) {
  delete node->GetProperties();
  node->SetProperties(nullptr);
  delete node;
}

// A derived tree (a view that keeps some entries of another tree) marks its root: its nodes
// are its own, but below the root's children they share the other tree's properties, which
// that tree's owner frees.
bool IsDerivedTree(CFileNode* root) {
  if (!root->IsFileSystemNode()) return false;
  BYTE info[CFileSystemNode::kVolumeInfoSize];
  static_cast<CFileSystemNode*>(root)->GetVolumeInfo(info);
  uint32_t derived = 0;
  std::memcpy(&derived, info + 4, sizeof derived);
  return derived != 0;
}

}  // namespace

void DeleteFileTree(CFileNode* root) {
  if (root == nullptr) return;
  if (IsDerivedTree(root)) {
    delete root->GetProperties();
    root->SetProperties(nullptr);
    for (CFileNode* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      delete c->GetProperties();
      c->SetProperties(nullptr);
    }
    std::vector<CFileNode*> stack{root};
    while (!stack.empty()) {
      CFileNode* node = stack.back();
      stack.pop_back();
      for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
      delete node;
    }
    return;
  }
  // Children are read before their parent goes: a node's links die with it. A stack,
  // not recursion, because damaged volumes give trees of any depth.
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
    DeleteNode(node);
  }
}

void DeleteFileTrees(std::span<CFileNode* const> roots) {
  // Every node is gathered before any is freed, so that a root lying inside another
  // root's subtree is neither read after it was freed nor freed twice.
  std::unordered_set<CFileNode*> seen;
  std::vector<CFileNode*> order;
  std::vector<CFileNode*> stack;
  for (CFileNode* root : roots)
    if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;
    order.push_back(node);
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
  }
  for (CFileNode* node : order) DeleteNode(node);
}
