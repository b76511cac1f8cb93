// A process under a file-size limit: with the signal ignored, a write past the limit fails
// with EFBIG and the process goes on; without, the signal ends it. Each case runs in a
// child, whose limit and signal disposition die with it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/signals.h"
#include "support/temp_dir.h"

namespace {

// Exit code of a child that writes 64 KiB and sets a 1 MiB size under a 16 KiB limit: 0 when
// both failed with EFBIG, 1 when one succeeded or failed otherwise; or the signal that ended it.
struct ChildEnd {
  bool exited;
  int code;  // exit code or signal
};

ChildEnd WritePastTheLimit(const std::string& path, bool ignore) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent may have threads.
    if (ignore) platform::IgnoreFileSizeLimitSignal();
    rlimit limit{16384, 16384};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(3);
    static char block[65536];
    // The first write is cut at the limit; the next one starts at it and fails.
    ssize_t w = ::write(fd, block, sizeof block);
    if (w == static_cast<ssize_t>(sizeof block)) ::_exit(1);
    w = ::write(fd, block, sizeof block);
    const bool writeRefused = w < 0 && errno == EFBIG;
    const bool sizeRefused = ::ftruncate(fd, 1 << 20) != 0 && errno == EFBIG;
    ::_exit(writeRefused && sizeRefused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
  return {true, WEXITSTATUS(status)};
}

TEST(FileSizeLimit, IgnoredTheSignalLeavesEFBIGAndTheProcessLives) {
  testsupport::TempDir dir;
  const ChildEnd ignored = WritePastTheLimit(dir / "ignored.bin", true);
  EXPECT_TRUE(ignored.exited) << "ended by signal " << ignored.code;
  EXPECT_EQ(ignored.code, 0);

  const ChildEnd defaulted = WritePastTheLimit(dir / "defaulted.bin", false);
  EXPECT_FALSE(defaulted.exited) << "a default disposition ends the process";
  EXPECT_EQ(defaulted.code, SIGXFSZ);
}

}  // namespace
