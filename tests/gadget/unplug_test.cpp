// A real unplug: the controller's pull-up dropped under the library while it streams, while a
// command waits for its answer and while release() closes the device; and the device plugged in
// again, which release() and initial() then open afresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "gadget/gadget_scenario.h"
#include "harness/log_filter.h"
#include "harness/wait.h"

namespace {

using harness::Error;
using harness::LogEntry;
using testing::Each;

constexpr char kReadFailed[] = "WinUSBBulkRead failed";

std::string ReadFailure(uint32_t code) {
  return std::string(kReadFailed) + " (" + std::to_string(code) + ")";
}

class GadgetUnplugTest : public harness::gadget::GadgetScenario {
 protected:
  // A device streaming poses at 500 Hz and IMU samples at 1 kHz, opened in 1.2 and started.
  bool StartStreaming() {
    AddGadget({}, harness::DeviceOptions(emulator::Framing::V1_2, 500, 1000));
    const harness::Api& lib = LoadLibrary();
    lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
    return lib.initial(2, 1) == 0 && lib.start() == 0 && poses().WaitFor(20);
  }

  // A get_vr_mode the device will not answer, in flight on the device.
  std::future<int> UnansweredCommand() {
    emulated().SetAnswering(false);
    const harness::Api& lib = library().api();
    std::future<int> command = std::async(std::launch::async, [&lib] {
      int mode = 0;
      return lib.get_vr_mode(&mode);
    });
    EXPECT_TRUE(emulated().WaitForOutTransfers(1, harness::kGenerousWait));
    return command;
  }
};

TEST_F(GadgetUnplugTest, WhileStreamingTheReadsFailAndReleaseEndsThem) {
  ASSERT_TRUE(StartStreaming());

  gadget().Unplug();
  ASSERT_TRUE(log().WaitFor(ReadFailure(1167)));

  EXPECT_EQ(Release(), 0);
  // The reads the pull caught on the bus, then the device gone.
  const std::vector<LogEntry> failures = harness::EntriesContaining(log(), kReadFailed);
  const auto removed = std::find_if(failures.begin(), failures.end(), [](const LogEntry& entry) {
    return entry.message != ReadFailure(1117);
  });
  EXPECT_THAT(std::vector<LogEntry>(removed, failures.end()), Each(Error(ReadFailure(1167))));
  const size_t delivered = poses().size();
  EXPECT_FALSE(poses().WaitFor(delivered + 1, std::chrono::milliseconds(500)))
      << "nothing reaches the callback after release";
}

TEST_F(GadgetUnplugTest, WhileACommandWaitsItIsLeftToTheReleaseThatEndsIt) {
  AddGadget();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  std::future<int> command = UnansweredCommand();

  gadget().Unplug();
  ASSERT_TRUE(log().WaitFor(ReadFailure(1167)));
  EXPECT_EQ(command.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the reader's failures do not answer the command";

  EXPECT_EQ(Release(), 0);
  ASSERT_EQ(command.wait_for(harness::kGenerousWait), std::future_status::ready);
  EXPECT_EQ(command.get(), 1);
}

TEST_F(GadgetUnplugTest, DuringReleaseItEndsPromptly) {
  AddGadget();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  std::future<int> command = UnansweredCommand();
  // The closing lets the command in flight end with its answer for up to a second.
  std::future<int> released = std::async(std::launch::async, [&] { return lib.release(); });
  ASSERT_TRUE(log().WaitFor("Enter release"));

  gadget().Unplug();

  ASSERT_EQ(released.wait_for(harness::kGenerousWait), std::future_status::ready);
  EXPECT_EQ(released.get(), 0);
  ASSERT_EQ(command.wait_for(harness::kGenerousWait), std::future_status::ready);
  EXPECT_EQ(command.get(), 1);
}

TEST_F(GadgetUnplugTest, AfterAReplugReleaseAndInitialOpenItAgain) {
  ASSERT_TRUE(StartStreaming());
  gadget().Unplug();
  ASSERT_TRUE(log().WaitFor(ReadFailure(1167)));

  gadget().Replug();
  const harness::Api& lib = library().api();
  EXPECT_EQ(Release(), 0);
  ASSERT_EQ(lib.initial(2, 1), 0);
  EXPECT_TRUE(log().Contains("[WinUSB] Got device path of USB bulk device: " + gadget().path()));
  const size_t before = poses().size();
  EXPECT_EQ(lib.start(), 0);
  EXPECT_TRUE(poses().WaitFor(before + 100));
  EXPECT_EQ(Release(), 0);
}

}  // namespace
