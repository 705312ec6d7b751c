/*
 * Runs the chosen groups of figures one after another and gathers their values in one Results.
 * Apart from the two latency streams, a figure is asked for by emplacing its optional, and Attempt
 * measures only while that optional holds a value, so an unchosen figure and a failed one are
 * skipped by the same test. A standard exception from a measurement becomes an entry in the
 * failures list, and the run goes on with the next. Where one call measures both sides, the
 * library's optional stands for the pair, and the floor's value is dropped with it.
 */
#include "measurement_run.h"

#include <algorithm>
#include <functional>
#include <iostream>

namespace bench {
namespace {

// Both arrays are indexed by kFloor (0) and kLibrary (1), so their order must follow those
// constants.
constexpr Side kSides[] = {Side::kFloor, Side::kLibrary};
constexpr const char* kSideNames[] = {"floor", "library"};

// An empty list chooses every group; otherwise the name must match exactly.
bool Chosen(const std::vector<std::string>& only, const std::string& group) {
  return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
}

// Runs one measurement into `tally`; after a failure, which is reported
// once, the tally is gone and its later rounds are skipped.
template <typename Tally>
void Attempt(const std::string& what, std::optional<Tally>* tally,
             std::vector<std::string>* failures, const std::function<void(Tally*)>& measure) {
  // Also the way out for a group that was not chosen: its optional was never emplaced.
  if (!*tally) return;
  std::cerr << "measuring " << what << "\n";
  try {
    measure(&**tally);
  } catch (const std::exception& error) {
    failures->push_back(what + ": " + error.what());
    // What earlier rounds added goes too, so no figure rests on a partly filled tally.
    tally->reset();
  }
}

// A stream with both sides taking turns sample by sample.
void MeasureStreams(const Plan& plan, const std::string& what,
                    const std::function<void(LatencyTally*, LatencyTally*)>& measure,
                    std::optional<LatencyResult> (&results)[2],
                    std::vector<std::string>* failures) {
  std::optional<LatencyTally> tallies[2];
  for (auto& tally : tallies) tally.emplace(plan.rounds);
  // Attempt guards the library's tally alone; the same call fills the floor's through the capture.
  Attempt<LatencyTally>(what, &tallies[kLibrary], failures,
                        [&](LatencyTally* library) { measure(&*tallies[kFloor], library); });
  // Both results stay empty then, rather than the floor's standing without its counterpart.
  if (!tallies[kLibrary]) return;
  for (int side : {kFloor, kLibrary}) results[side] = tallies[side]->Result();
}

}  // namespace

const std::vector<std::string>& FigureGroups() {
  // Built on the first call and kept, so the returned reference stays valid. The names must match
  // the strings MeasureAll passes to Chosen.
  static const std::vector<std::string> groups = {
      "latency", "recording", "throughput", "round-trip", "idle", "silent", "storm", "burst"};
  return groups;
}

Results MeasureAll(const Plan& plan, const std::vector<std::string>& only,
                   std::vector<std::string>* failures) {
  Results results;
  if (Chosen(only, "latency")) {
    MeasureStreams(
        plan, "latency, floor and library taking turns",
        [&](LatencyTally* floor, LatencyTally* library) { MeasureLatency(plan, floor, library); },
        results.latency, failures);
  }
  if (Chosen(only, "recording")) {
    MeasureStreams(
        plan, "latency with raw pose recording on, floor and library taking turns",
        [&](LatencyTally* floor, LatencyTally* library) {
          MeasureRecordingLatency(plan, floor, library);
        },
        results.recording, failures);
  }

  // Emplaced once, before the rounds, because every round adds to the same tally.
  for (int side : {kFloor, kLibrary}) {
    if (Chosen(only, "throughput")) results.throughput[side].emplace();
    if (Chosen(only, "round-trip")) results.roundTrip[side].emplace();
  }
  if (Chosen(only, "round-trip")) results.roundTripLogOff.emplace();
  uint64_t intervalNs = 0;
  // One pace is taken before the rounds and serves all of them, on both sides and with the log
  // off. It stays 0 when the round trip was not chosen, and then no call uses it.
  if (results.roundTrip[kFloor]) {
    try {
      intervalNs = MeasureCallInterval(plan);
    } catch (const std::exception& error) {
      failures->push_back(std::string("command round trip, the floor's pace: ") + error.what());
      // Without a pace the round trips cannot be corrected, so all three tallies are emptied and
      // the rounds below pass over them; the throughput is still measured.
      for (auto& tally : results.roundTrip) tally.reset();
      results.roundTripLogOff.reset();
    }
  }
  for (unsigned round = 0; round < plan.rounds; ++round) {
    const std::string of =
        " (round " + std::to_string(round + 1) + " of " + std::to_string(plan.rounds) + ")";
    Attempt<ThroughputTally>("throughput, floor and library at once" + of,
                             &results.throughput[kLibrary], failures,
                             [&](ThroughputTally* library) {
                               // The floor's tally can be dereferenced: it was emplaced together
                               // with the library's, which Attempt has just checked, and is reset
                               // only after the last round.
                               MeasureThroughput(plan, &*results.throughput[kFloor], library);
                             });
    Attempt<RoundTripTally>("command round trip, floor and library taking turns" + of,
                            &results.roundTrip[kLibrary], failures, [&](RoundTripTally* library) {
                              MeasureRoundTrips(plan, intervalNs, &*results.roundTrip[kFloor],
                                                library);
                            });
    // This tally stands by itself: a failure here leaves the two-sided round trip as it is, and
    // the reverse.
    Attempt<RoundTripTally>("command round trip, library with its log off" + of,
                            &results.roundTripLogOff, failures, [&](RoundTripTally* tally) {
                              MeasureRoundTrip(plan, Side::kLibrary, false, intervalNs, tally);
                            });
  }
  // A failed round emptied only the library's tally. The floor's follows here, so that Results
  // holds both sides or neither.
  for (int side : {kFloor, kLibrary}) {
    if (!results.throughput[kLibrary]) results.throughput[side].reset();
    if (!results.roundTrip[kLibrary]) results.roundTrip[side].reset();
  }

  // From here on each side is measured by a call of its own, so one can fail and the other still
  // keep its result.
  for (int side : {kFloor, kLibrary}) {
    if (Chosen(only, "idle")) results.idle[side].emplace();
    if (Chosen(only, "storm")) results.storm[side].emplace();
    if (Chosen(only, "burst")) results.bursts[side].emplace();
  }
  if (Chosen(only, "silent")) results.silent.emplace();
  for (int side : {kFloor, kLibrary}) {
    Attempt<CpuResult>(std::string("idle, ") + kSideNames[side], &results.idle[side], failures,
                       [&](CpuResult* result) { *result = MeasureIdle(plan, kSides[side]); });
  }
  Attempt<CpuResult>("VR mode on, device silent, library", &results.silent, failures,
                     [&](CpuResult* result) { *result = MeasureSilent(plan); });
  for (int side : {kFloor, kLibrary}) {
    Attempt<CpuResult>(std::string("read-error storm, ") + kSideNames[side], &results.storm[side],
                       failures,
                       [&](CpuResult* result) { *result = MeasureStorm(plan, kSides[side]); });
  }
  for (int side : {kFloor, kLibrary}) {
    Attempt<BurstResult>(std::string("bursts of read errors, ") + kSideNames[side],
                         &results.bursts[side], failures,
                         [&](BurstResult* result) { *result = MeasureBursts(plan, kSides[side]); });
  }
  return results;
}

}  // namespace bench
