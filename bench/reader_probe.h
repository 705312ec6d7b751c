// Learns, from inside the first delivery, which thread delivers samples: its
// CPU clock is read later from outside.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "clocks.h"

namespace bench {

class ReaderProbe {
 public:
  // On the delivering thread, at every delivery; a load after the first.
  void Enter() {
    if (!known_.load(std::memory_order_acquire)) Learn();
  }
  bool known() const { return known_.load(std::memory_order_acquire); }
  bool WaitKnown(uint64_t timeoutNs) const;
  // Valid once known(), while the thread lives.
  const ThreadCpuClock& cpu() const { return cpu_; }
  pid_t thread() const { return thread_; }

 private:
  void Learn();

  ThreadCpuClock cpu_;
  pid_t thread_ = 0;
  std::atomic<bool> known_{false};
};

}  // namespace bench
