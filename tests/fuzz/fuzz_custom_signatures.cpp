// The users' signature scripts. The input is the length of a script file (2 bytes, little
// endian), the file as it lies in the scripts folder, then the disk. When the script
// loads, its type is matched against the disk's first sector, and the users'-types
// analyser loads the script from its folder and is offered the same sector and asked for
// the length, as a scan would.
//
// The sector is handed over in a buffer of exactly 512 bytes, so a signature that reaches
// past the sector's end is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_file.h"
#include "fuzz_support.h"
#include "platform/endian.h"
#include "raw/custom_file_analyser.h"
#include "raw/raw_file_info.h"

namespace {

// The home folder of this process's own, whose CustomFileScript folder holds the one
// script each input writes.
const std::filesystem::path& ScriptFile() {
  static const std::filesystem::path file = [] {
    const std::filesystem::path home = std::filesystem::path(fuzzsupport::ScratchFolder()) / "home";
    std::filesystem::create_directories(home / "CustomFileScript");
    setenv("VEMORANT_HOME", home.c_str(), 1);
    return home / "CustomFileScript" / "fuzz.fhs";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  if (size < 2) return 0;
  const size_t fileSize = std::min<size_t>(platform::LoadLE16(data), size - 2);
  const std::filesystem::path& path = ScriptFile();
  fuzzsupport::WriteFile(path.string(), data + 2, fileSize);
  const size_t diskStart = 2 + fileSize;
  auto disk = fuzzsupport::Device(data + diskStart, size - diskStart);
  auto sector = std::make_unique<BYTE[]>(kSectorSize);
  std::memcpy(sector.get(), disk.Bytes().data(), kSectorSize);

  uint64_t sink = 0;
  CScriptProcess script;
  if (script.Open(path) && script.Validate()) {
    for (size_t i = 0; const auto line = script.GetLine(i); ++i) sink += line->size();
  }
  CCustomHeader header;
  if (header.Load(path)) {
    // What the matcher compares must lie inside the sector and be bytes the script gave.
    for (const CustomSignature& s : header.GetSignatures())
      if (s.length == 0 || s.length > 16 || s.offset + s.length > kSectorSize) std::abort();
    if (header.GetName().empty()) std::abort();
    sink += header.Match(sector.get());
  }

  CustomFileAnalyser analyser;
  CRawFileInfo record;
  if (analyser.Match(sector.get(), &record)) {
    record.SetStartPosition(0);
    if (analyser.FindSize(&record, &disk)) sink += record.GetFileSize();
    sink += static_cast<uint64_t>(record.GetFileTypeId());
  }
  fuzzsupport::Keep(sink);
  return 0;
}
