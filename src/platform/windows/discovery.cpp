// Device discovery through the COM base and the configuration manager.

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <objbase.h>
// clang-format on

#include "platform/platform.h"

namespace platform {
namespace {

// GUID keeps Data1..Data3 in native (little-endian) order; Guid holds the
// same 16 bytes as the platform lays them out in memory.
Guid FromNative(const GUID& native) {
  Guid guid{};
  for (int i = 0; i < 4; ++i) {
    guid.bytes[i] = static_cast<uint8_t>(native.Data1 >> (8 * i));
  }
  for (int i = 0; i < 2; ++i) {
    guid.bytes[4 + i] = static_cast<uint8_t>(native.Data2 >> (8 * i));
    guid.bytes[6 + i] = static_cast<uint8_t>(native.Data3 >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    guid.bytes[8 + i] = native.Data4[i];
  }
  return guid;
}

GUID ToNative(const Guid& guid) {
  GUID native{};
  for (int i = 0; i < 4; ++i) {
    native.Data1 |= static_cast<unsigned long>(guid.bytes[i]) << (8 * i);
  }
  native.Data2 = static_cast<unsigned short>(guid.bytes[4] | guid.bytes[5] << 8);
  native.Data3 = static_cast<unsigned short>(guid.bytes[6] | guid.bytes[7] << 8);
  for (int i = 0; i < 8; ++i) {
    native.Data4[i] = guid.bytes[8 + i];
  }
  return native;
}

}  // namespace

bool GuidFromString(const wchar_t* text, Guid* out) {
  CLSID clsid;
  if (FAILED(CLSIDFromString(text, &clsid))) {
    return false;
  }
  *out = FromNative(clsid);
  return true;
}

uint32_t InterfaceListSize(const Guid& cls, uint32_t* size) {
  GUID native = ToNative(cls);
  ULONG length = 0;
  const CONFIGRET result = CM_Get_Device_Interface_List_SizeW(&length, &native, nullptr,
                                                              CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  *size = length;
  return result;
}

// The configuration manager lists only what the system installed.
const char* DiscoveryNote() { return ""; }

uint32_t InterfaceList(const Guid& cls, wchar_t* buffer, uint32_t size) {
  GUID native = ToNative(cls);
  return CM_Get_Device_Interface_ListW(&native, nullptr, buffer, size,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
}

}  // namespace platform
