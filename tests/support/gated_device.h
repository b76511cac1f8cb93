// A device whose reads wait at a gate until the test releases it: a long engine job held still
// on its worker while the test works the interface. The first `freeReads` reads pass at once.
// Destroying the device releases the gate, so a failing test never leaves a worker waiting.
// Made deaf, a read held at the gate takes no signals, as a thread asleep in the kernel in
// a read of a failing disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <signal.h>

#include "devices/storage_device.h"

namespace testsupport {

class GatedDevice : public IStorageDevice {
 public:
  explicit GatedDevice(std::unique_ptr<IStorageDevice> inner, uint64_t freeReads = 0)
      : inner_(std::move(inner)), freeReads_(freeReads) {}
  ~GatedDevice() override { Release(); }

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++reads_ > freeReads_ && !released_) {
        waiting_ = true;
        changed_.notify_all();
        // sigprocmask, which sets the calling thread's mask on Linux: a test built
        // against the collector's headers has pthread_sigmask redirected to one that
        // never blocks the collector's own signals.
        sigset_t all, saved;
        ::sigfillset(&all);
        if (deaf_) ::sigprocmask(SIG_BLOCK, &all, &saved);
        changed_.wait(lock, [this] { return released_; });
        if (deaf_) ::sigprocmask(SIG_SETMASK, &saved, nullptr);
      }
    }
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

  void MakeDeaf() {
    std::lock_guard<std::mutex> lock(mutex_);
    deaf_ = true;
  }
  // Reads asked for so far, held ones included.
  uint64_t Reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // True once a read waits at the gate.
  bool Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // Lets every waiting and later read through.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::unique_ptr<IStorageDevice> inner_;
  uint64_t freeReads_;
  uint64_t reads_ = 0;
  bool waiting_ = false;
  bool released_ = false;
  bool deaf_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace testsupport
