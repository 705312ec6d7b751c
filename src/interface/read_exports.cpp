// The exports that read from the device: the two configuration blobs and the
// tracking mode.
#include "command/tracking_mode.h"
#include "interface/library_end.h"
#include "sensor/sensor_data.h"

extern "C" SDQ_API int SDQ_CALL get_sdk_config(int32_t* size, uint8_t* buffer) {
  // The entry lives until the call below has returned, so the library's end waits for the whole
  // read.
  const ExportEntry entry("get_sdk_config", ExportKind::kCommand);
  if (entry.refused()) {
    return 1;
  }
  return g_sensorData.GetSDKConfig(size, buffer);
}

extern "C" SDQ_API int SDQ_CALL get_tracking_camera_calibration(int32_t* size, uint8_t* buffer) {
  const ExportEntry entry("get_tracking_camera_calibration", ExportKind::kCommand);
  if (entry.refused()) {
    return 1;
  }
  return g_sensorData.GetTrackingCameraCalibration(size, buffer);
}

extern "C" SDQ_API int SDQ_CALL get_tracking_mode(int* mode, int* supportedModes) {
  const ExportEntry entry("get_tracking_mode", ExportKind::kCommand);
  // A refused call leaves both outputs as the host set them, unlike get_vr_mode, which writes -1.
  // The 1 is also what an unreadable parameter gives.
  if (entry.refused()) {
    return 1;
  }
  return ReadTrackingMode(g_sensorData, mode, supportedModes);
}
