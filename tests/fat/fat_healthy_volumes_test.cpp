// Healthy FAT volumes stay quiet: volumes made by mkfs.fat and mtools, of every width and
// of several cluster sizes, as made, as a stick pulled out without unmounting leaves them
// (entry 1's flag bits cleared) and with the removable-media byte 0xF0, are built by the
// quick build and by the full scan's build and recovered whole. Every live file must come
// back at its own path with its own bytes, unlisted, and nothing may be counted lost. Volumes
// as the tools make them with the options users meet (one FAT copy, small root folders,
// mformat's floppies) are built as made.
//
// The volumes are sparse files made once per process; the variants patch the tables'
// first sectors through the device, never the file. One process per width (CMakeLists.txt).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devices/image_file_device.h"
#include "fat/fat_dbr.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "fat_sweep_volume.h"
#include "filetree/file_node.h"
#include "filetree/property_rows.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fatsweep::Build;
using fatsweep::Built;
using fatsweep::BuildSuffix;
using fatsweep::Distinct;

// ---------------------------------------------------------------------------------------
// The volumes.

enum class Tool { kMkfs, kMformat };

struct Spec {
  const char* name;
  int bits;
  unsigned kib;
  const char* mkfs;  // further mkfs.fat arguments; empty for its defaults
  Tool tool = Tool::kMkfs;  // mformat: its own floppy layout of `kib` KiB
  // Names beginning with the code page's character 0xE5, which entries store as 0x05.
  bool e5Names = false;
  // Also dirty, with the media byte 0xF0, cut short and with the reads counted.
  bool variants = true;
};

// FAT12 from the floppy to the largest mkfs.fat makes (its FAT has 128 sectors), with the
// 16 MiB volume of mkfs.fat's defaults (a FAT of 16 sectors) between; FAT16 and FAT32 with
// clusters of 512 bytes to 8 KiB.
const Spec kSpecs[] = {
    {"Fat12_Floppy", 12, 1440, ""},
    {"Fat12_16MiB", 12, 16384, ""},
    {"Fat12_Largest", 12, 131072, ""},
    {"Fat16_512", 16, 16384, "-s 1"},
    {"Fat16_2K", 16, 65536, "-s 4"},
    {"Fat16_8K", 16, 262144, "-s 16"},
    {"Fat32_512", 32, 40960, "-s 1"},
    {"Fat32_2K", 32, 143360, "-s 4"},
    {"Fat32_4K", 32, 286720, "-s 8"},
    // As the tools make them with the options users meet: one FAT copy, small root folders,
    // every floppy format of mformat, and names with a leading 0xE5.
    {"Fat16_OneFAT", 16, 16384, "-s 1 -f 1", Tool::kMkfs, false, false},
    {"Fat32_OneFAT", 32, 40960, "-s 1 -f 1", Tool::kMkfs, false, false},
    {"Fat12_Root16", 12, 1440, "-r 16", Tool::kMkfs, false, false},
    {"Fat12_Root112", 12, 1440, "-r 112", Tool::kMkfs, false, false},
    {"Fat16_Root64", 16, 16384, "-s 1 -r 64", Tool::kMkfs, false, false},
    {"Fat12_Mformat160", 12, 160, "", Tool::kMformat, false, false},
    {"Fat12_Mformat180", 12, 180, "", Tool::kMformat, false, false},
    {"Fat12_Mformat320", 12, 320, "", Tool::kMformat, false, false},
    {"Fat12_Mformat360", 12, 360, "", Tool::kMformat, false, false},
    {"Fat12_Mformat720", 12, 720, "", Tool::kMformat, false, false},
    {"Fat12_Mformat1440", 12, 1440, "", Tool::kMformat, false, false},
    {"Fat12_Mformat2880", 12, 2880, "", Tool::kMformat, false, false},
    {"Fat12_E5Names", 12, 1440, "", Tool::kMkfs, true, false},
    {"Fat16_E5Names", 16, 16384, "-s 1", Tool::kMkfs, true, false},
    {"Fat32_E5Names", 32, 40960, "-s 1", Tool::kMkfs, true, false},
};

// The specs of the variants, the counted reads and the cut images.
std::vector<size_t> SpecsWithVariants() {
  std::vector<size_t> out;
  for (size_t s = 0; s < std::size(kSpecs); ++s)
    if (kSpecs[s].variants) out.push_back(s);
  return out;
}

enum class Variant { kAsMade, kDirty, kMediaF0 };

struct Case {
  size_t spec;
  Variant variant;
  Build build;
};

std::string CaseName(const Case& c) {
  std::string name = kSpecs[c.spec].name;
  name += c.variant == Variant::kAsMade ? "_AsMade" : c.variant == Variant::kDirty ? "_Dirty" : "_MediaF0";
  return name + BuildSuffix(c.build);
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (size_t s = 0; s < std::size(kSpecs); ++s)
    for (Variant v : {Variant::kAsMade, Variant::kDirty, Variant::kMediaF0})
      // FAT12 keeps no flags in entry 1.
      if (!(kSpecs[s].bits == 12 && v == Variant::kDirty) && (v == Variant::kAsMade || kSpecs[s].variants))
        for (Build b : {Build::kQuick, Build::kFull}) cases.push_back({s, v, b});
  return cases;
}

struct Volume {
  fattest::FatImage image;
  fattest::Layout layout;
  std::vector<damagesweep::Original> originals;
  std::string error;
  // Deleted files whose space nothing took: each must come back.
  std::vector<std::string> deletedToFind;
};

// U+03C3, what byte 0xE5 of a short name reads as in code page 437.
constexpr const char* kSigma = "\xCF\x83";

class VolumeMaker {
 public:
  explicit VolumeMaker(const Spec& spec) : spec_(spec), v_(std::make_unique<Volume>()) {}

  std::unique_ptr<Volume> Make() {
    if (spec_.tool == Tool::kMformat) {
      if (!Ok(v_->image.Mformat(spec_.kib), "mformat")) return std::move(v_);
    } else if (!Ok(v_->image.Make(spec_.bits, spec_.kib, spec_.mkfs), "mkfs.fat")) {
      return std::move(v_);
    }
    Bytes boot(512);
    {
      std::ifstream in(v_->image.path(), std::ios::binary);
      in.read(reinterpret_cast<char*>(boot.data()), 512);
    }
    v_->layout = fattest::LayoutOf(boot);
    if (!Ok(v_->layout.type == (spec_.bits == 12 ? 0 : spec_.bits == 16 ? 1 : 2), "the width asked for"))
      return std::move(v_);
    const size_t cluster = size_t{v_->layout.spc} * 512;
    const size_t perCluster = cluster / 32;  // folder entries

    Write("::/", {{"EMPTY1.TXT", 0}, {"EMPTY2.TXT", 0}, {"SMALL.BIN", 100}, {"ONE.BIN", cluster},
                  {"THREE.BIN", 3 * cluster}, {"ODD.BIN", 2 * cluster + 17}});
    // Holes that FRAG.BIN fills in pieces.
    Write("::/", {{"H1.BIN", cluster}, {"K1.BIN", cluster}, {"H2.BIN", 2 * cluster}, {"K2.BIN", 100}}, false);
    Unwrite({"H1.BIN", "H2.BIN"});
    Write("::/", {{"FRAG.BIN", 4 * cluster + 5}});
    // Folders whose last cluster is full to its last entry: one of one cluster, one of two
    // with a folder in it.
    Dir("::/FULL1");
    Write("::/FULL1", {{"IN1.BIN", 2 * cluster}});
    Fill("::/FULL1", perCluster - 2 - 1);
    Dir("::/FULL2");
    Dir("::/FULL2/SUB");
    Write("::/FULL2/SUB", {{"DEEP.BIN", cluster + 1}, {"EMPTY.TXT", 0}});
    Write("::/FULL2", {{"IN2.BIN", 3 * cluster}});
    Fill("::/FULL2", 2 * perCluster - 2 - 2);
    if (!v_->error.empty()) return std::move(v_);
    ExpectFull("::/FULL1", 1);
    ExpectFull("::/FULL2", 2);
    if (spec_.e5Names) WriteE5Names();
    return std::move(v_);
  }

 private:
  bool Ok(bool done, const std::string& what) {
    if (!done && v_->error.empty()) v_->error = what;
    return done;
  }

  // Names beginning with the character 0xE5, stored as 0x05: one that mtools writes in code
  // page 850 (where 0xE5 is "Õ"; the file gets a long name), and a folder and a file whose
  // names are short names only, their first byte set to 0x05 by hand, with a deleted file
  // in the folder. Those read in the code page this program reads short names in.
  void WriteE5Names() {
    Write("::/", {{"\xC3\x95" "abc.txt", 1500}}, true, "LC_ALL=C.UTF-8 DEFAULT_CODEPAGE=850 ");
    Dir("::/EDIR");
    Write("::/EDIR", {{"INSIDE.BIN", 700}, {"GONE.BIN", 900}});
    Write("::/", {{"EFILE.BIN", 300}});
    if (v_->error.empty()) Ok(v_->image.Delete("::/EDIR/GONE.BIN"), "mdel GONE.BIN");
    if (!v_->error.empty()) return;
    Bytes bytes = v_->image.Bytes();
    for (const char* name11 : {"EDIR       ", "EFILE   BIN"}) {
      size_t found = 0;
      for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
        if (std::memcmp(&bytes[at], name11, 11) == 0 && bytes[at + 0x0B] != 0x0F) {
          bytes[at] = 0x05;
          ++found;
        }
      if (!Ok(found == 1, std::string("one entry ") + name11)) return;
    }
    std::fstream out(v_->image.path(), std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!Ok(static_cast<bool>(out), "the names set to 0x05")) return;
    const std::string sigma = kSigma;
    for (damagesweep::Original& o : v_->originals) {
      if (o.path == "EDIR/GONE.BIN") {
        o.path = sigma + "DIR/#ONE.BIN";  // a deleted entry's first byte shows as '#'
        o.deleted = true;
        v_->deletedToFind.push_back(o.path);
      } else if (o.path.rfind("EDIR/", 0) == 0) {
        o.path = sigma + o.path.substr(1);
      } else if (o.path == "EFILE.BIN") {
        o.path = sigma + "FILE.BIN";
      }
    }
  }

  // Writes the files with one mcopy; `original` false for files only there to be deleted;
  // `env` settings for mcopy.
  void Write(const std::string& dos, const std::vector<std::pair<std::string, size_t>>& files, bool original = true,
             const std::string& env = "") {
    if (!v_->error.empty()) return;
    testsupport::TempDir host;
    std::string command = env + "mcopy -i " + fattest::Quote(v_->image.path());
    const std::string folder = dos == "::/" ? "" : dos.substr(3) + "/";
    for (const auto& [name, size] : files) {
      damagesweep::Original o;
      o.path = folder + name;
      o.bytes = Distinct(written_++ * 131 + static_cast<uint32_t>(spec_.bits), size);
      const std::string path = host / name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(o.bytes.data()), static_cast<std::streamsize>(size));
      out.close();
      command += " " + fattest::Quote(path);
      if (original) v_->originals.push_back(std::move(o));
    }
    Ok(fattest::Run(command + " " + fattest::Quote(dos)), command);
  }

  // Empty files whose entries take `entries` folder entries together: long names of 15
  // long-name entries and a short one each (195 characters, short enough for the writer
  // to keep), the rest in one name of its own length.
  void Fill(const std::string& dos, size_t entries) {
    std::vector<std::pair<std::string, size_t>> files;
    while (entries > 0) {
      const size_t take = std::min<size_t>(entries, 16);
      char tag[16];
      std::snprintf(tag, sizeof tag, "%c%05u", take == 1 ? 'S' : 'l', filled_++);
      if (take == 1) {
        files.emplace_back(std::string(tag) + ".TXT", 0);  // a short name: one entry
      } else {
        const size_t length = (take - 1) * 13;  // (take - 1) long-name entries
        files.emplace_back(tag + std::string(length - std::strlen(tag) - 4, 'x') + ".txt", 0);
      }
      entries -= take;
    }
    Write(dos, files);
  }

  void Dir(const std::string& dos) {
    if (v_->error.empty()) Ok(v_->image.MakeDir(dos), "mmd " + dos);
  }

  void Unwrite(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      if (v_->error.empty()) Ok(v_->image.Delete("::/" + name), "mdel " + name);
    if (v_->error.empty() && spec_.bits == 32) Ok(v_->image.ForgetFreeClusterHint(), "forget the hint");
  }

  // The folder has `clusters` clusters and its last entry slot is used.
  void ExpectFull(const std::string& dos, size_t clusters) {
    std::vector<uint32_t> chain;
    for (auto [a, b] : v_->image.Clusters(dos))
      for (uint32_t c = a; c <= b; ++c) chain.push_back(c);
    if (!Ok(chain.size() == clusters, dos + " has " + std::to_string(chain.size()) + " clusters")) return;
    const size_t cluster = size_t{v_->layout.spc} * 512;
    const uint64_t lastSlot = (v_->layout.dataStart + uint64_t{chain.back() - 2} * v_->layout.spc) * 512 + cluster - 32;
    std::ifstream in(v_->image.path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lastSlot));
    char first = 0;
    in.read(&first, 1);
    Ok(first != 0, dos + " ends on a full cluster");
  }

  const Spec& spec_;
  std::unique_ptr<Volume> v_;
  uint32_t written_ = 0;
  unsigned filled_ = 0;
};

const Volume& BaseVolume(size_t spec) {
  static std::map<size_t, std::unique_ptr<Volume>> made;
  auto& v = made[spec];
  if (!v) v = VolumeMaker(kSpecs[spec]).Make();
  return *v;
}

// The volume's image file with some sectors replaced (the variants' tables), or cut short.
class PatchedDevice : public IStorageDevice {
 public:
  explicit PatchedDevice(const std::string& path, uint64_t cut = UINT64_MAX) : file_(path.c_str()), cut_(cut) {}
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    reads_.emplace_back(first, count);
    // Past the cut, as past the end of an image: zeros, and the read fails.
    BOOL ok = TRUE;
    if (first >= GetSectorCount()) {
      std::memset(buffer, 0, count * kSectorSize);
      return FALSE;
    }
    if (count > GetSectorCount() - first) {
      const uint64_t held = GetSectorCount() - first;
      std::memset(static_cast<uint8_t*>(buffer) + held * kSectorSize, 0, (count - held) * kSectorSize);
      count = held;
      ok = FALSE;
    }
    ok = file_.ReadSectors(buffer, first, count) && ok;
    for (const auto& [sector, bytes] : patches_)
      if (sector >= first && sector - first < count)
        std::memcpy(static_cast<uint8_t*>(buffer) + (sector - first) * kSectorSize, bytes.data(), kSectorSize);
    return ok;
  }
  BOOL IsKnownUnreadable(uint64_t first, uint64_t count) override { return file_.IsKnownUnreadable(first, count); }
  uint64_t GetSectorCount() override { return std::min(file_.GetSectorCount(), cut_); }
  bool IsImageFile() override { return true; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  // How many sectors of [first, first + count) were read, counted once per read.
  uint64_t SectorsRead(uint64_t first, uint64_t count) const {
    uint64_t n = 0;
    for (auto [a, c] : reads_) {
      const uint64_t from = std::max(a, first), to = std::min(a + c, first + count);
      if (to > from) n += to - from;
    }
    return n;
  }

  // Changes the sector's bytes as `edit` does.
  template <class Edit>
  void Patch(uint64_t sector, Edit edit) {
    auto it = patches_.find(sector);
    if (it == patches_.end()) {
      Bytes bytes(kSectorSize);
      file_.ReadSectors(bytes.data(), sector, 1);
      it = patches_.emplace(sector, std::move(bytes)).first;
    }
    edit(it->second.data());
  }

 private:
  CImageFileDevice file_;
  uint64_t cut_;
  std::map<uint64_t, Bytes> patches_;
  std::vector<std::pair<uint64_t, uint64_t>> reads_;
};

// Writes the variant into both tables (and, for the media byte, the boot sectors).
void Apply(Variant variant, const Volume& v, PatchedDevice& device) {
  const int bits = v.layout.type == 0 ? 12 : v.layout.type == 1 ? 16 : 32;
  for (uint64_t copy = 0; copy < 2; ++copy) {
    const uint64_t first = v.layout.reserved + copy * v.layout.sectorsPerFAT;
    if (variant == Variant::kDirty) {
      // Clean shutdown and no hard error: the top two bits of entry 1, cleared.
      device.Patch(first, [bits](uint8_t* s) {
        if (bits == 16)
          platform::StoreLE<uint16_t>(s + 2, platform::LoadLE16(s + 2) & 0x3FFF);
        else
          platform::StoreLE<uint32_t>(s + 4, platform::LoadLE32(s + 4) & 0xF3FFFFFF);
      });
    } else if (variant == Variant::kMediaF0) {
      device.Patch(first, [](uint8_t* s) { s[0] = 0xF0; });
    }
  }
  if (variant == Variant::kMediaF0) {
    device.Patch(0, [](uint8_t* s) { s[0x15] = 0xF0; });
    if (bits == 32) device.Patch(6, [](uint8_t* s) { s[0x15] = 0xF0; });
  }
}

uint32_t BootFlag(int type) {
  return type == 0 ? kFATFlagBootFAT12 : type == 1 ? kFATFlagBootFAT16 : kFATFlagBootFAT32;
}

Built RunBuild(Build build, const Volume& v, IStorageDevice& device) {
  return fatsweep::RunBuild(build, BootFlag(v.layout.type), v.layout, device);
}

class FatHealthyVolume : public ::testing::TestWithParam<Case> {};

TEST_P(FatHealthyVolume, EveryLiveFileComesBackWholeAndNothingIsSaid) {
  const Case& c = GetParam();
  const Volume& v = BaseVolume(c.spec);
  ASSERT_TRUE(v.error.empty()) << kSpecs[c.spec].name << " could not be made: " << v.error;
  PatchedDevice device(v.image.path());
  Apply(c.variant, v, device);
  const Built built = RunBuild(c.build, v, device);
  const std::string label = CaseName(c);
  ASSERT_TRUE(built.volumeFound) << label << ": the scan found no volume of the layout it was made with";
  ASSERT_NE(built.root, nullptr) << label << ": no tree";
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectQuiet(v.originals, outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
  for (const std::string& path : v.deletedToFind)
    EXPECT_EQ(outcome.files.count(path), 1u) << label << ": deleted " << path << " is not offered";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatHealthyVolume, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// A volume whose chains are all sound costs the copy in use and no more: of the other copy,
// only the sectors that hold the entries of the folders ending on a full cluster are read
// (and its first, for its start), never the whole of it.
class FatHealthyVolumeReads : public ::testing::TestWithParam<size_t> {};

TEST_P(FatHealthyVolumeReads, TheOtherCopyIsReadOnlyWhereAFolderAsks) {
  const size_t spec = GetParam();
  const Volume& v = BaseVolume(spec);
  ASSERT_TRUE(v.error.empty()) << kSpecs[spec].name << " could not be made: " << v.error;
  PatchedDevice device(v.image.path());
  const Built built = RunBuild(Build::kQuick, v, device);
  ASSERT_NE(built.root, nullptr);
  DeleteFileTree(built.root);
  const uint64_t second = v.layout.reserved + v.layout.sectorsPerFAT;
  EXPECT_LE(device.SectorsRead(second, v.layout.sectorsPerFAT), 16u);
  // The boot check reads the copy's first sector once more.
  EXPECT_LE(device.SectorsRead(v.layout.reserved, v.layout.sectorsPerFAT), v.layout.sectorsPerFAT + 1)
      << "the copy in use is read once";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatHealthyVolumeReads, ::testing::ValuesIn(SpecsWithVariants()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(kSpecs[info.param].name); });

// The FAT32 volumes as an image cut short inside their tables, one sector in (the chains'
// entries lie past the cut) or half way: the sectors of a table past the cut count as
// unreadable ones, on both roads. Nothing may come back with other bytes unlisted, nor
// vanish unsaid. (A FAT12 or FAT16 volume cut there loses its fixed root folder too, whose
// sectors are judged with the folders'.)
enum class Cut { kFirstTableStart, kFirstTable, kSecondTable };

struct CutCase {
  size_t spec;
  Cut cut;
  Build build;
};

std::string CutName(const CutCase& c) {
  static const char* const kCuts[] = {"_AfterFirstTableSector", "_InFirstTable", "_InSecondTable"};
  return std::string(kSpecs[c.spec].name) + kCuts[static_cast<int>(c.cut)] +
         BuildSuffix(c.build);
}

void PrintTo(const CutCase& c, std::ostream* os) { *os << CutName(c); }

std::vector<CutCase> CutCases() {
  std::vector<CutCase> cases;
  for (size_t s = 0; s < std::size(kSpecs); ++s)
    for (Cut cut : {Cut::kFirstTableStart, Cut::kFirstTable, Cut::kSecondTable})
      for (Build b : {Build::kQuick, Build::kFull})
        if (kSpecs[s].bits == 32 && kSpecs[s].variants) cases.push_back({s, cut, b});
  return cases;
}

class FatCutVolume : public ::testing::TestWithParam<CutCase> {};

TEST_P(FatCutVolume, TableSectorsPastTheEndAreLostNotTrusted) {
  const CutCase& c = GetParam();
  const Volume& v = BaseVolume(c.spec);
  ASSERT_TRUE(v.error.empty()) << kSpecs[c.spec].name << " could not be made: " << v.error;
  // Half way into the copy, at least one sector in.
  const uint64_t into = c.cut == Cut::kFirstTableStart ? 1 : std::max<uint64_t>(1, v.layout.sectorsPerFAT / 2);
  const uint64_t cut = v.layout.reserved + (c.cut == Cut::kSecondTable ? v.layout.sectorsPerFAT : 0) + into;
  PatchedDevice device(v.image.path(), cut);
  const std::string label = CutName(c);
  const Built built = RunBuild(c.build, v, device);
  if (built.root == nullptr || !built.volumeFound) {
    // No volume, or no tree, is a refusal the user sees: nothing is counted whole.
    return;
  }
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectRuleHolds(v.originals, outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatCutVolume, ::testing::ValuesIn(CutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return CutName(info.param); });

// Volumes of sectors larger than 512 bytes (mkfs.fat -S): the quick build takes the boot
// sector's fields turned into 512-byte sectors, and the full scan offers the volume once so
// turned; each reads it whole and quiet: its live files and a deleted one byte for byte.
struct SectorSizeCase {
  const char* name;
  int bits;
  unsigned kib;
  unsigned bytesPerSector;
};

const SectorSizeCase kSectorSizes[] = {
    {"Fat12_Sectors1024", 12, 4096, 1024},
    {"Fat12_Sectors2048", 12, 4096, 2048},
    {"Fat12_Sectors4096", 12, 4096, 4096},
    {"Fat16_Sectors4096", 16, 20480, 4096},
    // Its backup boot sector lies six of its sectors in, 48 of ours.
    {"Fat32_Sectors4096", 32, 266240, 4096},
};

class FatLargeSectorVolume : public ::testing::TestWithParam<size_t> {};

TEST_P(FatLargeSectorVolume, IsReadWholeByTheQuickBuildAndTheFullScan) {
  const SectorSizeCase& c = kSectorSizes[GetParam()];
  fattest::FatImage image;
  ASSERT_TRUE(image.Make(c.bits, c.kib, "-s 1 -S " + std::to_string(c.bytesPerSector)));
  std::vector<damagesweep::Original> originals;
  testsupport::TempDir host;
  uint32_t seed = 0;
  auto add = [&](const std::string& dos, const std::string& name, size_t size) {
    damagesweep::Original o;
    o.path = (dos == "::/" ? "" : dos.substr(3) + "/") + name;
    o.bytes = Distinct(++seed * 977 + c.bytesPerSector, size);
    const std::string path = host / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(o.bytes.data()),
                                                static_cast<std::streamsize>(size));
    ASSERT_TRUE(fattest::Run("mcopy -i " + fattest::Quote(image.path()) + " " + fattest::Quote(path) + " " +
                             fattest::Quote(dos)));
    originals.push_back(std::move(o));
  };
  add("::/", "A.BIN", 3 * c.bytesPerSector + 5);
  add("::/", "B.BIN", 100);
  ASSERT_TRUE(image.MakeDir("::/D"));
  add("::/D", "C.BIN", 2 * c.bytesPerSector);
  add("::/D", "E.BIN", c.bytesPerSector / 2);
  // Written last, so that its clusters stay free and in one piece once it is deleted.
  add("::/D", "GONE.BIN", 2 * c.bytesPerSector + 77);
  ASSERT_TRUE(fattest::Run("mdel -i " + fattest::Quote(image.path()) + " ::/D/GONE.BIN"));
  originals.back().path = "D/#ONE.BIN";
  originals.back().deleted = true;

  PatchedDevice device(image.path());
  Bytes boot(512);
  ASSERT_TRUE(device.ReadSectors(boot.data(), 0, 1));
  const CFATDBR dbr(boot.data());
  EXPECT_FALSE(dbr.IsFAT());
  EXPECT_TRUE(dbr.IsFATWithUnreadSectorSize());
  EXPECT_EQ(dbr.GetLayoutType(), c.bits == 12 ? CFATDBR::kFAT12 : c.bits == 16 ? CFATDBR::kFAT16 : CFATDBR::kFAT32);
  EXPECT_EQ(dbr.GetBytesPerSector(), c.bytesPerSector);

  CFATSearchedPartitionInfo job;
  job.AddFlags(fatsweep::BootFlag(c.bits) | (c.bits == 32 ? uint32_t{kFATFlagBackupBootFAT32} : 0u) |
               kFATFlagUseFAT1 | kFATFlagUseFAT2);
  CFATDirectoryTreeBuilder quick;
  auto* quickRoot = static_cast<CFileSystemNode*>(quick.RunQuickBuild(nullptr, &job, &device, 1));
  ASSERT_NE(quickRoot, nullptr) << "the quick build read nothing of the volume";
  const damagesweep::Outcome quickOutcome =
      damagesweep::RecoverEverything(quickRoot, device, quick.GetTreeBuildLoss());
  DeleteFileTree(quickRoot);
  damagesweep::ExpectQuiet(originals, quickOutcome, c.name);
  EXPECT_EQ(quickOutcome.files.count("D/#ONE.BIN"), 1u) << "the quick build lost the deleted file";

  CFATSearchController fat;
  const fattest::Candidates found = fattest::Scan(device, fat);
  ASSERT_EQ(found.size(), 1u) << "the scan offers the volume once";
  CFATSearchedPartitionInfo* volume = found.front().get();
  EXPECT_EQ(volume->GetPartitionStartSector(), 0u);
  EXPECT_EQ(volume->GetSectorCount(), uint64_t{c.kib} * 2);
  EXPECT_EQ(volume->bySectorsPerCluster, c.bytesPerSector / 512);
  EXPECT_NE(volume->GetFlags() & (kFATFlagFAT1Seen | kFATFlagFAT2Seen), 0u) << "its tables were not found";
  CFileSystemNode* root = fat.BuildFileTree(volume, &device, 0, nullptr);
  ASSERT_NE(root, nullptr) << "the full scan built nothing of the volume";
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(root, device, fat.GetLastBuildLoss());
  DeleteFileTree(root);
  damagesweep::ExpectQuiet(originals, outcome, c.name);
  EXPECT_EQ(outcome.files.count("D/#ONE.BIN"), 1u) << "the deleted file is missing";
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, FatLargeSectorVolume, ::testing::Range<size_t>(0, std::size(kSectorSizes)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kSectorSizes[info.param].name);
                         });

}  // namespace
