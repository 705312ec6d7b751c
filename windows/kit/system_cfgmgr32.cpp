// The system's configuration manager beside the kit's: it answers every
// query but the library's own, for the devices and interfaces of the machine.
#include "cfgmgr32/interface_list.h"

// The system's own functions of the names the kit answers itself, from the
// delay-import library of the system's cfgmgr32.dll (windows/CMakeLists.txt).
extern "C" {
decltype(CM_Get_Device_Interface_List_SizeW) sdq_system_CM_Get_Device_Interface_List_SizeW;
decltype(CM_Get_Device_Interface_ListW) sdq_system_CM_Get_Device_Interface_ListW;
}

namespace cfgmgr32 {

const SystemConfigManager* System() {
  static const SystemConfigManager system{sdq_system_CM_Get_Device_Interface_List_SizeW,
                                          sdq_system_CM_Get_Device_Interface_ListW};
  return &system;
}

}  // namespace cfgmgr32
