#include "log_follower.h"

#include <fstream>
#include <utility>

#include "process_figures.h"

LogFollower::LogFollower(std::string path, std::string oldPath, std::string text)
    : path_(std::move(path)), oldPath_(std::move(oldPath)), text_(std::move(text)) {}

uint64_t LogFollower::Poll() {
  const uint64_t size = FileBytes(path_);
  if (size < offset_) {
    // Moved aside: the rest of it lies in the old file.
    ReadFrom(oldPath_, offset_, FileBytes(oldPath_));
    offset_ = 0;
  }
  ReadFrom(path_, offset_, size);
  return matches_;
}

void LogFollower::ReadFrom(const std::string& path, uint64_t from, uint64_t to) {
  if (to <= from) return;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string line;
  uint64_t at = from;
  // Only whole lines: a line still being written is read at the next poll.
  while (at < to && std::getline(in, line) && !in.eof()) {
    at += line.size() + 1;
    if (line.find(text_) != std::string::npos) ++matches_;
  }
  if (path == path_) offset_ = at;
}
