// The configuration manager that both cfgmgr32.dll replacements share: the
// two calls that list the present interfaces of a class, with the arguments
// the library must not pass refused as the configuration manager refuses
// them (cfgmgr32_exports.cpp). Each DLL says which interfaces are present,
// and whether the system's configuration manager answers the other queries.
#pragma once

// windows.h comes before the SDK headers that build on it.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
// clang-format on

namespace cfgmgr32 {

// The size of the list of present interfaces of `cls` in wide characters,
// final terminators included (1 for an empty list), and the list itself:
// each path terminated, then an empty string. Each returns a CR code.
CONFIGRET InterfaceListSize(const GUID& cls, ULONG* size);
CONFIGRET InterfaceList(const GUID& cls, PWCHAR buffer, ULONG capacity);

// The system's configuration manager beside a DLL that stands for the
// library's device only (the kit): it answers every query but the library's,
// the present interfaces of the device's class across all devices, which
// alone then reaches the two functions above.
struct SystemConfigManager {
  decltype(&CM_Get_Device_Interface_List_SizeW) listSize;
  decltype(&CM_Get_Device_Interface_ListW) list;
};

// Null for the test doubles, which answer every query. Each DLL defines it.
const SystemConfigManager* System();

}  // namespace cfgmgr32
