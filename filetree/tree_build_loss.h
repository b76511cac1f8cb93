// What a tree build could not read, or could not trust, of the file system's own records, as
// counts: the files and folders those records held are missing from the tree (or, for a
// broken folder chain, may be), and the user is to know.
#pragma once

#include <cstdint>
#include <optional>

struct TreeBuildLoss {
  uint64_t folderSectors = 0;  // FAT and Ext2 folder sectors that could not be read
  uint64_t mftRecords = 0;     // NTFS file records that could not be read or were torn past use
  // FAT folders whose cluster chain was not sound: each was read as far as its sound part
  // goes, so the entries of its later clusters may be missing.
  uint64_t unsoundFolderChains = 0;
  uint64_t inodeTableSectors = 0;  // Ext2 inode-table sectors that could not be read
  // Ext2 inode-table sectors not read because the table does not hold the volume's root
  // folder where its descriptor says: what lies there would be other blocks read as inodes.
  uint64_t untrustedInodeTableSectors = 0;
  // The same on the full scan, which reads the other groups' tables all the same.
  uint64_t untrustedInodeTableSectorsScanned = 0;
  // Ext2 incompatible-feature bits the reader does not read (a mask, not a count): the files
  // and folders that depend on them are missing or listed.
  uint64_t unreadFeatures = 0;
  // Ext3 volumes whose journal held changes not written back and could not be replayed (on
  // another device, or not readable): their tree is the one from before those changes.
  uint64_t unreplayedJournals = 0;
  // Deleted FAT folders whose clusters read were full to their last entry: a deleted folder
  // keeps no chain, so its other clusters are not known and their entries may be missing.
  uint64_t cutDeletedFolders = 0;
  // The disk sector at which the source stopped answering during the build: nothing was read
  // after that, so everything the tree would have held from there on is missing.
  std::optional<uint64_t> stoppedAnsweringAt = std::nullopt;

  bool Any() const {
    return folderSectors != 0 || mftRecords != 0 || unsoundFolderChains != 0 || inodeTableSectors != 0 ||
           untrustedInodeTableSectors != 0 || untrustedInodeTableSectorsScanned != 0 || unreadFeatures != 0 ||
           unreplayedJournals != 0 || cutDeletedFolders != 0 || stoppedAnsweringAt.has_value();
  }
  TreeBuildLoss& operator+=(const TreeBuildLoss& other) {
    folderSectors += other.folderSectors;
    mftRecords += other.mftRecords;
    unsoundFolderChains += other.unsoundFolderChains;
    inodeTableSectors += other.inodeTableSectors;
    untrustedInodeTableSectors += other.untrustedInodeTableSectors;
    cutDeletedFolders += other.cutDeletedFolders;
    untrustedInodeTableSectorsScanned += other.untrustedInodeTableSectorsScanned;
    unreadFeatures |= other.unreadFeatures;
    unreplayedJournals += other.unreplayedJournals;
    if (!stoppedAnsweringAt) stoppedAnsweringAt = other.stoppedAnsweringAt;
    return *this;
  }
};
