/*
 * Turns the raw results of the phases into a Report: a heading, the failures, notes and an ordered
 * list of figures. Describe walks through the phases one by one; Compare and Alone build a figure
 * through Get, which leaves a side without a result empty, and AddStream with AddTimes expands a
 * latency result into its percentiles. Spread adds the range of the rounds' ratios where rounds
 * exist. A figure with an empty label stays in the list but is marked as not for the table.
 */
#include "figures.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace bench {
namespace {

using Kind = Target::Kind;
using Latency = const LatencyResult&;

template <typename Result, typename Field>
std::optional<double> Get(const std::optional<Result>& result, Field field) {
  // An unmeasured side stays empty rather than 0, which would look like a measured value.
  if (!result) return std::nullopt;
  return static_cast<double>(field(*result));
}

// A figure of both sides; an empty label keeps it out of the table.
template <typename Result, typename Field>
Figure Compare(const std::string& key, const std::string& label,
               const std::optional<Result>& library, const std::optional<Result>& floor,
               Field field, Target target = {}) {
  Figure figure;
  figure.key = key;
  figure.label = label;
  figure.library = Get(library, field);
  figure.floor = Get(floor, field);
  figure.target = target;
  // The label alone decides this, so callers hide a row by passing an empty string and still keep
  // its key and values.
  figure.inTable = !label.empty();
  return figure;
}

template <typename Result, typename Field>
Figure Compare(const std::string& key, const std::string& label,
               const std::optional<Result> (&sides)[2], Field field, Target target = {}) {
  // Sides are picked by index, library first, in the order the other overload expects.
  return Compare(key, label, sides[kLibrary], sides[kFloor], field, target);
}

// The library's figure alone: no floor has it.
template <typename Result, typename Field>
Figure Alone(const std::string& key, const std::string& label, const std::optional<Result>& result,
             Field field, Target target = {}) {
  // An empty floor of the same Result type lets Compare do the work, and Get turns it into a
  // missing value.
  return Compare(key, label, result, std::optional<Result>(), field, target);
}

// The lowest and highest of the rounds' ratios.
std::optional<std::pair<double, double>> Spread(const std::vector<double>& library,
                                                const std::vector<double>& floor) {
  // Rounds pair up by position, and surplus rounds of the longer list are ignored. Library 4, 6, 5
  // against floor 2, 2, 0 gives the ratios 2 and 3; the third is skipped, as it would divide by
  // zero, and the spread is 2 to 3.
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(library.size(), floor.size()); ++i) {
    if (floor[i] > 0) ratios.push_back(library[i] / floor[i]);
  }
  // A single ratio has no lowest and highest worth showing. This also keeps the dereferences below
  // off an empty vector.
  if (ratios.size() < 2) return std::nullopt;
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  // The values are copied out, since low and high are iterators into a vector that ends with this
  // call.
  return std::make_pair(*low, *high);
}

template <typename Result, typename PerRound>
std::optional<std::pair<double, double>> Spread(const std::optional<Result> (&sides)[2],
                                                PerRound perRound) {
  // Checked before the dereferences below: with one side unmeasured there is no ratio to form.
  if (!sides[kLibrary] || !sides[kFloor]) return std::nullopt;
  return Spread(perRound(*sides[kLibrary]), perRound(*sides[kFloor]));
}

// One line of a percentile block. The member pointer lets the same row read the whole run's
// Percentiles and each round's.
struct Row {
  const char* key;
  const char* label;  // nullptr: the JSON line only
  double Percentiles::*field;
  Target target;
};

// Percentiles of one of the latency results' times, with their rounds.
void AddTimes(const std::string& prefix, const std::string& label,
              const std::optional<LatencyResult> (&sides)[2], Timed LatencyResult::*times,
              const std::vector<Row>& rows, std::vector<Figure>* figures) {
  for (const Row& row : rows) {
    // The key is the prefix and the row's key joined: "latency_own_pose_" and "p50_us" give
    // "latency_own_pose_p50_us". A null row label empties the whole label, whatever the block's
    // label is.
    Figure figure = Compare(
        prefix + row.key, row.label == nullptr ? "" : label + " " + row.label, sides,
        [&](Latency r) { return (r.*times).whole.*row.field; }, row.target);
    // The same field is taken from each round, so the spread belongs to the percentile the figure
    // shows.
    figure.roundRatios = Spread(sides, [&](Latency r) {
      std::vector<double> values;
      for (const Percentiles& round : (r.*times).rounds) values.push_back(round.*row.field);
      return values;
    });
    figures->push_back(figure);
  }
}

const std::vector<Row>& AllPercentiles() {
  // Null labels keep these rows out of the table, and empty targets set no bound on them.
  static const std::vector<Row> rows = {
      {"p50_us", nullptr, &Percentiles::p50Us, {}},
      {"p99_us", nullptr, &Percentiles::p99Us, {}},
      {"p999_us", nullptr, &Percentiles::p999Us, {}},
      {"max_us", nullptr, &Percentiles::maxUs, {}},
  };
  return rows;
}

// The shown rows of `shown`, then the rest of the percentiles in the JSON
// line only.
std::vector<Row> With(std::vector<Row> shown) {
  for (const Row& row : AllPercentiles()) {
    // Compared as strings, since equal literals need not share an address. Given p50 and p99, the
    // loop adds p999 and max, so a key does not appear twice.
    const bool present = std::any_of(shown.begin(), shown.end(),
                                     [&](const Row& s) { return std::string(s.key) == row.key; });
    if (!present) shown.push_back(row);
  }
  return shown;
}

// What differs between the two streams AddStream describes: the bounds on the library's own time
// and how much of the rest is shown.
struct StreamTargets {
  Target poseP50, poseP99;
  std::optional<Target> imuP50, imuP99;  // none: the IMU rows in the JSON line only
  bool endToEndShown = true;             // the tails and the sender's lag in the table
};

// The stream's figures: the library's own time, which carries the targets,
// end to end as context, and what a sample costs.
void AddStream(const std::string& prefix, const std::string& what,
               const std::optional<LatencyResult> (&r)[2], const StreamTargets& t,
               std::vector<Figure>* f) {
  const bool endToEndShown = t.endToEndShown;
  AddTimes(prefix + "own_pose_", what + "own time per pose", r, &LatencyResult::ownPose,
           With({{"p50_us", "p50 (us)", &Percentiles::p50Us, t.poseP50},
                 {"p99_us", "p99 (us)", &Percentiles::p99Us, t.poseP99}}),
           f);
  // Both bounds are needed for the IMU rows to be shown; with one missing, the block falls to the
  // branch below.
  if (t.imuP50 && t.imuP99) {
    AddTimes(prefix + "own_imu_", what + "own time per IMU sample", r, &LatencyResult::ownImu,
             With({{"p50_us", "p50 (us)", &Percentiles::p50Us, *t.imuP50},
                   {"p99_us", "p99 (us)", &Percentiles::p99Us, *t.imuP99}}),
             f);
  } else {
    // The empty label would not hide the rows by itself, as AddTimes appends a space and the row's
    // label; the null labels of AllPercentiles do that.
    AddTimes(prefix + "own_imu_", "", r, &LatencyResult::ownImu, AllPercentiles(), f);
  }
  // A null label takes the row out of the table while its key stays among the figures.
  const char* p999 = endToEndShown ? "p99.9 (us)" : nullptr;
  const char* max = endToEndShown ? "max (us)" : nullptr;
  AddTimes(prefix, what + "pose latency, end to end", r, &LatencyResult::fromSchedule,
           {{"p50_us", "p50 (us)", &Percentiles::p50Us, {}},
            {"p99_us", "p99 (us)", &Percentiles::p99Us, {}},
            {"p999_us", p999, &Percentiles::p999Us, {}},
            {"max_us", max, &Percentiles::maxUs, {}}},
           f);
  for (const Row& row : AllPercentiles()) {
    f->push_back(Compare(prefix + "from_send_" + row.key, "", r,
                         [&](Latency x) { return x.fromSend.*row.field; }));
    // Of the four percentiles of the sender's lag, p99 alone gets a label, and then just for a
    // stream whose tails are shown.
    const bool shown = endToEndShown && row.field == &Percentiles::p99Us;
    f->push_back(Compare(prefix + "sender_lag_" + row.key,
                         shown ? "  sender lag behind schedule p99 (us)" : "", r,
                         [&](Latency x) { return x.senderLag.*row.field; }));
  }
  f->push_back(
      Compare(prefix + "samples", "", r, [](Latency x) { return x.fromSchedule.whole.count; }));
  f->push_back(Compare(prefix + "poses_lost", "  poses lost", r,
                       [](Latency x) { return x.posesLost; }, {Kind::kZero, 0}));
  f->push_back(Compare(prefix + "allocations_per_sample",
                       "  heap allocations per sample (all its threads)", r,
                       [](Latency x) { return x.allocationsPerSample; }, {Kind::kZero, 0}));
  f->push_back(Compare(prefix + "reader_cpu_ms_per_1000_samples",
                       "  reader CPU per 1,000 samples (ms)", r,
                       [](Latency x) { return x.readerCpuMsPer1000Samples; }));
  f->push_back(Compare(prefix + "threads_cpu_ms_per_1000_samples",
                       "  CPU of all its threads per 1,000 samples (ms)", r,
                       [](Latency x) { return x.threadsCpuMsPer1000Samples; }));
  // The process total covers both sides at once, so it cannot be split into a library and a floor
  // value. It is given once, from the library's result.
  f->push_back(Alone(prefix + "process_cpu_ms_per_1000_samples",
                     "  process, both sides and emulator (ms/1,000)", r[kLibrary],
                     [](Latency x) { return x.processCpuMsPer1000Samples; }));
}

// The one-minute average. A system that cannot supply it reads as 0, like an idle machine.
double Load() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

// 0.126 with 2 decimals gives "0.13". A text longer than the buffer is cut short, not written past
// its end.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The line breaks are set by hand around the numbers, so a change of wording may need them moved.
// Both loads must be filled in before the call.
std::string Heading(const Plan& plan, const Conditions& c) {
  const std::string rate = std::to_string(plan.poseHz);
  const std::string rounds = std::to_string(plan.rounds);
  return std::string(
             "sdq-bench: the library, through its exports, against the floor: a bare loop on the "
             "same\nOS seam. Protocol 1.2 over the emulator's socket transport, ") +
         (c.raisedPriority ? "threads at raised priority" : "priority not raised (no permission)") +
         ".\nMachine: " + std::to_string(c.cpusAllowed) + " CPUs allowed (" +
         std::to_string(c.cpusOnline) + " online), load average " + Fixed(c.loadAtStart, 2) +
         " at the start, " + Fixed(c.loadAtEnd, 2) +
         " at the end.\nStreams: " + std::to_string(plan.latencyPoses) + " poses per side at " +
         rate + " Hz, each followed by an IMU sample, the sides'\nsamples alternating; then " +
         std::to_string(plan.recordingPoses) +
         " poses per side with raw pose recording on. Own time:\nfrom the return of the read "
         "that carried a sample to the entry of its callback.\nThroughput: both floods at once, "
         "the readers sharing a processor; round trip: the sides'\ncalls alternating; " +
         rounds + " rounds of each. rounds: the lowest and highest ratio of the " + rounds +
         "\nrounds (of a stream: of its " + rounds + " stretches).";
}

}  // namespace

Conditions Conditions::Now(bool raisedPriority) {
  Conditions conditions;
  conditions.raisedPriority = raisedPriority;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // When the call fails, cpusAllowed keeps the value it was constructed with.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    conditions.cpusAllowed = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  // sysconf returns -1 on failure, which would turn into a huge unsigned number; the lower bound
  // makes it 0. The L suffix gives both arguments of std::max the same type.
  conditions.cpusOnline = static_cast<unsigned>(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN)));
  conditions.loadAtStart = Load();
  return conditions;
}

Report Describe(const Plan& plan, const Conditions& conditions, const Results& r,
                std::vector<std::string> failures) {
  // A copy, as the caller's conditions are const and the closing load is not in them yet. It is
  // read here, so Describe belongs right after the last phase.
  Conditions at = conditions;
  at.loadAtEnd = Load();
  Report report;
  report.heading = Heading(plan, at);
  report.failures = std::move(failures);
  // Figures are appended in the order the report lists them, so moving a block below moves its
  // rows. Indented labels belong to the heading row before them and should stay behind it.
  std::vector<Figure>& f = report.figures;
  using Flood = const ThroughputTally&;
  using Calls = const RoundTripTally&;
  using Cpu = const CpuResult&;

  // The library's own time per sample, over a bare callback's: 2.0 to 3.0
  // times at the median and up to 3.7 times at p99 in the runs that chose
  // these bounds, under load averages of 2 to 19 on 15 CPUs (two clock
  // reads and the dispatch to the callback, colder the busier the machine);
  // a library that adds a third of a microsecond to a sample fails them.
  const Target ownP50{Kind::kRatioAtMost, 4.0};
  // The tail gets the wider bound. With a floor p99 of 0.4 us, 5.0 allows the library 2.0 us.
  const Target ownP99{Kind::kRatioAtMost, 5.0};
  AddStream("latency_", "", r.latency, {ownP50, ownP99, ownP50, ownP99, true}, &f);
  // Both sides append the line; the library also composes it (1.06 to
  // 1.11 times at the median); the tail is the file system's.
  AddStream(
      "recording_latency_", "recording on: ", r.recording,
      {{Kind::kRatioAtMost, 1.5}, {Kind::kRatioAtMost, 2.0}, std::nullopt, std::nullopt, false},
      &f);
  // The line count comes from the library's result alone and has no label, so it stays out of the
  // table.
  f.push_back(Alone("recording_csv_lines", "", r.recording[kLibrary],
                    [](Latency x) { return x.csvLines; }));

  // The ceiling is the reader's frames per second of its own CPU time, with
  // both readers on one processor: 0.93 to 1.00 times the floor's under a
  // load average of 12 (the rounds 0.86 to 1.05), as the transport's system
  // calls, some 6 us a frame, dwarf the library's own work. The bound
  // catches a library whose frames cost a quarter more than the floor's.
  Figure flood =
      Compare("throughput_ceiling_frames_per_s", "throughput ceiling (frames/s of reader CPU)",
              r.throughput, [](Flood x) { return x.Ceiling(); }, {Kind::kRatioAtLeast, 0.8});
  // Set before the push_back below, which copies the figure; a later change to this variable would
  // not reach the report.
  flood.roundRatios = Spread(r.throughput, [](Flood x) { return x.roundCeilings; });
  // A ceiling needs readers that never wait for their flood; one that waits
  // was starved of it by the rest of the machine.
  constexpr double kSaturatedPercent = 80;
  // Both sides are needed, as the shared case adds their two busy shares.
  if (r.throughput[kFloor] && r.throughput[kLibrary]) {
    const bool shared = r.throughput[kFloor]->readersShared;
    // Readers on one processor split its time, so their shares add up: 45 and 40 make 85 and pass,
    // 30 and 35 make 65 and do not. On separate processors the floor's reader is tested by itself.
    const double busy = shared ? r.throughput[kFloor]->ReaderBusyPercent() +
                                     r.throughput[kLibrary]->ReaderBusyPercent()
                               : r.throughput[kFloor]->ReaderBusyPercent();
    if (busy < kSaturatedPercent) {
      // The figure is still reported with its values; it loses its verdict, and the note gives the
      // reason.
      flood.judged = false;
      report.notes.push_back(std::string("throughput: ") +
                             (shared ? "the readers kept their processor busy only "
                                     : "the floor's reader was busy only ") +
                             Fixed(busy, 0) +
                             " % of the time, so the floods measured the machine, not a ceiling");
    }
  }
  f.push_back(flood);
  f.push_back(Compare("throughput_frames_per_s", "  frames/s delivered, no-op callback",
                      r.throughput, [](Flood x) { return x.FramesPerSecond(); }));
  // Nothing may be lost: a library that drops samples could otherwise look faster than one that
  // delivers them.
  f.push_back(Compare("throughput_samples_lost", "  samples lost (sent - delivered)", r.throughput,
                      [](Flood x) { return x.sent - x.delivered; }, {Kind::kZero, 0}));
  f.push_back(Compare("throughput_reader_busy_percent", "  reader thread busy (% of a core)",
                      r.throughput, [](Flood x) { return x.ReaderBusyPercent(); }));
  // Kept without a label, so that a flood cut down in the emulator can be told from one the reader
  // lost.
  f.push_back(Compare("throughput_dropped_by_emulator", "", r.throughput,
                      [](Flood x) { return x.droppedByEmulator; }));

  // Builds the function that Spread applies to each side. The member pointer is captured by value
  // because the inner lambda is used after this one has returned.
  const auto perRound = [](double RoundTripRound::*value) {
    return [value](Calls x) {
      std::vector<double> values;
      for (const RoundTripRound& round : x.rounds) values.push_back(round.*value);
      return values;
    };
  };
  // Like perRound, but one step deeper, into the percentiles each round carries.
  const auto perRoundTime = [](double Percentiles::*field) {
    return [field](Calls x) {
      std::vector<double> values;
      for (const RoundTripRound& round : x.rounds) values.push_back(round.times.*field);
      return values;
    };
  };
  // The transport is most of a command (some 55 of 70 us) and the floor
  // pays the log line too, but the library's part grows with the machine's
  // load (two threads and its line): 1.03 to 1.28 times the floor at the
  // median under load averages of 2 to 19 on 15 CPUs.
  Figure calls =
      Compare("round_trip_calls_per_s", "get_vr_mode round trips (calls/s)", r.roundTrip,
              [](Calls x) { return x.CallsPerSecond(); }, {Kind::kRatioAtLeast, 1 / 1.5});
  // The rate's bound of 1 / 1.5, about 0.667, mirrors the 1.5 allowed on the median time. A floor
  // call of 70 us and a library call of 105 us make some 14,286 and 9,524 calls per second, which
  // is just that ratio.
  calls.roundRatios = Spread(r.roundTrip, perRound(&RoundTripRound::callsPerSecond));
  f.push_back(calls);
  Figure p50 =
      Compare("round_trip_p50_us", "  round trip p50 (us)", r.roundTrip,
              [](Calls x) { return Summarize(*x.times).p50Us; }, {Kind::kRatioAtMost, 1.5});
  // The spread uses the median each round worked out for itself, while the figure summarises the
  // tally's times, so the figure's ratio need not lie in the middle of the spread.
  p50.roundRatios = Spread(r.roundTrip, perRoundTime(&Percentiles::p50Us));
  f.push_back(p50);
  // No target is passed: the tail is reported beside the floor's but carries no bound.
  Figure p99 = Compare("round_trip_p99_us", "  round trip p99 (us)", r.roundTrip,
                       [](Calls x) { return Summarize(*x.times).p99Us; });
  p99.roundRatios = Spread(r.roundTrip, perRoundTime(&Percentiles::p99Us));
  f.push_back(p99);
  // This figure and the next split a call at the read of its response. Their medians need not add
  // up to the round trip's: parts of 1 and 9, 2 and 2, 9 and 1 have medians of 2 and 2, but the
  // totals 10, 4 and 10 have a median of 10.
  f.push_back(Compare("round_trip_to_response_read_p50_us",
                      "  from the call to its response's read p50 (us)", r.roundTrip,
                      [](Calls x) { return Summarize(*x.toResponseRead).p50Us; }));
  f.push_back(Compare("round_trip_after_response_read_p50_us",
                      "  from that read to the call's return p50 (us)", r.roundTrip,
                      [](Calls x) { return Summarize(*x.afterResponseRead).p50Us; }));
  // The same calls with the log off, measured for the library alone. Set against the rows above,
  // they show what the log line costs a call.
  f.push_back(Alone("round_trip_log_off_p50_us", "  library, log off: round trip p50 (us)",
                    r.roundTripLogOff, [](Calls x) { return Summarize(*x.times).p50Us; }));
  f.push_back(Alone("round_trip_log_off_after_response_read_p50_us",
                    "  library, log off: from the read to the return p50", r.roundTripLogOff,
                    [](Calls x) { return Summarize(*x.afterResponseRead).p50Us; }));
  f.push_back(Compare("round_trip_failures", "", r.roundTrip, [](Calls x) { return x.failures; }));

  // This bound is a plain percentage, not a ratio to the floor: 1.0 stands for 10 ms of CPU in
  // each second.
  f.push_back(Compare("idle_cpu_percent", "idle, VR mode stopped: reader CPU (%)", r.idle,
                      [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 1.0}));
  f.push_back(Compare("idle_threads_cpu_percent", "  all its threads (%)", r.idle,
                      [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 1.0}));
  f.push_back(
      Compare("idle_process_cpu_percent", "", r.idle, [](Cpu x) { return x.processPercent; }));

  // MeasureSilent runs the library alone, so these figures have no floor beside them.
  f.push_back(Alone("silent_cpu_percent", "VR mode on, device silent: reader CPU (%)", r.silent,
                    [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 1.0}));
  f.push_back(Alone("silent_threads_cpu_percent", "  all its threads (%)", r.silent,
                    [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 1.0}));
  f.push_back(Alone("silent_log_bytes_per_s", "  log growth (bytes/s)", r.silent,
                    [](Cpu x) { return x.logBytesPerSecond; }));
  // Tells whether the CPU and log figures of this phase include restarts of VR mode, which the
  // device saw as further start commands.
  f.push_back(Alone("silent_restarts", "  VR mode restarted (times)", r.silent,
                    [](Cpu x) { return x.restarts; }));
  f.push_back(
      Alone("silent_process_cpu_percent", "", r.silent, [](Cpu x) { return x.processPercent; }));

  // The floor has no back-off: beside it only the cost of a failed read
  // compares.
  const auto uncompared = [](Figure figure) {
    // The figure comes in by value, so the flag is set on a copy that is handed back; its values
    // and its target are unchanged.
    figure.compared = false;
    return figure;
  };
  // The bound is twice the idle one: 2.0 allows 20 ms of CPU in each second of failing reads.
  f.push_back(
      uncompared(Compare("storm_cpu_percent", "unplugged, every read fails: reader CPU (%)",
                         r.storm, [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 2.0})));
  f.push_back(uncompared(Compare("storm_threads_cpu_percent", "  all its threads (%)", r.storm,
                                 [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 2.0})));
  f.push_back(uncompared(Compare("storm_log_bytes", "  log growth over the storm (bytes)", r.storm,
                                 [](Cpu x) { return x.logBytes; })));
  f.push_back(uncompared(Compare("storm_log_bytes_per_s", "  log growth (bytes/s)", r.storm,
                                 [](Cpu x) { return x.logBytesPerSecond; })));
  f.push_back(uncompared(Compare("storm_errors_per_s", "  failed reads reported (per s)", r.storm,
                                 [](Cpu x) { return x.errorsPerSecond; })));
  // Left comparable because it is a cost per read: how often each side retries divides out, which
  // the totals above cannot offer.
  f.push_back(Compare("storm_reader_us_per_failed_read", "  reader CPU per failed read (us)",
                      r.storm, [](Cpu x) { return x.readerUsPerFailedRead; }));
  f.push_back(uncompared(
      Compare("storm_process_cpu_percent", "", r.storm, [](Cpu x) { return x.processPercent; })));

  for (size_t i = 0; i < plan.burstErrors.size(); ++i) {
    // The count becomes part of the key, so a plan with 100 errors yields
    // "burst_100_next_pose_late_ms". Two equal counts in a plan would give two figures with the
    // same key.
    const std::string errors = std::to_string(plan.burstErrors[i]);
    f.push_back(
        uncompared(Compare("burst_" + errors + "_next_pose_late_ms",
                           "after " + errors + " read errors: next pose late (ms)", r.bursts,
                           [i](const BurstResult& x) {
                             // MeasureBursts appends one value per entry of burstErrors, so both
                             // lists share the index i. The check keeps a shorter list from being
                             // read past its end.
                             return i < x.nextPoseLateMs.size() ? x.nextPoseLateMs[i] : 0.0;
                           },
                           {Kind::kBelow, 10.0})));
  }
  return report;
}

}  // namespace bench
