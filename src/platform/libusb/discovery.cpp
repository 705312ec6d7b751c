// Discovery on the USB bus: the devices with the interface of bulk pipes
// whose Microsoft OS descriptors announce the class, read with bounded
// control requests and parsed as untrusted input (ms_os_descriptors.h).
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/libusb/backend.h"
#include "platform/libusb/ms_os_descriptors.h"
#include "platform/libusb/usb_device.h"

namespace platform::libusb_backend {
namespace {

// A device answers descriptor requests at once; one that does not is not the
// tracking device, and must not hold the opening up for long.
constexpr unsigned kDescriptorTimeoutMs = 500;

// Two enumerations of libusb's, combined as the bits they are (clang warns of the mix).
constexpr uint8_t kVendorToHost =
    static_cast<uint8_t>(LIBUSB_ENDPOINT_IN) | static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR);

// Which devices are taken: those announcing the class, or those of one id.
struct Filter {
  bool byId = false;
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// nullopt when SDQ_USB_ID is set but not "vvvv:pppp": then no device is taken.
std::optional<Filter> ChosenFilter() {
  const char* text = std::getenv(kUsbIdVariable);
  if (text == nullptr || *text == '\0') return Filter{};
  unsigned vendor = 0;
  unsigned product = 0;
  int consumed = 0;
  if (std::sscanf(text, "%4x:%4x%n", &vendor, &product, &consumed) != 2 || text[consumed] != '\0') {
    return std::nullopt;
  }
  return Filter{true, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
}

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
                         static_cast<uint16_t>(interface.number << 8), kExtendedPropertiesIndex,
                         data, length);
      });
  return ExtendedPropertyGuids({properties.data(), properties.size()});
}

// A device that has an MS OS 2.0 set is not asked for the older descriptors,
// as Windows does not ask it.
std::vector<Guid> AnnouncedGuids(libusb_device_handle* handle, const BulkInterface& interface) {
  if (std::optional<std::vector<Guid>> guids = MsOs20Guids(handle, interface)) return *guids;
  return MsOs10Guids(handle, interface);
}

bool SameGuid(const Guid& a, const Guid& b) {
  return std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes));
}

struct Match {
  bool confirmed;
  uint8_t bus;
  std::vector<uint8_t> ports;
  uint8_t address;
  std::wstring path;

  auto key() const { return std::tie(bus, ports, address); }
};

std::optional<Match> Examine(libusb_device* device, const Guid& cls, const Filter& filter) {
  const std::optional<BulkInterface> interface = FindBulkInterface(device);
  if (!interface) return std::nullopt;
  Match match{false, libusb_get_bus_number(device), std::vector<uint8_t>(8),
              libusb_get_device_address(device), PathOf(device)};
  const int ports =
      libusb_get_port_numbers(device, match.ports.data(), static_cast<int>(match.ports.size()));
  match.ports.resize(ports > 0 ? static_cast<size_t>(ports) : 0);
  if (filter.byId) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
        descriptor.idVendor != filter.vendor || descriptor.idProduct != filter.product) {
      return std::nullopt;
    }
    match.confirmed = true;
    return match;
  }
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened == LIBUSB_ERROR_ACCESS) return match;  // opening it will say why it cannot be used
  if (opened != 0) return std::nullopt;
  const std::vector<Guid> guids = AnnouncedGuids(handle, *interface);
  libusb_close(handle);
  match.confirmed = std::any_of(guids.begin(), guids.end(),
                                [&](const Guid& guid) { return SameGuid(guid, cls); });
  if (!match.confirmed) return std::nullopt;
  return match;
}

}  // namespace

bool ListInterfaces(const Guid& cls, std::vector<std::wstring>* paths) {
  const std::optional<Filter> filter = ChosenFilter();
  if (!filter) return true;
  Context context;
  // A machine without a USB subsystem (no usbfs, as in many containers) has
  // no device to offer.
  if (context.result() != 0) return true;
  std::vector<Match> matches;
  {
    DeviceList devices(context.get());
    if (!devices.ok()) return false;
    for (libusb_device* device : devices) {
      if (std::optional<Match> match = Examine(device, cls, *filter)) {
        matches.push_back(std::move(*match));
      }
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.confirmed != b.confirmed) return a.confirmed;
    return a.key() < b.key();
  });
  for (Match& match : matches) paths->push_back(std::move(match.path));
  return true;
}

}  // namespace platform::libusb_backend
