#include "device_log.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kFound[] = "[WinUSB] Got device path of USB bulk device: ";
constexpr char kOpenFailed[] = "[WinUSB] Failed to open device, last error ";
constexpr char kInitializeFailed[] = "[WinUSB] Failed to invoke WinUsb_Initialize, last error ";

constexpr const char* kBackends[] = {"emulator", "libusb"};

// The number after `prefix` when `message` starts with it.
bool CodeAfter(const std::string& message, const char* prefix, int* code) {
  if (message.compare(0, std::strlen(prefix), prefix) != 0) return false;
  *code = std::atoi(message.c_str() + std::strlen(prefix));
  return true;
}

}  // namespace

OpenedDevice FindOpenedDevice(const std::vector<std::string>& messages) {
  OpenedDevice opened;
  for (const std::string& message : messages) {
    if (message.compare(0, sizeof kFound - 1, kFound) == 0) {
      // On Linux the path carries its backend's prefix: "emulator:/run/...",
      // "libusb:/dev/bus/usb/...".
      const std::string path = message.substr(sizeof kFound - 1);
      opened = {"", path};
      for (const char* backend : kBackends) {
        const std::string prefix = std::string(backend) + ":";
        if (path.compare(0, prefix.size(), prefix) == 0)
          opened = {backend, path.substr(prefix.size())};
      }
    } else if (!CodeAfter(message, kOpenFailed, &opened.openError)) {
      CodeAfter(message, kInitializeFailed, &opened.initializeError);
    }
  }
  return opened;
}

std::string DeviceName(const OpenedDevice& device) {
  return device.backend.empty() ? device.device : device.backend + " " + device.device;
}
