// Emulated devices published where the library's device discovery looks for them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device.h"

namespace harness {

inline constexpr char kDeviceDirVariable[] = "SDQ_DEVICE_DIR";
inline constexpr char kBackendVariable[] = "SDQ_BACKEND";

// Rates default to 0: the test sends frames by hand unless it asks for a stream.
emulator::Options DeviceOptions(emulator::Framing framing = emulator::Framing::V1_2,
                                unsigned poseHz = 0, unsigned imuHz = 0);

class EmulatedDevices {
 public:
  // Makes `directory` the process's device directory (SDQ_DEVICE_DIR) and chooses the backend
  // that finds the devices published here. It may stay empty: then no device is present.
  explicit EmulatedDevices(std::filesystem::path directory);
  ~EmulatedDevices();
  EmulatedDevices(const EmulatedDevices&) = delete;
  EmulatedDevices& operator=(const EmulatedDevices&) = delete;

  // Publishes a new device under `name`; discovery lists the devices sorted by name.
  emulator::Device& Add(const emulator::Options& options, const std::string& name);
  // The device path the library finds for the device called `name`.
  std::string PathOf(const std::string& name) const;

 private:
  struct Published;
  const Published& Find(const std::string& name) const;

  std::filesystem::path directory_;
  std::vector<std::unique_ptr<Published>> devices_;
};

}  // namespace harness
