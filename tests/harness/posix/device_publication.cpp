/*
 * Publishes an emulated device through a socket server owned by the DevicePublication and living
 * as long as it does. path() puts "emulator:" before the server's own path.
 */
#include "harness/device_publication.h"

#include "emulator/socket_server.h"

namespace harness {

const char* const kPublishingBackend = "emulator";

struct DevicePublication::Platform {
  Platform(emulator::Device& device, const std::filesystem::path& directory,
           const std::string& name)
      : server(device, directory.string(), name) {}

  emulator::Server server;
};

DevicePublication::DevicePublication(emulator::Device& device,
                                     const std::filesystem::path& directory,
                                     const std::string& name)
    : platform_(std::make_unique<Platform>(device, directory, name)) {}

// Defaulted here because deleting the Platform needs its complete type.
DevicePublication::~DevicePublication() = default;

std::string DevicePublication::path() const { return "emulator:" + platform_->server.path(); }

}  // namespace harness
