// Follows the library's log across its switch-overs and counts the lines that contain a text.
#pragma once

#include <cstdint>
#include <string>

class LogFollower {
 public:
  LogFollower(std::string path, std::string oldPath, std::string text);

  // Reads what was written since the last call; returns the count of matching lines so far.
  uint64_t Poll();

 private:
  void ReadFrom(const std::string& path, uint64_t from, uint64_t to);

  std::string path_;
  std::string oldPath_;
  std::string text_;
  uint64_t offset_ = 0;
  uint64_t matches_ = 0;
};
