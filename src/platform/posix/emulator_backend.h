// The emulator backend of the POSIX seam: an emulator's socket in the device
// directory (device.cpp, discovery.cpp, platform/transport/wire.h). Its paths are the
// sockets' paths; the dispatch shows them with the prefix "emulator:".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::emulator_backend {

constexpr wchar_t kPathPrefix[] = L"emulator:";

#include "platform/posix/device_backend.inc"

}  // namespace platform::emulator_backend
