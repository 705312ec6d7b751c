/*
 * Exported C entry points that forward to g_sensorData and answer 0 or 1. Those that could wait
 * for the reader thread are refused on it; setting the prediction or a callback stores values
 * without a device command, so a callback may do it.
 */
#include "diagnostics/logging.h"
#include "interface/callback_guard.h"
#include "interface/library_state.h"
#include "interface/sensor_data.h"

extern "C" SDQ_API int SDQ_CALL start(void) {
  if (RefusedInCallback("start")) {
    return 1;
  }
  return g_sensorData.StartVRMode() == 0 ? 0 : 1;
}

extern "C" SDQ_API int SDQ_CALL stop(void) {
  if (RefusedInCallback("stop")) {
    return 1;
  }
  // Also 1, with no command sent, when VR mode is not marked as started.
  return g_sensorData.StopVRMode();
}

extern "C" SDQ_API int SDQ_CALL get_vr_mode(int* mode) {
  if (RefusedInCallback("get_vr_mode")) {
    // A refusal still overwrites the host's variable, so no old mode is mistaken for an answer.
    if (mode != nullptr) {
      *mode = -1;
    }
    return 1;
  }
  return g_sensorData.GetVRMode(mode);
}

extern "C" SDQ_API int SDQ_CALL set_prediction(float prediction) {
  g_sensorData.m_fPrediction.store(prediction);
  g_logging.Log(LOG_INFO, "SetPrediction m_fPrediction = %f", static_cast<double>(prediction));
  return 0;
}

extern "C" SDQ_API int SDQ_CALL register_imu_callback(ImuCallback callback, void* userData) {
  g_sensorData.m_pfnImuCallback.Store(callback, userData);
  return 0;
}

extern "C" SDQ_API int SDQ_CALL register_pose_callback(PoseCallback callback, void* userData) {
  g_sensorData.m_pfnPoseCallback.Store(callback, userData);
  return 0;
}

extern "C" SDQ_API int SDQ_CALL set_tracking_mode(int mode) {
  if (RefusedInCallback("set_tracking_mode")) {
    return 1;
  }
  return g_sensorData.SetTrackingMode(mode) == 0 ? 0 : 1;
}
