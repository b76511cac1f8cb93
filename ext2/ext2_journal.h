// The journal of an Ext3 volume that was not unmounted cleanly: its committed transactions
// hold the newest copies of metadata blocks, which the file system's own places do not hold
// yet. Walked here as a recovery would, without writing anything: the result is a map from
// each file-system block to the journal block that holds its newest committed copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/memory.h"

class CExt2FileSystem;

// Where the newest committed copy of a block lies: a block of the file system (inside the
// journal's own file), and whether its first four bytes were escaped because they read as
// the journal's magic.
struct Ext2JournalCopy {
  uint32_t block = 0;
  bool escaped = false;
  // The copy's bytes as the walk read them (as the log holds them, escaped), inside the pieces
  // ReadExt2Journal hands back; null when they were not kept.
  const uint8_t* bytes = nullptr;
};

// A piece of the log as the walk read it; its bytes stay where they are.
struct Ext2JournalPiece {
  // What holds the bytes: the piece's own buffer, or a block of memory it shares with the
  // pieces read before and after it.
  std::shared_ptr<platform::LargeBuffer> storage;
  // Inside storage, on a boundary a disk read past the page cache lands on without being
  // copied.
  uint8_t* bytes = nullptr;
  size_t size = 0;
};
using Ext2JournalPieces = std::vector<Ext2JournalPiece>;

using Ext2JournalCopies = std::unordered_map<uint32_t, Ext2JournalCopy>;

enum class Ext2JournalState {
  kClean,       // nothing to replay: no journal needed it, or the log is empty
  kReplayed,    // the committed transactions are in the map
  kUnverified,  // a committed transaction did not verify: it and those after it are not in the
                // map, the ones before it are
  kExternal,    // the journal lies on another device, which is not read
  kUnreadable,  // the journal cannot be read or walked: nothing of it is used
};

// Walks the journal of `fs` (its own inode) when the superblock says recovery is needed.
// Fills `copies` only for kReplayed and kUnverified. With kUnverified, `superseded` gets the
// blocks the transaction that did not verify names: what the volume's own places hold for
// them was changed after, so it is not to be vouched for. Never throws. Reads through `fs`,
// which must not hold a map yet.
// The log is read in large pieces, each block once; the pieces that hold copies the map names
// are kept in `kept` (up to a bound), so that applying them reads nothing again.
Ext2JournalState ReadExt2Journal(CExt2FileSystem* fs, Ext2JournalCopies* copies,
                                 std::unordered_set<uint32_t>* superseded, Ext2JournalPieces* kept);

// Magic of every journal block header, and where a replay puts it back in an escaped block.
inline constexpr uint32_t kExt2JournalMagic = 0xC03B3998;
