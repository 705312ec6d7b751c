#include <chrono>

#include "diagnostics/logging.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"
#include "stream/delivery.h"

namespace {

constexpr int kTrackingModePositional = 2;
constexpr int kMaxStartAttempts = 10;
constexpr uint32_t kAttemptPauseMs = 500;

uint32_t RestartVRMode(void* sensorData) {
  CSensorData& sensor = *static_cast<CSensorData*>(sensorData);
  sensor.RunRestart(sensor.m_nRestartArmEpoch);
  return 0;
}

}  // namespace

void CountReadTimeout(CSensorData& sensor, ReaderRun& run) {
  const int32_t limit = sensor.m_nTimeoutLimit.load();
  if (limit == -1) {
    return;
  }
  // The count must exceed the limit: with a limit of 3, the fourth counted time-out starts the
  // restart.
  if (++run.timeoutStreak > limit) {
    g_logging.Log(LOG_WARNING, "Pose data stopped, need to restart VR Mode");
    // Disarmed before the thread starts, because a start may arm the watchdog again and a later
    // store of -1 would undo that.
    sensor.m_nTimeoutLimit.store(-1);
    sensor.StartRestartThread();
    run.timeoutStreak = 0;
  }
}

void CSensorData::StartRestartThread() {
  const uint32_t armEpoch = m_nArmEpoch.load();
  std::lock_guard<std::mutex> lock(m_restartMutex);
  if (m_bRestartCancelled.load()) {
    return;
  }
  if (m_hRestartThread != nullptr) {
    // One restart at a time: a host start during a restart may arm the
    // watchdog again while the first restart still runs.
    if (!platform::WaitThread(m_hRestartThread, 0)) {
      return;
    }
    platform::CloseThread(m_hRestartThread);
  }
  // Written before the thread exists, so that RestartVRMode reads the epoch meant for it.
  m_nRestartArmEpoch = armEpoch;
  m_hRestartThread = platform::StartThread(RestartVRMode, this);
}

void CSensorData::RunRestart(uint32_t armEpoch) {
  g_logging.Log(LOG_INFO, "Restart VR Mode ...");
  bool ended = !RestartMayGoOn(armEpoch);
  int32_t result = -1;
  if (!ended) {
    g_logging.Log(LOG_INFO, "SetTrackingMode returned %d",
                  SetTrackingMode(kTrackingModePositional));
  }
  for (int attempts = 0; !ended;) {
    {
      // Checked under the command lock: a stop either comes after this
      // attempt, or this attempt does not begin.
      std::lock_guard<std::mutex> command(g_commandMutex);
      ended = !RestartMayGoOn(armEpoch);
      if (ended) {
        break;
      }
      result = StartVRModeLocked();
    }
    if (result == 0) {
      break;
    }
    ++attempts;
    g_logging.Log(LOG_ERROR, "StartVRMode failed, tried %d time(s)", attempts);
    // Leaves before the pause: ten failures cost nine pauses of up to 500 ms, about 4.5 s.
    if (attempts == kMaxStartAttempts) {
      break;
    }
    std::unique_lock<std::mutex> lock(m_restartMutex);
    m_restartWake.wait_for(lock, std::chrono::milliseconds(kAttemptPauseMs),
                           [&] { return !RestartMayGoOn(armEpoch); });
  }
  if (ended) {
    g_logging.Log(LOG_INFO, "Restart VR Mode ended by stop or release");
  } else {
    g_logging.Log(LOG_INFO, "StartVRMode returned %d", result);
  }
}

void CSensorData::JoinRestart() {
  CancelRestart();
  platform::ThreadHandle restart = nullptr;
  {
    // Taken out under the lock but waited for outside it: RunRestart needs this mutex for its
    // pause, so holding it here could deadlock.
    std::lock_guard<std::mutex> lock(m_restartMutex);
    restart = m_hRestartThread;
    m_hRestartThread = nullptr;
  }
  if (restart != nullptr) {
    platform::WaitThread(restart, platform::kInfinite);
    platform::CloseThread(restart);
  }
}
