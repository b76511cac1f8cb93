// FAT images made by the real tools at test time: mkfs.fat for the volume, mtools to
// add, delete and label files without mounting anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/endian.h"
#include "support/temp_dir.h"

namespace fattest {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command with the settings that make mkfs.fat byte-identical between runs and
// keep mtools from refusing unusual geometries; true when it exits with 0.
inline bool Run(const std::string& command, std::string* output = nullptr) {
  ::setenv("SOURCE_DATE_EPOCH", "1600000000", 1);
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string full = command + (output ? "" : " >/dev/null") + " 2>/dev/null";
  if (!output) return std::system(full.c_str()) == 0;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return false;
  char buf[4096];
  size_t n;
  output->clear();
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  return ::pclose(pipe) == 0;
}

class FatImage {
 public:
  // mkfs.fat -F bits on a new image of `kib` KiB, with any further mkfs arguments.
  bool Make(int bits, unsigned kib, const std::string& extra = "") {
    return Run("mkfs.fat --invariant -F " + std::to_string(bits) + " " + extra + " -C " + Quote(path_) + " " +
               std::to_string(kib));
  }
  // mformat's own layout of the floppy of `kib` KiB (160 to 2880) on a new image.
  bool Mformat(unsigned kib) {
    const std::string size = std::to_string(kib);
    return Run("truncate -s " + size + "K " + Quote(path_) + " && mformat -i " + Quote(path_) + " -f " + size + " ::");
  }
  // Writes `size` bytes of a recognisable pattern as the file at `dosPath` ("::/a.bin").
  bool AddFile(const std::string& dosPath, size_t size) {
    std::string host = dir_ / "host.bin";
    {
      std::ofstream out(host, std::ios::binary | std::ios::trunc);
      for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + size) & 0xFF));
    }
    return Run("mcopy -i " + Quote(path_) + " " + Quote(host) + " " + Quote(dosPath));
  }
  bool MakeDir(const std::string& dosPath) { return Run("mmd -i " + Quote(path_) + " " + Quote(dosPath)); }
  bool Delete(const std::string& dosPath) { return Run("mdel -i " + Quote(path_) + " " + Quote(dosPath)); }
  bool DeleteTree(const std::string& dosPath) { return Run("mdeltree -i " + Quote(path_) + " " + Quote(dosPath)); }
  bool Label(const std::string& label) { return Run("mlabel -i " + Quote(path_) + " ::" + Quote(label)); }

  // FAT32 keeps a hint where the next free cluster is; forgetting it (hand-editing the
  // information sector) makes mtools fill holes from the start, as FAT12/16 do.
  bool ForgetFreeClusterHint() {
    std::FILE* f = std::fopen(path_.c_str(), "r+b");
    if (!f) return false;
    const unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bool ok = std::fseek(f, 512 + 0x1EC, SEEK_SET) == 0 && std::fwrite(unknown, 1, 4, f) == 4;
    return std::fclose(f) == 0 && ok;
  }

  // The clusters mtools reports for a file, as inclusive ranges in chain order.
  std::vector<std::pair<uint32_t, uint32_t>> Clusters(const std::string& dosPath) {
    std::string out;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (!Run("mshowfat -i " + Quote(path_) + " " + Quote(dosPath), &out)) return ranges;
    std::istringstream in(out.substr(out.find('<') == std::string::npos ? out.size() : out.find('<')));
    char open, dash, close;
    uint32_t a, b;
    while (in >> open >> a) {
      if (in.peek() == '-') {
        in >> dash >> b >> close;
      } else {
        b = a;
        in >> close;
      }
      ranges.emplace_back(a, b);
    }
    return ranges;
  }

  std::vector<uint8_t> Bytes() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  const std::string& path() const { return path_; }

 private:
  testsupport::TempDir dir_;
  std::string path_ = dir_ / "fat.img";
};

// Writes `value` as the entry of `cluster` in FAT copy `copy` (0 the first) of a FAT12,
// FAT16 or FAT32 `image`: damage patched into a tool-made volume.
inline void SetEntry(std::vector<uint8_t>& image, int bits, size_t copy, uint32_t cluster, uint32_t value) {
  const size_t fatStart = size_t{platform::LoadLE16(&image[0x0E])} * 512;
  const size_t fatBytes = (bits == 32 ? platform::LoadLE32(&image[0x24]) : platform::LoadLE16(&image[0x16])) * size_t{512};
  uint8_t* table = &image[fatStart + copy * fatBytes];
  if (bits == 12) {
    uint8_t* at = table + size_t{cluster} * 3 / 2;
    uint16_t word = platform::LoadLE16(at);
    word = (cluster & 1) ? static_cast<uint16_t>((word & 0x000F) | ((value & 0xFFF) << 4))
                         : static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF));
    platform::StoreLE<uint16_t>(at, word);
  } else if (bits == 16) {
    platform::StoreLE<uint16_t>(table + size_t{cluster} * 2, static_cast<uint16_t>(value));
  } else {
    platform::StoreLE<uint32_t>(table + size_t{cluster} * 4, value);
  }
}

// The same in every FAT copy, as damage that no copy escapes.
inline void SetEntryInEveryCopy(std::vector<uint8_t>& image, int bits, uint32_t cluster, uint32_t value) {
  for (size_t copy = 0; copy < image[0x10]; ++copy) SetEntry(image, bits, copy, cluster, value);
}

}  // namespace fattest
