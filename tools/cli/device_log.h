// What the library's log says about the device it opened or failed to open, for the messages
// of sdq: the library tells a host nothing else about it.
#pragma once

#include <string>

struct OpenedDevice {
  std::string backend;  // "emulator", "libusb"; empty when the log names no device
  std::string device;   // the socket or the device node
  int openError = 0;    // "Failed to open device, last error %d"
};

// Read from log_SensorData.txt beside sdq, as the last opening left it.
OpenedDevice ReadOpenedDevice();

// A sentence for a user whose device is present but could not be opened; empty when the log
// shows no such failure.
std::string ExplainOpenFailure(const OpenedDevice& opened);
