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

struct StreamTargets {
  Target poseP50, poseP99;
  std::optional<Target> imuP50, imuP99;  // none: the IMU rows in the JSON line only
  bool endToEndShown = true;             // the tails and the sender's lag in the table
  Target readerCpu;                      // per sample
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
  if (t.imuP50 && t.imuP99) {
    AddTimes(prefix + "own_imu_", what + "own time per IMU sample", r, &LatencyResult::ownImu,
             With({{"p50_us", "p50 (us)", &Percentiles::p50Us, *t.imuP50},
                   {"p99_us", "p99 (us)", &Percentiles::p99Us, *t.imuP99}}),
             f);
  } else {
    AddTimes(prefix + "own_imu_", "", r, &LatencyResult::ownImu, AllPercentiles(), f);
  }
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
  f->push_back(Compare(
      prefix + "reader_cpu_ms_per_1000_samples", "  reader CPU per 1,000 samples (ms)", r,
      [](Latency x) { return x.readerCpuMsPer1000Samples; }, t.readerCpu));
  f->push_back(Compare(prefix + "threads_cpu_ms_per_1000_samples",
                       "  CPU of all its threads per 1,000 samples (ms)", r,
                       [](Latency x) { return x.threadsCpuMsPer1000Samples; }));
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

std::string Heading(const Plan& plan, const Conditions& c) {
  const std::string rate = std::to_string(plan.poseHz);
  const std::string rounds = std::to_string(plan.rounds);
  return std::string(
             "sdq-bench: the library, through its exports, against the floor: plain system "
             "calls on\nthe same kind of sockets, over the emulator's transport, protocol 1.2; ") +
         (c.raisedPriority ? "threads at raised priority" : "priority not raised (no permission)") +
         ".\nMachine: " + std::to_string(c.cpusAllowed) + " CPUs allowed (" +
         std::to_string(c.cpusOnline) + " online), load average " + Fixed(c.loadAtStart, 2) +
         " at the start, " + Fixed(c.loadAtEnd, 2) +
         " at the end.\nStreams: " + std::to_string(plan.latencyPoses) + " poses per side at " +
         rate + " Hz, each followed by an IMU sample, the sides'\nsamples alternating; then " +
         std::to_string(plan.recordingPoses) +
         " poses per side with raw pose recording on. Own time:\nfrom the return of the system "
         "call that received a sample to the entry of its callback.\nThroughput: both floods at "
         "once, the readers sharing a processor; round trip: the sides'\ncalls alternating; " +
         rounds + " rounds of each. rounds: the lowest and highest ratio of the " + rounds +
         "\nrounds (of a stream: of its " + rounds +
         " stretches). System calls: counted by the "
         "kernel,\n" +
         std::to_string(plan.countedCommands) + " commands and " +
         std::to_string(plan.countedPoses) +
         " poses per side; floor+n: at most the floor's plus n.";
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

namespace {

using Flood = const ThroughputTally&;
using Calls = const RoundTripTally&;
using Cpu = const CpuResult&;
using Counted = const SyscallResult&;

void AddStreams(const Results& r, std::vector<Figure>* f) {
  // The library's own time per sample, over a floor that takes the one clock read a host time
  // needs: a pose costs the library a second clock read (the gap statistic), the dispatch and
  // the callback's arguments, a few tenths of a microsecond; a system call more on the way
  // from the read to the callback fails the median's bound.
  const Target ownPoseP50{Kind::kRatioAtMost, 1.6};
  const Target ownP50{Kind::kRatioAtMost, 4.0};
  const Target ownP99{Kind::kRatioAtMost, 5.0};
  // A sample's reader CPU is mostly its wake-up and the transport's system calls, which both
  // sides pay; the bound catches a library whose reader does a fifth more.
  const Target readerCpu{Kind::kRatioAtMost, 1.2};
  AddStream("latency_", "", r.latency, {ownPoseP50, ownP99, ownP50, ownP99, true, readerCpu}, f);
  // Both sides append the line; the library also composes it; the tail is the file system's.
  AddStream(
      "recording_latency_", "recording on: ", r.recording,
      {{Kind::kRatioAtMost, 1.5}, {Kind::kRatioAtMost, 2.0}, std::nullopt, std::nullopt, false, {}},
      f);
  f->push_back(Alone("recording_csv_lines", "", r.recording[kLibrary],
                     [](Latency x) { return x.csvLines; }));
}

void AddThroughput(const Results& r, Report* report) {
  std::vector<Figure>& f = report->figures;
  // The ceiling is the reader's frames per second of its own CPU time, with both readers on
  // one processor. The bound catches a library whose frames cost a quarter more than the
  // floor's.
  Figure flood =
      Compare("throughput_ceiling_frames_per_s", "throughput ceiling (frames/s of reader CPU)",
              r.throughput, [](Flood x) { return x.Ceiling(); }, {Kind::kRatioAtLeast, 0.8});
  flood.roundRatios = Spread(r.throughput, [](Flood x) { return x.roundCeilings; });
  // A ceiling needs readers that never wait for their flood; one that waits was starved of it
  // by the rest of the machine.
  constexpr double kSaturatedPercent = 80;
  if (r.throughput[kFloor] && r.throughput[kLibrary]) {
    const bool shared = r.throughput[kFloor]->readersShared;
    const double busy = shared ? r.throughput[kFloor]->ReaderBusyPercent() +
                                     r.throughput[kLibrary]->ReaderBusyPercent()
                               : r.throughput[kFloor]->ReaderBusyPercent();
    if (busy < kSaturatedPercent) {
      flood.judged = false;
      report->notes.push_back(std::string("throughput: ") +
                              (shared ? "the readers kept their processor busy only "
                                      : "the floor's reader was busy only ") +
                              Fixed(busy, 0) +
                              " % of the time, so the floods measured the machine, not a ceiling");
    }
  }
  f.push_back(flood);
  f.push_back(Compare("throughput_frames_per_s", "  frames/s delivered, no-op callback",
                      r.throughput, [](Flood x) { return x.FramesPerSecond(); }));
  f.push_back(Compare("throughput_samples_lost", "  samples lost (sent - delivered)", r.throughput,
                      [](Flood x) { return x.sent - x.delivered; }, {Kind::kZero, 0}));
  f.push_back(Compare("throughput_reader_busy_percent", "  reader thread busy (% of a core)",
                      r.throughput, [](Flood x) { return x.ReaderBusyPercent(); }));
  f.push_back(Compare("throughput_dropped_by_emulator", "", r.throughput,
                      [](Flood x) { return x.droppedByEmulator; }));
}

template <typename Value>
auto PerRound(Value value) {
  return [value](Calls x) {
    std::vector<double> values;
    for (const RoundTripRound& round : x.rounds) values.push_back(value(round));
    return values;
  };
}

void AddRoundTrip(const Results& r, std::vector<Figure>* f) {
  // A command's time is mostly the transport and the device's, and the floor appends the log
  // line too: the library may add its hand-off through the reader and the line's composing,
  // a few microseconds at the median; the tail follows the machine's stalls more.
  Figure calls =
      Compare("round_trip_calls_per_s", "get_vr_mode round trips (calls/s)", r.roundTrip,
              [](Calls x) { return x.CallsPerSecond(); }, {Kind::kRatioAtLeast, 1 / 1.5});
  calls.roundRatios =
      Spread(r.roundTrip, PerRound([](const RoundTripRound& x) { return x.callsPerSecond; }));
  f->push_back(calls);
  const std::pair<double Percentiles::*, const char*> times[] = {{&Percentiles::p50Us, "p50"},
                                                                 {&Percentiles::p99Us, "p99"}};
  for (const auto& [field, name] : times) {
    const bool median = field == &Percentiles::p50Us;
    Figure time = Compare(std::string("round_trip_") + name + "_us",
                          std::string("  round trip ") + name + " (us)", r.roundTrip,
                          [field = field](Calls x) { return Summarize(*x.times).*field; },
                          {Kind::kRatioAtMost, median ? 1.05 : 1.2});
    time.roundRatios = Spread(
        r.roundTrip, PerRound([field = field](const RoundTripRound& x) { return x.times.*field; }));
    f->push_back(time);
  }
  // The caller's thread CPU time per command: a caller that spins through a wait burns what a
  // caller asleep in its poll does not.
  Figure cpu = Compare("round_trip_caller_cpu_us", "caller's CPU per command (us)", r.roundTrip,
                       [](Calls x) { return x.CallerCpuUs(); }, {Kind::kRatioAtMost, 1.2});
  cpu.roundRatios =
      Spread(r.roundTrip, PerRound([](const RoundTripRound& x) { return x.callerCpuUs; }));
  f->push_back(cpu);
  f->push_back(Compare("round_trip_caller_cpu_p50_us", "  caller's CPU per command p50 (us)",
                       r.roundTrip, [](Calls x) { return Summarize(*x.callerCpu).p50Us; }));
  f->push_back(Compare("round_trip_all_cpu_us", "  caller and the side's threads (us)", r.roundTrip,
                       [](Calls x) { return x.AllCpuUs(); }));
  f->push_back(Compare("round_trip_to_response_read_p50_us",
                       "  from the call to its response's read p50 (us)", r.roundTrip,
                       [](Calls x) { return Summarize(*x.toResponseRead).p50Us; }));
  f->push_back(Compare("round_trip_after_response_read_p50_us",
                       "  from that read to the call's return p50 (us)", r.roundTrip,
                       [](Calls x) { return Summarize(*x.afterResponseRead).p50Us; }));
  f->push_back(Alone("round_trip_log_off_p50_us", "  library, log off: round trip p50 (us)",
                     r.roundTripLogOff, [](Calls x) { return Summarize(*x.times).p50Us; }));
  f->push_back(Alone("round_trip_log_off_after_response_read_p50_us",
                     "  library, log off: from the read to the return p50", r.roundTripLogOff,
                     [](Calls x) { return Summarize(*x.afterResponseRead).p50Us; }));
  f->push_back(Alone("round_trip_log_off_caller_cpu_us", "  library, log off: caller's CPU (us)",
                     r.roundTripLogOff, [](Calls x) { return x.CallerCpuUs(); }));
  f->push_back(Compare("round_trip_failures", "", r.roundTrip, [](Calls x) { return x.failures; }));
}

double Per(uint64_t count, uint64_t of) {
  return of == 0 ? 0 : static_cast<double>(count) / static_cast<double>(of);
}

// Each named system call per unit, where either side made any, and the rest.
void AddBreakdown(const std::string& prefix, const Results& r,
                  const std::function<syscalls::Tally(Counted)>& tally,
                  const std::function<uint64_t(Counted)>& units, std::vector<Figure>* f) {
  constexpr double kShown = 0.01;
  if (!r.syscalls[kFloor] || !r.syscalls[kLibrary]) return;
  const syscalls::Tally sides[] = {tally(*r.syscalls[kFloor]), tally(*r.syscalls[kLibrary])};
  const uint64_t of[] = {units(*r.syscalls[kFloor]), units(*r.syscalls[kLibrary])};
  uint64_t unnamed[] = {sides[0].total, sides[1].total};
  for (size_t i = 0; i < syscalls::kNamedCount; ++i) {
    const double values[] = {Per(sides[0].named[i], of[0]), Per(sides[1].named[i], of[1])};
    for (int side : {kFloor, kLibrary}) unnamed[side] -= sides[side].named[i];
    const bool shown = values[0] >= kShown || values[1] >= kShown;
    Figure figure;
    figure.key = prefix + syscalls::kNamed[i];
    figure.label = shown ? std::string("    ") + syscalls::kNamed[i] : "";
    figure.inTable = shown;
    figure.library = values[kLibrary];
    figure.floor = values[kFloor];
    figure.compared = false;
    f->push_back(figure);
  }
  Figure rest;
  rest.key = prefix + "other";
  rest.label = "    any other";
  rest.library = Per(unnamed[kLibrary], of[kLibrary]);
  rest.floor = Per(unnamed[kFloor], of[kFloor]);
  rest.compared = false;
  f->push_back(rest);
}

void AddSyscalls(const Results& r, std::vector<Figure>* f) {
  // Below one a unit, so that one system call more on every command or every frame fails;
  // above the odd one a run makes now and then (a new longest gap's log line, a read that
  // timed out). The floor appends the log line with its open, write and close, as the library
  // must; what the library's design adds beyond the floor's is the hand-off of each response
  // from its reader thread, which alone reads the IN pipe, to the caller waiting for it, and
  // its futex calls (at most two) are set aside.
  const Target atMostFloor{Kind::kAtMostFloorPlus, 0.25};
  f->push_back(Compare(
      "syscalls_per_command", "system calls per command, hand-off aside", r.syscalls,
      [](Counted x) { return x.PerCommand() - x.HandOffPerCommand(); }, atMostFloor));
  f->push_back(Compare("syscalls_per_command_all", "  all of them", r.syscalls,
                       [](Counted x) { return x.PerCommand(); }));
  f->push_back(Compare("syscalls_per_command_hand_off", "  the hand-off's futex calls (<= 2)",
                       r.syscalls, [](Counted x) { return x.HandOffPerCommand(); }));
  f->push_back(Compare("syscalls_per_command_caller", "  on the calling thread", r.syscalls,
                       [](Counted x) { return Per(x.commandCaller.total, x.commands); }));
  f->push_back(Compare("syscalls_per_command_threads", "  on the side's own threads", r.syscalls,
                       [](Counted x) { return Per(x.commandThreads.total, x.commands); }));
  AddBreakdown(
      "syscalls_per_command_", r,
      [](Counted x) {
        syscalls::Tally all = x.commandCaller;
        return all += x.commandThreads;
      },
      [](Counted x) { return x.commands; }, f);
  f->push_back(Compare(
      "syscalls_per_frame", "system calls per frame", r.syscalls,
      [](Counted x) { return x.PerFrame(); }, atMostFloor));
  AddBreakdown(
      "syscalls_per_frame_", r, [](Counted x) { return x.frameThreads; },
      [](Counted x) { return x.frames; }, f);
}

void AddQuiet(const Results& r, std::vector<Figure>* f) {
  f->push_back(Compare("idle_cpu_percent", "idle, VR mode stopped: reader CPU (%)", r.idle,
                       [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 1.0}));
  f->push_back(Compare("idle_threads_cpu_percent", "  all its threads (%)", r.idle,
                       [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 1.0}));
  f->push_back(
      Compare("idle_process_cpu_percent", "", r.idle, [](Cpu x) { return x.processPercent; }));
  f->push_back(Alone("silent_cpu_percent", "VR mode on, device silent: reader CPU (%)", r.silent,
                     [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 1.0}));
  f->push_back(Alone("silent_threads_cpu_percent", "  all its threads (%)", r.silent,
                     [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 1.0}));
  f->push_back(Alone("silent_log_bytes_per_s", "  log growth (bytes/s)", r.silent,
                     [](Cpu x) { return x.logBytesPerSecond; }));
  f->push_back(Alone("silent_restarts", "  VR mode restarted (times)", r.silent,
                     [](Cpu x) { return x.restarts; }));
  f->push_back(
      Alone("silent_process_cpu_percent", "", r.silent, [](Cpu x) { return x.processPercent; }));
}

void AddFailingReads(const Plan& plan, const Results& r, std::vector<Figure>* f) {
  // The floor has no back-off: beside it only the cost of a failed read compares.
  const auto uncompared = [](Figure figure) {
    figure.compared = false;
    return figure;
  };
  f->push_back(
      uncompared(Compare("storm_cpu_percent", "unplugged, every read fails: reader CPU (%)",
                         r.storm, [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 2.0})));
  f->push_back(uncompared(Compare("storm_threads_cpu_percent", "  all its threads (%)", r.storm,
                                  [](Cpu x) { return x.threadsPercent; }, {Kind::kBelow, 2.0})));
  f->push_back(uncompared(Compare("storm_log_bytes", "  log growth over the storm (bytes)", r.storm,
                                  [](Cpu x) { return x.logBytes; })));
  f->push_back(uncompared(Compare("storm_log_bytes_per_s", "  log growth (bytes/s)", r.storm,
                                  [](Cpu x) { return x.logBytesPerSecond; })));
  f->push_back(uncompared(Compare("storm_errors_per_s", "  failed reads reported (per s)", r.storm,
                                  [](Cpu x) { return x.errorsPerSecond; })));
  f->push_back(Compare("storm_reader_us_per_failed_read", "  reader CPU per failed read (us)",
                       r.storm, [](Cpu x) { return x.readerUsPerFailedRead; }));
  f->push_back(uncompared(
      Compare("storm_process_cpu_percent", "", r.storm, [](Cpu x) { return x.processPercent; })));
  for (size_t i = 0; i < plan.burstErrors.size(); ++i) {
    const std::string errors = std::to_string(plan.burstErrors[i]);
    f->push_back(
        uncompared(Compare("burst_" + errors + "_next_pose_late_ms",
                           "after " + errors + " read errors: next pose late (ms)", r.bursts,
                           [i](const BurstResult& x) {
                             return i < x.nextPoseLateMs.size() ? x.nextPoseLateMs[i] : 0.0;
                           },
                           {Kind::kBelow, 10.0})));
  }
}

}  // namespace

Report Describe(const Plan& plan, const Conditions& conditions, const Results& results,
                std::vector<std::string> failures) {
  Conditions at = conditions;
  at.loadAtEnd = Load();
  Report report;
  report.heading = Heading(plan, at);
  report.failures = std::move(failures);
  AddStreams(results, &report.figures);
  AddThroughput(results, &report);
  AddRoundTrip(results, &report.figures);
  AddSyscalls(results, &report.figures);
  AddQuiet(results, &report.figures);
  AddFailingReads(plan, results, &report.figures);
  return report;
}

}  // namespace bench
