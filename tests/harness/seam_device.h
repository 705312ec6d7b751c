// A device opened through the seam's own calls on the libusb backend, below the core: as the
// core's opening leaves it before the pipe policies, none of them set.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace harness {

class SeamDevice {
 public:
  SeamDevice() = default;
  ~SeamDevice() {
    platform::FreeUsb(pipes_);
    platform::CloseDevice(device_);
  }
  SeamDevice(const SeamDevice&) = delete;
  SeamDevice& operator=(const SeamDevice&) = delete;

  // `path` as the library finds it ("libusb:/dev/bus/usb/BBB/DDD"); false when it cannot be
  // opened, the Windows code in error().
  bool Open(const std::string& path) {
    setenv("SDQ_BACKEND", "libusb", 1);
    const std::wstring wide(path.begin(), path.end());
    device_ = platform::OpenDevice(wide.c_str(), &error_);
    if (device_ != nullptr) pipes_ = platform::InitializeUsb(device_, &error_);
    return pipes_ != nullptr;
  }

  platform::UsbHandle pipes() const { return pipes_; }
  uint32_t error() const { return error_; }

 private:
  platform::DeviceHandle device_ = nullptr;
  platform::UsbHandle pipes_ = nullptr;
  uint32_t error_ = 0;
};

}  // namespace harness
