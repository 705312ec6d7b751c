// The test double's interfaces: the emulated devices of the test host, as
// its bridge lists them. Outside a test host there are none.
#include "cfgmgr32/interface_list.h"
#include "doubles/find_bridge.h"

namespace cfgmgr32 {
namespace {

const uint8_t* GuidBytes(const GUID& guid) { return reinterpret_cast<const uint8_t*>(&guid); }

}  // namespace

// The doubles answer every query, for the test host's devices.
const SystemConfigManager* System() { return nullptr; }

CONFIGRET InterfaceListSize(const GUID& cls, ULONG* size) {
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

CONFIGRET InterfaceList(const GUID& cls, PWCHAR buffer, ULONG capacity) {
  const SdqBridge* bridge = FindBridge();
  if (bridge == nullptr) {
    buffer[0] = L'\0';
    return CR_SUCCESS;
  }
  return bridge->interfaceList(GuidBytes(cls), buffer, capacity);
}

}  // namespace cfgmgr32
