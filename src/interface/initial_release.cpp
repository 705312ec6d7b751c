/*
 * Opens and closes the device for the host. Both exports hold g_apiMutex while they work, so an
 * opening and a closing never overlap. Both are counted as kOpenClose, which the library's end
 * waits out before it closes the device itself.
 */
#include "diagnostics/logging.h"
#include "interface/library_end.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

extern "C" SDQ_API int SDQ_CALL initial(int version, int enableLog) {
  const ExportEntry entry("initial", ExportKind::kOpenClose);
  if (entry.refused()) {
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_apiMutex);
  // Set before the first line is logged, so that enableLog already decides whether "Enter initial"
  // appears.
  g_logging.m_bEnabled.store(enableLog != 0 ? 1 : 0);
  g_logging.Log(LOG_INFO, "Enter initial");
  // Any version other than the 1.1 and 1.2 constants falls back to 1.0 instead of failing.
  int32_t chosen = USB_PROTOCOL_1_0;
  if (version == USB_PROTOCOL_1_2) {
    chosen = USB_PROTOCOL_1_2;
    g_logging.Log(LOG_INFO, "Use USB protocol version 1.2 (Post CS7&CS8)");
  } else if (version == USB_PROTOCOL_1_1) {
    chosen = USB_PROTOCOL_1_1;
    g_logging.Log(LOG_INFO, "Use USB protocol version 1.1 (Post CS5&CS6)");
  } else {
    g_logging.Log(LOG_INFO, "Use USB protocol version 1.0 (Post CS3&CS4)");
  }
  // Opening over open handles would orphan them and start a second reader.
  if (g_sensorData.IsOpen()) {
    g_logging.Log(LOG_WARNING, "Device already open, closing it before opening again");
    g_sensorData.CloseDevice();
  }
  int result = g_sensorData.OpenDevice(chosen);
  g_logging.Log(LOG_INFO, "Exit from initial");
  return result == 0 ? 0 : 1;
}

// In a callback it closes nothing: the closing waits for the reader thread.
extern "C" SDQ_API int SDQ_CALL release(void) {
  const ExportEntry entry("release", ExportKind::kOpenClose);
  if (entry.refused()) {
    // Still 0, where a refused initial returns 1.
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_apiMutex);
  g_logging.Log(LOG_INFO, "Enter release");
  g_sensorData.CloseDevice();
  g_logging.Log(LOG_INFO, "Exit from release");
  return 0;
}
