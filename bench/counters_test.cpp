// The system call counters count exactly, on the thread that reads them and on another one.
// They need the kernel's perf counters (root): without them the tests are skipped, as the
// benchmark then reports the figures unmeasured.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "instruments.h"

namespace bench::syscalls {
namespace {

constexpr uint64_t kPolls = 10;
constexpr size_t kPoll = NamedIndex("poll");

void SkipWithoutCounters() {
  std::string why;
  if (!Available(&why)) GTEST_SKIP() << why;
}

TEST(SyscallCountersTest, CountTheCallingThreadsOwnCallsLessTheirRead) {
  SkipWithoutCounters();
  const Counters counters({gettid()});
  const Tally before = counters.Read();
  for (uint64_t i = 0; i < kPolls; ++i) poll(nullptr, 0, 0);
  const Tally counted = (counters.Read() - before).LessOwnRead();
  EXPECT_EQ(counted.total, kPolls);
  EXPECT_EQ(counted.named[kPoll], kPolls);
  EXPECT_EQ(counted.named[NamedIndex("read")], 0u);
}

// The other thread spins between its steps, so that it makes no call but its polls while
// counted.
TEST(SyscallCountersTest, CountAnotherThreadsCallsAndKeepThemOnceItEnded) {
  SkipWithoutCounters();
  std::atomic<pid_t> thread{0};
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<bool> leave{false};
  std::thread other([&] {
    thread = gettid();
    while (!go.load()) {
    }
    for (uint64_t i = 0; i < kPolls; ++i) poll(nullptr, 0, 0);
    done = true;
    while (!leave.load()) {
    }
  });
  while (thread.load() == 0) {
  }
  const Counters counters({thread.load()});
  const Tally before = counters.Read();
  go = true;
  while (!done.load()) {
  }
  const Tally counted = counters.Read() - before;
  EXPECT_EQ(counted.total, kPolls);
  EXPECT_EQ(counted.named[kPoll], kPolls);
  leave = true;
  other.join();
  // What it made on its way out counts too, and stays readable.
  EXPECT_GE((counters.Read() - before).total, kPolls);
}

TEST(SyscallTallyTest, SubtractsAndAddsEveryNamedCallAndTakesOffOneRead) {
  Tally a;
  a.total = 9;
  a.named[kPoll] = 4;
  a.named[NamedIndex("read")] = 2;
  Tally b;
  b.total = 3;
  b.named[kPoll] = 1;
  const Tally difference = a - b;
  EXPECT_EQ(difference.total, 6u);
  EXPECT_EQ(difference.named[kPoll], 3u);
  Tally sum = difference;
  sum += b;
  EXPECT_EQ(sum.total, 9u);
  EXPECT_EQ(sum.named[kPoll], 4u);
  const Tally less = a.LessOwnRead();
  EXPECT_EQ(less.total, 8u);
  EXPECT_EQ(less.named[NamedIndex("read")], 1u);
  EXPECT_EQ(less.named[kPoll], 4u);
}

}  // namespace
}  // namespace bench::syscalls
