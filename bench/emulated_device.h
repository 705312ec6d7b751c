// An emulated tracking device published where the seam finds it, with no
// stream of its own: the benchmark's senders decide what it sends and when.
#pragma once

#include <string>

#include "emulator/device.h"
#include "emulator/socket_server.h"

namespace bench {

class EmulatedDevice {
 public:
  // Throws std::system_error when the device cannot be published.
  explicit EmulatedDevice(const std::string& directory);

  emulator::Device& device() { return device_; }
  const std::string& directory() const { return directory_; }
  // The path the seam opens, as the library's discovery would find it.
  std::wstring path() const;

 private:
  std::string directory_;
  emulator::Device device_;
  emulator::Server server_;
};

}  // namespace bench
