// The command round trip: its time, the caller's CPU per command, and where the time goes.
#include <algorithm>
#include <vector>

#include "histogram.h"
#include "instruments.h"
#include "run.h"
#include "sides.h"

namespace bench {
namespace {

constexpr size_t kWarmUpCalls = 200;
constexpr size_t kClockReads = 201;

uint64_t Difference(uint64_t later, uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// What the reads of the calling thread's CPU clock around a call cost by themselves, with the
// two wall clock reads between them: the median of a few, taken off every call on both sides.
uint64_t CpuClockCostNs(const ThreadCpuClock& clock) {
  std::vector<uint64_t> costs;
  for (size_t i = 0; i < kClockReads; ++i) {
    const uint64_t beforeNs = clock.Ns();
    NowNs();
    NowNs();
    costs.push_back(clock.Ns() - beforeNs);
  }
  std::nth_element(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2),
                   costs.end());
  return costs[costs.size() / 2];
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

double RoundTripTally::CallerCpuUs() const {
  return calls == 0 ? 0 : static_cast<double>(callerCpuNs) / 1e3 / static_cast<double>(calls);
}

double RoundTripTally::AllCpuUs() const {
  return calls == 0
             ? 0
             : static_cast<double>(callerCpuNs + threadsCpuNs) / 1e3 / static_cast<double>(calls);
}

// The round trip is a closed loop: a slow call holds back the ones after it.
// The floor's pace stands for the one the caller means to keep, on both
// sides, so that a stall of the same length stands for the same number of
// missed calls whichever side it hits, and a slower library does not earn
// itself a longer interval.
uint64_t MeasureCallInterval(const Plan& plan) {
  EmulatedDevice device(plan.DeviceDirectory(Side::kFloor));
  const FloorLine line = FloorCommandLine(plan.home);
  HostSide host(Side::kFloor, device, ForCommands(line));
  const uint64_t intervalNs = TypicalCallNs(host);
  line.Remove();
  return intervalNs;
}

namespace {

// One side's calls in a round: each call recorded as it ends. The calling thread's CPU clock
// is read around the call, outside its wall clock reads, so that the round trip does not pay
// for it.
class Caller {
 public:
  Caller(HostSide& host, Side side, uint64_t expectedIntervalNs, RoundTripTally* tally)
      : host_(host),
        side_(side),
        expectedIntervalNs_(expectedIntervalNs),
        tally_(tally),
        round_(std::make_unique<Histogram>()),
        callsBefore_(tally->calls),
        clock_(ThreadCpuClock::OfCallingThread()),
        clockCostNs_(CpuClockCostNs(clock_)),
        threadsCpuAtStartNs_(threads::CpuNs(side)) {}

  void Call() {
    const uint64_t cpuBeforeNs = clock_.Ns();
    const uint64_t callNs = NowNs();
    const bool answered = host_.RoundTrip();
    const uint64_t endNs = NowNs();
    const uint64_t cpuNs = Difference(clock_.Ns() - cpuBeforeNs, clockCostNs_);
    const uint64_t readNs = reads::LastResponseNs();
    tally_->times->RecordWithExpectedInterval(endNs - callNs, expectedIntervalNs_);
    round_->RecordWithExpectedInterval(endNs - callNs, expectedIntervalNs_);
    if (answered && readNs >= callNs && readNs <= endNs) {
      tally_->toResponseRead->Record(readNs - callNs);
      tally_->afterResponseRead->Record(endNs - readNs);
    }
    tally_->callerCpu->Record(cpuNs);
    tally_->callerCpuNs += cpuNs;
    roundCpuNs_ += cpuNs;
    tally_->elapsedNs += endNs - callNs;
    busyNs_ += endNs - callNs;
    ++tally_->calls;
    if (!answered) ++tally_->failures;
  }

  void EndRound() {
    const uint64_t calls = tally_->calls - callsBefore_;
    tally_->threadsCpuNs += threads::CpuNs(side_) - threadsCpuAtStartNs_;
    tally_->rounds.push_back({static_cast<double>(calls) * 1e9 / static_cast<double>(busyNs_),
                              Summarize(*round_),
                              static_cast<double>(roundCpuNs_) / 1e3 / static_cast<double>(calls)});
    if (tally_->failures == tally_->calls) throw MeasurementError("no command was answered");
  }

 private:
  HostSide& host_;
  const Side side_;
  const uint64_t expectedIntervalNs_;
  RoundTripTally* const tally_;
  std::unique_ptr<Histogram> round_;
  const uint64_t callsBefore_;
  const ThreadCpuClock clock_;
  const uint64_t clockCostNs_;
  const uint64_t threadsCpuAtStartNs_;
  uint64_t busyNs_ = 0;
  uint64_t roundCpuNs_ = 0;
};

uint64_t RoundNs(const Plan& plan) {
  return static_cast<uint64_t>(plan.roundTripSeconds / plan.rounds * kNsPerSecond);
}

}  // namespace

void MeasureRoundTrips(const Plan& plan, uint64_t expectedIntervalNs, RoundTripTally* floor,
                       RoundTripTally* library) {
  const FloorLine line = FloorCommandLine(plan.home);
  HostPair hosts(plan.DeviceDirectory(Side::kFloor), plan.DeviceDirectory(Side::kLibrary),
                 ForCommands(line), {});
  TypicalCallNs(hosts.floor);  // the warm-ups
  TypicalCallNs(hosts.library);
  Caller callers[] = {{hosts.floor, Side::kFloor, expectedIntervalNs, floor},
                      {hosts.library, Side::kLibrary, expectedIntervalNs, library}};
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
  const FloorLine line = FloorCommandLine(plan.home);
  HostSide host(side, device, ForCommands(line), logging);
  host.StartVrMode();
  TypicalCallNs(host);  // the warm-up
  Caller caller(host, side, expectedIntervalNs, tally);
  const uint64_t startNs = NowNs();
  while (NowNs() - startNs < RoundNs(plan)) caller.Call();
  line.Remove();
  caller.EndRound();
}

}  // namespace bench
