// Where the library looks for the device on this system, as its header states it: for sdq's
// messages, for `sdq list`, which reaches each device in turn, and for telling a device that
// hangs from one that is gone (posix/device_places.cpp, windows/device_places.cpp).
#pragma once

#include <string>
#include <vector>

#include "device_log.h"
#include "diagnosis.h"

// Where the library looks, with `join` ("or", "and") between two places: "in DIR or on the USB
// bus".
std::string DeviceSearchPlace(const char* join);

// No device where the library looks: says where, and how to start an emulator or check a
// headset.
Failure NoDevice();

// Nothing logged (--no-log): whether the places alone show that there is no device.
bool NothingListed();

// Whether the device an opening took is still where the library found it: an emulator's
// socket still in its directory, a USB device's node still there. True when it cannot be told.
bool StillListed(const OpenedDevice& device);

// The devices the library can reach one by one: per backend, the n-th of its list.
struct DeviceChoice {
  std::string backend;   // "emulator", "libusb"; empty where there is one list (Windows)
  bool byIndex = false;  // false: only the first device of the list can be reached
};
std::vector<DeviceChoice> DeviceLists();

// Makes the next initial() take device `index` of `choice`'s list.
void Choose(const DeviceChoice& choice, int index);
