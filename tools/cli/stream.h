// VR mode from start to stop, watched through the two callbacks; shared by
// `stream` and `record`.
#pragma once

#include <cstdint>
#include <optional>

#include "commands.h"
#include "diagnosis.h"
#include "output.h"

struct PoseSnapshot {
  bool valid = false;
  float orientation[4] = {};  // x, y, z, w
  float position[3] = {};
  uint64_t deviceTimeNs = 0;
};

struct StreamSummary {
  double seconds = 0;
  uint64_t poses = 0;
  uint64_t imuSamples = 0;
  uint32_t errors = 0;  // error notifications through the pose callback
  int32_t lastError = 0;
  // Largest host-time gap between two poses; the silence after the last pose,
  // such as an outage before a disconnection, counts as one.
  double maxGapMs = 0;
  PoseSnapshot latest;
  bool stopped = false;                // stop() succeeded
  std::optional<Failure> stopFailure;  // why it did not
  bool disconnected = false;           // a read failed with 1167: the device is gone
  double outageMs = 0;                 // from the last pose to the disconnection
};

// Opens the device, starts VR mode, prints a line a second in text mode until
// the time limit, Ctrl-C (SIGTERM, SIGHUP), the device's disconnection (told at
// once) or the end of the output's reader, then stops VR mode and releases the
// device. kExitOk with the summary filled when
// VR mode ran; otherwise the failure has been reported and its exit status is
// returned.
int RunVrMode(const GlobalOptions& global, const StreamOptions& options, StreamSummary* summary);

void PrintSummary(const StreamSummary& summary);
Json SummaryJson(const StreamSummary& summary);

// Why a stream that ran counts as failed: the device disconnected, no pose
// arrived, or VR mode did not stop.
std::optional<Failure> StreamFailure(const StreamSummary& summary);

// kExitOk when poses flowed and VR mode stopped; otherwise says what went
// wrong on standard error.
int SummaryExitCode(const StreamSummary& summary);
