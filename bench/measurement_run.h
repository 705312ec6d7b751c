// The whole run: every measurement on both sides, in the order and the
// turns that keep the comparisons fair.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "phases.h"

namespace bench {

// Both sides of each comparison, indexed so.
constexpr int kFloor = 0;
constexpr int kLibrary = 1;

struct Results {
  std::optional<LatencyResult> latency[2];
  std::optional<LatencyResult> recording[2];
  std::optional<ThroughputTally> throughput[2];
  std::optional<RoundTripTally> roundTrip[2];
  std::optional<RoundTripTally> roundTripLogOff;  // the library's only
  std::optional<CpuResult> idle[2];
  std::optional<CpuResult> silent;  // the library's only
  std::optional<CpuResult> storm[2];
  std::optional<BurstResult> bursts[2];
};

// The groups of figures, for measuring some alone (to profile them).
const std::vector<std::string>& FigureGroups();

// Measures the groups in `only` (all when empty). What could not be
// measured is left out of the results and named in `failures`.
Results MeasureAll(const Plan& plan, const std::vector<std::string>& only,
                   std::vector<std::string>* failures);

}  // namespace bench
