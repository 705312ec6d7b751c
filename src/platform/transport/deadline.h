// The time left of one operation; a limit of 0 ms means none, as with
// WinUSB's pipe time-out.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace platform::transport {

class Deadline {
 public:
  explicit Deadline(uint32_t limitMs)
      : unlimited_(limitMs == 0), end_(Clock::now() + std::chrono::milliseconds(limitMs)) {}

  // For poll(): -1 without limit, 0 once passed, rounded up otherwise.
  int RemainingMs() const {
    if (unlimited_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool unlimited_;
  Clock::time_point end_;
};

}  // namespace platform::transport
