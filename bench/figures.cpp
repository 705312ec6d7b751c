#include "figures.h"

#include <thread>

namespace bench {
namespace {

using Kind = Target::Kind;

template <typename Result, typename Field>
std::optional<double> Get(const std::optional<Result>& result, Field field) {
  if (!result) return std::nullopt;
  return static_cast<double>(field(*result));
}

// A figure of both sides; an empty label keeps it out of the table.
template <typename Result, typename Field>
Figure Compare(const std::string& key, const std::string& label,
               const std::optional<Result>& library, const std::optional<Result>& floor,
               Field field, Target target = {}) {
  return {key, label, Get(library, field), Get(floor, field), target, !label.empty()};
}

template <typename Result, typename Field>
Figure Compare(const std::string& key, const std::string& label,
               const std::optional<Result> (&sides)[2], Field field, Target target = {}) {
  return Compare(key, label, sides[kLibrary], sides[kFloor], field, target);
}

void AddLatencyFigures(const std::string& prefix, const std::string& label,
                       const std::optional<LatencyResult>& library,
                       const std::optional<LatencyResult>& floor, bool withTargets,
                       std::vector<Figure>* figures) {
  struct Percentile {
    const char* key = nullptr;
    const char* label = nullptr;
    double Percentiles::*field = nullptr;
    Target target;
  };
  const Percentile percentiles[] = {
      {"p50_us", "p50 (us)", &Percentiles::p50Us, {Kind::kRatioAtMost, 1.10}},
      {"p99_us", "p99 (us)", &Percentiles::p99Us, {Kind::kRatioAtMost, 1.25}},
      {"p999_us", "p99.9 (us)", &Percentiles::p999Us, {}},
      {"max_us", "max (us)", &Percentiles::maxUs, {}},
  };
  for (const Percentile& p : percentiles) {
    figures->push_back(Compare(
        prefix + p.key, label + " " + p.label, library, floor,
        [&](const LatencyResult& r) { return r.fromSchedule.*p.field; },
        withTargets ? p.target : Target{}));
  }
  // How much of the figure is the sender's own lateness, in the JSON line;
  // the table shows the lag's p99 beside the main figures.
  for (const Percentile& p : percentiles) {
    figures->push_back(Compare(prefix + "from_send_" + p.key, "", library, floor,
                               [&](const LatencyResult& r) { return r.fromSend.*p.field; }));
    const bool shown = withTargets && p.field == &Percentiles::p99Us;
    figures->push_back(Compare(prefix + "sender_lag_" + p.key,
                               shown ? "  sender lag behind schedule p99 (us)" : "", library, floor,
                               [&](const LatencyResult& r) { return r.senderLag.*p.field; }));
  }
  figures->push_back(Compare(prefix + "samples", "", library, floor,
                             [](const LatencyResult& r) { return r.fromSchedule.count; }));
  figures->push_back(Compare(prefix + "poses_lost", label + " poses lost", library, floor,
                             [](const LatencyResult& r) { return r.posesLost; }, {Kind::kZero, 0}));
}

std::string Heading(const Plan& plan, bool raisedPriority) {
  const std::string rate = std::to_string(plan.poseHz);
  return "sdq-bench: the library, through its exports, against the floor: a bare loop on the "
         "same\nOS seam. Protocol 1.2 over the emulator's socket transport, " +
         std::to_string(std::thread::hardware_concurrency()) + " CPUs, " +
         (raisedPriority ? "threads at raised priority" : "priority not raised (no permission)") +
         ".\nLatency: " + std::to_string(plan.latencyPoses) + " poses per side at " + rate +
         " Hz with IMU samples at " + rate + " Hz, the sides' samples\nalternating; then " +
         std::to_string(plan.recordingPoses) + " poses with raw pose recording on.\n" +
         "Throughput and round trip: " + std::to_string(plan.rounds) +
         " rounds, the sides taking turns.";
}

}  // namespace

Report Describe(const Plan& plan, bool raisedPriority, const Results& r,
                std::vector<std::string> failures) {
  Report report;
  report.heading = Heading(plan, raisedPriority);
  report.failures = std::move(failures);
  std::vector<Figure>& f = report.figures;
  using Latency = const LatencyResult&;
  using Flood = const ThroughputTally&;
  using Calls = const RoundTripTally&;
  using Cpu = const CpuResult&;

  AddLatencyFigures("latency_", "pose latency", r.latency[kLibrary], r.latency[kFloor], true, &f);

  f.push_back(Compare("throughput_frames_per_s", "throughput, no-op callback (frames/s)",
                      r.throughput, [](Flood x) { return x.FramesPerSecond(); },
                      {Kind::kRatioAtLeast, 0.9}));
  f.push_back(Compare("throughput_samples_lost", "  samples lost (sent - delivered)", r.throughput,
                      [](Flood x) { return x.sent - x.delivered; }, {Kind::kZero, 0}));
  f.push_back(Compare("throughput_reader_busy_percent", "  reader thread busy (% of a core)",
                      r.throughput, [](Flood x) { return x.ReaderBusyPercent(); }));
  f.push_back(Compare("throughput_dropped_by_emulator", "", r.throughput,
                      [](Flood x) { return x.droppedByEmulator; }));

  f.push_back(Compare("round_trip_calls_per_s", "get_vr_mode round trips (calls/s)", r.roundTrip,
                      [](Calls x) { return x.CallsPerSecond(); }, {Kind::kRatioAtLeast, 1 / 1.5}));
  f.push_back(Compare("round_trip_p50_us", "  round trip p50 (us)", r.roundTrip,
                      [](Calls x) { return Summarize(*x.times).p50Us; },
                      {Kind::kRatioAtMost, 1.5}));
  f.push_back(Compare("round_trip_p99_us", "  round trip p99 (us)", r.roundTrip,
                      [](Calls x) { return Summarize(*x.times).p99Us; },
                      {Kind::kRatioAtMost, 1.5}));
  f.push_back(Compare("round_trip_failures", "", r.roundTrip, [](Calls x) { return x.failures; }));

  f.push_back(Compare("allocations_per_sample", "heap allocations per sample (reader)", r.latency,
                      [](Latency x) { return x.allocationsPerSample; }, {Kind::kZero, 0}));
  f.push_back(Compare("reader_cpu_ms_per_1000_samples", "reader CPU per 1,000 samples (ms)",
                      r.latency, [](Latency x) { return x.cpuMsPer1000Samples; }));

  f.push_back(Compare("idle_cpu_percent", "idle, VR mode stopped: reader CPU (%)", r.idle,
                      [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 1.0}));
  f.push_back(
      Compare("idle_process_cpu_percent", "", r.idle, [](Cpu x) { return x.processPercent; }));
  f.push_back(Compare("storm_cpu_percent", "unplugged, every read fails: reader CPU (%)", r.storm,
                      [](Cpu x) { return x.readerPercent; }, {Kind::kBelow, 2.0}));
  f.push_back(Compare("storm_log_bytes_per_s", "  log growth (bytes/s)", r.storm,
                      [](Cpu x) { return x.logBytesPerSecond; }));
  f.push_back(Compare("storm_errors_per_s", "  failed reads reported (per s)", r.storm,
                      [](Cpu x) { return x.errorsPerSecond; }));
  f.push_back(
      Compare("storm_process_cpu_percent", "", r.storm, [](Cpu x) { return x.processPercent; }));

  // Recording is the library's alone; its floor is the latency run's.
  const std::optional<LatencyResult> none;
  AddLatencyFigures("recording_latency_", "recording on: latency", r.recording, r.latency[kFloor],
                    false, &f);
  f.push_back(Compare("recording_allocations_per_sample", "  heap allocations per sample (reader)",
                      r.recording, none, [](Latency x) { return x.allocationsPerSample; }));
  f.push_back(Compare("recording_reader_cpu_ms_per_1000_samples",
                      "  reader CPU per 1,000 samples (ms)", r.recording, r.latency[kFloor],
                      [](Latency x) { return x.cpuMsPer1000Samples; }));
  f.push_back(
      Compare("recording_csv_lines", "", r.recording, none, [](Latency x) { return x.csvLines; }));
  return report;
}

}  // namespace bench
