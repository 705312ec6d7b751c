// How the library finds the device and which pipes it talks on.
#pragma once

#include <cstdint>

constexpr wchar_t kDeviceInterfaceClass[] = L"{951EBE09-D2F6-4218-8D81-9092E07F668C}";

constexpr uint8_t kControlPipe = 0x00;
constexpr uint8_t kBulkOutPipe = 0x03;
constexpr uint8_t kBulkInPipe = 0x83;

constexpr uint32_t kPipeTimeoutMs = 200;
