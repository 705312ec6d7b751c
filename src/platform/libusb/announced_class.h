// What a device on the bus says of its bulk interface's class: the
// device-interface GUIDs of its Microsoft OS descriptors, read with bounded
// control requests and parsed as untrusted input (ms_os_descriptors.h). The
// library's discovery and the udev rule's program ask alike.
#pragma once

#include <libusb.h>

#include <vector>

#include "platform/libusb/usb_device.h"
#include "platform/platform.h"

namespace platform::libusb_backend {

// The MS OS 2.0 descriptor set's GUIDs where the device has one (as Windows,
// it is then not asked for the older descriptors), else those of the MS OS
// 1.0 extended properties of the interface; empty when it announces none.
std::vector<Guid> AnnouncedGuids(libusb_device_handle* handle, const BulkInterface& interface);

}  // namespace platform::libusb_backend
