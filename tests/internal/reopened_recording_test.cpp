// An opening after one that recorded, with recording now switched off: its reader starts before
// the recording's set-up runs, and must not write the new device's poses into the old file
// meanwhile. The opening is held just after its reader started until a pose has been delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/environment.h"
#include "harness/scenario.h"
#include "harness/wait.h"
#include "platform/posix/test_hooks.h"
#include "sensordata_quillmere.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Recordings(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind("rawdata_", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

size_t LineCount(const fs::path& file) {
  std::ifstream in(file);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

emulator::Device* g_device = nullptr;
harness::PoseRecorder* g_poses = nullptr;

void DeliverAPoseFirst() {
  const size_t before = g_poses->size();
  g_device->SendPose({});
  g_poses->WaitFor(before + 1);
}

using ReopenedRecordingTest = harness::Scenario;

TEST_F(ReopenedRecordingTest, TheNextReaderWritesNothingToTheEarlierFile) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(emulator::Framing::V1_2, 0, 0));
  register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  harness::SetEnvironmentVariable("ZORVIK_6DOF_DEBUG", "1");
  ASSERT_EQ(initial(2, 1), 0);
  device.SendPose({});
  ASSERT_TRUE(poses().WaitFor(1));
  ASSERT_EQ(release(), 0);
  const std::vector<fs::path> files = Recordings(directory());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(LineCount(files.front()), 1u);

  harness::SetEnvironmentVariable("ZORVIK_6DOF_DEBUG", "0");
  g_device = &device;
  g_poses = &poses();
  platform::test::RunOnceAt(platform::test::HookPoint::kThreadStarted, &DeliverAPoseFirst);
  ASSERT_EQ(initial(2, 1), 0);
  ASSERT_EQ(poses().size(), 2u) << "the pose came while the opening was held";
  EXPECT_EQ(release(), 0);

  EXPECT_EQ(Recordings(directory()), files);
  EXPECT_EQ(LineCount(files.front()), 1u);
}

}  // namespace
