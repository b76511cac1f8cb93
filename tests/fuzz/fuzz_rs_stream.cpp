// A recovery-state file read through both stream readers: the header, the description,
// then a section found by the id the input names, read whole in pieces of the sizes the
// input picks. A file that is damaged throws CRSException: the readers' documented
// answer, not a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_file.h"
#include "fuzz_support.h"
#include "output/rs_stream.h"
#include "platform/endian.h"

namespace {

uint64_t ReadThrough(CRSData& reader, const std::string& path, const uint8_t* data, size_t size) {
  uint64_t sum = 0;
  try {
    if (!reader.Open(path.c_str(), FALSE)) return 0;
    sum += reader.IsValidFile();
    RSFileHeader header;
    sum += reader.ReadHeader(&header);
    sum += static_cast<uint64_t>(reader.GetStateKind());
    char text[RSFileHeader::kMaxDescription + 1];
    sum += reader.GetDescription(text, sizeof text);
    // The id of the first section, where a written file has it.
    GUID id{};
    if (size >= CRSData::kFileHeaderSize + sizeof id) std::memcpy(&id, data + CRSData::kFileHeaderSize, sizeof id);
    if (reader.BeginSection(id)) {
      sum += reader.GetSectionLength();
      std::vector<uint8_t> piece(70000);
      for (size_t i = 0; i < 4096 && reader.GetSectionRemaining() > 0; ++i) {
        const unsigned len = 1u + (size ? data[i % size] * 277u : 0u) % static_cast<unsigned>(piece.size());
        const uint64_t left = reader.GetSectionRemaining();
        reader.Read(piece.data(), static_cast<unsigned>(left < len ? left : len));
        sum += piece[0];
      }
      reader.EndSection();
    }
  } catch (const CRSException&) {
  }
  reader.Close();
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  const std::string path = fuzzsupport::ScratchFolder() + "/state.rs";
  fuzzsupport::WriteFile(path, data, size);
  uint64_t sink = 0;
  {
    CRSDataEx reader(CRSData::kReader);
    sink += ReadThrough(reader, path, data, size);
  }
  {
    CRSData reader(CRSData::kReader);
    sink += ReadThrough(reader, path, data, size);
  }
  fuzzsupport::Keep(sink);
  return 0;
}
