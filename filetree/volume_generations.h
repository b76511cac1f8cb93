// Volumes formatted over each other: a scan finds the older one from what the newer one
// left of it, and its files' maps still name their old space. Where a volume standing
// at its start now holds that space, with its metadata or its files, the older file's
// bytes are the newer volume's: the file is listed for it, never counted whole.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "filetree/search_controller.h"

class CFileNode;
class IStorageDevice;

// Marks kSpaceReused every file below `root` (carved files aside) some of whose space
// `newer` holds. A reason already given that says the bytes may be wrong is kept. Returns
// how many files were marked.
size_t MarkFilesOnSpaceHeld(CFileNode* root, IVolumeSpaceHeld& newer);

// The tree of `partition` built by the first controller that supports it, as
// BuildFileTreeWithControllers builds it; then, when the candidate no longer stands at its
// start, its files are judged against every other candidate of `candidates` that overlaps
// it and does: those were formatted over it. A candidate that stands at its start is left
// as it is built.
CFileSystemNode* BuildFileTreeOverGenerations(std::list<IFileSystemSearchController*>& controllers,
                                              CSearchedPartitionInfo* partition,
                                              const std::vector<CSearchedPartitionInfo*>& candidates,
                                              IStorageDevice* device, int partitionIndex,
                                              IDIRBuildCallback* callback, TreeBuildLoss* loss = nullptr);
