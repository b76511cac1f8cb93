#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filetree/extension_set.h"
#include "filetree/read_write_lock.h"

namespace {

// False when pred did not come true within a generous bound.
template <class Pred>
bool WaitFor(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ReadWriteLock, AReaderArrivingWhileAWriterWaitsQueuesBehindIt) {
  CReadWriteLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard<std::mutex> g(orderMutex);
    order.push_back(who);
  };

  lock.AcquireShared();
  std::thread writer([&] {
    lock.AcquireExclusive();
    note("writer");
    lock.Release();
  });
  // Every thread is joined before anything is asserted: a test that stops with a
  // joinable thread ends the whole run instead of failing.
  const bool writerWaited = WaitFor([&] { return lock.GetWaitingWriters() == 1; });
  std::thread reader;
  bool readerQueued = false, nothingRanYet = false;
  if (writerWaited) {
    reader = std::thread([&] {
      lock.AcquireShared();
      note("reader");
      lock.Release();
    });
    // Only a reader holds the lock, yet the new reader waits for the writer.
    readerQueued = WaitFor([&] { return lock.GetWaitingReaders() == 1; });
    std::lock_guard<std::mutex> g(orderMutex);
    nothingRanYet = order.empty();
  }
  lock.Release();
  writer.join();
  if (reader.joinable()) reader.join();
  ASSERT_TRUE(writerWaited) << "writer never waited";
  EXPECT_TRUE(readerQueued);
  EXPECT_TRUE(nothingRanYet);
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(lock.GetWaitingReaders(), 0);
  EXPECT_EQ(lock.GetWaitingWriters(), 0);
}

TEST(ReadWriteLock, ReadersShareTheLockAndAWriterGetsItAlone) {
  CReadWriteLock lock;
  constexpr int kReaders = 4;
  // Every reader holds the lock while it waits for all the others: only shared holds
  // get through this barrier.
  std::barrier together(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      lock.AcquireShared();
      together.arrive_and_wait();
      lock.Release();
    });
  for (auto& t : readers) t.join();

  // A writer's data is never seen half-written.
  long a = 0, b = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  readers.clear();
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        CSharedLockHold hold(lock);
        if (a != b) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  for (int i = 0; i < 2000; ++i) {
    CExclusiveLockHold hold(lock);
    ++a;
    std::this_thread::yield();
    ++b;
  }
  EXPECT_TRUE(WaitFor([&] { return reads.load() > 100; }));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 2000);
}

// Readers never see a refill half done: never the empty set (which would let every
// type through), never a count of 0.
TEST(FileTypeExtensionSet, LookupsDuringRefillsNeverSeeAnEmptySet) {
  CFileTypeExtensionSet set;
  set.SelectCategory(CFileTypeExtensionSet::kGraphics, FALSE);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (set.Contains(".doc")) wrong.fetch_add(1);  // neither graphics nor video
        if (set.GetCount() == 0) wrong.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  for (int i = 0; i < 300; ++i)
    set.SelectCategory(i % 2 ? CFileTypeExtensionSet::kGraphics : CFileTypeExtensionSet::kVideo, FALSE);
  EXPECT_TRUE(WaitFor([&] { return reads.load() > 100; }));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(set.GetCount(), 73);
  EXPECT_TRUE(set.Contains(".JPG"));
}

}  // namespace
