// The configuration manager that both cfgmgr32.dll replacements share: the
// two calls that list the present interfaces of a class, with the arguments
// the library must not pass refused as the configuration manager refuses
// them (cfgmgr32_exports.cpp). Each DLL says which interfaces are present.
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

}  // namespace cfgmgr32
