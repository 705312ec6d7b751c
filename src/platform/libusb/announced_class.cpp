#include "platform/libusb/announced_class.h"

#include <optional>

#include "platform/libusb/ms_os_descriptors.h"

namespace platform::libusb_backend {
namespace {

// A device answers descriptor requests at once; one that does not is not the
// tracking device, and must not hold the opening up for long.
constexpr unsigned kDescriptorTimeoutMs = 500;

// Two enumerations of libusb's, combined as the bits they are (clang warns of the mix).
constexpr uint8_t kVendorToHost =
    static_cast<uint8_t>(LIBUSB_ENDPOINT_IN) | static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR);

// A whole descriptor whose length its first bytes give: the header is
// asked for first, then exactly that many bytes.
template <typename LengthOf, typename Fetch>
std::vector<uint8_t> FetchWhole(size_t headerSize, LengthOf&& lengthOf, Fetch&& fetch) {
  std::vector<uint8_t> bytes(headerSize);
  if (fetch(bytes.data(), bytes.size()) != static_cast<int>(bytes.size())) return {};
  const std::optional<size_t> length = lengthOf(ByteView{bytes.data(), bytes.size()});
  if (!length || *length > kMaxMsOsDescriptor) return {};
  bytes.assign(*length, 0);
  if (fetch(bytes.data(), bytes.size()) != static_cast<int>(bytes.size())) return {};
  return bytes;
}

int ControlIn(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
              uint16_t index, uint8_t* data, size_t length) {
  return libusb_control_transfer(handle, requestType, request, value, index, data,
                                 static_cast<uint16_t>(length), kDescriptorTimeoutMs);
}

std::optional<std::vector<Guid>> MsOs20Guids(libusb_device_handle* handle,
                                             const BulkInterface& interface) {
  const std::vector<uint8_t> bos = FetchWhole(
      kBosHeaderSize,
      [](ByteView header) -> std::optional<size_t> { return BosTotalLength(header); },
      [&](uint8_t* data, size_t length) {
        return libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, data, static_cast<int>(length));
      });
  const std::optional<MsOs20Location> location = FindMsOs20Set({bos.data(), bos.size()});
  if (!location) return std::nullopt;
  std::vector<uint8_t> set(location->length);
  if (ControlIn(handle, kVendorToHost | LIBUSB_RECIPIENT_DEVICE, location->vendorCode, 0,
                kMsOs20DescriptorIndex, set.data(), set.size()) != static_cast<int>(set.size())) {
    return std::vector<Guid>{};
  }
  return MsOs20InterfaceGuids(
      {set.data(), set.size()},
      {interface.configurationIndex, interface.number, interface.onlyInterface});
}

// The interface goes in the low byte of wValue, as Windows sends it and as firmware made to match
// Windows answers it (the kernel's own composite gadget stalls anything in the high byte, where
// Microsoft's document puts it); the high byte is the page, 0.
std::vector<Guid> MsOs10Guids(libusb_device_handle* handle, const BulkInterface& interface) {
  uint8_t string[18] = {};
  const int received = libusb_get_string_descriptor(handle, kMsOs10StringIndex, 0, string,
                                                    static_cast<int>(sizeof string));
  if (received < 0) return {};
  const std::optional<uint8_t> code = MsOs10VendorCode({string, static_cast<size_t>(received)});
  if (!code) return {};
  const std::vector<uint8_t> properties = FetchWhole(
      kExtendedPropertiesHeaderSize,
      [](ByteView header) -> std::optional<size_t> { return ExtendedPropertiesLength(header); },
      [&](uint8_t* data, size_t length) {
        return ControlIn(handle, kVendorToHost | LIBUSB_RECIPIENT_INTERFACE, *code,
                         interface.number, kExtendedPropertiesIndex, data, length);
      });
  return ExtendedPropertyGuids({properties.data(), properties.size()});
}

}  // namespace

std::vector<Guid> AnnouncedGuids(libusb_device_handle* handle, const BulkInterface& interface) {
  if (std::optional<std::vector<Guid>> guids = MsOs20Guids(handle, interface)) return *guids;
  return MsOs10Guids(handle, interface);
}

}  // namespace platform::libusb_backend
