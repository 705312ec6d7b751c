#include "measurement_run.h"

#include <algorithm>
#include <functional>
#include <iostream>

namespace bench {
namespace {

constexpr Side kSides[] = {Side::kFloor, Side::kLibrary};
constexpr const char* kSideNames[] = {"floor", "library"};

bool Chosen(const std::vector<std::string>& only, const std::string& group) {
  return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
}

// Runs one measurement into `tally`; after a failure, which is reported
// once, the tally is gone and its later rounds are skipped.
template <typename Tally>
void Attempt(const std::string& what, std::optional<Tally>* tally,
             std::vector<std::string>* failures, const std::function<void(Tally*)>& measure) {
  if (!*tally) return;
  std::cerr << "measuring " << what << "\n";
  try {
    measure(&**tally);
  } catch (const std::exception& error) {
    failures->push_back(what + ": " + error.what());
    tally->reset();
  }
}

std::optional<LatencyResult> Summary(const std::optional<LatencyTally>& tally) {
  if (!tally) return std::nullopt;
  return tally->Result();
}

}  // namespace

const std::vector<std::string>& FigureGroups() {
  static const std::vector<std::string> groups = {"latency",    "recording", "throughput",
                                                  "round-trip", "idle",      "storm"};
  return groups;
}

Results MeasureAll(const Plan& plan, const std::vector<std::string>& only,
                   std::vector<std::string>* failures) {
  std::optional<LatencyTally> latency[2];
  std::optional<LatencyTally> recording;
  Results results;
  for (int side : {kFloor, kLibrary}) {
    if (Chosen(only, "latency")) latency[side].emplace();
    if (Chosen(only, "throughput")) results.throughput[side].emplace();
    if (Chosen(only, "round-trip")) results.roundTrip[side].emplace();
    if (Chosen(only, "idle")) results.idle[side].emplace();
    if (Chosen(only, "storm")) results.storm[side].emplace();
  }
  if (Chosen(only, "recording")) recording.emplace();

  Attempt<LatencyTally>(
      "latency, floor and library taking turns", &latency[kLibrary], failures,
      [&](LatencyTally* library) { MeasureLatency(plan, &*latency[kFloor], library); });
  if (!latency[kLibrary]) latency[kFloor].reset();
  Attempt<LatencyTally>("latency, library recording raw poses", &recording, failures,
                        [&](LatencyTally* tally) { MeasureRecordingLatency(plan, tally); });
  for (int side : {kFloor, kLibrary}) results.latency[side] = Summary(latency[side]);
  results.recording = Summary(recording);

  for (unsigned round = 0; round < plan.rounds; ++round) {
    const std::string of =
        " (round " + std::to_string(round + 1) + " of " + std::to_string(plan.rounds) + ")";
    // Every other round the other side goes first.
    const int first = static_cast<int>(round % 2);
    for (int side : {first, 1 - first}) {
      Attempt<ThroughputTally>(
          std::string("throughput, ") + kSideNames[side] + of, &results.throughput[side], failures,
          [&](ThroughputTally* tally) { MeasureThroughput(plan, kSides[side], tally); });
    }
    for (int side : {first, 1 - first}) {
      Attempt<RoundTripTally>(
          std::string("command round trip, ") + kSideNames[side] + of, &results.roundTrip[side],
          failures, [&](RoundTripTally* tally) { MeasureRoundTrip(plan, kSides[side], tally); });
    }
  }
  for (int side : {kFloor, kLibrary}) {
    Attempt<CpuResult>(std::string("idle, ") + kSideNames[side], &results.idle[side], failures,
                       [&](CpuResult* result) { *result = MeasureIdle(plan, kSides[side]); });
  }
  for (int side : {kFloor, kLibrary}) {
    Attempt<CpuResult>(std::string("read-error storm, ") + kSideNames[side], &results.storm[side],
                       failures,
                       [&](CpuResult* result) { *result = MeasureStorm(plan, kSides[side]); });
  }
  return results;
}

}  // namespace bench
