/*
 * Makes allocations fail on purpose and checks that the process then ends in the installed or the
 * default handler. Failures are armed by count, and each ending is provoked inside EXPECT_EXIT,
 * whose child process takes the handler and the armed failure with it. Exit code and stderr text
 * together tell which path was taken.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "platform/memory.h"

namespace {

[[noreturn]] void ExitWithMarker() {
  static const char kText[] = "handler ran\n";
  // EXPECT_EXIT matches what arrives on descriptor 2; the raw call needs no heap, and the
  // terminating zero is left out.
  ssize_t ignored = ::write(2, kText, sizeof kText - 1);
  (void)ignored;
  std::_Exit(42);
}

TEST(OutOfMemory, FailedAllocationEndsInTheInstalledHandler) {
  // Injection rather than a huge request: sanitizers abort on those before any handler.
  EXPECT_EXIT(
      {
        platform::SetOutOfMemoryHandler(&ExitWithMarker);
        platform::InjectAllocationFailure(1);
        auto* p = new int[16];
        p[0] = 1;  // never reached
        delete[] p;
      },
      ::testing::ExitedWithCode(42), "handler ran");
}

TEST(OutOfMemory, CatchAllDoesNotSwallowIt) {
  EXPECT_EXIT(
      {
        platform::SetOutOfMemoryHandler(&ExitWithMarker);
        try {
          platform::InjectAllocationFailure(1);
          auto v = std::make_unique<std::string>(100, 'x');
          // Codes 0 and 1 mark the wrong endings: the allocation succeeded, or a catch block saw
          // it fail.
          std::_Exit(0);
        } catch (...) {
          std::_Exit(1);
        }
      },
      ::testing::ExitedWithCode(42), "handler ran");
}

TEST(OutOfMemory, DefaultHandlerEndsTheProcess) {
  EXPECT_EXIT(
      {
        platform::InjectAllocationFailure(1);
        (void)AllocateMemoryOrRaise(8);
      },
      ::testing::ExitedWithCode(3), "out of memory");
}

TEST(OutOfMemory, InjectionCountsAllocationsAndZeroBytesAreValid) {
  void* zero = AllocateMemoryOrRaise(0);
  EXPECT_NE(zero, nullptr);
  FreeMemory(zero);
  // With a count of 3 the first two calls succeed and the third fails, so the texts appear in that
  // order.
  EXPECT_EXIT(
      {
        platform::SetOutOfMemoryHandler(&ExitWithMarker);
        platform::InjectAllocationFailure(3);
        void* a = AllocateMemoryOrRaise(1);
        void* b = AllocateMemoryOrRaise(1);
        static const char kText[] = "two succeeded\n";
        ssize_t ignored = ::write(2, kText, sizeof kText - 1);
        (void)ignored;
        FreeMemory(a);
        FreeMemory(b);
        (void)AllocateMemoryOrRaise(1);
      },
      ::testing::ExitedWithCode(42), "two succeeded\nhandler ran");
}

}  // namespace
