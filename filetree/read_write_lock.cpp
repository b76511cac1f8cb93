/*
 * Grants shared or exclusive access by counting holders and waiters under one mutex. A caller that
 * cannot enter sleeps until Release, which passes ownership on before waking anyone. Each
 * successful acquire therefore needs one Release from its holder.
 */
#include "filetree/read_write_lock.h"

CReadWriteLock::~CReadWriteLock() {
  m_nWaitingReaders = m_nWaitingWriters = m_nActive = 0;
}

void CReadWriteLock::AcquireShared() {
  std::unique_lock<std::mutex> guard(m_csLock);
  if (m_nActive < 0 || m_nWaitingWriters > 0) {
    ++m_nWaitingReaders;
    // Release has already counted this reader in m_nActive, so it only takes its ticket. The
    // ticket also outlasts a wake-up that comes early and filters out spurious ones.
    m_cvReaders.wait(guard, [this] { return m_nReaderTickets > 0; });
    --m_nReaderTickets;
  } else {
    ++m_nActive;
  }
}

void CReadWriteLock::AcquireExclusive() {
  std::unique_lock<std::mutex> guard(m_csLock);
  if (m_nActive != 0) {
    ++m_nWaitingWriters;
    m_cvWriters.wait(guard, [this] { return m_nWriterTickets > 0; });
    --m_nWriterTickets;
  } else {
    m_nActive = -1;
  }
}

void CReadWriteLock::Release() {
  int admitReaders = 0;
  bool admitWriter = false;
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_nActive > 0)
      --m_nActive;
    else
      ++m_nActive;
    if (m_nActive == 0) {
      if (m_nWaitingWriters > 0) {
        // Set before the mutex is dropped, so no newcomer finds the lock free and overtakes the
        // admitted writer.
        m_nActive = -1;
        --m_nWaitingWriters;
        ++m_nWriterTickets;
        admitWriter = true;
      } else if (m_nWaitingReaders > 0) {
        // Admits the whole queue at once: three waiting readers give m_nActive 3 and three
        // tickets.
        m_nActive = m_nWaitingReaders;
        m_nReaderTickets += m_nWaitingReaders;
        admitReaders = m_nWaitingReaders;
        m_nWaitingReaders = 0;
      }
    }
  }
  // Woken outside the mutex, as the admitted waiters need it at once.
  if (admitWriter) m_cvWriters.notify_one();
  if (admitReaders == 1)
    m_cvReaders.notify_one();
  else if (admitReaders > 1)
    m_cvReaders.notify_all();
}

int CReadWriteLock::GetWaitingReaders() {
  std::lock_guard<std::mutex> guard(m_csLock);
  return m_nWaitingReaders;
}

int CReadWriteLock::GetWaitingWriters() {
  std::lock_guard<std::mutex> guard(m_csLock);
  return m_nWaitingWriters;
}
