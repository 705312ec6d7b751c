// Opening and closing again and again leaves nothing behind: after a few hundred cycles of
// initial, start, streaming, stop and release, and as many openings that find no device, the
// process holds the descriptors and threads it held before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/process_resources.h"
#include "harness/replies.h"
#include "harness/wait.h"

namespace {

constexpr int kCycles = 300;
constexpr int kOpeningsWithoutDevice = 200;

class LeakCycleTest : public harness::LibraryScenario {
 protected:
  // What the process holds once the emulator's side of a closed connection has gone too: two
  // readings a moment apart agree.
  static harness::ProcessResources Settled() {
    harness::ProcessResources last = harness::CurrentProcessResources();
    harness::WaitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const harness::ProcessResources now = harness::CurrentProcessResources();
      const bool same = now == last;
      last = now;
      return same;
    });
    return last;
  }

  // Threads that were told to end may still be on their way out.
  static void ExpectBackTo(const harness::ProcessResources& before) {
    EXPECT_TRUE(harness::WaitUntil([&] { return harness::CurrentProcessResources() == before; }))
        << "before: " << testing::PrintToString(before)
        << "; after: " << testing::PrintToString(harness::CurrentProcessResources());
  }

  // The device acknowledges the stop but goes on streaming, so that each release finds its
  // reader's read answered at once instead of waiting out a pipe time-out.
  void StreamingCycle(const harness::Api& lib, emulator::Device& device) {
    device.QueueReply(emulator::kCmdStopVrMode, harness::PayloadReply(emulator::IntReply(0)));
    ASSERT_EQ(lib.initial(2, 1), 0);
    ASSERT_EQ(lib.start(), 0);
    ASSERT_TRUE(poses().WaitFor(poses().calls().size() + 2));
    ASSERT_EQ(lib.stop(), 0);
    ASSERT_EQ(lib.release(), 0);
  }
};

TEST_F(LeakCycleTest, StreamingCyclesGiveBackEveryDescriptorAndThread) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(emulator::Framing::V1_2, 1000, 0));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  // The first opening makes what lives as long as the process.
  StreamingCycle(lib, device);
  const harness::ProcessResources before = Settled();

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    StreamingCycle(lib, device);
    if (HasFatalFailure()) return;
  }

  ExpectBackTo(before);
}

TEST_F(LeakCycleTest, OpeningsThatFindNoDeviceGiveBackEveryDescriptorAndThread) {
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 1);
  const harness::ProcessResources before = Settled();

  for (int opening = 0; opening < kOpeningsWithoutDevice; ++opening) {
    ASSERT_EQ(lib.initial(2, 1), 1);
  }
  lib.release();

  ExpectBackTo(before);
}

}  // namespace
