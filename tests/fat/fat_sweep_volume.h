// The volume the FAT sweeps damage: FAT12, FAT16 and FAT32 volumes made by mkfs.fat and
// mtools whose every file's bytes are known, a device that serves one with its tables (and
// any sector) replaced by a damaged copy, and the two builds a sweep runs over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/storage_device.h"
#include "fat/fat_directory_tree.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_searched_partition.h"
#include "fat_images.h"
#include "fat_scan.h"
#include "filetree/file_node.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/temp_dir.h"

namespace fatsweep {

using Bytes = std::vector<uint8_t>;
using Chain = std::vector<uint32_t>;

enum class Build { kQuick, kFull };

// ---------------------------------------------------------------------------------------
// The base volumes.

// Bytes no other file has, and no other cluster of the same file: a cluster read from the
// wrong place shows.
inline Bytes Distinct(uint32_t seed, size_t size) {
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
  Chain subfolder;        // D/S, where the volume has it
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
      } else if (auto patch = patched_.find(s); patch != patched_.end()) {
        std::memcpy(dst, patch->second.data(), kSectorSize);
      } else if (at >= tablesAt_ && at - tablesAt_ < tables_.size()) {
        std::memcpy(dst, &tables_[at - tablesAt_], kSectorSize);
      } else {
        std::memcpy(dst, &image_[at], kSectorSize);
      }
    }
    return whole;
  }
  uint64_t GetSectorCount() override { return std::min<uint64_t>(image_.size() / kSectorSize, end_); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  Bytes& Tables() { return tables_; }
  void MarkBad(uint64_t sector) { bad_.insert(sector); }
  bool IsBad(uint64_t sector) const { return bad_.count(sector) != 0; }
  // A sector outside the tables to damage: a copy of it that reads instead.
  uint8_t* Sector(uint64_t sector) {
    auto [it, made] = patched_.try_emplace(sector);
    if (made) it->second.assign(image_.begin() + static_cast<ptrdiff_t>(sector * kSectorSize),
                                image_.begin() + static_cast<ptrdiff_t>((sector + 1) * kSectorSize));
    return it->second.data();
  }
  // The image cut short: it ends before `sector`. A cut volume is an image file's: a disk's
  // volumes end where the disk does.
  void CutAt(uint64_t sector) { end_ = sector; }
  bool IsImageFile() override { return end_ != UINT64_MAX; }

 private:
  const Bytes& image_;
  size_t tablesAt_;  // bytes; a whole number of sectors
  Bytes tables_;
  std::set<uint64_t> bad_;
  std::map<uint64_t, Bytes> patched_;
  uint64_t end_ = UINT64_MAX;
};

inline uint32_t EndMark(int bits) { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
inline uint32_t BadMark(int bits) { return bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7; }
// A value past the table's last entry that is neither an end nor a bad-cluster mark.
inline uint32_t PastTable(int bits) { return bits == 12 ? 0xFF0 : bits == 16 ? 0xFFF0 : 0x0FFFFFF0; }

// The tables are the bytes of every copy, one after the other, from the first copy's start.
inline uint32_t GetEntry(const Bytes& tables, const Volume& v, unsigned copy, uint32_t cluster) {
  const uint8_t* fat = &tables[copy * v.fatBytes];
  if (v.bits == 12) {
    const uint16_t word = platform::LoadLE16(fat + cluster * 3 / 2);
    return cluster % 2 == 0 ? word & 0xFFF : word >> 4;
  }
  if (v.bits == 16) return platform::LoadLE16(fat + cluster * 2);
  return platform::LoadLE32(fat + cluster * 4);
}

inline void SetEntry(Bytes& tables, const Volume& v, unsigned copy, uint32_t cluster, uint32_t value) {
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

// Whether the guess a deleted file gets (its first cluster and those after it) cannot go
// wrong: it was written in one piece over clusters free in every copy of `tables`.
inline bool GuessIsSure(const Volume& v, const Bytes& tables, const Volume::File& f) {
  bool whole = !f.clusters.empty();
  for (size_t i = 1; i < f.clusters.size(); ++i) whole = whole && f.clusters[i] == f.clusters[0] + i;
  for (unsigned copy = 0; copy < v.fatCount && whole; ++copy)
    for (uint32_t cluster : f.clusters) whole = whole && (GetEntry(tables, v, copy, cluster) & 0x0FFFFFFF) == 0;
  return whole;
}

// The table's sector (from the copy's start) that holds the entry of `cluster`.
inline size_t EntrySector(const Volume& v, uint32_t cluster) { return cluster * static_cast<size_t>(v.bits) / 8 / 512; }

inline uint64_t ClusterSector(const Volume& v, uint32_t cluster) {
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
//   DEL.BIN, both deleted at the end;
// - without the subfolder, TAIL.BIN after every other file, deleted at the end: free clusters
//   follow it.
class VolumeMaker {
 public:
  // `more` adds, after everything else, a subfolder S of D with a file.
  explicit VolumeMaker(int bits, bool more = false) : more_(more) { v_.bits = bits; }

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
    if (more_) {
      Dir("::/D/S");
      Write("::/D/S", {{"S1.BIN", 700}});
      v_.subfolder = Clusters("::/D/S");
    } else {
      Write("::/", {{"TAIL.BIN", 1500}});
    }
    if (!v_.error.empty()) return std::move(v_);

    v_.target = Clusters("::/T.BIN");
    v_.folder = Clusters("::/D");
    v_.crossed = Clusters("::/V.BIN");
    v_.linked = Clusters("::/W.BIN");
    // The deleted files' clusters, while mtools can still tell them. A deleted entry loses
    // its first letter; the writer names it with '#' there.
    for (Volume::File& f : v_.files) {
      const std::string p = f.original.path;
      if (p != "D/G1.BIN" && p != "DF.BIN" && p != "DEL.BIN" && p != "TAIL.BIN") continue;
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
  bool more_ = false;
  uint32_t written_ = 0;  // files written so far, each with bytes of its own
  int folderCluster_ = 0;  // D's cluster the next entries of D go into
};

inline const Volume& BaseVolume(int bits, bool more = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Volume>> made;
  auto& v = made[{bits, more}];
  if (!v) v = std::make_unique<Volume>(VolumeMaker(bits, more).Make());
  return *v;
}


// The end of a case's name that says its build.
inline const char* BuildSuffix(Build build) { return build == Build::kQuick ? "_Quick" : "_FullScan"; }

// Every width of table with both builds: the parameters of a test of the undamaged volumes.
using WidthAndBuild = std::pair<int, Build>;
inline std::vector<WidthAndBuild> EveryWidthAndBuild() {
  std::vector<WidthAndBuild> out;
  for (int bits : {12, 16, 32})
    for (Build build : {Build::kQuick, Build::kFull}) out.emplace_back(bits, build);
  return out;
}
inline std::string WidthAndBuildName(const ::testing::TestParamInfo<WidthAndBuild>& info) {
  return "Fat" + std::to_string(info.param.first) + BuildSuffix(info.param.second);
}

inline uint32_t BootFlag(int bits) {
  return bits == 12 ? kFATFlagBootFAT12 : bits == 16 ? kFATFlagBootFAT16 : kFATFlagBootFAT32;
}

// What one build of the damaged volume gave: its tree (NULL when it gave none) and the loss
// it said.
struct Built {
  CFileSystemNode* root = nullptr;
  TreeBuildLoss loss;
  bool volumeFound = true;  // the full scan found a volume of the layout it was made with
};

// `bootFlag` names the volume's type for the quick build; the full scan must find a volume
// of `layout`.
inline Built RunBuild(Build build, uint32_t bootFlag, const fattest::Layout& layout, IStorageDevice& device) {
  Built out;
  if (build == Build::kQuick) {
    CFATSearchedPartitionInfo job;
    job.AddFlags(bootFlag | kFATFlagUseFAT1 | kFATFlagUseFAT2);
    CFATDirectoryTreeBuilder builder;
    out.root = static_cast<CFileSystemNode*>(builder.RunQuickBuild(nullptr, &job, &device, 1));
    out.loss = builder.GetTreeBuildLoss();
    return out;
  }
  CFATSearchController fat;
  const fattest::Candidates found = fattest::Scan(device, fat);
  CFATSearchedPartitionInfo* volume = fattest::FindLayout(found, layout.dataStart, layout.spc);
  out.volumeFound = volume != nullptr;
  if (volume == nullptr) return out;
  out.root = fat.BuildFileTree(volume, &device, 0, nullptr);
  out.loss = fat.GetLastBuildLoss();
  return out;
}

inline Built RunBuild(Build build, const Volume& v, IStorageDevice& device) {
  return RunBuild(build, BootFlag(v.bits), v.layout, device);
}


}  // namespace fatsweep
