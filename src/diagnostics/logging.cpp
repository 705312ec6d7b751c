#include "diagnostics/logging.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "diagnostics/log_switch_over.h"

namespace {

constexpr wchar_t kLogFileName[] = L"log_SensorData.txt";
constexpr size_t kMessageCapacity = 512;
constexpr size_t kLineCapacity = 576;

char LevelLetter(int level) {
  switch (level) {
    case LOG_WARNING:
      return 'W';
    case LOG_ERROR:
      return 'E';
    default:
      return 'I';
  }
}

char* PutDigits(char* at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + digits;
}

// "MM-DD hh:mm:ss.mmm L: message\n", composed by hand: the reader thread logs
// too, and a second printf pass per line is measurable there.
size_t ComposeLine(char (&line)[kLineCapacity], const platform::LocalTime& now, int level,
                   const char* message) {
  char* at = PutDigits(line, now.month, 2);
  *at++ = '-';
  at = PutDigits(at, now.day, 2);
  *at++ = ' ';
  at = PutDigits(at, now.hour, 2);
  *at++ = ':';
  at = PutDigits(at, now.minute, 2);
  *at++ = ':';
  at = PutDigits(at, now.second, 2);
  *at++ = '.';
  at = PutDigits(at, now.millisecond, 3);
  *at++ = ' ';
  *at++ = LevelLetter(level);
  *at++ = ':';
  *at++ = ' ';
  // The message holds at most 511 characters, so the line always fits.
  const size_t length = std::strlen(message);
  at = std::copy_n(message, length, at);
  *at++ = '\n';
  return static_cast<size_t>(at - line);
}

}  // namespace

bool GetExeDirectory(wchar_t (&directory)[kPathCapacity]) {
  wchar_t image[kPathCapacity];
  if (!platform::ExecutablePath(image, kPathCapacity)) {
    return false;
  }
  const wchar_t* last = std::wcsrchr(image, platform::kPathSeparator);
  size_t length = last == nullptr ? 0 : static_cast<size_t>(last - image) + 1;
  std::wmemcpy(directory, image, length);
  directory[length] = L'\0';
  return length > 0;
}

CLogging::CLogging() {
  wchar_t directory[kPathCapacity];
  size_t length = 0;
  if (GetExeDirectory(directory)) {
    length = std::wcslen(directory);
  }
  // A directory too long for the name leaves the bare name, like a directory
  // that could not be found, rather than a truncated path elsewhere.
  if (length + std::wcslen(kLogFileName) >= kPathCapacity) {
    length = 0;
  }
  std::wmemcpy(m_szLogPath, directory, length);
  std::wcscpy(m_szLogPath + length, kLogFileName);
  platform::DeleteFile(m_szLogPath);
}

CLogging::~CLogging() = default;

void CLogging::Log(int level, const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (m_bEnabled.load() == 0) {
    return;
  }
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  // A longer message is cut at the buffer's end.
  int formatted = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (formatted < 0) {
    std::snprintf(message, sizeof message, "(message could not be formatted: %s)", format);
  }
  const platform::LocalTime now = platform::GetLocalTime();
  char line[kLineCapacity];
  const size_t length = ComposeLine(line, now, level, message);
  // A line that could not be written whole (a full disk) is reported as one whose file could
  // not be opened: either way it is lost.
  if (!AppendLogLine(m_szLogPath, line, length)) {
    std::fputs("failed to create log file\n", stdout);
    std::fflush(stdout);
  }
}
