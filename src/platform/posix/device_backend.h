// A device backend of the Linux seam: the device half of platform.h as one
// table of operations. The seam keeps the backends in an ordered list
// (device_backends.cpp) that discovery and SDQ_BACKEND look up, so a new
// backend is a new table and a line in that list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// What a backend's opening and initialisation hand back: its own handles,
// opaque to the seam, which the backend casts back in its own operations.
using BackendDevice = void;
using BackendUsb = void;

struct DeviceBackend {
  // As SDQ_BACKEND names it.
  const char* name;
  // Every path the backend lists begins with it, so the log of an opening
  // names the backend.
  const wchar_t* pathPrefix;
  // The paths of the present interfaces of the class, each with the prefix,
  // the one to open first. False when they could not be listed.
  bool (*listInterfaces)(const Guid& cls, std::vector<std::wstring>* paths);
  // Each of the rest keeps the contract of its namesake in platform.h, on
  // the backend's own handles.
  BackendDevice* (*openDevice)(const wchar_t* path, uint32_t* error);
  BackendUsb* (*initializeUsb)(BackendDevice* device, uint32_t* error);
  bool (*setPipePolicy)(BackendUsb* usb, uint8_t pipe, uint32_t policy, uint32_t length,
                        const void* value);
  uint32_t (*writePipe)(BackendUsb* usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                        uint32_t* transferred);
  uint32_t (*readPipe)(BackendUsb* usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                       uint32_t* transferred);
  void (*abortPipe)(BackendUsb* usb, uint8_t pipe);
  void (*freeUsb)(BackendUsb* usb);
  void (*closeDevice)(BackendDevice* device);
};

// The emulator's sockets in the device directory (platform/emulator/); it
// also opens a bare socket path, as tools that publish a device pass one.
extern const DeviceBackend kEmulatorBackend;
// The USB bus through libusb-1.0 (platform/libusb/).
extern const DeviceBackend kLibusbBackend;

}  // namespace platform
