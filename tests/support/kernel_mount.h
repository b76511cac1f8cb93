// An image mounted through a loop device by the kernel's own driver, for tests whose volumes
// must be written as the kernel writes them (its deletions, its journal).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/attached_loop.h"
#include "support/shell_capture.h"

namespace testsupport {

// Mounted for as long as it lives, then unmounted and its loop device detached; `failure`
// says why it could not be mounted.
class KernelMount {
 public:
  KernelMount(const std::string& image, const std::filesystem::path& at, const std::string& type,
              const std::string& options)
      : m_at(at) {
    if (::geteuid() != 0) {
      m_failure = "mounting needs root; this test runs as uid " + std::to_string(::geteuid());
      return;
    }
    std::filesystem::create_directories(at);
    m_loop = Capture("losetup -f --show " + ShellQuote(image) + " 2>/dev/null");
    if (m_loop.rfind("/dev/", 0) != 0) {
      m_loop.clear();
      m_failure = "losetup could not attach the image (no free loop device here)";
      return;
    }
    if (Silent("mount -t " + type + " -o " + options + " " + m_loop + " " + ShellQuote(at.string())) != 0)
      m_failure = "the kernel here does not mount " + type + " with " + options;
    else
      m_mounted = true;
  }
  ~KernelMount() { Unmount(); }
  KernelMount(const KernelMount&) = delete;
  KernelMount& operator=(const KernelMount&) = delete;
  const std::string& failure() const { return m_failure; }
  // Unmounts now (the kernel writes everything home) and detaches the loop device.
  void Unmount() {
    if (m_mounted) Silent("umount " + ShellQuote(m_at.string()));
    m_mounted = false;
    if (!m_loop.empty()) Silent("losetup -d " + m_loop);
    m_loop.clear();
  }

 private:
  static int Silent(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  std::filesystem::path m_at;
  std::string m_loop;
  std::string m_failure;
  bool m_mounted = false;
};

}  // namespace testsupport
