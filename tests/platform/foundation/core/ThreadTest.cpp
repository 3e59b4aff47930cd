// The program's threads: each has a signal stack of its own (so that a stack overflow there can be
// reported); arguments reach the thread as std::thread's do.
#include "foundation/Thread.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace foundation {
namespace {

stack_t signalStack() {
  stack_t stack{};
  ::sigaltstack(nullptr, &stack);
  return stack;
}

TEST(ThreadTest, AStartedThreadHasASignalStackOfItsOwn) {
  stack_t seen{};
  stack_t again{};
  int sum = 0;
  Thread::start(
      [&](int a, int b) {
        seen = signalStack();
        Thread::useOwnSignalStack();
        again = signalStack();
        sum = a + b;
      },
      2, 3)
      .join();
  EXPECT_FALSE(seen.ss_flags & SS_DISABLE) << "no signal stack";
  EXPECT_GE(seen.ss_size, static_cast<std::size_t>(::sysconf(_SC_MINSIGSTKSZ)));
  EXPECT_EQ(again.ss_sp, seen.ss_sp) << "a thread that has one keeps it";
  EXPECT_EQ(sum, 5);
}

}  // namespace
}  // namespace foundation
