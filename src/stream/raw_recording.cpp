#include <atomic>
#include <charconv>
#include <cstdio>
#include <cwchar>

#include "diagnostics/logging.h"
#include "protocol/pose_record.h"
#include "sensor/sensor_data.h"

namespace {

constexpr wchar_t kSwitchVariable[] = L"ZORVIK_6DOF_DEBUG";
// Wide enough for any eight values, so that no line is ever cut.
constexpr size_t kLineCapacity = 512;
constexpr int kDecimals = 6;

// The text of printf's "%f" (six decimals, correctly rounded) without its
// parsing of a format string, which costs more than the rest of the line.
char* PutFixed(char* at, char* end, double value) {
  return std::to_chars(at, end, value, std::chars_format::fixed, kDecimals).ptr;
}

// Set while lines fail to be written (a full disk), so that a failing recording costs one log
// line, not one per pose. Written by the reader; cleared by each opening's set-up.
std::atomic<bool> g_rawLinesFailing{false};

void ReportRawLine(platform::AppendResult result, const wchar_t* path) {
  // A file that cannot be opened loses its line silently, as it always has.
  if (result == platform::AppendResult::kNotOpened) {
    return;
  }
  const bool failed = result == platform::AppendResult::kNotWritten;
  if (g_rawLinesFailing.exchange(failed) || !failed) {
    return;
  }
  char narrow[kPathCapacity * 4 + 1];
  platform::NarrowText(path, narrow, sizeof narrow);
  g_logging.Log(LOG_ERROR,
                "Raw pose recording: a line could not be written to %s; poses go unrecorded until "
                "a line can be written again",
                narrow);
}

}  // namespace

void CSensorData::SetUpRawRecording() {
  m_bRawDataEnabled.store(0);
  g_rawLinesFailing.store(false);
  wchar_t value[kPathCapacity];
  uint32_t length = platform::GetEnvironmentVariable(kSwitchVariable, value, kPathCapacity);
  if (length == 0 || length >= kPathCapacity || platform::WideToInt(value) != 1) {
    return;
  }
  const platform::LocalTime now = platform::GetLocalTime();
  char name[64];
  int nameLength =
      std::snprintf(name, sizeof name, "rawdata_%02d%02d-%02d%02d%02d.%03d.csv", now.month, now.day,
                    now.hour, now.minute, now.second, now.millisecond);
  wchar_t directory[kPathCapacity];
  size_t directoryLength = GetExeDirectory(directory) ? std::wcslen(directory) : 0;
  // A directory too long for the name records to the current directory, as
  // when no directory is found, instead of cutting the path.
  if (directoryLength + static_cast<size_t>(nameLength) >= kPathCapacity) {
    directoryLength = 0;
  }
  std::wmemcpy(m_szRawDataPath, directory, directoryLength);
  for (int i = 0; i <= nameLength; ++i) {
    m_szRawDataPath[directoryLength + static_cast<size_t>(i)] = static_cast<wchar_t>(name[i]);
  }
  m_bRawDataEnabled.store(1, std::memory_order_release);
}

void CSensorData::WriteRawPoseLine(const uint8_t* poseRecord) {
  const uint8_t* position = poseRecord + kPosePositionOffset;
  const uint8_t* orientation = poseRecord + kPoseOrientationOffset;
  // "%lf,%f,%f,%f,%f,%f,%f,%f\n": seconds, position, orientation.
  const double values[] = {
      static_cast<double>(LoadLe64(poseRecord + kPoseTimestampOffset)) / 1000000000.0,
      static_cast<double>(LoadLeFloat(position)),
      static_cast<double>(LoadLeFloat(position + 4)),
      static_cast<double>(LoadLeFloat(position + 8)),
      static_cast<double>(LoadLeFloat(orientation)),
      static_cast<double>(LoadLeFloat(orientation + 4)),
      static_cast<double>(LoadLeFloat(orientation + 8)),
      static_cast<double>(LoadLeFloat(orientation + 12)),
  };
  char line[kLineCapacity];
  char* const end = line + sizeof line;
  char* at = line;
  for (double value : values) {
    if (at != line) {
      *at++ = ',';
    }
    at = PutFixed(at, end, value);
  }
  *at++ = '\n';
  ReportRawLine(platform::AppendToFile(m_szRawDataPath, line, static_cast<size_t>(at - line)),
                m_szRawDataPath);
}
