// Carving as the signature scan drives it through the analyser registry: each registered
// analyser, the users' own types among them, is offered the first sector with a record
// cleared the way the scan clears it, and one that recognises it measures the file over a
// device that holds the input and ends where it ends. The registry then picks the analyser
// that would measure the record again, as the tree build does.
//
// The sector is handed over in a buffer of exactly 512 bytes, so a Match that reads past
// its sector is caught here and not only at the end of a scan's read chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_file.h"
#include "fuzz_support.h"
#include "raw/analyser_registry.h"
#include "raw/custom_file_analyser.h"
#include "raw/raw_file_info.h"

namespace {

// Users' types for the registry's users'-types analyser to load, each one a kind of
// signature: several bytes, text at an offset, the last bytes of the sector.
constexpr const char* kScripts[][2] = {
    {"a_bytes.fhs", "REMARK: bytes at the start\r\nFILEINFO: EXTNAME=\"FZA\"\r\n"
                    "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0xF0,0x0D,0xCA,0xFE"},
    {"b_text.fhs", "FILEINFO: EXTNAME=\"FZB\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"FUZZTYPE\"\r\n"
                   "FILESIGN: OFFSET=0x20 TYPE=BYTE VALUE=0x01,0x02"},
    {"c_tail.fhs", "FILEINFO: EXTNAME=\"FZC\"\r\nFILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"0123456789ABCDEF\""},
};

// The registry as the first scan of a run finds it, with the users' types loaded from a
// home folder of this process's own (so the fuzzer never reads the account's settings).
const RawFileAnalyserList& Registry() {
  static const RawFileAnalyserList list = [] {
    const std::filesystem::path home = std::filesystem::path(fuzzsupport::ScratchFolder()) / "home";
    std::filesystem::create_directories(home / "CustomFileScript");
    for (const auto& [name, text] : kScripts)
      fuzzsupport::WriteFile((home / "CustomFileScript" / name).string(), reinterpret_cast<const uint8_t*>(text),
                             std::strlen(text));
    setenv("VEMORANT_HOME", home.c_str(), 1);
    RawFileAnalyserList registry = NewRawFileAnalyserList();
    // A registry without the users' types would leave their analyser unreached.
    size_t userTypes = 0;
    for (const auto& a : registry)
      if (const auto* custom = dynamic_cast<const CustomFileAnalyser*>(a.get())) userTypes += custom->GetTypeCount();
    if (userTypes != std::size(kScripts)) std::abort();
    return registry;
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const RawFileAnalyserList& analysers = Registry();
  auto device = fuzzsupport::Device(data, size);
  auto sector = std::make_unique<BYTE[]>(kSectorSize);
  std::memcpy(sector.get(), device.Bytes().data(), kSectorSize);
  uint64_t sink = 0;
  CRawFileInfo record;
  for (const auto& analyser : analysers) {
    record.SetFileTypeId(0);
    record.SetFileSize(0);
    if (!analyser->Match(sector.get(), &record)) continue;
    record.SetStartPosition(0);
    record.SetAnalyserId(analyser->GetAnalyserId());
    if (record.GetFileSize() == 0 && analyser->FindSize(&record, &device)) sink += record.GetFileSize();
    sink += reinterpret_cast<uintptr_t>(FindRawFileAnalyserFor(analysers, record, &device));
  }
  fuzzsupport::Keep(sink);
  return 0;
}
