// Directory index blocks ("INDX") and $LogFile record pages of 4096 bytes: the header
// and fix-up checks, the entry walk, and the record the search keeps of a block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/ntfs_index_record.h"
#include "ntfs/ntfs_record_infos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kBlock = 4096;
  const auto bytes = fuzzsupport::Sectors(data, size > kBlock ? kBlock : size, kBlock / kSectorSize);
  uint64_t sink = 0;
  {
    std::vector<BYTE> b(bytes);
    sink += IsIndexRecordSignature(b.data(), kBlock) + IsIndexRecordHeader(b.data(), kBlock);
    sink += AreIndexEntriesConsistent(b.data(), kBlock);
    sink += GetFirstIndexEntryParent(b.data(), kBlock);
    if (CheckIndexUpdateSequence(b.data(), kBlock) && ApplyIndexUpdateSequence(b.data(), kBlock)) {
      sink += AreIndexEntriesConsistent(b.data(), kBlock);
      sink += GetFirstIndexEntryParent(b.data(), kBlock);
      UndoIndexUpdateSequence(b.data(), kBlock);
    }
  }
  {
    std::vector<BYTE> b(bytes);
    if (CheckIndexRecord(b.data(), kBlock)) {
      sink += GetIndexRecordVCN(b.data()) + GetIndexRecordLSN(b.data());
      if (auto info = NTFSIndexRecordInfo::Make(b.data(), kBlock, 0)) sink += info->u64DirectoryRecord;
    }
  }
  {
    std::vector<BYTE> b(bytes);
    sink += IsLogRecordPageSignature(b.data(), kBlock) + CheckLogPageUpdateSequence(b.data(), kBlock);
    sink += IsLogRecordPage(b.data(), kBlock);
  }
  // A block that is smaller than it says must be turned away, not read past.
  for (int length : {512, 1024, 2048}) {
    std::vector<BYTE> b(bytes.begin(), bytes.begin() + length);
    sink += CheckIndexRecord(b.data(), length);
    sink += IsLogRecordPage(b.data(), length);
  }
  fuzzsupport::Keep(sink);
  return 0;
}
