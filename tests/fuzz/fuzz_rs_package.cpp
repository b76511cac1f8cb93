// A recovery-state package unpacked into a home folder of its own: the first input
// byte picks whether the package keeps its stored checksum (odd) or gets the one its
// bytes sum to (even), so that mutations reach past the check; the rest is the package.
// After each unpack the run's folder must hold only the package, unchanged, and the
// home folder; the home folder only its earlier file and, when the unpack succeeded,
// the package's parts with exactly their bytes. A package whose checksum is wrong
// must write nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "fuzz_support.h"
#include "output/rs_package.h"
#include "platform/endian.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

struct Part {
  std::string name;
  uint64_t size, offset;
};

// The checksum the package's bytes give, summed the way the packer sums them: the
// header block with its checksum field zeroed, then every part in pieces. False when
// the header or a part lies outside the package.
bool SumOf(const Bytes& pkg, uint32_t* sum, std::vector<Part>* parts) {
  if (pkg.size() < CRecoveryStatePackage::kHeaderSize) return false;
  const uint64_t count = platform::LoadLE64(pkg.data() + 16);
  if (count > static_cast<uint64_t>(CRecoveryStatePackage::kMaxParts)) return false;
  const uint64_t headerSize = CRecoveryStatePackage::HeaderBlockSize(count);
  if (pkg.size() < headerSize) return false;
  Bytes header(pkg.begin(), pkg.begin() + static_cast<long>(headerSize));
  platform::StoreLE<uint32_t>(header.data() + 4, 0);
  uint32_t s = ComputeRsfChecksum(header.data(), static_cast<unsigned>(header.size()));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = pkg.data() + CRecoveryStatePackage::kHeaderSize + i * RsfPartEntry::kSize;
    const uint64_t size = platform::LoadLE64(e + 264), offset = platform::LoadLE64(e + 272);
    if (offset > pkg.size() || size > pkg.size() - offset) return false;
    for (uint64_t done = 0; done < size; done += CRecoveryStatePackage::kPieceSize)
      s += ComputeRsfChecksum(pkg.data() + offset + done,
                              static_cast<unsigned>(std::min<uint64_t>(CRecoveryStatePackage::kPieceSize, size - done)));
    std::string name(reinterpret_cast<const char*>(e), RsfPartEntry::kNameSize);
    name.resize(name.find('\0') == std::string::npos ? 0 : name.find('\0'));
    parts->push_back({name, size, offset});
  }
  *sum = s;
  return true;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_rs_package: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  Bytes pkg(data + 1, data + size);
  uint32_t sum = 0;
  std::vector<Part> parts;
  const bool summed = SumOf(pkg, &sum, &parts);
  if (summed && data[0] % 2 == 0) platform::StoreLE<uint32_t>(pkg.data() + 4, sum);
  const bool sumRight = summed && platform::LoadLE32(pkg.data() + 4) == sum;

  // A fresh folder per input, removed after it.
  static unsigned runs = 0;
  const fs::path run = fs::path(fuzzsupport::ScratchFolder()) / ("run" + std::to_string(runs++));
  const fs::path home = run / "home";
  const fs::path package = run / "package.rsf";
  fs::create_directories(home);
  fuzzsupport::WriteFile(package.string(), pkg.data(), pkg.size());
  fuzzsupport::WriteFile((home / "earlier.rdf").string(), kEarlier.data(), kEarlier.size());
  ::setenv("VEMORANT_HOME", home.c_str(), 1);

  int notified = 0;
  CRecoveryStatePackage unpacker(FALSE, [&](const char*) { ++notified; });
  const bool ok = unpacker.Unpack(package.c_str()) != FALSE;

  for (const auto& entry : fs::directory_iterator(run))
    if (entry.path() != home && entry.path() != package) Fault("a file was written beside the package");
  if (ReadAll(package) != pkg) Fault("the package was changed");
  if (ok && !sumRight) Fault("a package that its checksum does not cover whole was unpacked");
  if (ok && notified) Fault("a package was unpacked and reported as bad");

  // What the home folder must hold: the earlier file, replaced only by a part of its
  // name, and every part of a package that was unpacked, the last of a name winning.
  std::map<std::string, Bytes> want{{"earlier.rdf", kEarlier}};
  if (ok)
    for (const Part& p : parts)
      want[p.name] = Bytes(pkg.begin() + static_cast<long>(p.offset), pkg.begin() + static_cast<long>(p.offset + p.size));
  std::map<std::string, Bytes> got;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (!entry.is_regular_file()) Fault("the unpack made something other than a file");
    got[entry.path().filename().string()] = ReadAll(entry.path());
  }
  if (got != want) Fault(ok ? "the home folder does not hold the parts" : "a failed unpack changed the home folder");

  ::unsetenv("VEMORANT_HOME");
  fs::remove_all(run);
  fuzzsupport::Keep(static_cast<uint64_t>(ok) + static_cast<uint64_t>(notified));
  return 0;
}
