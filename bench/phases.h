// The measurements. Each runs on fresh emulated devices and throws
// MeasurementError when it cannot measure at all. So that the two sides of
// a comparison see the same changes in the machine's load, the latency
// streams' samples and the round trip's calls alternate between them, and
// the two floods of the throughput run at once. The throughput and the
// round trip run in rounds; each round adds to a tally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "histogram.h"
#include "host_side.h"
#include "stream_receiver.h"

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
  double floorStormSeconds = 0;       // the bare loop spins through a storm
  std::vector<unsigned> burstErrors;  // the sizes of the bursts of read errors
  unsigned burstRepeats = 0;

  static Plan Full();   // about two minutes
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
  // Frames per second of the reader's CPU time: what a reader with a core to
  // itself would take.
  double Ceiling() const;
  double ReaderBusyPercent() const;  // of one core
};

struct RoundTripRound {
  double callsPerSecond = 0;
  Percentiles times;
};

struct RoundTripTally {
  std::unique_ptr<Histogram> times = std::make_unique<Histogram>();  // corrected
  // Uncorrected, of the calls whose response was read: from the call to the
  // return of that read, and from there to the call's return.
  std::unique_ptr<Histogram> toResponseRead = std::make_unique<Histogram>();
  std::unique_ptr<Histogram> afterResponseRead = std::make_unique<Histogram>();
  std::vector<RoundTripRound> rounds;
  uint64_t elapsedNs = 0;
  uint64_t calls = 0;
  uint64_t failures = 0;

  double CallsPerSecond() const;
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

// The next pose after each size of burst of read errors: how late it came
// (the worst of the repeats).
struct BurstResult {
  std::vector<double> nextPoseLateMs;
};

void MeasureLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library);
// The same with raw pose recording on, against a floor that appends a line
// for each pose.
void MeasureRecordingLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library);
void MeasureThroughput(const Plan& plan, ThroughputTally* floor, ThroughputTally* library);
// The interval at which a caller of back-to-back commands means to call:
// the floor's typical round trip, the same for both sides.
uint64_t MeasureCallInterval(const Plan& plan);
// Calls to the floor and to the library alternate on one thread, so that
// both meet the same machine.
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

}  // namespace bench
