// Poses recorded by the library's raw pose CSV, to be streamed again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device.h"

namespace emulator {

// The poses of a CSV file whose lines are "seconds,px,py,pz,qx,qy,qz,qw",
// LF or CR LF, with the timestamp in ns. Lines that do not hold eight numbers
// (or a negative time) are skipped; nullopt when the file cannot be read or
// no line is valid.
std::optional<std::vector<PoseSample>> LoadPoseCsv(const std::string& path);

}  // namespace emulator
