// An emulated device made present, for as long as the object lives, where this platform's seam
// looks for devices: a socket in the device directory (POSIX), or an interface that the
// configuration-manager and WinUSB test doubles list and open (Windows).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "emulator/device.h"

namespace harness {

// The library's device backend that finds what this platform publishes (SDQ_BACKEND), so that
// a test never reaches a device of the machine's own; empty where the library has only one.
extern const char* const kPublishingBackend;

class DevicePublication {
 public:
  // Discovery lists the devices of one directory sorted by name.
  DevicePublication(emulator::Device& device, const std::filesystem::path& directory,
                    const std::string& name);
  ~DevicePublication();
  DevicePublication(const DevicePublication&) = delete;
  DevicePublication& operator=(const DevicePublication&) = delete;

  // The device path the library finds, as its log prints it.
  std::string path() const;

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

}  // namespace harness
