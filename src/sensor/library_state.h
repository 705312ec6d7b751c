// The library-wide statics besides the sensor object and the log writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "diagnostics/logging.h"

extern std::mutex g_commandMutex;
extern std::mutex g_apiMutex;

extern std::atomic<uint32_t> g_poseCount;  // handed to hosts as signed 32-bit
extern std::atomic<uint32_t> g_imuCount;

extern wchar_t g_szDevicePath[kPathCapacity];
