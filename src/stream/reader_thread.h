#pragma once

#include <cstdint>

// The reader thread's routine; its argument is the sensor object.
uint32_t ReaderThreadProc(void* sensorData);

// True on a reader thread, and so inside a pose or IMU callback.
bool OnReaderThread();

// State of one run of the reader thread.
struct ReaderRun {
  bool suppressed = false;  // error 22 or 997 reported, no successful read since
  int32_t timeoutStreak = 0;
  const uint8_t* poseRecord = nullptr;
  double lastPoseTime = 0.0;
  double largestGap = 0.0;
  double failingSince = -1.0;  // host time of the first failed read in a row; -1: none
};
