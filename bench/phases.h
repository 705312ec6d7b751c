// The measurements. Each runs on fresh emulated devices and throws
// MeasurementError when it cannot measure at all. So that the two sides of
// a comparison see the same changes in the machine's load, the latency
// stream's samples alternate between them, and the throughput and round
// trip run in rounds, the sides taking turns; each round adds to a tally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "histogram.h"
#include "host_side.h"
#include "stream_receiver.h"

namespace bench {

struct Plan {
  std::string home;             // the private directory the benchmark runs from
  unsigned poseHz = 0;          // on each side
  uint64_t latencyPoses = 0;    // measured on each side
  uint64_t recordingPoses = 0;  // measured with raw pose recording on
  double warmUpSeconds = 0;
  unsigned rounds = 0;
  double floodSeconds = 0;  // over all rounds, as the round trip's
  double roundTripSeconds = 0;
  double idleSeconds = 0;
  double floorIdleSeconds = 0;  // the floor's idle is all but nothing
  double stormSeconds = 0;
  double floorStormSeconds = 0;  // the bare loop spins through a storm

  static Plan Full();   // under two minutes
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

  double FramesPerSecond() const;
  double ReaderBusyPercent() const;  // of one core
};

struct RoundTripTally {
  std::unique_ptr<Histogram> times = std::make_unique<Histogram>();
  uint64_t elapsedNs = 0;
  uint64_t calls = 0;
  uint64_t failures = 0;

  double CallsPerSecond() const;
};

struct CpuResult {
  double readerPercent = 0;   // of one core
  double processPercent = 0;  // the emulator's threads included
  double logBytesPerSecond = 0;
  double errorsPerSecond = 0;  // read failures handed to the receiver
};

void MeasureLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library);
// The library's latency with raw pose recording on.
void MeasureRecordingLatency(const Plan& plan, LatencyTally* tally);
void MeasureThroughput(const Plan& plan, Side side, ThroughputTally* tally);
void MeasureRoundTrip(const Plan& plan, Side side, RoundTripTally* tally);
// An open device that sends nothing, VR mode stopped.
CpuResult MeasureIdle(const Plan& plan, Side side);
// The device unplugged while streaming: every read fails at once.
CpuResult MeasureStorm(const Plan& plan, Side side);

}  // namespace bench
