// A receiver that does next to nothing: it counts what it is handed. For the
// throughput ceiling, the idle device and the storm of failing reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "reader_probe.h"
#include "sensordata_quillmere.h"

namespace bench {

class FrameCounter {
 public:
  // An error notification carries no user data, so the library's errors go
  // to the counter made last, which should be the only one.
  FrameCounter();
  ~FrameCounter();
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  void OnSample() {
    probe_.Enter();
    Bump(samples_);
  }
  void OnError() {
    probe_.Enter();
    Bump(errors_);
  }

  uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
  uint64_t errors() const { return errors_.load(std::memory_order_relaxed); }
  const ReaderProbe& probe() const { return probe_; }

 private:
  // One thread writes, others only read: no locked add needed.
  static void Bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  ReaderProbe probe_;
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> errors_{0};
};

// The library's callbacks, with a FrameCounter as user data. A pose with a
// negative count is a read error, for the counter made last.
void SDQ_CALL CountPose(int32_t count, const float* pose, const float* position,
                        const float (*vectors)[3], double deviceTime, double hostTime,
                        void* counter);
void SDQ_CALL CountImu(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                       const void* data3, double scalar, double deviceTime, double hostTime,
                       void* counter);
// The floor's function: a sample for every frame read, an error for every
// failed read.
void CountFrame(void* counter, const uint8_t* frame, uint32_t result);

}  // namespace bench
