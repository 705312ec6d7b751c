// The synthetic wearer: a seated head that looks around a little and sways,
// as a smooth function of device time, so every sample is reproducible.
#pragma once

#include <cstdint>

#include "device.h"

namespace emulator {

// Orientation, position and, in the vector slots, velocity, angular
// velocity, acceleration and angular acceleration (world frame, SI units).
PoseSample HeadPose(uint64_t timestampNs);

// data2: accelerometer (m/s^2), gyroscope (rad/s) and magnetometer (uT) as 3
// floats each, then the temperature (deg C). data1: LE32 sequence number and
// LE32 validity flags.
ImuSample HeadImu(int64_t timestampNs, uint32_t sequence);

}  // namespace emulator
