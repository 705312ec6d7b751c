#include "harness/device_publication.h"

#include "harness/gadget/plugged_gadget.h"

namespace harness {

const char* const kPublishingBackend = "libusb";

// The device on the virtual machine's USB bus, behind the tracking device's descriptors; the
// directory and the name are the socket transport's and have no part here.
struct DevicePublication::Platform {
  explicit Platform(emulator::Device& device) : gadget(device) {}

  gadget::PluggedGadget gadget;
};

DevicePublication::DevicePublication(emulator::Device& device, const std::filesystem::path&,
                                     const std::string&)
    : platform_(std::make_unique<Platform>(device)) {}

DevicePublication::~DevicePublication() = default;

std::string DevicePublication::path() const { return platform_->gadget.path(); }

}  // namespace harness
