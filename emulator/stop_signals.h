// Ctrl-C and a polite kill, taken only where the emulator's main loop waits
// for them: SIGINT and SIGTERM on POSIX, the console's control events on
// Windows; on POSIX also SIGUSR1 and SIGUSR2, the soak's faults.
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

  // What was asked for before `limit` passed: a stop, or on POSIX one of the faults of a long
  // run (SIGUSR1 a silence of the stream, SIGUSR2 an unplug).
  enum class Asked { Nothing, Stop, Silence, Unplug };
  Asked Wait(std::chrono::milliseconds limit);
};

}  // namespace emulator
