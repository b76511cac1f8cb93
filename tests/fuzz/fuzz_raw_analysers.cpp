// Every carving analyser as the scan runs it: Match on the first sector, then FindSize
// over a device that holds the input and ends where it ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "raw/raw_file_analyser.h"
#include "raw/raw_file_info.h"
#include "raw/formats/archive_analysers.h"
#include "raw/formats/archive_help_analysers.h"
#include "raw/formats/document_analysers.h"
#include "raw/formats/image_analysers.h"
#include "raw/formats/image_format_analysers.h"
#include "raw/formats/jpg_analyser.h"
#include "raw/formats/media_analysers.h"
#include "raw/formats/office_analysers.h"
#include "raw/formats/riff_font_analysers.h"
#include "raw/formats/text_analysers.h"
#include "raw/formats/tif_analyser.h"

namespace {

// There is no registry of analysers yet: this list is every one there is.
std::vector<std::unique_ptr<IRawFileAnalyser>> AllAnalysers() {
  // The order of this list decides nothing, because the entry point below offers the input to each
  // analyser and does not stop at the first that accepts it. An analyser left out here is never
  // run, so a new one needs its own line.
  std::vector<std::unique_ptr<IRawFileAnalyser>> all;
  all.push_back(std::make_unique<FileZIPAnalyser>());
  all.push_back(std::make_unique<FileRARAnalyser>());
  all.push_back(std::make_unique<FileTARAnalyser>());
  all.push_back(std::make_unique<FileLZHAnalyser>());
  all.push_back(std::make_unique<FileGZAnalyser>());
  all.push_back(std::make_unique<FileCABAnalyser>());
  all.push_back(std::make_unique<FileCHMAnalyser>());
  all.push_back(std::make_unique<FileHLPAnalyser>());
  all.push_back(std::make_unique<FileMNYAnalyser>());
  all.push_back(std::make_unique<FileMDBAnalyser>());
  all.push_back(std::make_unique<FileLowDocAnalyser>());
  all.push_back(std::make_unique<FileHTMAnalyser>());
  all.push_back(std::make_unique<FileFH11Analyser>());
  all.push_back(std::make_unique<FileDXFAnalyser>());
  all.push_back(std::make_unique<FileDWGAnalyser>());
  all.push_back(std::make_unique<FileDBXAnalyser>());
  all.push_back(std::make_unique<File3DSAnalyser>());
  all.push_back(std::make_unique<FilePNGAnalyser>());
  all.push_back(std::make_unique<FilePSDAnalyser>());
  all.push_back(std::make_unique<FilePSPAnalyser>());
  all.push_back(std::make_unique<FileWMFAnalyser>());
  all.push_back(std::make_unique<FileBMPAnalyser>());
  all.push_back(std::make_unique<FileGIFAnalyser>());
  all.push_back(std::make_unique<FileICOAnalyser>());
  all.push_back(std::make_unique<FileEMFAnalyser>());
  all.push_back(std::make_unique<FileEPSAnalyser>());
  all.push_back(std::make_unique<FileCRWAnalyser>());
  all.push_back(std::make_unique<FileCPTAnalyser>());
  all.push_back(std::make_unique<FileMP3Analyser>());
  all.push_back(std::make_unique<FileMP4Analyser>());
  all.push_back(std::make_unique<File3GPAnalyser>());
  all.push_back(std::make_unique<FileMOVAnalyser>());
  all.push_back(std::make_unique<FileASFAnalyser>());
  all.push_back(std::make_unique<FileMIDAnalyser>());
  all.push_back(std::make_unique<FileAUAnalyser>());
  all.push_back(std::make_unique<FileOLEAnalyser>());
  all.push_back(std::make_unique<FileONEAnalyser>());
  all.push_back(std::make_unique<FilePSTAnalyser>());
  all.push_back(std::make_unique<FileWPDAnalyser>());
  all.push_back(std::make_unique<FileRIFFAnalyser>());
  all.push_back(std::make_unique<FileSWFAnalyser>());
  all.push_back(std::make_unique<FileTTFAnalyser>());
  all.push_back(std::make_unique<FileRTFAnalyser>());
  all.push_back(std::make_unique<FilePDFAnalyser>());
  all.push_back(std::make_unique<FileUnicodeHTMAnalyser>());
  all.push_back(std::make_unique<FileJPGAnalyser>());
  all.push_back(std::make_unique<FileTIFAnalyser>());
  return all;
}

}  // namespace

// Returns 0 on every path, whether the input was skipped, matched nothing or was measured. A fault
// therefore shows only as a crash, a hang or a sanitizer report inside Match or FindSize.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  // Built on the first input that passes the size check and kept until the process ends. Whatever
  // an analyser stores in itself during one input is still there for the next.
  static const auto analysers = AllAnalysers();
  auto device = fuzzsupport::Device(data, size);
  uint64_t sink = 0;
  for (const auto& analyser : analysers) {
    // A new record for each analyser, so that what one Match wrote into it cannot reach the
    // FindSize of the next.
    CRawFileInfo file;
    // Match gets a bare pointer with no length, so it has to stay within the sector by itself.
    // Several analysers may accept the same bytes, and each of them then measures the file.
    if (!analyser->Match(device.Bytes().data(), &file)) continue;
    // The input is taken as a file that begins at the very start of the device. The start must be
    // set before FindSize, which is given the record and the device but no separate position.
    file.SetStartPosition(0);
    // A size counts only when FindSize succeeds: if one analyser measures 1000 bytes and another
    // matches but fails, the sink gets 1000.
    if (analyser->FindSize(&file, &device)) sink += file.GetFileSize();
  }
  fuzzsupport::Keep(sink);
  return 0;
}
