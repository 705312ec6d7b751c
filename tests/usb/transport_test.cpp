// The libusb backend's pipes as a host sees them: opening and its failures, the kernel driver,
// a stall, what a transfer costs in system calls, unplug while streaming and while a command
// waits, release during a read, and which backend the library chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/socket_server.h"
#include "harness/log_filter.h"
#include "harness/row_name.h"
#include "harness/wait.h"
#include "usb/usb_scenario.h"

namespace {

using harness::Error;
using harness::Info;
using harness::usb::FoundPath;
using testing::Contains;
using testing::ElementsAre;

constexpr char kReadFailed[] = "WinUSBBulkRead failed";

std::string ReadFailure(uint32_t code) {
  return "WinUSBBulkRead failed (" + std::to_string(code) + ")";
}

size_t Lines(const harness::LogFile& log, const std::string& text) {
  size_t count = 0;
  for (const harness::LogEntry& entry : log.Entries()) {
    if (entry.message == text) ++count;
  }
  return count;
}

// umockdev learns of a closed descriptor on its own thread, a little after the close.
void ExpectAllClosed(const harness::usb::UsbfsDevice& device) {
  EXPECT_TRUE(harness::WaitUntil([&] { return device.openDescriptors() == 0; }))
      << device.openDescriptors() << " descriptor(s) of " << device.node() << " still open";
}

class LibusbBackendTest : public harness::usb::UsbScenario {
 protected:
  // A device streaming poses at 500 Hz and IMU samples at 1 kHz in VR mode, opened in 1.2 and
  // started; false when that failed.
  bool StartStreaming() {
    AddUsbDevice(emulator::TrackingDeviceDescriptors(),
                 harness::DeviceOptions(emulator::Framing::V1_2, 500, 1000));
    const harness::Api& lib = LoadLibrary();
    lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
    return lib.initial(2, 1) == 0 && lib.start() == 0 && poses().WaitFor(20);
  }
};

TEST_F(LibusbBackendTest, ADeviceNotOpenToTheUserIsNamedAndFailsWithAccessDenied) {
  harness::usb::UsbfsDevice& device = AddUsbDevice();
  device.DenyAccess();
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  // Discovery could not ask it for its class, but it has the interface: the opening says why.
  EXPECT_THAT(log().Entries(), Contains(Info(FoundPath(device.path()))));
  EXPECT_THAT(log().Entries(), Contains(Error("[WinUSB] Failed to open device, last error 5")));
  ExpectAllClosed(device);
}

TEST_F(LibusbBackendTest, ADeviceThatAnnouncesTheClassComesBeforeOneThatCannotBeAsked) {
  harness::usb::UsbfsDevice& denied = AddUsbDevice();
  denied.DenyAccess();
  harness::usb::UsbfsDevice& open = AddUsbDevice();
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 0);

  EXPECT_THAT(log().Entries(), Contains(Info(FoundPath(open.path()))));
  EXPECT_TRUE(open.interfaceClaimed());
}

TEST_F(LibusbBackendTest, AnInterfaceClaimedByAnotherProgramFailsTheInitialisationWithBusy) {
  harness::usb::UsbfsDevice& device = AddUsbDevice();
  device.ClaimElsewhere();
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  EXPECT_THAT(log().Entries(),
              Contains(Error("[WinUSB] Failed to invoke WinUsb_Initialize, last error 170")));
  EXPECT_EQ(Release(), 0);
  ExpectAllClosed(device);
}

TEST_F(LibusbBackendTest, AKernelDriverIsSetAsideWhileOpenAndPutBackAtRelease) {
  harness::usb::UsbfsDevice& device = AddUsbDevice();
  device.BindKernelDriver("tracker_hid");
  const harness::Api& lib = LoadLibrary();

  ASSERT_EQ(lib.initial(2, 1), 0);
  EXPECT_EQ(device.boundDriver(), "");
  EXPECT_TRUE(device.interfaceClaimed());

  EXPECT_EQ(Release(), 0);
  EXPECT_EQ(device.boundDriver(), "tracker_hid");
  EXPECT_FALSE(device.interfaceClaimed());
  EXPECT_EQ(device.counts().claims, device.counts().releases);
}

TEST_F(LibusbBackendTest, AStalledReadFailsWithGenFailureAndTheHaltIsCleared) {
  harness::usb::UsbfsDevice& device = AddUsbDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  emulated().InjectReadErrors(31, 1);
  emulated().SendPose(emulator::PoseSample{});
  ASSERT_TRUE(poses().WaitFor(2));

  EXPECT_THAT(harness::EntriesContaining(log(), kReadFailed), ElementsAre(Error(ReadFailure(31))));
  EXPECT_EQ(poses().calls()[0].count, -31);
  EXPECT_EQ(poses().calls()[1].count, 0) << "the pipe works again after the stall";
  // AUTO_CLEAR_STALL is on for the IN pipe.
  EXPECT_THAT(device.clearedHalts(), ElementsAre(0x83));
}

// Figures for the reader of the test log: what one transfer costs in system calls. Only what the
// design fixes is asserted: one URB per transfer, reaped once, and a reap or two per wake-up.
TEST_F(LibusbBackendTest, ATransferIsOneUrbReapedOnceWithAtMostOneIdleReap) {
  ASSERT_TRUE(StartStreaming());
  harness::usb::UsbfsDevice& device = usb();

  const harness::usb::IoctlCounts before = device.counts();
  ASSERT_TRUE(poses().WaitFor(poses().size() + 500));
  const harness::usb::IoctlCounts after = device.counts();

  const unsigned transfers = after.reaped - before.reaped;
  const unsigned submitted = (after.submittedBulkIn + after.submittedBulkOut) -
                             (before.submittedBulkIn + before.submittedBulkOut);
  const unsigned reaps = transfers + after.emptyReaps - before.emptyReaps;
  const unsigned ioctls = after.total - before.total;
  std::printf("per transfer over %u transfers: %.2f SUBMITURB, %.2f REAPURBNDELAY, %.2f ioctls\n",
              transfers, static_cast<double>(submitted) / transfers,
              static_cast<double>(reaps) / transfers, static_cast<double>(ioctls) / transfers);
  RecordProperty("transfers", static_cast<int>(transfers));
  RecordProperty("submits", static_cast<int>(submitted));
  RecordProperty("reaps", static_cast<int>(reaps));
  EXPECT_GE(transfers, 500u);
  // One URB in flight per pipe at either end of the window.
  EXPECT_LE(submitted, transfers + 2);
  EXPECT_GE(submitted + 2, transfers);
  // Either end of the window may fall between a wake-up's reap and its idle one.
  EXPECT_LE(reaps, 2 * transfers + 2);
  EXPECT_EQ(after.discarded, before.discarded) << "no read waited out its time-out";
  EXPECT_EQ(ioctls, submitted + reaps) << "nothing else per transfer";
}

// As on the kernel's USB stack: the reads the pull catches on the bus fail there (EPROTO, an I/O
// error), every one after usbcore has removed the device as not connected.
TEST_F(LibusbBackendTest, UnplugWhileStreamingFailsTheReadOnTheBusThenWithDeviceNotConnected) {
  ASSERT_TRUE(StartStreaming());
  harness::usb::UsbfsDevice& device = usb();

  device.Unplug();
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return harness::EntriesContaining(log(), kReadFailed).size() >= 3; }));

  EXPECT_EQ(Release(), 0);
  const std::vector<harness::LogEntry> failures = harness::EntriesContaining(log(), kReadFailed);
  const auto removed = std::find_if(
      failures.begin(), failures.end(),
      [](const harness::LogEntry& entry) { return entry.message != ReadFailure(1117); });
  EXPECT_NE(removed, failures.begin()) << "the read in flight fails on the bus";
  EXPECT_THAT(
      std::vector<harness::LogEntry>(removed, failures.end()),
      testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(Error(ReadFailure(1167)))));
  ExpectAllClosed(device);
}

TEST_F(LibusbBackendTest, UnplugWhileACommandWaitsLeavesItToTheReleaseThatEndsIt) {
  AddUsbDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  emulated().SetAnswering(false);
  std::future<int> command = std::async(std::launch::async, [&] {
    int mode = 0;
    return lib.get_vr_mode(&mode);
  });
  ASSERT_TRUE(emulated().WaitForOutTransfers(1, harness::kGenerousWait));

  emulated().Disconnect();
  ASSERT_TRUE(log().WaitFor(ReadFailure(1167)));
  EXPECT_EQ(command.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the reader's failures do not answer the command";

  EXPECT_EQ(Release(), 0);
  ASSERT_EQ(command.wait_for(harness::kGenerousWait), std::future_status::ready);
  EXPECT_EQ(command.get(), 1);
}

TEST_F(LibusbBackendTest, ReleaseDuringAReadEndsItAndLeavesNoUrbBehind) {
  harness::usb::UsbfsDevice& device = AddUsbDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_TRUE(harness::WaitUntil([&] { return device.counts().submittedBulkIn >= 1; }));

  EXPECT_EQ(Release(), 0);

  const harness::usb::IoctlCounts counts = device.counts();
  EXPECT_GE(counts.discarded, 1u) << "the pending read is discarded, not left to the kernel";
  EXPECT_EQ(counts.reaped,
            counts.submittedControl + counts.submittedBulkIn + counts.submittedBulkOut);
  ExpectAllClosed(device);
  EXPECT_EQ(Lines(log(), "Exit from release"), 1u);
}

// ---- Which backend ---------------------------------------------------------------------------

struct ChoiceRow {
  const char* name;
  const char* variable;  // SDQ_BACKEND; null: unset
  bool emulatorPublished;
  const char* opened;  // the prefix of the path opened; null: nothing found
};

class LibusbBackendChoiceTest : public harness::usb::UsbScenario,
                                public testing::WithParamInterface<ChoiceRow> {};

TEST_P(LibusbBackendChoiceTest, FollowsTheVariableElseTheEmulatorWhereItHasADevice) {
  const ChoiceRow& row = GetParam();
  AddUsbDevice();
  emulator::Device socketDevice(harness::DeviceOptions());
  std::optional<emulator::Server> server;
  if (row.emulatorPublished) server.emplace(socketDevice, (directory() / "devices").string());
  if (row.variable != nullptr) {
    setenv("SDQ_BACKEND", row.variable, 1);
  } else {
    unsetenv("SDQ_BACKEND");
  }
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), row.opened != nullptr ? 0 : 1);

  const std::string found = "[WinUSB] Got device path of USB bulk device: ";
  const std::vector<harness::LogEntry> entries = harness::EntriesContaining(log(), found);
  if (row.opened == nullptr) {
    EXPECT_THAT(entries, testing::IsEmpty());
  } else {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.rfind(found + row.opened, 0), 0u) << entries[0].message;
  }
  EXPECT_EQ(Release(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, LibusbBackendChoiceTest,
    testing::Values(ChoiceRow{"AutomaticWithAnEmulator", nullptr, true, "emulator:"},
                    ChoiceRow{"AutomaticWithoutOne", nullptr, false, "libusb:"},
                    ChoiceRow{"LibusbChosen", "libusb", true, "libusb:"},
                    ChoiceRow{"EmulatorChosenWithoutOne", "emulator", false, nullptr},
                    ChoiceRow{"UnknownBackend", "winusb", true, nullptr}),
    harness::RowName<ChoiceRow>);

}  // namespace
