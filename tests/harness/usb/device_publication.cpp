#include "harness/device_publication.h"

#include "emulator/usb_descriptors.h"
#include "harness/usb/usbfs_device.h"

namespace harness {

const char* const kPublishingBackend = "libusb";

// The device on the testbed's USB bus, with the tracking device's descriptors; the directory and
// the name are the socket transport's and have no part here.
struct DevicePublication::Platform {
  explicit Platform(emulator::Device& device)
      : usb(emulator::TrackingDeviceDescriptors(), &device) {}

  usb::UsbfsDevice usb;
};

DevicePublication::DevicePublication(emulator::Device& device, const std::filesystem::path&,
                                     const std::string&)
    : platform_(std::make_unique<Platform>(device)) {}

DevicePublication::~DevicePublication() = default;

std::string DevicePublication::path() const { return platform_->usb.path(); }

}  // namespace harness
