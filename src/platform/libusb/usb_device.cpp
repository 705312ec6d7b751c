/*
 * Picks out the vendor-specific interface with the expected bulk endpoints and translates between
 * libusb devices and path strings. FindBulkInterface searches the active configuration, then has
 * ConfigurationIndex work out that configuration's position. FindByPath parses nothing: it
 * rebuilds paths with PathOf and compares them, so the two always agree on the format.
 */
#include "platform/libusb/usb_device.h"

#include <cstdio>
#include <cwchar>

#include "platform/libusb/backend.h"

namespace platform::libusb_backend {
namespace {

constexpr uint8_t kVendorSpecificClass = 0xFF;

bool HasBulkEndpoint(const libusb_interface_descriptor& setting, uint8_t address) {
  for (uint8_t i = 0; i < setting.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
    // The transfer type is only part of bmAttributes, hence the mask.
    if (endpoint.bEndpointAddress == address &&
        (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
      return true;
    }
  }
  return false;
}

// The index counts from 0 in descriptor order and differs from bConfigurationValue: a sole
// configuration with value 1 has index 0. MS OS 2.0 subsets are matched by index.
std::optional<uint8_t> ConfigurationIndex(libusb_device* device, uint8_t value) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return std::nullopt;
  for (uint8_t index = 0; index < descriptor.bNumConfigurations; ++index) {
    libusb_config_descriptor* config = nullptr;
    // An unreadable configuration is passed over, since a later one may still match.
    if (libusb_get_config_descriptor(device, index, &config) != 0) continue;
    const bool same = config->bConfigurationValue == value;
    libusb_free_config_descriptor(config);
    if (same) return index;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BulkInterface> FindBulkInterface(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return std::nullopt;
  std::optional<BulkInterface> found;
  for (uint8_t i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& candidate = config->interface[i];
    if (candidate.num_altsetting < 1) continue;
    const libusb_interface_descriptor& setting = candidate.altsetting[0];
    if (setting.bInterfaceClass == kVendorSpecificClass && HasBulkEndpoint(setting, kOutEndpoint) &&
        HasBulkEndpoint(setting, kInEndpoint)) {
      // The 0 is a placeholder until the index is looked up below.
      found = BulkInterface{setting.bInterfaceNumber, 0, config->bNumInterfaces == 1};
    }
  }
  // Copied out because the descriptor is freed before the lookup.
  const uint8_t value = config->bConfigurationValue;
  libusb_free_config_descriptor(config);
  if (found) {
    const std::optional<uint8_t> index = ConfigurationIndex(device, value);
    // Without its index the interface is not reported at all.
    if (!index) return std::nullopt;
    found->configurationIndex = *index;
  }
  return found;
}

std::wstring PathOf(libusb_device* device) {
  wchar_t path[64];
  // Bus 1, device 5 ends in /dev/bus/usb/001/005.
  std::swprintf(path, sizeof path / sizeof path[0], L"%ls/dev/bus/usb/%03u/%03u", kPathPrefix,
                libusb_get_bus_number(device), libusb_get_device_address(device));
  return path;
}

libusb_device* FindByPath(libusb_context* context, const wchar_t* path) {
  DeviceList devices(context);
  for (libusb_device* device : devices) {
    // The extra reference keeps the device alive when the list drops its own on return; the caller
    // must release it.
    if (PathOf(device) == path) return libusb_ref_device(device);
  }
  return nullptr;
}

}  // namespace platform::libusb_backend
