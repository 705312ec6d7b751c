// Every static of the library, in one place so that they are built in this
// order and torn down in the reverse: the sensor object's closing still has
// the command and log locks and the log writer, and the library's end runs
// before any of them goes.
#include "diagnostics/logging.h"
#include "interface/library_end.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

CLogging g_logging;
std::mutex g_logMutex;
std::mutex g_commandMutex;
CSensorData g_sensorData;
std::mutex g_apiMutex;
LibraryEnd g_libraryEnd;

std::atomic<uint32_t> g_poseCount{0};
std::atomic<uint32_t> g_imuCount{0};
wchar_t g_szDevicePath[kPathCapacity] = {};
