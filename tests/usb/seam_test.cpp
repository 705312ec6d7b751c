// The libusb backend through the seam itself, below the core: what the core's closing relies on
// (an abort ends a read that has no time-out, and the pipe works on), the time-out's own code,
// and the fixture's teardown, which must fail a test that leaves the kernel side in a mess.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "emulator/usb_descriptors.h"
#include "harness/emulated_devices.h"
#include "harness/seam_device.h"
#include "harness/stall_sequence.h"
#include "harness/usb/usbfs_device.h"
#include "harness/wait.h"
#include "platform/platform.h"

namespace {

using harness::usb::UsbfsDevice;

class LibusbBackendSeamTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(seam_.Open(usb_.path())) << "error " << seam_.error(); }

  uint32_t Read(uint32_t* transferred) {
    return platform::ReadPipe(seam_.pipes(), 0x83, buffer_, sizeof buffer_, transferred);
  }

  emulator::Device emulated_{harness::DeviceOptions()};
  UsbfsDevice usb_{emulator::TrackingDeviceDescriptors(), &emulated_};
  harness::SeamDevice seam_;  // after the device it opens: it goes first
  uint8_t buffer_[272] = {};
};

TEST_F(LibusbBackendSeamTest, AnAbortEndsAReadWithoutTimeOutAndTheNextReadWorks) {
  std::future<uint32_t> read = std::async(std::launch::async, [this] {
    uint32_t transferred = 0;
    return Read(&transferred);
  });
  ASSERT_TRUE(harness::WaitUntil([&] { return usb_.counts().submittedBulkIn == 1; }));
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "without a time-out policy the read waits";

  // The closing repeats its abort until the reader is back; one reaches a read in progress.
  while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    platform::AbortPipe(seam_.pipes(), 0x83);
  }
  EXPECT_EQ(read.get(), platform::kErrorOperationAborted);
  EXPECT_EQ(usb_.counts().discarded, 1u);

  emulated_.SendRaw({1, 2, 3});
  uint32_t transferred = 0;
  EXPECT_EQ(Read(&transferred), 0u);
  EXPECT_EQ(transferred, 3u);
}

TEST_F(LibusbBackendSeamTest, AnExpiredTimeOutIsTheSemaphoreTimeOutForTheCoreToMap) {
  const uint32_t timeoutMs = 200;
  ASSERT_TRUE(platform::SetPipePolicy(seam_.pipes(), 0x83, platform::kPipeTransferTimeout,
                                      sizeof timeoutMs, &timeoutMs));
  uint32_t transferred = 7;
  EXPECT_EQ(Read(&transferred), platform::kErrorSemTimeout);
  EXPECT_EQ(transferred, 0u);
  EXPECT_FALSE(
      platform::SetPipePolicy(seam_.pipes(), 0x83, platform::kPipeTransferTimeout, 2, &timeoutMs))
      << "a time-out is four bytes";
  EXPECT_FALSE(
      platform::SetPipePolicy(seam_.pipes(), 0x81, platform::kAutoClearStall, 1, &timeoutMs));
}

TEST_F(LibusbBackendSeamTest, AStallLastsUntilTheHostClearsTheHalt) {
  harness::ExpectAStallToLastUntilTheHostClearsIt(seam_.pipes(), emulated_);
  EXPECT_THAT(usb_.clearedHalts(), testing::ElementsAre(0x83));
}

// The teardown's checks, seen failing: a descriptor closed with its URB still in flight and an
// ioctl the model does not know.
TEST(LibusbBackendFixtureTest, TeardownFailsOnAnUrbInFlightAndAnUnknownIoctl) {
  auto device = std::make_unique<UsbfsDevice>(emulator::TrackingDeviceDescriptors());
  const int node = open(device->node().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(node, 0);
  unsigned interface = 0;
  ASSERT_EQ(ioctl(node, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  uint8_t data[64] = {};
  // Braces would initialize the zero-length array that ends the kernel's struct.
  usbdevfs_urb urb;  // NOLINT(cppcoreguidelines-pro-type-member-init): cleared at once
  std::memset(&urb, 0, sizeof urb);
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = 0x83;
  urb.buffer = data;
  urb.buffer_length = sizeof data;
  ASSERT_EQ(ioctl(node, USBDEVFS_SUBMITURB, &urb), 0);
  EXPECT_EQ(ioctl(node, USBDEVFS_RESET), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(node);
  ASSERT_TRUE(harness::WaitUntil([&] { return device->openDescriptors() == 0; }));

  testing::TestPartResultArray failures;
  {
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    device.reset();
  }
  std::vector<std::string> messages;
  messages.reserve(failures.size());
  for (int i = 0; i < failures.size(); ++i)
    messages.emplace_back(failures.GetTestPartResult(i).message());
  EXPECT_THAT(messages,
              testing::UnorderedElementsAre(testing::HasSubstr("1 URB(s) in flight"),
                                            testing::HasSubstr("unknown ioctl 0x5514"),
                                            testing::HasSubstr("closed with an URB in flight")));
}

}  // namespace
