// The fixture of the gadget's own scenarios: the emulated device served as a USB gadget on the
// virtual machine's dummy_hcd, with the shape the test gives it, found by the library through
// the kernel's real USB stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulator/device.h"
#include "emulator/gadget/gadget_descriptors.h"
#include "harness/gadget/plugged_gadget.h"
#include "harness/library_scenario.h"

namespace harness::gadget {

// The gadget's descriptors as a test varies them: a vendor interface behind another one, another
// class announced (empty: none), another product id.
emulator::GadgetShape Shape(bool leadingInterface,
                            std::string interfaceGuid = emulator::kInterfaceClassGuid,
                            uint16_t product = emulator::kUsbProductId);

class GadgetScenario : public LibraryScenario {
 public:
  // The library lets go of the device before it leaves the bus.
  ~GadgetScenario() override;

 protected:
  // gadgetfs serves one gadget at a time: one per test.
  PluggedGadget& AddGadget(const emulator::GadgetShape& shape = {},
                           const emulator::Options& options = DeviceOptions());
  emulator::Device& emulated() { return *emulated_; }
  PluggedGadget& gadget() { return *gadget_; }
  int Release();

 private:
  std::unique_ptr<emulator::Device> emulated_;
  std::unique_ptr<PluggedGadget> gadget_;  // after the device it serves: it goes first
};

}  // namespace harness::gadget
