// What the soak watches for growth in its own process, read from /proc.
#pragma once

#include <cstdint>
#include <string>

struct ProcessFigures {
  uint64_t rssBytes = 0;
  unsigned descriptors = 0;
  unsigned threads = 0;
};

ProcessFigures CurrentProcessFigures();

// 0 when the file does not exist.
uint64_t FileBytes(const std::string& path);
