/*
 * Turns pose and IMU samples into fixed-size byte records by writing each field at a constant
 * offset into a zero-filled vector, so the bytes that no field covers stay zero.
 */
#include "records.h"

#include <algorithm>
#include <cstddef>

#include "little_endian.h"

namespace emulator {
namespace {

constexpr size_t kPoseOrientation = 0;
constexpr size_t kPosePosition = 16;
constexpr size_t kPoseSequence = 28;
constexpr size_t kPoseTimestamp = 32;
constexpr size_t kPoseVectors = 48;
constexpr size_t kPoseVectorStride = 16;  // 3 floats and 4 spare bytes
// 48 + 4 * 16 = 112 bytes. The timestamp ends at 40, which leaves 40 to 47 zero.
constexpr size_t kPoseRecordSize = kPoseVectors + 4 * kPoseVectorStride;

constexpr size_t kImuData2 = 24;
constexpr size_t kImuTimestamp = 120;
constexpr size_t kImuData1 = 128;
// data1 comes last, so its size sets the record's length; data2 has the 96 bytes from 24 up to the
// timestamp at 120.
constexpr size_t kImuRecordSize = kImuData1 + sizeof(ImuSample::data1);

}  // namespace

std::vector<uint8_t> EncodePose(const PoseSample& pose) {
  std::vector<uint8_t> record(kPoseRecordSize, 0);
  for (size_t i = 0; i < 4; ++i) PutFloat(&record[kPoseOrientation + 4 * i], pose.orientation[i]);
  for (size_t i = 0; i < 3; ++i) PutFloat(&record[kPosePosition + 4 * i], pose.position[i]);
  PutLe32(&record[kPoseSequence], pose.sequence);
  PutLe64(&record[kPoseTimestamp], pose.timestamp);
  for (size_t slot = 0; slot < 4; ++slot) {
    for (size_t i = 0; i < 3; ++i) {
      // Slot 2, component 1 lands at 48 + 32 + 4 = 84; the last 4 bytes of each stride are not
      // written.
      PutFloat(&record[kPoseVectors + kPoseVectorStride * slot + 4 * i], pose.vectors[slot][i]);
    }
  }
  return record;
}

std::vector<uint8_t> EncodeImu(const ImuSample& imu) {
  std::vector<uint8_t> record(kImuRecordSize, 0);
  std::copy(std::begin(imu.data2), std::end(imu.data2), record.begin() + kImuData2);
  PutLe64(&record[kImuTimestamp], static_cast<uint64_t>(imu.timestamp));
  std::copy(std::begin(imu.data1), std::end(imu.data1), record.begin() + kImuData1);
  return record;
}

}  // namespace emulator
