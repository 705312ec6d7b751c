// VR mode from start to stop, watched through the two callbacks; shared by
// `stream` and `record`.
#pragma once

#include <cstdint>

#include "commands.h"
#include "output.h"

struct PoseSnapshot {
  bool valid = false;
  float orientation[4] = {};  // x, y, z, w
  float position[3] = {};
  double deviceTimeNs = 0;
};

struct StreamSummary {
  double seconds = 0;
  uint64_t poses = 0;
  uint64_t imuSamples = 0;
  uint32_t errors = 0;  // error notifications through the pose callback
  int32_t lastError = 0;
  double maxGapMs = 0;  // largest host-time gap between two poses
  PoseSnapshot latest;
  bool stopped = false;  // stop() succeeded
};

// Opens the device, starts VR mode, prints a line a second in text mode until
// the time limit or Ctrl-C, then stops VR mode and releases the device.
// kExitOk with the summary filled when VR mode ran; otherwise the failure has
// been reported and its exit status is returned.
int RunVrMode(const GlobalOptions& global, const StreamOptions& options, StreamSummary* summary);

void PrintSummary(const StreamSummary& summary);
JsonLine SummaryJson(const StreamSummary& summary);

// kExitOk when poses flowed and VR mode stopped; otherwise says what went
// wrong on standard error.
int SummaryExitCode(const StreamSummary& summary);
