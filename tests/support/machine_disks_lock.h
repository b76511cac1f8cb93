// Tests that list the machine's own disks read every block device attached at the time, also
// the failing disks that other tests serve side by side, whose counts of reads those tests
// check. A test serving a failing disk holds this lock shared while its disk is attached; a
// test listing the machine's disks holds it alone, and waits for the served disks to go.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

class MachineDisksLock {
 public:
  enum class Kind { kServingADisk, kListingTheDisks };

  explicit MachineDisksLock(Kind kind) {
    fd_ = ::open("/tmp/vemorant-tests-machine-disks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, kind == Kind::kListingTheDisks ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~MachineDisksLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineDisksLock(const MachineDisksLock&) = delete;
  MachineDisksLock& operator=(const MachineDisksLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace testsupport
