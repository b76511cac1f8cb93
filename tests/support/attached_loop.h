// An image file attached as a loop device for as long as this lives, detached (with any
// partitions the kernel made of it) however the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/shell_capture.h"

namespace testsupport {

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Why this machine cannot attach loop devices, or "" when it can.
inline std::string WhyNoLoopDevices() {
  if (!std::filesystem::exists("/dev/loop-control")) return "no /dev/loop-control: this kernel or container has no loop devices";
  if (::geteuid() != 0) return "attaching a loop device needs root; this test runs as uid " + std::to_string(::geteuid());
  return "";
}

class AttachedLoop {
 public:
  // `options` go to losetup besides a free device (add -r for read-only).
  explicit AttachedLoop(const std::string& image, const std::string& options = "-r -P")
      : path_(Capture("losetup " + options + " -f --show " + ShellQuote(image) + " 2>/dev/null")) {}
  ~AttachedLoop() { Detach(); }
  AttachedLoop(const AttachedLoop&) = delete;
  AttachedLoop& operator=(const AttachedLoop&) = delete;
  const std::string& path() const { return path_; }
  void Detach() {
    if (path_.empty()) return;
    Silent("partx -d " + ShellQuote(path_));
    Silent("losetup -d " + ShellQuote(path_));
    path_.clear();
  }

 private:
  static void Silent(const std::string& command) {
    [[maybe_unused]] const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  }
  std::string path_;
};

}  // namespace testsupport
