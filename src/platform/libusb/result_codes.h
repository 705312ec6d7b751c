// The one place where libusb's results become the Windows error codes the
// core knows (platform.h): what WinUSB would have reported for the same
// event on the wire.
#pragma once

#include <libusb.h>

#include <cstdint>

namespace platform::libusb_backend {

// A libusb_error (negative) or 0.
uint32_t ErrorFromLibusb(int result);
// How a transfer ended.
uint32_t ErrorFromTransfer(libusb_transfer_status status);

}  // namespace platform::libusb_backend
