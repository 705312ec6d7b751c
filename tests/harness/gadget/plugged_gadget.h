// An emulated device served as a USB gadget on the machine's dummy_hcd, plugged in: the host's
// usbcore has enumerated and configured it by the time the constructor returns, so the library
// finds it at once. For the tests that run in the virtual machine (tests/gadget).
#pragma once

#include <chrono>
#include <string>

#include "emulator/device.h"
#include "emulator/gadget/gadget_server.h"

namespace harness::gadget {

// The host's enumeration: a few control requests, each bounded by usbcore's 5 s, on a machine
// that an emulated processor makes slow.
inline constexpr std::chrono::seconds kEnumeration{60};

class PluggedGadget {
 public:
  explicit PluggedGadget(emulator::Device& device, const emulator::GadgetShape& shape = {});

  emulator::GadgetServer& server() { return server_; }
  // Where the host has it now ("/dev/bus/usb/BBB/DDD"; each plug-in gives a new address), the
  // library's path for that, and its directory in sysfs.
  std::string node() const;
  std::string path() const { return "libusb:" + node(); }
  std::string sysfsPath() const;

  // The cable pulled: returns once the host has removed the device.
  void Unplug();
  // Plugged in again: returns once the host has configured it anew.
  void Replug();

 private:
  void AwaitHost(bool present) const;

  emulator::GadgetServer server_;
  unsigned plugIns_ = 1;
};

}  // namespace harness::gadget
