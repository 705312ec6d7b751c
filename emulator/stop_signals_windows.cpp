/*
 * Turns console control events into one event object, which the handler sets on a thread of its
 * own and Wait watches.
 */
#include <windows.h>

#include "emulator/stop_signals.h"

namespace emulator {
namespace {

HANDLE StopEvent() {
  // Manual reset: once set it stays set, so each later Wait reports Stop at once.
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControl(DWORD) {
  SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() { SetConsoleCtrlHandler(&OnControl, TRUE); }

StopSignals::Asked StopSignals::Wait(std::chrono::milliseconds limit) {
  return WaitForSingleObject(StopEvent(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0
             ? Asked::Stop
             : Asked::Nothing;
}

}  // namespace emulator
