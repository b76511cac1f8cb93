// Ext3 and Ext4 volumes as the tools leave them: an unclean stop whose last transaction is
// only in the journal (with a revoke, and with a transaction that never committed after it),
// flexible block groups, extents turned on after files were written, and volumes made as
// Ext4. Every file is recovered by both builds and judged by its bytes: a healthy volume
// lists and counts nothing, a file kept in extents is listed and never written as data, and
// features the reader does not read are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ext2/ext2_directory_tree.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_search_controller.h"
#include "ext2_debugfs.h"
#include "ext2_fixture.h"
#include "ext2_tree_util.h"
#include "filetree/intelligent_search.h"
#include "platform/crc32.h"
#include "platform/endian.h"
#include "support/damage_sweep.h"
#include "support/kernel_mount.h"
#include "support/shell_capture.h"

using damagesweep::Original;
using damagesweep::Outcome;
using ext2test::Build;
using ext2test::DebugfsAnswers;
using ext2test::NumberIn;
using ext2test::Pattern;
using ext2test::Tree;
using testsupport::MemoryDevice;

namespace {

const char* BuildName(Build b) { return b == Build::kQuick ? "Quick" : "Complete"; }

Tree BuildTree(Build build, IStorageDevice& device, TreeBuildLoss* loss) {
  return ext2test::BuildTree(build, device, device, loss);
}

std::vector<uint8_t> ReadFile(const std::string& path) { return ext2test::ReadWhole(path); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

uint32_t InodeOf(const std::string& image, const std::string& path) {
  return static_cast<uint32_t>(NumberIn(DebugfsAnswers(image, {"stat " + path}, false).front(), "Inode:"));
}

// The data blocks debugfs lists for a file.
std::set<uint64_t> BlocksOf(const std::string& image, const std::string& path) {
  const std::string answer = DebugfsAnswers(image, {"blocks " + path}, false).front();
  std::set<uint64_t> blocks;
  size_t at = 0;
  while ((at = answer.find_first_of("0123456789", at)) != std::string::npos) {
    const size_t end = answer.find_first_not_of("0123456789", at);
    blocks.insert(std::stoull(answer.substr(at, end - at)));
    at = end;
  }
  return blocks;
}

std::string BlockList(const std::vector<uint64_t>& blocks) {
  std::string list;
  for (uint64_t b : blocks) list += (list.empty() ? "" : ",") + std::to_string(b);
  return list;
}

// A volume and what each of its files must come back as.
struct Made {
  std::vector<uint8_t> image;
  std::vector<Original> originals;
  std::set<std::string> keptInExtents;  // listed for their map's form, never written as data
  std::string failure;                  // why the volume could not be made as meant
  std::string skip;                     // why this machine cannot make it (no root, no kernel driver)
  bool fullScanOnly = false;            // no primary superblock: only the full scan finds the volume
  bool nothingDeleted = false;          // every file listed is a fault
};

// Files of the base volumes: small (no indirect block), so a transaction names them whole.
struct Staged {
  std::string path;
  std::vector<uint8_t> bytes;
};

std::vector<Staged> StageFiles(const std::filesystem::path& root, int count, uint32_t seed, size_t size) {
  std::vector<Staged> files;
  for (int i = 0; i < count; ++i) {
    const std::string path = (i % 3 == 0 ? "docs/" : "") + std::string("f") + std::to_string(i) + ".bin";
    files.push_back({path, Pattern(size + 311 * i, seed + i)});
    ext2test::Stage(root, path, files.back().bytes);
  }
  return files;
}

Made MakeFromStaging(const std::string& options, int count, size_t size) {
  Made m;
  testsupport::TempDir dir;
  const std::vector<Staged> files = StageFiles(dir.path() / "staging", count, 40, size);
  const std::string image = dir.path() / "v.img";
  if (!ext2test::MakeImage(image, options, dir.path() / "staging", "8M")) {
    m.failure = "mke2fs " + options + " failed";
    return m;
  }
  for (const Staged& f : files) m.originals.push_back({f.path, f.bytes});
  m.image = ReadFile(image);
  return m;
}

// An unclean stop on Ext3: `a.bin` deleted and its blocks given to `c.bin`, `d.bin` new, all in
// one transaction that reached the journal's commit but not the volume's own places. The new
// files' data is in place (ordered mode); every other block the change wrote is only in the
// journal, opened by the debugfs request `open` (checksums of one version or another). `after`
// adds transactions behind it, as debugfs requests on the journal.
// With `wrap`, the log is moved to end past the journal's last block, as a log that ran on does.
Made MakeUncleanStop(const std::string& mkfs, const std::string& open, const std::vector<std::string>& after,
                     bool wrap = false) {
  Made m;
  testsupport::TempDir dir;
  const auto staging = dir.path() / "staging";
  const std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(3000, 2), c = Pattern(5000, 3), d = Pattern(4000, 4);
  ext2test::Stage(staging, "a.bin", a);
  ext2test::Stage(staging, "docs/b.bin", b);
  const std::string image = dir.path() / "old.img", changed = dir.path() / "new.img";
  if (!ext2test::MakeImage(image, mkfs, staging, "8M")) {
    m.failure = "mke2fs failed";
    return m;
  }
  std::filesystem::copy_file(image, changed);
  WriteFile(dir.path() / "c.bin", c);
  WriteFile(dir.path() / "d.bin", d);
  const uint32_t victim = InodeOf(image, "/a.bin");
  // The inode stays as the deletion left it, as the kernel's allocator would leave it: held
  // while the new files take theirs, then freed.
  const std::string held = "<" + std::to_string(victim) + ">";
  DebugfsAnswers(changed,
                 {"rm /a.bin", "seti " + held, "write " + (dir.path() / "c.bin").string() + " c.bin",
                  "write " + (dir.path() / "d.bin").string() + " docs/d.bin", "freei " + held},
                 true);
  const std::set<uint64_t> victimBlocks = BlocksOf(image, "/a.bin");
  std::set<uint64_t> data = BlocksOf(changed, "/c.bin");
  const std::set<uint64_t> dData = BlocksOf(changed, "/docs/d.bin");
  if (!std::includes(data.begin(), data.end(), victimBlocks.begin(), victimBlocks.end())) {
    m.failure = "c.bin did not take a.bin's blocks";
    return m;
  }
  data.insert(dData.begin(), dData.end());
  std::vector<uint8_t> old = ReadFile(image);
  const std::vector<uint8_t> now = ReadFile(changed);
  std::vector<uint64_t> metadata;
  std::vector<uint8_t> copies;
  const uint64_t bs = mkfs.find("-b 4096") != std::string::npos ? 4096 : 1024;
  for (uint64_t block = 0; (block + 1) * bs <= old.size(); ++block) {
    const auto from = now.begin() + static_cast<std::ptrdiff_t>(block * bs);
    const auto to = from + static_cast<std::ptrdiff_t>(bs);
    if (std::equal(from, to, old.begin() + static_cast<std::ptrdiff_t>(block * bs))) continue;
    if (data.count(block) != 0) {
      std::copy(from, to, old.begin() + static_cast<std::ptrdiff_t>(block * bs));
    } else {
      metadata.push_back(block);
      copies.insert(copies.end(), from, to);
    }
  }
  WriteFile(image, old);
  WriteFile(dir.path() / "meta.bin", copies);
  std::vector<std::string> requests = {open, "jw -b " + BlockList(metadata) + " " + (dir.path() / "meta.bin").string()};
  for (const std::string& r : after) requests.push_back(r);
  requests.push_back("jc");
  // ROOT stands for the inode-table block that holds the root folder's inode, ZEROS for a
  // block of zeros.
  WriteFile(dir.path() / "zeros.bin", std::vector<uint8_t>(bs, 0));
  const std::string rootBlock =
      std::to_string(NumberIn(DebugfsAnswers(image, {"imap <2>"}, false).front(), "located at block"));
  for (std::string& r : requests) {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"ZEROS", (dir.path() / "zeros.bin").string()},
                                       {"ROOT", rootBlock}}) {
      const size_t at = r.find(token);
      if (at != std::string::npos) r.replace(at, token.size(), value);
    }
  }
  DebugfsAnswers(image, requests, true);
  if (wrap) {
    // No tool leaves a log that wraps: the one transaction debugfs wrote (its descriptor, the
    // copies and the commit, from the log's first block on) is moved to start three blocks
    // before the journal's end, and the journal superblock's start with it.
    const size_t logBlocks = metadata.size() + 2;
    std::vector<std::string> bmaps;
    const uint64_t journalBlocks = NumberIn(DebugfsAnswers(image, {"stat <8>"}, false).front(), "Size:") / bs;
    for (uint64_t i = 0; i < journalBlocks; ++i) bmaps.push_back("bmap <8> " + std::to_string(i));
    const std::vector<std::string> where = DebugfsAnswers(image, bmaps, false);
    std::vector<uint8_t> bytes = ReadFile(image);
    auto at = [&](uint64_t logical) { return bytes.begin() + static_cast<std::ptrdiff_t>(NumberIn(where[logical]) * bs); };
    const uint32_t first = platform::LoadBE<uint32_t>(&*at(0) + 0x14);
    const uint32_t end = platform::LoadBE<uint32_t>(&*at(0) + 0x10);
    std::vector<uint8_t> log;
    for (size_t k = 0; k < logBlocks; ++k) log.insert(log.end(), at(first + k), at(first + k) + static_cast<std::ptrdiff_t>(bs));
    for (size_t k = 0; k < logBlocks; ++k) std::fill_n(at(first + k), bs, 0);
    uint32_t position = end - 3;
    for (size_t k = 0; k < logBlocks; ++k) {
      std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(k * bs), bs, at(position));
      position = position + 1 == end ? first : position + 1;
    }
    const uint32_t start = end - 3;
    for (int k = 0; k < 4; ++k) at(0)[0x1C + k] = static_cast<uint8_t>(start >> (24 - 8 * k));
    WriteFile(image, bytes);
  }
  const std::string features = DebugfsAnswers(image, {"stats"}, false).front();
  if (features.find("needs_recovery") == std::string::npos) {
    m.failure = "the journal write left no needs_recovery";
    return m;
  }
  // Without the journal the volume still shows a.bin live, with c.bin's bytes.
  m.originals = {{"Inode_" + std::to_string(victim), a, true, true, true},
                 {"docs/b.bin", b},
                 {"c.bin", c},
                 {"docs/d.bin", d}};
  m.image = ReadFile(image);
  return m;
}

// Ext3 files written, then extents turned on and more files written: those are kept in
// extents and the older ones in block maps.
Made MakeExtentsTurnedOn() {
  Made m = MakeFromStaging("-t ext3 -b 1024", 6, 2500);
  if (!m.failure.empty()) return m;
  testsupport::TempDir dir;
  const std::string image = dir.path() / "v.img";
  WriteFile(image, m.image);
  if (ext2test::Run("tune2fs -O extents " + ext2test::Quote(image)) != 0) {
    m.failure = "tune2fs -O extents failed";
    return m;
  }
  std::vector<std::string> writes;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "after" + std::to_string(i) + ".bin";
    const std::vector<uint8_t> bytes = Pattern(3000 + 1000 * i, 70 + i);
    WriteFile(dir.path() / name, bytes);
    writes.push_back("write " + (dir.path() / name).string() + " " + name);
    m.originals.push_back({name, bytes});
    m.keptInExtents.insert(name);
  }
  DebugfsAnswers(image, writes, true);
  for (const std::string& name : m.keptInExtents) {
    const std::string stat = DebugfsAnswers(image, {"stat /" + name}, false).front();
    if (stat.find("EXTENTS") == std::string::npos) m.failure = name + " was not written in extents";
  }
  m.image = ReadFile(image);
  return m;
}

// ---- crash copies the kernel wrote ----

using testsupport::KernelMount;

// Forces a commit of the running transaction without writing the file system's own blocks
// back: fsync of a folder commits the journal and no more.
bool CommitJournal(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void Overwrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A crash copy the kernel wrote is kept compressed under tests/data/ext3, for machines where it
// cannot be made (no root, no loop device, no driver); VEMORANT_KEEP_KERNEL_COPIES=<folder>
// writes the copies made here into that folder.
void KeepKernelCopy(const std::string& name, const std::vector<uint8_t>& image) {
  const char* folder = std::getenv("VEMORANT_KEEP_KERNEL_COPIES");
  if (folder == nullptr) return;
  const std::string path = (std::filesystem::path(folder) / (name + ".img")).string();
  WriteFile(path, image);
  ext2test::Run("xz -9 -f " + ext2test::Quote(path));
}

// The kept copy of `name`; false when there is none.
bool LoadKernelCopy(const std::string& name, std::vector<uint8_t>* image) {
  const char* data = std::getenv("VEMORANT_TEST_DATA");
  if (data == nullptr) return false;
  const std::filesystem::path kept = std::filesystem::path(data) / "ext3" / (name + ".img.xz");
  if (!std::filesystem::exists(kept)) return false;
  testsupport::TempDir dir;
  const std::filesystem::path packed = dir.path() / "copy.img.xz";
  std::filesystem::copy_file(kept, packed);
  if (ext2test::Run("xz -d " + ext2test::Quote(packed.string())) != 0) return false;
  *image = ReadFile((dir.path() / "copy.img").string());
  return !image->empty();
}

// The crash copy `make` takes on this machine, else the kept one; `m.skip` says why neither.
void TakeKernelCopy(Made& m, const std::string& name, const std::function<std::string(std::vector<uint8_t>*)>& make) {
  std::vector<uint8_t> image;
  const std::string why = make(&image);
  if (why.empty()) {
    KeepKernelCopy(name, image);
    m.image = std::move(image);
  } else if (!LoadKernelCopy(name, &m.image)) {
    m.skip = why + ", and no kept copy was found";
  }
}

void PutBE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

// What debugfs reads for `path` from the volume's own places, the journal not replayed.
std::vector<uint8_t> InPlace(const std::string& image, const std::string& path) {
  testsupport::TempDir dir;
  const std::string out = dir.path() / "dump";
  ext2test::Run("debugfs -R " + ext2test::Quote("dump " + path + " " + out) + " " + ext2test::Quote(image));
  return ReadFile(out);
}

std::string Listing(const std::string& image) { return DebugfsAnswers(image, {"ls -l /"}, false).front(); }

// data=journal: a file rewritten in place and another written after a delete, their new
// bytes committed to the journal only. The copy is taken after the commit and before the
// kernel writes the blocks back; a kernel that wrote them back first leaves no such copy.
Made MakeKernelDataJournal() {
  Made m;
  const std::vector<uint8_t> a = Pattern(5000, 11), b = Pattern(4000, 12), d = Pattern(3000, 13);
  std::vector<uint8_t> b2 = Pattern(4000, 14);
  const std::vector<uint8_t> c = Pattern(6000, 15);
  // Two of its new blocks begin with the journal's magic, which the log keeps escaped.
  for (size_t at : {size_t{0}, size_t{2048}}) PutBE32(b2, at, kExt2JournalMagic);
  m.originals = {{"b.bin", b2}, {"c.bin", c}, {"docs/d.bin", d}};
  TakeKernelCopy(m, "data_journal", [&](std::vector<uint8_t>* copy) -> std::string {
    testsupport::TempDir dir;
    const auto staging = dir.path() / "staging";
    ext2test::Stage(staging, "a.bin", a);
    ext2test::Stage(staging, "b.bin", b);
    ext2test::Stage(staging, "docs/d.bin", d);
    const std::string image = dir.path() / "v.img", crash = dir.path() / "crash.img";
    if (!ext2test::MakeImage(image, "-t ext3 -b 1024", staging, "8M")) return "mke2fs failed";
    {
      const auto mounted = dir.path() / "mnt";
      KernelMount mount(image, mounted, "ext3", "data=journal,commit=600");
      if (!mount.failure().empty()) return mount.failure();
      Overwrite(mounted / "b.bin", b2);
      std::filesystem::remove(mounted / "a.bin");
      WriteFile(mounted / "c.bin", c);
      if (!CommitJournal(mounted)) return "fsync of the mounted folder failed";
      std::filesystem::copy_file(image, crash);
    }
    if (DebugfsAnswers(crash, {"stats"}, false).front().find("needs_recovery") == std::string::npos ||
        InPlace(crash, "/b.bin") != b)
      return "the kernel wrote the journalled blocks back before the copy was taken";
    *copy = ReadFile(crash);
    return {};
  });
  return m;
}

// data=ordered: a file deleted, and a new one written that may take its blocks; the new file's
// data is in place, the metadata of both changes only in the journal. Then the primary
// superblock is lost: the full scan finds the volume by a backup, which never says that the
// journal holds transactions; the journal's own superblock does.
Made MakeKernelCrashWithoutPrimary() {
  Made m;
  m.fullScanOnly = true;
  const std::vector<uint8_t> a = Pattern(20000, 21), b = Pattern(4000, 22), c = Pattern(20000, 23);
  m.originals = {{"docs/b.bin", b}, {"c.bin", c}};
  TakeKernelCopy(m, "crash_without_primary", [&](std::vector<uint8_t>* copy) -> std::string {
    testsupport::TempDir dir;
    const auto staging = dir.path() / "staging";
    ext2test::Stage(staging, "a.bin", a);
    ext2test::Stage(staging, "docs/b.bin", b);
    const std::string image = dir.path() / "v.img", crash = dir.path() / "crash.img";
    // Groups of 2,048 blocks: the backup superblocks of groups 1 and 3 lie inside 8 MiB.
    if (!ext2test::MakeImage(image, "-t ext3 -b 1024 -g 2048", staging, "8M")) return "mke2fs failed";
    {
      const auto mounted = dir.path() / "mnt";
      KernelMount mount(image, mounted, "ext3", "data=ordered,commit=600");
      if (!mount.failure().empty()) return mount.failure();
      std::filesystem::remove(mounted / "a.bin");
      // Committed, so that its blocks are free for the next file.
      if (!CommitJournal(mounted)) return "fsync of the mounted folder failed";
      WriteFile(mounted / "c.bin", c);
      const int fd = ::open((mounted / "c.bin").c_str(), O_RDONLY);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!synced) return "fsync of c.bin failed";
      std::filesystem::copy_file(image, crash);
    }
    const std::string listing = Listing(crash);
    if (DebugfsAnswers(crash, {"stats"}, false).front().find("needs_recovery") == std::string::npos ||
        listing.find("c.bin") != std::string::npos || listing.find("a.bin") == std::string::npos)
      return "the kernel wrote the journalled blocks back before the copy was taken";
    *copy = ReadFile(crash);
    std::fill_n(copy->begin() + 1024, 1024, 0);
    return {};
  });
  return m;
}

// Files deleted before their data had blocks (delayed allocation): their inodes keep a size and
// name no block. The kernel here zeroes a deleted inode's size, so debugfs leaves them as a
// workload caught between allocation and deletion left them.
Made MakeDeletedBeforeAllocation() {
  Made m = MakeFromStaging("-t ext3 -b 1024", 3, 2000);
  if (!m.failure.empty()) return m;
  testsupport::TempDir dir;
  const std::string image = dir.path() / "v.img";
  WriteFile(image, m.image);
  WriteFile(dir.path() / "empty", {});
  const std::string empty = (dir.path() / "empty").string();
  DebugfsAnswers(image,
                 {"write " + empty + " small.bin", "write " + empty + " big.bin", "sif /small.bin size 100",
                  "sif /big.bin size 3000", "rm /small.bin", "rm /big.bin"},
                 true);
  m.image = ReadFile(image);
  return m;
}

// Bytes that differ from line to line of 64 and still pack small: a kept copy of a volume
// full of them stays a small file.
std::vector<uint8_t> Lines(size_t n, uint32_t id) {
  std::vector<uint8_t> v(n, ' ');
  char line[65];
  for (size_t at = 0; at < n; at += 64) {
    std::snprintf(line, sizeof line, "file %u line %zu of %zu\n", id, at / 64, n);
    std::copy_n(line, std::min<size_t>({std::strlen(line), 64, n - at}), v.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return v;
}

// A group's inode table moved by hand, in the primary descriptor table and the block bitmap
// only, as an offline tool may leave it, then written by the kernel: the backup tables still
// name the old place, whose blocks the kernel is free to give to files. e2fsck finds it clean.
Made MakeMovedInodeTable(const std::string& name, const std::string& mkfs, const std::string& type,
                         const std::string& size, size_t files, size_t fileBytes) {
  Made m;
  m.nothingDeleted = true;
  for (size_t i = 0; i < files; ++i) {
    const size_t bytes = fileBytes / 4 + (fileBytes * (i * 37 % 101)) / 64;
    m.originals.push_back({"d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt",
                           Lines(bytes, static_cast<uint32_t>(i))});
  }
  TakeKernelCopy(m, name, [&](std::vector<uint8_t>* copy) -> std::string {
    testsupport::TempDir dir;
    const std::string image = dir.path() / "v.img";
    if (!ext2test::MakeImage(image, mkfs, {}, size)) return "mke2fs failed";
    const std::string groups = testsupport::Capture("dumpe2fs " + ext2test::Quote(image) + " 2>/dev/null");
    const size_t group1 = groups.find("\nGroup 1:");
    const uint64_t groupEnd = NumberIn(groups.substr(group1), "-");
    const uint64_t old = NumberIn(groups.substr(group1), "Inode table at");
    const uint64_t last = NumberIn(groups.substr(group1 + groups.substr(group1).find("Inode table at")), "-");
    const uint64_t blocks = last - old + 1;
    const uint64_t bs = NumberIn(groups, "Block size:");
    if (old == 0 || last < old || groupEnd <= last + 2 * blocks) return "dumpe2fs gave no table of group 1";
    // Near the end of its group, where a fresh volume has nothing.
    const uint64_t moved = groupEnd - blocks - 16;
    std::vector<uint8_t> bytes = ReadFile(image);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(old * bs), blocks * bs,
                bytes.begin() + static_cast<std::ptrdiff_t>(moved * bs));
    WriteFile(image, bytes);
    const std::string n = std::to_string(blocks);
    DebugfsAnswers(image,
                   {"set_bg 1 inode_table " + std::to_string(moved), "setb " + std::to_string(moved) + " " + n,
                    "freeb " + std::to_string(old) + " " + n, "set_bg 1 checksum calc"},
                   true);
    if (ext2test::Run("e2fsck -fn " + ext2test::Quote(image)) != 0) return "e2fsck does not find the moved table clean";
    {
      const auto mounted = dir.path() / "mnt";
      KernelMount mount(image, mounted, type, "rw");
      if (!mount.failure().empty()) return mount.failure();
      for (int d = 0; d < 12; ++d) std::filesystem::create_directory(mounted / ("d" + std::to_string(d)));
      for (const Original& o : m.originals) WriteFile(mounted / o.path, o.bytes);
    }
    if (ext2test::Run("e2fsck -fn " + ext2test::Quote(image)) != 0) return "e2fsck does not find the written volume clean";
    const std::string backup = testsupport::Capture("dumpe2fs -o superblock=" + std::to_string(NumberIn(groups, "Backup superblock at")) +
                                                    " -o blocksize=" + std::to_string(bs) + " " + ext2test::Quote(image) +
                                                    " 2>/dev/null");
    if (NumberIn(backup.substr(backup.find("\nGroup 1:")), "Inode table at") != old)
      return "the backup table no longer names the old place";
    *copy = ReadFile(image);
    return {};
  });
  return m;
}

struct Volume {
  std::string name;
  Made (*make)();
};

const std::vector<Volume>& Volumes() {
  static const std::vector<Volume> volumes = {
      {"ext3_unclean_stop", [] { return MakeUncleanStop("-t ext3 -b 1024", "jo", {}); }},
      // Descriptor tags of other sizes: with checksums of version 2 and of version 3.
      {"ext3_unclean_stop_csum_v2", [] { return MakeUncleanStop("-t ext3 -b 1024 -O metadata_csum", "jo -c -v 2", {}); }},
      {"ext3_unclean_stop_csum_v3_4k",
       [] { return MakeUncleanStop("-t ext3 -b 4096 -O metadata_csum", "jo -c -v 3", {}); }},
      // A later transaction zeroes the root's inode-table block and the one after revokes it:
      // the copy must not be replayed, nor the revoke reach back past it to the first.
      {"ext3_unclean_stop_wrapped", [] { return MakeUncleanStop("-t ext3 -b 1024", "jo", {}, true); }},
      {"ext3_unclean_stop_revoke", [] {
         return MakeUncleanStop("-t ext3 -b 1024", "jo",
                                {"jc", "jo", "jw -b ROOT ZEROS", "jc", "jo", "jw -r ROOT /dev/null"});
       }},
      // The last transaction never committed: nothing of it is replayed.
      {"ext3_unclean_stop_uncommitted", [] { return MakeUncleanStop("-t ext3 -b 1024", "jo", {"jc", "jo", "jw -c -b ROOT ZEROS"}); }},
      // Each group's bitmaps and inode table kept together in group 0.
      {"ext3_flex_bg", [] { return MakeFromStaging("-t ext3 -b 1024 -g 1024 -O flex_bg -G 8", 45, 900); }},
      {"ext3_extents_turned_on", MakeExtentsTurnedOn},
      // A copy whose superblock lost the mark: the journal's own superblock says the log holds
      // transactions, and they are replayed all the same.
      {"ext3_unclean_stop_unmarked", [] {
         Made m = MakeUncleanStop("-t ext3 -b 1024", "jo", {});
         if (!m.failure.empty()) return m;
         testsupport::TempDir dir;
         const std::string image = dir.path() / "v.img";
         WriteFile(image, m.image);
         DebugfsAnswers(image, {"feature -needs_recovery"}, true);
         if (DebugfsAnswers(image, {"stats"}, false).front().find("needs_recovery") != std::string::npos)
           m.failure = "debugfs left needs_recovery";
         m.image = ReadFile(image);
         return m;
       }},
      {"ext3_kernel_data_journal", MakeKernelDataJournal},
      {"ext3_kernel_crash_without_primary", MakeKernelCrashWithoutPrimary},
      {"ext3_deleted_before_allocation", MakeDeletedBeforeAllocation},
      // Group 1's inode table moved in the primary table only: the backups name its old place.
      {"ext2_moved_inode_table",
       [] { return MakeMovedInodeTable("moved_inode_table_ext2", "-t ext2 -b 1024 -g 1024 -N 256", "ext2", "4M", 150, 18000); }},
      {"ext3_moved_inode_table",
       [] { return MakeMovedInodeTable("moved_inode_table_ext3", "-t ext3 -b 1024 -g 1024 -N 512", "ext3", "8M", 200, 24000); }},
      {"ext3_moved_inode_table_4k", [] {
         return MakeMovedInodeTable("moved_inode_table_ext3_4k", "-t ext3 -b 4096 -g 1024 -N 512 -J size=4", "ext3", "20M",
                                    150, 70000);
       }},
  };
  return volumes;
}

const Made& GetMade(size_t index) {
  static std::map<size_t, Made> made;
  auto it = made.find(index);
  if (it == made.end()) it = made.emplace(index, Volumes()[index].make()).first;
  return it->second;
}

struct Row {
  size_t volume;
  Build build;
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
  return Volumes()[info.param.volume].name + "_" + BuildName(info.param.build);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (size_t v = 0; v < Volumes().size(); ++v)
    for (Build b : {Build::kQuick, Build::kComplete}) rows.push_back({v, b});
  return rows;
}

class Ext2ToolVolume : public testing::TestWithParam<Row> {};

TEST_P(Ext2ToolVolume, StaysQuiet) {
  testsupport::ScopedHome home;
  const Row& row = GetParam();
  const Made& m = GetMade(row.volume);
  if (!m.skip.empty()) GTEST_SKIP() << m.skip;
  if (m.fullScanOnly && row.build == Build::kQuick) GTEST_SKIP() << "the volume has no primary superblock to open";
  ASSERT_TRUE(m.failure.empty()) << m.failure;
  MemoryDevice device(m.image);
  TreeBuildLoss loss;
  Tree root = BuildTree(row.build, device, &loss);
  ASSERT_TRUE(root);
  Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
  const std::string label = RowName({row, 0});
  // A file kept in extents is listed for that and written empty: never another file's bytes.
  std::vector<Original> judged;
  for (const Original& o : m.originals) {
    if (m.keptInExtents.count(o.path) == 0) {
      judged.push_back(o);
      continue;
    }
    const auto listed = out.listed.find(o.path);
    EXPECT_TRUE(listed != out.listed.end() && listed->second == RecoverFailure::kUnreadMapForm) << label << ": " << o.path;
    const auto file = out.files.find(o.path);
    EXPECT_TRUE(file == out.files.end() || file->second.empty()) << label << ": " << o.path << " was written as data";
  }
  EXPECT_EQ(damagesweep::ExpectQuiet(judged, out, label), 0) << damagesweep::Describe(loss);
  if (m.nothingDeleted)
    for (const auto& [path, reason] : out.listed) ADD_FAILURE() << label << ": " << path << " is listed: " << RecoverFailureText(reason);
  // Nor does anything come back unlisted that the volume does not hold: a file the journal
  // deleted is not written live with the bytes of the file that took its blocks.
  for (const auto& [path, bytes] : out.files) {
    if (out.listed.count(path) != 0) continue;
    const bool held = std::any_of(m.originals.begin(), m.originals.end(),
                                  [&](const Original& o) { return o.path == path && o.bytes == bytes; });
    EXPECT_TRUE(held) << label << ": " << path << " came back whole with bytes the volume does not hold for it";
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, Ext2ToolVolume, testing::ValuesIn(Rows()), RowName);

// ---- journals that cannot be replayed, and volumes made as Ext4: what the user is told ----

// Where the journal's first `count` blocks lie in the image, in the journal's own order.
std::vector<size_t> JournalOffsets(const std::string& image, size_t blockSize, size_t count) {
  std::vector<std::string> bmaps;
  for (size_t i = 0; i < count; ++i) bmaps.push_back("bmap <8> " + std::to_string(i));
  std::vector<size_t> offsets;
  for (const std::string& answer : DebugfsAnswers(image, bmaps, false)) offsets.push_back(NumberIn(answer) * blockSize);
  return offsets;
}

// The image offset of the last log block of `type` (1 descriptor, 2 commit, 5 revoke).
size_t LastLogBlock(const std::vector<uint8_t>& bytes, const std::vector<size_t>& journal, uint32_t type) {
  size_t found = 0;
  for (size_t i = 1; i < journal.size(); ++i)
    if (platform::LoadBE<uint32_t>(&bytes[journal[i]]) == kExt2JournalMagic &&
        platform::LoadBE<uint32_t>(&bytes[journal[i] + 4]) == type)
      found = journal[i];
  return found;
}

// Turns the journal 64bit: its superblock says so and the last descriptor's tags are written
// again at 12 bytes each, the first one's high word set to `high`.
void Widen(std::vector<uint8_t>& b, const std::vector<size_t>& journal, uint32_t high) {
  b[journal[0] + 0x2B] |= 0x2;
  const size_t descriptor = LastLogBlock(b, journal, 1);
  std::vector<std::pair<uint32_t, uint16_t>> tags;
  for (size_t at = 12; at + 8 <= 1024;) {
    const uint16_t flags = platform::LoadBE<uint16_t>(&b[descriptor + at + 6]);
    tags.emplace_back(platform::LoadBE<uint32_t>(&b[descriptor + at]), flags);
    at += 8 + ((flags & 0x2) != 0 ? 0 : 16);
    if ((flags & 0x8) != 0) break;
  }
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(descriptor + 12), 1024 - 12, 0);
  for (size_t i = 0; i < tags.size(); ++i) {
    const size_t at = descriptor + 12 + 12 * i;
    PutBE32(b, at, tags[i].first);
    PutBE32(b, at + 4, tags[i].second | 0x2u);  // no UUIDs between them
    PutBE32(b, at + 8, i == 0 ? high : 0);
  }
}

// A volume that needs its journal replayed but whose journal cannot be: said, and the tree is
// still built from what the volume's own places hold. Some of these journals have counts that
// run past their block or their log: read no further than the journal holds.
TEST(Ext2Journal, AJournalThatCannotBeReplayedIsSaidAndTheBuildGoesOn) {
  using Edit = void (*)(std::vector<uint8_t>&, const std::vector<size_t>&);
  struct Case {
    const char* name;
    size_t volume;  // of Volumes(): 0 one transaction, 4 three with a revoke
    std::vector<std::string> requests;
    Edit edit;
    bool flagCleared = false;
  };
  const Case cases[] = {
      {"journal inode cleared", 0, {"clri <8>"}, nullptr},
      {"journal on another device", 0, {"ssv journal_inum 0"}, nullptr},
      {"journal superblock zeroed", 0, {}, [](auto& b, const auto& j) { std::fill_n(b.begin() + j[0], 1024, 0); }},
      {"log longer than the journal file", 0, {}, [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x10, 1u << 20); }},
      {"log's first block at 0", 0, {}, [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x14, 0); }},
      {"log's first block past its end", 0, {},
       [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x14, platform::LoadBE<uint32_t>(&b[j[0] + 0x10])); }},
      {"log's start before its first block", 0, {}, [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x14, 5); }},
      {"log's start past its end", 0, {}, [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x1C, 0xFFFFFFF0u); }},
      {"more users than the superblock holds", 0, {}, [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x40, 4096); }},
      {"revoke count past its block", 4, {},
       [](auto& b, const auto& j) { PutBE32(b, LastLogBlock(b, j, 5) + 12, 1025); }},
      // No tag says it is the last: the ones read on past the real ones would take the commit
      // block for a copy.
      {"descriptor tags running past the real ones", 0, {},
       [](auto& b, const auto& j) {
         const size_t descriptor = LastLogBlock(b, j, 1);
         for (size_t at = 12; at + 8 <= 1024;) {
           const uint16_t flags = platform::LoadBE<uint16_t>(&b[descriptor + at + 6]);
           b[descriptor + at + 7] = static_cast<uint8_t>(flags & ~0x8u);
           at += 8 + ((flags & 0x2) != 0 ? 0 : 16);
         }
       }},
      // A tag naming a block the volume does not have: never taken for another one.
      {"descriptor tag past the volume's end", 0, {},
       [](auto& b, const auto& j) { PutBE32(b, LastLogBlock(b, j, 1) + 12, 0x7FFFFFF0u); }},
      // A 64bit journal whose first tag names a block past what 32 bits number. mke2fs keeps
      // the journal of a 64bit volume in extents, which are not read, so no tool makes a 64bit
      // journal this reader walks: the descriptor's tags are written again at that width.
      {"64bit tag with its high word set", 0, {}, [](auto& b, const auto& j) { Widen(b, j, 1); }},
      // The volume's superblock no longer says that the journal holds transactions; the
      // journal's own superblock still does, and its log cannot be walked.
      {"needs_recovery cleared, log's first block at 0", 0, {"feature -needs_recovery"},
       [](auto& b, const auto& j) { PutBE32(b, j[0] + 0x14, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made& base = GetMade(c.volume);
    ASSERT_TRUE(base.failure.empty()) << base.failure;
    testsupport::TempDir dir;
    const std::string image = dir.path() / "v.img";
    WriteFile(image, base.image);
    if (!c.requests.empty()) DebugfsAnswers(image, c.requests, true);
    if (c.edit != nullptr) {
      const std::vector<size_t> journal = JournalOffsets(image, 1024, 64);
      std::vector<uint8_t> bytes = ReadFile(image);
      c.edit(bytes, journal);
      WriteFile(image, bytes);
    }
    ASSERT_EQ(DebugfsAnswers(image, {"stats"}, false).front().find("needs_recovery") == std::string::npos,
              c.flagCleared);
    for (Build build : {Build::kQuick, Build::kComplete}) {
      SCOPED_TRACE(BuildName(build));
      testsupport::ScopedHome home;
      MemoryDevice device(ReadFile(image));
      TreeBuildLoss loss;
      Tree root = BuildTree(build, device, &loss);
      EXPECT_EQ(loss.unreplayedJournals, 1u);
      ASSERT_TRUE(root);
      // The stale metadata: b.bin, unchanged since before the stop, is there whole.
      const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
      const auto b = out.files.find("docs/b.bin");
      ASSERT_NE(b, out.files.end());
      EXPECT_EQ(b->second, base.originals[1].bytes);
    }
  }
}

// A journal with checksums whose committed transaction does not verify: it is not replayed,
// nor anything after it, and that is said. What comes back whole is what the files were
// before that transaction or after it; a file whose inode it changed is listed, since its
// blocks may hold another file's data by now.
TEST(Ext2Journal, ATransactionThatDoesNotVerifyIsNotReplayedAndSaid) {
  using Edit = void (*)(std::vector<uint8_t>&, const std::vector<size_t>&);
  struct Case {
    const char* name;
    std::vector<std::string> after;  // transactions behind the unclean stop's
    Edit edit;
    bool stopReplayed;  // the unclean stop's transaction verifies and is replayed
  };
  const Edit breakCommit = [](auto& b, const auto& j) { b[LastLogBlock(b, j, 2) + 0x200] ^= 0x55; };
  const Case cases[] = {
      {"commit checksum broken", {}, breakCommit, false},
      // The copy of the root folder's block names c.bin: renamed in the log, its checksum fails.
      {"data block checksum broken", {},
       [](auto& b, const auto& j) {
         const std::string name = "c.bin";
         for (size_t i = 1; i < j.size(); ++i) {
           const auto at = std::search(b.begin() + j[i], b.begin() + j[i] + 1024, name.begin(), name.end());
           if (at != b.begin() + j[i] + 1024) *at = 'x';
         }
       },
       false},
      // A later transaction zeroes the root's inode-table block: its commit does not verify.
      {"later commit checksum broken", {"jc", "jo -c -v 3", "jw -b ROOT ZEROS"}, breakCommit, true},
  };
  const std::map<std::string, std::vector<uint8_t>> before = {{"a.bin", Pattern(5000, 1)}, {"docs/b.bin", Pattern(3000, 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made base = MakeUncleanStop("-t ext3 -b 1024 -O metadata_csum", "jo -c -v 3", c.after);
    ASSERT_TRUE(base.failure.empty()) << base.failure;
    testsupport::TempDir dir;
    const std::string image = dir.path() / "v.img";
    WriteFile(image, base.image);
    std::vector<uint8_t> bytes = ReadFile(image);
    c.edit(bytes, JournalOffsets(image, 1024, 64));
    for (Build build : {Build::kQuick, Build::kComplete}) {
      SCOPED_TRACE(BuildName(build));
      testsupport::ScopedHome home;
      MemoryDevice device(bytes);
      TreeBuildLoss loss;
      Tree root = BuildTree(build, device, &loss);
      EXPECT_EQ(loss.unreplayedJournals, 1u);
      ASSERT_TRUE(root);
      const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
      for (const auto& [path, written] : out.files) {
        if (out.listed.count(path) != 0) continue;
        const bool was = before.count(path) != 0 && before.at(path) == written;
        const bool is = std::any_of(base.originals.begin(), base.originals.end(),
                                    [&](const Original& o) { return o.path == path && o.bytes == written; });
        EXPECT_TRUE(was || is) << path << " came back whole with bytes it never held";
      }
      if (c.stopReplayed) {
        Outcome judged = out;
        judged.loss = {};  // the unreplayed transaction is said, and checked above
        EXPECT_EQ(damagesweep::ExpectQuiet(base.originals, judged, "after the stop"), 0);
      } else {
        // Still live before the stop, with c.bin's data in its blocks now.
        const auto a = out.listed.find("a.bin");
        EXPECT_TRUE(a != out.listed.end() && a->second == RecoverFailure::kStaleInode);
        EXPECT_EQ(out.files.count("c.bin"), 0u);
      }
    }
  }
}

// The older journal checksum: a CRC-32 of each transaction's descriptor and copies in its
// commit block. No tool writes it any more, so it is set on the one transaction debugfs wrote.
// A sum that does not match ends the replay there, said; with asynchronous commits it is how
// a transaction whose copies never all reached the log shows, and it is quietly not replayed.
TEST(Ext2Journal, TheOlderCommitChecksumIsVerified) {
  struct Case {
    const char* name;
    bool wrongSum;
    bool async;
  };
  const Case cases[] = {{"sum matches", false, false}, {"sum wrong", true, false}, {"sum wrong, async commits", true, true}};
  const Made& base = GetMade(0);
  ASSERT_TRUE(base.failure.empty()) << base.failure;
  testsupport::TempDir dir;
  const std::string image = dir.path() / "v.img";
  WriteFile(image, base.image);
  const std::vector<size_t> journal = JournalOffsets(image, 1024, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base.image;
    const size_t descriptor = LastLogBlock(bytes, journal, 1), commit = LastLogBlock(bytes, journal, 2);
    uint32_t sum = ~0u;
    bool inside = false;
    for (size_t at : journal) {
      if (at == commit) break;
      inside = inside || at == descriptor;
      if (inside) sum = platform::Crc32Be(sum, std::span<const uint8_t>(&bytes[at], 1024));
    }
    bytes[journal[0] + 0x27] |= 0x1;                // the older checksum
    if (c.async) bytes[journal[0] + 0x2B] |= 0x4;  // asynchronous commits
    bytes[commit + 0x0C] = 1;                       // a CRC-32 of 4 bytes
    bytes[commit + 0x0D] = 4;
    PutBE32(bytes, commit + 0x10, c.wrongSum ? sum ^ 1 : sum);
    for (Build build : {Build::kQuick, Build::kComplete}) {
      SCOPED_TRACE(BuildName(build));
      testsupport::ScopedHome home;
      MemoryDevice device(bytes);
      TreeBuildLoss loss;
      Tree root = BuildTree(build, device, &loss);
      ASSERT_TRUE(root);
      EXPECT_EQ(loss.unreplayedJournals, c.wrongSum && !c.async ? 1u : 0u);
      const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
      EXPECT_EQ(out.files.count("c.bin"), c.wrongSum ? 0u : 1u) << "made by the transaction";
      if (!c.wrongSum) {
        EXPECT_EQ(damagesweep::ExpectQuiet(base.originals, out, c.name), 0);
      }
    }
  }
}

// Volumes made as Ext4, with the features mke2fs gives them: the quick build refuses them and
// names the features; the full scan, where it finds the volume, reads what its maps allow, lists
// every file kept in extents, and names the features too.
TEST(Ext2Features, VolumesMadeAsExt4AreRefusedOrListedWithTheirFeaturesNamed) {
  struct Case {
    const char* options;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"-t ext4 -b 1024 -g 1024", {"extents", "64bit"}},
      {"-t ext4 -b 1024 -O ^64bit,^flex_bg", {"extents"}},
      {"-t ext4 -b 4096 -O ^64bit,inline_data", {"extents", "inline_data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Made m = MakeFromStaging(c.options, 5, 1500);
    ASSERT_TRUE(m.failure.empty()) << m.failure;
    {
      // Listed as the Ext volume it is, so that choosing it leads to the words below.
      MemoryDevice device(m.image);
      CExt2Volume probe(&device, 0);
      EXPECT_EQ(probe.GetFileSystemType(), FS_EXT3);
      EXPECT_EQ(probe.GetSectorCount(), m.image.size() / kSectorSize);
    }
    for (Build build : {Build::kQuick, Build::kComplete}) {
      SCOPED_TRACE(BuildName(build));
      testsupport::ScopedHome home;
      MemoryDevice device(m.image);
      TreeBuildLoss loss;
      Tree root = BuildTree(build, device, &loss);
      // The scan finds the volume, its 64-byte descriptors too.
      if (build == Build::kComplete) {
        ASSERT_TRUE(root);
      }
      const std::string names = Ext2FeatureNames(static_cast<uint32_t>(loss.unreadFeatures));
      for (const std::string& feature : c.named) EXPECT_NE(names.find(feature), std::string::npos) << names;
      if (build == Build::kQuick) {
        EXPECT_FALSE(root) << "a volume with features the reader does not read was read";
        continue;
      }
      const Outcome out = damagesweep::RecoverEverything(root.get(), device, loss);
      for (const auto& [path, bytes] : out.files) {
        const auto listed = out.listed.find(path);
        // Whatever it wrote unlisted is a file's own bytes; a file kept in extents is listed.
        if (listed == out.listed.end()) {
          const bool own = std::any_of(m.originals.begin(), m.originals.end(),
                                       [&](const Original& o) { return o.bytes == bytes; });
          EXPECT_TRUE(own || bytes.empty()) << path << " came back with other bytes";
        } else if (listed->second == RecoverFailure::kUnreadMapForm) {
          EXPECT_TRUE(bytes.empty()) << path << " was written as data";
        }
      }
      size_t extents = 0;
      for (const auto& [path, reason] : out.listed) extents += reason == RecoverFailure::kUnreadMapForm;
      EXPECT_GE(extents, m.originals.size()) << "every file of a volume made with extents is kept in them";
    }
  }
}

TEST(Ext2Features, FeatureNamesAreTheToolsOwn) {
  EXPECT_EQ(Ext2FeatureNames(0), "");
  EXPECT_EQ(Ext2FeatureNames(0x0040 | 0x0080), "extents, 64bit");
  EXPECT_EQ(Ext2FeatureNames(0x8000 | 0x10000), "inline_data, encrypt");
  EXPECT_EQ(Ext2FeatureNames(0x80000000u), "0x80000000");
}

}  // namespace
