// What the library writes beside its host, sdq: the log, which sdq reads to
// tell why an opening or a command failed, and the raw pose recordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The directory of the sdq executable; empty when it cannot be told.
std::filesystem::path ExecutableDirectory();

// Where the library puts its log and recordings: that directory, or on Linux
// the one SDQ_EXE_DIR names (relative: to the current directory).
std::filesystem::path LibraryDirectory();

// "log_SensorData.txt" there.
std::filesystem::path LibraryLogPath();

// Reads the messages the library logged since a mark (without one: all), without
// their time stamps and levels.
class LibraryLog {
 public:
  // Remembers how far the log reaches now.
  void Mark();
  std::vector<std::string> MessagesSinceMark() const;

 private:
  std::uintmax_t mark_ = 0;
};
