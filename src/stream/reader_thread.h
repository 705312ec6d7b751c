#pragma once

#include <cstdint>

// The reader thread's routine; its argument is the sensor object.
uint32_t ReaderThreadProc(void* sensorData);

// State of one run of the reader thread.
struct ReaderRun {
  bool suppressed = false;  // error 22 or 997 reported, no successful read since
  int32_t timeoutStreak = 0;
  const uint8_t* poseRecord = nullptr;
  double lastPoseTime = 0.0;
  double largestGap = 0.0;
};
