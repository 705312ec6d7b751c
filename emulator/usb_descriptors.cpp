/*
 * Builds USB descriptors as byte vectors: device, configuration, BOS, and the Microsoft OS 1.0 and
 * 2.0 ones. Lengths are computed from pieces already built, so assembly runs from the inside out:
 * properties go into a set, directly or through a function subset, and the size of the set goes
 * into the BOS. TrackingDeviceDescriptors puts these together for a device with one interface.
 */
#include "emulator/usb_descriptors.h"

namespace emulator {
namespace {

constexpr uint16_t kRegMultiSz = 7;
constexpr uint8_t kBulk = 2;

// Low byte first, as USB orders its fields, whatever the machine's own order: 0x0100 becomes 00
// 01.
void Put16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& bytes, uint32_t value) {
  Put16(bytes, static_cast<uint16_t>(value));
  Put16(bytes, static_cast<uint16_t>(value >> 16));
}

}  // namespace

void Append(Bytes& bytes, const Bytes& piece) {
  bytes.insert(bytes.end(), piece.begin(), piece.end());
}

Bytes DeviceDescriptor(uint16_t vendor, uint16_t product, uint16_t bcdUsb) {
  Bytes bytes = {18, 0x01};
  Put16(bytes, bcdUsb);
  Append(bytes, {0x00, 0x00, 0x00, 64});  // class in the interfaces, packets of 64 on pipe 0
  Put16(bytes, vendor);
  Put16(bytes, product);
  Put16(bytes, 0x0100);
  Append(bytes, {0, 0, 0, 1});  // no strings, one configuration
  return bytes;
}

// Bit 7 of an endpoint address gives the direction, so 0x03 is OUT and 0x83 is IN, both numbered
// 3. Class 0xFF is vendor-specific.
InterfaceSpec BulkInterface(uint8_t number) {
  return {number, 0xFF, {{0x03, kBulk}, {0x83, kBulk}}};
}

Bytes ConfigurationDescriptor(const std::vector<InterfaceSpec>& interfaces,
                              uint16_t bulkPacketSize) {
  // Built before the header, whose total length covers the header and everything after it: one
  // interface with two endpoints gives 9 + 9 + 2 * 7 = 32.
  Bytes body;
  for (const InterfaceSpec& interface : interfaces) {
    Append(body, {9, 0x04, interface.number, 0, static_cast<uint8_t>(interface.endpoints.size()),
                  interface.interfaceClass, 0x00, 0x00, 0});
    for (const EndpointSpec& endpoint : interface.endpoints) {
      Append(body, {7, 0x05, endpoint.address, endpoint.attributes});
      Put16(body, endpoint.attributes == kBulk ? bulkPacketSize : 64);
      body.push_back(endpoint.attributes == kBulk ? 0 : 1);
    }
  }
  Bytes bytes = {9, 0x02};
  Put16(bytes, static_cast<uint16_t>(9 + body.size()));
  // 0x80 means bus-powered, and 50 counts units of 2 mA, so 100 mA.
  Append(bytes, {static_cast<uint8_t>(interfaces.size()), 1, 0, 0x80, 50});
  Append(bytes, body);
  return bytes;
}

// setLength must be the size of the whole descriptor set, because the host reads it here before it
// requests the set with vendorCode.
Bytes MsOs20Bos(uint16_t setLength, uint8_t vendorCode, uint32_t windowsVersion) {
  Bytes capability = {28, 0x10, 0x05, 0x00,
                      // {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}
                      0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E,
                      0x64, 0x8A, 0x9F};
  Put32(capability, windowsVersion);
  Put16(capability, setLength);
  capability.push_back(vendorCode);
  capability.push_back(0);  // no alternate enumeration
  Bytes bytes = {5, 0x0F};
  Put16(bytes, static_cast<uint16_t>(5 + capability.size()));
  bytes.push_back(1);
  Append(bytes, capability);
  return bytes;
}

Bytes Utf16(const std::string& text) {
  Bytes bytes;
  // The cast keeps a char above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  // Each byte becomes one unit, so UTF-8 sequences are not decoded.
  for (const char c : text) Put16(bytes, static_cast<uint8_t>(c));
  Put16(bytes, 0);
  return bytes;
}

Bytes MsOs20Property(const std::string& name, uint16_t dataType, const Bytes& data) {
  const Bytes utf16Name = Utf16(name);
  Bytes bytes;
  // Five 16-bit fields make the 10. Both sizes count bytes, terminators included: a 20-character
  // name takes 42.
  Put16(bytes, static_cast<uint16_t>(10 + utf16Name.size() + data.size()));
  Put16(bytes, 0x04);
  Put16(bytes, dataType);
  Put16(bytes, static_cast<uint16_t>(utf16Name.size()));
  Append(bytes, utf16Name);
  Put16(bytes, static_cast<uint16_t>(data.size()));
  Append(bytes, data);
  return bytes;
}

Bytes MsOs20InterfaceGuids(const std::string& guid) {
  Bytes value = Utf16(guid);
  Put16(value, 0);  // the empty string that ends the list
  return MsOs20Property("DeviceInterfaceGUIDs", kRegMultiSz, value);
}

Bytes MsOs20Function(uint8_t firstInterface, const Bytes& features) {
  Bytes bytes;
  Put16(bytes, 8);
  Put16(bytes, 0x02);
  bytes.push_back(firstInterface);
  bytes.push_back(0);
  // Unlike the 8 at the start, which is the header alone, this length also covers the features.
  Put16(bytes, static_cast<uint16_t>(8 + features.size()));
  Append(bytes, features);
  return bytes;
}

Bytes MsOs20Set(const Bytes& body) {
  Bytes bytes;
  Put16(bytes, 10);
  Put16(bytes, 0x00);
  Put32(bytes, kWindows81);
  Put16(bytes, static_cast<uint16_t>(10 + body.size()));
  Append(bytes, body);
  return bytes;
}

Bytes MsOs10String(uint8_t vendorCode) {
  Bytes bytes = {18, 0x03};
  Bytes signature = Utf16("MSFT100");
  // Seven characters take 14 bytes, which with two before and two after make the 18 declared
  // above.
  signature.resize(14);  // without the terminator
  Append(bytes, signature);
  bytes.push_back(vendorCode);
  bytes.push_back(0);
  return bytes;
}

Bytes ExtendedProperties(const std::string& name, uint32_t dataType, const Bytes& data) {
  const Bytes utf16Name = Utf16(name);
  Bytes section;
  // The 14 is three 32-bit fields and one 16-bit field; type and data length are wider here than
  // in MsOs20Property.
  Put32(section, static_cast<uint32_t>(14 + utf16Name.size() + data.size()));
  Put32(section, dataType);
  Put16(section, static_cast<uint16_t>(utf16Name.size()));
  Append(section, utf16Name);
  Put32(section, static_cast<uint32_t>(data.size()));
  Append(section, data);
  Bytes bytes;
  Put32(bytes, static_cast<uint32_t>(10 + section.size()));
  Put16(bytes, 0x0100);
  Put16(bytes, 0x0005);
  Put16(bytes, 1);
  Append(bytes, section);
  return bytes;
}

UsbDescriptors TrackingDeviceDescriptors() {
  UsbDescriptors descriptors;
  descriptors.device = DeviceDescriptor(kUsbVendorId, kUsbProductId);
  descriptors.configuration = ConfigurationDescriptor({BulkInterface()});
  descriptors.msOs20Set = MsOs20Set(MsOs20InterfaceGuids());
  // The set has to exist by now, since its size goes into the BOS.
  descriptors.bos = MsOs20Bos(static_cast<uint16_t>(descriptors.msOs20Set.size()));
  return descriptors;
}

}  // namespace emulator
