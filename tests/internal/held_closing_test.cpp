// The closing, held at the seam where no timing of a test could put it: a write that starts only
// after the closing's first abort of pipe 0x03 is ended by a later one, and release() waits for a
// restart thread that is still on its way in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "harness/log_file.h"
#include "harness/log_filter.h"
#include "harness/scenario.h"
#include "harness/wait.h"
#include "platform/platform.h"
#include "platform/posix/test_hooks.h"
#include "sensordata_quillmere.h"

namespace {

using harness::Info;
using platform::test::HookPoint;
using testing::ElementsAre;

constexpr uint8_t kOutPipe = 0x03;

class HeldClosingTest : public harness::Scenario {
 public:
  ~HeldClosingTest() override {
    harness::ReturnsWithin("release()", std::chrono::seconds(30), [] { return release(); });
  }
};

std::atomic<uint64_t> g_abortsBefore{0};

// The write begins once the closing has made its first abort, which found nothing to end.
void WriteAfterTheFirstAbort() {
  harness::WaitUntil([] { return platform::test::AbortCalls(kOutPipe) > g_abortsBefore.load(); },
                     std::chrono::seconds(60));
}

TEST_F(HeldClosingTest, AWriteThatStartsAfterTheFirstAbortIsEndedByALaterOne) {
  emulator::Device& device = AddDevice();
  // Without its time-out the write waits for as long as the device does not take it.
  device.FailPolicy(kOutPipe, platform::kPipeTransferTimeout);
  ASSERT_EQ(initial(2, 1), 0);
  device.RefuseWrites(true);
  g_abortsBefore = platform::test::AbortCalls(kOutPipe);
  platform::test::RunOnceAt(HookPoint::kWrite, &WriteAfterTheFirstAbort);
  std::future<int> command = std::async(std::launch::async, [] {
    int mode = 0;
    return get_vr_mode(&mode);
  });

  EXPECT_EQ(harness::ReturnsWithin("release()", std::chrono::seconds(20), [] { return release(); }),
            0);
  EXPECT_EQ(
      harness::ReturnsWithin("the command", std::chrono::seconds(5), [&] { return command.get(); }),
      1);
  EXPECT_GE(platform::test::AbortCalls(kOutPipe), g_abortsBefore + 2);
  EXPECT_TRUE(log().Contains("WinUSBBulkWrite failed (995)"));
}

std::atomic<bool> g_restartHeld{false};
std::atomic<bool> g_letRestartGo{false};

void HoldTheRestart() {
  g_restartHeld = true;
  harness::WaitUntil([] { return g_letRestartGo.load(); }, std::chrono::seconds(60));
}

// The watchdog starts the restart's thread; it is held before its first step while release()
// runs, which must not return before the restart has ended.
TEST_F(HeldClosingTest, ReleaseWaitsForARestartStillOnItsWayIn) {
  emulator::Device& device = AddDevice();
  ASSERT_EQ(initial(2, 1), 0);
  ASSERT_EQ(start(), 0);
  platform::test::RunOnceAt(HookPoint::kThreadEntry, &HoldTheRestart);
  device.PauseStream(std::chrono::minutes(5));
  ASSERT_TRUE(harness::WaitUntil([] { return g_restartHeld.load(); }, std::chrono::seconds(30)));

  std::future<int> released = std::async(std::launch::async, [] { return release(); });
  EXPECT_EQ(released.wait_for(std::chrono::seconds(3)), std::future_status::timeout)
      << "release() returned while the restart thread still ran";
  g_letRestartGo = true;

  EXPECT_EQ(
      harness::ReturnsWithin("release()", std::chrono::seconds(20), [&] { return released.get(); }),
      0);
  EXPECT_THAT(harness::EntriesAfter(log(), "Restart VR Mode ended by stop or release"),
              ElementsAre(Info("Exit from release")));
}

}  // namespace
