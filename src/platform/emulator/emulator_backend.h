// The emulator backend of the Linux seam: an emulator's socket in the device
// directory, reached through the transport's host session. Its paths are the
// sockets' paths after "emulator:".
#pragma once

#include <string>
#include <vector>

#include "platform/posix/device_backend.h"

namespace platform::emulator_backend {

bool ListInterfaces(const Guid& cls, std::vector<std::wstring>* paths);

}  // namespace platform::emulator_backend
