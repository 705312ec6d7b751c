/*
 * Blocks the four signals at construction and then takes them one at a time with a timed wait, so
 * no signal handler is needed.
 */
#include <csignal>
#include <ctime>

#include "emulator/stop_signals.h"

namespace emulator {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::Asked StopSignals::Wait(std::chrono::milliseconds limit) {
  const sigset_t set = StopSet();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500,000,000 ns.
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(limit - seconds).count())};
  switch (sigtimedwait(&set, nullptr, &wait)) {
    case SIGINT:
    case SIGTERM:
      return Asked::Stop;
    case SIGUSR1:
      return Asked::Silence;
    case SIGUSR2:
      return Asked::Unplug;
    // A timeout and an interrupted wait both return -1 and land here.
    default:
      return Asked::Nothing;
  }
}

}  // namespace emulator
