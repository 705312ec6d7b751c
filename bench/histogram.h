// A log-linear latency histogram in the manner of HdrHistogram: exact below
// 256, then 128 buckets per power of two (better than 0.8 % resolution), up
// to 2^41 (36 minutes in nanoseconds); larger values count as that.
// Recording never allocates, so a histogram can be filled from inside a
// library callback without showing up in the allocation count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

class Histogram {
 public:
  void Record(uint64_t value);
  // For a closed loop: a value longer than the interval at which the caller
  // meant to act stands also for the actions it could not take meanwhile
  // (HdrHistogram's recordValueWithExpectedInterval).
  void RecordWithExpectedInterval(uint64_t value, uint64_t expectedInterval);
  void Clear();

  uint64_t count() const { return count_; }
  uint64_t max() const { return max_; }
  // The highest value equivalent to the one at `percent` (0 < percent <= 100),
  // never above max(); 0 when empty.
  uint64_t ValueAtPercentile(double percent) const;

 private:
  static constexpr int kLinearBits = 8;  // values below 2^8 have a bucket each
  static constexpr uint64_t kLinear = uint64_t{1} << kLinearBits;
  static constexpr uint64_t kHalf = kLinear / 2;
  static constexpr int kTopShift = 33;  // largest bucket width 2^33
  static constexpr size_t kBuckets = kLinear + kTopShift * kHalf;

  static size_t IndexOf(uint64_t value);
  static uint64_t HighestEquivalent(size_t index);

  std::array<uint64_t, kBuckets> buckets_{};
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

// The figures of a histogram of nanoseconds, in microseconds.
struct Percentiles {
  double p50Us = 0, p99Us = 0, p999Us = 0, maxUs = 0;
  uint64_t count = 0;
};

Percentiles Summarize(const Histogram& histogram);

// The figures of a whole measurement and of each of its rounds, which show
// how far a percentile moves from one stretch of the run to the next.
struct Timed {
  Percentiles whole;
  std::vector<Percentiles> rounds;
};

// A histogram of the whole measurement and one of each round.
class RoundedHistogram {
 public:
  explicit RoundedHistogram(unsigned rounds);
  void Record(unsigned round, uint64_t value);
  Timed Result() const;

 private:
  std::unique_ptr<Histogram> whole_;
  std::vector<std::unique_ptr<Histogram>> rounds_;
};

}  // namespace bench
