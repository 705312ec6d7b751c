// Offsets inside the records that pose and IMU packets carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"

constexpr size_t kPoseOrientationOffset = 0;
constexpr size_t kPosePositionOffset = 16;
constexpr size_t kPoseTimestampOffset = 32;
constexpr size_t kPoseVectorsOffset = 48;
constexpr size_t kPoseVectorSlotSize = 16;
constexpr size_t kPoseVectorSlots = 4;

constexpr size_t kImuData2Offset = 24;
constexpr size_t kImuTimestampOffset = 120;
constexpr size_t kImuData1Offset = 128;
