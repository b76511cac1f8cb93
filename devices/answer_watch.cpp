#include "devices/answer_watch.h"

#include <cerrno>

bool IsGoneDeviceError(int error) { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }

void CAnswerWatch::Delivered(uint64_t at) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_u64FailedReads = 0;
  ++m_u64Delivered;
  m_u64NextTest = kFailuresBeforeFirstTest;
  if (!m_firstGood) m_firstGood = at;
  m_lastGood = at;
}

std::vector<uint64_t> CAnswerWatch::Failed(uint64_t at, int error) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_deadAt) return {};
  if (m_u64FailedReads++ == 0) m_u64FailedSince = at;
  if (IsGoneDeviceError(error)) {
    m_deadAt = at;
    return {};
  }
  if (!m_lastGood) {
    if (m_u64FailedReads >= kFailuresBeforeAnyAnswer) m_deadAt = m_u64FailedSince;  // it never answered
    return {};
  }
  if (m_u64FailedReads < m_u64NextTest) return {};
  // A run of failures is a bad stretch as often as a dead disk. A dead disk no longer
  // delivers what it delivered before: the places it gave earlier tell the two apart.
  std::vector<uint64_t> places{*m_lastGood};
  if (m_firstGood && *m_firstGood != *m_lastGood) places.push_back(*m_firstGood);
  return places;
}

void CAnswerWatch::Confirm(bool answered) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (answered)
    m_u64NextTest = m_u64FailedReads * 2;
  else if (!m_deadAt)
    m_deadAt = m_u64FailedSince;
}

std::optional<uint64_t> CAnswerWatch::StoppedAt() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_deadAt;
}
