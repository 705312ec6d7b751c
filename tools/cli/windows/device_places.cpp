// Where the Windows DLL looks: the first present interface of the device class that the
// configuration manager lists (a headset on WinUSB, or sdq-emulator through the emulator kit).
#include "tools/cli/device_places.h"

#include "tools/cli/commands.h"

std::string DeviceSearchPlace(const char*) {
  return "among the device interfaces of class {951EBE09-D2F6-4218-8D81-9092E07F668C}";
}

Failure NoDevice() {
  return {kExitNoDevice,
          "no tracking device found " + DeviceSearchPlace(""),
          {"  is the headset plugged in, with the WinUSB driver?",
           "  (the emulator kit: winusb.dll and cfgmgr32.dll beside sdq.exe, and",
           "  sdq-emulator --tcp serving on SDQ_EMULATOR_PORT)"}};
}

bool NothingListed() { return false; }

bool StillListed(const OpenedDevice&) { return true; }

std::vector<DeviceChoice> DeviceLists() { return {{"", false}}; }

void Choose(const DeviceChoice&, int) {}
