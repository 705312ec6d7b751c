/*
 * Exports the two calls that list device interfaces. Both put their arguments through the same
 * check and pass accepted queries on to the functions in cfgmgr32, which each DLL supplies for
 * itself.
 */
#define _CFGMGR32_  // defines, rather than imports, the functions below

#include "cfgmgr32/interface_list.h"

namespace {

// Only the present interfaces of a class, across all devices, are answered.
CONFIGRET CheckQuery(const void* out, const GUID* cls, DEVINSTID_W device, ULONG flags) {
  // The order decides the answer when several arguments are wrong: a null pointer with bad flags
  // gives CR_INVALID_POINTER.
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
  return cfgmgr32::InterfaceListSize(*cls, size);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID cls, DEVINSTID_W device, PWCHAR buffer,
                                               ULONG capacity, ULONG flags) {
  const CONFIGRET checked = CheckQuery(buffer, cls, device, flags);
  if (checked != CR_SUCCESS) {
    return checked;
  }
  // Even an empty list needs one character for its terminator.
  if (capacity == 0) {
    return CR_BUFFER_SMALL;
  }
  return cfgmgr32::InterfaceList(*cls, buffer, capacity);
}

}  // extern "C"
