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

namespace {

// One side's calls in a round: each call recorded as it ends.
class Caller {
 public:
  Caller(HostSide& host, uint64_t expectedIntervalNs, RoundTripTally* tally)
      : host_(host),
        expectedIntervalNs_(expectedIntervalNs),
        tally_(tally),
        round_(std::make_unique<Histogram>()),
        callsBefore_(tally->calls) {}

  void Call() {
    const uint64_t callNs = NowNs();
    const bool answered = host_.RoundTrip();
    const uint64_t endNs = NowNs();
    const uint64_t readNs = reads::LastReceiveNs();
    tally_->times->RecordWithExpectedInterval(endNs - callNs, expectedIntervalNs_);
    round_->RecordWithExpectedInterval(endNs - callNs, expectedIntervalNs_);
    if (answered && readNs >= callNs && readNs <= endNs) {
      tally_->toResponseRead->Record(readNs - callNs);
      tally_->afterResponseRead->Record(endNs - readNs);
    }
    tally_->elapsedNs += endNs - callNs;
    busyNs_ += endNs - callNs;
    ++tally_->calls;
    if (!answered) ++tally_->failures;
  }

  void EndRound() {
    tally_->rounds.push_back(
        {static_cast<double>(tally_->calls - callsBefore_) * 1e9 / static_cast<double>(busyNs_),
         Summarize(*round_)});
    if (tally_->failures == tally_->calls) throw MeasurementError("no command was answered");
  }

 private:
  HostSide& host_;
  const uint64_t expectedIntervalNs_;
  RoundTripTally* const tally_;
  std::unique_ptr<Histogram> round_;
  const uint64_t callsBefore_;
  uint64_t busyNs_ = 0;
};

uint64_t RoundNs(const Plan& plan) {
  return static_cast<uint64_t>(plan.roundTripSeconds / plan.rounds * kNsPerSecond);
}

}  // namespace

void MeasureRoundTrips(const Plan& plan, uint64_t expectedIntervalNs, RoundTripTally* floor,
                       RoundTripTally* library) {
  EmulatedDevice floorDevice(plan.DeviceDirectory(Side::kFloor));
  EmulatedDevice libraryDevice(plan.DeviceDirectory(Side::kLibrary));
  const FloorLine line = CommandLine(plan);
  HostSide floorHost(Side::kFloor, floorDevice, ForCommands(line));
  HostSide libraryHost(Side::kLibrary, libraryDevice, {});
  libraryHost.StartVrMode();
  TypicalCallNs(floorHost);  // the warm-ups
  TypicalCallNs(libraryHost);
  Caller callers[] = {{floorHost, expectedIntervalNs, floor},
                      {libraryHost, expectedIntervalNs, library}};
  const uint64_t startNs = NowNs();
  while (NowNs() - startNs < 2 * RoundNs(plan)) {
    for (Caller& caller : callers) caller.Call();
  }
  line.Remove();
  for (Caller& caller : callers) caller.EndRound();
}

void MeasureRoundTrip(const Plan& plan, Side side, bool logging, uint64_t expectedIntervalNs,
                      RoundTripTally* tally) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  const FloorLine line = CommandLine(plan);
  HostSide host(side, device, ForCommands(line), logging);
  host.StartVrMode();
  TypicalCallNs(host);  // the warm-up
  Caller caller(host, expectedIntervalNs, tally);
  const uint64_t startNs = NowNs();
  while (NowNs() - startNs < RoundNs(plan)) caller.Call();
  line.Remove();
  caller.EndRound();
}

}  // namespace bench
