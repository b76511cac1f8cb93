// A real block device that fails as a failing disk does: a read-only loop device over the one
// file of a small FUSE server (failing_disk_server) that serves an image file, failing chosen
// 512-byte sectors with EIO, slowing every read, or failing every read from some read on. The
// kernel's own read path lies between the program and the failures, page cache and all, and the
// server counts what the disk was asked.
//
// Needs root, /dev/fuse and a free loop device: Start() says why it cannot run, and the test
// skips. Everything it made (loop device, mount, server) goes with it, also when a test fails.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/machine_disks_lock.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

class FailingBlockDevice {
 public:
  struct Stats {
    uint64_t reads = 0;
    uint64_t singleReads = 0;  // of one sector
    uint64_t failed = 0;
    std::map<uint64_t, uint64_t> failedPerSector;  // failed reads that touched each bad sector
    std::string failedReads;  // "offset+bytes" of the first failed reads, for a failure message
  };

  FailingBlockDevice() = default;
  FailingBlockDevice(const FailingBlockDevice&) = delete;
  FailingBlockDevice& operator=(const FailingBlockDevice&) = delete;
  ~FailingBlockDevice() { Stop(); }

  // Serves `image` as a loop device; "" once it runs, else why it cannot here.
  std::string Start(const std::string& image, const std::string& server) {
    if (::geteuid() != 0) return "needs root for the loop device";
    if (!std::filesystem::exists("/dev/fuse")) return "no /dev/fuse";
    if (server.empty() || !std::filesystem::exists(server)) return "no FUSE server built (libfuse3-dev missing)";
    mount_ = dir_ / "mnt";
    std::filesystem::create_directories(mount_);
    const std::string env = "FAILING_DISK_IMAGE=" + image;
    char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
    const char* argv[] = {server.c_str(), "-f", "-s", mount_.c_str(), nullptr};
    if (::posix_spawn(&pid_, server.c_str(), nullptr, nullptr, const_cast<char**>(argv), envp) != 0) {
      pid_ = -1;
      return "the FUSE server did not start";
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(mount_ + "/disk"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(mount_ + "/disk")) return "the FUSE file system did not mount";
    mounted_ = true;
    loop_ = Capture("losetup -r -f --show " + mount_ + "/disk 2>/dev/null");
    if (loop_.empty()) return "no free loop device";
    Control("reset");
    return {};
  }

  const std::string& Path() const { return loop_; }
  // The server's file itself, for what reads a regular file (the part of a compressed image).
  std::string FilePath() const { return mount_ + "/disk"; }

  // One control line ("bad 1234", "delay 50", "die 10", "reset", "clear").
  void Control(const std::string& line) {
    std::ofstream out(mount_ + "/control");
    out << line << "\n";
  }
  void FailSector(uint64_t sector) { Control("bad " + std::to_string(sector)); }

  Stats Read() const {
    Stats s;
    std::ifstream in(mount_ + "/stats");
    std::string word;
    while (in >> word) {
      if (word == "reads") {
        in >> s.reads;
      } else if (word == "singles") {
        in >> s.singleReads;
      } else if (word == "failed") {
        in >> s.failed;
      } else if (word == "sector") {
        uint64_t sector = 0, count = 0;
        in >> sector >> count;
        s.failedPerSector[sector] = count;
      } else if (word == "fail") {
        uint64_t offset = 0, bytes = 0;
        in >> offset >> bytes;
        s.failedReads += " " + std::to_string(offset) + "+" + std::to_string(bytes);
      }
    }
    return s;
  }

 private:
  static bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  void Stop() {
    if (!loop_.empty()) Sh("losetup -d " + loop_);
    loop_.clear();
    if (mounted_) {
      // The loop device lets go of the file in the background: try a while before forcing.
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = Sh("umount " + mount_);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!gone) Sh("umount -l " + mount_);
      mounted_ = false;
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

  // First, so that it is let go of last, once the disk is detached.
  MachineDisksLock machineDisks_{MachineDisksLock::Kind::kServingADisk};
  TempDir dir_;
  std::string mount_;
  std::string loop_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace testsupport
