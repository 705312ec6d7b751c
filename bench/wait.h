#pragma once

#include <cstdint>

#include "clocks.h"

namespace bench {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;
// The longest the benchmark waits for what should come at once: generous,
// for a loaded machine.
constexpr uint64_t kPatienceNs = 10 * kNsPerSecond;

// Looks at `done` every millisecond until it holds or `timeoutNs` passed;
// true when it holds.
template <typename Condition>
bool WaitFor(Condition done, uint64_t timeoutNs) {
  const uint64_t deadline = NowNs() + timeoutNs;
  while (!done()) {
    if (NowNs() >= deadline) return false;
    SleepForNs(kNsPerMs);
  }
  return true;
}

}  // namespace bench
