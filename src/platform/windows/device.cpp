// The device file and its WinUSB interface. The seam's handle types are
// opaque: they carry the platform's own handles, which are never null when
// valid.

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <winusb.h>
// clang-format on

#include "platform/platform.h"

namespace platform {
namespace {

HANDLE Native(DeviceHandle device) { return device; }
WINUSB_INTERFACE_HANDLE Native(UsbHandle usb) { return usb; }

}  // namespace

DeviceHandle OpenDevice(const wchar_t* path, uint32_t* error) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  return static_cast<DeviceHandle>(file);
}

UsbHandle InitializeUsb(DeviceHandle device, uint32_t* error) {
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (!WinUsb_Initialize(Native(device), &usb)) {
    *error = GetLastError();
    return nullptr;
  }
  return static_cast<UsbHandle>(usb);
}

bool SetPipePolicy(UsbHandle usb, uint8_t pipe, uint32_t policy, uint32_t length,
                   const void* value) {
  // WinUSB only reads the value; its prototype predates const.
  return WinUsb_SetPipePolicy(Native(usb), pipe, policy, length, const_cast<void*>(value)) != FALSE;
}

uint32_t WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* data, uint32_t length,
                   uint32_t* transferred) {
  ULONG count = 0;
  const BOOL ok =
      WinUsb_WritePipe(Native(usb), pipe, const_cast<UCHAR*>(data), length, &count, nullptr);
  *transferred = count;
  return ok ? 0 : GetLastError();
}

uint32_t ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t capacity,
                  uint32_t* transferred) {
  ULONG count = 0;
  const BOOL ok = WinUsb_ReadPipe(Native(usb), pipe, buffer, capacity, &count, nullptr);
  *transferred = count;
  return ok ? 0 : GetLastError();
}

void AbortPipe(UsbHandle usb, uint8_t pipe) { WinUsb_AbortPipe(Native(usb), pipe); }

void FreeUsb(UsbHandle usb) { WinUsb_Free(Native(usb)); }

void CloseDevice(DeviceHandle device) { CloseHandle(Native(device)); }

}  // namespace platform
