/*
 * Learns from the library's log messages which device it found and with what error an opening
 * failed. The prefixes must match the library's wording exactly, or the result keeps its defaults.
 */
#include "device_log.h"

#include <cstdlib>
#include <cstring>

#include "library_files.h"

namespace {

constexpr char kFound[] = "[WinUSB] Got device path of USB bulk device: ";
constexpr char kOpenFailed[] = "[WinUSB] Failed to open device, last error ";
constexpr char kInitializeFailed[] = "[WinUSB] Failed to invoke WinUsb_Initialize, last error ";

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
    // The array's size counts the terminating null, hence the - 1.
    if (message.compare(0, sizeof kFound - 1, kFound) == 0) {
      // The path carries its backend's prefix: "emulator:/run/...", "libusb:/dev/bus/usb/...".
      const std::string path = message.substr(sizeof kFound - 1);
      const size_t colon = path.find(':');
      // Replaces the whole record, so error codes from an earlier attempt are dropped and the last
      // device found wins. A path without a colon fills both fields unchanged.
      opened = {path.substr(0, colon), colon == std::string::npos ? path : path.substr(colon + 1)};
    } else if (!CodeAfter(message, kOpenFailed, &opened.openError)) {
      CodeAfter(message, kInitializeFailed, &opened.initializeError);
    }
  }
  return opened;
}

OpenedDevice ReadOpenedDevice() { return FindOpenedDevice(LibraryLog().MessagesSinceMark()); }
