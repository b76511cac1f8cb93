// Imaging throughput and compression ratio at each level, beside gzip of the same bytes.
//
// The source is a raw image of mixed real data: the files under /usr (programs,
// libraries, text, pictures) back to back, with a stretch of zeros as an unused disk
// area has, 1 GiB in all (VEMORANT_BENCH_IMAGE_MB sets another size). Every benchmark
// runs once over the whole source; "ratio" is stored bytes / source bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/image_file_device.h"
#include "output/image_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

uint64_t SourceBytes() {
  const char* mb = std::getenv("VEMORANT_BENCH_IMAGE_MB");
  uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 1024;
  return (n ? n : 1) << 20;
}

struct Source {
  testsupport::TempDir dir;
  std::string path;
  uint64_t bytes = 0;
};

// Made once for the whole run.
Source& MixedSource() {
  static std::unique_ptr<Source> source = [] {
    auto s = std::make_unique<Source>();
    s->path = s->dir / "source.img";
    const uint64_t want = SourceBytes();
    std::ofstream out(s->path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    uint64_t written = 0;
    bool zeros = false;
    auto put = [&](const char* p, uint64_t n) {
      n = std::min(n, want - written);
      out.write(p, static_cast<std::streamsize>(n));
      written += n;
    };
    while (written < want) {
      for (const char* root : {"/usr/lib", "/usr/share", "/usr/bin", "/usr/include"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && written < want; it.increment(ec)) {
          if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
          std::ifstream in(it->path(), std::ios::binary);
          while (in && written < want) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            put(buf.data(), static_cast<uint64_t>(in.gcount()));
          }
          if (!zeros && written >= want / 2) {
            // An eighth of the disk never written.
            std::vector<char> z(want / 8);
            put(z.data(), z.size());
            zeros = true;
          }
        }
        if (written >= want) break;
      }
    }
    out.close();
    s->bytes = written;
    return s;
  }();
  return *source;
}

uint64_t FolderBytes(const fs::path& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void BM_Imaging(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  Source& src = MixedSource();
  double ratio = 0;
  for (auto _ : state) {
    testsupport::TempDir out;
    std::string dest = out / "bench.kdi";
    CImageFileDevice device(src.path.c_str());
    CCompressController writer;
    writer.SetSource(&device, "bench", 0, device.GetSectorCount(), 255);
    writer.SetCompression(kind, level, 0x400000);
    writer.SetDestination(dest.c_str(), static_cast<int>(dest.size()));
    if (!writer.Run(nullptr)) state.SkipWithError("imaging failed");
    ratio = static_cast<double>(FolderBytes(out.path())) / static_cast<double>(src.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.bytes));
  state.counters["ratio"] = ratio;
}

void BM_Gzip(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  Source& src = MixedSource();
  double ratio = 0;
  for (auto _ : state) {
    testsupport::TempDir out;
    std::string gz = out / "bench.gz";
    std::string cmd = "gzip -c -" + std::to_string(level) + " < '" + src.path + "' > '" + gz + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gzip failed");
    ratio = static_cast<double>(fs::file_size(gz)) / static_cast<double>(src.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.bytes));
  state.counters["ratio"] = ratio;
}

// kind 0 stores; kind 2 is zlib at 1, 5, 9 and the codec's default (-1).
BENCHMARK(BM_Imaging)
    ->ArgNames({"kind", "level"})
    ->Args({0, -1})
    ->Args({2, 1})
    ->Args({2, 5})
    ->Args({2, 9})
    ->Args({2, -1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Gzip)->ArgName("level")->Arg(1)->Arg(6)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
