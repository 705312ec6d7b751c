// The clocks of the benchmark. Wall time is CLOCK_MONOTONIC, the clock the
// library's host time comes from on this platform, counted from the start of
// the benchmark so that a time stamp fits a double exactly.
#pragma once

#include <cstdint>
#include <ctime>

namespace bench {

uint64_t NowNs();
// Sleeps until NowNs() reaches `deadlineNs` (absolute, so no drift builds up).
void SleepUntilNs(uint64_t deadlineNs);
void SleepForNs(uint64_t durationNs);
// Wakes a sleeping thread within a few microseconds of its deadline instead
// of the default 50 us slack.
void TightenTimerSlack();

// CPU time of the whole process, user and system.
uint64_t ProcessCpuNs();

// The CPU time of one thread, readable from any thread while it lives.
class ThreadCpuClock {
 public:
  static ThreadCpuClock OfCallingThread();
  ThreadCpuClock() = default;
  bool valid() const { return valid_; }
  uint64_t Ns() const;

 private:
  clockid_t id_{};
  bool valid_ = false;
};

}  // namespace bench
