// A disk that fails as a failing disk does, for a loop device to sit on: a FUSE file system
// whose one file "disk" serves the bytes of an image file (FAILING_DISK_IMAGE), failing with
// EIO every read that touches a chosen 512-byte sector, slowing every read, or failing every
// read from some read on. Each read reaches the server (direct I/O, no page cache between), so
// its counts are what the disk was asked.
//
// "control" takes lines: "bad <sector>", "clear", "delay <ms>", "die <reads>" (every read after
// that many more fails), "reset" (counts to zero). "stats" tells "reads <n>", "singles <n>" (reads
// of one sector), "failed <n>", a
// line "sector <s> <failed reads touching it>" for each chosen sector that was asked, and a line
// "fail <offset> <bytes>" for each of the first failed reads since the counts were reset.
#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct State {
  std::mutex lock;
  int image = -1;
  uint64_t size = 0;
  std::set<uint64_t> bad;
  std::map<uint64_t, uint64_t> failedPerSector;
  uint64_t reads = 0;
  uint64_t singleReads = 0;  // of one 512-byte sector
  uint64_t failed = 0;
  std::vector<std::pair<uint64_t, uint64_t>> failedReads;  // the first few, for a test that fails to show
  unsigned delayMs = 0;
  std::optional<uint64_t> dieAfter;  // the read count after which every read fails
  std::string pending;               // a control line not yet ended
};

State g;

constexpr size_t kStatsRoom = 1 << 20;
constexpr size_t kFailedReadsKept = 64;

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof(*st));
  const std::string p = path;
  if (p == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  st->st_nlink = 1;
  if (p == "/disk") {
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(g.size);
  } else if (p == "/control") {
    st->st_mode = S_IFREG | 0200;
  } else if (p == "/stats") {
    st->st_mode = S_IFREG | 0444;
    st->st_size = kStatsRoom;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::string(path) != "/") return -ENOENT;
  for (const char* name : {".", "..", "disk", "control", "stats"}) fill(buf, name, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const std::string p = path;
  if (p != "/disk" && p != "/control" && p != "/stats") return -ENOENT;
  fi->direct_io = 1;  // every read comes here, none is answered from a cache
  fi->keep_cache = 0;
  return 0;
}

int Truncate(const char*, off_t, fuse_file_info*) { return 0; }

std::string Stats() {
  std::lock_guard<std::mutex> hold(g.lock);
  std::ostringstream out;
  out << "reads " << g.reads << "\nsingles " << g.singleReads << "\nfailed " << g.failed << "\n";
  for (const auto& [sector, count] : g.failedPerSector) out << "sector " << sector << " " << count << "\n";
  for (const auto& [offset, bytes] : g.failedReads) out << "fail " << offset << " " << bytes << "\n";
  return out.str();
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  const std::string p = path;
  if (p == "/stats") {
    const std::string text = Stats();
    if (static_cast<size_t>(offset) >= text.size()) return 0;
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
  }
  if (p != "/disk") return -EACCES;
  unsigned delay = 0;
  bool fail = false;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    ++g.reads;
    if (size == 512) ++g.singleReads;
    delay = g.delayMs;
    if (g.dieAfter && g.reads > *g.dieAfter) fail = true;
    const uint64_t first = static_cast<uint64_t>(offset) / 512;
    const uint64_t end = (static_cast<uint64_t>(offset) + size + 511) / 512;
    for (auto it = g.bad.lower_bound(first); it != g.bad.end() && *it < end; ++it) {
      ++g.failedPerSector[*it];
      fail = true;
    }
    if (fail && ++g.failed <= kFailedReadsKept) g.failedReads.emplace_back(static_cast<uint64_t>(offset), size);
  }
  if (delay != 0) ::usleep(delay * 1000);
  if (fail) return -EIO;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(g.image, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

void Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  uint64_t value = 0;
  in >> verb >> value;
  std::lock_guard<std::mutex> hold(g.lock);
  if (verb == "bad") {
    g.bad.insert(value);
  } else if (verb == "clear") {
    g.bad.clear();
    g.dieAfter.reset();
    g.delayMs = 0;
  } else if (verb == "delay") {
    g.delayMs = static_cast<unsigned>(value);
  } else if (verb == "die") {
    g.dieAfter = g.reads + value;
  } else if (verb == "reset") {
    g.reads = 0;
    g.singleReads = 0;
    g.failed = 0;
    g.failedPerSector.clear();
    g.failedReads.clear();
    if (g.dieAfter) g.dieAfter.reset();
  }
}

int Write(const char* path, const char* buf, size_t size, off_t, fuse_file_info*) {
  if (std::string(path) != "/control") return -EACCES;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    g.pending.append(buf, size);
    const size_t end = g.pending.rfind('\n');
    if (end == std::string::npos) return static_cast<int>(size);
    text = g.pending.substr(0, end);
    g.pending.erase(0, end + 1);
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) Command(line);
  return static_cast<int>(size);
}

}  // namespace

int main(int argc, char** argv) {
  const char* image = std::getenv("FAILING_DISK_IMAGE");
  if (image == nullptr) return 2;
  g.image = ::open(image, O_RDONLY | O_CLOEXEC);
  if (g.image < 0) return 2;
  struct stat st {};
  if (::fstat(g.image, &st) != 0) return 2;
  g.size = static_cast<uint64_t>(st.st_size);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  return fuse_main(argc, argv, &ops, nullptr);
}
