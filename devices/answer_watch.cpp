#include "devices/answer_watch.h"

#include <cerrno>

bool IsGoneDeviceError(int error) { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }

void CAnswerWatch::Delivered(uint64_t at) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_u64FailedReads = 0;
  m_lastGood = at;
}

std::optional<uint64_t> CAnswerWatch::Failed(uint64_t at, int error) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_deadAt) return std::nullopt;
  if (m_u64FailedReads++ == 0) m_u64FailedSince = at;
  if (IsGoneDeviceError(error)) {
    m_deadAt = at;
    return std::nullopt;
  }
  if (m_u64FailedReads < kFailedReadsOfADeadDisk) return std::nullopt;
  if (!m_lastGood) {
    m_deadAt = m_u64FailedSince;  // it never answered in this run
    return std::nullopt;
  }
  // A long run of failures is a bad stretch as often as a dead disk. A dead disk no longer
  // delivers what it delivered before: one place it gave earlier tells the two apart.
  return m_lastGood;
}

void CAnswerWatch::Confirm(bool answered) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (answered)
    m_u64FailedReads = 0;
  else if (!m_deadAt)
    m_deadAt = m_u64FailedSince;
}

std::optional<uint64_t> CAnswerWatch::StoppedAt() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_deadAt;
}
