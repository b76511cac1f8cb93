#include "platform/raw_file.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/blocking_call.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct FaultSet {
  std::vector<ReadFault> faults;
  bool shortReadsFirst = true;
  std::function<void()> pieceHook;
};

std::atomic<bool> g_faultsInstalled{false};
std::atomic<uint64_t> g_faultHits{0};
std::mutex g_faultLock;
std::map<std::pair<uint64_t, uint64_t>, FaultSet>& FaultTable() {
  static std::map<std::pair<uint64_t, uint64_t>, FaultSet> table;
  return table;
}

// How many bytes of a read of `want` bytes at `pos` may go to the file: all of them, the
// part in front of the first fault it touches, or -1 for an I/O error.
int64_t FaultLimit(uint64_t dev, uint64_t ino, uint64_t pos, size_t want) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  auto it = FaultTable().find({dev, ino});
  if (it == FaultTable().end()) return static_cast<int64_t>(want);
  uint64_t limit = want;
  for (const ReadFault& f : it->second.faults) {
    if (f.length == 0 || f.offset >= pos + limit || f.offset + f.length <= pos) continue;
    if (f.offset <= pos || !it->second.shortReadsFirst) return -1;
    limit = f.offset - pos;
  }
  return static_cast<int64_t>(limit);
}

// Runs the piece hook installed for the file, if any.
void RunPieceHook(uint64_t dev, uint64_t ino) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(g_faultLock);
    auto it = FaultTable().find({dev, ino});
    if (it == FaultTable().end() || !it->second.pieceHook) return;
    hook = it->second.pieceHook;
  }
  hook();
}

thread_local const std::function<bool()>* t_readCancel = nullptr;

}  // namespace

ReadCancelScope::ReadCancelScope(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled)), m_previous(t_readCancel) {
  t_readCancel = m_cancelled ? &m_cancelled : m_previous;
}

ReadCancelScope::~ReadCancelScope() { t_readCancel = m_previous; }

bool ReadCancelled() { return t_readCancel != nullptr && (*t_readCancel)(); }

std::function<bool()> ReadCancelCheck() { return t_readCancel != nullptr ? *t_readCancel : std::function<bool()>(); }

bool SetReadPieceHook(const std::string& path, std::function<void()> hook) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> hold(g_faultLock);
  FaultTable()[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}].pieceHook = std::move(hook);
  g_faultsInstalled.store(true);
  return true;
}

bool SetReadFaults(const std::string& path, std::vector<ReadFault> faults, bool shortReadsFirst) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> hold(g_faultLock);
  FaultSet& set = FaultTable()[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
  set.faults = std::move(faults);
  set.shortReadsFirst = shortReadsFirst;
  g_faultsInstalled.store(true);
  return true;
}

void ClearReadFaults() {
  std::lock_guard<std::mutex> hold(g_faultLock);
  FaultTable().clear();
  g_faultsInstalled.store(false);
  g_faultHits.store(0);
}

uint64_t ReadFaultHits() { return g_faultHits.load(); }

RawFile& RawFile::operator=(RawFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    errno_ = other.errno_.load();
    dev_ = other.dev_;
    ino_ = other.ino_;
    directBlock_ = other.directBlock_;
    other.fd_ = -1;
  }
  return *this;
}

bool RawFile::Open(const std::string& path) {
  Close();
  errno_ = 0;
  if (path.empty()) {
    errno_ = ENOENT;
    return false;
  }
  // Only regular files and block devices are sources. Checked before the open too,
  // because opening a FIFO without a writer would block for ever; block devices keep
  // their ordinary open (no O_NONBLOCK, which would skip the media check of floppies
  // and card readers).
  auto isSource = [](const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    errno_ = errno;
    return false;
  }
  if (!isSource(st)) {
    errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  int fd = -1;
  bool direct = false;
  if (S_ISBLK(st.st_mode)) {
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    } while (fd < 0 && errno == EINTR);
    direct = fd >= 0;
  }
  // A device that refuses direct reads is still read, through the cache.
  while (fd < 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) {
    errno_ = errno;
    return false;
  }
  if (::fstat(fd, &st) != 0 || !isSource(st)) {  // replaced between the two looks
    errno_ = EINVAL;
    ::close(fd);
    return false;
  }
  if (direct) {
    int block = 0;
    if (::ioctl(fd, BLKSSZGET, &block) != 0 || block < 512 || block > 65536 || (block & (block - 1)) != 0) block = 512;
    if (static_cast<size_t>(block) > kDirectPiece) block = static_cast<int>(kDirectPiece);
    directBlock_ = static_cast<size_t>(block);
  }
  fd_ = fd;
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
  return true;
}

void RawFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  directBlock_ = 0;
}

namespace {

struct FreeAligned {
  void operator()(void* p) const { std::free(p); }
};

// Each reading thread keeps one aligned piece for the reads that cannot go straight into
// the caller's memory: allocated per read, a piece this size is mapped, faulted in page
// by page and unmapped again every time.
unsigned char* BouncePiece(size_t alignment, size_t bytes) {
  thread_local std::unique_ptr<unsigned char, FreeAligned> piece;
  thread_local size_t pieceAlignment = 0;
  if (!piece || pieceAlignment < alignment) {
    piece.reset();
    void* raw = nullptr;
    if (::posix_memalign(&raw, alignment, bytes) != 0) return nullptr;
    piece.reset(static_cast<unsigned char*>(raw));
    pieceAlignment = alignment;
  }
  return piece.get();
}

}  // namespace

size_t RawFile::ReadDirect(unsigned char* out, size_t length, uint64_t offset) {
  // Only a piece the caller's buffer cannot take as it stands goes through the bounce
  // piece: a start or end off the sector grid, or memory not aligned for the device.
  unsigned char* bounce = nullptr;
  bool refused = false;  // the device refused the caller's memory once: the rest bounces
  const uint64_t block = directBlock_;
  size_t done = 0;
  while (done < length) {
    const uint64_t pos = offset + done;
    if (pos < offset || pos > static_cast<uint64_t>(LLONG_MAX) - kDirectPiece) {
      errno_ = EINVAL;
      break;
    }
    if (ReadCancelled()) {
      errno_ = ECANCELED;
      break;
    }
    // Pieces start at the request's own (aligned) start, so a failed piece is the one
    // the delivered bytes stop in.
    const uint64_t start = pos - pos % block;
    const uint64_t wantEnd = offset + length;
    uint64_t end = std::min<uint64_t>(start + kDirectPiece, wantEnd + (block - 1));
    end -= end % block;
    if (end <= start) end = start + block;
    // Read straight into the caller's memory when the piece lies on the grid there and the
    // memory on a page, as the bounce piece does: the kernel then hands the device one
    // request for as much as the memory's pages allow, and nothing is copied.
    const bool inPlace = !refused && start == pos && end <= wantEnd &&
                         reinterpret_cast<uintptr_t>(out + done) % std::max<uint64_t>(block, 4096) == 0;
    unsigned char* into = out + done;
    if (!inPlace) {
      if (bounce == nullptr) bounce = BouncePiece(std::max<size_t>(block, 4096), kDirectPiece);
      if (bounce == nullptr) {
        errno_ = ENOMEM;
        break;
      }
      into = bounce;
    }
    if (g_faultsInstalled.load(std::memory_order_relaxed)) RunPieceHook(dev_, ino_);
    ssize_t n = -1;
    int error = 0;
    RunBlockingCall([&] {
      n = ::pread(fd_, into, static_cast<size_t>(end - start), static_cast<off_t>(start));
      error = errno;
    });
    if (n < 0) {
      if (error == EINTR) continue;
      // A device that wants its memory aligned more strictly refuses the caller's, not the
      // sectors: the read goes through the bounce piece instead, never taken for a bad one.
      if (error == EINVAL && inPlace) {
        refused = true;
        continue;
      }
      errno_ = error;
      break;
    }
    const uint64_t reached = start + static_cast<uint64_t>(n);
    if (reached <= pos) break;  // end of the device
    const size_t take = static_cast<size_t>(std::min(reached, wantEnd) - pos);
    if (!inPlace) std::memcpy(out + done, bounce + (pos - start), take);
    done += take;
  }
  return done;
}

void RawFile::DropCached(uint64_t offset, uint64_t length) const {
  if (fd_ < 0 || directBlock_ != 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX))
    return;
  ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

size_t RawFile::ReadAt(void* buffer, size_t length, uint64_t offset) {
  errno_ = 0;
  if (fd_ < 0) {
    errno_ = EBADF;
    return 0;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  if (directBlock_ != 0) return ReadDirect(out, length, offset);
  size_t done = 0;
  bool hit = false;
  while (done < length) {
    uint64_t pos = offset + done;
    if (pos < offset || pos > static_cast<uint64_t>(LLONG_MAX)) {
      errno_ = EINVAL;
      break;
    }
    if (ReadCancelled()) {
      errno_ = ECANCELED;
      break;
    }
    size_t want = std::min(length - done, kReadPiece);
    if (g_faultsInstalled.load(std::memory_order_relaxed)) {
      const int64_t allowed = FaultLimit(dev_, ino_, pos, want);
      if (allowed < 0 || static_cast<size_t>(allowed) < want) {
        if (!hit) g_faultHits.fetch_add(1);
        hit = true;
      }
      if (allowed < 0) {
        errno_ = EIO;
        break;
      }
      want = static_cast<size_t>(allowed);
      RunPieceHook(dev_, ino_);
    }
    ssize_t n = -1;
    int error = 0;
    RunBlockingCall([&] {
      n = ::pread(fd_, out + done, want, static_cast<off_t>(pos));
      error = errno;
    });
    if (n < 0) {
      if (error == EINTR) continue;
      errno_ = error;
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t RawFile::ReadUncachedAt(void* buffer, size_t length, uint64_t offset) {
  DropCached(offset, length);
  return ReadAt(buffer, length, offset);
}

uint64_t RawFile::Size() const {
  if (fd_ < 0) return 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return 0;
    return bytes;
  }
  return st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool RawFile::IsBlockDevice() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace platform
