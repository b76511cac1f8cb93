/*
 * Saves the results of a scan as four sections of a recovery-state stream and rebuilds the objects
 * from them. Records carry no length of their own, so a loader must read exactly the fields its
 * saver wrote, in the same order. Lists of mixed classes store a kind number before each record,
 * which picks the class to create. When the stream throws, a loader logs the code, deletes what it
 * has built and rethrows, so the caller never gets half a list.
 */
#include "output/scan_result_sections.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/basic_partition_device.h"
#include "ext2/ext2_search_controller.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "filetree/search_controller.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs/ntfs_searched_partition.h"
#include "partitions/partition_probes.h"
#include "platform/log.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"

// These ids are stored in the files and BeginSection searches for them, so changing one makes that
// section of existing files impossible to find.
const GUID kLostPartitionsSectionId = {0x7DC06525, 0x638A, 0x4A8C, {0xB7, 0xD1, 0x64, 0x19, 0x64, 0x12, 0x47, 0xDB}};
const GUID kSearchedPartitionsSectionId = {0x9332EB72, 0x887D, 0x4145, {0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE}};
const GUID kSearchControllersSectionId = {0x409B6394, 0xF681, 0x4E88, {0xA2, 0x0F, 0x5D, 0x63, 0x57, 0x82, 0xED, 0x75}};
const GUID kRawFileInfoListSectionId = {0x0F1F07F2, 0xA023, 0x4DEF, {0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D}};

namespace {

constexpr unsigned kStoredLabelLength = 40;
// Two 8-byte sectors, the 40-byte label, a 4-byte type and two 8-byte device values: 16 + 40 + 4 +
// 16 = 76. It must change with the record.
constexpr uint64_t kLostPartitionRecordSize = 76;

// Turns a FALSE result into an exception, so the loaders have a single failure path.
void OpenSection(IRSData* reader, const GUID& id) {
  if (!reader->BeginSection(id)) throw CRSException(CRSException::kSectionNotFound);
}

// A stored count is believed only as far as the section can hold that many records of
// at least `minRecord` bytes each.
void CheckCount(IRSData* reader, uint64_t count, uint64_t minRecord) {
  // Dividing avoids the overflow that count * minRecord could have. With 7,600 bytes left and
  // 76-byte records, 100 passes and 101 is refused. The compressed stream reports an upper bound,
  // so a count that passes may still run out of data later, and Read then throws.
  if (count > reader->GetSectionRemaining() / minRecord) throw CRSException(CRSException::kDataMissing);
}

void Trace(const IRSException& e) { ReleaseTrace("RS Exception:%d\n", e.GetErrorCode()); }

// The deleter is a parameter because searched partitions are freed by their own function and the
// other types by delete. Clearing the list leaves no dangling pointers behind.
template <class T, class Deleter>
void DeleteAll(std::list<T*>& list, Deleter del) {
  for (T* item : list) del(item);
  list.clear();
}

// The cases must cover the values GetKind returns when saving. An unknown kind gives null, which
// the loader treats as damaged data.
CSearchedPartitionInfo* NewSearchedPartition(int kind) {
  switch (kind) {
    case CSearchedPartitionInfo::kKindNTFS: return new CSearchedNTFSPartitionInfo();
    case CSearchedPartitionInfo::kKindFAT: return new CFATSearchedPartitionInfo();
    case CSearchedPartitionInfo::kKindExt2: return new CExt2SearchedPartitionInfo();
    case CSearchedPartitionInfo::kKindBase: return new CSearchedPartitionInfo();
    default: return nullptr;
  }
}

IFileSystemSearchController* NewSearchController(int type) {
  switch (type) {
    case IFileSystemSearchController::kNTFS: return new CNTFSSearchController();
    case IFileSystemSearchController::kFAT: return new CFATSearchController();
    case IFileSystemSearchController::kRAW: return new CRAWSearchController();
    case IFileSystemSearchController::kEXT2: return new CEXT2SearchController();
    default: return nullptr;
  }
}

}  // namespace

BOOL SaveLostPartitionListSection(const std::list<FoundPartitionInfo*>& partitions, FoundPartitionInfo* selected,
                                  IRSData* writer) {
  writer->BeginSection(kLostPartitionsSectionId);
  rs::WriteI32(*writer, static_cast<int32_t>(partitions.size()));
  // The selection is stored as an index, because a pointer has no meaning after a restart. It
  // stays -1 when selected is null or not in the list.
  int32_t position = -1, index = 0;
  for (FoundPartitionInfo* p : partitions) {
    if (p == selected) position = index;
    ++index;
    rs::WriteU64(*writer, p->startSector);
    rs::WriteU64(*writer, p->sectorCount);
    char label[kStoredLabelLength] = {};
    // All 40 bytes are copied whatever the label holds, so a reader must not count on a
    // terminator.
    std::memcpy(label, p->label, kStoredLabelLength);
    writer->Write(label, kStoredLabelLength);
    rs::WriteI32(*writer, p->fileSystemType);
    // A record without its window is stored over its own extent.
    rs::WriteU64(*writer, p->device ? p->device->GetStartSector() : p->startSector);
    rs::WriteU64(*writer, p->device ? p->device->GetSectorCount() : p->sectorCount);
  }
  rs::WriteI32(*writer, position);
  writer->EndSection();
  return TRUE;
}

void LoadLostPartitionListSection(std::list<FoundPartitionInfo*>& out, FoundPartitionInfo** selected,
                                  IStorageDevice* disk, IRSData* reader) {
  auto deleteAll = [&out] { DeleteAll(out, [](FoundPartitionInfo* p) { delete p; }); };
  deleteAll();
  if (selected) *selected = nullptr;
  try {
    OpenSection(reader, kLostPartitionsSectionId);
    const int32_t count = rs::ReadI32(*reader);
    if (count < 0) throw CRSException(CRSException::kDataMissing);
    CheckCount(reader, static_cast<uint64_t>(count), kLostPartitionRecordSize);
    for (int32_t i = 0; i < count; ++i) {
      // Owned here until the record is complete, so a throw in the middle of it frees the object.
      auto p = std::make_unique<FoundPartitionInfo>();
      p->startSector = rs::ReadU64(*reader);
      p->sectorCount = rs::ReadU64(*reader);
      reader->Read(p->label, kStoredLabelLength);
      p->fileSystemType = rs::ReadI32(*reader);
      const uint64_t start = rs::ReadU64(*reader);
      const uint64_t length = rs::ReadU64(*reader);
      // Without a disk the record gets no device, but start and length are still read above to
      // keep the stream in step.
      if (disk) p->device = std::make_unique<CBasicPartitionDevice>(disk, start, length);
      out.push_back(p.release());
    }
    const int32_t position = rs::ReadI32(*reader);
    // The stored index is checked before std::next, which must not step past the end. -1 leaves
    // the selection null.
    if (selected && position >= 0 && position < count) *selected = *std::next(out.begin(), position);
    reader->EndSection();
  } catch (IRSException& e) {
    Trace(e);
    // The selection may already point into the list, so it is cleared along with the records it
    // refers to.
    if (selected) *selected = nullptr;
    deleteAll();
    throw;
  }
}

BOOL SaveSearchedPartitionsSection(const std::list<CSearchedPartitionInfo*>& partitions, IRSData* writer) {
  writer->BeginSection(kSearchedPartitionsSectionId);
  rs::WriteU64(*writer, partitions.size());
  for (CSearchedPartitionInfo* p : partitions) {
    // The kind goes first because the loader has to create the right class before that class can
    // read its own data.
    rs::WriteI32(*writer, p->GetKind());
    p->SaveToStream(writer);
  }
  writer->EndSection();
  return TRUE;
}

BOOL LoadSearchedPartitionsSection(std::list<CSearchedPartitionInfo*>& out, IRSData* reader) {
  auto deleteAll = [&out] { DeleteAll(out, DeleteSearchedPartitionInfo); };
  deleteAll();
  try {
    OpenSection(reader, kSearchedPartitionsSectionId);
    const uint64_t count = rs::ReadU64(*reader);
    // The smallest record is the 4-byte kind plus the stored base part.
    CheckCount(reader, count, 4 + CSearchedPartitionInfo::kStoredSize);
    for (uint64_t i = 0; i < count; ++i) {
      const int32_t kind = rs::ReadI32(*reader);
      std::unique_ptr<CSearchedPartitionInfo> p(NewSearchedPartition(kind));
      if (!p) {
        ReleaseTrace("Unknown found-partition kind %d in the recovery state\n", kind);
        throw CRSException(CRSException::kDataMissing);
      }
      // Must consume exactly what SaveToStream wrote; one byte more or less would make the next
      // kind number come from the wrong place.
      p->LoadFromStream(reader);
      out.push_back(p.release());
    }
    reader->EndSection();
  } catch (IRSException& e) {
    Trace(e);
    deleteAll();
    throw;
  }
  return TRUE;
}

BOOL SaveSearchControllersSection(const std::list<IFileSystemSearchController*>& controllers, IRSData* writer) {
  try {
    writer->BeginSection(kSearchControllersSectionId);
    rs::WriteU64(*writer, controllers.size());
    for (IFileSystemSearchController* c : controllers) {
      rs::WriteI32(*writer, c->GetControllerType());
      c->SaveState(writer);
    }
    writer->EndSection();
  } catch (IRSException& e) {
    Trace(e);
    throw;
  }
  return TRUE;
}

BOOL LoadSearchControllersSection(std::list<IFileSystemSearchController*>& out, IRSData* reader) {
  try {
    OpenSection(reader, kSearchControllersSectionId);
    const uint64_t count = rs::ReadU64(*reader);
    // Only the 4-byte type is certain for each controller, as the size of its state depends on the
    // class.
    CheckCount(reader, count, 4);
    for (uint64_t i = 0; i < count; ++i) {
      const int32_t type = rs::ReadI32(*reader);
      std::unique_ptr<IFileSystemSearchController> c(NewSearchController(type));
      if (!c) {
        ReleaseTrace("Unknown search controller type %d in the recovery state\n", type);
        throw CRSException(CRSException::kDataMissing);
      }
      c->LoadState(reader);
      // The list is not emptied on entry, so new controllers go behind any already there; on
      // failure all of them are deleted, including the earlier ones.
      out.push_back(c.release());
    }
    reader->EndSection();
  } catch (IRSException& e) {
    Trace(e);
    DeleteAll(out, [](IFileSystemSearchController* c) { delete c; });
    throw;
  }
  return TRUE;
}

// A null list returns FALSE before a section is begun, so the file gets no empty section.
BOOL SaveRawFileInfoListSection(CRawFileInfoList* list, IRSData* writer) {
  if (!list || !writer->BeginSection(kRawFileInfoListSectionId)) return FALSE;
  list->SaveToStream(writer);
  writer->EndSection();
  return TRUE;
}

// The caller owns the returned list and must delete it. Failure is reported by the exception, not
// by a null result, and the partly loaded list is freed on the way out.
CRawFileInfoList* LoadRawFileInfoListSection(IRSData* reader) {
  try {
    OpenSection(reader, kRawFileInfoListSectionId);
    auto list = std::make_unique<CRawFileInfoList>();
    list->LoadFromStream(reader);
    reader->EndSection();
    return list.release();
  } catch (IRSException& e) {
    Trace(e);
    throw;
  }
}
