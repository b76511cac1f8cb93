// Reading what a file of a rebuilt NTFS tree holds inside its MFT record (a resident
// $DATA value, the $EFS stream of an encrypted file, the initialized size), and marking
// the clusters a rebuilt tree occupies so that carving can skip them.
//
// Every reader reloads the file's record, with its extension records, from the device:
// the tree keeps only where the record lies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wintypes.h"

class CClusterUseBitMap;
class CFileNode;
class CNTFSFileRecordSet;
class IDataRunList;
class IStorageDevice;

// The largest record the readers accept; longer records are read as this many bytes.
inline constexpr int kNTFSMaxRecordBytes = 8192;

// A file's record read again, with the buffer the set works on in place.
class CLoadedNTFSRecord {
 public:
  CLoadedNTFSRecord(std::unique_ptr<BYTE[]> buffer, std::unique_ptr<CNTFSFileRecordSet> set);
  ~CLoadedNTFSRecord();
  CNTFSFileRecordSet& Set() { return *m_pSet; }

 private:
  std::unique_ptr<BYTE[]> m_pBuffer;  // declared first: the set undoes its fix-up in it
  std::unique_ptr<CNTFSFileRecordSet> m_pSet;
};

// Null for a file-system node, a node without NTFS properties, a folder, a record that
// cannot be read or no longer validates.
std::unique_ptr<CLoadedNTFSRecord> LoadFileRecordSet(CFileNode* node, IStorageDevice* device);
// The first $DATA without a name, over base and extension records; null without one.
const BYTE* FindUnnamedDataAttribute(CNTFSFileRecordSet& set);
// False when the value does not fit `bufferSize`.
bool CopyResidentValue(const BYTE* attr, BYTE* buffer, uint32_t bufferSize, uint64_t* outLength);
// The value of a resident or non-resident attribute. False when it cannot be read
// whole: the initialized part does not fit the buffer, a run lies outside the device or
// fails to read, or the runs do not cover it. Sparse runs read as zeros; bytes past the
// initialized size are not read. outLength: the initialized size (value length when
// resident).
bool ReadAttributeValue(const BYTE* attr, uint64_t* outLength, BYTE* buffer, uint32_t bufferSize,
                        uint64_t volumeStart, uint32_t sectorsPerCluster, IStorageDevice* device);

// The value of the file's unnamed $DATA when it is resident.
BOOL ReadNTFSResidentFileData(CFileNode* node, IStorageDevice* device, uint64_t* outLength, BYTE* buffer,
                              uint32_t bufferSize);
// The $EFS stream ($LOGGED_UTILITY_STREAM) of an encrypted file; it must begin with
// its own length as a u64.
BOOL ReadNTFSLoggedUtilityStream(CFileNode* node, IStorageDevice* device, uint64_t* outLength, BYTE* buffer,
                                 uint32_t bufferSize);
// How many bytes of the file's content were ever written (bytes after them read as
// zeros); `size` when the record cannot tell.
uint64_t GetNTFSFileInitializedSize(CFileNode* node, IStorageDevice* device, uint64_t size);

// --- cluster marking ---

class CClusterUseMarker {
 public:
  CClusterUseMarker(std::vector<bool>& bits, uint64_t volumeStart, uint32_t sectorsPerCluster)
      : m_Bits(bits), m_u64VolumeStart(volumeStart), m_bySectorsPerCluster(sectorsPerCluster) {}
  void MarkNode(CFileNode* node);

 private:
  std::vector<bool>& m_Bits;
  uint64_t m_u64VolumeStart;
  uint32_t m_bySectorsPerCluster;
};

class NTFSClusterUseBitmapBuilder {
 public:
  // Null for a null root or one without cluster geometry. The caller deletes the bitmap
  // and keeps `bits` alive as long as it.
  CClusterUseBitMap* BuildNTFSClusterUseBitmap(CFileNode* root, std::vector<bool>& bits, uint64_t clusterCount);
};

// Every node of the tree once, level by level.
void MarkTreeClusters(CFileNode* root, CClusterUseMarker& marker);
// The clusters of the runs up to `fileSize`, sparse runs left out; a resident list marks
// the record that holds the value.
void MarkDataRunClustersUsed(IDataRunList* runs, uint64_t fileSize, uint64_t volumeStart, uint32_t sectorsPerCluster,
                             std::vector<bool>& bits);
// The cluster of a record, and the next one when clusters are single sectors.
void MarkFileRecordClustersUsed(uint64_t recordSector, uint64_t volumeStart, uint32_t sectorsPerCluster,
                                std::vector<bool>& bits);
// Clusters outside `bits` are ignored.
void MarkClusterUsed(int64_t cluster, std::vector<bool>& bits);
