// Discovery on the USB bus: the devices with the interface of bulk pipes
// whose Microsoft OS descriptors announce the class (announced_class.h), or
// those of the id SDQ_USB_ID names (usb_id.h).
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/libusb/announced_class.h"
#include "platform/libusb/backend.h"
#include "platform/libusb/usb_device.h"
#include "platform/libusb/usb_id.h"

namespace platform::libusb_backend {
namespace {

// Which devices are taken: those announcing the class, or those of one id.
struct Filter {
  std::optional<UsbId> id;
};

// nullopt when SDQ_USB_ID is set but malformed: then no device is taken.
std::optional<Filter> ChosenFilter() {
  const char* text = std::getenv(kUsbIdVariable);
  if (text == nullptr || *text == '\0') return Filter{};
  const std::optional<UsbId> id = ParseUsbId(text);
  if (!id) return std::nullopt;
  return Filter{id};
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
  if (filter.id) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
        descriptor.idVendor != filter.id->vendor || descriptor.idProduct != filter.id->product) {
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
