// The libusb backend's parsers of the Microsoft OS descriptors, fed what a device could send: the
// first byte picks the interface the GUIDs are asked for, the rest is one descriptor given to
// every parser. None may read outside it, loop without end or take a GUID from bytes that do not
// add up (the sanitizers and the bounds of ByteView's users say so).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/usb_descriptors.h"
#include "platform/libusb/ms_os_descriptors.h"

using platform::libusb_backend::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const platform::libusb_backend::InterfaceScope scope{static_cast<uint8_t>(data[0] >> 4 & 0x03),
                                                       static_cast<uint8_t>(data[0] & 0x07),
                                                       (data[0] & 0x80) != 0};
  const ByteView bytes{data + 1, size - 1};
  platform::libusb_backend::BosTotalLength(bytes);
  platform::libusb_backend::FindMsOs20Set(bytes);
  platform::libusb_backend::MsOs20InterfaceGuids(bytes, scope);
  platform::libusb_backend::MsOs10VendorCode(bytes);
  platform::libusb_backend::ExtendedPropertiesLength(bytes);
  platform::libusb_backend::ExtendedPropertyGuids(bytes);
  return 0;
}

// Each descriptor the tracking device and its variants send, behind a scope byte for a single
// interface 0 and for interface 1 of a composite device.
std::vector<std::vector<uint8_t>> SeedInputs() {
  const emulator::UsbDescriptors device = emulator::TrackingDeviceDescriptors();
  const std::vector<emulator::Bytes> descriptors = {
      device.bos,
      device.msOs20Set,
      emulator::MsOs20Set(emulator::MsOs20Function(1, emulator::MsOs20InterfaceGuids())),
      emulator::MsOs10String(),
      emulator::ExtendedProperties("DeviceInterfaceGUID", 1,
                                   emulator::Utf16(emulator::kInterfaceClassGuid)),
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const uint8_t scope : {uint8_t{0x80}, uint8_t{0x01}}) {
    for (const emulator::Bytes& descriptor : descriptors) {
      std::vector<uint8_t> seed = {scope};
      seed.insert(seed.end(), descriptor.begin(), descriptor.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}
