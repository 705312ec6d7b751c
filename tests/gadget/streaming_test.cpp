// The stream at the rates of the fastest device, 1 kHz poses and 1 kHz IMU samples, through the
// kernel's USB stack: every sample the device numbered arrives, once and in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gadget/gadget_scenario.h"
#include "harness/wait.h"

namespace {

// Where the emulated device numbers its samples: bytes 28 to 31 of a pose record, which the
// library hands on without reading, and the first four bytes of an IMU sample's data1.
constexpr size_t kPoseSequence = 28;

uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                               static_cast<uint32_t>(bytes[3]) << 24);
}

class Numbers {
 public:
  void Add(uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.push_back(number);
  }
  std::vector<uint32_t> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> numbers_;
};

Numbers posesSeen;
Numbers imuSeen;

void SDQ_CALL OnPose(int32_t count, const float* pose, const float*, const float (*)[3], double,
                     double, void*) {
  if (count >= 0 && pose != nullptr) {
    posesSeen.Add(Le32(reinterpret_cast<const uint8_t*>(pose) + kPoseSequence));
  }
}

void SDQ_CALL OnImu(uint32_t, const uint8_t* data1, const uint8_t*, const void*, double, double,
                    double, void*) {
  if (data1 != nullptr) imuSeen.Add(Le32(data1));
}

// Numbers from the first, each one more than the one before.
std::vector<uint32_t> Gaps(const std::vector<uint32_t>& numbers) {
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) gaps.push_back(numbers[i - 1]);
  }
  return gaps;
}

using GadgetStreamingTest = harness::gadget::GadgetScenario;

// A second of each: the device's FIFO (4,096 transfers) holds all of it, however slowly a loaded
// machine reads, so every sample must arrive; whether a machine keeps up with the rate for longer
// is the benchmark's to measure.
TEST_F(GadgetStreamingTest, AtOneKilohertzOfEachEverySampleArrivesOnceInOrder) {
  constexpr uint64_t kSamples = 1000;
  // The device sets the pace; the bound only ends a run that stalled.
  constexpr std::chrono::seconds kStalled{60};
  AddGadget({}, harness::DeviceOptions(emulator::Framing::V1_2, 1000, 1000));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&OnPose, nullptr);
  lib.register_imu_callback(&OnImu, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);

  ASSERT_TRUE(harness::WaitUntil([&] { return emulated().posesSent() >= kSamples; }, kStalled));
  emulated().PauseStream(std::chrono::minutes(10));
  const uint64_t posesSent = emulated().posesSent();
  const uint64_t imuSent = emulated().imuSent();
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return posesSeen.size() >= posesSent && imuSeen.size() >= imuSent; }, kStalled));
  EXPECT_EQ(Release(), 0);

  EXPECT_EQ(emulated().streamPacketsDropped(), 0u) << "the device's FIFO overflowed";
  const std::vector<uint32_t> poses = posesSeen.all();
  const std::vector<uint32_t> imu = imuSeen.all();
  EXPECT_EQ(poses.size(), posesSent);
  EXPECT_EQ(imu.size(), imuSent);
  ASSERT_FALSE(poses.empty());
  ASSERT_FALSE(imu.empty());
  EXPECT_EQ(poses.front(), 0u);
  EXPECT_EQ(imu.front(), 0u);
  EXPECT_THAT(Gaps(poses), testing::IsEmpty())
      << "a pose lost, repeated or out of order after these";
  EXPECT_THAT(Gaps(imu), testing::IsEmpty()) << "an IMU sample lost, repeated or out of order";
}

}  // namespace
