/*
 * Steers the library's device discovery through two environment variables and keeps one record per
 * added device: its name, the emulated device and its publication. Lookups by name scan those
 * records in the order they were added.
 */
#include "harness/emulated_devices.h"

#include <stdexcept>

#include "harness/device_publication.h"
#include "harness/environment.h"

namespace harness {

// The publication is declared last so that it ends before the device it publishes goes.
struct EmulatedDevices::Published {
  std::string name;
  std::unique_ptr<emulator::Device> device;
  std::unique_ptr<DevicePublication> publication;
};

emulator::Options DeviceOptions(emulator::Framing framing, unsigned poseHz, unsigned imuHz) {
  emulator::Options options;
  options.framing = framing;
  options.poseHz = poseHz;
  options.imuHz = imuHz;
  return options;
}

EmulatedDevices::EmulatedDevices(std::filesystem::path directory)
    : directory_(std::move(directory)) {
  // The user's alone, whatever the umask: the library trusts no other.
  std::filesystem::create_directories(directory_);
  // Replaces the whole mode, so group and other bits go even from a directory that already
  // existed.
  std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
  SetEnvironmentVariable(kDeviceDirVariable, directory_.string());
  SetEnvironmentVariable(kBackendVariable, kPublishingBackend);
}

// Defaulted here because deleting the records needs the full definition of Published.
EmulatedDevices::~EmulatedDevices() = default;

emulator::Device& EmulatedDevices::Add(const emulator::Options& options, const std::string& name) {
  auto published = std::make_unique<Published>();
  published->name = name;
  published->device = std::make_unique<emulator::Device>(options);
  published->publication =
      std::make_unique<DevicePublication>(*published->device, directory_, name);
  // Only the pointer moves, so the reference returned stays valid while devices_ grows.
  devices_.push_back(std::move(published));
  return *devices_.back()->device;
}

std::string EmulatedDevices::PathOf(const std::string& name) const {
  return Find(name).publication->path();
}

const EmulatedDevices::Published& EmulatedDevices::Find(const std::string& name) const {
  // Add does not check for repeated names; the first match wins.
  for (const auto& published : devices_) {
    if (published->name == name) {
      return *published;
    }
  }
  throw std::invalid_argument("no emulated device called " + name);
}

}  // namespace harness
