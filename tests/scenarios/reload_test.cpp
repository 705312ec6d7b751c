// A host that releases the device and unloads the library gets it unmapped; loading it again
// gives a fresh instance, as a first load does.
#include <gtest/gtest.h>

#include <vector>

#include "harness/library_scenario.h"

namespace {

using emulator::Framing;
using harness::DeviceOptions;
using harness::Library;

using ReloadTest = harness::LibraryScenario;

TEST_F(ReloadTest, UnloadAfterReleaseUnmapsTheLibraryAndTheNextLoadStartsAfresh) {
  AddDevice(DeviceOptions(Framing::V1_2, /*poseHz=*/500));
  const harness::Api& first = LoadLibrary();
  first.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(first.initial(2, 1), 0);
  ASSERT_EQ(first.start(), 0);
  ASSERT_TRUE(poses().WaitFor(5));
  ASSERT_EQ(first.stop(), 0);
  first.release();
  library().Unload();

  EXPECT_FALSE(Library::IsMapped());
  ASSERT_TRUE(log().exists());
  const size_t posesOfTheFirstLoad = poses().size();

  const harness::Api& second = LoadLibrary();
  // The new instance deleted the old log as it loaded.
  EXPECT_FALSE(log().exists());
  second.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(second.initial(2, 1), 0);
  ASSERT_EQ(second.start(), 0);
  ASSERT_TRUE(poses().WaitFor(posesOfTheFirstLoad + 1));
  EXPECT_EQ(second.stop(), 0);

  // Its pose counter starts at 0 again, where a pinned old instance would go on counting.
  const std::vector<harness::PoseCall> calls = poses().calls();
  EXPECT_EQ(calls[posesOfTheFirstLoad - 1].count, static_cast<int32_t>(posesOfTheFirstLoad - 1));
  EXPECT_EQ(calls[posesOfTheFirstLoad].count, 0);
}

}  // namespace
