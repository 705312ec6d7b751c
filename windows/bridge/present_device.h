// Plugs an emulated device into this process as the winusb.dll and
// cfgmgr32.dll doubles see it: listed by the configuration manager under the
// device's interface class, and opened by the library with the real
// CreateFileW on a file that stands for the device's node.
//
// The devices are listed sorted by name. Linking this file into an
// executable makes it export the bridge that the doubles look for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "emulator/device.h"

namespace windows_emulator {

struct DeviceNode;

class PresentDevice {
 public:
  // The device's file is made in `directory`, which must exist; `name`
  // stands where a real interface path has the device's instance.
  PresentDevice(emulator::Device& device, const std::filesystem::path& directory,
                const std::string& name);
  // Unplugs the device: it is no longer listed, and its file goes.
  ~PresentDevice();
  PresentDevice(const PresentDevice&) = delete;
  PresentDevice& operator=(const PresentDevice&) = delete;

  // The interface path that the configuration manager lists.
  const std::wstring& path() const;

 private:
  DeviceNode* node_;
};

// Configuration-manager faults: the CR code that the next size queries or
// list fetches answer instead of the list (0 clears the fault).
void FailInterfaceListSize(uint32_t configret);
void FailInterfaceList(uint32_t configret);

}  // namespace windows_emulator
