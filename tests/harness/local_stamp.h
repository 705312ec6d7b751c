// The local time now, formatted as the library stamps its log lines and
// names its raw pose files, for tests that bound a stamp by two readings.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace harness {

enum class StampStyle {
  kLogLine,     // "MM-DD hh:mm:ss.mmm"
  kRecordFile,  // "MMDD-hhmmss.mmm"
};

inline std::string LocalStampNow(StampStyle style) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = *std::localtime(&seconds);
  const char* format = style == StampStyle::kLogLine ? "%02d-%02d %02d:%02d:%02d.%03d"
                                                     : "%02d%02d-%02d%02d%02d.%03d";
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), format, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
  return stamp;
}

}  // namespace harness
