/*
 * Measures the chosen groups of figures in a fixed order and returns those that succeeded. Except
 * for the two latency streams, a chosen group first gets a blank result; from then on an engaged
 * optional means "measure this" and an empty one "not chosen, or failed". Attempt empties it when
 * a measurement throws. Where one measurement covers both sides, the library's optional decides
 * for both and the floor's is dropped to match; phases that measure one side at a time keep or
 * lose each side separately.
 */
#include "run.h"

#include <algorithm>
#include <functional>
#include <iostream>

namespace bench {

// At 2000 poses a second on each side, 60000 latency poses make 30 seconds of stream and 30000
// recording poses 15. The home directory is left empty here and in Quick(), so the caller has to
// set it before asking for any path.
Plan Plan::Full() {
  Plan plan;
  plan.rounds = 4;
  plan.poseHz = 2000;
  plan.latencyPoses = 60000;
  plan.recordingPoses = 30000;
  plan.warmUpSeconds = 0.25;
  plan.floodSeconds = 2.0;
  plan.roundTripSeconds = 2.0;
  plan.idleSeconds = 3.0;
  plan.floorIdleSeconds = 1.0;
  plan.silentSeconds = 5.0;
  plan.stormSeconds = 3.0;
  plan.floorStormSeconds = 0.5;
  plan.burstErrors = {20, 50};
  plan.burstRepeats = 2;
  plan.countedCommands = 2000;
  plan.countedPoses = 2000;
  return plan;
}

// Here 1000 latency poses at the same rate make half a second. Two rounds remain, so the code that
// adds a second round to a tally still runs.
Plan Plan::Quick() {
  Plan plan;
  plan.rounds = 2;
  plan.poseHz = 2000;
  plan.latencyPoses = 1000;
  plan.recordingPoses = 500;
  plan.warmUpSeconds = 0.1;
  plan.floodSeconds = 0.2;
  plan.roundTripSeconds = 0.2;
  plan.idleSeconds = 0.2;
  plan.floorIdleSeconds = 0.1;
  plan.silentSeconds = 0.2;
  plan.stormSeconds = 0.3;
  plan.floorStormSeconds = 0.1;
  // Short bursts: each error may cost a pause of the read back-off.
  plan.burstErrors = {5, 10};
  plan.burstRepeats = 1;
  plan.countedCommands = 100;
  plan.countedPoses = 100;
  return plan;
}

std::string Plan::DeviceDirectory(Side side) const {
  return home + (side == Side::kLibrary ? "/library-device" : "/floor-device");
}

// The library writes its log beside the executable, which runs from home.
std::string Plan::LogPath() const { return home + "/log_SensorData.txt"; }

namespace {

// Indexed by kFloor (0) and kLibrary (1), as are the names below, so the order of both arrays must
// follow those constants.
constexpr Side kSides[] = {Side::kFloor, Side::kLibrary};
constexpr const char* kSideNames[] = {"floor", "library"};

// An empty list chooses every group. Otherwise the name must match exactly; a misspelt one chooses
// nothing and raises no error here.
bool Chosen(const std::vector<std::string>& only, const std::string& group) {
  return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
}

// Runs one measurement into `tally`; after a failure, which is reported once, the tally is
// gone and its later rounds are skipped.
template <typename Tally>
void Attempt(const std::string& what, std::optional<Tally>* tally,
             std::vector<std::string>* failures, const std::function<void(Tally*)>& measure) {
  // Covers both a group that was not chosen and one that failed in an earlier round, so callers
  // need no check of their own.
  if (!*tally) return;
  std::cerr << "measuring " << what << "\n";
  try {
    measure(&**tally);
  } catch (const std::exception& error) {
    // Only exceptions derived from std::exception become an entry in the failures; anything else
    // leaves MeasureAll and ends the run.
    failures->push_back(what + ": " + error.what());
    // This also discards what earlier rounds added: a failure in round 3 of 4 leaves no figure
    // rather than one built from two rounds.
    tally->reset();
  }
}

// A stream with both sides taking turns sample by sample.
void MeasureStreams(const Plan& plan, const std::string& what,
                    const std::function<void(LatencyTally*, LatencyTally*)>& measure,
                    std::optional<LatencyResult> (&results)[2],
                    std::vector<std::string>* failures) {
  // The tallies live here and not in the results, which receive only the finished figures.
  std::optional<LatencyTally> tallies[2];
  for (auto& tally : tallies) tally.emplace(plan.rounds);
  // Attempt watches the library's tally alone. The floor's is never reset, so it can be
  // dereferenced inside the measurement.
  Attempt<LatencyTally>(what, &tallies[kLibrary], failures,
                        [&](LatencyTally* library) { measure(&*tallies[kFloor], library); });
  // A failure on either side leaves both results empty, since a comparison needs the two.
  if (!tallies[kLibrary]) return;
  for (int side : {kFloor, kLibrary}) results[side] = tallies[side]->Result();
}

// The throughput and the round trip, round after round, so that both meet the same spells of
// the machine.
void MeasureRounds(const Plan& plan, const std::vector<std::string>& only, Results* results,
                   std::vector<std::string>* failures) {
  for (int side : {kFloor, kLibrary}) {
    if (Chosen(only, "throughput")) results->throughput[side].emplace();
    if (Chosen(only, "round-trip")) results->roundTrip[side].emplace();
  }
  if (Chosen(only, "round-trip")) results->roundTripLogOff.emplace();
  // Stays 0 when the round trip was not chosen, but is then never used, because Attempt skips the
  // empty tallies.
  uint64_t intervalNs = 0;
  if (results->roundTrip[kFloor]) {
    try {
      // Taken once before the rounds, so that every round, with the log on or off, is given the
      // same interval.
      intervalNs = MeasureCallInterval(plan);
    } catch (const std::exception& error) {
      // Reported by hand, as there is no tally for Attempt to empty. Without a pace all three
      // round-trip tallies are given up, while the throughput still runs.
      failures->push_back(std::string("command round trip, the floor's pace: ") + error.what());
      for (auto& tally : results->roundTrip) tally.reset();
      results->roundTripLogOff.reset();
    }
  }
  for (unsigned round = 0; round < plan.rounds; ++round) {
    const std::string of =
        " (round " + std::to_string(round + 1) + " of " + std::to_string(plan.rounds) + ")";
    // Only the library's optional is checked, yet the floor's is dereferenced too. That holds
    // because both were filled together above and the floor's is not reset until the rounds are
    // over.
    Attempt<ThroughputTally>("throughput, floor and library at once" + of,
                             &results->throughput[kLibrary], failures,
                             [&](ThroughputTally* library) {
                               MeasureThroughput(plan, &*results->throughput[kFloor], library);
                             });
    Attempt<RoundTripTally>("command round trip, floor and library taking turns" + of,
                            &results->roundTrip[kLibrary], failures, [&](RoundTripTally* library) {
                              MeasureRoundTrips(plan, intervalNs, &*results->roundTrip[kFloor],
                                                library);
                            });
    // A tally of its own: if this measurement fails, the figures with the log on are kept, and the
    // other way round.
    Attempt<RoundTripTally>("command round trip, library with its log off" + of,
                            &results->roundTripLogOff, failures, [&](RoundTripTally* tally) {
                              MeasureRoundTrip(plan, Side::kLibrary, false, intervalNs, tally);
                            });
  }
  // After the rounds, the floor's tallies follow the library's. Doing this inside the loop would
  // gain nothing, as Attempt already skips the later rounds.
  for (int side : {kFloor, kLibrary}) {
    if (!results->throughput[kLibrary]) results->throughput[side].reset();
    if (!results->roundTrip[kLibrary]) results->roundTrip[side].reset();
  }
}

}  // namespace

// These names must equal the strings passed to Chosen in this file; a new group needs an entry
// here and a check there. The list is built on the first call and the reference stays valid until
// the program ends.
const std::vector<std::string>& FigureGroups() {
  static const std::vector<std::string> groups = {"latency",    "recording", "throughput",
                                                  "round-trip", "syscalls",  "idle",
                                                  "silent",     "storm",     "burst"};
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
  // Called without a check, because it looks up its two groups itself and does nothing in its
  // rounds when neither is chosen.
  MeasureRounds(plan, only, &results, failures);
  if (Chosen(only, "syscalls")) {
    // Both sides are filled before the attempt, since the measurement writes to both through plain
    // pointers.
    for (auto& result : results.syscalls) result.emplace();
    Attempt<SyscallResult>("system calls of commands and frames, floor and library in turn",
                           &results.syscalls[kLibrary], failures, [&](SyscallResult* library) {
                             MeasureSyscalls(plan, &*results.syscalls[kFloor], library);
                           });
    if (!results.syscalls[kLibrary]) results.syscalls[kFloor].reset();
  }

  // From here on each side is attempted by itself, so a failure of the floor's idle, for example,
  // leaves the library's idle in the results.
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
