/*
 * Turns values into bucket counts and the counts back into percentiles. Recording finds a bucket
 * through IndexOf; a percentile walks the buckets upwards and answers through HighestEquivalent,
 * so the two mappings must change together.
 */
#include "histogram.h"

#include <algorithm>
#include <cmath>

namespace bench {

size_t Histogram::IndexOf(uint64_t value) {
  if (value < kLinear) return static_cast<size_t>(value);
  const int top = 63 - __builtin_clzll(value);
  // The shift leaves eight significant bits: 1000 has its top bit at 9, so shift is 2, sub is 250
  // and the index 256 + 128 + 122 = 506, which HighestEquivalent maps back to 1003.
  const int shift = std::min(top - (kLinearBits - 1), kTopShift);
  // From 2^41 on the capped shift leaves more than eight bits, and this minimum keeps the index
  // inside the last bucket.
  const uint64_t sub = std::min(value >> shift, kLinear - 1);  // in [kHalf, kLinear)
  return static_cast<size_t>(kLinear + static_cast<uint64_t>(shift - 1) * kHalf + (sub - kHalf));
}

uint64_t Histogram::HighestEquivalent(size_t index) {
  if (index < kLinear) return index;
  const uint64_t above = index - kLinear;
  const uint64_t shift = above / kHalf + 1;
  const uint64_t sub = above % kHalf + kHalf;
  return ((sub + 1) << shift) - 1;
}

void Histogram::Record(uint64_t value) {
  ++buckets_[IndexOf(value)];
  ++count_;
  max_ = std::max(max_, value);
}

void Histogram::RecordWithExpectedInterval(uint64_t value, uint64_t expectedInterval) {
  Record(value);
  if (expectedInterval == 0 || value <= expectedInterval) return;
  // 2500 at an interval of 1000 adds 1500 and stops at 500.
  for (uint64_t missed = value - expectedInterval; missed >= expectedInterval;
       missed -= expectedInterval) {
    Record(missed);
  }
}

void Histogram::Clear() {
  buckets_.fill(0);
  count_ = 0;
  max_ = 0;
}

uint64_t Histogram::ValueAtPercentile(double percent) const {
  if (count_ == 0) return 0;
  const double wanted =
      std::ceil(std::clamp(percent, 0.0, 100.0) / 100.0 * static_cast<double>(count_));
  // A rank of at least 1 keeps percent 0 from stopping at an empty first bucket.
  const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
  uint64_t seen = 0;
  for (size_t index = 0; index < kBuckets; ++index) {
    seen += buckets_[index];
    if (seen >= rank) return std::min(HighestEquivalent(index), max_);
  }
  return max_;
}

Percentiles Summarize(const Histogram& histogram) {
  constexpr double kNsPerUs = 1000.0;
  Percentiles result;
  result.p50Us = static_cast<double>(histogram.ValueAtPercentile(50.0)) / kNsPerUs;
  result.p99Us = static_cast<double>(histogram.ValueAtPercentile(99.0)) / kNsPerUs;
  result.p999Us = static_cast<double>(histogram.ValueAtPercentile(99.9)) / kNsPerUs;
  result.maxUs = static_cast<double>(histogram.max()) / kNsPerUs;
  result.count = histogram.count();
  return result;
}

RoundedHistogram::RoundedHistogram(unsigned rounds) : whole_(std::make_unique<Histogram>()) {
  for (unsigned i = 0; i < rounds; ++i) rounds_.push_back(std::make_unique<Histogram>());
}

void RoundedHistogram::Record(unsigned round, uint64_t value) {
  whole_->Record(value);
  if (round < rounds_.size()) rounds_[round]->Record(value);
}

Timed RoundedHistogram::Result() const {
  Timed timed;
  timed.whole = Summarize(*whole_);
  for (const auto& round : rounds_) timed.rounds.push_back(Summarize(*round));
  return timed;
}

}  // namespace bench
