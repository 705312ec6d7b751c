// An opening whose reader thread cannot be created fails with nothing logged of its own and no
// "Initial successfully"; it leaves the device, the WinUSB interface and the response event open,
// and takes no command, since nothing would read its answer. A following release closes them all:
// the device, which serves one host at a time, takes the next opening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "harness/log_file.h"
#include "harness/log_filter.h"
#include "harness/scenario.h"
#include "harness/wait.h"
#include "platform/posix/test_hooks.h"
#include "sensordata_quillmere.h"

namespace {

using harness::Error;
using harness::Info;
using testing::ElementsAre;
using testing::IsEmpty;

class ReaderStartFailureTest : public harness::Scenario {
 public:
  ~ReaderStartFailureTest() override {
    harness::ReturnsWithin("release()", std::chrono::seconds(30), [] { return release(); });
  }
};

TEST_F(ReaderStartFailureTest, FailsSilentlyTakesNoCommandAndReleaseClosesWhatWasOpened) {
  emulator::Device& device = AddDevice();
  platform::test::FailNextThreadStart();

  EXPECT_EQ(initial(2, 1), 1);

  EXPECT_THAT(
      log().Entries(),
      ElementsAre(Info("Enter initial"), Info("Use USB protocol version 1.2 (Post CS7&CS8)"),
                  Info("[WinUSB] Got device path of USB bulk device: " + DevicePath()),
                  Info("Exit from initial")));
  int mode = 0;
  EXPECT_EQ(get_vr_mode(&mode), 1);
  EXPECT_THAT(device.OutTransfers(), IsEmpty());
  EXPECT_THAT(harness::EntriesAfter(log(), "Exit from initial"),
              ElementsAre(Error("WinUSBBulkWrite failed (6)")));

  EXPECT_EQ(release(), 0);
  EXPECT_EQ(initial(2, 1), 0);
  EXPECT_EQ(get_vr_mode(&mode), 1);
  EXPECT_EQ(mode, 0);
}

}  // namespace
