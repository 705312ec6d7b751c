/*
 * Forwards the host's control calls to the one sensor object. An export that sends a command first
 * takes an ExportEntry, which counts the call until it returns, so that the library's end can wait
 * for it. The prediction and callback setters only store a value for later use, so they take no
 * entry and also work from inside a callback.
 */
#include "diagnostics/logging.h"
#include "interface/library_end.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

extern "C" SDQ_API int SDQ_CALL start(void) {
  const ExportEntry entry("start", ExportKind::kCommand);
  if (entry.refused()) {
    return 1;
  }
  return g_sensorData.StartVRMode() == 0 ? 0 : 1;
}

extern "C" SDQ_API int SDQ_CALL stop(void) {
  const ExportEntry entry("stop", ExportKind::kCommand);
  if (entry.refused()) {
    return 1;
  }
  return g_sensorData.StopVRMode();
}

extern "C" SDQ_API int SDQ_CALL get_vr_mode(int* mode) {
  const ExportEntry entry("get_vr_mode", ExportKind::kCommand);
  if (entry.refused()) {
    // A refused call never reaches GetVRMode and its null check, so the pointer is tested here as
    // well.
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
  const ExportEntry entry("set_tracking_mode", ExportKind::kCommand);
  if (entry.refused()) {
    return 1;
  }
  // Any non-zero result is folded to 1.
  return g_sensorData.SetTrackingMode(mode) == 0 ? 0 : 1;
}
