// A reader/writer lock that prefers writers: a reader arriving while a writer waits
// queues behind it, and the last holder hands the lock to a waiting writer before
// any waiting reader. (The system's rwlock prefers readers, so it is built here from
// a mutex and two admission counters.) Not re-entrant.
#pragma once

#include <condition_variable>
#include <mutex>

class CReadWriteLock {
 public:
  CReadWriteLock() = default;
  ~CReadWriteLock();
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  void AcquireShared();
  void AcquireExclusive();
  // Ends either kind of hold.
  void Release();

  // How many wait at this moment (for diagnostics and tests).
  int GetWaitingReaders();
  int GetWaitingWriters();

 private:
  std::mutex m_csLock;  // guards every counter below
  // Admission tickets handed out by Release, taken by the waiters they admit; they
  // stand in for the two semaphores.
  std::condition_variable m_cvReaders;
  std::condition_variable m_cvWriters;
  int m_nReaderTickets = 0;
  int m_nWriterTickets = 0;
  int m_nWaitingReaders = 0;
  int m_nWaitingWriters = 0;
  int m_nActive = 0;  // > 0 readers hold it, -1 a writer holds it, 0 free
};

// Holds a lock for one scope.
class CSharedLockHold {
 public:
  explicit CSharedLockHold(CReadWriteLock& lock) : m_Lock(lock) { m_Lock.AcquireShared(); }
  ~CSharedLockHold() { m_Lock.Release(); }
  CSharedLockHold(const CSharedLockHold&) = delete;
  CSharedLockHold& operator=(const CSharedLockHold&) = delete;

 private:
  CReadWriteLock& m_Lock;
};

class CExclusiveLockHold {
 public:
  explicit CExclusiveLockHold(CReadWriteLock& lock) : m_Lock(lock) { m_Lock.AcquireExclusive(); }
  ~CExclusiveLockHold() { m_Lock.Release(); }
  CExclusiveLockHold(const CExclusiveLockHold&) = delete;
  CExclusiveLockHold& operator=(const CExclusiveLockHold&) = delete;

 private:
  CReadWriteLock& m_Lock;
};
