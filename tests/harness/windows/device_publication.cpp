/*
 * Ties a windows_emulator::PresentDevice to the lifetime of a DevicePublication, which builds it
 * from the device, directory and name, and hands out its path as UTF-8.
 */
#include "harness/device_publication.h"

#include "bridge/present_device.h"

namespace harness {

const char* const kPublishingBackend = "";

struct DevicePublication::Platform {
  Platform(emulator::Device& device, const std::filesystem::path& directory,
           const std::string& name)
      : present(device, directory, name) {}

  windows_emulator::PresentDevice present;
};

DevicePublication::DevicePublication(emulator::Device& device,
                                     const std::filesystem::path& directory,
                                     const std::string& name)
    : platform_(std::make_unique<Platform>(device, directory, name)) {}

// Defaulted here, where Platform is a complete type and can be destroyed.
DevicePublication::~DevicePublication() = default;

std::string DevicePublication::path() const {
  return std::filesystem::path(platform_->present.path()).u8string();
}

}  // namespace harness
