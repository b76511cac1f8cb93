// Whether a medium still answers, judged from how its reads end: a disk that dies fails every
// read from then on, also of places it delivered before, while a bad stretch fails only its
// own. Shared by every reader of a medium that can die under it (disks, volumes, image files
// and the part files of compressed images), so that all of them tell a dead disk alike.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

class CAnswerWatch {
 public:
  // Consecutive failed reads, with no read delivering anything in between, after which the
  // medium is asked once more for a place it delivered before: when that fails too, it is
  // taken as no longer answering.
  static constexpr uint64_t kFailedReadsOfADeadDisk = 32;

  // A read from the medium that delivered something, starting at `at`.
  void Delivered(uint64_t at);
  // A read from the medium that failed at `at` with `error` (errno, 0 when unknown). A place
  // it delivered before when the run is long enough to ask: the caller asks the medium for it
  // once more, past every cache, and tells Confirm how that ended.
  std::optional<uint64_t> Failed(uint64_t at, int error);
  void Confirm(bool answered);

  // Where the medium stopped answering: the first failure of the run after which it no longer
  // delivered what it delivered before, or where it said it is gone. Nothing while it answers.
  std::optional<uint64_t> StoppedAt() const;
  bool Stopped() const { return StoppedAt().has_value(); }

 private:
  mutable std::mutex m_lock;
  uint64_t m_u64FailedReads = 0;  // since the last read that delivered anything
  uint64_t m_u64FailedSince = 0;  // where the first of them failed
  std::optional<uint64_t> m_lastGood;
  std::optional<uint64_t> m_deadAt;
};

// The errors of a device that is gone: no read will answer again.
bool IsGoneDeviceError(int error);
