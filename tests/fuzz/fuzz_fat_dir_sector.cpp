// A directory sector as the FAT search and tree builder read it: the sector analysis,
// each entry's fields, and the long names gathered from every position in the sector.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fat/fat_dir_entry.h"
#include "fat/fat_file_properties.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto sector = fuzzsupport::Sectors(data, size > 512 ? 512 : size);
  uint64_t sink = 0;
  CFATDirSectorAnalysis analysis;
  if (analysis.Analyze(sector.data()))
    sink += analysis.GetKind() + analysis.GetEntryCount() + analysis.GetDotCluster() +
            analysis.GetDotDotCluster() + analysis.GetMaxCluster();
  // Starts at each of the 16 entries of 32 bytes, so a long name is also entered partway through
  // its run.
  for (uint32_t at = 0; at < kSectorSize; at += kFATDirEntrySize) {
    const BYTE* entry = sector.data() + at;
    // Bytes from this entry to the sector's end, 512 for the first and 32 for the last; it tells
    // the name gathering how far it may go.
    const uint32_t left = kSectorSize - at;
    CFATDirEntry e;
    // The results are only summed, so the getters below also run on entries that fail these
    // checks.
    sink += e.AttachAndCheck(entry) + e.IsValid(TRUE);
    sink += e.GetFirstCluster() + e.GetSize() + e.GetShortName(FALSE).size() + e.GetShortName(TRUE).size();
    if (e.IsLongNameEntry()) {
      sink += e.GetLongNameUnits().size();
      std::string part;
      sink += e.GetLongNamePart(&part);
    }
    sink += IsDotEntry(entry) + IsDotDotEntry(entry) + IsZeroDirEntry(entry) + HasValidShortNameChars(entry);
    std::string name;
    if (const BYTE* shortEntry = GatherFATEntryName(entry, left, &name)) {
      sink += static_cast<uint64_t>(shortEntry - entry) + IsValidFileName(name.c_str());
      // The length covers the long-name entries and the short entry closing them: with that entry
      // 64 bytes on, 64 + 32 = 96.
      std::unique_ptr<CFATFileProperties> p(
          CreateFATFilePropertiesFromEntries(entry, static_cast<uint32_t>(shortEntry - entry) + kFATDirEntrySize));
      if (p) sink += p->GetSize();
    }
  }
  fuzzsupport::Keep(sink);
  return 0;
}
