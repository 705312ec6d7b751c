// The whole run: its plan, the phases, and their results. Each phase runs on fresh emulated
// devices and throws MeasurementError when it cannot measure at all. So that the two sides of
// a comparison see the same changes in the machine's load, the latency streams' samples and
// the commands alternate between them, and the two floods run at once. The throughput and the
// round trip run in rounds; each round adds to a tally.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "histogram.h"
#include "instruments.h"
#include "receivers.h"

namespace bench {

struct Plan {
  std::string home;             // the private directory the benchmark runs from
  unsigned poseHz = 0;          // on each side
  uint64_t latencyPoses = 0;    // measured on each side
  uint64_t recordingPoses = 0;  // measured on each side with raw pose recording on
  double warmUpSeconds = 0;
  unsigned rounds = 0;      // also the stretches each latency stream is cut into
  double floodSeconds = 0;  // over all rounds, as the round trip's
  double roundTripSeconds = 0;
  double idleSeconds = 0;
  double floorIdleSeconds = 0;  // the floor's idle is all but nothing
  double silentSeconds = 0;
  double stormSeconds = 0;
  double floorStormSeconds = 0;       // the floor spins through a storm
  std::vector<unsigned> burstErrors;  // the sizes of the bursts of read errors
  unsigned burstRepeats = 0;
  uint64_t countedCommands = 0;  // on each side, with their system calls counted
  uint64_t countedPoses = 0;     // on each side, each with its IMU sample

  static Plan Full();   // about a minute and a half
  static Plan Quick();  // a few seconds, to keep the benchmark from rotting

  std::string DeviceDirectory(Side side) const;
  std::string LogPath() const;
};

struct ThroughputTally {
  uint64_t windowNs = 0;
  uint64_t framesInWindow = 0;
  uint64_t readerCpuNs = 0;  // in the window
  uint64_t sent = 0;
  uint64_t delivered = 0;
  uint64_t droppedByEmulator = 0;
  std::vector<double> roundCeilings;
  bool readersShared = true;  // the two readers on one processor, every round

  double FramesPerSecond() const;
  // Frames per second of the reader's CPU time: what a reader with a core to itself would take.
  double Ceiling() const;
  double ReaderBusyPercent() const;  // of one core
};

struct RoundTripRound {
  double callsPerSecond = 0;
  Percentiles times;
  double callerCpuUs = 0;  // per call
};

struct RoundTripTally {
  std::unique_ptr<Histogram> times = std::make_unique<Histogram>();  // corrected
  // Uncorrected, of the calls whose response was read: from the call to the return of that
  // read, and from there to the call's return.
  std::unique_ptr<Histogram> toResponseRead = std::make_unique<Histogram>();
  std::unique_ptr<Histogram> afterResponseRead = std::make_unique<Histogram>();
  // The calling thread's CPU time per call, the clock's own cost taken off.
  std::unique_ptr<Histogram> callerCpu = std::make_unique<Histogram>();
  std::vector<RoundTripRound> rounds;
  uint64_t elapsedNs = 0;
  uint64_t calls = 0;
  uint64_t failures = 0;
  uint64_t callerCpuNs = 0;
  uint64_t threadsCpuNs = 0;  // of the side's own threads over the calls (the library's reader)

  double CallsPerSecond() const;
  double CallerCpuUs() const;  // per call
  double AllCpuUs() const;     // per call: the caller's and the side's threads'
};

struct CpuResult {
  double readerPercent = 0;   // of one core
  double threadsPercent = 0;  // every thread of the side
  double processPercent = 0;  // the emulator's threads included
  double logBytes = 0;        // over the window
  double logBytesPerSecond = 0;
  double errorsPerSecond = 0;        // read failures handed to the receiver
  double readerUsPerFailedRead = 0;  // reader CPU per failure handed on
  uint64_t restarts = 0;             // VR mode started again by the library
};

// The next pose after each size of burst of read errors: how late it came (the worst of the
// repeats).
struct BurstResult {
  std::vector<double> nextPoseLateMs;
};

// System calls, counted by the kernel, of one side.
struct SyscallResult {
  uint64_t commands = 0;
  syscalls::Tally commandCaller;   // on the calling thread
  syscalls::Tally commandThreads;  // on the side's own threads (the library's reader)
  uint64_t frames = 0;             // poses and IMU samples
  syscalls::Tally frameThreads;    // on the side's threads while they came in

  double PerCommand() const;
  // The futex calls of a response's hand-off from the reader to the waiting caller, at most
  // two a command (the reader's wake, the caller's sleep): the floor's caller reads its own.
  double HandOffPerCommand() const;
  double PerFrame() const;
};

void MeasureLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library);
// The same with raw pose recording on, against a floor that appends a line for each pose.
void MeasureRecordingLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library);
void MeasureThroughput(const Plan& plan, ThroughputTally* floor, ThroughputTally* library);
// The interval at which a caller of back-to-back commands means to call: the floor's typical
// round trip, the same for both sides.
uint64_t MeasureCallInterval(const Plan& plan);
// Calls to the floor and to the library alternate on one thread, so that both meet the same
// machine.
void MeasureRoundTrips(const Plan& plan, uint64_t expectedIntervalNs, RoundTripTally* floor,
                       RoundTripTally* library);
// One side's calls alone.
void MeasureRoundTrip(const Plan& plan, Side side, bool logging, uint64_t expectedIntervalNs,
                      RoundTripTally* tally);
// An open device that sends nothing, VR mode stopped.
CpuResult MeasureIdle(const Plan& plan, Side side);
// VR mode on and the device silent: the watchdog fires and restarts VR mode.
CpuResult MeasureSilent(const Plan& plan);
// The device unplugged while streaming: every read fails at once.
CpuResult MeasureStorm(const Plan& plan, Side side);
BurstResult MeasureBursts(const Plan& plan, Side side);
// Commands, then a stream, both sides in turn, their system calls counted.
void MeasureSyscalls(const Plan& plan, SyscallResult* floor, SyscallResult* library);

// Both sides of each comparison, indexed so.
constexpr int kFloor = 0;
constexpr int kLibrary = 1;

struct Results {
  std::optional<LatencyResult> latency[2];
  std::optional<LatencyResult> recording[2];
  std::optional<ThroughputTally> throughput[2];
  std::optional<RoundTripTally> roundTrip[2];
  std::optional<RoundTripTally> roundTripLogOff;  // the library's only
  std::optional<CpuResult> idle[2];
  std::optional<CpuResult> silent;  // the library's only
  std::optional<CpuResult> storm[2];
  std::optional<BurstResult> bursts[2];
  std::optional<SyscallResult> syscalls[2];
};

// The groups of figures, for measuring some alone (to profile them).
const std::vector<std::string>& FigureGroups();

// Measures the groups in `only` (all when empty). What could not be measured is left out of
// the results and named in `failures`.
Results MeasureAll(const Plan& plan, const std::vector<std::string>& only,
                   std::vector<std::string>* failures);

}  // namespace bench
