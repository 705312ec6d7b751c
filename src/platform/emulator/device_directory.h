// Where emulators publish their Unix sockets, and so where the POSIX seam's
// discovery looks for present interfaces.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::transport {

// The interface class of the tracking device, as the library names it.
constexpr const char* kDeviceClass = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";

// Where the emulators of an interface class publish their sockets.
// SDQ_DEVICE_DIR, when set, names the directory itself (tests give each
// scenario its own); otherwise it lies in the user's runtime directory.
inline std::string DeviceDirectory(const std::string& deviceClass = kDeviceClass) {
  if (const char* chosen = std::getenv("SDQ_DEVICE_DIR"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/sensordata-quillmere/" + deviceClass;
  }
  return "/tmp/sensordata-quillmere-" + std::to_string(getuid()) + "/" + deviceClass;
}

}  // namespace platform::transport
