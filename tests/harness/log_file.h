// Reads the library's log file as a host would find it.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "harness/wait.h"

namespace harness {

inline constexpr char kLogFileName[] = "log_SensorData.txt";

// One line without its time stamp. A line that is not in the log's format has level '?' and the
// whole line as its message, so that it fails every comparison visibly.
struct LogEntry {
  char level = '?';
  std::string message;

  bool operator==(const LogEntry& other) const {
    return level == other.level && message == other.message;
  }
};
void PrintTo(const LogEntry& entry, std::ostream* out);

// Splits a line "MM-DD hh:mm:ss.mmm L: message" (L one of I, W, E). False when the line is not in
// that format.
bool ParseLogLine(const std::string& line, LogEntry* entry);

inline LogEntry Info(std::string message) { return {'I', std::move(message)}; }
inline LogEntry Warning(std::string message) { return {'W', std::move(message)}; }
inline LogEntry Error(std::string message) { return {'E', std::move(message)}; }

class LogFile {
 public:
  explicit LogFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  bool exists() const;
  // Complete lines, without their line ending; a line still being written is left out.
  std::vector<std::string> Lines() const;
  std::vector<LogEntry> Entries() const;
  // Whether a message containing `text` is in the log.
  bool Contains(const std::string& text) const;
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = kGenerousWait) const;

 private:
  std::filesystem::path path_;
};

}  // namespace harness
