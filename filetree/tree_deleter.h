// Freeing a built tree. Nodes own neither their children nor their properties (see
// file_node.h), so the owner of a tree frees both here; nothing else frees a tree.
#pragma once

#include <memory>
#include <span>

class CFileNode;
class CFileSystemNode;

// Deletes `root`, every node below it and each node's properties; null is ignored. A derived
// tree (its root a file-system node whose volume-info bytes 4..7 are non-zero) loses its nodes
// and the properties of its root and the root's children only: deeper ones are borrowed.
void DeleteFileTree(CFileNode* root);

// Deletes every node reachable from any of `roots` (each root with its subtree) and
// each node's properties, every node once even where the subtrees overlap or one root
// lies inside another's subtree. For builders that hold nodes which never joined the
// tree; null roots are ignored.
void DeleteFileTrees(std::span<CFileNode* const> roots);

// A tree held by whoever holds the pointer, freed with DeleteFileTree (derived trees and all).
// A tree handed to a keeper that frees it itself is passed on with release(), in plain sight.
struct FileTreeDeleter {
  void operator()(CFileNode* root) const { DeleteFileTree(root); }
};
using FileTreePtr = std::unique_ptr<CFileNode, FileTreeDeleter>;
using FileSystemTreePtr = std::unique_ptr<CFileSystemNode, FileTreeDeleter>;
