#define _CFGMGR32_  // NOLINT(bugprone-reserved-identifier): defines, not imports, what follows

#include "cfgmgr32/interface_list.h"
#include "common/device_node.h"

namespace {

bool IsLibraryQuery(const GUID* cls, DEVINSTID_W device, ULONG flags) {
  return cls != nullptr && windows_node::IsInterfaceClass(cls) && device == nullptr &&
         flags == CM_GET_DEVICE_INTERFACE_LIST_PRESENT;
}

// The system's configuration manager for another query, where there is one.
const cfgmgr32::SystemConfigManager* SystemFor(const GUID* cls, DEVINSTID_W device, ULONG flags) {
  const cfgmgr32::SystemConfigManager* system = cfgmgr32::System();
  return system != nullptr && !IsLibraryQuery(cls, device, flags) ? system : nullptr;
}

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
  if (const cfgmgr32::SystemConfigManager* system = SystemFor(cls, device, flags)) {
    return system->listSize(size, cls, device, flags);
  }
  const CONFIGRET checked = CheckQuery(size, cls, device, flags);
  if (checked != CR_SUCCESS) {
    return checked;
  }
  return cfgmgr32::InterfaceListSize(*cls, size);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID cls, DEVINSTID_W device, PWCHAR buffer,
                                               ULONG capacity, ULONG flags) {
  if (const cfgmgr32::SystemConfigManager* system = SystemFor(cls, device, flags)) {
    return system->list(cls, device, buffer, capacity, flags);
  }
  const CONFIGRET checked = CheckQuery(buffer, cls, device, flags);
  if (checked != CR_SUCCESS) {
    return checked;
  }
  if (capacity == 0) {
    return CR_BUFFER_SMALL;
  }
  return cfgmgr32::InterfaceList(*cls, buffer, capacity);
}

}  // extern "C"
