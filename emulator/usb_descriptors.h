// The emulated device's USB identity: its standard descriptors and the
// Microsoft OS descriptors through which it announces its WinUSB
// device-interface class, as a transport that stands in for the USB bus
// (the tests' usbfs fixture) hands them to the host. Builders for whole
// descriptors and for the pieces of one, so that a test can make them wrong
// on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kUsbVendorId = 0x1209;
constexpr uint16_t kUsbProductId = 0x6D0F;
constexpr char kInterfaceClassGuid[] = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";
constexpr uint8_t kMsOs20VendorCode = 0x20;
constexpr uint8_t kMsOs10VendorCode = 0x21;
constexpr uint32_t kWindows81 = 0x06030000;

struct UsbDescriptors {
  Bytes device;
  Bytes configuration;  // the whole configuration: interfaces and endpoints
  Bytes bos;            // empty: the device has none (the request stalls)
  uint8_t msOs20VendorCode = kMsOs20VendorCode;
  Bytes msOs20Set;     // the answer to that vendor request
  Bytes msOs10String;  // string descriptor 0xEE; empty: none
  uint8_t msOs10VendorCode = kMsOs10VendorCode;
  Bytes extendedProperties;  // the answer to the MS OS 1.0 request, index 5
  // The interface whose properties those are: the request names it in the low byte of wValue, as
  // Windows sends it (the high byte, the page, is 0); a request for another interface stalls.
  uint8_t extendedPropertiesInterface = 0;
};

// The tracking device: one vendor-specific interface with bulk OUT 0x03 and
// bulk IN 0x83, and an MS OS 2.0 descriptor set that gives it the class.
UsbDescriptors TrackingDeviceDescriptors();

// ---- Pieces ----------------------------------------------------------------

Bytes DeviceDescriptor(uint16_t vendor, uint16_t product, uint16_t bcdUsb = 0x0210);

struct EndpointSpec {
  uint8_t address;
  uint8_t attributes;  // 2: bulk, 3: interrupt
};
struct InterfaceSpec {
  uint8_t number;
  uint8_t interfaceClass;  // 0xFF: vendor-specific
  std::vector<EndpointSpec> endpoints;
};
// Bulk endpoints of 512-byte packets, as at high speed; a full-speed configuration has 64.
Bytes ConfigurationDescriptor(const std::vector<InterfaceSpec>& interfaces,
                              uint16_t bulkPacketSize = 512);
// The vendor-specific interface of the tracking device.
InterfaceSpec BulkInterface(uint8_t number = 0);

// A BOS descriptor holding one MS OS 2.0 platform capability.
Bytes MsOs20Bos(uint16_t setLength, uint8_t vendorCode = kMsOs20VendorCode,
                uint32_t windowsVersion = kWindows81);

// UTF-16LE with the terminator; a multi-string ends with a second one.
Bytes Utf16(const std::string& text);
// A registry property descriptor (MS OS 2.0, type 4).
Bytes MsOs20Property(const std::string& name, uint16_t dataType, const Bytes& data);
Bytes MsOs20InterfaceGuids(const std::string& guid = kInterfaceClassGuid);
// A function subset for `firstInterface` around `features`.
Bytes MsOs20Function(uint8_t firstInterface, const Bytes& features);
// A descriptor set: its header, then `body`.
Bytes MsOs20Set(const Bytes& body);

Bytes MsOs10String(uint8_t vendorCode = kMsOs10VendorCode);
// An extended properties descriptor with one custom property section.
Bytes ExtendedProperties(const std::string& name, uint32_t dataType, const Bytes& data);

// Appends `piece` to `bytes`.
void Append(Bytes& bytes, const Bytes& piece);

}  // namespace emulator
