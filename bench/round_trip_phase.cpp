#include <algorithm>
#include <vector>

#include "clocks.h"
#include "emulated_device.h"
#include "histogram.h"
#include "measurement_error.h"
#include "phases.h"
#include "read_stamp.h"
#include "wait.h"

namespace bench {
namespace {

constexpr size_t kWarmUpCalls = 200;

// The line the library logs for each answered get_vr_mode, in its form.
FloorLine CommandLine(const Plan& plan) {
  return {plan.home + "/floor-log.txt",
          "01-01 00:00:00.000 I: Received command 18 for command 18 Received Length 4\n"};
}

// The floor pays for the library's log line; the library logs by itself.
Receiver ForCommands(const FloorLine& line) {
  Receiver receiver;
  receiver.commandLine = &line;
  return receiver;
}

// The median of a warm-up's calls.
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

// The round trip is a closed loop: a slow call holds back the ones after it.
// The floor's pace stands for the one the caller means to keep, on both
// sides, so that a stall of the same length stands for the same number of
// missed calls whichever side it hits, and a slower library does not earn
// itself a longer interval.
uint64_t MeasureCallInterval(const Plan& plan) {
  EmulatedDevice device(plan.DeviceDirectory(Side::kFloor));
  const FloorLine line = CommandLine(plan);
  HostSide host(Side::kFloor, device, ForCommands(line));
  const uint64_t intervalNs = TypicalCallNs(host);
  line.Remove();
  return intervalNs;
}

void MeasureRoundTrip(const Plan& plan, Side side, bool logging, uint64_t expectedIntervalNs,
                      RoundTripTally* tally) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  const FloorLine line = CommandLine(plan);
  HostSide host(side, device, ForCommands(line), logging);
  host.StartVrMode();
  TypicalCallNs(host);  // the warm-up

  auto round = std::make_unique<Histogram>();
  const uint64_t callsBefore = tally->calls;
  const auto durationNs = static_cast<uint64_t>(plan.roundTripSeconds / plan.rounds * kNsPerSecond);
  const uint64_t startNs = NowNs();
  uint64_t nowNs = startNs;
  while (nowNs - startNs < durationNs) {
    const uint64_t callNs = nowNs;
    const bool answered = host.RoundTrip();
    nowNs = NowNs();
    const uint64_t readNs = reads::LastReceiveNs();
    tally->times->RecordWithExpectedInterval(nowNs - callNs, expectedIntervalNs);
    round->RecordWithExpectedInterval(nowNs - callNs, expectedIntervalNs);
    if (answered && readNs >= callNs && readNs <= nowNs) {
      tally->toResponseRead->Record(readNs - callNs);
      tally->afterResponseRead->Record(nowNs - readNs);
    }
    ++tally->calls;
    if (!answered) ++tally->failures;
  }
  tally->elapsedNs += nowNs - startNs;
  tally->rounds.push_back(
      {static_cast<double>(tally->calls - callsBefore) * 1e9 / static_cast<double>(nowNs - startNs),
       Summarize(*round)});
  line.Remove();
  if (tally->failures == tally->calls) throw MeasurementError("no command was answered");
}

}  // namespace bench
