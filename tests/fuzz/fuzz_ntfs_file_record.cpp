// FILE records of 1024 bytes as the tree builder and the search meet them: the fix-up,
// the attribute walk, the record infos and the properties made from a record, with the
// rest of the input as the MFT that extension records are read from. The builder's batch
// parse also reads the input as records of 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_record_infos.h"
#include "ntfs/ntfs_tree_builder.h"

namespace {

constexpr int kRecord = kNTFSDefaultRecordSize;
constexpr uint8_t kSectorsPerRecord = kRecord / kSectorSize;

// Each parser gets a record of its own: some fix the record up in place.
std::vector<BYTE> Copy(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.begin() + kRecord}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * kRecord) return 0;
  auto bytes = fuzzsupport::Sectors(data, size, kSectorsPerRecord);
  const size_t sectors = bytes.size() / kSectorSize;
  uint64_t sink = 0;

  {
    auto r = Copy(bytes);
    sink += IsNTFSFileRecordHeader(r.data(), kRecord);
    sink += IsValidNTFSFileRecord(r.data(), kRecord);
    sink += IsMetafileFileRecord(r.data(), kRecord);
    sink += HasNonResidentIndexAllocation(r.data(), kRecord);
    if (CheckUpdateSequence(r.data(), kRecord) && ApplyUpdateSequence(r.data(), kRecord)) {
      sink += AreNTFSAttributesValid(r.data(), kRecord);
      UndoUpdateSequence(r.data(), kRecord);
    }
  }
  {
    auto r = Copy(bytes);
    CNTFSFileRecord view(r.data(), kRecord, true);
    if (view.IsValid()) {
      for (uint32_t type : {kNTFSAttrStandardInformation, kNTFSAttrAttributeList, kNTFSAttrFileName,
                            kNTFSAttrVolumeName, kNTFSAttrData, kNTFSAttrIndexRoot, kNTFSAttrIndexAllocation})
        for (int i = 0; i < 4; ++i) sink += view.FindAttribute(type, i) != nullptr;
      sink += IsMetafileRecord(view) + IsMFTFileRecord(view) + IsBitmapFileRecord(view);
      CNTFSMetafileRecordInfo meta;
      sink += meta.ParseView(view, 0);
      if (auto mft = MakeMFTFileInfo(view, 0)) sink += mft->GetFirstLCN();
      NTFSBitmapFileInfo bitmap;
      sink += bitmap.Parse(view, 0);
    }
  }
  {
    auto r = Copy(bytes);
    NTFSFileRecordInfo info;
    sink += info.ParseFromBuffer(r.data(), kRecord, 0);
  }
  {
    auto r = Copy(bytes);
    NTFSFolderRecordInfo folder;
    if (folder.Parse(r.data(), kRecord, 0)) sink += folder.VcnToLcn(0);
  }
  {
    auto r = Copy(bytes);
    CNTFSMetafileRecordInfo meta;
    sink += meta.ParseWithGeometry(r.data(), kRecord, 0);
  }
  {
    auto r = Copy(bytes);
    sink += GetNTFSVolumeLabel(r.data(), kRecord).size();
  }

  // The builder's own pass over every record of the input, the MFT lying at cluster 0
  // of a volume of one-sector clusters.
  testsupport::MemoryDevice device(bytes);
  NTFSRunList mftRuns;
  mftRuns.Append(NTFSRun{0, 0, sectors});
  std::vector<uint64_t> sectorNumbers(sectors);
  for (size_t s = 0; s < sectors; ++s) sectorNumbers[s] = s;
  NTFSMFTRecordGroup group;
  ProcessRecordBatch(group, bytes.data(), static_cast<int>(sectors & ~size_t{1}), kSectorsPerRecord, 0, 1, 0,
                     mftRuns, &device, sectorNumbers.data());
  sink += group.infos.size();
  // The same input as records of 4096 bytes, whose update sequence covers eight sectors.
  constexpr uint8_t kLargeRecordSectors = 8;
  if (sectors >= kLargeRecordSectors) {
    NTFSMFTRecordGroup large;
    ProcessRecordBatch(large, bytes.data(), static_cast<int>(sectors & ~size_t{kLargeRecordSectors - 1}),
                       kLargeRecordSectors, 0, 1, 0, mftRuns, &device, sectorNumbers.data());
    sink += large.infos.size();
  }
  fuzzsupport::Keep(sink);
  return 0;
}
