// What a scan found, kept in recovery-state sections so that a saved recovery can go on
// without scanning again: the lost partitions of a disk with the one the user chose, the
// recognised file systems, the search controllers and the carved files.
//
// Loads never misparse: a count that the section cannot hold, or a kind this program
// cannot make, throws CRSException 5; what was read is then freed and the exception
// passed on, as for every stream error. A missing section throws 7.
#pragma once

#include <list>

#include "filetree/rs_data.h"
#include "platform/wintypes.h"

class IStorageDevice;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class CRawFileInfoList;
struct FoundPartitionInfo;

extern const GUID kLostPartitionsSectionId;    // {7DC06525-638A-4A8C-B7D1-6419641247DB}
extern const GUID kSearchedPartitionsSectionId;  // {9332EB72-887D-4145-937D-C3C918EA09FE}
extern const GUID kSearchControllersSectionId;  // {409B6394-F681-4E88-A20F-5D635782ED75}
extern const GUID kRawFileInfoListSectionId;    // {0F1F07F2-A023-4DEF-940E-2CE80A7A8D3D}

// A record keeps the first 40 bytes of its label. `selected` that is not in the list
// is stored as "none".
BOOL SaveLostPartitionListSection(const std::list<FoundPartitionInfo*>& partitions, FoundPartitionInfo* selected,
                                  IRSData* writer);
// Empties `out` (deleting its records) and reads the stored ones, each with a window of
// `disk` over its stored extent (none when disk is null).
void LoadLostPartitionListSection(std::list<FoundPartitionInfo*>& out, FoundPartitionInfo** selected,
                                  IStorageDevice* disk, IRSData* reader);

BOOL SaveSearchedPartitionsSection(const std::list<CSearchedPartitionInfo*>& partitions, IRSData* writer);
// Empties `out` (deleting its records) first; on failure it is left empty.
BOOL LoadSearchedPartitionsSection(std::list<CSearchedPartitionInfo*>& out, IRSData* reader);

BOOL SaveSearchControllersSection(const std::list<IFileSystemSearchController*>& controllers, IRSData* writer);
// Appends to `out`; on failure every controller of `out` is deleted and it is left empty.
BOOL LoadSearchControllersSection(std::list<IFileSystemSearchController*>& out, IRSData* reader);

BOOL SaveRawFileInfoListSection(CRawFileInfoList* list, IRSData* writer);
// A new list, owned by the caller.
CRawFileInfoList* LoadRawFileInfoListSection(IRSData* reader);
