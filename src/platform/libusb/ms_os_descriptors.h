// The Microsoft OS descriptors through which a device names its WinUSB
// device-interface class, parsed from the bytes the device sent. Every length
// in them comes from the device: each is checked against what arrived and
// against what encloses it, and a descriptor that does not add up is refused
// whole (nothing is taken from it).
//
//   MS OS 2.0: the BOS descriptor's platform capability names a vendor
//   request; its answer, the descriptor set, carries the registry property
//   DeviceInterfaceGUIDs, for the device or for one function (interface).
//   MS OS 1.0: the string descriptor 0xEE names a vendor request; the
//   extended properties descriptor (feature index 5) carries the property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::libusb_backend {

// Bytes as they came from the device.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Longest descriptor set or extended properties descriptor asked for; real
// ones are a few hundred bytes.
constexpr size_t kMaxMsOsDescriptor = 4096;

constexpr uint16_t kMsOs20DescriptorIndex = 0x07;    // wIndex of the set request
constexpr uint16_t kExtendedPropertiesIndex = 0x05;  // wIndex of the 1.0 request
constexpr uint8_t kMsOs10StringIndex = 0xEE;
constexpr size_t kBosHeaderSize = 5;
constexpr size_t kExtendedPropertiesHeaderSize = 10;

// Where the MS OS 2.0 descriptor set is: the vendor request code and the
// set's length. Of several sets the one whose minimum Windows version is the
// newest is taken, as the newest Windows takes it.
struct MsOs20Location {
  uint8_t vendorCode = 0;
  uint16_t length = 0;
};

// wTotalLength of a BOS header, or nullopt when the header is malformed.
std::optional<uint16_t> BosTotalLength(ByteView header);
// The MS OS 2.0 platform capability of a whole BOS descriptor.
std::optional<MsOs20Location> FindMsOs20Set(ByteView bos);

// Which interface the GUIDs are wanted for: a property outside any function
// subset belongs to the whole device, and so to its interface only when the
// configuration has no other.
struct InterfaceScope {
  uint8_t configurationIndex = 0;
  uint8_t interfaceNumber = 0;
  bool onlyInterface = true;
};

// The device-interface GUIDs the descriptor set gives the interface; empty
// when the set is malformed or names none.
std::vector<Guid> MsOs20InterfaceGuids(ByteView set, const InterfaceScope& scope);

// The vendor request code of the MS OS 1.0 string descriptor ("MSFT100").
std::optional<uint8_t> MsOs10VendorCode(ByteView string);
// dwLength of an extended properties descriptor's header, or nullopt when
// the header is malformed.
std::optional<uint32_t> ExtendedPropertiesLength(ByteView header);
// The device-interface GUIDs of a whole extended properties descriptor.
std::vector<Guid> ExtendedPropertyGuids(ByteView descriptor);

// A GUID as Windows writes a class: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", in upper case.
std::string GuidText(const Guid& guid);

}  // namespace platform::libusb_backend
