// The vendor and product id that SDQ_USB_ID names, "vvvv:pppp": four
// hexadecimal digits on each side, nothing else (no sign, no 0x, no space),
// as lsusb prints them. The library's discovery and the udev rule's program
// read it alike.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::libusb_backend {

struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// nullopt for anything but the form above.
std::optional<UsbId> ParseUsbId(const char* text);

}  // namespace platform::libusb_backend
