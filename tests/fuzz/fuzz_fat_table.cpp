// FAT tables of each width loaded from the input, with every chain walked from the
// first clusters, the way the tree builder follows a file.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fat/fat_dbr.h"
#include "fat/fat_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  auto device = fuzzsupport::Device(data, size);
  const uint32_t sectors = static_cast<uint32_t>(device.GetSectorCount());
  uint64_t sink = 0;
  // The first copy over the whole input, or over half of it, or only a second copy
  // that runs past the input's end.
  struct Layout {
    uint32_t sectorsPerFAT;
    BOOL useFAT1;
  };
  const Layout layouts[] = {{sectors, TRUE}, {(sectors + 1) / 2, TRUE}, {(sectors + 1) / 2, FALSE}};
  for (int type : {CFATDBR::kFAT12, CFATDBR::kFAT16, CFATDBR::kFAT32})
  for (const Layout& layout : layouts) {
    std::unique_ptr<CDoubleFATTable> table(
        CreateDoubleFATTable(&device, 0, type, layout.sectorsPerFAT, layout.useFAT1, TRUE));
    if (!table) continue;
    for (IRealFATTable* copy : {table->GetFirstCopy(), table->GetSecondCopy()})
      if (copy) sink += copy->IsValid();
    for (uint32_t first = 0; first < 64; ++first) {
      uint32_t cluster = first;
      for (int step = 0; step < 256 && !IsFATChainEnd(cluster); ++step) cluster = table->GetEntry(cluster);
      sink += cluster;
    }
    sink += table->GetEntry(0xFFFFFFFF) + table->GetEntry(kFATLastClusterValue);
  }
  fuzzsupport::Keep(sink);
  return 0;
}
