// Whether a medium still answers, judged from how its reads end: a disk that dies fails every
// read from then on, also of places it delivered before, while a bad stretch fails only its
// own. Shared by every reader of a medium that can die under it (disks, volumes, image files
// and the part files of compressed images), so that all of them tell a dead disk alike.
//
// A run of failed reads, with nothing delivered in between, is put to the test early and then
// at every doubling of its length: the medium is asked once more for places it delivered
// before. A tree build reads scattered blocks, and may make only a few more reads after the
// disk died; a bad stretch costs a handful of reads of good places.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class CAnswerWatch {
 public:
  // The run of failed reads at which the medium is first asked for places it delivered before;
  // each test that it passes doubles the run the next one waits for.
  static constexpr uint64_t kFailuresBeforeFirstTest = 4;
  // A medium that has delivered nothing yet has no place to be asked again: its first sectors
  // may just be bad (a damaged table at its start), so it is given this many failed reads.
  static constexpr uint64_t kFailuresBeforeAnyAnswer = 32;

  // A read from the medium that delivered something, starting at `at`.
  void Delivered(uint64_t at);
  // A read from the medium that failed at `at` with `error` (errno, 0 when unknown). Places it
  // delivered before when the run is long enough to test: the caller asks the medium for each
  // once more, past every cache, and tells Confirm whether any of them came.
  std::vector<uint64_t> Failed(uint64_t at, int error);
  void Confirm(bool answered);

  // Where the medium stopped answering: the first failure of the run after which it no longer
  // delivered what it delivered before, or where it said it is gone. Nothing while it answers.
  std::optional<uint64_t> StoppedAt() const;
  bool Stopped() const { return StoppedAt().has_value(); }
  // How many reads delivered something so far.
  uint64_t DeliveredReads() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_u64Delivered;
  }

 private:
  mutable std::mutex m_lock;
  uint64_t m_u64FailedReads = 0;  // since the last read that delivered anything
  uint64_t m_u64FailedSince = 0;  // where the first of them failed
  uint64_t m_u64NextTest = kFailuresBeforeFirstTest;
  uint64_t m_u64Delivered = 0;
  // Where the first and the last read that delivered anything began: two places, so that one
  // that has just gone bad itself does not pass for a dead disk.
  std::optional<uint64_t> m_firstGood;
  std::optional<uint64_t> m_lastGood;
  std::optional<uint64_t> m_deadAt;
};

// The errors of a device that is gone: no read will answer again.
bool IsGoneDeviceError(int error);
