// A disk image as the image device reads it: the description file, the part list and
// two part files, all cut from the input, then reads over the whole image.
//
// Input: u32 length, the description; u32 length, the part list; the rest, the part
// files (the same bytes in both).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "fuzz_support.h"
#include "output/image_file.h"
#include "output/image_reader.h"
#include "platform/endian.h"

namespace {

// The next length-prefixed piece of the input.
std::pair<const uint8_t*, size_t> Take(const uint8_t*& data, size_t& size) {
  if (size < 4) {
    const uint8_t* at = data + size;
    size = 0;
    return {at, 0};
  }
  size_t n = platform::LoadLE32(data);
  data += 4, size -= 4;
  if (n > size) n = size;
  const uint8_t* at = data;
  data += n, size -= n;
  return {at, n};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  const std::string path = fuzzsupport::ScratchFolder() + "/image.kdi";
  const auto [description, descriptionSize] = Take(data, size);
  const auto [list, listSize] = Take(data, size);
  fuzzsupport::WriteFile(path, description, descriptionSize);
  fuzzsupport::WriteFile(MakePartListName(path), list, listSize);
  for (int part : {0, 1}) fuzzsupport::WriteFile(MakePartFileName(path, part), data, size);

  uint64_t sink = 0;
  CImageFileDeviceWithDecompress image(path.c_str());
  sink += image.CheckImageFiles() + static_cast<uint64_t>(image.GetSourceHeads());
  char text[300];
  image.GetSourceDescription(text, sizeof text);
  sink += text[0];
  const uint64_t sectors = image.GetSectorCount();
  std::vector<uint8_t> buffer(CImageFile::kBlockBytes);
  // Every block of a small image; the first blocks, the last and one past it of a large one.
  const uint64_t step = CImageFile::kSectorsPerBlock;
  for (uint64_t s = 0, n = 0; s < sectors && n < 8; s += step, ++n) sink += image.ReadSectors(buffer.data(), s, step);
  if (sectors >= 3) {
    sink += image.ReadSectors(buffer.data(), sectors - 3, 3);
    sink += image.ReadSectors(buffer.data(), sectors - 1, 2);
  }
  sink += image.ReadSectors(buffer.data(), sectors, 1);
  fuzzsupport::Keep(sink);
  return 0;
}
