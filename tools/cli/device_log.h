// What the library's log says about the device it opened or failed to open, for the messages
// of sdq: the library tells a host nothing else about it.
#pragma once

#include <string>
#include <vector>

struct OpenedDevice {
  std::string backend;      // "emulator", "libusb"; empty on Windows
  std::string device;       // the socket or the device node; empty when the log names none
  int openError = 0;        // "Failed to open device, last error %d"
  int initializeError = 0;  // "Failed to invoke WinUsb_Initialize, last error %d"
};

// From the log's messages (time stamps and levels taken off), the last opening's.
OpenedDevice FindOpenedDevice(const std::vector<std::string>& messages);

// "emulator /run/.../device0", as sdq names a device to people.
std::string DeviceName(const OpenedDevice& device);
