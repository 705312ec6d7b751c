// The pose and IMU records of the stream packets, packed at their offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"

namespace emulator {

std::vector<uint8_t> EncodePose(const PoseSample& pose);
std::vector<uint8_t> EncodeImu(const ImuSample& imu);

}  // namespace emulator
