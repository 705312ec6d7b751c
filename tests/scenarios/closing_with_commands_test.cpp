// Commands on other threads while the device is opened and closed. A command is written only
// while the reader that stores its answer runs, so the device never carries out a command whose
// host is told it failed; and release() ends every transfer in flight, a write the device never
// takes included, so it returns in bounded time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/log_filter.h"
#include "harness/received_requests.h"
#include "harness/row_name.h"

namespace {

using harness::LogEntry;
using testing::Each;
using testing::Field;
using testing::IsEmpty;

constexpr uint8_t kOutPipe = 0x03;
constexpr uint32_t kPipeTransferTimeout = 0x03;

using OpenCloseRaceTest = harness::LibraryScenario;

TEST_F(OpenCloseRaceTest, EveryStartTheDeviceReceivesSucceedsOnTheHost) {
  // Enough openings and closings that the command thread meets each of their steps.
  constexpr int kRounds = 30;
  constexpr int kMostCalls = 3000;  // the device keeps a record of what it received
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();

  std::atomic<bool> done{false};
  std::future<int> succeeded = std::async(std::launch::async, [&] {
    int successes = 0;
    for (int call = 0; call < kMostCalls && !done.load(); ++call) {
      successes += lib.start() == 0 ? 1 : 0;
    }
    return successes;
  });
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(lib.initial(2, 1), 0);
    ASSERT_EQ(lib.release(), 0);
  }
  done = true;
  const int successes = succeeded.get();

  const std::vector<uint8_t> received = harness::ReceivedCommands(device);
  EXPECT_THAT(received, Each(emulator::kCmdStartVrMode));
  EXPECT_EQ(static_cast<int>(received.size()), successes)
      << "the device carried out starts that the host was told had failed";
  // A refused start wrote nothing: it never waited for an answer.
  EXPECT_THAT(harness::EntriesContaining(log(), "Receive command response"), IsEmpty());
  EXPECT_THAT(harness::EntriesContaining(log(), "WinUSBBulkWrite failed"),
              Each(Field(&LogEntry::message, "WinUSBBulkWrite failed (6)")));
}

// A write on a pipe whose time-out could not be set, to a device that takes nothing: it would
// wait without limit.
struct StuckRow {
  const char* name;
  // Gets a command's write stuck; the future tells, once release() has returned, whether the
  // stuck command ended as a failure.
  std::function<std::future<bool>(const harness::Api&, emulator::Device&, const harness::LogFile&)>
      stick;
};

class StuckWriteTest : public harness::LibraryScenario,
                       public testing::WithParamInterface<StuckRow> {};

TEST_P(StuckWriteTest, ReleaseAbortsItReturnsAndNothingRunsOnAfterIt) {
  emulator::Device& device = AddDevice();
  device.FailPolicy(kOutPipe, kPipeTransferTimeout);
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  std::future<bool> failed = GetParam().stick(lib, device, log());
  ASSERT_TRUE(harness::WaitUntil([&] { return device.writesRefused() >= 1; }));

  EXPECT_EQ(
      harness::ReturnsWithin("release()", std::chrono::seconds(20), [&] { return lib.release(); }),
      0);

  EXPECT_TRUE(harness::ReturnsWithin("the stuck command", std::chrono::seconds(5),
                                     [&] { return failed.get(); }));
  EXPECT_TRUE(log().Contains("WinUSBBulkWrite failed (995)"));
  EXPECT_THAT(harness::EntriesAfter(log(), "Exit from release"), IsEmpty());
}

std::future<bool> StuckHostCommand(const harness::Api& lib, emulator::Device& device,
                                   const harness::LogFile&) {
  device.RefuseWrites(true);
  return std::async(std::launch::async, [&lib] {
    int mode = 0;
    return lib.get_vr_mode(&mode) == 1 && mode == -1;
  });
}

// The watchdog's restart, on a device that went silent once VR mode started, gets the tracking
// mode's write stuck; its end line stands for its result.
std::future<bool> StuckRestartCommand(const harness::Api& lib, emulator::Device& device,
                                      const harness::LogFile& log) {
  EXPECT_EQ(lib.start(), 0);
  device.RefuseWrites(true);
  return std::async(std::launch::deferred,
                    [&log] { return log.Contains("Restart VR Mode ended by stop or release"); });
}

INSTANTIATE_TEST_SUITE_P(Writers, StuckWriteTest,
                         testing::Values(StuckRow{"AHostCommand", &StuckHostCommand},
                                         StuckRow{"TheRestartsCommand", &StuckRestartCommand}),
                         harness::RowName<StuckRow>);

}  // namespace
