// The numbers that the emulated device puts in every pose and IMU sample, as one opening of the
// device sees them: every number missing before the latest is a loss, every one at or below an
// earlier one a duplicate or a reordering. Deliveries come from the reader thread; the figures are
// read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class SampleSequence {
 public:
  void Deliver(uint32_t number) {
    delivered_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t ahead = number - next_;
    if (ahead >= 0x80000000u) {
      disordered_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    lost_.fetch_add(ahead, std::memory_order_relaxed);
    next_ = number + 1;
  }

  // A new device numbers from 0 again. Only while no reader delivers.
  void NewDevice() { next_ = 0; }

  uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
  uint64_t sent() const { return delivered() + lost() - disordered(); }
  uint64_t disordered() const { return disordered_.load(std::memory_order_relaxed); }

 private:
  uint32_t next_ = 0;
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> lost_{0};
  std::atomic<uint64_t> disordered_{0};
};
