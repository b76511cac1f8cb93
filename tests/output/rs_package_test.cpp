/*
 * Checks that packing the home folder's .rdf files into one .rsf file and unpacking it gives the
 * same files back, and that a damaged package changes nothing. A CRecoveryStatePackage built with
 * TRUE lists the files at construction and Pack copies them later, so the temporary home folder
 * must be set up and filled before the object is built; unpacking uses one built with FALSE. The
 * tests also edit package fields at fixed byte offsets and recompute the checksum to reach single
 * checks in Unpack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "output/rs_package.h"
#include "platform/endian.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The factor 131 makes the bytes run through all 256 values, and i >> 9 shifts that cycle by one
// every 512 bytes, so swapped or repeated pieces show up in a comparison. With seed 1, byte 0 is 7
// and byte 4096 is 15.
std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return v;
}

std::map<std::string, std::vector<uint8_t>> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = ReadAll(e.path());
  return files;
}

// Puts the right checksum into a package whose bytes a test changed, summing `listed`
// parts (by default the stored count).
void Reseal(std::vector<uint8_t>& pkg, uint64_t listed = UINT64_MAX) {
  // A test that changes the count itself passes `listed`, because the loop below would otherwise
  // run for the stored value and read far past the buffer.
  const uint64_t count = listed != UINT64_MAX ? listed : platform::LoadLE64(pkg.data() + 16);
  const size_t headerSize = CRecoveryStatePackage::HeaderBlockSize(count);
  std::vector<uint8_t> header(pkg.begin(), pkg.begin() + static_cast<long>(headerSize));
  // The checksum field counts as zero while its own header block is summed; only the copy is
  // cleared.
  platform::StoreLE<uint32_t>(header.data() + 4, 0);
  uint32_t sum = ComputeRsfChecksum(header.data(), static_cast<unsigned>(header.size()));
  for (uint64_t i = 0; i < count; ++i) {
    // Entries begin at byte 24 and take 280 bytes each: a 260-byte name, then the size at 264 and
    // the offset at 272. Both are used here unchecked, so a caller must leave them pointing inside
    // the package.
    const uint8_t* e = pkg.data() + 24 + i * 280;
    uint64_t size = platform::LoadLE64(e + 264), off = platform::LoadLE64(e + 272);
    // The package checksum is a plain sum of checksums over pieces of at most 4096 bytes, not one
    // checksum over the whole part. A 5000-byte part adds two terms, for 4096 and 904 bytes, and
    // an empty part adds none.
    for (uint64_t done = 0; done < size; done += 4096)
      sum += ComputeRsfChecksum(pkg.data() + off + done, static_cast<unsigned>(std::min<uint64_t>(4096, size - done)));
  }
  platform::StoreLE<uint32_t>(pkg.data() + 4, sum);
}

TEST(RsfChecksum, KnownValues) {
  EXPECT_EQ(ComputeRsfChecksum("abc", 3), 0x226B8FC0u);
  EXPECT_EQ(ComputeRsfChecksum("", 0), 0u);
}

TEST(RecoveryStatePackage, EmptyFolderGivesBareHeader) {
  testsupport::ScopedHome home;
  testsupport::TempDir out;
  CRecoveryStatePackage pack(TRUE, nullptr);
  ASSERT_TRUE(pack.Pack((out / "empty.rsf").c_str()));
  const auto pkg = ReadAll(out / "empty.rsf");
  // The header block keeps room for one entry even when the count is 0: 24 + 280 = 304.
  ASSERT_EQ(pkg.size(), 304u);
  EXPECT_EQ(std::memcmp(pkg.data(), "CMBK", 4), 0);
  EXPECT_EQ(platform::LoadLE64(pkg.data() + 8), 304u);
  EXPECT_EQ(platform::LoadLE64(pkg.data() + 16), 0u);
  auto header = pkg;
  platform::StoreLE<uint32_t>(header.data() + 4, 0);
  EXPECT_EQ(platform::LoadLE32(pkg.data() + 4), ComputeRsfChecksum(header.data(), 304));
}

TEST(RecoveryStatePackage, RoundTripReplacesStateFiles) {
  testsupport::ScopedHome home;
  testsupport::TempDir out;
  // 8,192 bytes is exactly two pieces; 0 and 1 test the smallest parts.
  const std::map<std::string, std::vector<uint8_t>> parts = {
      {"a.rdf", Pattern(8192, 1)}, {"b.rdf", Pattern(1, 2)}, {"c.rdf", {}}, {"d.rdf", Pattern(70000, 3)}};
  for (const auto& [name, bytes] : parts) WriteAll(home.path() / name, bytes);
  WriteAll(home.path() / "settings.ini", {'x'});  // not a state file: left out

  const std::string rsf = out / "state.rsf";
  CRecoveryStatePackage pack(TRUE, nullptr);
  ASSERT_EQ(pack.Parts().size(), 4u);
  ASSERT_TRUE(pack.Pack(rsf.c_str()));
  EXPECT_EQ(fs::file_size(rsf), pack.TotalSize());

  // Unpacking replaces the changed files and brings back the removed one.
  WriteAll(home.path() / "a.rdf", Pattern(10, 9));
  fs::remove(home.path() / "d.rdf");
  int messages = 0;
  CRecoveryStatePackage unpack(FALSE, [&](const char*) { ++messages; });
  ASSERT_TRUE(unpack.Unpack(rsf.c_str()));
  EXPECT_EQ(messages, 0);
  auto now = FolderFiles(home.path());
  now.erase("settings.ini");
  EXPECT_EQ(now, parts);
}

TEST(RecoveryStatePackage, PackFailsAndLeavesNothingWhenAPartVanishes) {
  testsupport::ScopedHome home;
  testsupport::TempDir out;
  WriteAll(home.path() / "a.rdf", Pattern(5000, 1));
  CRecoveryStatePackage pack(TRUE, nullptr);
  // The constructor already listed 5000 bytes, so Pack meets a file that no longer matches its
  // entry.
  fs::resize_file(home.path() / "a.rdf", 100);  // shorter than listed
  EXPECT_FALSE(pack.Pack((out / "p.rsf").c_str()));
  EXPECT_FALSE(fs::exists(out / "p.rsf"));
}

// Crafted packages are refused before a single file of the home folder is touched.
TEST(RecoveryStatePackage, CraftedPackagesWriteNothing) {
  testsupport::TempDir src;
  std::vector<uint8_t> good;
  {
    testsupport::ScopedHome home;
    WriteAll(home.path() / "one.rdf", Pattern(5000, 4));
    WriteAll(home.path() / "two.rdf", Pattern(300, 5));
    CRecoveryStatePackage pack(TRUE, nullptr);
    ASSERT_TRUE(pack.Pack((src / "good.rsf").c_str()));
    good = ReadAll(src / "good.rsf");
  }
  const size_t entry0 = 24, entry1 = 24 + 280;
  auto setName = [](std::vector<uint8_t>& p, size_t entry, const std::string& name) {
    std::memset(p.data() + entry, 0, 260);
    std::memcpy(p.data() + entry, name.data(), std::min<size_t>(name.size(), 260));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> craft;
    bool message;
  };
  // The name cases and the high-word count reseal, so that the changed field and not the checksum
  // gets them refused. The cases that push an offset or size past the end do not, since Reseal
  // would read outside the buffer. In the wrapping case a 300-byte part at 2^64 - 101 would end at
  // 199 in 64-bit arithmetic, so a check of offset plus size alone would let it pass.
  const std::vector<Case> cases = {
      {"traversing name", [&](auto& p) { setName(p, entry1, "../evil.rdf"); Reseal(p); }, true},
      {"absolute name", [&](auto& p) { setName(p, entry1, "/tmp/evil.rdf"); Reseal(p); }, true},
      {"backslash name", [&](auto& p) { setName(p, entry1, "..\\evil.rdf"); Reseal(p); }, true},
      {"not a state file", [&](auto& p) { setName(p, entry1, "settings.ini"); Reseal(p); }, true},
      {"name without end", [&](auto& p) { std::memset(p.data() + entry1, 'a', 260); Reseal(p); }, true},
      {"offset past the end", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + entry1 + 272, p.size() - 10); }, true},
      {"offset wraps", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + entry1 + 272, ~0ull - 100); }, true},
      {"size past the end", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + entry0 + 264, 1ull << 40); }, true},
      {"offset into the header", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + entry0 + 272, 0); Reseal(p); }, true},
      {"wrong checksum", [&](auto& p) { p.back() ^= 1; }, true},
      {"cut short", [&](auto& p) { p.resize(p.size() - 50); }, true},
      {"count 11", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + 16, 11); }, true},
      {"negative count", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + 16, 0xFFFFFFFFu); }, true},
      {"count in the high word", [&](auto& p) { platform::StoreLE<uint64_t>(p.data() + 16, (1ull << 32) | 2); Reseal(p, 2); }, true},
      {"wrong magic", [&](auto& p) { p[0] = 'X'; }, true},
      {"header cut", [&](auto& p) { p.resize(200); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedHome home;
    // The package also holds a one.rdf, so a write by Unpack, even a partial one, would replace
    // these three bytes and show in the folder comparison.
    WriteAll(home.path() / "one.rdf", {'o', 'l', 'd'});
    auto pkg = good;
    c.craft(pkg);
    WriteAll(src / "bad.rsf", pkg);
    std::vector<std::string> messages;
    CRecoveryStatePackage unpack(FALSE, [&](const char* t) { messages.emplace_back(t); });
    EXPECT_FALSE(unpack.Unpack((src / "bad.rsf").c_str()));
    EXPECT_EQ(FolderFiles(home.path()), (std::map<std::string, std::vector<uint8_t>>{{"one.rdf", {'o', 'l', 'd'}}}));
    EXPECT_FALSE(fs::exists(home.path().parent_path() / "evil.rdf"));
    if (c.message)
      EXPECT_EQ(messages, std::vector<std::string>{"CRC check failed,invalid rsf file!"});
    else
      EXPECT_TRUE(messages.empty());
  }
  CRecoveryStatePackage missing(FALSE, nullptr);
  EXPECT_FALSE(missing.Unpack((src / "none.rsf").c_str()));
}

}  // namespace
