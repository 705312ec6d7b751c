// The log's entries of one level, for tests that expect an exact set of warnings or errors.
#pragma once

#include <vector>

#include "harness/log_file.h"

namespace harness {

// In the order they were written; `level` is 'I', 'W' or 'E'.
inline std::vector<LogEntry> EntriesAtLevel(const LogFile& log, char level) {
  std::vector<LogEntry> entries;
  for (const LogEntry& entry : log.Entries()) {
    if (entry.level == level) {
      entries.push_back(entry);
    }
  }
  return entries;
}

}  // namespace harness
