// What a tree build could not read of the file system's own records, as counts: the files
// and folders those records held are missing from the tree, and the user is to know.
#pragma once

#include <cstdint>

struct TreeBuildLoss {
  uint64_t folderSectors = 0;  // FAT folder sectors
  uint64_t mftRecords = 0;     // NTFS file records
  // FAT folders whose chain in a damaged FAT was not sound: each was read as its first
  // cluster only, so the entries of its later clusters may be missing.
  uint64_t unsoundFolderChains = 0;

  bool Any() const { return folderSectors != 0 || mftRecords != 0 || unsoundFolderChains != 0; }
  TreeBuildLoss& operator+=(const TreeBuildLoss& other) {
    folderSectors += other.folderSectors;
    mftRecords += other.mftRecords;
    unsoundFolderChains += other.unsoundFolderChains;
    return *this;
  }
};
