// A device that answers every read only after a delay, as a slow or failing disk does: the work
// behind a progress window spends its time in reads, where Cancel finds it. Counts its reads and
// the reads still in flight, so that a test can see that no work reads it once it is released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "devices/storage_device.h"

namespace testsupport {

class SlowDevice : public IStorageDevice {
 public:
  SlowDevice(std::unique_ptr<IStorageDevice> inner, std::chrono::milliseconds delay)
      : inner_(std::move(inner)), delay_(delay) {}

  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    reads_.fetch_add(1);
    inFlight_.fetch_add(1);
    std::this_thread::sleep_for(delay_.load());
    const BOOL ok = inner_->ReadSectors(buffer, first, count);
    inFlight_.fetch_sub(1);
    return ok;
  }
  bool ZeroesUnreadSectors() override { return inner_->ZeroesUnreadSectors(); }
  bool IsImageFile() override { return inner_->IsImageFile(); }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  BOOL Open() override { return inner_->Open(); }
  BOOL Close() override { return inner_->Close(); }

  // A new delay for the reads that begin from now on.
  void SetDelay(std::chrono::milliseconds delay) { delay_.store(delay); }
  uint64_t Reads() const { return reads_.load(); }
  int InFlight() const { return inFlight_.load(); }

 private:
  std::unique_ptr<IStorageDevice> inner_;
  std::atomic<std::chrono::milliseconds> delay_;
  std::atomic<uint64_t> reads_{0};
  std::atomic<int> inFlight_{0};
};

}  // namespace testsupport
