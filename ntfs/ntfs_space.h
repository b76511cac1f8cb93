// Space that belongs to someone else: a deleted file whose clusters the volume gave to
// another file since, and clusters two live files both claim. The deleted file's runs
// still name its old clusters, but what they hold now is the other file's; neither file
// of a shared pair can be vouched for either. Both are told from the volume's $Bitmap,
// read a piece at a time where deleted files lay, and from a sorted set of the live
// files' runs: the cost follows the number of runs, never the volume's size.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "filetree/data_runs.h"
#include "platform/wintypes.h"

class CNTFSFileProperties;
class IStorageDevice;
class NTFSFileRecordInfo;
class NTFSMFTFileInfo;
struct NTFSMFTRecordGroup;

// The volume's $Bitmap (record 6), read through its own runs a piece at a time.
class CNTFSVolumeBitmap {
 public:
  // Reads record 6 through the MFT's runs. Not usable (IsKnown false) when the record
  // cannot be read soundly, is not $Bitmap, or its data has no sound runs. Only the bits
  // of the volume's `volumeClusters` (0: unknown) that lie before the device's end are
  // asked: the size the record claims is no bound of its own.
  CNTFSVolumeBitmap(const NTFSMFTFileInfo& mft, uint64_t volumeStart, uint32_t sectorsPerCluster,
                    IStorageDevice* device, uint64_t volumeClusters);
  bool IsKnown() const { return m_bKnown; }
  // Whether the bitmap marks some cluster of [first, first + count) in use. False where
  // it cannot tell: past its end, in holes of its runs, or in a piece that could not be
  // read. Cheapest when asked in rising order: each piece is read once then.
  bool AnyUsed(uint64_t first, uint64_t count);

 private:
  // Loads the piece holding byte `offset` of the bitmap; false when it cannot be read.
  bool LoadPiece(uint64_t offset);

  IStorageDevice* m_pDevice;
  uint64_t m_u64VolumeStart;
  uint32_t m_dwSectorsPerCluster;
  NTFSRunList m_Runs;  // in VCN order
  uint64_t m_u64Bytes = 0;  // the bitmap's data size
  uint64_t m_u64Bits = 0;   // the clusters it can speak for
  bool m_bKnown = false;
  std::vector<BYTE> m_piece;
  uint64_t m_u64PieceOffset = UINT64_MAX;  // byte offset of the piece loaded
  bool m_bPieceSound = false;
};

// One file's claim to clusters [first, end).
struct NTFSClusterClaim {
  uint64_t first;
  uint64_t end;
  uint32_t owner;  // an index into the files the claims were made from
};

// The files' clusters as they stand: deleted files on clusters that `bitmap` (may be null)
// marks used or that a live file's runs claim are marked kSpaceReused; live files that claim
// the same cluster are each marked kSharedSpace. A reason already given that says bytes may
// be wrong is kept; one that says parts were left empty gives way, since the rest now holds
// another file's bytes. Folders, resident data and holes claim nothing.
void MarkSpaceOfOthers(const std::vector<CNTFSFileProperties*>& files, CNTFSVolumeBitmap* bitmap);
// The same over the files of a group, with the $Bitmap its MFT names when `readBitmap`.
void MarkGroupSpaceOfOthers(NTFSMFTRecordGroup& group, uint64_t volumeStart, uint32_t sectorsPerCluster,
                            IStorageDevice* device, bool readBitmap, uint64_t volumeClusters);

// Files found outside every MFT, live or deleted alike (no MFT of the volume vouches for
// their clusters), on clusters the volume's live files hold or its `bitmap` (may be null)
// marks used are marked kSpaceReused.
void MarkLooseSpaceOfOthers(const std::vector<CNTFSFileProperties*>& loose,
                            const std::vector<CNTFSFileProperties*>& volumeFiles, CNTFSVolumeBitmap* bitmap);
// The same over records outside every MFT, against the files of the volume's own `group`
// and the $Bitmap its MFT names.
void MarkLooseSpaceOfOthers(std::deque<NTFSFileRecordInfo>& loose, NTFSMFTRecordGroup& group, uint64_t volumeStart,
                            uint32_t sectorsPerCluster, IStorageDevice* device, uint64_t volumeClusters);

// Files of a volume (live or deleted alike) on sectors that another volume, formatted
// over the same sectors after it, marks used in its `newer` $Bitmap (that volume starts at
// `newerStart` with `newerSectorsPerCluster`) are marked kSpaceReused: the newer volume's
// files and metadata hold them now.
void MarkSpaceOfNewerVolume(const std::vector<CNTFSFileProperties*>& files, uint64_t volumeStart,
                            uint32_t sectorsPerCluster, CNTFSVolumeBitmap& newer, uint64_t newerStart,
                            uint32_t newerSectorsPerCluster);

// A file and the moment its record was last written (0: unknown).
struct NTFSDatedFile {
  CNTFSFileProperties* properties;
  uint64_t writtenAt;
  bool judged;  // whether the file may be marked
};

// The first moment surely after a format whose $MFT was made at `formattedAt`: some
// formatters keep that time to the whole second only, so the format itself may lie up to a
// second after it.
uint64_t NTFSFormatSurelyOver(uint64_t formattedAt);

// Clusters [first, end) that a record written at `writtenAt` claims besides the files':
// a folder's index blocks, or a file of another volume.
struct NTFSDatedClaim {
  uint64_t first;
  uint64_t end;
  uint64_t writtenAt;
};

// Files found in formats over each other: a judged file on clusters that a file written
// after it claims, live or deleted, of its own volume or of one formatted over it (`others`,
// counted in the files' clusters), is marked kSpaceReused: the later file's bytes were
// written there since. Two files cannot hold one cluster at once, and a record's times move
// forward whenever the file or record is written. Files whose time is unknown are neither
// judged nor taken as later. The files' runs must count clusters alike.
void MarkSpaceWrittenLater(const std::vector<NTFSDatedFile>& files, const std::vector<NTFSDatedClaim>& others);

// Sorts `live` by first cluster and tells, claim by claim in that order, which share a
// cluster with a claim of another owner. Claims of one owner must not overlap each other.
std::vector<bool> FindSharedClaims(std::vector<NTFSClusterClaim>& live);
