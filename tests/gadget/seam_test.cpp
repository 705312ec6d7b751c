// The gadget through the seam itself, below the core: what the usbfs model says of a stall, shown
// on the kernel's own stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "emulator/device.h"
#include "harness/emulated_devices.h"
#include "harness/gadget/plugged_gadget.h"
#include "harness/stall_sequence.h"
#include "platform/platform.h"

namespace {

std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

class GadgetSeamTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDQ_BACKEND", "libusb", 1);
    uint32_t error = 0;
    device_ = platform::OpenDevice(Wide(gadget_.path()).c_str(), &error);
    ASSERT_NE(device_, nullptr) << "error " << error;
    pipes_ = platform::InitializeUsb(device_, &error);
    ASSERT_NE(pipes_, nullptr) << "error " << error;
  }
  void TearDown() override {
    platform::FreeUsb(pipes_);
    platform::CloseDevice(device_);
  }

  emulator::Device emulated_{harness::DeviceOptions()};
  harness::gadget::PluggedGadget gadget_{emulated_};
  platform::DeviceHandle device_ = nullptr;
  platform::UsbHandle pipes_ = nullptr;
};

TEST_F(GadgetSeamTest, AStallLastsUntilTheHostClearsTheHalt) {
  harness::ExpectAStallToLastUntilTheHostClearsIt(pipes_, emulated_);
}

}  // namespace
