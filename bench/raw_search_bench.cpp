// The signature scan alone, with every built-in type enabled, over a 1 GiB image of real
// samples among random data, against a plain sequential read of the same image in the
// same run. The image is made once in the temporary folder (VEMORANT_BENCH_RAW_IMAGE
// names another one); the samples come from VEMORANT_TEST_DATA or tests/data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "filetree/advance_settings.h"
#include "filetree/search_controller.h"
#include "platform/raw_file.h"
#include "raw/raw_file_info.h"
#include "raw/raw_search_controller.h"

namespace {

// 1,024 blocks of 1 MiB. ImagePath also recognises a finished image by this size, so after a
// change here the next run writes the image anew.
constexpr uint64_t kImageBytes = uint64_t{1} << 30;

// The order matters, because ImagePath picks each block's sample by index. A file that cannot be
// opened leaves an empty entry, and its blocks then stay purely random.
std::vector<std::vector<char>> Samples() {
  const char* dir = std::getenv("VEMORANT_TEST_DATA");
  const std::filesystem::path base = std::filesystem::path(dir ? dir : "tests/data") / "raw";
  std::vector<std::vector<char>> out;
  for (const char* name : {"jpg_jfif_baseline.jpg", "zip_plain.zip", "png_plasma.png", "gif_plain.gif",
                           "pdf_page.pdf", "ole_fruit.xls", "mp3_id3v2.mp3", "bmp_info40.bmp", "tif_strips_le.tif",
                           "riff_tone.wav", "rtf_letter.rtf", "tar_ustar.tar"}) {
    std::ifstream in(base / name, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

const std::string& ImagePath() {
  static const std::string path = [] {
    if (const char* p = std::getenv("VEMORANT_BENCH_RAW_IMAGE")) return std::string(p);
    const std::string p = (std::filesystem::temp_directory_path() / "vemorant-bench-raw-1g.img").string();
    std::error_code ec;
    // With the error code a missing file throws nothing but gives a size that differs, and so gets
    // made. Only the size is compared: to use changed samples, delete the old image first.
    if (std::filesystem::file_size(p, ec) == kImageBytes) return p;
    // Blocks of 1 MiB: random bytes with one sample at a sector boundary in each.
    const auto samples = Samples();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // The fixed seed repeats the same filling and sample positions on every run, so timings of a
    // rebuilt image can be compared.
    std::mt19937_64 gen(42);
    std::vector<uint64_t> block((1 << 20) / 8);
    for (uint64_t i = 0; i < kImageBytes >> 20; ++i) {
      for (auto& w : block) w = gen();
      const auto& s = samples[i % samples.size()];
      char* bytes = reinterpret_cast<char*>(block.data());
      // The start is one of sectors 0 to 1023, the first half of the block's 2,048. From the last
      // of them, byte 523,776, there are 524,800 bytes left, which is the longest a sample may be.
      std::copy(s.begin(), s.end(), bytes + (gen() % 1024) * 512);
      out.write(bytes, static_cast<std::streamsize>(block.size() * 8));
    }
    return p;
  }();
  return path;
}

void BM_PlainSequentialRead(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  std::vector<uint8_t> buf(1000 * kSectorSize);
  const uint64_t total = device.GetSectorCount();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint64_t s = 0; s < total; s += 1000) {
      // The last chunk is shorter: 2,097,152 sectors of 512 bytes leave 152 after 2,097 full
      // chunks.
      const uint64_t n = std::min<uint64_t>(1000, total - s);
      device.ReadSectors(buf.data(), s, n);
      for (uint64_t i = 0; i < n; ++i) sum += buf[i * kSectorSize];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total * kSectorSize));
}

void BM_RawSearchAllTypes(benchmark::State& state) {
  CImageFileDevice device(ImagePath().c_str());
  const uint64_t total = device.GetSectorCount();
  auto& ids = GetAdvanceSettings()->vecRawTypeIds;
  // The reference changes the settings themselves, not a copy. Emptying the list first keeps each
  // id in it once, however often this function runs.
  ids.clear();
  for (int id = 1; id <= 68; ++id) ids.push_back(id);
  uint64_t found = 0;
  for (auto _ : state) {
    // Declared before the controller, so it outlives the sink pointer handed over below. A new
    // list in each pass makes the count that of one pass, not a running total.
    CRawFileInfoList files;
    CRAWSearchController c;
    c.SetResultSink(&files);
    c.SetDevice(&device);
    c.SetSectorsPerRead(1000);
    c.BeginSearch();
    CSearchStatistics stats;
    for (uint64_t s = 0; s < total; s += 1000) c.AnalyzeSectors(s, std::min<uint64_t>(1000, total - s), &stats);
    c.EndSearch();
    found = files.GetCount();
  }
  state.counters["files"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total * kSectorSize));
}

}  // namespace

BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RawSearchAllTypes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
