// The fixture of the libusb backend's own scenarios: emulated devices on the testbed's USB bus,
// each with the descriptors the test gives it, reachable as the usbfs model the kernel side is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "emulator/usb_descriptors.h"
#include "harness/library_scenario.h"
#include "harness/usb/usbfs_device.h"

namespace harness::usb {

inline std::string FoundPath(const std::string& path) {
  return "[WinUSB] Got device path of USB bulk device: " + path;
}

class UsbScenario : public LibraryScenario {
 public:
  // The library lets go of the devices before they leave the bus.
  ~UsbScenario() override;

 protected:
  // A device on the bus, present at once; its emulated side streams at the rates given.
  UsbfsDevice& AddUsbDevice(
      emulator::UsbDescriptors descriptors = emulator::TrackingDeviceDescriptors(),
      const emulator::Options& options = DeviceOptions());
  emulator::Device& emulated(size_t index = 0) { return *devices_.at(index)->emulated; }
  UsbfsDevice& usb(size_t index = 0) { return *devices_.at(index)->usb; }
  int Release();

 private:
  struct OnTheBus {
    std::unique_ptr<emulator::Device> emulated;
    std::unique_ptr<UsbfsDevice> usb;  // after the device it serves: it goes first
  };
  std::vector<std::unique_ptr<OnTheBus>> devices_;
};

}  // namespace harness::usb
