// The runs of non-resident attributes: mapping pairs validated and decoded into an
// NTFSRunList, the collection of a file's $DATA runs, the cluster size derived from
// them, and the extension records an $ATTRIBUTE_LIST names.
//
// NTFSRunList is the plain container of the packed run lists; the operations NTFS needs
// on it are the free functions here.
#pragma once

#include <cstdint>
#include <memory>

#include "filetree/data_runs.h"
#include "ntfs/mft_record.h"
#include "platform/wintypes.h"

class IRSData;
class IStorageDevice;

inline constexpr uint64_t kNTFSNoCluster = UINT64_MAX;
// No attribute list is read into more than this; real ones stay far below it.
inline constexpr uint32_t kNTFSMaxAttributeListBytes = 256 * 1024;

// Empties `runs`, then decodes the pairs into it when they are valid.
bool LoadNTFSRunsFromMappingPairs(NTFSRunList& runs, const BYTE* pairs, int length);
// When the pairs are valid, appends their runs with `startingVcn` added to each VCN; false
// (nothing appended) when they would reach past the largest VCN.
bool AppendNTFSMappingPairs(NTFSRunList& runs, const BYTE* pairs, int length, uint64_t startingVcn);
// The LCN of a VCN through the first run that covers it; kNTFSNoCluster when none does
// or that run is a hole.
uint64_t NTFSRunVcnToLcn(const NTFSRunList& runs, uint64_t vcn);
bool NTFSRunListContainsLcn(const NTFSRunList& runs, uint64_t lcn);
uint64_t NTFSRunLcnToVcn(const NTFSRunList& runs, uint64_t lcn);
uint64_t GetNTFSRunTotalClusters(const NTFSRunList& runs);
void SortNTFSRunsByVcn(NTFSRunList& runs);
void CopyNTFSRuns(const NTFSRunList& from, NTFSRunList& to);
bool NTFSRunListsEqual(const NTFSRunList& a, const NTFSRunList& b);
// Stored form: u64 run count, then per run i64 LCN, u64 cluster count, u64 VCN. Loading
// appends and throws the stream's CRSException; a count the section cannot hold throws
// "data missing" before anything is read.
void SaveNTFSRunList(const NTFSRunList& runs, IRSData* writer);
void LoadNTFSRunList(NTFSRunList& runs, IRSData* reader);

// Appends the attribute's runs when its pairs are valid.
bool DecodeAttributeRuns(const BYTE* attr, NTFSRunList& runs);
// Appends the runs of an unnamed, valid non-resident attribute at their absolute VCNs.
void AppendAttributeRuns(const BYTE* attr, uint64_t* dataSize, uint64_t* startingVcn, NTFSRunList& runs);
// The runs of every unnamed $DATA of the record; false for an empty view, a resident
// $DATA, or (with checkLengths) an uncompressed $DATA whose pairs do not cover its VCNs.
bool CollectDataRuns(const CNTFSFileRecord& record, NTFSRunList& runs, bool checkLengths,
                     uint64_t* dataSize);
// The same over a view of the buffer (not copied).
bool CollectDataRunsFromBuffer(BYTE* record, int length, NTFSRunList& runs, bool checkLengths,
                               uint64_t* dataSize);
bool DeriveSectorsPerCluster(const CNTFSFileRecord& record, uint32_t* sectorsPerCluster);
bool DeriveSectorsPerClusterFromBuffer(BYTE* record, int length, uint32_t* sectorsPerCluster);

// The records the base record's $ATTRIBUTE_LIST names (sectors still unknown), each once;
// null when there is none.
std::unique_ptr<NTFSExtensionRecordList> ReadAttributeListEntries(BYTE* record, int length,
                                                                  uint64_t volumeStart,
                                                                  uint32_t sectorsPerCluster,
                                                                  IStorageDevice* device);
// Where record `number` lies through the MFT's runs; kNTFSUnknownSector when outside them.
uint64_t MFTRecordNumberToSector(uint64_t number, uint32_t sectorsPerCluster, uint64_t volumeStart,
                                 const NTFSRunList& mftRuns, uint8_t sectorsPerRecord);
// Reads the runs of valid pairs into `buffer` as far as whole runs fit; sparse runs stay
// zero. False when the pairs are not valid.
bool ReadNonResidentValue(const BYTE* pairs, int length, BYTE* buffer, uint32_t bufferSize,
                          uint64_t volumeStart, uint32_t sectorsPerCluster, IStorageDevice* device);
// The attribute list's records with their sectors, without the base record itself and
// without records outside the MFT's runs; null when there is no list.
std::unique_ptr<NTFSExtensionRecordList> CollectExtensionRecords(
    BYTE* record, int length, uint64_t recordSector, uint32_t sectorsPerCluster, uint64_t volumeStart,
    IStorageDevice* device, const NTFSRunList& mftRuns, uint8_t sectorsPerRecord);
