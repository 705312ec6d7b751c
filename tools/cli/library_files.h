// What the library writes for its host, sdq: the log, which sdq reads to tell which device an
// opening took and why an opening or a command failed, and the raw pose recordings. Both lie in
// sys::LibraryFilesDirectory().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// "log_SensorData.txt" there.
std::filesystem::path LibraryLogPath();

// Reads the messages the library logged since a mark (without one: all), without their time
// stamps and levels.
class LibraryLog {
 public:
  // Remembers how far the log reaches now.
  void Mark();
  std::vector<std::string> MessagesSinceMark() const;

 private:
  std::uintmax_t mark_ = 0;
};
