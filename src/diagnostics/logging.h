// The diagnostic log: one line per event, appended to a file beside the host
// executable, opened and closed for every line.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

enum LogLevel { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

constexpr size_t kPathCapacity = 260;

// The directory of the host executable with its trailing separator, or false
// when none was found (the buffer is then not to be used).
bool GetExeDirectory(wchar_t (&directory)[kPathCapacity]);

class CLogging {
 public:
  // Fixes the log path and deletes the file an earlier run left there.
  CLogging();
  virtual ~CLogging();
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void
  Log(int level, const char* format, ...);

  wchar_t m_szLogPath[kPathCapacity] = {};
  FILE* m_pFile = nullptr;  // never open between two calls: lines go through the seam
  std::atomic<int> m_bEnabled{1};
};

extern CLogging g_logging;
// Held for one log line, and never while anything else is taken.
extern std::mutex g_logMutex;
