#include <algorithm>
#include <vector>

#include "clocks.h"
#include "emulated_device.h"
#include "histogram.h"
#include "measurement_error.h"
#include "phases.h"
#include "wait.h"

namespace bench {
namespace {

constexpr size_t kWarmUpCalls = 200;

// The round trip is a closed loop: a slow call holds back the ones after it.
// The typical call of a warm-up stands for the pace the caller means to keep.
uint64_t TypicalCallNs(HostSide& host) {
  std::vector<uint64_t> times;
  times.reserve(kWarmUpCalls);
  for (size_t i = 0; i < kWarmUpCalls; ++i) {
    const uint64_t startNs = NowNs();
    if (host.RoundTrip()) times.push_back(NowNs() - startNs);
  }
  if (times.empty()) throw MeasurementError("no command of the warm-up was answered");
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                   times.end());
  return times[times.size() / 2];
}

}  // namespace

double RoundTripTally::CallsPerSecond() const {
  return elapsedNs == 0 ? 0 : static_cast<double>(calls) * 1e9 / static_cast<double>(elapsedNs);
}

void MeasureRoundTrip(const Plan& plan, Side side, RoundTripTally* tally) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  HostSide host(side, device, {});
  host.StartVrMode();
  const uint64_t expectedIntervalNs = TypicalCallNs(host);

  const auto durationNs = static_cast<uint64_t>(plan.roundTripSeconds / plan.rounds * kNsPerSecond);
  const uint64_t startNs = NowNs();
  uint64_t nowNs = startNs;
  while (nowNs - startNs < durationNs) {
    const uint64_t callNs = nowNs;
    const bool answered = host.RoundTrip();
    nowNs = NowNs();
    tally->times->RecordWithExpectedInterval(nowNs - callNs, expectedIntervalNs);
    ++tally->calls;
    if (!answered) ++tally->failures;
  }
  tally->elapsedNs += nowNs - startNs;
  if (tally->failures == tally->calls) throw MeasurementError("no command was answered");
}

}  // namespace bench
