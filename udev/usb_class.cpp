// sdq-usb-class: what the library would make of a USB device, for the udev rule's
// IMPORT{program}: run on the device's node, it prints as udev properties the device-interface
// GUIDs its Microsoft OS descriptors give the interface of bulk endpoints 0x03 and 0x83, read
// with the library's own requests and parser, and whether SDQ_USB_ID (a property an earlier rule
// line may set) names the device's id, read as the library reads it.
//
//   sdq-usb-class /dev/bus/usb/BBB/DDD
//   SDQ_INTERFACE_GUIDS={951EBE09-D2F6-4218-8D81-9092E07F668C}
//   SDQ_USB_ID_MATCH=1
//
// Exit status 0 when the device has that interface, 1 when it has not or cannot be read.
#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/libusb/announced_class.h"
#include "platform/libusb/backend.h"
#include "platform/libusb/ms_os_descriptors.h"
#include "platform/libusb/usb_device.h"
#include "platform/libusb/usb_id.h"

namespace {

using platform::libusb_backend::BulkInterface;

constexpr int kExitDevice = 0;
constexpr int kExitNotTheInterface = 1;
constexpr int kExitUsage = 64;

bool IdNamed(libusb_device* device) {
  const std::optional<platform::libusb_backend::UsbId> id =
      platform::libusb_backend::ParseUsbId(std::getenv(platform::libusb_backend::kUsbIdVariable));
  libusb_device_descriptor descriptor{};
  return id && libusb_get_device_descriptor(device, &descriptor) == 0 &&
         descriptor.idVendor == id->vendor && descriptor.idProduct == id->product;
}

int Report(libusb_device_handle* handle) {
  libusb_device* device = libusb_get_device(handle);
  const std::optional<BulkInterface> interface =
      platform::libusb_backend::FindBulkInterface(device);
  if (!interface) return kExitNotTheInterface;
  std::string guids;
  for (const platform::Guid& guid : platform::libusb_backend::AnnouncedGuids(handle, *interface)) {
    guids += (guids.empty() ? "" : " ") + platform::libusb_backend::GuidText(guid);
  }
  if (!guids.empty()) std::printf("SDQ_INTERFACE_GUIDS=%s\n", guids.c_str());
  if (IdNamed(device)) std::printf("SDQ_USB_ID_MATCH=1\n");
  return kExitDevice;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sdq-usb-class /dev/bus/usb/BBB/DDD\n");
    return kExitUsage;
  }
  const int node = open(argv[1], O_RDWR | O_CLOEXEC);
  if (node < 0) return kExitNotTheInterface;
  // Only this device: no walk over the bus, no hot-plug thread inside udev's worker.
  libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  libusb_context* context = nullptr;
  int status = kExitNotTheInterface;
  if (libusb_init(&context) == 0) {
    libusb_device_handle* handle = nullptr;
    if (libusb_wrap_sys_device(context, node, &handle) == 0) {
      status = Report(handle);
      libusb_close(handle);
    }
    libusb_exit(context);
  }
  close(node);
  return status;
}
