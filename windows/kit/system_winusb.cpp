// The system's WinUSB beside the kit's: it drives every device but the
// emulator's, such as a real one that a host opens itself.
#include "kit/emulator_endpoint.h"
#include "winusb/usb_link.h"

// The system's own functions of the names the kit answers itself, from the
// delay-import library of the system's winusb.dll (windows/CMakeLists.txt).
extern "C" {
decltype(WinUsb_Initialize) sdq_system_WinUsb_Initialize;
decltype(WinUsb_Free) sdq_system_WinUsb_Free;
decltype(WinUsb_SetPipePolicy) sdq_system_WinUsb_SetPipePolicy;
decltype(WinUsb_WritePipe) sdq_system_WinUsb_WritePipe;
decltype(WinUsb_ReadPipe) sdq_system_WinUsb_ReadPipe;
decltype(WinUsb_AbortPipe) sdq_system_WinUsb_AbortPipe;
}

namespace winusb {

const SystemWinUsb* System() {
  static const SystemWinUsb system{kit::IsEmulatorNode,         sdq_system_WinUsb_Initialize,
                                   sdq_system_WinUsb_Free,      sdq_system_WinUsb_SetPipePolicy,
                                   sdq_system_WinUsb_WritePipe, sdq_system_WinUsb_ReadPipe,
                                   sdq_system_WinUsb_AbortPipe};
  return &system;
}

}  // namespace winusb
