#include "diagnostics/logging.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

namespace {
constexpr int32_t kArmedTimeoutLimit = 10;
}

// The start and its arming happen under one hold of the command lock, so a
// stop on another thread sees either both or neither.
int32_t CSensorData::StartVRMode() {
  std::lock_guard<std::mutex> lock(g_commandMutex);
  return StartVRModeLocked();
}

int32_t CSensorData::StartVRModeLocked() {
  int32_t result = SendEmptyCommandWithIntReturnLocked(CMD_START_VR_MODE);
  if (result == 0) {
    m_nArmEpoch.store(m_nStopEpoch.load());
    m_nTimeoutLimit.store(kArmedTimeoutLimit);
    m_bVRModeStarted.store(1);
  }
  return result;
}

int CSensorData::StopVRMode() {
  if (m_bVRModeStarted.load() == 0) {
    return 1;
  }
  int32_t result = -1;
  {
    std::lock_guard<std::mutex> lock(g_commandMutex);
    m_nStopEpoch.fetch_add(1);
    m_nTimeoutLimit.store(-1);
    m_bVRModeStarted.store(0);
    result = SendEmptyCommandWithIntReturnLocked(CMD_STOP_VR_MODE);
  }
  WakeRestart();
  return result == 0 ? 0 : 1;
}

int CSensorData::GetVRMode(int* mode) {
  if (mode == nullptr) {
    g_logging.Log(LOG_ERROR, "get_vr_mode: invalid input: mode is NULL");
    return 1;
  }
  int32_t reported = SendEmptyCommandWithIntReturn(CMD_GET_VR_MODE);
  *mode = reported;
  return reported > 0 ? 0 : 1;
}
