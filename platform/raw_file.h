// A file or block device opened for reading only.
//
// Every source of a recovery goes through this: nothing here can open for writing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Test seam: makes reads of one file fail with EIO on chosen byte ranges, as a failing
// disk does, so that the real read path can be tried against unreadable sectors. The
// file is known by its device and inode, so every RawFile opened on it is affected,
// whatever path opened it. Off (and free) unless a test installs faults.
struct ReadFault {
  uint64_t offset;
  uint64_t length;
};
// `shortReadsFirst`: a read that starts before a fault first delivers the bytes in front
// of it (what the kernel does for buffered reads); otherwise any read touching a fault
// fails whole, with nothing delivered. False when `path` cannot be looked at.
bool SetReadFaults(const std::string& path, std::vector<ReadFault> faults, bool shortReadsFirst = true);
void ClearReadFaults();
// How many reads touched an installed fault since the faults were last cleared:
// what a failing disk would have been asked for its unreadable sectors.
uint64_t ReadFaultHits();
// Test seam: `hook` runs right before every device read of one file (each piece a read is made
// of), on the reading thread, as a slow disk's time would pass there; an empty hook removes it.
// False when `path` cannot be looked at.
bool SetReadPieceHook(const std::string& path, std::function<void()> hook);

// Reads made on this thread stop before their next device read once `cancelled` says so: a
// read the user gave up on does not wait for the rest of a large request on a slow disk. What
// was read is delivered and LastError() says ECANCELED. Scopes nest; threads a scope's
// thread starts for its reads take its check with ReadCancelCheck().
class ReadCancelScope {
 public:
  explicit ReadCancelScope(std::function<bool()> cancelled);
  ~ReadCancelScope();
  ReadCancelScope(const ReadCancelScope&) = delete;
  ReadCancelScope& operator=(const ReadCancelScope&) = delete;

 private:
  std::function<bool()> m_cancelled;
  const std::function<bool()>* m_previous;
};
// Whether the reads of this thread are to stop; false outside any scope.
bool ReadCancelled();
// The check of this thread's innermost scope; empty outside any scope.
std::function<bool()> ReadCancelCheck();

class RawFile {
 public:
  RawFile() = default;
  explicit RawFile(const std::string& path) { Open(path); }
  ~RawFile() { Close(); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  RawFile(RawFile&& other) noexcept
      : fd_(other.fd_),
        errno_(other.errno_.load()),
        dev_(other.dev_),
        ino_(other.ino_),
        directBlock_(other.directBlock_) {
    other.fd_ = -1;
  }
  RawFile& operator=(RawFile&& other) noexcept;

  // Opens `path` with O_RDONLY | O_CLOEXEC, closing what was open. Only a regular file
  // or a block device opens (a directory, FIFO or character device is refused). False
  // on failure; LastError() then holds errno.
  //
  // A block device is read past the page cache (O_DIRECT) at its logical sector size:
  // a buffered read that meets one unreadable sector fails the whole cached folio around
  // it, and the kernel asks the disk for it again (readahead, then the page's own read),
  // so only direct reads lose no more than the sectors the disk refuses and ask for each
  // once. They go in pieces as large as one request to a disk usually carries, straight
  // into the caller's memory where it lies on the sector grid, and the scan reads ahead on
  // threads of its own. Image files keep the page cache.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // A scan and a preview may read one file at once: then this is the error of the call
  // that ended last.
  int LastError() const { return errno_.load(std::memory_order_relaxed); }

  // The most a buffered read asks of the file at once, so that a cancelled read waits for
  // no more than one piece.
  static constexpr size_t kReadPiece = 128 * 1024;
  // The same for a direct read: a disk pays for every request, so a healthy one is read
  // as fast as large requests read it only when the pieces are as large; the sectors
  // around a bad one are salvaged one by one only within its piece.
  static constexpr size_t kDirectPiece = 1024 * 1024;

  // Reads up to `length` bytes at `offset`, in pieces, retrying after EINTR and short
  // reads. Returns the bytes read: fewer than `length` at end of file, on an I/O error or
  // when the thread's reads were cancelled (LastError() tells which: 0 for end of file).
  size_t ReadAt(void* buffer, size_t length, uint64_t offset);
  // As ReadAt, but what the medium itself delivers now: a buffered file's cached copy of
  // the bytes is forgotten first.
  size_t ReadUncachedAt(void* buffer, size_t length, uint64_t offset);
  // Lets the page cache forget [offset, offset + length) of a buffered file, so that the next
  // read of those bytes asks the medium; nothing for direct reads, which never keep them.
  void DropCached(uint64_t offset, uint64_t length) const;
  // True only when all `length` bytes were read.
  bool ReadExactAt(void* buffer, size_t length, uint64_t offset) { return ReadAt(buffer, length, offset) == length; }

  // The bytes a failed read may have lost in one piece: a direct read goes to the device
  // in pieces of this many bytes, so a failure lies in the piece it stopped at. 0 when
  // the whole rest of a request may have failed with it (a buffered read).
  size_t FailureUnit() const { return directBlock_ ? kDirectPiece : 0; }
  // The smallest read the device fails alone: its logical sector size for a direct read,
  // else 512.
  size_t SalvageUnit() const { return directBlock_ ? directBlock_ : 512; }
  bool IsDirect() const { return directBlock_ != 0; }

  // Size in bytes of a regular file or a block device (BLKGETSIZE64); 0 when unknown.
  uint64_t Size() const;
  bool IsBlockDevice() const;
  int Descriptor() const { return fd_; }

 private:
  size_t ReadDirect(unsigned char* out, size_t length, uint64_t offset);

  int fd_ = -1;
  std::atomic<int> errno_{0};
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  size_t directBlock_ = 0;  // the logical sector size when reads are direct, else 0
};

}  // namespace platform
