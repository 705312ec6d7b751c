/*
 * Publishes the emulated device in a directory and widens its path one char at a time, which suits
 * ASCII.
 */
#include "emulated_device.h"

namespace bench {

EmulatedDevice::EmulatedDevice(const std::string& directory)
    : directory_(directory),
      device_(emulator::Options{emulator::Framing::V1_2, 0, 0}),
      server_(device_, directory) {}

std::wstring EmulatedDevice::path() const {
  const std::string narrow = server_.path();
  return {narrow.begin(), narrow.end()};
}

}  // namespace bench
