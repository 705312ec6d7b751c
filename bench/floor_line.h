// A line the floor appends through the seam wherever the library must append
// one: the log line of every command, the CSV line of every recorded pose.
// The file system's cost is then paid on both sides of the comparison and
// the ratio shows the library's own work; the floor's line is made once.
#pragma once

#include <string>

namespace bench {

class FloorLine {
 public:
  FloorLine(const std::string& path, std::string text);
  void Append() const;
  void Remove() const;

 private:
  std::wstring path_;
  std::string text_;
};

}  // namespace bench
