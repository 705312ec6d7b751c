// The libusb backend of the Linux seam: a real device on the USB bus, found
// by the device-interface GUID its Microsoft OS descriptors announce, or by
// the vendor and product id that SDQ_USB_ID names. Its paths are
// "libusb:/dev/bus/usb/BBB/DDD", the device node that libusb opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/device_backend.h"

namespace platform::libusb_backend {

constexpr wchar_t kPathPrefix[] = L"libusb:";

// "vvvv:pppp" in hexadecimal: take the devices of this id that have the
// interface, without asking them for a GUID (for devices whose class is
// given only by a Windows INF).
constexpr char kUsbIdVariable[] = "SDQ_USB_ID";

// Lists first the devices whose GUID (or id) was confirmed, then those that
// have the interface but could not be opened to ask (so that opening one
// reports why), each group in bus and port order; the paths carry the prefix.
bool ListInterfaces(const Guid& cls, std::vector<std::wstring>* paths);

}  // namespace platform::libusb_backend
