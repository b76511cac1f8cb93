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
        directFd_(other.directFd_),
        errno_(other.errno_.load()),
        dev_(other.dev_),
        ino_(other.ino_),
        size_(other.size_),
        block_(other.block_),
        directBlock_(other.directBlock_) {
    other.fd_ = -1;
    other.directFd_ = -1;
  }
  RawFile& operator=(RawFile&& other) noexcept;

  // Opens `path` with O_RDONLY | O_CLOEXEC, closing what was open. Only a regular file
  // or a block device opens (a directory, FIFO or character device is refused). False
  // on failure; LastError() then holds errno.
  //
  // Every read goes through the page cache, whose read-ahead reads a healthy disk as fast
  // as it goes. But a buffered read that meets one unreadable sector fails the whole cached
  // folio around it, so a block device gets a second descriptor opened O_DIRECT: what a
  // failed read lost is asked again through it (ReadUncachedAt), one logical sector at a
  // time, so that no more is lost than the sectors the disk refuses.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // A scan and a preview may read one file at once: then this is the error of the call
  // that ended last.
  int LastError() const { return errno_.load(std::memory_order_relaxed); }

  // The most a read asks of the device at once: what the kernel reads ahead by default, so
  // a healthy read costs few calls and a cancelled one waits for no more than one piece.
  static constexpr size_t kReadPiece = 128 * 1024;

  // Reads up to `length` bytes at `offset`, in pieces of at most kReadPiece, retrying after
  // EINTR. Returns the bytes read: fewer than `length` at end of file, on an I/O error or
  // when the thread's reads were cancelled (LastError() tells which: 0 for end of file). A
  // block device reads short only where it failed or ended, so a short read inside it is
  // taken as the failure it is and not asked again here.
  size_t ReadAt(void* buffer, size_t length, uint64_t offset);
  // As ReadAt, but what the medium itself delivers now: a block device's direct descriptor
  // at its logical sector size, else the page cache's copy forgotten first.
  size_t ReadUncachedAt(void* buffer, size_t length, uint64_t offset);
  // Lets the page cache forget [offset, offset + length) of the file, so that the next
  // buffered read of those bytes asks the medium.
  void DropCached(uint64_t offset, uint64_t length) const;
  // True only when all `length` bytes were read.
  bool ReadExactAt(void* buffer, size_t length, uint64_t offset) { return ReadAt(buffer, length, offset) == length; }

  // How far past the bytes a failed read delivered its failure may lie: a buffered block
  // device fails the cached folio the delivered bytes stop at, which is no larger than
  // this. 0 when the whole rest of a request may have failed with it (an image file, whose
  // own file system may fail reads however it likes).
  size_t FailureUnit() const { return block_ ? kFolioReach : 0; }
  // The smallest read the device fails alone: its logical sector size, else 512.
  size_t SalvageUnit() const { return block_ ? block_ : 512; }
  // Whether ReadUncachedAt goes past the page cache through a direct descriptor.
  bool SalvagesDirectly() const { return directFd_ >= 0; }

  // Size in bytes of a regular file or a block device (BLKGETSIZE64); 0 when unknown.
  uint64_t Size() const;
  bool IsBlockDevice() const;
  int Descriptor() const { return fd_; }

 private:
  // The largest folio the page cache of a block device is taken to fail around a bad sector.
  static constexpr size_t kFolioReach = 64 * 1024;

  size_t ReadDirect(unsigned char* out, size_t length, uint64_t offset);

  int fd_ = -1;
  int directFd_ = -1;  // a block device's O_DIRECT descriptor for salvage, else -1
  std::atomic<int> errno_{0};
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  uint64_t size_ = 0;         // a block device's size at opening
  size_t block_ = 0;          // a block device's logical sector size, else 0
  size_t directBlock_ = 0;    // the alignment of direct reads when directFd_ is open
};

}  // namespace platform
