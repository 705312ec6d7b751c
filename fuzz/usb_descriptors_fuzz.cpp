// The libusb backend's parsers of the Microsoft OS descriptors, fed what a device could send: the
// first byte picks the interface the GUIDs are asked for, the rest is one descriptor given to
// every parser. None may read outside it or loop without end (the sanitizers say so), and each
// result must be one the bytes carry: lengths within their bounds and matching the descriptor
// that declares them, every GUID spelled out in the descriptor's UTF-16 text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "check.h"
#include "emulator/usb_descriptors.h"
#include "platform/libusb/ms_os_descriptors.h"

namespace {

using platform::libusb_backend::ByteView;
namespace parse = platform::libusb_backend;

constexpr size_t kGuidDigitsAndDashes = 36;

uint16_t Le16(ByteView bytes, size_t at) {
  return static_cast<uint16_t>(bytes.data[at] | bytes.data[at + 1] << 8);
}

// Whether the GUID's text stands in the bytes as UTF-16LE, in either case.
bool SpelledOut(const platform::Guid& guid, ByteView bytes) {
  const uint8_t* b = guid.bytes;
  char text[kGuidDigitsAndDashes + 1];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  for (size_t at = 0; at + 2 * kGuidDigitsAndDashes <= bytes.size; ++at) {
    size_t i = 0;
    while (i < kGuidDigitsAndDashes && bytes.data[at + 2 * i + 1] == 0 &&
           std::toupper(bytes.data[at + 2 * i]) == text[i]) {
      ++i;
    }
    if (i == kGuidDigitsAndDashes) return true;
  }
  return false;
}

void CheckGuids(const std::vector<platform::Guid>& guids, ByteView bytes) {
  for (const platform::Guid& guid : guids) {
    FUZZ_CHECK(SpelledOut(guid, bytes), "a GUID the descriptor does not spell out");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const parse::InterfaceScope scope{static_cast<uint8_t>(data[0] >> 4 & 0x03),
                                    static_cast<uint8_t>(data[0] & 0x07), (data[0] & 0x80) != 0};
  const ByteView bytes{data + 1, size - 1};

  if (const std::optional<uint16_t> total = parse::BosTotalLength(bytes)) {
    FUZZ_CHECK(*total >= parse::kBosHeaderSize && *total == Le16(bytes, 2), "total %u", *total);
  }
  if (const std::optional<parse::MsOs20Location> set = parse::FindMsOs20Set(bytes)) {
    FUZZ_CHECK(Le16(bytes, 2) == bytes.size, "a set found in a BOS of another length");
    FUZZ_CHECK(set->length >= 10 && set->length <= parse::kMaxMsOsDescriptor, "set length %u",
               set->length);
  }
  const std::vector<platform::Guid> set = parse::MsOs20InterfaceGuids(bytes, scope);
  if (!set.empty()) {
    FUZZ_CHECK(bytes.size >= 10 && Le16(bytes, 8) == bytes.size,
               "GUIDs of a set of another length");
    CheckGuids(set, bytes);
  }
  parse::MsOs10VendorCode(bytes);
  if (const std::optional<uint32_t> length = parse::ExtendedPropertiesLength(bytes)) {
    FUZZ_CHECK(
        *length >= parse::kExtendedPropertiesHeaderSize && *length <= parse::kMaxMsOsDescriptor,
        "extended properties length %u", *length);
  }
  const std::vector<platform::Guid> properties = parse::ExtendedPropertyGuids(bytes);
  if (!properties.empty()) {
    FUZZ_CHECK(bytes.size <= parse::kMaxMsOsDescriptor, "GUIDs of %zu bytes", bytes.size);
    CheckGuids(properties, bytes);
  }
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
