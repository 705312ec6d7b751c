// Parts of the log that a test compares: the lines of one kind, or those after a landmark.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "harness/log_file.h"

namespace harness {

// The entries whose message contains `text`, in the order they were written.
inline std::vector<LogEntry> EntriesContaining(const LogFile& log, const std::string& text) {
  std::vector<LogEntry> entries = log.Entries();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const LogEntry& entry) {
                                 return entry.message.find(text) == std::string::npos;
                               }),
                entries.end());
  return entries;
}

// The entries written after the last one whose message is `landmark`; all of them when there is
// no such entry.
inline std::vector<LogEntry> EntriesAfter(const LogFile& log, const std::string& landmark) {
  const std::vector<LogEntry> entries = log.Entries();
  const auto last = std::find_if(entries.rbegin(), entries.rend(),
                                 [&](const LogEntry& entry) { return entry.message == landmark; });
  return {last.base(), entries.end()};
}

}  // namespace harness
