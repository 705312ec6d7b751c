// Ctrl-C and a polite kill, taken only where the emulator's main loop waits
// for them: SIGINT and SIGTERM on POSIX, the console's control events on
// Windows.
#pragma once

#include <chrono>

namespace emulator {

class StopSignals {
 public:
  // Made before any thread starts, so that every thread leaves the signals
  // to Wait.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once a stop was asked for; false when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit);
};

}  // namespace emulator
