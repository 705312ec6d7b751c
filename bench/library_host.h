// The library as a host uses it, through its exports only: opened in the
// constructor with the given callbacks, closed in the destructor with VR
// mode stopped, so that no later opening finds the watchdog armed.
#pragma once

#include "sensordata_quillmere.h"

namespace bench {

class LibraryHost {
 public:
  // Throws MeasurementError when initial() fails.
  LibraryHost(PoseCallback pose, ImuCallback imu, void* userData, bool logging);
  ~LibraryHost();
  LibraryHost(const LibraryHost&) = delete;
  LibraryHost& operator=(const LibraryHost&) = delete;

  // Throws MeasurementError when start() fails.
  void Start();

 private:
  bool started_ = false;
};

}  // namespace bench
