#include "stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "sensordata_quillmere.h"
#include "session.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read failing with it: the device is gone, and every later read fails too.
constexpr int32_t kErrorDeviceNotConnected = 1167;

// Set by the signal handler and tested by WatchStream at each turn of its loop.
std::atomic<bool> g_interrupted{false};

// Very little is allowed inside a signal handler, so it only sets the flag and leaves the stopping
// to the main thread.
void OnInterrupt(int) { g_interrupted.store(true); }

// Ctrl-C, a termination or a hang-up ends the stream cleanly; once it has ended, a second one
// ends sdq as usual.
class InterruptGuard {
 public:
  InterruptGuard() { sys::CatchEndSignals(OnInterrupt); }
  ~InterruptGuard() { sys::CatchEndSignals(nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Counts what the reader thread delivers. The callbacks only count and copy,
// so the reader is never held up by the printing on the main thread.
class StreamMonitor {
 public:
  StreamMonitor() = default;
  // The library hands error notifications no user pointer, so the callbacks
  // find the monitor through active_ rather than through userData.
  void Watch() {
    active_.store(this);
    register_pose_callback(&OnPose, nullptr);
    register_imu_callback(&OnImu, nullptr);
  }
  // Runs after release() has ended the reader thread, so no callback is left
  // running with this object.
  ~StreamMonitor() {
    register_pose_callback(nullptr, nullptr);
    register_imu_callback(nullptr, nullptr);
    active_.store(nullptr);
  }
  StreamMonitor(const StreamMonitor&) = delete;
  StreamMonitor& operator=(const StreamMonitor&) = delete;

  uint64_t poses() const { return poses_.load(); }
  uint64_t imuSamples() const { return imuSamples_.load(); }
  uint32_t errors() const { return errors_.load(); }
  int32_t lastError() const { return lastError_.load(); }
  bool disconnected() const { return disconnected_.load(); }
  double maxGapMs() const { return maxGapNs_.load() / 1e6; }
  // The silence since the last pose (since `begin` before the first), up to
  // `end`. The library's host time on Linux is CLOCK_MONOTONIC, steady_clock's.
  double SilenceMs(Clock::time_point begin, Clock::time_point end) const {
    const double last = lastHostTimeNs_.load();
    const double from = last >= 0 ? last : NanosecondsOf(begin);
    // Clamped at 0 because a pose may land after `end` was taken. A last pose at 5.000 s gives 250
    // ms for an end at 5.250 s, and 0 for one at 4.999 s.
    return std::max(0.0, NanosecondsOf(end) - from) / 1e6;
  }
  PoseSnapshot latest() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return latest_;
  }

 private:
  static void SDQ_CALL OnPose(int32_t count, const float* pose, const float* position,
                              const float (*vectors)[3], double deviceTime, double hostTime,
                              void*) {
    StreamMonitor* self = active_.load();
    // An error arrives as a negative count holding the negated code: -1167 stores 1167 and marks
    // the device as gone. Null vectors count as an error too, whatever the count.
    if (count < 0 || vectors == nullptr) {
      self->lastError_.store(-count);
      self->errors_.fetch_add(1);
      if (-count == kErrorDeviceNotConnected) self->disconnected_.store(true);
      return;
    }
    self->CountPose(pose, position, deviceTime, hostTime);
  }

  static void SDQ_CALL OnImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                             double, void*) {
    active_.load()->imuSamples_.fetch_add(1);
  }

  static double NanosecondsOf(Clock::time_point at) {
    return std::chrono::duration<double, std::nano>(at.time_since_epoch()).count();
  }

  void CountPose(const float* pose, const float* position, double deviceTime, double hostTime) {
    const double last = lastHostTimeNs_.load();
    if (last >= 0) maxGapNs_.store(std::max(maxGapNs_.load(), hostTime - last));
    lastHostTimeNs_.store(hostTime);
    {
      std::lock_guard<std::mutex> lock(latestMutex_);
      latest_.valid = true;
      std::copy(pose, pose + 4, latest_.orientation);
      std::copy(position, position + 3, latest_.position);
      latest_.deviceTimeNs = static_cast<uint64_t>(deviceTime);
    }
    poses_.fetch_add(1);
  }

  // One pointer for the whole process, so only one monitor can be in use at a time.
  inline static std::atomic<StreamMonitor*> active_{nullptr};
  std::atomic<uint64_t> poses_{0};
  std::atomic<uint64_t> imuSamples_{0};
  std::atomic<uint32_t> errors_{0};
  std::atomic<int32_t> lastError_{0};
  std::atomic<bool> disconnected_{false};
  std::atomic<double> maxGapNs_{0};
  std::atomic<double> lastHostTimeNs_{-1};  // written by the reader thread only
  mutable std::mutex latestMutex_;
  PoseSnapshot latest_;
};

// No elapsed time gives 0 instead of a division by zero; 500 events in 2 s give 250.
double Rate(uint64_t count, double seconds) {
  return seconds > 0 ? static_cast<double>(count) / seconds : 0;
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// One line a second, within 80 columns: rates, the largest gap so far, and
// the latest position (or, in a second with errors, their count).
void PrintReportLine(const StreamMonitor& monitor, uint32_t errorsBefore, double elapsed,
                     double poseRate, double imuRate) {
  // Copied once, so the three coordinates printed belong to the same pose.
  const PoseSnapshot pose = monitor.latest();
  std::fprintf(Out(), "%5.0f s  pose %4.0f/s  imu %4.0f/s  max gap %7.2f ms", elapsed, poseRate,
               imuRate, monitor.maxGapMs());
  // Only errors since the last line are shown: 12 so far with 10 before prints 2.
  if (monitor.errors() > errorsBefore) {
    std::fprintf(Out(), "  errors %u (last %d)", monitor.errors() - errorsBefore,
                 monitor.lastError());
  } else if (pose.valid) {
    std::fprintf(Out(), "  pos %+6.3f %+6.3f %+6.3f", pose.position[0], pose.position[1],
                 pose.position[2]);
  }
  std::fprintf(Out(), "\n");
  // Flushed so that each line shows at once, even when the output is a pipe or a file.
  std::fflush(Out());
}

// Waits for the time limit, Ctrl-C (or another end signal), the disconnection or the end of
// whatever reads the output, reporting once a second in text mode.
void WatchStream(const GlobalOptions& global, const StreamOptions& options,
                 const StreamMonitor& monitor, Clock::time_point begin) {
  const auto deadline = begin + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  const bool limited = options.seconds > 0;
  auto lastReport = begin;
  uint64_t lastPoses = 0;
  uint64_t lastImu = 0;
  uint32_t lastErrors = 0;
  while (!g_interrupted.load() && !OutputClosed()) {
    const auto now = Clock::now();
    if (monitor.disconnected()) {
      std::fprintf(stderr, "sdq: device disconnected\n");
      break;
    }
    if (limited && now >= deadline) break;
    if (!global.json && now - lastReport >= std::chrono::seconds(1)) {
      const double interval = SecondsBetween(lastReport, now);
      const uint64_t poses = monitor.poses();
      const uint64_t imu = monitor.imuSamples();
      PrintReportLine(monitor, lastErrors, SecondsBetween(begin, now),
                      Rate(poses - lastPoses, interval), Rate(imu - lastImu, interval));
      lastReport = now;
      lastPoses = poses;
      lastImu = imu;
      lastErrors = monitor.errors();
    }
    // Short naps keep Ctrl-C, a disconnection and a closed output responsive without spinning.
    auto wake =
        std::min(now + std::chrono::milliseconds(100), lastReport + std::chrono::seconds(1));
    if (limited) wake = std::min(wake, deadline);
    std::this_thread::sleep_until(wake);
  }
}

}  // namespace

int RunVrMode(const GlobalOptions& global, const StreamOptions& options, StreamSummary* summary) {
  InterruptGuard interrupts;
  // Declared before the session so that release() ends the reader thread
  // before the monitor goes away.
  StreamMonitor monitor;
  Session session(global);
  if (!session.open()) return session.ReportOpeningFailure();
  // Only now: a probe of the wrong protocol version reads the device's frames amiss.
  monitor.Watch();
  if (!session.Run([] { return start() == 0; })) {
    return session.ReportCommandFailure("the start of VR mode");
  }

  if (!global.json) {
    if (options.seconds > 0) {
      std::fprintf(Out(), "VR mode started (protocol %s); streaming for %g s, Ctrl-C stops early\n",
                   ProtocolName(session.protocol()), options.seconds);
    } else {
      std::fprintf(Out(), "VR mode started (protocol %s); Ctrl-C stops\n",
                   ProtocolName(session.protocol()));
    }
    std::fflush(Out());
  }
  const auto begin = Clock::now();
  WatchStream(global, options, monitor, begin);
  const auto end = Clock::now();

  summary->seconds = SecondsBetween(begin, end);
  summary->poses = monitor.poses();
  summary->imuSamples = monitor.imuSamples();
  summary->errors = monitor.errors();
  summary->lastError = monitor.lastError();
  summary->latest = monitor.latest();
  summary->maxGapMs = monitor.maxGapMs();
  if (summary->latest.valid) {
    summary->maxGapMs = std::max(summary->maxGapMs, monitor.SilenceMs(begin, end));
  }
  summary->disconnected = monitor.disconnected();
  if (summary->disconnected) {
    // Nothing is left to stop: every command would fail as the reads do.
    summary->outageMs = monitor.SilenceMs(begin, end);
  } else {
    summary->stopped = session.Run([] { return stop() == 0; });
    if (!summary->stopped) summary->stopFailure = session.CommandFailure("the stop of VR mode");
  }
  return kExitOk;
}

void PrintSummary(const StreamSummary& summary) {
  std::FILE* out = Out();
  std::fprintf(out, "streamed %.1f s: %llu poses (%.1f/s), %llu IMU samples (%.1f/s)\n",
               summary.seconds, static_cast<unsigned long long>(summary.poses),
               Rate(summary.poses, summary.seconds),
               static_cast<unsigned long long>(summary.imuSamples),
               Rate(summary.imuSamples, summary.seconds));
  std::fprintf(out, "largest gap between poses %.2f ms\n", summary.maxGapMs);
  if (summary.latest.valid) {
    const PoseSnapshot& pose = summary.latest;
    std::fprintf(out, "last pose at device time %.6f s\n",
                 static_cast<double>(pose.deviceTimeNs) / 1e9);
    std::fprintf(out, "  position    %+.4f %+.4f %+.4f\n", pose.position[0], pose.position[1],
                 pose.position[2]);
    std::fprintf(out, "  orientation %+.4f %+.4f %+.4f %+.4f\n", pose.orientation[0],
                 pose.orientation[1], pose.orientation[2], pose.orientation[3]);
  }
  if (summary.errors > 0) {
    std::fprintf(out, "error notifications %u (last error %d)\n", summary.errors,
                 summary.lastError);
  }
  if (summary.disconnected && summary.latest.valid) {
    std::fprintf(out, "device disconnected after %.1f s, %.0f ms after the last pose\n",
                 summary.seconds, summary.outageMs);
  } else if (summary.disconnected) {
    std::fprintf(out, "device disconnected after %.1f s, before any pose\n", summary.seconds);
  } else {
    std::fprintf(out, "VR mode %s\n", summary.stopped ? "stopped" : "did not stop");
  }
}

std::optional<Failure> StreamFailure(const StreamSummary& summary) {
  if (summary.disconnected) return Failure{kExitDisconnected, "device disconnected", {}};
  if (summary.poses == 0) {
    return Failure{kExitFailure, "no pose arrived while VR mode was on", {}};
  }
  if (!summary.stopped) {
    return summary.stopFailure ? *summary.stopFailure
                               : Failure{kExitFailure, "the device did not stop VR mode", {}};
  }
  return std::nullopt;
}

Json SummaryJson(const StreamSummary& summary) {
  Json line{{"seconds", JsonNumber(summary.seconds)},
            {"poses", summary.poses},
            {"pose_hz", JsonNumber(Rate(summary.poses, summary.seconds))},
            {"imu_samples", summary.imuSamples},
            {"imu_hz", JsonNumber(Rate(summary.imuSamples, summary.seconds))},
            {"max_gap_ms", JsonNumber(summary.maxGapMs)},
            {"errors", summary.errors},
            {"last_error", summary.lastError}};
  if (summary.latest.valid) {
    line["position"] = JsonNumbers(summary.latest.position, 3);
    line["orientation"] = JsonNumbers(summary.latest.orientation, 4);
    line["device_time_ns"] = summary.latest.deviceTimeNs;
  }
  line["stopped"] = summary.stopped;
  line["disconnected"] = summary.disconnected;
  if (summary.disconnected) line["outage_ms"] = JsonNumber(summary.outageMs);
  if (const std::optional<Failure> failure = StreamFailure(summary)) {
    line["error"] = failure->message;
    line["reason"] = ReasonName(failure->exitCode);
  }
  return line;
}

int SummaryExitCode(const StreamSummary& summary) {
  const std::optional<Failure> failure = StreamFailure(summary);
  if (!failure) return kExitOk;
  // The disconnection was told when it happened.
  if (!summary.disconnected) {
    std::fprintf(stderr, "sdq: %s\n", failure->message.c_str());
    for (const std::string& hint : failure->hints) std::fprintf(stderr, "%s\n", hint.c_str());
  }
  return failure->exitCode;
}

int RunStream(const GlobalOptions& global, const StreamOptions& options) {
  StreamSummary summary;
  if (const int code = RunVrMode(global, options, &summary); code != kExitOk) return code;
  // The summary is printed for a failed stream as well; its exit status is worked out afterwards.
  if (global.json) {
    PrintJson(SummaryJson(summary));
  } else {
    PrintSummary(summary);
  }
  return SummaryExitCode(summary);
}
