// Poses recorded by the library's raw pose CSV, to be streamed again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "device.h"

namespace emulator {

// A CSV file whose lines are "seconds,px,py,pz,qx,qy,qz,qw", LF or CR LF:
// its poses (timestamps in ns) and the first line that holds none.
struct PoseCsv {
  std::vector<PoseSample> poses;
  // 1-based number of the first line, blank ones aside, that does not hold
  // eight numbers (or holds a negative time); 0 when every line is a pose.
  size_t firstBadLine = 0;
};

// nullopt when the file cannot be read, with the system's reason in *error.
std::optional<PoseCsv> ReadPoseCsv(const std::string& path, std::error_code* error);

// The poses of such a file, lines without one skipped; nullopt when the file
// cannot be read or holds no pose.
std::optional<std::vector<PoseSample>> LoadPoseCsv(const std::string& path);

}  // namespace emulator
