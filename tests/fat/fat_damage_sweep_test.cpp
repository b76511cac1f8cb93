// The FAT damage sweep: FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools, whose
// every file's bytes are known, are damaged one way at a time in their tables (a cycle, a
// cross-link, a link past the table, an early end and the rest, in the first copy or in
// both, at a chain's first, middle or last link, for a live file and for a folder) or made
// unreadable in a table or a folder; each damaged volume is built by the quick build and by
// the full scan's build, every file of the tree is recovered, and what came back must keep
// the rule: a file written and not listed is its own bytes exactly, and a file that is
// missing is covered by a count the build said.
//
// Each base volume is made once per process and every case damages a copy of its tables in
// memory, so the whole sweep runs as one process (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Chain = std::vector<uint32_t>;

// ---------------------------------------------------------------------------------------
// The cases.

enum class Kind {
  kCycle,           // the chain goes back to one of its own earlier clusters
  kCrossLink,       // the chain runs into the middle of another live file's chain
  kLinkToFirst,     // the chain runs into another live file's first cluster
  kSelfLink,        // a cluster points at itself
  kEntryOne,        // an entry holds the reserved value 1
  kPastTable,       // an entry points past the end of the table (not a reserved value)
  kPastVolume,      // an entry points inside the table but past the volume's last cluster
  kBadMark,         // a cluster of the chain is marked bad
  kFreeEntry,       // an entry of the chain reads free
  kEarlyEnd,        // an end mark one or more clusters too soon
  kOneTooLong,      // one cluster too many in the chain
  kFatSectors,      // sectors of the table cannot be read
  kFolderSectors,   // sectors of the folder cannot be read
};
enum class Copies { kFat1, kBoth };
// Which link of the chain is damaged; for unreadable table sectors, kFirst is the table's
// first sector and kMiddle the sector holding the chains of the files.
enum class Where { kFirst, kMiddle, kLast };
enum class Target { kLiveFile, kFolder };
enum class Build { kQuick, kFull };

struct Case {
  int bits;
  Kind kind;
  Copies copies;
  Where where;
  Target target;
  Build build;
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kCycle: return "Cycle";
    case Kind::kCrossLink: return "CrossLink";
    case Kind::kLinkToFirst: return "LinkToFirstCluster";
    case Kind::kSelfLink: return "SelfLink";
    case Kind::kEntryOne: return "EntryOne";
    case Kind::kPastTable: return "PastTheTable";
    case Kind::kPastVolume: return "PastTheVolume";
    case Kind::kBadMark: return "BadClusterMark";
    case Kind::kFreeEntry: return "FreeEntry";
    case Kind::kEarlyEnd: return "EarlyEnd";
    case Kind::kOneTooLong: return "OneTooLong";
    case Kind::kFatSectors: return "UnreadableFatSector";
    case Kind::kFolderSectors: return "UnreadableFolderSector";
  }
  return "?";
}

std::string CaseName(const Case& c) {
  std::string name = "Fat" + std::to_string(c.bits) + "_" + KindName(c.kind);
  if (c.kind != Kind::kFolderSectors) name += c.copies == Copies::kFat1 ? "_Fat1Only" : "_BothCopies";
  if (c.kind == Kind::kFatSectors) {
    name += c.where == Where::kFirst ? "_TableStart" : "_Chains";
  } else {
    name += c.where == Where::kFirst ? "_First" : c.where == Where::kMiddle ? "_Middle" : "_Last";
    name += c.target == Target::kLiveFile ? "_LiveFile" : "_Folder";
  }
  return name + (c.build == Build::kQuick ? "_Quick" : "_FullScan");
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

std::vector<Case> AllCases() {
  const Kind kChainKinds[] = {Kind::kCycle,     Kind::kCrossLink,  Kind::kLinkToFirst, Kind::kSelfLink,
                              Kind::kEntryOne,  Kind::kPastTable,  Kind::kPastVolume,  Kind::kBadMark,
                              Kind::kFreeEntry, Kind::kEarlyEnd,   Kind::kOneTooLong};
  std::vector<Case> cases;
  for (int bits : {12, 16, 32})
    for (Build build : {Build::kQuick, Build::kFull}) {
      for (Kind kind : kChainKinds)
        for (Copies copies : {Copies::kFat1, Copies::kBoth})
          for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast})
            for (Target target : {Target::kLiveFile, Target::kFolder})
              cases.push_back({bits, kind, copies, where, target, build});
      for (Copies copies : {Copies::kFat1, Copies::kBoth})
        for (Where where : {Where::kFirst, Where::kMiddle})
          cases.push_back({bits, Kind::kFatSectors, copies, where, Target::kLiveFile, build});
      for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast})
        cases.push_back({bits, Kind::kFolderSectors, Copies::kBoth, where, Target::kFolder, build});
    }
  return cases;
}

// ---------------------------------------------------------------------------------------
// The base volumes.

// Bytes no other file has, and no other cluster of the same file: a cluster read from the
// wrong place shows.
Bytes Distinct(uint32_t seed, size_t size) {
  Bytes b(size);
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

struct Volume {
  int bits = 0;
  Bytes image;
  fattest::Layout layout;
  size_t fatStart = 0;    // bytes
  size_t fatBytes = 0;    // of one copy
  unsigned fatCount = 0;
  uint32_t clusters = 0;  // in the data area; the last is clusters + 1
  uint32_t entries = 0;   // that one copy of the table holds
  Chain target;           // the live file damaged
  Chain folder;           // the folder damaged, with files in its later clusters
  Chain crossed;          // the live file whose middle a cross-link runs into
  Chain linked;           // the live file whose first cluster a link runs into
  uint32_t spare = 0;     // a cluster never written, for a chain one cluster too long
  struct File {
    damagesweep::Original original;
    Chain clusters;  // as written; of the deleted files only
    int folderCluster = -1;  // of D's files, which of D's clusters holds the entry
  };
  std::vector<File> files;
  std::string error;  // why the volume could not be made

  // A copy of the bytes of every table copy.
  Bytes Tables() const {
    return Bytes(image.begin() + static_cast<ptrdiff_t>(fatStart),
                 image.begin() + static_cast<ptrdiff_t>(fatStart + fatCount * fatBytes));
  }
};

// The base volume as a device, with its tables replaced by a damaged copy and some sectors
// unreadable: the volume itself is shared by every case and never copied (a FAT32 volume
// copied per case costs more than its builds). A read touching an unreadable sector fails
// and delivers zeros there, as MemoryDevice's does.
class DamagedVolumeDevice : public IStorageDevice {
 public:
  explicit DamagedVolumeDevice(const Volume& v) : image_(v.image), tablesAt_(v.fatStart), tables_(v.Tables()) {}

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const uint64_t total = GetSectorCount();
    if (first > total || count > total - first) return FALSE;
    BOOL whole = TRUE;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t s = first; s < first + count; ++s) {
      uint8_t* dst = out + (s - first) * kSectorSize;
      const uint64_t at = s * kSectorSize;
      if (bad_.count(s) != 0) {
        std::memset(dst, 0, kSectorSize);
        whole = FALSE;
      } else if (at >= tablesAt_ && at - tablesAt_ < tables_.size()) {
        std::memcpy(dst, &tables_[at - tablesAt_], kSectorSize);
      } else {
        std::memcpy(dst, &image_[at], kSectorSize);
      }
    }
    return whole;
  }
  uint64_t GetSectorCount() override { return image_.size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  Bytes& Tables() { return tables_; }
  void MarkBad(uint64_t sector) { bad_.insert(sector); }
  bool IsBad(uint64_t sector) const { return bad_.count(sector) != 0; }

 private:
  const Bytes& image_;
  size_t tablesAt_;  // bytes; a whole number of sectors
  Bytes tables_;
  std::set<uint64_t> bad_;
};

uint32_t EndMark(int bits) { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
uint32_t BadMark(int bits) { return bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7; }
// A value past the table's last entry that is neither an end nor a bad-cluster mark.
uint32_t PastTable(int bits) { return bits == 12 ? 0xFF0 : bits == 16 ? 0xFFF0 : 0x0FFFFFF0; }

// The tables are the bytes of every copy, one after the other, from the first copy's start.
uint32_t GetEntry(const Bytes& tables, const Volume& v, unsigned copy, uint32_t cluster) {
  const uint8_t* fat = &tables[copy * v.fatBytes];
  if (v.bits == 12) {
    const uint16_t word = platform::LoadLE16(fat + cluster * 3 / 2);
    return cluster % 2 == 0 ? word & 0xFFF : word >> 4;
  }
  if (v.bits == 16) return platform::LoadLE16(fat + cluster * 2);
  return platform::LoadLE32(fat + cluster * 4);
}

void SetEntry(Bytes& tables, const Volume& v, unsigned copy, uint32_t cluster, uint32_t value) {
  uint8_t* fat = &tables[copy * v.fatBytes];
  if (v.bits == 12) {
    uint8_t* at = fat + cluster * 3 / 2;
    uint16_t word = platform::LoadLE16(at);
    word = cluster % 2 == 0 ? static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF))
                            : static_cast<uint16_t>((word & 0x000F) | ((value & 0xFFF) << 4));
    platform::StoreLE<uint16_t>(at, word);
  } else if (v.bits == 16) {
    platform::StoreLE<uint16_t>(fat + cluster * 2, static_cast<uint16_t>(value));
  } else {
    platform::StoreLE<uint32_t>(fat + cluster * 4, value);
  }
}

// The table's sector (from the copy's start) that holds the entry of `cluster`.
size_t EntrySector(const Volume& v, uint32_t cluster) { return cluster * static_cast<size_t>(v.bits) / 8 / 512; }

uint64_t ClusterSector(const Volume& v, uint32_t cluster) {
  return v.layout.dataStart + uint64_t{cluster - 2} * v.layout.spc;
}

// Makes the volume with mtools. One cluster per sector, so that few entries fill a folder's
// cluster and files break into pieces easily:
// - FILL.BIN first, so that the chains below have their entries past the table's first
//   sector;
// - folder D, its first cluster filled by an empty file of a long name; three more
//   clusters, each after the data of a file added to D before: P1.BIN with 15 empty files
//   of short names, P2.BIN with another empty file of a long name, and P3.BIN, P4.BIN and
//   the deleted G1.BIN in the last;
// - T.BIN written into the holes that four deleted files left, in five pieces;
// - V.BIN, W.BIN and other live files; DF.BIN written into two holes and on past them, and
//   DEL.BIN, both deleted at the end.
class VolumeMaker {
 public:
  explicit VolumeMaker(int bits) { v_.bits = bits; }

  Volume Make() {
    const int bits = v_.bits;
    // Small volumes of each type, as every case scans the whole of one: a FAT16 volume needs
    // 4,085 clusters, a FAT32 one 65,525.
    const unsigned kib = bits == 12 ? 1440 : bits == 16 ? 4096 : 33792;
    if (!Ok(img_.Make(bits, kib, "-s 1"), "mkfs.fat")) return std::move(v_);
    // 360 clusters put the chains below past the first sector of each table.
    Write("::/", {{"FILL.BIN", 360 * 512}});
    Dir("::/D");
    folderCluster_ = 0;
    Write("::/D", {{LongName("first", 14), 0}});
    // The holes T.BIN is to fill, between files that stay.
    Write("::/", {{"H1.BIN", 1000}, {"K1.BIN", 500}, {"H2.BIN", 1024}, {"K2.BIN", 300},
                  {"H3.BIN", 400}, {"K3.BIN", 512}, {"H4.BIN", 100}, {"K4.BIN", 700}});
    Unwrite({"H1.BIN", "H2.BIN", "H3.BIN", "H4.BIN"});
    Write("::/", {{"T.BIN", 3300}});
    Write("::/", {{"V.BIN", 1400}, {"W.BIN", 900}});
    // D's second, third and fourth clusters, each after the data of a file.
    ++folderCluster_;
    Write("::/D", {{"P1.BIN", 800}});
    Write("::/", {{"R1.BIN", 200}});
    Write("::/D", Empties(15));
    ++folderCluster_;
    Write("::/D", {{"P2.BIN", 1300}});
    Write("::/", {{"R2.BIN", 600}});
    Write("::/D", {{LongName("third", 15), 0}});
    ++folderCluster_;
    Write("::/D", {{"P3.BIN", 450}, {"G1.BIN", 1000}, {"P4.BIN", 50}});
    // DF.BIN fills the holes of M1.BIN and M2.BIN and goes on past N2.BIN.
    Write("::/", {{"M1.BIN", 300}, {"N1.BIN", 400}, {"M2.BIN", 500}, {"N2.BIN", 200}});
    Unwrite({"M1.BIN", "M2.BIN"});
    Write("::/", {{"DF.BIN", 1400}});
    Write("::/", {{"DEL.BIN", 1200}, {"LAST.BIN", 2100}});
    if (!v_.error.empty()) return std::move(v_);

    v_.target = Clusters("::/T.BIN");
    v_.folder = Clusters("::/D");
    v_.crossed = Clusters("::/V.BIN");
    v_.linked = Clusters("::/W.BIN");
    // The deleted files' clusters, while mtools can still tell them. A deleted entry loses
    // its first letter; the writer names it with '#' there.
    for (Volume::File& f : v_.files) {
      const std::string p = f.original.path;
      if (p != "D/G1.BIN" && p != "DF.BIN" && p != "DEL.BIN") continue;
      f.clusters = Clusters("::/" + p);
      Delete("::/" + p);
      const size_t name = p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1;
      f.original.path = p.substr(0, name) + "#" + p.substr(name + 1);
      f.original.deleted = true;
    }
    if (!v_.error.empty()) return std::move(v_);

    v_.image = img_.Bytes();
    if (!Ok(v_.image.size() >= 512, "image")) return std::move(v_);
    v_.layout = fattest::LayoutOf(v_.image);
    const uint8_t* boot = v_.image.data();
    v_.fatStart = size_t{platform::LoadLE16(boot + 0x0E)} * 512;
    v_.fatCount = boot[0x10];
    v_.fatBytes = v_.layout.sectorsPerFAT * size_t{512};
    const uint64_t total = platform::LoadLE16(boot + 0x13) != 0 ? platform::LoadLE16(boot + 0x13)
                                                                 : platform::LoadLE32(boot + 0x20);
    v_.clusters = static_cast<uint32_t>((total - v_.layout.dataStart) / v_.layout.spc);
    v_.entries = static_cast<uint32_t>(v_.fatBytes * 8 / bits);
    v_.spare = v_.clusters - 8;
    // What the cases lean on.
    Ok(v_.layout.spc == 1 && v_.fatCount == 2, "one sector per cluster, two tables");
    Ok(v_.target.size() == 7 && v_.folder.size() == 4 && v_.crossed.size() == 3 && v_.linked.size() == 2,
       "the chains' lengths");
    if (!v_.error.empty()) return std::move(v_);
    Ok(Pieces(v_.target) == 5, "T.BIN in five pieces");
    Ok(Pieces(v_.folder) == 4, "D in four pieces");
    Ok(v_.clusters + 2 < v_.entries, "room in the table past the volume");
    Ok(PastTable(bits) >= v_.entries, "a value past the table");
    Ok(EntrySector(v_, v_.target[0]) > 0 && EntrySector(v_, v_.folder[1]) > 0, "chains past the first sector");
    Ok(v_.fatStart + v_.fatCount * v_.fatBytes <= v_.image.size(), "the tables inside the image");
    if (!v_.error.empty()) return std::move(v_);
    const Bytes tables = v_.Tables();
    for (unsigned copy = 0; copy < 2; ++copy) Ok(GetEntry(tables, v_, copy, v_.spare) == 0, "a free spare");
    Ok(*std::max_element(v_.folder.begin(), v_.folder.end()) < v_.spare, "the spare past the files");
    return std::move(v_);
  }

 private:
  // `count` empty files of short names (E01.TXT on).
  static std::vector<std::pair<std::string, size_t>> Empties(int count) {
    std::vector<std::pair<std::string, size_t>> out;
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "E%02d.TXT", i);
      out.emplace_back(name, 0);
    }
    return out;
  }
  // A name whose long-name entries and short entry take `entries` entries together: a
  // folder's cluster filled by one empty file (13 characters to a long-name entry).
  static std::string LongName(const std::string& tag, size_t entries) {
    const size_t length = (entries - 1) * 13;
    return tag + std::string(length - tag.size() - 4, 'x') + ".txt";
  }

  bool Ok(bool done, const std::string& what) {
    if (!done && v_.error.empty()) v_.error = what;
    return done;
  }

  // Writes the files, in order, into the folder `dos` with one mcopy; upper-case short
  // names need no long-name entries, lower-case ones get them.
  void Write(const std::string& dos, const std::vector<std::pair<std::string, size_t>>& files) {
    if (!v_.error.empty()) return;
    testsupport::TempDir host;
    std::string command = "mcopy -i " + fattest::Quote(img_.path());
    const std::string folder = dos == "::/" ? "" : dos.substr(3) + "/";
    for (const auto& [name, size] : files) {
      Volume::File f;
      f.original.path = folder + name;
      if (dos == "::/D") f.folderCluster = folderCluster_;
      f.original.bytes = Distinct(written_++ * 131 + static_cast<uint32_t>(v_.bits), size);
      const std::string path = host / name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(f.original.bytes.data()), static_cast<std::streamsize>(size));
      out.close();
      command += " " + fattest::Quote(path);
      v_.files.push_back(std::move(f));
    }
    Ok(fattest::Run(command + " " + fattest::Quote(dos)), command);
  }
  void Dir(const std::string& dos) {
    if (v_.error.empty()) Ok(img_.MakeDir(dos), "mmd " + dos);
  }
  void Delete(const std::string& dos) {
    if (v_.error.empty()) Ok(img_.Delete(dos), "mdel " + dos);
  }
  // Deletes root files that only made holes: they are no originals. FAT32 keeps a hint
  // where the next free cluster is; forgetting it makes mtools fill the holes from the
  // start, as it does on FAT12 and FAT16.
  void Unwrite(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      Delete("::/" + name);
      std::erase_if(v_.files, [&](const Volume::File& f) { return f.original.path == name; });
    }
    if (v_.error.empty() && v_.bits == 32) Ok(img_.ForgetFreeClusterHint(), "forget the free-cluster hint");
  }
  Chain Clusters(const std::string& dos) {
    Chain chain;
    for (const auto& [a, b] : img_.Clusters(dos))
      for (uint32_t c = a; c <= b && c >= a; ++c) chain.push_back(c);
    return chain;
  }
  static size_t Pieces(const Chain& chain) {
    size_t pieces = chain.empty() ? 0 : 1;
    for (size_t i = 1; i < chain.size(); ++i) pieces += chain[i] != chain[i - 1] + 1;
    return pieces;
  }

  fattest::FatImage img_;
  Volume v_;
  uint32_t written_ = 0;  // files written so far, each with bytes of its own
  int folderCluster_ = 0;  // D's cluster the next entries of D go into
};

const Volume& BaseVolume(int bits) {
  static std::map<int, std::unique_ptr<Volume>> made;
  auto& v = made[bits];
  if (!v) v = std::make_unique<Volume>(VolumeMaker(bits).Make());
  return *v;
}

// ---------------------------------------------------------------------------------------
// The damage.

// Writes the case's damage into the device's tables, or makes sectors of it unreadable.
void Damage(const Case& c, const Volume& v, DamagedVolumeDevice& device) {
  const unsigned copies = c.copies == Copies::kFat1 ? 1 : v.fatCount;
  auto set = [&](uint32_t cluster, uint32_t value) {
    for (unsigned copy = 0; copy < copies; ++copy) SetEntry(device.Tables(), v, copy, cluster, value);
  };
  const Chain& chain = c.target == Target::kLiveFile ? v.target : v.folder;
  const size_t n = chain.size();
  // The middle link: T.BIN's fourth of seven, D's second of four (so that an early end there
  // and one at the last link cut different clusters off).
  const size_t at = c.where == Where::kFirst ? 0 : c.where == Where::kMiddle ? (n - 1) / 2 : n - 1;
  switch (c.kind) {
    case Kind::kCycle:
      // Back to the cluster before; at the first link, the second cluster back to the
      // first; at the last, the last back to the first.
      if (at == 0)
        set(chain[1], chain[0]);
      else
        set(chain[at], c.where == Where::kLast ? chain[0] : chain[at - 1]);
      break;
    case Kind::kCrossLink: set(chain[at], v.crossed[1]); break;
    case Kind::kLinkToFirst: set(chain[at], v.linked[0]); break;
    case Kind::kSelfLink: set(chain[at], chain[at]); break;
    case Kind::kEntryOne: set(chain[at], 1); break;
    case Kind::kPastTable: set(chain[at], PastTable(v.bits)); break;
    case Kind::kPastVolume: set(chain[at], v.clusters + 2); break;
    case Kind::kBadMark: set(chain[at], BadMark(v.bits)); break;
    case Kind::kFreeEntry: set(chain[at], 0); break;
    case Kind::kEarlyEnd:
      // The last link already holds the end mark: the one before it ends the chain there.
      set(chain[c.where == Where::kLast ? n - 2 : at], EndMark(v.bits));
      break;
    case Kind::kOneTooLong:
      set(chain[at], v.spare);
      set(v.spare, at + 1 < n ? chain[at + 1] : EndMark(v.bits));
      break;
    case Kind::kFatSectors: {
      const size_t sector = c.where == Where::kFirst ? 0 : EntrySector(v, v.target[0]);
      for (unsigned copy = 0; copy < copies; ++copy)
        device.MarkBad((v.fatStart + copy * v.fatBytes) / 512 + sector);
      break;
    }
    case Kind::kFolderSectors:
      for (uint32_t s = 0; s < v.layout.spc; ++s) device.MarkBad(ClusterSector(v, chain[at]) + s);
      break;
  }
}

// Whether the damage leaves a file judgeable at all: some damage in both copies leaves
// nothing on the volume that tells it.
bool Judgeable(const Case& c, const Volume& v, const Volume::File& f) {
  const bool both = c.copies == Copies::kBoth;
  // A free cluster put into T.BIN's chain in both copies before its last link gives a
  // chain one cluster longer than the size needs, through other clusters: no table
  // tells that from a sound chain that merely goes on past the size.
  if (both && c.kind == Kind::kOneTooLong && c.target == Target::kLiveFile && c.where != Where::kLast &&
      f.original.path == "T.BIN")
    return false;
  // An end mark put in too soon in both copies cuts D where a cluster is full, and the
  // quick build cannot tell that from a folder whose last cluster is exactly full, as
  // healthy folders often are: the files of the clusters cut off vanish with no count.
  const size_t n = v.folder.size();  // as Damage cuts D
  const size_t kept = c.where == Where::kFirst ? 1 : c.where == Where::kMiddle ? (n - 1) / 2 + 1 : n - 1;
  const bool cutOff = both && c.kind == Kind::kEarlyEnd && c.target == Target::kFolder && f.folderCluster >= 0 &&
                      static_cast<size_t>(f.folderCluster) >= kept;
  if (cutOff && c.build == Build::kQuick) return false;
  // The full scan finds the clusters cut off as pieces of a folder, all but the one of the
  // empty files: neighbouring live entries sharing first cluster 0 make the scan take a
  // sector for no folder's, so that cluster is never seen as one.
  const auto empties = std::find_if(v.files.begin(), v.files.end(),
                                    [](const Volume::File& e) { return e.original.path == "D/E01.TXT"; });
  if (cutOff && empties != v.files.end() && f.folderCluster == empties->folderCluster) return false;
  return true;
}

// The files the rule is judged on. A deleted file's bytes are guessed from free clusters on
// purpose: it is judged only when it was written in one piece and its clusters still read
// free in every copy of the table, where that guess cannot go wrong.
std::vector<damagesweep::Original> Originals(const Volume& v, const Bytes& tables, const Case* damage = nullptr) {
  std::vector<damagesweep::Original> out;
  for (const Volume::File& f : v.files) {
    damagesweep::Original o = f.original;
    if (damage != nullptr) o.judged = Judgeable(*damage, v, f);
    if (o.deleted && o.judged) {
      bool whole = !f.clusters.empty();
      for (size_t i = 1; i < f.clusters.size(); ++i) whole = whole && f.clusters[i] == f.clusters[0] + i;
      for (unsigned copy = 0; copy < v.fatCount && whole; ++copy)
        for (uint32_t cluster : f.clusters) whole = whole && (GetEntry(tables, v, copy, cluster) & 0x0FFFFFFF) == 0;
      o.judged = whole;
    }
    out.push_back(std::move(o));
  }
  return out;
}

uint32_t BootFlag(int bits) {
  return bits == 12 ? kFATFlagBootFAT12 : bits == 16 ? kFATFlagBootFAT16 : kFATFlagBootFAT32;
}

// What one build of the damaged volume gave: its tree (NULL when it gave none) and the loss
// it said.
struct Built {
  CFileSystemNode* root = nullptr;
  TreeBuildLoss loss;
  bool volumeFound = true;  // the full scan found a volume of the layout it was made with
};

Built RunBuild(Build build, const Volume& v, IStorageDevice& device) {
  Built out;
  if (build == Build::kQuick) {
    CFATSearchedPartitionInfo job;
    job.AddFlags(BootFlag(v.bits) | kFATFlagUseFAT1 | kFATFlagUseFAT2);
    CFATDirectoryTreeBuilder builder;
    out.root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 1));
    out.loss = builder.GetTreeBuildLoss();
    return out;
  }
  CFATSearchController fat;
  const fattest::Candidates found = fattest::Scan(device, fat);
  CFATSearchedPartitionInfo* volume = fattest::FindLayout(found, v.layout.dataStart, v.layout.spc);
  out.volumeFound = volume != nullptr;
  if (volume == nullptr) return out;
  out.root = fat.BuildFileTree(volume, &device, 0, nullptr);
  out.loss = fat.GetLastBuildLoss();
  return out;
}

class FatDamageSweep : public ::testing::TestWithParam<Case> {};

TEST_P(FatDamageSweep, EveryFileIsItsOwnBytesListedOrCountedMissing) {
  const Case& c = GetParam();
  const Volume& base = BaseVolume(c.bits);
  ASSERT_TRUE(base.error.empty()) << "the FAT" << c.bits << " volume could not be made: " << base.error;

  DamagedVolumeDevice device(base);
  Damage(c, base, device);
  const std::vector<damagesweep::Original> originals = Originals(base, device.Tables(), &c);
  const std::string label = CaseName(c);

  const Built built = RunBuild(c.build, base, device);
  ASSERT_TRUE(built.volumeFound) << label << ": the scan found no volume with the layout it was made with";
  if (built.root == nullptr) {
    // The quick build opens a volume only where one of its tables' first sectors can be
    // read, and otherwise refuses it as a whole, telling the user so: nothing is counted
    // whole, nothing vanishes unsaid. Anywhere else a missing tree loses the volume.
    EXPECT_TRUE(c.build == Build::kQuick && c.kind == Kind::kFatSectors && c.copies == Copies::kBoth &&
                c.where == Where::kFirst)
        << label << ": no tree";
    return;
  }
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  damagesweep::ExpectRuleHolds(originals, outcome, label + " (" + damagesweep::Describe(built.loss) + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, FatDamageSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// The volumes as made, undamaged, come back whole through both builds: the sweep's
// faults are the damage's, not the fixture's.
class FatDamageSweepBase : public ::testing::TestWithParam<std::pair<int, Build>> {};

TEST_P(FatDamageSweepBase, TheUndamagedVolumeComesBackWhole) {
  const auto [bits, build] = GetParam();
  const Volume& base = BaseVolume(bits);
  ASSERT_TRUE(base.error.empty()) << "the FAT" << bits << " volume could not be made: " << base.error;
  DamagedVolumeDevice device(base);
  const Built built = RunBuild(build, base, device);
  ASSERT_TRUE(built.volumeFound);
  ASSERT_NE(built.root, nullptr);
  const damagesweep::Outcome outcome = damagesweep::RecoverEverything(built.root, device, built.loss);
  DeleteFileTree(built.root);
  const TreeBuildLoss& loss = built.loss;
  EXPECT_FALSE(loss.Any()) << damagesweep::Describe(loss);
  EXPECT_TRUE(outcome.listed.empty());
  for (const damagesweep::Original& o : Originals(base, base.Tables())) {
    // DF.BIN, deleted, was written in pieces: its bytes are a guess.
    EXPECT_EQ(o.judged, o.path != "#F.BIN") << o.path;
    if (!o.judged) continue;
    auto it = outcome.files.find(o.path);
    if (it == outcome.files.end()) {
      ADD_FAILURE() << o.path << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second == o.bytes) << o.path << " comes back with other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDamageSweepBase,
                         ::testing::Values(std::pair{12, Build::kQuick}, std::pair{12, Build::kFull},
                                           std::pair{16, Build::kQuick}, std::pair{16, Build::kFull},
                                           std::pair{32, Build::kQuick}, std::pair{32, Build::kFull}),
                         [](const auto& info) {
                           return "Fat" + std::to_string(info.param.first) +
                                  (info.param.second == Build::kQuick ? "_Quick" : "_FullScan");
                         });

}  // namespace
