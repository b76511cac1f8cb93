// The loaders of saved recovery state, each over one section holding the input after
// its first byte (which picks the loader): file properties of each file system, data
// runs, packed runs, NTFS run lists and the found-partition records. A stream that ends
// early throws CRSException: that is the loaders' documented answer, not a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ext2/ext2_file_properties.h"
#include "fat/fat_file_properties.h"
#include "fat/fat_searched_partition.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/packed_data_runs.h"
#include "fuzz_support.h"
#include "ntfs/ntfs_file_properties.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_runs.h"
#include "raw/raw_file_info.h"
#include "support/memory_rs_data.h"

namespace {

// The section is stored under this id and opened by it in the entry point, so both places must use
// the same constant.
constexpr GUID kSection = {0x5eed0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// A null list counts as no runs, which lets callers pass on what a factory or an unpack returned
// without checking it first.
uint64_t WalkRuns(IDataRunList* runs) {
  uint64_t sum = 0;
  if (runs == nullptr) return 0;
  for (size_t i = 0; i < runs->GetRunCount(); ++i) sum += runs->RunAt(i).length;
  return sum;
}

// What a restored tree asks of loaded properties: the name, the size and the runs.
uint64_t UseProperties(IFileProperties* p) {
  uint64_t sum = p->GetSize() + static_cast<uint64_t>(p->GetNameLength()) + p->GetFileState();
  const char* name = p->GetName();
  // The name is read up to its terminating zero and not by GetNameLength, so a loader that leaves
  // out the terminator sends this loop past the end. The cast makes a byte such as 0xE9 add 233
  // and not a negative number.
  if (name != nullptr)
    while (*name) sum += static_cast<uint8_t>(*name++);
  // The list belongs to this function and is deleted on return, while the caller still holds the
  // properties it was made from.
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  return sum + WalkRuns(runs.get());
}

// The reader must already stand in an open section. When a loader throws, the half-loaded object
// is freed by its owner here as the exception passes to the entry point.
uint64_t Load(int which, IRSData* reader) {
  switch (which) {
    case 0: {
      std::unique_ptr<CNTFSFileProperties> p(CreateNTFSFileProperties());
      p->LoadFromStream(reader);
      return UseProperties(p.get());
    }
    case 1: {
      std::unique_ptr<CFATFileProperties> p(CreateFATFileProperties());
      p->LoadFromStream(reader);
      return UseProperties(p.get());
    }
    case 2: {
      std::unique_ptr<CExt2FileProperties> p(CreateExt2FileProperties());
      p->LoadFromStream(reader);
      return UseProperties(p.get());
    }
    case 3: {
      std::unique_ptr<IDataRunList> lists[] = {
          std::make_unique<CFATDataRunList>(), std::make_unique<CResidentNTFSDataRunList>(),
          std::make_unique<CNoneResidentNTFSDataRunList>(), std::make_unique<CRAWDataRunList>(),
          std::make_unique<CExt2DataRunList>()};
      // The first input byte is already spent on choosing the loader, so the section's length
      // picks the list: a 12-byte input leaves a section of 11, and 11 % 5 = 1 takes the resident
      // NTFS list.
      auto& list = lists[reader->GetSectionLength() % std::size(lists)];
      list->LoadFromStream(reader);
      return WalkRuns(list.get());
    }
    case 4: {
      auto packed = LoadPackedDataRunList(reader);
      if (!packed) return 0;
      auto runs = packed->Unpack();
      return static_cast<uint64_t>(packed->GetPackedSize()) + WalkRuns(runs.get());
    }
    case 5: {
      NTFSRunList runs;
      LoadNTFSRunList(runs, reader);
      // The lookup asks for cluster 3 whatever was loaded, so it also meets lists that are empty
      // or end before it.
      return GetNTFSRunTotalClusters(runs) + NTFSRunVcnToLcn(runs, 3);
    }
    case 6: {
      CSearchedPartitionInfo info;
      info.LoadFromStream(reader);
      return info.GetSectorCount();
    }
    case 7: {
      CFATSearchedPartitionInfo info;
      info.LoadFromStream(reader);
      return info.GetClusterCount();
    }
    case 8: {
      DirSectorRecord record;
      record.LoadFromStream(reader);
      return record.sector;
    }
    case 9: {
      NTFSMFTFileInfo mft;
      mft.LoadFromStream(reader);
      return mft.GetFirstLCN();
    }
    case 10: {
      NTFSFileRecordExtent extent;
      extent.LoadFromStream(reader);
      return extent.GetCount();
    }
    case 11: {
      CRawFileInfo file;
      file.LoadFromStream(reader);
      return file.GetFileSize();
    }
    // Reached only by 12, as the caller passes 0 to 12. The two zeros below keep the result
    // defined should GetClusterGeometry leave them unset.
    default: {
      CFileSystemNode node;
      node.LoadFromStream(reader);
      uint64_t base = 0;
      int spc = 0;
      node.GetClusterGeometry(&base, &spc);
      return base + static_cast<uint64_t>(spc);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to choose a loader with. A single byte is enough and gives that
  // loader an empty section.
  if (size < 1 || size > 64 * 1024) return 0;
  // Twelve numbered cases and the default make 13, so a new case in Load must raise this number
  // too. A first byte of 27 gives 1, the FAT properties.
  const int which = data[0] % 13;
  auto reader = testsupport::MemoryRSData::Reader({{kSection, std::vector<uint8_t>(data + 1, data + size)}});
  uint64_t sink = 0;
  // Only CRSException is caught: any other exception, such as a failed allocation for a huge
  // stored count, ends the process and is reported. After a throw the sink is still 0.
  try {
    reader.BeginSection(kSection);
    sink += Load(which, &reader);
  } catch (const CRSException&) {
  }
  fuzzsupport::Keep(sink);
  return 0;
}
