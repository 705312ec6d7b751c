// The sample counters wrap: the pose count a callback gets runs from INT32_MAX on to 0, never
// negative, since a negative count is an error notification; the IMU count from 0xFFFFFFFF on to
// 0. Reaching the limit by streaming would take weeks, so the counters are set near it through
// the core's statics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "harness/scenario.h"
#include "harness/wait.h"
#include "sensor/library_state.h"
#include "sensordata_quillmere.h"

namespace {

using testing::ElementsAre;

class CounterWrapTest : public harness::Scenario {
 public:
  ~CounterWrapTest() override {
    harness::ReturnsWithin("release()", std::chrono::seconds(30), [] { return release(); });
  }
};

TEST_F(CounterWrapTest, PoseCountsWrapToZeroAndImuCountsAtThirtyTwoBits) {
  emulator::Device& device = AddDevice();
  g_poseCount.store(static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - 1);
  g_imuCount.store(std::numeric_limits<uint32_t>::max() - 1);
  register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  ASSERT_EQ(initial(2, 1), 0);

  for (int i = 0; i < 4; ++i) {
    device.SendPose({});
    device.SendImu({});
  }
  ASSERT_TRUE(poses().WaitFor(4));
  ASSERT_TRUE(imu().WaitFor(4));

  std::vector<int32_t> poseCounts;
  for (const harness::PoseCall& call : poses().calls()) {
    poseCounts.push_back(call.count);
    EXPECT_TRUE(call.vectors.has_value()) << "a pose, not an error notification";
  }
  std::vector<uint32_t> imuCounts;
  for (const harness::ImuCall& call : imu().calls()) {
    imuCounts.push_back(call.count);
  }
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  EXPECT_THAT(poseCounts, ElementsAre(kMax - 1, kMax, 0, 1));
  constexpr uint32_t kImuMax = std::numeric_limits<uint32_t>::max();
  EXPECT_THAT(imuCounts, ElementsAre(kImuMax - 1, kImuMax, 0u, 1u));
}

}  // namespace
