// The gadget through the seam itself, below the core: what the usbfs model says of a stall, shown
// on the kernel's own stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulator/device.h"
#include "harness/emulated_devices.h"
#include "harness/gadget/plugged_gadget.h"
#include "harness/seam_device.h"
#include "harness/stall_sequence.h"

namespace {

class GadgetSeamTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(seam_.Open(gadget_.path())) << "error " << seam_.error(); }

  emulator::Device emulated_{harness::DeviceOptions()};
  harness::gadget::PluggedGadget gadget_{emulated_};
  harness::SeamDevice seam_;  // after the device it opens: it goes first
};

TEST_F(GadgetSeamTest, AStallLastsUntilTheHostClearsTheHalt) {
  harness::ExpectAStallToLastUntilTheHostClearsIt(seam_.pipes(), emulated_);
}

}  // namespace
