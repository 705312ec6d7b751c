/*
 * Builds the gadget's descriptors from one interface list, so that both speeds describe the same
 * interfaces, full speed with 64-byte bulk packets; the Microsoft OS descriptors are added only
 * when a class GUID is given.
 */
#include "emulator/gadget/gadget_descriptors.h"

#include <vector>

namespace emulator {
namespace {

constexpr uint32_t kRegMultiSz = 7;
constexpr uint16_t kFullSpeedBulkPacket = 64;

}  // namespace

GadgetDescriptors MakeGadgetDescriptors(const GadgetShape& shape) {
  GadgetDescriptors gadget;
  std::vector<InterfaceSpec> interfaces;
  if (shape.leadingInterface) interfaces.push_back({0, 0xFF, {}});
  // The list's length before the push is the next free interface number: 0 alone, 1 behind the
  // leading interface.
  gadget.bulkInterface = static_cast<uint8_t>(interfaces.size());
  interfaces.push_back(BulkInterface(gadget.bulkInterface));

  UsbDescriptors& usb = gadget.usb;
  // gadgetfs announces USB 2.0 whatever it is given.
  usb.device = DeviceDescriptor(shape.vendor, shape.product, 0x0200);
  usb.configuration = ConfigurationDescriptor(interfaces);
  gadget.fullSpeedConfiguration = ConfigurationDescriptor(interfaces, kFullSpeedBulkPacket);
  if (!shape.interfaceGuid.empty()) {
    Bytes guids = Utf16(shape.interfaceGuid);
    Append(guids, {0, 0});  // the empty string that ends the list
    usb.msOs10String = MsOs10String();
    usb.extendedProperties = ExtendedProperties("DeviceInterfaceGUIDs", kRegMultiSz, guids);
    usb.extendedPropertiesInterface = gadget.bulkInterface;
  }
  return gadget;
}

}  // namespace emulator
