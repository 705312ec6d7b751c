// The stream at the rates of the fastest device, 1 kHz poses and 1 kHz IMU samples, through the
// kernel's USB stack: every sample the device numbered arrives, once and in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST_F(GadgetStreamingTest, AtOneKilohertzOfEachEverySampleArrivesOnceInOrder) {
  constexpr size_t kSamples = 5000;  // five seconds of each
  AddGadget({}, harness::DeviceOptions(emulator::Framing::V1_2, 1000, 1000));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&OnPose, nullptr);
  lib.register_imu_callback(&OnImu, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);

  // The device sets the pace; the bound only ends a run that stalled.
  ASSERT_TRUE(
      harness::WaitUntil([] { return posesSeen.size() >= kSamples && imuSeen.size() >= kSamples; },
                         std::chrono::seconds(60)));
  ASSERT_EQ(lib.stop(), 0);
  EXPECT_EQ(Release(), 0);

  const std::vector<uint32_t> poses = posesSeen.all();
  const std::vector<uint32_t> imu = imuSeen.all();
  std::printf("%zu poses, %zu IMU samples; the device sent %llu and %llu, dropped %llu\n",
              poses.size(), imu.size(), static_cast<unsigned long long>(emulated().posesSent()),
              static_cast<unsigned long long>(emulated().imuSent()),
              static_cast<unsigned long long>(emulated().streamPacketsDropped()));
  EXPECT_EQ(poses.front(), 0u);
  EXPECT_EQ(imu.front(), 0u);
  EXPECT_THAT(Gaps(poses), testing::IsEmpty())
      << "a pose lost, repeated or out of order after these";
  EXPECT_THAT(Gaps(imu), testing::IsEmpty()) << "an IMU sample lost, repeated or out of order";
  EXPECT_EQ(emulated().streamPacketsDropped(), 0u);
}

}  // namespace
