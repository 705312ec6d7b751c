// A double of cfgmgr32.dll: the two calls that list the present interfaces
// of a class, answered from the emulated devices of the test host. Arguments
// the library must not pass are refused, as the configuration manager would.
#define _CFGMGR32_  // defines, rather than imports, the functions below

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
// clang-format on

#include "find_bridge.h"

namespace {

const uint8_t* GuidBytes(const GUID* guid) { return reinterpret_cast<const uint8_t*>(guid); }

// Only the present interfaces of a class, across all devices, are answered.
CONFIGRET CheckQuery(const void* out, const GUID* cls, DEVINSTID_W device, ULONG flags) {
  if (out == nullptr || cls == nullptr) {
    return CR_INVALID_POINTER;
  }
  if (flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
    return CR_INVALID_FLAG;
  }
  if (device != nullptr) {
    return CR_INVALID_DEVICE_ID;
  }
  return CR_SUCCESS;
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG size, LPGUID cls, DEVINSTID_W device,
                                                    ULONG flags) {
  const CONFIGRET checked = CheckQuery(size, cls, device, flags);
  if (checked != CR_SUCCESS) {
    return checked;
  }
  const SdqBridge* bridge = FindBridge();
  if (bridge == nullptr) {
    *size = 1;
    return CR_SUCCESS;
  }
  uint32_t length = 0;
  const uint32_t result = bridge->interfaceListSize(GuidBytes(cls), &length);
  *size = length;
  return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID cls, DEVINSTID_W device, PWCHAR buffer,
                                               ULONG capacity, ULONG flags) {
  const CONFIGRET checked = CheckQuery(buffer, cls, device, flags);
  if (checked != CR_SUCCESS) {
    return checked;
  }
  if (capacity == 0) {
    return CR_BUFFER_SMALL;
  }
  const SdqBridge* bridge = FindBridge();
  if (bridge == nullptr) {
    buffer[0] = L'\0';
    return CR_SUCCESS;
  }
  return bridge->interfaceList(GuidBytes(cls), buffer, capacity);
}

}  // extern "C"
