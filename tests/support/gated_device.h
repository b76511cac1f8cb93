// A device whose reads wait at a gate until the test releases it: a long engine job held still
// on its worker while the test works the interface. The first `freeReads` reads pass at once.
// Destroying the device releases the gate, so a failing test never leaves a worker waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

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
        changed_.wait(lock, [this] { return released_; });
      }
    }
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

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
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace testsupport
