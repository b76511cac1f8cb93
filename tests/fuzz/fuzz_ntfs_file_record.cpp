// FILE records of 1024 bytes as the tree builder and the search meet them: the fix-up,
// the attribute walk, the record infos and the properties made from a record, with the
// rest of the input as the MFT that extension records are read from. The builder's batch
// parse then reads every record of the input, each in a buffer of its own exact size (a
// read past a record's end is caught whichever record it is), as records of 1, 2, 4 and
// 8 sectors in volumes of clusters of 1 to 8 sectors. Inputs run to about 2 MB: an
// attribute list can name thousands of extension records.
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
// As run.sh's max_len for this target.
constexpr size_t kMaxInput = 2304 * 1024;

// Records of `spr` sectors of a volume of `spc`-sector clusters whose MFT is the whole
// input, from cluster 0 on; each record handed to the batch parse in a copy of its own.
size_t ParseEachRecord(const std::vector<uint8_t>& bytes, testsupport::MemoryDevice& device, uint8_t spr,
                       uint32_t spc) {
  const size_t sectors = bytes.size() / kSectorSize;
  NTFSRunList mftRuns;
  mftRuns.Append(NTFSRun{0, 0, sectors / spc});
  NTFSMFTRecordGroup group;
  const size_t length = size_t{spr} * kSectorSize;
  for (size_t f = 0; f + spr <= sectors / spc * spc; f += spr) {
    std::vector<BYTE> record(bytes.begin() + static_cast<ptrdiff_t>(f * kSectorSize),
                             bytes.begin() + static_cast<ptrdiff_t>(f * kSectorSize + length));
    std::vector<uint64_t> sectorNumbers(spr);
    for (size_t s = 0; s < spr; ++s) sectorNumbers[s] = f + s;
    ProcessRecordBatch(group, record.data(), spr, spr, f, spc, 0, mftRuns, &device, sectorNumbers.data());
  }
  return group.infos.size();
}

// Each parser gets a record of its own: some fix the record up in place.
std::vector<BYTE> Copy(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.begin() + kRecord}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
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

  // The builder's own pass over every record of the input.
  testsupport::MemoryDevice device(bytes);
  struct Layout {
    uint8_t spr, spc;
  };
  for (const Layout l : {Layout{2, 1}, Layout{1, 1}, Layout{4, 2}, Layout{2, 8}, Layout{8, 1}})
    if (sectors >= l.spr && sectors >= l.spc) sink += ParseEachRecord(bytes, device, l.spr, l.spc);
  fuzzsupport::Keep(sink);
  return 0;
}
