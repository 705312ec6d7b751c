/*
 * Reads the system clocks as nanosecond counts and sleeps against them. Wall times are relative to
 * an epoch taken at start-up: NowNs subtracts it and SleepUntilNs adds it back before it asks the
 * kernel.
 */
#include "clocks.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace bench {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

// 1,500,000,000 ns becomes 1 s and 500,000,000 ns; the kernel refuses a nanosecond part of a full
// second or more.
timespec ToTimespec(uint64_t ns) {
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

const uint64_t g_epochNs = Read(CLOCK_MONOTONIC);

uint64_t Microseconds(const timeval& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000000 + static_cast<uint64_t>(time.tv_usec);
}

}  // namespace

uint64_t NowNs() { return Read(CLOCK_MONOTONIC) - g_epochNs; }

void SleepUntilNs(uint64_t deadlineNs) {
  const timespec until = ToTimespec(deadlineNs + g_epochNs);
  // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void SleepForNs(uint64_t durationNs) { SleepUntilNs(NowNs() + durationNs); }

// One nanosecond, since zero would restore the default slack.
void TightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

uint64_t ProcessCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime)) * 1000;
}

ThreadCpuClock ThreadCpuClock::OfCallingThread() {
  ThreadCpuClock clock;
  clock.valid_ = pthread_getcpuclockid(pthread_self(), &clock.id_) == 0;
  return clock;
}

uint64_t ThreadCpuClock::Ns() const { return valid_ ? Read(id_) : 0; }

}  // namespace bench
