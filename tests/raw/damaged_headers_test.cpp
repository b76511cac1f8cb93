// Damage is the normal input of carving: real files with bytes of their first sectors
// overwritten at random must be walked to an end, in bounds (the sanitizer build checks
// every read), and never be claimed past the end of the device they lie on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "raw/formats/archive_analysers.h"
#include "raw/formats/document_analysers.h"
#include "raw/formats/jpg_analyser.h"
#include "raw/formats/office_analysers.h"
#include "raw/formats/riff_font_analysers.h"
#include "raw/formats/text_analysers.h"
#include "raw/raw_file_info.h"
#include "raw_test_util.h"

namespace {

using rawtest::DeviceWith;
using rawtest::LimitGuard;
using rawtest::LoadSample;

struct Subject {
  const char* sample;
  std::function<std::unique_ptr<IRawFileAnalyser>()> make;
};

template <class T>
std::function<std::unique_ptr<IRawFileAnalyser>()> Make() {
  return [] { return std::make_unique<T>(); };
}

TEST(DamagedHeaders, WalksEndInBoundsAndClaimNothingPastTheDevice) {
  LimitGuard limit(2'000'000);
  const Subject subjects[] = {
      {"jpg_jfif_baseline.jpg", Make<FileJPGAnalyser>()},
      {"jpg_exif_colour.jpg", Make<FileJPGAnalyser>()},
      {"zip_plain.zip", Make<FileZIPAnalyser>()},
      {"zip_descriptor.zip", Make<FileZIPAnalyser>()},
      {"zip_zip64.zip", Make<FileZIPAnalyser>()},
      {"tar_ustar.tar", Make<FileTARAnalyser>()},
      {"rar_stored.rar", Make<FileRARAnalyser>()},
      {"ole_fruit.xls", Make<FileOLEAnalyser>()},
      {"ole_drawing.ole", Make<FileOLEAnalyser>()},
      {"one_section.one", Make<FileONEAnalyser>()},
      {"pst_unicode.pst", Make<FilePSTAnalyser>()},
      {"wpd_document.wpd", Make<FileWPDAnalyser>()},
      {"rtf_letter.rtf", Make<FileRTFAnalyser>()},
      {"pdf_page.pdf", Make<FilePDFAnalyser>()},
      {"htm_utf16.htm", Make<FileUnicodeHTMAnalyser>()},
      {"riff_clip.avi", Make<FileRIFFAnalyser>()},
      {"swf_clip.swf", Make<FileSWFAnalyser>()},
      {"ttf_dejavu_mono_head.bin", Make<FileTTFAnalyser>()},
      {"mny_finance.mny", Make<FileMNYAnalyser>()},
      {"mdb_jet.mdb", Make<FileMDBAnalyser>()},
      {"doc_early.doc", Make<FileLowDocAnalyser>()},
      {"htm_page.html", Make<FileHTMAnalyser>()},
      {"fh11_drawing.fh11", Make<FileFH11Analyser>()},
      {"dxf_drawing.dxf", Make<FileDXFAnalyser>()},
      {"dwg_2000.dwg", Make<FileDWGAnalyser>()},
      {"dwg_2004.dwg", Make<FileDWGAnalyser>()},
      {"dbx_folder.dbx", Make<FileDBXAnalyser>()},
      {"3ds_versioned.3ds", Make<File3DSAnalyser>()},
  };
  std::mt19937 gen(2026);
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.sample);
    const auto original = LoadSample(s.sample);
    ASSERT_FALSE(original.empty());
    auto analyser = s.make();
    int sized = 0;
    for (int round = 0; round < 120; ++round) {
      auto bytes = original;
      // Mostly the header and the records right behind it; now and then anywhere.
      const size_t span = round % 3 ? std::min<size_t>(bytes.size(), 700) : bytes.size();
      const int changes = 1 + static_cast<int>(gen() % 8);
      for (int k = 0; k < changes; ++k) {
        const size_t at = gen() % span;
        // Sizes and offsets are where damage hurts: all-ones and zeros as often as noise.
        const uint32_t kind = gen() % 3;
        bytes[at] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : static_cast<uint8_t>(gen());
      }
      const uint64_t start = 3;
      const uint64_t sectors = start + (bytes.size() + 511) / 512 + gen() % 3;
      auto dev = DeviceWith(bytes, start, sectors, static_cast<uint32_t>(round));
      CRawFileInfo file;
      if (!analyser->Match(dev.Bytes().data() + start * 512, &file)) continue;
      file.SetStartPosition(start);
      if (!analyser->FindSize(&file, &dev)) continue;
      ++sized;
      EXPECT_LE(file.GetFileSize(), (sectors - start) * 512) << "round " << round;
    }
    // The damage leaves most files recognisable; a subject never measured tests nothing.
    EXPECT_GT(sized, 0);
  }
}

}  // namespace
