// How the library finds and talks to the device.
#pragma once

#include <cstdint>

constexpr wchar_t kDeviceInterfaceClass[] = L"{951EBE09-D2F6-4218-8D81-9092E07F668C}";

constexpr uint8_t kControlPipe = 0x00;
constexpr uint8_t kBulkOutPipe = 0x03;
constexpr uint8_t kBulkInPipe = 0x83;

constexpr uint32_t kPipeTimeoutMs = 200;

// What a transfer on a device that is not open reports, as WinUSB does for a
// null interface handle.
constexpr uint32_t kErrorInvalidHandle = 6;
